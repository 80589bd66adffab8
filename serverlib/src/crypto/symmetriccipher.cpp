/*
 * Encrypts and decrypts whole buffers with AES-256 in CBC or GCM mode through a table of OpenSSL
 * functions. The public class forwards each call to an implementation object, whose four cipher
 * methods all end in Run with a direction and an AEAD flag. Run checks the key and arguments, then
 * does init, update and final on a fresh context, so no cipher state survives between calls. What
 * does last is a borrowed key pointer, read anew on each call, so the key object must stay alive
 * while the cipher is in use.
 */
#include "talvsrv/symmetriccipher.h"

#include <climits>

#include "cryptointernal.h"
#include "talvsrv/cryptolib.h"
#include "talvsrv/debuglog.h"
#include "talvsrv/symmetrickey.h"

namespace talvsrv {
namespace crypto {

namespace {

// EVP_CTRL_GCM_SET_IVLEN, EVP_CTRL_GCM_GET_TAG, EVP_CTRL_GCM_SET_TAG
constexpr int kCtrlGcmSetIvLength = 0x9;
constexpr int kCtrlGcmGetTag = 0x10;
constexpr int kCtrlGcmSetTag = 0x11;
// Shortest GCM tag accepted, in bytes. Asking for less gives -2 in both directions.
constexpr std::size_t kMinTagSize = 4;
// Inputs are bounded so that OpenSSL's int lengths never overflow.
constexpr std::size_t kMaxInput = INT_MAX - 2 * SymmetricCipher::kBlockSize;

// The values go straight to OpenSSL as its encrypt flag, where 1 encrypts and 0 decrypts, so they
// must not be renumbered.
enum class Direction { Decrypt = 0, Encrypt = 1 };

class SymmetricCipherImpl : public SymmetricCipher::ImplBase
{
public:
    explicit SymmetricCipherImpl(const SymmetricKey *key) : m_key(key) {}

    TALVSRV_RC SetKey(const SymmetricKey *key) override
    {
        // Nothing is checked here. A null key or one without an algorithm shows up as -20 at the
        // next Run.
        m_key = key;
        return 0;
    }
    TALVSRV_RC Encrypt(const void *in, std::size_t length, void *out, std::size_t *outLength, const void *iv,
                       std::size_t ivLength) override
    {
        return Run(Direction::Encrypt, false, in, length, out, outLength, iv, ivLength, nullptr, 0);
    }
    TALVSRV_RC EncryptAead(const void *in, std::size_t length, void *out, std::size_t *outLength, const void *iv,
                           std::size_t ivLength, void *tag, std::size_t tagLength) override
    {
        return Run(Direction::Encrypt, true, in, length, out, outLength, iv, ivLength, tag, tagLength);
    }
    TALVSRV_RC Decrypt(const void *in, std::size_t length, void *out, std::size_t *outLength, const void *iv,
                       std::size_t ivLength) override
    {
        return Run(Direction::Decrypt, false, in, length, out, outLength, iv, ivLength, nullptr, 0);
    }
    TALVSRV_RC DecryptAead(const void *in, std::size_t length, void *out, std::size_t *outLength, const void *iv,
                           std::size_t ivLength, const void *tag, std::size_t tagLength) override
    {
        // Run takes a writable tag because encryption fills it in. When decrypting, OpenSSL only
        // copies from it, so the caller's const bytes stay unchanged.
        return Run(Direction::Decrypt, true, in, length, out, outLength, iv, ivLength, const_cast<void *>(tag),
                   tagLength);
    }

private:
    TALVSRV_RC Run(Direction direction, bool aead, const void *in, std::size_t length, void *out,
                   std::size_t *outLength, const void *iv, std::size_t ivLength, void *tag,
                   std::size_t tagLength);

