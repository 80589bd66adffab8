/*
 * Encrypts and decrypts byte buffers and texts with AES-CBC and converts between bytes and
 * hexadecimal digits, through the function table that loadCryptoLibrary fills. That load must
 * succeed before the AES operations, since the init helpers return false while their table entries
 * are null. A text operation turns its input into bytes, calls a buffer operation and turns the
 * result back into text. The buffer operations build the padding themselves, prepare a context and
 * pass the pieces to runCipherUpdates in order. Length parameters work both ways: they carry the
 * input size in and, on success only, the result size out.
 */
#include "globalcrypto.h"

#include "cipherutil.h"
#include "logger.h"

#include <cstring>
#include <new>

int CGlobalCrypto::findCryptoLibrary(QStringList &candidates)
{
    return CCryptoLibrary::findCandidates(candidates);
}

int CGlobalCrypto::loadCryptoLibrary()
{
    return CCryptoLibrary::load();
}

// ---------------------------------------------------------------------------------------
// Hexadecimal

int CGlobalCrypto::hexValue(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    // Because this is also the value of the digit "0", hexDecode does not reject text by its
    // content: "4g" decodes to the byte 0x40.
    return 0;
}

char CGlobalCrypto::hexDigit(int value)
{
    static const char digits[] = "0123456789abcdef";
    // The mask keeps the index inside the 16 digits for any value, so 0x1f gives "f".
    return digits[value & 0x0f];
}

char *CGlobalCrypto::hexEncode(const unsigned char *data, std::size_t &length)
{
    if (!data && length != 0)
        return nullptr;
    // Beyond this limit 2 * n would wrap around and the array would be too small for the loop
    // below.
    if (length > (static_cast<std::size_t>(-1) / 2))
        return nullptr;
    const std::size_t n = length;
    char *out = new (std::nothrow) char[2 * n];
    if (!out)
        return nullptr;
    // The high half of a byte comes first, so 0x3a becomes "3" then "a", the order hexDecode
    // expects.
    for (std::size_t i = 0; i < n; ++i) {
        out[2 * i] = hexDigit(data[i] >> 4);
        out[2 * i + 1] = hexDigit(data[i] & 0x0f);
    }
    length = 2 * n;
    return out;
}

unsigned char *CGlobalCrypto::hexDecode(const char *digits, std::size_t &length)
{
    if (!digits && length != 0)
        return nullptr;
    const std::size_t n = length / 2;
    unsigned char *out = new (std::nothrow) unsigned char[n];
    if (!out)
        return nullptr;
    // The first digit of a pair is the high half: "1f" gives (1 << 4) | 15 = 31. With an odd
    // length the division above has already dropped the last digit, so no read goes past the text.
    for (std::size_t j = 0; j < n; ++j)
        out[j] = static_cast<unsigned char>((hexValue(digits[2 * j]) << 4) | hexValue(digits[2 * j + 1]));
    length = n;
    return out;
}

// ---------------------------------------------------------------------------------------
// AES building blocks

namespace {
// Encryption and decryption share this IV; if only one side changed, the first 16 bytes of every
// decrypted text would be wrong.
const unsigned char kZeroIv[16] = {};

// The common part of the three init operations. The caller passes the table entry for the cipher
// itself, which may be null, together with the message to log in that case. A null context or key
// fails without a message.
bool initAes(const unsigned char *key, vekssl::EvpCipherCtx *ctx, OpenSSL_EVP_cipher_fn cipherFn,
             const char *cipherMessage, bool encrypt)
{
    if (!g_OpenSSL_fptr_EVP_CIPHER_CTX_init) {
        VEK_LOG(LogLevel::Error, QStringLiteral("OpenSSL EVP_CIPHER_CTX_init call failed"));
        return false;
    }
    // Direction decides only which init function is used; the context setup and the IV are the
    // same for both.
    OpenSSL_EVP_CipherInit_ex_fn initFn =
        encrypt ? g_OpenSSL_fptr_EVP_EncryptInit_ex : g_OpenSSL_fptr_EVP_DecryptInit_ex;
    if (!initFn) {
        VEK_LOG(LogLevel::Error, encrypt ? QStringLiteral("OpenSSL EVP_EncryptInit_ex call failed")
                                         : QStringLiteral("OpenSSL EVP_DecryptInit_ex call failed"));
        return false;
    }
    if (!cipherFn) {
        VEK_LOG(LogLevel::Error, QString::fromLatin1(cipherMessage));
        return false;
    }
    if (!ctx || !key)
        return false;
    g_OpenSSL_fptr_EVP_CIPHER_CTX_init(ctx);
    // The library's init functions return 1 for success, so any other value counts as failure.
    return initFn(ctx, cipherFn(), nullptr, key, kZeroIv) == 1;
}
}  // namespace

