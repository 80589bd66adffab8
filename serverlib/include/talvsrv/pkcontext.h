#pragma once
// talvsrv::crypto::PublicKeyContext: an X.509 certificate, its public key and optionally the
// private key belonging to it. Channel security puts the controller's certificate in one to
// validate it, check signatures and encrypt; certificate logins put the user's certificate
// and key in one to sign or to give to TLS.
//
// Each part can be loaded once: importing something already held fails with -20. A failed
// import can leave earlier parts in place, so callers throw such a context away. Results are
// TALVSRV_RC codes; OpenSSL errors are written to the debug log.
#include <cstddef>
#include <cstdint>
#include <memory>

#include "talvsrv/resultcode.h"

struct evp_pkey_st;
struct x509_st;

namespace talvsrv {
namespace crypto {

// Encodings of certificates and keys.
constexpr int kFormatDetect = 0;
constexpr int kFormatDer = 1;
constexpr int kFormatPem = 2;

// PEM when the data is longer than 9 bytes and starts with "-----BEGIN", else DER.
int DetectEncoding(const void *bytes, std::size_t length);

// Key types reported by GetSignatureAlgorithm.
constexpr std::uint32_t kSignatureKeyRsa = 4;
constexpr std::uint32_t kSignatureKeyEc = 7;
constexpr std::uint32_t kSignatureKeyRsaPss = 260;

// The CA files ValidateCertificate trusts, each when it exists (beside OpenSSL's default paths).
constexpr const char *kVelmCaFile = "/etc/velm-ca.pem";
constexpr const char *kBmcCaFile = "/etc/bmc-ca.pem";

class PublicKeyContext
{
public:
    class ImplBase
    {
    public:
        virtual ~ImplBase() = default;
        virtual TALVSRV_RC ImportCertificate(const void *bytes, std::size_t length, int format) = 0;
        virtual TALVSRV_RC ImportNamedCertificate(const char *name) = 0;
        virtual TALVSRV_RC SelectSmartCardCertificate() = 0;
        virtual TALVSRV_RC ImportPFX(const void *bytes, std::size_t length, const char *password, int format) = 0;
        virtual TALVSRV_RC ImportPrivateKey(const void *bytes, std::size_t length, const char *password,
                                            int format) = 0;
        virtual bool HasCertificate() const = 0;
        virtual bool HasPublicKey() const = 0;
        virtual bool HasPrivateKey() const = 0;
        virtual std::uint32_t GetKeyAlgorithm() const = 0;
        virtual TALVSRV_RC GetSignatureAlgorithm(std::uint32_t *keyType, std::uint32_t *digest) const = 0;
        virtual TALVSRV_RC ExportCertificate(void *buffer, std::size_t *size, int format) const = 0;
        virtual x509_st *GetCertificate() const = 0;
        virtual evp_pkey_st *GetPrivateKey() const = 0;
        virtual bool IsSelfSigned() const = 0;
        virtual bool IsDefaultCertificate() const = 0;
        virtual TALVSRV_RC ValidateCertificate() const = 0;
        virtual TALVSRV_RC Encrypt(const void *in, std::size_t length, void *out, std::size_t *outLength) const = 0;
        virtual TALVSRV_RC Decrypt(const void *in, std::size_t length, void *out, std::size_t *outLength) const = 0;
        virtual std::size_t GetSignatureSize() const = 0;
        virtual TALVSRV_RC SignMsgDigest(std::uint32_t digestAlgorithm, const void *digest, std::size_t length,
                                         void *signature, std::size_t *signatureLength) const = 0;
        virtual TALVSRV_RC VerifyMsgDigest(std::uint32_t digestAlgorithm, const void *digest, std::size_t length,
                                           const void *signature, std::size_t signatureLength) const = 0;
    };

    PublicKeyContext();
    ~PublicKeyContext();
    PublicKeyContext(const PublicKeyContext &) = delete;
    PublicKeyContext &operator=(const PublicKeyContext &) = delete;

