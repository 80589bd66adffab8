/*
 * Holds one certificate with its public key and optionally a private key, and uses them to
 * encrypt, decrypt, sign and verify through the OpenSSL function table. Either a certificate is
 * imported first and its private key afterwards, or a PFX container supplies both at once. Both
 * ways end in ProcessCertificate, which extracts the public key, classifies it and reads the names
 * that ValidateCertificate later relies on. Operations called before the needed key or certificate
 * is there fail with an error code. The public class at the end only forwards to the
 * implementation.
 */
#include "talvsrv/pkcontext.h"

#include <climits>
#include <cstring>

#include "cryptointernal.h"
#include "talvsrv/cryptoconstants.h"
#include "talvsrv/cryptolib.h"
#include "talvsrv/debuglog.h"
#include "talvsrv/fileutil.h"
#include "talvsrv/systemroot.h"
#include "talvsrv/textstring.h"

namespace talvsrv {
namespace crypto {

namespace {

constexpr int kBioCtrlInfo = 3;                 // BIO_CTRL_INFO: the memory BIO's bytes
constexpr unsigned long kNamePrintFlags = 0x2031F;  // RFC 2253 escaping, ", " between elements
constexpr int kRsaKeyType = 6;                  // EVP_PKEY_RSA
constexpr int kPkeyCtrlMd = 1;                  // EVP_PKEY_CTRL_MD
constexpr int kPkeyCtrlRsaPadding = 0x1001;     // EVP_PKEY_CTRL_RSA_PADDING
constexpr int kRsaPkcs1Padding = 1;             // RSA_PKCS1_PADDING
constexpr int kCurveSecp384r1 = 715;            // NID_secp384r1

// Hands OpenSSL the caller's password; with none, or one longer than OpenSSL's buffer, the
// read fails. OpenSSL never falls back to asking on a terminal.
int PasswordCallback(char *buffer, int size, int, void *userData)
{
    const char *password = static_cast<const char *>(userData);
    // Returning -1 rather than 0 reports a failure, not an empty password. Certificates are read
    // with no user data, so an encrypted PEM certificate ends here too.
    if (!password || size <= 0)
        return -1;
    const std::size_t length = std::strlen(password);
    // A password that fills the buffer exactly is accepted, because the length is returned and no
    // terminator is needed.
    if (length > static_cast<std::size_t>(size))
        return -1;
    std::memcpy(buffer, password, length);
    return static_cast<int>(length);
}

// An explicit format is passed through unchecked, so callers still have to reject values they do
// not support.
int ResolveFormat(int format, const void *bytes, std::size_t length)
{
    return format == kFormatDetect ? DetectEncoding(bytes, length) : format;
}

// Maps OpenSSL's number for a certificate's signature algorithm to the key type and digest used in
// this library.
struct SignatureRow
{
    int nid;
    std::uint32_t keyType;
    std::uint32_t digest;
};
// RSASSA-PSS has digest 0 because its digest is given in the algorithm's parameters and not by the
// number itself.
const SignatureRow kSignatureRows[] = {
    {8, kSignatureKeyRsa, kAlgMd5},          // md5WithRSAEncryption
    {65, kSignatureKeyRsa, kAlgSha1},        // sha1WithRSAEncryption
    {668, kSignatureKeyRsa, kAlgSha256},     // sha256WithRSAEncryption
    {669, kSignatureKeyRsa, kAlgSha384},     // sha384WithRSAEncryption
    {670, kSignatureKeyRsa, kAlgSha512},     // sha512WithRSAEncryption
    {416, kSignatureKeyEc, kAlgSha1},        // ecdsa-with-SHA1
    {794, kSignatureKeyEc, kAlgSha256},      // ecdsa-with-SHA256
    {795, kSignatureKeyEc, kAlgSha384},      // ecdsa-with-SHA384
    {796, kSignatureKeyEc, kAlgSha512},      // ecdsa-with-SHA512
    {912, kSignatureKeyRsaPss, 0},           // RSASSA-PSS
};

// Owns each OpenSSL object it holds and frees it in the destructor. The import methods refuse to
// replace a certificate or key that is already there, so no pointer is overwritten while it still
// owns something.
class PublicKeyImpl : public PublicKeyContext::ImplBase
{
public:
    ~PublicKeyImpl() override;