bool CGlobalCrypto::initAes128Encrypt(const unsigned char *key16, vekssl::EvpCipherCtx *ctx)
{
    return initAes(key16, ctx, g_OpenSSL_fptr_EVP_aes_128_cbc, "OpenSSL EVP_aes_128_cbc call failed", true);
}

bool CGlobalCrypto::initAes256Encrypt(const unsigned char *key32, vekssl::EvpCipherCtx *ctx)
{
    return initAes(key32, ctx, g_OpenSSL_fptr_EVP_aes_256_cbc, "OpenSSL EVP_aes_256_cbc call failed", true);
}

bool CGlobalCrypto::initAes256Decrypt(const unsigned char *key32, vekssl::EvpCipherCtx *ctx)
{
    return initAes(key32, ctx, g_OpenSSL_fptr_EVP_aes_256_cbc, "OpenSSL EVP_aes_256_cbc call failed", false);
}

unsigned char *CGlobalCrypto::evpEncrypt(vekssl::EvpCipherCtx *ctx, const unsigned char *in, int &length)
{
    // A negative length would turn into a huge size in the conversion to std::size_t below.
    if (length < 0)
        return nullptr;
    const CipherSegment seg{in, static_cast<std::size_t>(length)};
    std::size_t produced = 0;
    unsigned char *out = runCipherUpdates(CipherDirection::Encrypt, ctx, &seg, 1, produced);
    if (out)
        length = static_cast<int>(produced);
    return out;
}

unsigned char *CGlobalCrypto::evpDecrypt(vekssl::EvpCipherCtx *ctx, const unsigned char *in, int &length)
{
    if (length < 0)
        return nullptr;
    const CipherSegment seg{in, static_cast<std::size_t>(length)};
    std::size_t produced = 0;
    // The count can be smaller than the input: with the library's padding on, a decryption update
    // holds back the last complete block, so 32 bytes in may give 16 out. aes256CbcDecrypt deals
    // with this by feeding extra blocks.
    unsigned char *out = runCipherUpdates(CipherDirection::Decrypt, ctx, &seg, 1, produced);
    if (out)
        length = static_cast<int>(produced);
    return out;
}

// ---------------------------------------------------------------------------------------
// AES buffers

bool CGlobalCrypto::aes256CbcEncrypt(const unsigned char *data, const QByteArray &keyText,
                                     unsigned char *&out, std::size_t &length)
{
    if (!data)
        return false;
    const std::size_t n = length;
    // Leaves room for the up to 32 padding bytes, so n + z cannot wrap around.
    if (n > static_cast<std::size_t>(-1) - 64)
        return false;
    CipherKey key(keyText, 32);
    if (!key.valid())
        return false;
    // The padding is never empty. For n = 20, z is 12, whole is 16 and the tail holds 4 data bytes
    // and 12 zeros, 32 bytes in all; for n = 32, z is 32 and the total is 64.
    const std::size_t z = 32 - (n % 32);  // 32 also when n is a multiple of 32
    const std::size_t whole = n - (n % 16);
    // The last partial block of the data and the zero padding, a multiple of 16 bytes.
    unsigned char tail[48] = {};
    // This is 32 when n % 32 is below 16 and 16 otherwise, so it fits in the tail array.
    const std::size_t tailLength = (n % 16) + z;
    std::memcpy(tail, data + whole, n % 16);

    CipherContext ctx;
    unsigned char *result = nullptr;
    std::size_t produced = 0;
    if (ctx.get() && initAes256Encrypt(key.bytes(), ctx.get())) {
        // Both segments are whole numbers of 16-byte blocks. That matters because nothing
        // finalises the cipher: a partial block would stay in the context and be missing from the
        // output.
        const CipherSegment segs[2] = {{data, whole}, {tail, tailLength}};
        result = runCipherUpdates(CipherDirection::Encrypt, ctx.get(), segs, 2, produced);
    }
    // Done before the result is checked, so the copied data bytes are cleared on the failure paths
    // too.
    wipeBytes(tail, sizeof tail);
    if (!result)
        return false;
    if (produced != n + z) {
        delete[] result;
        return false;
    }
    out = result;
    length = n + z;
    return true;
}

