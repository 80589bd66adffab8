// The public-key context: imports, key types, validation against the CA files under the test
// root, signatures, RSA encryption. Keys and certificates are made at test time.
#include <openssl/evp.h>
#include <openssl/rsa.h>
#include <openssl/x509.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cryptofixture.h"
#include "talvsrv/cryptoconstants.h"
#include "talvsrv/cryptolib.h"
#include "talvsrv/pkcontext.h"

using namespace talvsrv::crypto;
using talvsrv::TALVSRV_RC;

namespace {

const NameEntries kCaName = {{"C", "US"}, {"O", "Vek Test"}, {"CN", "Vek Test CA"}};
const NameEntries kLeafName = {{"C", "US"}, {"O", "Vek Test"}, {"CN", "velm.example"}};

class PkContextTest : public CryptoTest
{
};

TALVSRV_RC Import(PublicKeyContext &pk, const std::string &bytes, int format = kFormatDetect)
{
    return pk.ImportCertificate(bytes.data(), bytes.size(), format);
}

// A CA and a leaf certificate it issued.
struct Chain
{
    PkeyPtr caKey = MakeRsaKey(2048);
    X509Ptr ca = MakeCertificate(caKey.get(), kCaName, nullptr, nullptr, nullptr, true);
    PkeyPtr leafKey = MakeRsaKey(2048);
    X509Ptr leaf = MakeCertificate(leafKey.get(), kLeafName, caKey.get(), &kCaName);
};

}  // namespace

TEST(CryptoEncoding, PemIsDetectedByItsArmour)
{
    const struct { std::string bytes; int format; } cases[] = {
        {"-----BEGIN CERTIFICATE-----\n", kFormatPem},
        {"-----BEGIN", kFormatPem},
        {"-----BEGI", kFormatDer},
        {"-----BEGIX-----", kFormatDer},
        {std::string("\x30\x82\x01\x0a", 4), kFormatDer},
        {"", kFormatDer},
    };
    for (const auto &c : cases)
        EXPECT_EQ(DetectEncoding(c.bytes.data(), c.bytes.size()), c.format) << c.bytes;
}

TEST_F(PkContextTest, CertificateFormatsAreDetectedOrTakenAsGiven)
{
    PkeyPtr key = MakeEcKey("P-384");
    X509Ptr cert = MakeCertificate(key.get(), kLeafName);
    const struct { std::string bytes; int format; TALVSRV_RC rc; } cases[] = {
        {CertPem(cert.get()), kFormatDetect, 0},
        {CertPem(cert.get()), kFormatPem, 0},
        {CertPem(cert.get()), kFormatDer, -3},
        {CertDer(cert.get()), kFormatDetect, 0},
        {CertDer(cert.get()), kFormatPem, -3},
        {"not a certificate", kFormatDetect, -3},
        {"", kFormatDetect, -3},
    };
    for (const auto &c : cases) {
        PublicKeyContext pk;
        EXPECT_EQ(Import(pk, c.bytes, c.format), c.rc) << c.format << " " << c.bytes.size();
        EXPECT_EQ(pk.HasPublicKey(), c.rc == 0);
    }
    EXPECT_NE(logText().find("crypto::ImportCertificate: X509 parse failed"), std::string::npos);
}

TEST_F(PkContextTest, KeyTypesMapToAlgorithmsAndOthersAreRefused)
{
    const struct { const char *name; PkeyPtr key; std::uint32_t algorithm; TALVSRV_RC rc; } cases[] = {
        {"RSA 1024", MakeRsaKey(1024), kAlgRsa1024, 0},
        {"RSA 2048", MakeRsaKey(2048), kAlgRsa2048, 0},
        {"RSA 3072", MakeRsaKey(3072), 0, -19},
        {"P-384", MakeEcKey("P-384"), kAlgEcP384, 0},
        {"P-256", MakeEcKey("P-256"), 0, -19},
    };
    for (const auto &c : cases) {
        X509Ptr cert = MakeCertificate(c.key.get(), kLeafName);
        PublicKeyContext pk;
        EXPECT_EQ(Import(pk, CertDer(cert.get())), c.rc) << c.name;
        EXPECT_EQ(pk.GetKeyAlgorithm(), c.algorithm) << c.name;
    }
    EXPECT_NE(logText().find("crypto::ProcessCertificate: Unknown public key type"), std::string::npos);
}

