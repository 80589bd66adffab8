#pragma once
// Fixtures of the crypto layer's tests: keys, certificates and PKCS #12 files made at test time
// with the host's OpenSSL (linked into the tests), and a test root whose debug log, CA files,
// OpenSSL configuration and default trust paths all lie below it.
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "libraryroot.h"

// OpenSSL's types by their struct tags, so that sources of the library's table (which stay free
// of OpenSSL's headers) can use these fixtures too.
struct evp_md_st;
struct evp_pkey_st;
struct x509_st;

struct PkeyFree { void operator()(evp_pkey_st *k) const; };
struct X509Free { void operator()(x509_st *x) const; };
using PkeyPtr = std::unique_ptr<evp_pkey_st, PkeyFree>;
using X509Ptr = std::unique_ptr<x509_st, X509Free>;
using NameEntries = std::vector<std::pair<std::string, std::string>>;

PkeyPtr MakeRsaKey(unsigned bits);
// "P-384", "P-256", ...
PkeyPtr MakeEcKey(const char *curve);

// A certificate for `key` named `subject`, signed by `issuerKey` under `issuerName` (self-signed
// when the issuer key is null), valid from now for a day.
X509Ptr MakeCertificate(evp_pkey_st *key, const NameEntries &subject, evp_pkey_st *issuerKey = nullptr,
                        const NameEntries *issuerName = nullptr, const evp_md_st *md = nullptr, bool ca = false);

std::string CertPem(x509_st *cert);
std::string CertDer(x509_st *cert);
// PEM private key (PKCS #8; encrypted with AES-256-CBC when a password is given).
std::string KeyPem(evp_pkey_st *key, const char *password = nullptr);
// DER PKCS #8, encrypted with the password.
std::string KeyPkcs8DerEncrypted(evp_pkey_st *key, const char *password);
std::string Pkcs12Der(evp_pkey_st *key, x509_st *cert, const char *password);
// Any bytes in PEM armour with the given label.
std::string PemArmour(const std::string &bytes, const char *label);
std::string Hex(const void *bytes, std::size_t count);
// The file of the host's libssl that the tests are linked with ("" when it cannot be told).
std::string HostLibsslFile();

// A library test root with the debug log switched on at every level into
// <root>/tmp/server.debug.log, and OpenSSL kept to files below the root.
class CryptoTest : public LibraryTest
{
protected:
    void SetUp() override;
    void TearDown() override;
    std::string logText() const;

    // The OpenSSL configuration written below the root in SetUp (empty by default).
    std::string opensslConfig;
};
