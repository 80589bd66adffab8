/*
 * Runs an elliptic-curve Diffie-Hellman exchange on P-384 through the OpenSSL function table and
 * turns the result into a symmetric key. ECDH forwards to ECDHImpl, which owns the OpenSSL objects
 * and the raw secret. The order is fixed: choose the algorithm, generate the own key pair and
 * import the peer's key in either order, compute the shared secret, then derive the key. A step
 * taken too early returns -20. An object serves one exchange, since neither key can be replaced
 * once set.
 */
#include "talvsrv/ecdh.h"

#include "cryptointernal.h"
#include "talvsrv/cryptolib.h"
#include "talvsrv/debuglog.h"

namespace talvsrv {
namespace crypto {

namespace {

constexpr int kCurveSecp384r1 = 715;       // NID_secp384r1
constexpr int kPointUncompressed = 4;      // POINT_CONVERSION_UNCOMPRESSED

class ECDHImpl : public ECDH::ImplBase
{
public:
    ~ECDHImpl() override;

    TALVSRV_RC SetAlgorithm(std::uint32_t algorithm) override;
    TALVSRV_RC GenerateKeyPair() override;
    std::size_t GetMaxPublicKeySize() const override { return ECDH::kMaxPublicKeySize; }
    TALVSRV_RC ExportPublicKey(void *buffer, std::size_t *size) const override;
    TALVSRV_RC ImportPeerPublicKey(const void *bytes, std::size_t length) override;
    TALVSRV_RC ComputeSharedSecret() override;
    TALVSRV_RC DeriveSymmetricKey(std::uint32_t derivation, SymmetricKey &key) const override;

private:
    // Null until SetAlgorithm succeeds in getting the table; the OpenSSL objects below exist only
    // once it is set.
    const OpenSslTable *m_api = nullptr;
    ec_key_st *m_ownKey = nullptr;
    ec_key_st *m_peerKey = nullptr;  // carries the curve of the peer's point
    ec_point_st *m_peerPoint = nullptr;
    // 0 means that no algorithm is chosen, which GenerateKeyPair and ImportPeerPublicKey refuse
    // with -20.
    int m_curve = 0;
    std::uint8_t m_secret[ECDH::kMaxSecretSize] = {};
    // 0 means that there is no secret to derive from.
    std::size_t m_secretLength = 0;
};

ECDHImpl::~ECDHImpl()
{
    // Without a table no OpenSSL object was ever created. The secret is wiped in either case.
    if (m_api) {
        if (m_peerPoint)
            m_api->EC_POINT_free(m_peerPoint);
        if (m_peerKey)
            m_api->EC_KEY_free(m_peerKey);
        if (m_ownKey)
            m_api->EC_KEY_free(m_ownKey);
    }
    WipeBytes(m_secret, sizeof(m_secret), 0xFF);
}

TALVSRV_RC ECDHImpl::SetAlgorithm(std::uint32_t algorithm)
{
    if (algorithm != kAlgEcdhP384)
        return -1;
    // The curve cannot be set again once a key exists, because both keys must lie on the same
    // curve.
    if (m_ownKey || m_peerKey)
        return -20;
    m_api = ReadyApi();
    if (!m_api)
        return -1;
    m_curve = kCurveSecp384r1;
    return 0;
}

TALVSRV_RC ECDHImpl::GenerateKeyPair()
{
    if (!m_curve || m_ownKey)
        return -20;
    ec_key_st *key = m_api->EC_KEY_new_by_curve_name(m_curve);
    if (!key || m_api->EC_KEY_generate_key(key) != 1) {
        LogOpenSSLErrors("crypto::ECDHImpl::GenerateKeyPair");
        if (key)
            m_api->EC_KEY_free(key);
        return -1;
    }
    // Stored only after generation succeeded, so m_ownKey never points to a key without its key
    // material.
    m_ownKey = key;
    return 0;
}

// On entry *size is the buffer's capacity, on success the bytes written. An uncompressed P-384
// point takes 1 + 48 + 48 = 97 bytes. If the capacity is too small, the result is -18 and *size is
// unchanged.
TALVSRV_RC ECDHImpl::ExportPublicKey(void *buffer, std::size_t *size) const
{
    if (!m_ownKey)
        return -20;
    if (!size)
        return -2;
    // Both pointers belong to m_ownKey and must not be freed here.
    const ec_group_st *group = m_api->EC_KEY_get0_group(m_ownKey);
    const ec_point_st *point = m_api->EC_KEY_get0_public_key(m_ownKey);
    // With a null buffer EC_POINT_point2oct only reports the length it needs.
    const std::size_t needed = m_api->EC_POINT_point2oct(group, point, kPointUncompressed, nullptr, 0, nullptr);
    if (needed == 0) {
        LogOpenSSLErrors("crypto::ECDHImpl::ExportPublicKey");
        return -1;
    }
    if (*size < needed)
        return -18;
    if (!buffer)
        return -2;
    const std::size_t written = m_api->EC_POINT_point2oct(group, point, kPointUncompressed,
                                                          static_cast<unsigned char *>(buffer), needed, nullptr);
    if (written != needed) {
        LogOpenSSLErrors("crypto::ECDHImpl::ExportPublicKey");
        return -1;
    }
    *size = written;
    return 0;
}

TALVSRV_RC ECDHImpl::ImportPeerPublicKey(const void *bytes, std::size_t length)
{
    if (!m_curve || m_peerKey)
        return -20;
    if (!bytes || length == 0)
        return -1;
    ec_key_st *peer = m_api->EC_KEY_new_by_curve_name(m_curve);
    // The point is created on the peer key's group; if that key could not be made, the point stays
    // null and the failure branch below handles both cases.
    ec_point_st *point = peer ? m_api->EC_POINT_new(m_api->EC_KEY_get0_group(peer)) : nullptr;
    // EC_POINT_oct2point also rejects coordinates that do not lie on the curve, so a malformed
    // peer key fails here and not in ComputeSharedSecret.
    if (!point
        || m_api->EC_POINT_oct2point(m_api->EC_KEY_get0_group(peer), point, static_cast<const unsigned char *>(bytes),
                                     length, nullptr)
               != 1) {
        TALVSRV_TRACE(2, "crypto::ECDHImpl::ImportPeerPublicKey: Invalid public key\n");
        LogOpenSSLErrors("crypto::ECDHImpl::ImportPeerPublicKey");
        if (point)
            m_api->EC_POINT_free(point);
        if (peer)
            m_api->EC_KEY_free(peer);
        return -1;
    }
    // Both members are set together and only on success, so a failed import can be tried again.
    m_peerKey = peer;
    m_peerPoint = point;
    return 0;
}

TALVSRV_RC ECDHImpl::ComputeSharedSecret()
{
    if (!m_ownKey || !m_peerPoint)
        return -20;
    const int degree = m_api->EC_GROUP_get_degree(m_api->EC_KEY_get0_group(m_ownKey));
    // Rounds the curve's bits up to whole bytes: (384 + 7) / 8 = 48. The limit check keeps
    // ECDH_compute_key within m_secret.
    const std::size_t length = degree > 0 ? (static_cast<std::size_t>(degree) + 7) / 8 : 0;
    if (length == 0 || length > sizeof(m_secret))
        return -1;
    // The null last argument means that no derivation function is applied, so m_secret receives
    // the raw shared x coordinate; DeriveSymmetricKey does the derivation.
    const int written = m_api->ECDH_compute_key(m_secret, length, m_peerPoint, m_ownKey, nullptr);
    if (written <= 0) {
        LogOpenSSLErrors("crypto::ECDHImpl::ComputeSharedSecret");
        // Removes any partial result, and the zero length makes DeriveSymmetricKey refuse with
        // -20.
        WipeBytes(m_secret, sizeof(m_secret), 0xFF);
        m_secretLength = 0;
        return -1;
    }
    m_secretLength = static_cast<std::size_t>(written);
    return 0;
}

TALVSRV_RC ECDHImpl::DeriveSymmetricKey(std::uint32_t derivation, SymmetricKey &key) const
{
    if (m_secretLength == 0)
        return -20;
    // The qualifier is needed: unqualified, the name would find this member function instead of
    // the namespace's function.
    return crypto::DeriveSymmetricKey(derivation, m_secret, m_secretLength, key);
}

}  // namespace

ECDH::ECDH(std::uint32_t algorithm) : m_impl(new ECDHImpl())
{
    // With 0 the caller must call SetAlgorithm later. The result is not reported here; after a
    // failure the curve stays unset, and GenerateKeyPair returns -20.
    if (algorithm != 0)
        m_impl->SetAlgorithm(algorithm);
}

ECDH::~ECDH() = default;

TALVSRV_RC ECDH::SetAlgorithm(std::uint32_t algorithm) { return m_impl->SetAlgorithm(algorithm); }
TALVSRV_RC ECDH::GenerateKeyPair() { return m_impl->GenerateKeyPair(); }
std::size_t ECDH::GetMaxPublicKeySize() const { return m_impl->GetMaxPublicKeySize(); }
TALVSRV_RC ECDH::ExportPublicKey(void *buffer, std::size_t *size) const { return m_impl->ExportPublicKey(buffer, size); }
TALVSRV_RC ECDH::ImportPeerPublicKey(const void *bytes, std::size_t length)
{
    return m_impl->ImportPeerPublicKey(bytes, length);
}
TALVSRV_RC ECDH::ComputeSharedSecret() { return m_impl->ComputeSharedSecret(); }
TALVSRV_RC ECDH::DeriveSymmetricKey(std::uint32_t derivation, SymmetricKey &key) const
{
    return m_impl->DeriveSymmetricKey(derivation, key);
}

}  // namespace crypto
}  // namespace talvsrv
