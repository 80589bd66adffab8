/*
 * Builds a small certificate authority in memory and derives from it what an HTTPS test needs.
 * Create makes the keys, then the CA, then the certificates that the CA signs, then one server
 * context per certificate mode, and finally writes the PEM files for clients. Each step uses the
 * results of the one before, so the order is fixed. The OpenSSL objects stay owned by Impl, and
 * Context hands out plain pointers into it once Create has succeeded.
 */
#include "tlsmaterial.h"

#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <cstdio>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace velmsim {

namespace {

// Deleters for unique_ptr, so that an early return in MakeCertificate or Create releases what was
// made so far.
struct KeyFree { void operator()(EVP_PKEY *k) const { EVP_PKEY_free(k); } };
struct CertFree { void operator()(X509 *x) const { X509_free(x); } };
struct ContextFree { void operator()(SSL_CTX *c) const { SSL_CTX_free(c); } };
using KeyPtr = std::unique_ptr<EVP_PKEY, KeyFree>;
using CertPtr = std::unique_ptr<X509, CertFree>;
using ContextPtr = std::unique_ptr<SSL_CTX, ContextFree>;

// Builds an extension from its configuration text, such as "critical,CA:TRUE", and appends it to
// the certificate. Text that OpenSSL cannot parse gives false.
bool AddExtension(X509 *cert, X509 *issuer, int nid, const char *value)
{
    X509V3_CTX ctx;
    X509V3_set_ctx_nodb(&ctx);
    X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
    X509_EXTENSION *ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value);
    if (!ext)
        return false;
    // X509_add_ext stores a copy, so the extension made here is freed whether or not adding it
    // worked.
    const bool ok = X509_add_ext(cert, ext, -1) == 1;
    X509_EXTENSION_free(ext);
    return ok;
}

// A certificate for `key` with common name `cn`, signed by `issuerKey` as `issuer` (self-signed
// when the issuer is null); `altNames` as a subjectAltName value ("" for none).
CertPtr MakeCertificate(EVP_PKEY *key, const char *cn, X509 *issuer, EVP_PKEY *issuerKey, const char *altNames,
                        bool ca)
{
    // Counts on across calls, so certificates from the same CA get different serial numbers, and
    // the two self-signed ones differ although they share key, subject and names.
    static long serial = 1;
    CertPtr cert(X509_new());
    if (!cert)
        return nullptr;
    // Versions count from zero, so 2 means X.509 v3, the version that allows extensions.
    X509_set_version(cert.get(), 2);
    ASN1_INTEGER_set(X509_get_serialNumber(cert.get()), serial++);
    // Valid from an hour ago, so a clock slightly behind still accepts it, and until 7 * 86400 =
    // 604800 seconds from now, which is seven days. A simulator that runs longer needs a new
    // Create.
    X509_gmtime_adj(X509_getm_notBefore(cert.get()), -3600);
    X509_gmtime_adj(X509_getm_notAfter(cert.get()), 7 * 86400);
    X509_set_pubkey(cert.get(), key);
    X509_NAME *name = X509_get_subject_name(cert.get());
    X509_NAME_add_entry_by_txt(name, "O", MBSTRING_ASC, reinterpret_cast<const unsigned char *>("velmsim"), -1, -1,
                               0);
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char *>(cn), -1, -1, 0);
    // For a self-signed certificate the issuer is its own subject, so both name entries must be in
    // place before this line.
    X509_set_issuer_name(cert.get(), issuer ? X509_get_subject_name(issuer) : name);
    X509 *signer = issuer ? issuer : cert.get();
    if (!AddExtension(cert.get(), signer, NID_basic_constraints, ca ? "critical,CA:TRUE" : "critical,CA:FALSE"))
        return nullptr;
    if (ca && !AddExtension(cert.get(), signer, NID_key_usage, "critical,keyCertSign,cRLSign"))
        return nullptr;
    if (*altNames && !AddExtension(cert.get(), signer, NID_subject_alt_name, altNames))
        return nullptr;
    // Signing comes last because the signature covers the fields and extensions set above.
    // X509_sign returns the signature's length, so zero or less means failure.
    if (X509_sign(cert.get(), issuerKey ? issuerKey : key, EVP_sha384()) <= 0)
        return nullptr;
    return cert;
}