TEST_F(PkContextTest, LoadingIsOneShot)
{
    PkeyPtr key = MakeRsaKey(1024);
    X509Ptr cert = MakeCertificate(key.get(), kLeafName);
    const std::string keyPem = KeyPem(key.get());
    const std::string p12 = Pkcs12Der(key.get(), cert.get(), "pw");

    PublicKeyContext empty;
    EXPECT_EQ(empty.ImportPrivateKey(keyPem.data(), keyPem.size(), nullptr), -20);  // key before certificate

    PublicKeyContext pk;
    ASSERT_EQ(Import(pk, CertPem(cert.get())), 0);
    EXPECT_EQ(Import(pk, CertPem(cert.get())), -20);
    EXPECT_EQ(pk.ImportPFX(p12.data(), p12.size(), "pw"), -20);
    ASSERT_EQ(pk.ImportPrivateKey(keyPem.data(), keyPem.size(), nullptr), 0);
    EXPECT_EQ(pk.ImportPrivateKey(keyPem.data(), keyPem.size(), nullptr), -20);
    EXPECT_EQ(pk.ImportNamedCertificate("My"), -4);
    EXPECT_EQ(pk.SelectSmartCardCertificate(), -4);
}

TEST_F(PkContextTest, PrivateKeysLoadInTheirFormsAndMustMatchTheCertificate)
{
    PkeyPtr key = MakeRsaKey(1024);
    X509Ptr cert = MakeCertificate(key.get(), kLeafName);
    PkeyPtr other = MakeRsaKey(1024);
    const char *secret = "Pa55-phrase";
    const struct { const char *name; std::string bytes; const char *password; TALVSRV_RC rc; } cases[] = {
        {"PEM", KeyPem(key.get()), nullptr, 0},
        {"encrypted PEM", KeyPem(key.get(), secret), secret, 0},
        {"encrypted PEM, no password", KeyPem(key.get(), secret), nullptr, -3},
        {"encrypted PEM, wrong password", KeyPem(key.get(), secret), "wrong", -3},
        {"encrypted PKCS #8 DER", KeyPkcs8DerEncrypted(key.get(), secret), secret, 0},
        {"another certificate's key", KeyPem(other.get()), nullptr, -3},
        {"garbage", "-----BEGIN PRIVATE KEY-----\nAAAA\n-----END PRIVATE KEY-----\n", nullptr, -3},
    };
    for (const auto &c : cases) {
        PublicKeyContext pk;
        ASSERT_EQ(Import(pk, CertDer(cert.get())), 0);
        EXPECT_EQ(pk.ImportPrivateKey(c.bytes.data(), c.bytes.size(), c.password), c.rc) << c.name;
        EXPECT_EQ(pk.HasPrivateKey(), c.rc == 0) << c.name;
    }
    const std::string log = logText();
    EXPECT_NE(log.find("crypto::ImportPrivateKey: Private key doesn't match certificate"), std::string::npos);
    EXPECT_NE(log.find("crypto::ImportPrivateKey: PKCS #8 import failed"), std::string::npos);
    EXPECT_EQ(log.find(secret), std::string::npos);
}