    // A certificate (DER, PEM or detected): -20 when one is present; -3 when it does not parse
    // or has no public key; -19 for a key other than RSA 1024/2048/4096 or EC P-384.
    TALVSRV_RC ImportCertificate(const void *bytes, std::size_t length, int format = kFormatDetect);
    // Certificates from a system store and smart cards are not supported: -4.
    TALVSRV_RC ImportNamedCertificate(const char *name);
    TALVSRV_RC SelectSmartCardCertificate();
    // PKCS #12 (DER only, else -3) with certificate and private key: -20 when the context holds
    // anything; -3 when it does not parse, the password is wrong or no certificate is inside;
    // then as ImportCertificate.
    TALVSRV_RC ImportPFX(const void *bytes, std::size_t length, const char *password, int format = kFormatDer);
    // A private key (PKCS #8 DER, or PEM in any of OpenSSL's key forms; `password` for an
    // encrypted key, null for none; nothing is ever asked for on a terminal): needs a public key
    // and no private key (else -20); -3 when it does not load or does not belong to the
    // certificate.
    TALVSRV_RC ImportPrivateKey(const void *bytes, std::size_t length, const char *password,
                                int format = kFormatDetect);

    bool HasCertificate() const;
    bool HasPublicKey() const;
    bool HasPrivateKey() const;
    // kAlgRsa1024, kAlgRsa2048, kAlgRsa4096, kAlgEcP384, or 0 before a certificate.
    std::uint32_t GetKeyAlgorithm() const;
    // The certificate's signature algorithm as key type (kSignatureKey...) and digest identifier
    // (0 for RSASSA-PSS and unknown algorithms, both 0 when OpenSSL cannot tell). -1 without a
    // certificate; outputs may be null.
    TALVSRV_RC GetSignatureAlgorithm(std::uint32_t *keyType, std::uint32_t *digest) const;
    // The certificate as DER (kFormatDer only, else -3): -1 without a certificate; -17 when
    // `*size` is smaller than the DER length (nothing written); else the bytes and their length.
    TALVSRV_RC ExportCertificate(void *buffer, std::size_t *size, int format = kFormatDer) const;
    // The OpenSSL objects for TLS (owned by the context; null when absent).
    x509_st *GetCertificate() const;
    evp_pkey_st *GetPrivateKey() const;
    bool IsSelfSigned() const;
    // The issuer is the controller's factory default issuer (talvsrv/cryptoconstants.h).
    bool IsDefaultCertificate() const;
    // Default certificate -26, self-signed -25 (no CA file is read for either); -4 without
    // OpenSSL's store functions; -27 when the chain does not verify against kVelmCaFile,
    // kBmcCaFile and OpenSSL's default trust paths (host names are not compared); 0 when it does.
    TALVSRV_RC ValidateCertificate() const;
    // RSA with OpenSSL's default padding: Encrypt with the public key, Decrypt with the private
    // key. -20 without the key, -4 for a non-RSA key, -18 when `*outLength` is below the key
    // size, -1 on failure; `*outLength` becomes the bytes written.
    TALVSRV_RC Encrypt(const void *in, std::size_t length, void *out, std::size_t *outLength) const;
    TALVSRV_RC Decrypt(const void *in, std::size_t length, void *out, std::size_t *outLength) const;
    // Largest signature of the public key (0 without one).
    std::size_t GetSignatureSize() const;
    // Signs / verifies an already computed digest (digest identifier kAlgSha1 ... kAlgSha512):
    // RSA with PKCS #1 v1.5 padding, EC with ECDSA (DER signature). Missing key -20; other
    // digest identifiers -19; signing: -18 when `*signatureLength` is below GetSignatureSize(),
    // -1 on failure; verification: -22 when the signature does not check.
    TALVSRV_RC SignMsgDigest(std::uint32_t digestAlgorithm, const void *digest, std::size_t length, void *signature,
                             std::size_t *signatureLength) const;
    TALVSRV_RC VerifyMsgDigest(std::uint32_t digestAlgorithm, const void *digest, std::size_t length,
                               const void *signature, std::size_t signatureLength) const;

private:
    std::unique_ptr<ImplBase> m_impl;
};

}  // namespace crypto
}  // namespace talvsrv