    TALVSRV_RC ImportCertificate(const void *bytes, std::size_t length, int format) override;
    TALVSRV_RC ImportNamedCertificate(const char *) override { return -4; }
    TALVSRV_RC SelectSmartCardCertificate() override { return -4; }
    TALVSRV_RC ImportPFX(const void *bytes, std::size_t length, const char *password, int format) override;
    TALVSRV_RC ImportPrivateKey(const void *bytes, std::size_t length, const char *password, int format) override;
    bool HasCertificate() const override { return m_certificate != nullptr; }
    bool HasPublicKey() const override { return m_publicKey != nullptr; }
    bool HasPrivateKey() const override { return m_privateKey != nullptr; }
    std::uint32_t GetKeyAlgorithm() const override { return m_keyAlgorithm; }
    TALVSRV_RC GetSignatureAlgorithm(std::uint32_t *keyType, std::uint32_t *digest) const override;
    TALVSRV_RC ExportCertificate(void *buffer, std::size_t *size, int format) const override;
    // The object keeps ownership of the returned certificate, as it does for the private key
    // below; callers must not free them or use them after this object is gone.
    x509_st *GetCertificate() const override { return m_certificate; }
    evp_pkey_st *GetPrivateKey() const override { return m_privateKey; }
    bool IsSelfSigned() const override { return m_selfSigned; }
    bool IsDefaultCertificate() const override { return m_defaultCertificate; }
    TALVSRV_RC ValidateCertificate() const override;
    TALVSRV_RC Encrypt(const void *in, std::size_t length, void *out, std::size_t *outLength) const override;
    TALVSRV_RC Decrypt(const void *in, std::size_t length, void *out, std::size_t *outLength) const override;
    std::size_t GetSignatureSize() const override;
    TALVSRV_RC SignMsgDigest(std::uint32_t digestAlgorithm, const void *digest, std::size_t length, void *signature,
                             std::size_t *signatureLength) const override;
    TALVSRV_RC VerifyMsgDigest(std::uint32_t digestAlgorithm, const void *digest, std::size_t length,
                               const void *signature, std::size_t signatureLength) const override;

private:
    TALVSRV_RC ProcessCertificate();
    void ReadNames();
    String PrintName(X509_name_st *name) const;
    bool IsRsa() const { return AlgorithmFamily(m_keyAlgorithm) == kFamilyRsa; }
    // A key context for signing or verifying with the digest set; null on failure.
    evp_pkey_ctx_st *SignatureContext(evp_pkey_st *key, const evp_md_st *md, bool sign, const char *prefix) const;
    TALVSRV_RC RsaCrypt(bool encrypt, const void *in, std::size_t length, void *out, std::size_t *outLength) const;