TEST_F(PkContextTest, Pkcs12GivesCertificateAndKeyOnlyAsDerWithTheRightPassword)
{
    PkeyPtr key = MakeEcKey("P-384");
    X509Ptr cert = MakeCertificate(key.get(), kLeafName, nullptr, nullptr, EVP_sha384());
    const std::string p12 = Pkcs12Der(key.get(), cert.get(), "s3cret-pfx");

    PublicKeyContext pk;
    ASSERT_EQ(pk.ImportPFX(p12.data(), p12.size(), "s3cret-pfx"), 0);
    EXPECT_TRUE(pk.HasCertificate());
    EXPECT_TRUE(pk.HasPrivateKey());
    EXPECT_EQ(pk.GetKeyAlgorithm(), kAlgEcP384);
    EXPECT_EQ(X509_cmp(pk.GetCertificate(), cert.get()), 0);
    EXPECT_EQ(EVP_PKEY_eq(pk.GetPrivateKey(), key.get()), 1);

    const struct { const char *name; std::string bytes; const char *password; } failures[] = {
        {"wrong password", p12, "wrong"},
        {"PEM armour", PemArmour(p12, "PKCS12"), "s3cret-pfx"},
        {"not PKCS #12", CertDer(cert.get()), "s3cret-pfx"},
    };
    for (const auto &f : failures) {
        PublicKeyContext bad;
        EXPECT_EQ(bad.ImportPFX(f.bytes.data(), f.bytes.size(), f.password), -3) << f.name;
        EXPECT_FALSE(bad.HasPrivateKey()) << f.name;
    }
    const std::string log = logText();
    EXPECT_NE(log.find("crypto::ImportPFX: PKCS12_parse failed"), std::string::npos);
    EXPECT_NE(log.find("crypto::ImportPFX: d2i_PKCS12_bio failed"), std::string::npos);
    EXPECT_EQ(log.find("s3cret-pfx"), std::string::npos);
}

TEST_F(PkContextTest, SelfSignedCertificateIsRefusedWithoutReadingTheCaFiles)
{
    PkeyPtr key = MakeRsaKey(1024);
    X509Ptr cert = MakeCertificate(key.get(), kLeafName);
    // Were the CA files read, this one would make the certificate valid.
    root->writeFile("/etc/velm-ca.pem", CertPem(cert.get()));
    PublicKeyContext pk;
    ASSERT_EQ(Import(pk, CertPem(cert.get())), 0);
    EXPECT_TRUE(pk.IsSelfSigned());
    EXPECT_FALSE(pk.IsDefaultCertificate());
    EXPECT_EQ(pk.ValidateCertificate(), -25);
    EXPECT_NE(logText().find("crypto::PublicKeyImpl: Self-signed certificate"), std::string::npos);
}

TEST_F(PkContextTest, FactoryDefaultCertificateIsRecognisedByItsIssuer)
{
    NameEntries issuer;
    for (const IssuerEntry &e : kDefaultIssuerEntries)
        issuer.emplace_back(e.field, e.value);
    PkeyPtr issuerKey = MakeRsaKey(1024);
    PkeyPtr key = MakeRsaKey(1024);
    X509Ptr cert = MakeCertificate(key.get(), kLeafName, issuerKey.get(), &issuer);
    PublicKeyContext pk;
    ASSERT_EQ(Import(pk, CertDer(cert.get())), 0);
    EXPECT_TRUE(pk.IsDefaultCertificate());
    EXPECT_FALSE(pk.IsSelfSigned());
    EXPECT_EQ(pk.ValidateCertificate(), -26);
    const std::string log = logText();
    EXPECT_NE(log.find(std::string("Issuer: ") + kDefaultIssuerText + "\n"), std::string::npos);
    EXPECT_NE(log.find("crypto::PublicKeyImpl: Default Velm certificate"), std::string::npos);
}