// Writes beside the target and renames over it, so a reader finds the old file or the new one but
// no half-written PEM. The process umask can narrow the mode further.
bool WriteFile(const std::string &path, const std::string &text, mode_t mode)
{
    const std::string temp = path + ".new";
    const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, mode);
    if (fd < 0)
        return false;
    // A short write counts as failure; the rename is then skipped and the existing target stays.
    const bool ok = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
    ::close(fd);
    return ok && ::rename(temp.c_str(), path.c_str()) == 0;
}

std::string CertPem(X509 *cert)
{
    BIO *bio = BIO_new(BIO_s_mem());
    PEM_write_bio_X509(bio, cert);
    char *data = nullptr;
    // data points into the BIO's own buffer, so the text has to be copied out before BIO_free.
    const long n = BIO_get_mem_data(bio, &data);
    std::string text(data, static_cast<std::size_t>(n));
    BIO_free(bio);
    return text;
}

std::string KeyPem(EVP_PKEY *key)
{
    BIO *bio = BIO_new(BIO_s_mem());
    // No cipher and no password are given, so the key is written unencrypted and a test can load
    // it without a prompt. Create gives that file mode 0600.
    PEM_write_bio_PrivateKey(bio, key, nullptr, nullptr, 0, nullptr, nullptr);
    char *data = nullptr;
    const long n = BIO_get_mem_data(bio, &data);
    std::string text(data, static_cast<std::size_t>(n));
    BIO_free(bio);
    return text;
}

}  // namespace

// Matches the exact spelling, including case; for an unknown text *mode is left as it was.
bool ParseCertificateMode(const std::string &text, CertificateMode *mode)
{
    static const struct
    {
        const char *name;
        CertificateMode mode;
    } kModes[] = {{"issued", CertificateMode::Issued},
                  {"selfSigned", CertificateMode::SelfSigned},
                  {"wrongName", CertificateMode::WrongName},
                  {"noIpName", CertificateMode::NoIpName},
                  {"selfSignedNew", CertificateMode::SelfSignedNew}};
    for (const auto &m : kModes) {
        if (text == m.name) {
            *mode = m.mode;
            return true;
        }
    }
    return false;
}

std::string TlsDirectory(const std::string &root) { return root + "/velmsim/tls"; }
std::string CaCertificatePath(const std::string &root) { return TlsDirectory(root) + "/ca.pem"; }
std::string ClientCertificatePath(const std::string &root) { return TlsDirectory(root) + "/client.pem"; }
std::string ClientKeyPath(const std::string &root) { return TlsDirectory(root) + "/client.key"; }

// The arrays are indexed by the numeric value of CertificateMode. The contexts hold their own
// references to the certificates and keys they use.
struct TlsMaterial::Impl
{
    KeyPtr caKey;
    CertPtr ca;
    KeyPtr serverKey;
    KeyPtr clientKey;
    CertPtr client;
    CertPtr servers[kCertificateModeCount];
    ContextPtr contexts[kCertificateModeCount];
};

TlsMaterial::TlsMaterial() : m_impl(new Impl) {}

// Defined here rather than in the header because unique_ptr needs the complete Impl to delete it.
TlsMaterial::~TlsMaterial() = default;

