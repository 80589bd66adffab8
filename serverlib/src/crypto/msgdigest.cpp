/*
 * Computes plain digests and HMACs piece by piece through the OpenSSL function table. The public
 * class forwards to an implementation object, whose constructor picks either a digest context or
 * an HMAC context depending on whether a key was given. Data then goes through any number of
 * Update calls and one Finish, which ends the computation. A constructor cannot return an error
 * code, so a failed set-up shows as a size of 0 and as -1 from the later calls.
 */
#include "talvsrv/msgdigest.h"

#include <climits>

#include "cryptointernal.h"
#include "talvsrv/cryptolib.h"
#include "talvsrv/debuglog.h"

namespace talvsrv {
namespace crypto {

namespace {

// At most one of the two contexts is created, and a non-null m_hmac is what Update and Finish use
// to choose the HMAC functions.
class MsgDigestImpl : public MsgDigest::ImplBase
{
public:
    MsgDigestImpl(std::uint32_t algorithm, const void *key, std::size_t keyLength);
    ~MsgDigestImpl() override;

    std::size_t GetSize() const override { return m_size; }
    TALVSRV_RC Update(const void *data, std::size_t length) override;
    TALVSRV_RC Finish(void *out, std::size_t size) override;

private:
    const OpenSslTable *m_api = nullptr;
    std::size_t m_size = 0;
    evp_md_ctx_st *m_digest = nullptr;
    hmac_ctx_st *m_hmac = nullptr;
    // True only between a complete set-up and the first Finish that reaches OpenSSL.
    bool m_usable = false;
};

MsgDigestImpl::MsgDigestImpl(std::uint32_t algorithm, const void *key, std::size_t keyLength)
{
    m_api = ReadyApi();
    if (!m_api)
        return;
    const evp_md_st *md = DigestFor(*m_api, algorithm);
    const int size = md ? m_api->MdSize(md) : -1;
    if (!md || size <= 0) {
        TALVSRV_TRACE(2, "crypto::MsgDigestImpl: Invalid algorithm (0x%08X)\n", algorithm);
        return;
    }
    if (key) {
        // HMAC_Init_ex takes the key length as an int, so a longer key must be refused before the
        // cast.
        if (keyLength > INT_MAX)
            return;
        m_hmac = m_api->NewHmacContext();
        if (!m_hmac || m_api->HMAC_Init_ex(m_hmac, key, static_cast<int>(keyLength), md, nullptr) != 1) {
            TALVSRV_TRACE(2, "crypto::MsgDigestImpl: HMAC_Init_ex failed\n");
            LogOpenSSLErrors("crypto::MsgDigestImpl");
            return;
        }
    } else {
        m_digest = m_api->NewMdContext();
        if (!m_digest || m_api->EVP_DigestInit_ex(m_digest, md, nullptr) != 1) {
            TALVSRV_TRACE(2, "crypto::MsgDigestImpl: EVP_DigestInit_ex failed\n");
            LogOpenSSLErrors("crypto::MsgDigestImpl");
            return;
        }
    }
    // Set last, so each early return above leaves the size at 0 and the object unusable.
    m_size = static_cast<std::size_t>(size);
    m_usable = true;
}

MsgDigestImpl::~MsgDigestImpl()
{
    if (!m_api)
        return;
    // Both calls ignore null, so the context that was not created needs no check. This also
    // releases a context whose initialisation failed.
    m_api->FreeHmacContext(m_hmac);
    m_api->FreeMdContext(m_digest);
}

TALVSRV_RC MsgDigestImpl::Update(const void *data, std::size_t length)
{
    if (!m_usable)
        return -1;
    // Tested before the pointer, so an empty piece with a null pointer succeeds.
    if (length == 0)
        return 0;
    if (!data)
        return -2;
    const int ok = m_hmac ? m_api->HMAC_Update(m_hmac, static_cast<const unsigned char *>(data), length)
                          : m_api->EVP_DigestUpdate(m_digest, data, length);
    if (ok != 1) {
        LogOpenSSLErrors("crypto::MsgDigestImpl::Update");
        return -1;
    }
    return 0;
}

TALVSRV_RC MsgDigestImpl::Finish(void *out, std::size_t size)
{
    if (!m_usable)
        return -1;
    // Checked before the context is finished, so after -18 the caller can try again with a larger
    // buffer: 32 bytes for SHA-384 are refused, 48 are enough.
    if (size < m_size) {
        TALVSRV_TRACE(2, "crypto::MsgDigestImpl::Finish: Buffer is too small (%lu < %lu)\n",
                      static_cast<unsigned long>(size), static_cast<unsigned long>(m_size));
        return -18;
    }
    if (!out)
        return -2;
    unsigned int written = 0;
    const int ok = m_hmac ? m_api->HMAC_Final(m_hmac, static_cast<unsigned char *>(out), &written)
                          : m_api->EVP_DigestFinal_ex(m_digest, static_cast<unsigned char *>(out), &written);
    m_usable = false;  // a finished context takes no more data
    if (ok != 1) {
        LogOpenSSLErrors("crypto::MsgDigestImpl::Finish");
        return -1;
    }
    return 0;
}

}  // namespace

// With a key, the mode byte (bits 8 to 15) of the stored algorithm is replaced by the HMAC mode.
// The implementation gets the value as passed, since DigestFor masks that byte out anyway.
MsgDigest::MsgDigest(std::uint32_t algorithm, const void *key, std::size_t keyLength)
    : m_algorithm(key ? (algorithm & 0xFFFF00FFu) | kModeHmac : algorithm),
      m_impl(new MsgDigestImpl(algorithm, key, keyLength))
{
}

MsgDigest::~MsgDigest() = default;

std::size_t MsgDigest::GetSize() const { return m_impl->GetSize(); }

TALVSRV_RC MsgDigest::Update(const void *data, std::size_t length) { return m_impl->Update(data, length); }

TALVSRV_RC MsgDigest::Finish(void *out, std::size_t size) { return m_impl->Finish(out, size); }

}  // namespace crypto
}  // namespace talvsrv