TEST_F(PkContextTest, CertificateFromTheTestCaValidatesThroughEitherCaFile)
{
    Chain chain;
    const std::string leafDer = CertDer(chain.leaf.get());
    {
        PublicKeyContext pk;
        ASSERT_EQ(Import(pk, leafDer), 0);
        EXPECT_FALSE(pk.IsSelfSigned());
        EXPECT_EQ(pk.ValidateCertificate(), -27);  // no CA file yet
        EXPECT_NE(logText().find("crypto::ValidateCertificate: unable to get local issuer certificate (depth 0)"),
                  std::string::npos);
    }
    for (const char *file : {"/etc/velm-ca.pem", "/etc/bmc-ca.pem"}) {
        root->writeFile(file, CertPem(chain.ca.get()));
        PublicKeyContext pk;
        ASSERT_EQ(Import(pk, leafDer), 0);
        EXPECT_EQ(pk.ValidateCertificate(), 0) << file;
        ::remove(root->path(file).c_str());
    }
    // A CA file that holds no certificate is passed over.
    root->writeFile("/etc/velm-ca.pem", "garbage");
    PublicKeyContext pk;
    ASSERT_EQ(Import(pk, leafDer), 0);
    EXPECT_EQ(pk.ValidateCertificate(), -27);
}

TEST_F(PkContextTest, SignaturesMatchOpenSslForRsaAndEcKeys)
{
    const unsigned char message[] = "key agreement transcript";
    const struct { const char *name; PkeyPtr key; std::uint32_t digest; const EVP_MD *md; } cases[] = {
        {"RSA", MakeRsaKey(2048), kAlgSha384, EVP_sha384()},
        {"P-384", MakeEcKey("P-384"), kAlgSha512, EVP_sha512()},
    };
    for (const auto &c : cases) {
        X509Ptr cert = MakeCertificate(c.key.get(), kLeafName);
        const std::string p12 = Pkcs12Der(c.key.get(), cert.get(), "pw");
        PublicKeyContext signer;
        ASSERT_EQ(signer.ImportPFX(p12.data(), p12.size(), "pw"), 0) << c.name;
        unsigned char digest[64];
        unsigned int digestLength = 0;
        EVP_Digest(message, sizeof(message), digest, &digestLength, c.md, nullptr);

        std::vector<unsigned char> signature(signer.GetSignatureSize());
        std::size_t length = signature.size() - 1;
        EXPECT_EQ(signer.SignMsgDigest(c.digest, digest, digestLength, signature.data(), &length), -18) << c.name;
        length = signature.size();
        ASSERT_EQ(signer.SignMsgDigest(c.digest, digest, digestLength, signature.data(), &length), 0) << c.name;

        // OpenSSL itself accepts it as a signature of that digest (PKCS #1 v1.5 with the digest
        // named for RSA, ECDSA for EC).
        EVP_PKEY_CTX *ctx = EVP_PKEY_CTX_new(c.key.get(), nullptr);
        ASSERT_EQ(EVP_PKEY_verify_init(ctx), 1);
        if (EVP_PKEY_get_base_id(c.key.get()) == EVP_PKEY_RSA) {
            EVP_PKEY_CTX_set_rsa_padding(ctx, RSA_PKCS1_PADDING);
            EVP_PKEY_CTX_set_signature_md(ctx, c.md);
        }
        EXPECT_EQ(EVP_PKEY_verify(ctx, signature.data(), length, digest, digestLength), 1) << c.name;
        EVP_PKEY_CTX_free(ctx);

        PublicKeyContext verifier;
        ASSERT_EQ(Import(verifier, CertDer(cert.get())), 0);
        EXPECT_EQ(verifier.VerifyMsgDigest(c.digest, digest, digestLength, signature.data(), length), 0) << c.name;
        digest[0] ^= 1;
        EXPECT_EQ(verifier.VerifyMsgDigest(c.digest, digest, digestLength, signature.data(), length), -22) << c.name;
        EXPECT_EQ(verifier.SignMsgDigest(c.digest, digest, digestLength, signature.data(), &length), -20) << c.name;
        EXPECT_EQ(verifier.VerifyMsgDigest(kAlgMd5, digest, 16, signature.data(), length), -19) << c.name;
    }
}