bool TlsMaterial::Create(const std::string &root, std::string *error)
{
    Impl &m = *m_impl;
    // P-384 throughout: quick to make, and the library's client certificates must be RSA or P-384.
    m.caKey.reset(EVP_EC_gen("P-384"));
    m.serverKey.reset(EVP_EC_gen("P-384"));
    m.clientKey.reset(EVP_EC_gen("P-384"));
    if (!m.caKey || !m.serverKey || !m.clientKey) {
        *error = "TLS: key generation failed";
        return false;
    }
    m.ca = MakeCertificate(m.caKey.get(), "velmsim test CA", nullptr, nullptr, "", true);
    if (!m.ca) {
        *error = "TLS: CA certificate failed";
        return false;
    }
    // In the order of the CertificateMode values, since the loop below uses the index as the mode.
    // A new mode needs an entry here, one in kModes and a higher kCertificateModeCount.
    const char *const kAltNames[kCertificateModeCount] = {"DNS:localhost,IP:127.0.0.1", "DNS:localhost,IP:127.0.0.1",
                                                          "DNS:wrong.invalid", "DNS:localhost",
                                                          "DNS:localhost,IP:127.0.0.1"};
    for (int i = 0; i < kCertificateModeCount; ++i) {
        const auto mode = static_cast<CertificateMode>(i);
        // Null issuer and null issuer key make MakeCertificate sign with the server key itself, so
        // a client that trusts only the test CA rejects these two modes.
        const bool selfSigned = mode == CertificateMode::SelfSigned || mode == CertificateMode::SelfSignedNew;
        m.servers[i] = MakeCertificate(m.serverKey.get(), "velmsim", selfSigned ? nullptr : m.ca.get(),
                                       selfSigned ? nullptr : m.caKey.get(), kAltNames[i], false);
        if (!m.servers[i]) {
            *error = "TLS: server certificate failed";
            return false;
        }
    }
    m.client = MakeCertificate(m.clientKey.get(), "velmsim client", m.ca.get(), m.caKey.get(), "", false);
    if (!m.client) {
        *error = "TLS: client certificate failed";
        return false;
    }

    for (int i = 0; i < kCertificateModeCount; ++i) {
        ContextPtr ctx(SSL_CTX_new(TLS_server_method()));
        // The certificate goes in before the key, so that OpenSSL checks the key against it. The
        // CA in the store is what client certificates are verified against; requesting one is not
        // switched on here.
        if (!ctx || SSL_CTX_use_certificate(ctx.get(), m.servers[i].get()) != 1
            || SSL_CTX_use_PrivateKey(ctx.get(), m.serverKey.get()) != 1
            || X509_STORE_add_cert(SSL_CTX_get_cert_store(ctx.get()), m.ca.get()) != 1) {
            *error = "TLS: server context failed";
            return false;
        }
        // Sets the lower bound only, so newer protocol versions can still be negotiated.
        SSL_CTX_set_min_proto_version(ctx.get(), TLS1_2_VERSION);
        SSL_CTX_set_session_cache_mode(ctx.get(), SSL_SESS_CACHE_OFF);
        m.contexts[i] = std::move(ctx);
    }

    // The mkdir results are not checked because the directories may exist already; if one is
    // really missing, WriteFile fails below. The root itself is not created here.
    const std::string dir = TlsDirectory(root);
    ::mkdir((root + "/velmsim").c_str(), 0755);
    ::mkdir(dir.c_str(), 0700);
    if (!WriteFile(CaCertificatePath(root), CertPem(m.ca.get()), 0644)
        || !WriteFile(ClientCertificatePath(root), CertPem(m.client.get()), 0644)
        || !WriteFile(ClientKeyPath(root), KeyPem(m.clientKey.get()), 0600)) {
        *error = "TLS: cannot write the files below " + dir;
        return false;
    }
    return true;
}

// Gives null for a mode whose context has not been built, as before Create. The caller must not
// free the pointer, and it becomes invalid with this object unless the caller takes its own
// reference.
ssl_ctx_st *TlsMaterial::Context(CertificateMode mode) const { return m_impl->contexts[static_cast<int>(mode)].get(); }

}  // namespace velmsim