    const SymmetricKey *m_key;
};

// On entry *outLength is the capacity of out, and on success it becomes the number of bytes
// written. On failure it keeps the caller's value. Argument errors return before out is touched.
TALVSRV_RC SymmetricCipherImpl::Run(Direction direction, bool aead, const void *in, std::size_t length, void *out,
                                    std::size_t *outLength, const void *iv, std::size_t ivLength, void *tag,
                                    std::size_t tagLength)
{
    if (!m_key || m_key->GetLength() == 0)
        return -20;
    // The key's algorithm decides the mode, so an AEAD key works only with the Aead methods and
    // any other key only with the plain ones.
    if (m_key->IsAead() != aead)
        return -4;
    // A null input is fine when length is 0, but out, outLength and iv are required even for an
    // empty message.
    if ((!in && length) || !out || !outLength || !iv || length > kMaxInput)
        return -2;
    // GCM takes an IV of any length from 1 to INT_MAX and needs a tag buffer, while CBC takes
    // exactly one IV size and has no tag.
    if (aead ? (ivLength == 0 || ivLength > INT_MAX || !tag || tagLength < kMinTagSize
                || tagLength > SymmetricCipher::kMaxTagSize)
             : ivLength != SymmetricCipher::kCbcIvSize)
        return -2;
    // CBC padding adds 1 to 16 bytes, so 16 bytes of text become 32 and a full spare block is
    // demanded, for decryption too. GCM output is as long as its input. The sum cannot overflow
    // because length was bounded above.
    if (*outLength < length + (aead ? 0 : SymmetricCipher::kBlockSize))
        return -18;
    const OpenSslTable *api = ReadyApi();
    if (!api)
        return -1;

    // From here on each path has to reach FreeCipherContext, which is why the steps form one
    // else-if chain instead of returning early.
    evp_cipher_ctx_st *context = api->NewCipherContext();
    if (!context)
        return -1;
    const int encrypt = static_cast<int>(direction);
    const evp_cipher_st *cipher = aead ? api->EVP_aes_256_gcm() : api->EVP_aes_256_cbc();
    auto *output = static_cast<unsigned char *>(out);
    int updated = 0;
    int finished = 0;
    // Stays null on success and on a tag mismatch. Only a set value leads to the error trace and
    // the dump of OpenSSL's errors.
    const char *failedStep = nullptr;
    TALVSRV_RC rc = -1;
    // The first init picks the cipher alone, because GCM's IV length can be set only once the
    // cipher is known and must be set before the IV is supplied by the second init.
    if (api->EVP_CipherInit_ex(context, cipher, nullptr, nullptr, nullptr, encrypt) != 1) {
        failedStep = "EVP_CipherInit_ex[1] failed";
    } else if (aead
               && api->EVP_CIPHER_CTX_ctrl(context, kCtrlGcmSetIvLength, static_cast<int>(ivLength), nullptr) != 1) {
        failedStep = "EVP_CTRL_GCM_SET_IVLEN failed";
    } else if (api->EVP_CipherInit_ex(context, nullptr, nullptr, m_key->GetData(),
                                      static_cast<const unsigned char *>(iv), encrypt)
               != 1) {
        failedStep = "EVP_CipherInit_ex[2] failed";
    } else if (length
               && api->EVP_CipherUpdate(context, output, &updated, static_cast<const unsigned char *>(in),
                                        static_cast<int>(length))
                      != 1) {
        // An empty message skips the update and goes on with updated at 0.
        failedStep = "EVP_CipherUpdate failed";
    } else if (aead && direction == Direction::Decrypt
               && api->EVP_CIPHER_CTX_ctrl(context, kCtrlGcmSetTag, static_cast<int>(tagLength), tag) != 1) {
        // The expected tag has to be in place before the final step, which does the comparison.
        failedStep = "EVP_CTRL_GCM_SET_TAG failed";
    } else if (api->EVP_CipherFinal_ex(context, output + updated, &finished) != 1) {
        // A failed final step in GCM decryption means that the data, IV, key or tag do not belong
        // together. That is a normal outcome with its own code, -21, while a CBC failure such as
        // bad padding is reported as -1.
        if (aead && direction == Direction::Decrypt) {
            TALVSRV_TRACE(4, "crypto::SymmetricCipherImpl: GCM tag mismatch\n");
            rc = -21;
        } else {
            failedStep = "EVP_CipherFinal_ex failed";
        }
    } else if (aead && direction == Direction::Encrypt
               && api->EVP_CIPHER_CTX_ctrl(context, kCtrlGcmGetTag, static_cast<int>(tagLength), tag) != 1) {
        // The tag exists only after the final step, so it is fetched last.
        failedStep = "EVP_CTRL_GCM_GET_TAG failed";
    } else {
        rc = 0;
    }
    api->FreeCipherContext(context);
    if (failedStep) {
        TALVSRV_TRACE(2, "crypto::SymmetricCipherImpl: %s\n", failedStep);
        LogOpenSSLErrors("crypto::SymmetricCipherImpl");
    } else {
        // A tag mismatch also comes here, so nothing it may have queued is later mistaken for the
        // error of another call.
        ClearOpenSSLErrors(*api);
    }
    if (rc != 0) {
        // Text that failed its check (or half-done output) is not handed on.
        WipeBytes(output, static_cast<std::size_t>(updated + finished), 0);
        return rc;
    }
    *outLength = static_cast<std::size_t>(updated + finished);
    return 0;
}

}  // namespace

// A null key is allowed. Cipher calls then return -20 until SetKey supplies one.
SymmetricCipher::SymmetricCipher(const SymmetricKey *key) : m_impl(new SymmetricCipherImpl(key)) {}

SymmetricCipher::~SymmetricCipher() = default;

TALVSRV_RC SymmetricCipher::SetKey(const SymmetricKey *key) { return m_impl->SetKey(key); }

TALVSRV_RC SymmetricCipher::Encrypt(const void *in, std::size_t length, void *out, std::size_t *outLength,
                                    const void *iv, std::size_t ivLength)
{
    return m_impl->Encrypt(in, length, out, outLength, iv, ivLength);
}

// Out needs a spare block here as well, though the text is shorter than the input. The true size
// is in *outLength afterwards.
TALVSRV_RC SymmetricCipher::Decrypt(const void *in, std::size_t length, void *out, std::size_t *outLength,
                                    const void *iv, std::size_t ivLength)
{
    return m_impl->Decrypt(in, length, out, outLength, iv, ivLength);
}

// The tag is written to its own buffer and not appended to out, so it must be stored or sent
// beside the text.
TALVSRV_RC SymmetricCipher::EncryptAead(const void *in, std::size_t length, void *out, std::size_t *outLength,
                                        const void *iv, std::size_t ivLength, void *tag, std::size_t tagLength)
{
    return m_impl->EncryptAead(in, length, out, outLength, iv, ivLength, tag, tagLength);
}

// Text is written to out before the tag is checked, so it may be used only after a return of 0.
TALVSRV_RC SymmetricCipher::DecryptAead(const void *in, std::size_t length, void *out, std::size_t *outLength,
                                        const void *iv, std::size_t ivLength, const void *tag,
                                        std::size_t tagLength)
{
    return m_impl->DecryptAead(in, length, out, outLength, iv, ivLength, tag, tagLength);
}

}  // namespace crypto
}  // namespace talvsrv
