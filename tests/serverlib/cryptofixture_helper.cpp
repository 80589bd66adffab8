/*
 * Builds OpenSSL objects and returns them in owning pointers, and turns them into byte strings,
 * mostly by way of a memory BIO that BioText empties and frees. The encoders borrow the raw
 * pointers they are given, so the caller keeps ownership. SetUp of the test class redirects
 * OpenSSL's environment variables below the root, which has to happen before the library reads its
 * configuration, and logText reads back what was logged since.
 */
#include "cryptofixture.h"

#include <openssl/bio.h>
#include <openssl/pem.h>
#include <openssl/pkcs12.h>
#include <openssl/rsa.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>

#include <cstdlib>
#include <dlfcn.h>

#include "talvsrv/debuglog.h"

namespace {

// Takes ownership of the BIO. The data pointer refers to the BIO's own memory, so the text is
// copied before the BIO is freed.
std::string BioText(BIO *bio)
{
    char *data = nullptr;
    const long n = BIO_get_mem_data(bio, &data);
    std::string text(data, static_cast<std::size_t>(n));
    BIO_free(bio);
    return text;
}

void AddNames(X509_NAME *name, const NameEntries &entries)
{
    // Length -1 takes the value up to its terminating NUL; location -1 with set 0 appends a
    // separate name component, which keeps the order of the entries.
    for (const auto &e : entries)
        X509_NAME_add_entry_by_txt(name, e.first.c_str(), MBSTRING_UTF8,
                                   reinterpret_cast<const unsigned char *>(e.second.c_str()), -1, -1, 0);
}

}  // namespace

void PkeyFree::operator()(evp_pkey_st *k) const { EVP_PKEY_free(k); }
void X509Free::operator()(x509_st *x) const { X509_free(x); }

std::string HostLibsslFile()
{
    // dladdr finds the loaded object that contains the address of SSL_new; it returns 0 when no
    // object matches.
    Dl_info info{};
    if (::dladdr(reinterpret_cast<void *>(&SSL_new), &info) == 0 || !info.dli_fname)
        return std::string();
    return info.dli_fname;
}

PkeyPtr MakeRsaKey(unsigned bits) { return PkeyPtr(EVP_RSA_gen(bits)); }

PkeyPtr MakeEcKey(const char *curve) { return PkeyPtr(EVP_EC_gen(curve)); }

X509Ptr MakeCertificate(EVP_PKEY *key, const NameEntries &subject, EVP_PKEY *issuerKey,
                        const NameEntries *issuerName, const EVP_MD *md, bool ca)
{
    X509Ptr cert(X509_new());
    static long serial = 1;
    // The field counts from zero, so 2 means X.509 version 3, which extensions require.
    X509_set_version(cert.get(), 2);
    ASN1_INTEGER_set(X509_get_serialNumber(cert.get()), serial++);
    // Starting a minute back keeps a check made in the same second inside the validity period.
    X509_gmtime_adj(X509_getm_notBefore(cert.get()), -60);
    X509_gmtime_adj(X509_getm_notAfter(cert.get()), 86400);
    X509_set_pubkey(cert.get(), key);
    AddNames(X509_get_subject_name(cert.get()), subject);
    // Depends on issuerName alone: an issuerKey given without it still leaves the subject as
    // issuer.
    AddNames(X509_get_issuer_name(cert.get()), issuerName ? *issuerName : subject);
    if (ca) {
        X509V3_CTX ctx;
        X509V3_set_ctx_nodb(&ctx);
        X509V3_set_ctx(&ctx, cert.get(), cert.get(), nullptr, nullptr, 0);
        X509_EXTENSION *ext = X509V3_EXT_conf_nid(nullptr, &ctx, NID_basic_constraints, "critical,CA:TRUE");
        // The certificate stores a copy, so the extension is freed here.
        X509_add_ext(cert.get(), ext, -1);
        X509_EXTENSION_free(ext);
    }
    // Signing comes last because the signature covers the fields set above.
    X509_sign(cert.get(), issuerKey ? issuerKey : key, md ? md : EVP_sha256());
    return cert;
}

std::string CertPem(X509 *cert)
{
    BIO *bio = BIO_new(BIO_s_mem());
    PEM_write_bio_X509(bio, cert);
    return BioText(bio);
}

std::string CertDer(X509 *cert)
{
    unsigned char *der = nullptr;
    // With a null output pointer i2d_X509 allocates the buffer, which OPENSSL_free must release.
    const int n = i2d_X509(cert, &der);
    std::string bytes(reinterpret_cast<char *>(der), static_cast<std::size_t>(n));
    OPENSSL_free(der);
    return bytes;
}

std::string KeyPem(EVP_PKEY *key, const char *password)
{
    BIO *bio = BIO_new(BIO_s_mem());
    // Without a callback, the last argument is taken as the NUL-terminated password; a null cipher
    // writes the key unencrypted.
    PEM_write_bio_PKCS8PrivateKey(bio, key, password ? EVP_aes_256_cbc() : nullptr, nullptr, 0, nullptr,
                                  const_cast<char *>(password));
    return BioText(bio);
}

std::string KeyPkcs8DerEncrypted(EVP_PKEY *key, const char *password)
{
    BIO *bio = BIO_new(BIO_s_mem());
    i2d_PKCS8PrivateKey_bio(bio, key, EVP_aes_256_cbc(), nullptr, 0, nullptr, const_cast<char *>(password));
    return BioText(bio);
}

std::string Pkcs12Der(EVP_PKEY *key, X509 *cert, const char *password)
{
    PKCS12 *p12 = PKCS12_create(password, "vek test", key, cert, nullptr, 0, 0, 0, 0, 0);
    BIO *bio = BIO_new(BIO_s_mem());
    i2d_PKCS12_bio(bio, p12);
    PKCS12_free(p12);
    return BioText(bio);
}

std::string PemArmour(const std::string &bytes, const char *label)
{
    BIO *bio = BIO_new(BIO_s_mem());
    PEM_write_bio(bio, label, "", reinterpret_cast<const unsigned char *>(bytes.data()),
                  static_cast<long>(bytes.size()));
    return BioText(bio);
}

std::string Hex(const void *bytes, std::size_t count)
{
    static const char digits[] = "0123456789abcdef";
    std::string text;
    const auto *p = static_cast<const unsigned char *>(bytes);
    for (std::size_t i = 0; i < count; ++i) {
        text += digits[p[i] >> 4];
        text += digits[p[i] & 15];
    }
    return text;
}

void CryptoTest::SetUp()
{
    LibraryTest::SetUp();
    if (!root)
        return;
    ::unsetenv("TALVEDEBUGLOG");
    ::unsetenv("TALVEDEBUGLEVEL");
    root->mkdir("/etc/ssl/certs");
    // A test that wants its own configuration must fill opensslConfig before this runs.
    root->writeFile("/etc/ssl/openssl.cnf", opensslConfig);
    ::setenv("OPENSSL_CONF", root->path("/etc/ssl/openssl.cnf").c_str(), 1);
    ::setenv("SSL_CERT_FILE", root->path("/etc/ssl/cert.pem").c_str(), 1);
    ::setenv("SSL_CERT_DIR", root->path("/etc/ssl/certs").c_str(), 1);
    talvsrv::DebugLogOpen(nullptr, nullptr, nullptr);
}

void CryptoTest::TearDown()
{
    talvsrv::DebugLogReset();
    LibraryTest::TearDown();
}

std::string CryptoTest::logText() const { return root->readFile("/tmp/server.debug.log"); }