TEST_F(PkContextTest, RsaEncryptionRoundTripsAndEcKeysRefuseIt)
{
    PkeyPtr key = MakeRsaKey(2048);
    X509Ptr cert = MakeCertificate(key.get(), kLeafName);
    const std::string p12 = Pkcs12Der(key.get(), cert.get(), "pw");
    PublicKeyContext pk;
    ASSERT_EQ(pk.ImportPFX(p12.data(), p12.size(), "pw"), 0);
    const unsigned char temporaryKey[32] = {1, 2, 3, 4, 5, 6, 7, 8};
    unsigned char sealed[256];
    std::size_t sealedLength = 255;
    EXPECT_EQ(pk.Encrypt(temporaryKey, 32, sealed, &sealedLength), -18);
    sealedLength = sizeof(sealed);
    ASSERT_EQ(pk.Encrypt(temporaryKey, 32, sealed, &sealedLength), 0);
    EXPECT_EQ(sealedLength, 256u);
    unsigned char opened[256];
    std::size_t openedLength = sizeof(opened);
    ASSERT_EQ(pk.Decrypt(sealed, sealedLength, opened, &openedLength), 0);
    EXPECT_EQ(Hex(opened, openedLength), Hex(temporaryKey, 32));

    PublicKeyContext publicOnly;
    ASSERT_EQ(Import(publicOnly, CertDer(cert.get())), 0);
    EXPECT_EQ(publicOnly.Decrypt(sealed, sealedLength, opened, &openedLength), -20);

    PkeyPtr ecKey = MakeEcKey("P-384");
    X509Ptr ecCert = MakeCertificate(ecKey.get(), kLeafName);
    PublicKeyContext ec;
    ASSERT_EQ(Import(ec, CertDer(ecCert.get())), 0);
    sealedLength = sizeof(sealed);
    EXPECT_EQ(ec.Encrypt(temporaryKey, 32, sealed, &sealedLength), -4);
}

TEST_F(PkContextTest, ExportAndSignatureAlgorithmOfTheCertificate)
{
    PublicKeyContext empty;
    std::size_t size = 4096;
    unsigned char buffer[4096];
    EXPECT_EQ(empty.ExportCertificate(buffer, &size), -1);
    EXPECT_EQ(empty.GetSignatureAlgorithm(nullptr, nullptr), -1);
    EXPECT_EQ(empty.GetSignatureSize(), 0u);

    const struct { const char *name; PkeyPtr key; const EVP_MD *md; std::uint32_t type; std::uint32_t digest; } cases[] = {
        {"RSA SHA-256", MakeRsaKey(1024), EVP_sha256(), kSignatureKeyRsa, kAlgSha256},
        {"EC SHA-384", MakeEcKey("P-384"), EVP_sha384(), kSignatureKeyEc, kAlgSha384},
    };
    for (const auto &c : cases) {
        X509Ptr cert = MakeCertificate(c.key.get(), kLeafName, nullptr, nullptr, c.md);
        const std::string der = CertDer(cert.get());
        PublicKeyContext pk;
        ASSERT_EQ(Import(pk, CertPem(cert.get())), 0);
        std::uint32_t type = 99, digest = 99;
        EXPECT_EQ(pk.GetSignatureAlgorithm(&type, &digest), 0);
        EXPECT_EQ(type, c.type) << c.name;
        EXPECT_EQ(digest, c.digest) << c.name;

        size = der.size() - 1;
        EXPECT_EQ(pk.ExportCertificate(buffer, &size), -17);
        EXPECT_EQ(size, der.size() - 1);
        size = sizeof(buffer);
        EXPECT_EQ(pk.ExportCertificate(buffer, &size, kFormatPem), -3);
        ASSERT_EQ(pk.ExportCertificate(buffer, &size), 0);
        EXPECT_EQ(std::string(reinterpret_cast<char *>(buffer), size), der) << c.name;
    }
}
