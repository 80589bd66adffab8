#pragma once
// Keys and certificates of the simulator's HTTPS listener, made at start with the host's
// OpenSSL: a test CA, server certificates for each certificate mode, and a client certificate
// issued by the same CA. The CA certificate and the client certificate with its key are written
// as PEM files below <root>/velmsim/tls/, so that tests can trust the CA (SSL_CERT_FILE) and
// present the client certificate.
#include <memory>
#include <string>

struct ssl_ctx_st;
struct x509_st;
struct evp_pkey_st;

namespace velmsim {

enum class CertificateMode {
    Issued,      // by the test CA, for "localhost" and 127.0.0.1
    SelfSigned,  // for "localhost" and 127.0.0.1, signed by its own key
    WrongName,   // by the test CA, for "wrong.invalid" only
    NoIpName,    // by the test CA, for "localhost" only
    SelfSignedNew,  // as SelfSigned, another certificate (a changed self-signed certificate)
};
constexpr int kCertificateModeCount = 5;

// "issued", "selfSigned", "wrongName", "noIpName", "selfSignedNew".
bool ParseCertificateMode(const std::string &text, CertificateMode *mode);

std::string TlsDirectory(const std::string &root);
std::string CaCertificatePath(const std::string &root);
std::string ClientCertificatePath(const std::string &root);
std::string ClientKeyPath(const std::string &root);

class TlsMaterial
{
public:
    TlsMaterial();
    ~TlsMaterial();
    TlsMaterial(const TlsMaterial &) = delete;
    TlsMaterial &operator=(const TlsMaterial &) = delete;

    // Makes every key and certificate and writes the PEM files.
    bool Create(const std::string &root, std::string *error);
    // A server context presenting the certificate of `mode` and trusting the test CA for
    // client certificates (owned by this object).
    ssl_ctx_st *Context(CertificateMode mode) const;

private:
    struct Impl;
    std::unique_ptr<Impl> m_impl;
};

}  // namespace velmsim