    // Set by the import methods before they create any OpenSSL object. While it is null there is
    // nothing for the destructor to free.
    const OpenSslTable *m_api = nullptr;
    x509_st *m_certificate = nullptr;
    // This flag and the next are set by ReadNames from the printed names, and both make
    // ValidateCertificate fail without asking OpenSSL.
    bool m_selfSigned = false;
    bool m_defaultCertificate = false;
    // Stays 0 until ProcessCertificate has recognised the key, and decides whether the RSA steps
    // apply.
    std::uint32_t m_keyAlgorithm = 0;
    evp_pkey_st *m_publicKey = nullptr;
    // A reference of its own to the RSA key inside m_publicKey, or null for another key type. The
    // "get1" functions add a reference, so it is freed separately.
    rsa_st *m_rsaKey = nullptr;
    ec_key_st *m_ecKey = nullptr;
    evp_pkey_st *m_privateKey = nullptr;
};

PublicKeyImpl::~PublicKeyImpl()
{
    if (!m_api)
        return;
    if (m_rsaKey)
        m_api->RSA_free(m_rsaKey);
    if (m_ecKey)
        m_api->EC_KEY_free(m_ecKey);
    if (m_publicKey)
        m_api->EVP_PKEY_free(m_publicKey);
    if (m_privateKey)
        m_api->EVP_PKEY_free(m_privateKey);
    if (m_certificate)
        m_api->X509_free(m_certificate);
}

// Takes a single certificate in PEM or DER form. If it parses but ProcessCertificate then fails,
// the certificate stays held, and another import into the same object returns -20.
TALVSRV_RC PublicKeyImpl::ImportCertificate(const void *bytes, std::size_t length, int format)
{
    m_api = ReadyApi();
    if (!m_api)
        return -4;
    if (m_certificate)
        return -20;
    // Both parsers below take a signed length, so anything above INT_MAX is refused before the
    // casts. Null is accepted only together with length 0, which then fails as unparsable with -3.
    if ((!bytes && length) || length > INT_MAX)
        return -2;
    format = ResolveFormat(format, bytes, length);
    x509_st *certificate = nullptr;
    if (length == 0) {
        // nothing to parse
    } else if (format == kFormatPem) {
        bio_st *bio = m_api->BIO_new_mem_buf(bytes, static_cast<int>(length));
        if (bio) {
            certificate = m_api->PEM_read_bio_X509(bio, nullptr, PasswordCallback, nullptr);
            m_api->BIO_free(bio);
        }
    } else if (format == kFormatDer) {
        // d2i_X509 moves the pointer it is given, so it gets a copy.
        const unsigned char *p = static_cast<const unsigned char *>(bytes);
        certificate = m_api->d2i_X509(nullptr, &p, static_cast<long>(length));
    } else {
        return -2;
    }
    if (!certificate) {
        TALVSRV_TRACE(2, "crypto::ImportCertificate: X509 parse failed\n");
        LogOpenSSLErrors("crypto::ImportCertificate");
        return -3;
    }
    m_certificate = certificate;
    return ProcessCertificate();
}

// Shared last step of both certificate imports; m_certificate must be set. Returns -3 when no
// public key can be read and -19 for a key type or size that is not supported.
TALVSRV_RC PublicKeyImpl::ProcessCertificate()
{
    m_publicKey = m_api->X509_get_pubkey(m_certificate);
    if (!m_publicKey) {
        LogOpenSSLErrors("crypto::ProcessCertificate");
        return -3;
    }
    m_rsaKey = m_api->EVP_PKEY_get1_RSA(m_publicKey);
    if (m_rsaKey) {
        // RSA_size is in bytes: 256 * 8 = 2048 is recognised, while 384 * 8 = 3072 falls to the
        // default, leaves the algorithm at 0 and ends in -19.
        switch (m_api->RSA_size(m_rsaKey) * 8) {
        case 1024:
            m_keyAlgorithm = kAlgRsa1024;
            break;
        case 2048:
            m_keyAlgorithm = kAlgRsa2048;
            break;
        case 4096:
            m_keyAlgorithm = kAlgRsa4096;
            break;
        default:
            break;
        }
    } else {
        m_ecKey = m_api->EVP_PKEY_get1_EC_KEY(m_publicKey);
        // P-384 is the only curve accepted; a key on another one also keeps the algorithm at 0.
        if (m_ecKey && m_api->EC_GROUP_get_curve_name(m_api->EC_KEY_get0_group(m_ecKey)) == kCurveSecp384r1)
            m_keyAlgorithm = kAlgEcP384;
    }
    // Asking a key for a type it is not leaves an error behind.
    ClearOpenSSLErrors(*m_api);
    if (m_keyAlgorithm == 0) {
        TALVSRV_TRACE(2, "crypto::ProcessCertificate: Unknown public key type\n");
        return -19;
    }
    ReadNames();
    return 0;
}

// Prints a name into a memory BIO and copies the text out. The result is empty when the name is
// null, printing fails or the text is too long for a String.
String PublicKeyImpl::PrintName(X509_name_st *name) const
{
    String text;
    if (!name)
        return text;
    bio_st *bio = m_api->BIO_new(m_api->BIO_s_mem());
    if (!bio)
        return text;
    if (m_api->X509_NAME_print_ex(bio, name, 0, kNamePrintFlags) >= 0) {
        char *data = nullptr;
        // The BIO keeps ownership of these bytes and does not terminate them, so they are copied
        // by length and before BIO_free.
        const long length = m_api->BIO_ctrl(bio, kBioCtrlInfo, 0, &data);
        if (data && length > 0 && length < static_cast<long>(String::MaxLength))
            text.Assign(data, static_cast<std::uint32_t>(length));
    }
    m_api->BIO_free(bio);
    return text;
}

void PublicKeyImpl::ReadNames()
{
    // Without these functions the names stay unread and both flags false; the import itself still
    // succeeds.
    if (!m_api->X509_get_subject_name || !m_api->X509_get_issuer_name || !m_api->X509_NAME_print_ex)
        return;
    const String subject = PrintName(m_api->X509_get_subject_name(m_certificate));
    const String issuer = PrintName(m_api->X509_get_issuer_name(m_certificate));
    TALVSRV_TRACE(10, "crypto::PublicKeyImpl: Subject: %s\n", subject.Text());
    TALVSRV_TRACE(10, "crypto::PublicKeyImpl: Issuer: %s\n", issuer.Text());
    // The test for an empty issuer matters because two names that could not be printed would both
    // be empty and compare as equal.
    if (!issuer.IsEmpty() && subject == issuer) {
        m_selfSigned = true;
        TALVSRV_TRACE(8, "crypto::PublicKeyImpl: Self-signed certificate\n");
    }
    // Independent of the test above, so a certificate can carry both flags.
    if (issuer.Equals(kDefaultIssuerText)) {
        m_defaultCertificate = true;
        TALVSRV_TRACE(8, "crypto::PublicKeyImpl: Default Velm certificate\n");
    }
}

// Takes the certificate and, if the container has one, its private key. The object must still be
// empty. A container without a private key is accepted, but one without a certificate is not.
TALVSRV_RC PublicKeyImpl::ImportPFX(const void *bytes, std::size_t length, const char *password, int format)
{
    m_api = ReadyApi();
    if (!m_api)
        return -4;
    if (m_certificate || m_publicKey || m_privateKey)
        return -20;
    if ((!bytes && length) || length > INT_MAX)
        return -2;
    // PKCS #12 is a binary format, so PEM input is refused before OpenSSL sees it.
    if (ResolveFormat(format, bytes, length) != kFormatDer)
        return -3;
    PKCS12_st *pkcs12 = nullptr;
    if (bio_st *bio = m_api->BIO_new_mem_buf(bytes, static_cast<int>(length))) {
        pkcs12 = m_api->d2i_PKCS12_bio(bio, nullptr);
        m_api->BIO_free(bio);
    }
    if (!pkcs12) {
        TALVSRV_TRACE(2, "crypto::ImportPFX: d2i_PKCS12_bio failed\n");
        LogOpenSSLErrors("crypto::ImportPFX");
        return -3;
    }
    evp_pkey_st *key = nullptr;
    x509_st *certificate = nullptr;
    const int parsed = m_api->PKCS12_parse(pkcs12, password, &key, &certificate, nullptr);
    // The container is no longer needed once parsed, because the key and certificate come out as
    // objects of their own.
    m_api->PKCS12_free(pkcs12);
    if (parsed != 1) {
        TALVSRV_TRACE(2, "crypto::ImportPFX: PKCS12_parse failed\n");
        LogOpenSSLErrors("crypto::ImportPFX");
        // These outputs are not yet owned by the object, so each failure path has to free them
        // itself.
        if (key)
            m_api->EVP_PKEY_free(key);
        if (certificate)
            m_api->X509_free(certificate);
        return -3;
    }
    if (!certificate) {
        TALVSRV_TRACE(2, "crypto::ImportPFX: No certificate found\n");
        if (key)
            m_api->EVP_PKEY_free(key);
        return -3;
    }
    // From here on the destructor frees both, including when ProcessCertificate fails.
    m_privateKey = key;
    m_certificate = certificate;
    return ProcessCertificate();
}

// Adds the private key to a certificate imported earlier, which is why a missing public key gives
// -20, as does a private key that is already present.
TALVSRV_RC PublicKeyImpl::ImportPrivateKey(const void *bytes, std::size_t length, const char *password, int format)
{
    if (!m_api)
        m_api = ReadyApi();
    if (!m_api)
        return -4;
    if (!m_publicKey || m_privateKey)
        return -20;
    if ((!bytes && length) || length > INT_MAX)
        return -2;
    format = ResolveFormat(format, bytes, length);
    if (format != kFormatPem && format != kFormatDer)
        return -2;
    evp_pkey_st *key = nullptr;
    if (length) {
        if (bio_st *bio = m_api->BIO_new_mem_buf(bytes, static_cast<int>(length))) {
            // The callback's user data is not const, hence the cast; PasswordCallback only reads
            // it. With a null password an encrypted key fails to load, while an unencrypted PEM
            // key never needs the callback.
            void *userData = const_cast<char *>(password);
            key = format == kFormatPem ? m_api->PEM_read_bio_PrivateKey(bio, nullptr, PasswordCallback, userData)
                                       : m_api->d2i_PKCS8PrivateKey_bio(bio, nullptr, PasswordCallback, userData);
            m_api->BIO_free(bio);
        }
    }
    if (!key) {
        TALVSRV_TRACE(2, "crypto::ImportPrivateKey: PKCS #8 import failed\n");
        LogOpenSSLErrors("crypto::ImportPrivateKey");
        return -3;
    }
    // Compares the public parts, so a key that belongs to another certificate is refused here
    // instead of producing signatures that fail later. The check is skipped when the library does
    // not offer the function.
    if (m_api->X509_check_private_key && m_certificate && m_api->X509_check_private_key(m_certificate, key) != 1) {
        TALVSRV_TRACE(2, "crypto::ImportPrivateKey: Private key doesn't match certificate\n");
        LogOpenSSLErrors("crypto::ImportPrivateKey");
        m_api->EVP_PKEY_free(key);
        return -3;
    }
    m_privateKey = key;
    return 0;
}

TALVSRV_RC PublicKeyImpl::GetSignatureAlgorithm(std::uint32_t *keyType, std::uint32_t *digest) const
{
    if (!m_certificate)
        return -1;
    // An unlisted algorithm, or a library without the query function, still returns 0 with both
    // outputs set to 0. Callers therefore have to look at the values as well as the return code.
    // Either pointer may be null.
    std::uint32_t type = 0;
    std::uint32_t id = 0;
    if (m_api->X509_get_signature_nid) {
        const int nid = m_api->X509_get_signature_nid(m_certificate);
        for (const SignatureRow &row : kSignatureRows) {
            if (row.nid == nid) {
                type = row.keyType;
                id = row.digest;
                break;
            }
        }
    }
    if (keyType)
        *keyType = type;
    if (digest)
        *digest = id;
    return 0;
}

TALVSRV_RC PublicKeyImpl::ExportCertificate(void *buffer, std::size_t *size, int format) const
{
    if (format != kFormatDer)
        return -3;
    if (!m_certificate)
        return -1;
    if (!size)
        return -2;
    // With a null output pointer i2d_X509 only reports the encoded length.
    const int length = m_api->i2d_X509(m_certificate, nullptr);
    if (length <= 0) {
        LogOpenSSLErrors("crypto::ExportCertificate");
        return -1;
    }
    if (!buffer || *size < static_cast<std::size_t>(length))
        return -17;
    // i2d_X509 advances the pointer past what it wrote, so a copy is passed and the caller's
    // buffer address stays intact.
    unsigned char *p = static_cast<unsigned char *>(buffer);
    if (m_api->i2d_X509(m_certificate, &p) != length) {
        LogOpenSSLErrors("crypto::ExportCertificate");
        return -1;
    }
    *size = static_cast<std::size_t>(length);
    return 0;
}

// Returns 0 only when OpenSSL builds and verifies a chain to an issuer in the store. The other
// results tell apart a missing certificate (-20), the default certificate (-26), a self-signed one
// (-25), missing library functions (-4) and a failed verification (-27).
TALVSRV_RC PublicKeyImpl::ValidateCertificate() const
{
    if (!m_certificate)
        return -20;
    // Tested before the self-signed flag, so a certificate with both flags is reported as the
    // default one.
    if (m_defaultCertificate)
        return -26;
    if (m_selfSigned)
        return -25;
    const OpenSslTable &a = *m_api;
    // These functions may be absent from the table, so the whole set is checked before anything is
    // allocated.
    if (!a.X509_STORE_new || !a.X509_STORE_load_locations || !a.X509_STORE_set_default_paths || !a.X509_STORE_free
        || !a.X509_STORE_CTX_new || !a.X509_STORE_CTX_init || !a.X509_verify_cert || !a.X509_STORE_CTX_free)
        return -4;
    x509_store_st *store = a.X509_STORE_new();
    if (!store) {
        LogOpenSSLErrors("crypto::ValidateCertificate");
        return -27;
    }
    for (const char *file : {kVelmCaFile, kBmcCaFile}) {
        const String path = ResolveSystemPath(file);
        // Either CA file may be missing. One that exists but cannot be loaded is logged and
        // skipped, and verification goes on with the remaining issuers.
        if (!FileExists(path.Text()))
            continue;
        if (a.X509_STORE_load_locations(store, path.Text(), nullptr) != 1) {
            TALVSRV_TRACE(4, "crypto::ValidateCertificate: Can't load %s\n", path.Text());
            LogOpenSSLErrors("crypto::ValidateCertificate");
        }
    }
    a.X509_STORE_set_default_paths(store);
    ClearOpenSSLErrors(a);  // missing default locations are not an error here

    // Stays the result unless verification succeeds, so a failure to create or initialise the
    // context also counts as not valid.
    TALVSRV_RC rc = -27;
    x509_store_ctx_st *context = a.X509_STORE_CTX_new();
    // The last argument would carry extra untrusted chain certificates. It is null here, so
    // issuers can come only from the store.
    if (context && a.X509_STORE_CTX_init(context, store, m_certificate, nullptr) == 1) {
        if (a.X509_verify_cert(context) == 1) {
            rc = 0;
        } else {
            LogVerifyError(context, "crypto::ValidateCertificate");
            LogOpenSSLErrors("crypto::ValidateCertificate");
        }
    } else {
        LogOpenSSLErrors("crypto::ValidateCertificate");
    }
    // The context refers to the store, so it is released first.
    if (context)
        a.X509_STORE_CTX_free(context);
    a.X509_STORE_free(store);
    return rc;
}

// Shared body of Encrypt and Decrypt: the public key encrypts and the private key decrypts.
// `outLength` holds the buffer size on entry and the bytes written on success, and keeps its value
// on failure.
TALVSRV_RC PublicKeyImpl::RsaCrypt(bool encrypt, const void *in, std::size_t length, void *out,
                                   std::size_t *outLength) const
{
    evp_pkey_st *key = encrypt ? m_publicKey : m_privateKey;
    if (!key)
        return -20;
    // Only RSA keys can encrypt directly; with an EC certificate both operations return -4.
    if (!IsRsa())
        return -4;
    if (!in || !out || !outLength)
        return -2;
    const int size = m_api->PkeySize(key);
    if (size <= 0)
        return -1;
    // The buffer needs the full key size, 256 bytes for RSA-2048, even for decryption, where the
    // result is shorter. The real length is known only after the padding has been removed.
    if (*outLength < static_cast<std::size_t>(size))
        return -18;
    const char *prefix = encrypt ? "crypto::Encrypt" : "crypto::Decrypt";
    TALVSRV_RC rc = -1;
    evp_pkey_ctx_st *context = m_api->EVP_PKEY_CTX_new(key, nullptr);
    std::size_t written = *outLength;
    // The steps are chained so that each runs only if the one before succeeded. OpenSSL returns 0
    // or a negative number for failure, hence the comparisons with > 0. No padding is set, so
    // OpenSSL's default for RSA applies, which is PKCS #1 v1.5.
    if (context
        && (encrypt ? m_api->EVP_PKEY_encrypt_init(context) : m_api->EVP_PKEY_decrypt_init(context)) > 0
        && (encrypt ? m_api->EVP_PKEY_encrypt(context, static_cast<unsigned char *>(out), &written,
                                              static_cast<const unsigned char *>(in), length)
                    : m_api->EVP_PKEY_decrypt(context, static_cast<unsigned char *>(out), &written,
                                              static_cast<const unsigned char *>(in), length))
               > 0) {
        *outLength = written;
        rc = 0;
    } else {
        LogOpenSSLErrors(prefix);
    }
    if (context)
        m_api->EVP_PKEY_CTX_free(context);
    return rc;
}

TALVSRV_RC PublicKeyImpl::Encrypt(const void *in, std::size_t length, void *out, std::size_t *outLength) const
{
    return RsaCrypt(true, in, length, out, outLength);
}

TALVSRV_RC PublicKeyImpl::Decrypt(const void *in, std::size_t length, void *out, std::size_t *outLength) const
{
    return RsaCrypt(false, in, length, out, outLength);
}

// Gives the largest size a signature can have, or 0 without a public key. For RSA this is the
// exact size. An ECDSA signature is DER-encoded and varies: with P-384 each of its two numbers
// takes up to 51 bytes, and with the 2-byte header the maximum is 104.
std::size_t PublicKeyImpl::GetSignatureSize() const
{
    if (!m_publicKey)
        return 0;
    const int size = m_api->PkeySize(m_publicKey);
    return size > 0 ? static_cast<std::size_t>(size) : 0;
}

// The caller owns the returned context and frees it with EVP_PKEY_CTX_free. On failure it is freed
// here and the errors are logged under `prefix`.
evp_pkey_ctx_st *PublicKeyImpl::SignatureContext(evp_pkey_st *key, const evp_md_st *md, bool sign,
                                                 const char *prefix) const
{
    evp_pkey_ctx_st *context = m_api->EVP_PKEY_CTX_new(key, nullptr);
    bool ok = context && (sign ? m_api->EVP_PKEY_sign_init(context) : m_api->EVP_PKEY_verify_init(context)) > 0;
    // With the digest set, OpenSSL checks the input's length against it and puts the digest's
    // identifier into the padded block. An EC key has no padding, so both controls are skipped and
    // the digest is signed as it stands.
    if (ok && IsRsa()) {
        ok = m_api->EVP_PKEY_CTX_ctrl(context, kRsaKeyType, -1, kPkeyCtrlRsaPadding, kRsaPkcs1Padding, nullptr) > 0
            && m_api->EVP_PKEY_CTX_ctrl(context, -1, -1, kPkeyCtrlMd, 0, const_cast<evp_md_st *>(md)) > 0;
    }
    if (!ok) {
        LogOpenSSLErrors(prefix);
        if (context)
            m_api->EVP_PKEY_CTX_free(context);
        return nullptr;
    }
    return context;
}

// Signs a finished digest; the data itself is not hashed here. `signatureLength` is the buffer
// size on entry and the actual length on success.
TALVSRV_RC PublicKeyImpl::SignMsgDigest(std::uint32_t digestAlgorithm, const void *digest, std::size_t length,
                                        void *signature, std::size_t *signatureLength) const
{
    if (!m_privateKey)
        return -20;
    const evp_md_st *md = DigestFor(*m_api, digestAlgorithm);
    // DigestFor ignores the mode byte, so the family test is a separate condition on the number
    // the caller passed.
    if (!md || AlgorithmFamily(digestAlgorithm) != kFamilyDigest)
        return -19;
    if (!digest || !signature || !signatureLength)
        return -2;
    const int size = m_api->PkeySize(m_privateKey);
    if (size <= 0)
        return -1;
    // The check uses the maximum size, so an EC buffer must have room for it even when the
    // signature turns out shorter.
    if (*signatureLength < static_cast<std::size_t>(size))
        return -18;
    evp_pkey_ctx_st *context = SignatureContext(m_privateKey, md, true, "crypto::SignMsgDigest");
    if (!context)
        return -1;
    std::size_t written = *signatureLength;
    TALVSRV_RC rc = -1;
    if (m_api->EVP_PKEY_sign(context, static_cast<unsigned char *>(signature), &written,
                             static_cast<const unsigned char *>(digest), length)
        > 0) {
        *signatureLength = written;
        rc = 0;
    } else {
        LogOpenSSLErrors("crypto::SignMsgDigest");
    }
    m_api->EVP_PKEY_CTX_free(context);
    return rc;
}

// Uses the public key, so an imported certificate is enough. Returns 0 only for a matching
// signature.
TALVSRV_RC PublicKeyImpl::VerifyMsgDigest(std::uint32_t digestAlgorithm, const void *digest, std::size_t length,
                                          const void *signature, std::size_t signatureLength) const
{
    if (!m_publicKey)
        return -20;
    const evp_md_st *md = DigestFor(*m_api, digestAlgorithm);
    if (!md || AlgorithmFamily(digestAlgorithm) != kFamilyDigest)
        return -19;
    if (!digest || !signature)
        return -2;
    evp_pkey_ctx_st *context = SignatureContext(m_publicKey, md, false, "crypto::VerifyMsgDigest");
    if (!context)
        return -1;
    const int verified = m_api->EVP_PKEY_verify(context, static_cast<const unsigned char *>(signature),
                                                signatureLength, static_cast<const unsigned char *>(digest), length);
    m_api->EVP_PKEY_CTX_free(context);
    // EVP_PKEY_verify returns 1 for a match, 0 for a mismatch and a negative number for an error.
    // Only 1 may pass, so testing for non-zero would accept errors; both other cases give -22.
    if (verified != 1) {
        LogOpenSSLErrors("crypto::VerifyMsgDigest");
        return -22;
    }
    return 0;
}

}  // namespace

int DetectEncoding(const void *bytes, std::size_t length)
{
    static const char kPemStart[] = "-----BEGIN";
    // The marker has 10 characters, so at least 10 bytes must be there before memcmp may read
    // them. The marker has to be at the very start: PEM text with a leading blank line or remark
    // is taken for DER, as is null or short input.
    if (bytes && length > 9 && std::memcmp(bytes, kPemStart, sizeof(kPemStart) - 1) == 0)
        return kFormatPem;
    return kFormatDer;
}

// The implementation starts out empty and does not touch OpenSSL until the first import.
PublicKeyContext::PublicKeyContext() : m_impl(new PublicKeyImpl()) {}
PublicKeyContext::~PublicKeyContext() = default;

TALVSRV_RC PublicKeyContext::ImportCertificate(const void *bytes, std::size_t length, int format)
{
    return m_impl->ImportCertificate(bytes, length, format);
}
TALVSRV_RC PublicKeyContext::ImportNamedCertificate(const char *name) { return m_impl->ImportNamedCertificate(name); }
TALVSRV_RC PublicKeyContext::SelectSmartCardCertificate() { return m_impl->SelectSmartCardCertificate(); }
TALVSRV_RC PublicKeyContext::ImportPFX(const void *bytes, std::size_t length, const char *password, int format)
{
    return m_impl->ImportPFX(bytes, length, password, format);
}
TALVSRV_RC PublicKeyContext::ImportPrivateKey(const void *bytes, std::size_t length, const char *password,
                                              int format)
{
    return m_impl->ImportPrivateKey(bytes, length, password, format);
}
bool PublicKeyContext::HasCertificate() const { return m_impl->HasCertificate(); }
bool PublicKeyContext::HasPublicKey() const { return m_impl->HasPublicKey(); }
bool PublicKeyContext::HasPrivateKey() const { return m_impl->HasPrivateKey(); }
std::uint32_t PublicKeyContext::GetKeyAlgorithm() const { return m_impl->GetKeyAlgorithm(); }
TALVSRV_RC PublicKeyContext::GetSignatureAlgorithm(std::uint32_t *keyType, std::uint32_t *digest) const
{
    return m_impl->GetSignatureAlgorithm(keyType, digest);
}
TALVSRV_RC PublicKeyContext::ExportCertificate(void *buffer, std::size_t *size, int format) const
{
    return m_impl->ExportCertificate(buffer, size, format);
}
x509_st *PublicKeyContext::GetCertificate() const { return m_impl->GetCertificate(); }
evp_pkey_st *PublicKeyContext::GetPrivateKey() const { return m_impl->GetPrivateKey(); }
bool PublicKeyContext::IsSelfSigned() const { return m_impl->IsSelfSigned(); }
bool PublicKeyContext::IsDefaultCertificate() const { return m_impl->IsDefaultCertificate(); }
TALVSRV_RC PublicKeyContext::ValidateCertificate() const { return m_impl->ValidateCertificate(); }
TALVSRV_RC PublicKeyContext::Encrypt(const void *in, std::size_t length, void *out, std::size_t *outLength) const
{
    return m_impl->Encrypt(in, length, out, outLength);
}
TALVSRV_RC PublicKeyContext::Decrypt(const void *in, std::size_t length, void *out, std::size_t *outLength) const
{
    return m_impl->Decrypt(in, length, out, outLength);
}
std::size_t PublicKeyContext::GetSignatureSize() const { return m_impl->GetSignatureSize(); }
TALVSRV_RC PublicKeyContext::SignMsgDigest(std::uint32_t digestAlgorithm, const void *digest, std::size_t length,
                                           void *signature, std::size_t *signatureLength) const
{
    return m_impl->SignMsgDigest(digestAlgorithm, digest, length, signature, signatureLength);
}
TALVSRV_RC PublicKeyContext::VerifyMsgDigest(std::uint32_t digestAlgorithm, const void *digest, std::size_t length,
                                             const void *signature, std::size_t signatureLength) const
{
    return m_impl->VerifyMsgDigest(digestAlgorithm, digest, length, signature, signatureLength);
}

}  // namespace crypto
}  // namespace talvsrv