bool CGlobalCrypto::aes128CbcEncrypt(const unsigned char *data, const QByteArray &keyText,
                                     unsigned char *&out, std::size_t &length)
{
    if (!data)
        return false;
    const std::size_t n = length;
    if (n > static_cast<std::size_t>(-1) - 64)
        return false;
    CipherKey key(keyText, 16);
    if (!key.valid())
        return false;
    // For n = 20, p is 12: 16 lead bytes of value 12, the 20 data bytes and 12 more bytes of value
    // 12 make 48. For n = 32, p is 0: the lead block is all zeros, no tail is sent and the total
    // is again 48.
    const unsigned char p = static_cast<unsigned char>((n % 16) ? 16 - (n % 16) : 0);
    const std::size_t whole = n - (n % 16);
    unsigned char lead[16];
    std::memset(lead, p, sizeof lead);
    unsigned char tail[16];
    // The tail is filled with the padding value first and the data copied over its start, so the
    // bytes left after the data are the padding.
    std::memset(tail, p, sizeof tail);
    std::memcpy(tail, data + whole, n % 16);
    const std::size_t tailLength = (n % 16) ? 16 : 0;
    const std::size_t total = 16 + n + p;

    CipherContext ctx;
    unsigned char *result = nullptr;
    std::size_t produced = 0;
    if (ctx.get() && initAes128Encrypt(key.bytes(), ctx.get())) {
        const CipherSegment segs[3] = {{lead, 16}, {data, whole}, {tail, tailLength}};
        result = runCipherUpdates(CipherDirection::Encrypt, ctx.get(), segs, 3, produced);
    }
    wipeBytes(tail, sizeof tail);
    if (!result)
        return false;
    if (produced != total) {
        delete[] result;
        return false;
    }
    out = result;
    length = total;
    return true;
}

bool CGlobalCrypto::aes256CbcDecrypt(const unsigned char *cipher, const QByteArray &keyText,
                                     unsigned char *&out, std::size_t &length)
{
    // The 32-byte unit matches what aes256CbcEncrypt produces. Zero is a multiple too, so an empty
    // ciphertext goes on and ends with a length of 0.
    if (!cipher || length % 32 != 0)
        return false;
    const std::size_t n = length;
    if (n > static_cast<std::size_t>(-1) - 64)
        return false;
    CipherKey key(keyText, 32);
    if (!key.valid())
        return false;
    CipherContext ctx;
    if (!ctx.get() || !initAes256Decrypt(key.bytes(), ctx.get()))
        return false;
    // The library's decryption update keeps back the last complete block (its padding is
    // on and no finalisation is called), so 32 zero bytes follow the ciphertext and only
    // as many output bytes as the ciphertext has are kept.
    static const unsigned char zeros[32] = {};
    // For n = 64 the updates take 96 bytes and hold back the last 16, giving 80; the first 64 are
    // the plaintext and the other 16 are cleared below.
    const CipherSegment segs[2] = {{cipher, n}, {zeros, sizeof zeros}};
    std::size_t produced = 0;
    unsigned char *plain = runCipherUpdates(CipherDirection::Decrypt, ctx.get(), segs, 2, produced);
    if (!plain)
        return false;
    if (produced < n) {
        wipeBytes(plain, produced);
        delete[] plain;
        return false;
    }
    // Bytes past the plaintext come from the zero blocks; clear them.
    wipeBytes(plain + n, produced - n);
    std::size_t kept = n;
    if (kept > 0) {
        // Read as signed, so byte values from 128 up become negative and never count as padding.
        const signed char last = static_cast<signed char>(plain[kept - 1]);
        // A last byte of 5 in 64 bytes leaves 59. Output of aes256CbcEncrypt ends in at least one
        // zero byte, so nothing is removed here and its zero padding stays in the result;
        // decryptData cuts it off for texts.
        if (last >= 1 && last <= 31 && static_cast<std::size_t>(last) <= kept) {
            wipeBytes(plain + kept - last, static_cast<std::size_t>(last));
            kept -= static_cast<std::size_t>(last);
        }
    }
    out = plain;
    length = kept;
    return true;
}

// ---------------------------------------------------------------------------------------
// AES texts

bool CGlobalCrypto::encryptData(const QString &data, const QString &keyText, QString &out, bool dataIsHex)
{
    QByteArray bytes;
    if (dataIsHex) {
        const QByteArray digits = data.toLatin1();
        std::size_t len = static_cast<std::size_t>(digits.size());
        unsigned char *decoded = hexDecode(digits.constData(), len);
        if (!decoded) {
            VEK_LOG(LogLevel::Error, QStringLiteral("Failure while hex decoding the data"));
            return false;
        }
        bytes = QByteArray(reinterpret_cast<const char *>(decoded), static_cast<int>(len));
        // hexDecode has halved len by now, so it is the size of the decoded array.
        wipeBytes(decoded, len);
        delete[] decoded;
    } else {
        bytes = data.toUtf8();
    }
    const QByteArray key = keyText.toUtf8();
    unsigned char *cipher = nullptr;
    std::size_t len = static_cast<std::size_t>(bytes.size());
    const bool ok = aes256CbcEncrypt(reinterpret_cast<const unsigned char *>(bytes.constData()), key,
                                     cipher, len);
    // The plaintext copy is cleared before ok is looked at, so a failed encryption does not leave
    // it behind.
    wipeByteArray(bytes);
    if (!ok) {
        VEK_LOG(LogLevel::Info, QStringLiteral("Encryption failed"));
        return false;
    }
    char *digits = hexEncode(cipher, len);
    delete[] cipher;
    if (!digits) {
        VEK_LOG(LogLevel::Error, QStringLiteral("Failure while hex encoding the data"));
        return false;
    }
    // The digits have no terminator, so the length must be given; hexEncode has doubled len to the
    // digit count.
    out = QString::fromLatin1(digits, static_cast<int>(len));
    delete[] digits;
    return true;
}

bool CGlobalCrypto::decryptData(const QString &cipherHex, const QString &keyText, QString &out,
                                bool resultAsHex)
{
    const QByteArray digits = cipherHex.toLatin1();
    std::size_t len = static_cast<std::size_t>(digits.size());
    // A digit without its partner cannot be part of a ciphertext.
    unsigned char *cipher = (len % 2 == 0) ? hexDecode(digits.constData(), len) : nullptr;
    if (!cipher) {
        VEK_LOG(LogLevel::Error, QStringLiteral("Failure while hex decoding the data"));
        return false;
    }
    const QByteArray key = keyText.toUtf8();
    unsigned char *plain = nullptr;
    // On entry len is the ciphertext size in bytes, and on success it becomes the plaintext size
    // that the steps below use.
    const bool ok = aes256CbcDecrypt(cipher, key, plain, len);
    delete[] cipher;
    if (!ok || !plain) {
        VEK_LOG(LogLevel::Info, QStringLiteral("Decryption failed."));
        return false;
    }
    bool result = true;
    if (!resultAsHex) {
        // Ends the text where the zero padding starts: "abc" comes back as 32 bytes and is cut to
        // 3. A text that itself contains a zero byte ends there as well; resultAsHex returns all
        // the bytes, padding included.
        const void *zero = std::memchr(plain, 0, len);
        const std::size_t textLength =
            zero ? static_cast<std::size_t>(static_cast<const unsigned char *>(zero) - plain) : len;
        out = QString::fromUtf8(reinterpret_cast<const char *>(plain), static_cast<int>(textLength));
    } else {
        std::size_t hexLength = len;
        char *hex = hexEncode(plain, hexLength);
        if (!hex) {
            VEK_LOG(LogLevel::Info, QStringLiteral("Encoding data failed"));
            // Records the failure instead of returning, so the plaintext is still wiped and
            // released below.
            result = false;
        } else {
            out = QString::fromLatin1(hex, static_cast<int>(hexLength));
            wipeBytes(hex, hexLength);
            delete[] hex;
        }
    }
    wipeBytes(plain, len);
    delete[] plain;
    return result;
}

int CGlobalCrypto::encryptDataAes128(const QString &data, QString &out, const QString &keyText)
{
    // Data and key are taken as Latin-1 here, while encryptData uses UTF-8, so the same non-ASCII
    // text gives different bytes in the two operations.
    QByteArray bytes = data.toLatin1();
    const QByteArray key = keyText.toLatin1();
    if (key.isEmpty())
        return 1;
    unsigned char *cipher = nullptr;
    std::size_t len = static_cast<std::size_t>(bytes.size());
    const bool ok = aes128CbcEncrypt(reinterpret_cast<const unsigned char *>(bytes.constData()), key,
                                     cipher, len);
    wipeByteArray(bytes);
    if (!ok) {
        VEK_LOG(LogLevel::Info, QStringLiteral("Data encryption failed"));
        return 1;
    }
    // aes128CbcEncrypt reports 16 + n + p bytes, at least 16 and a multiple of 16; even an empty
    // text yields the 16-byte lead block.
    if (len < 1 || len % 16 != 0) {
        delete[] cipher;
        VEK_LOG(LogLevel::Info, QStringLiteral("Encrypted data size %1").arg(len));
        VEK_LOG(LogLevel::Error, QStringLiteral("Data encryption success but either empty string is "
                                                "returned or return string size is not multiple of 16"));
        return 1;
    }
    VEK_LOG(LogLevel::Info, QStringLiteral("Data encryption success return buffer size is %1").arg(len));
    // From here len counts digits, twice the ciphertext bytes: 48 bytes become 96 digits.
    char *digits = hexEncode(cipher, len);
    delete[] cipher;
    if (!digits) {
        VEK_LOG(LogLevel::Info, QStringLiteral("Memory allocation failed"));
        return 1;
    }
    out = QString::fromLatin1(digits, static_cast<int>(len));
    delete[] digits;
    return 0;
}
