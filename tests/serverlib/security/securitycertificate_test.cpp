// Trust in the controller's certificate: validated through the CA file, or (self-signed and
// factory-default ones) accepted on first use and pinned; everything else refused.
#include "securesim.h"

#ifdef VEK_TESTBED

#include <gtest/gtest.h>
#include <json/writer.h>

#include <sys/stat.h>
#include <unistd.h>

#include "talvsrv/brelsecurity.h"

using namespace talvsrv;

namespace {

class CertificateTrustTest : public SecureSimTest
{
protected:
    void StartWith(const std::string &certificate, int state = 3)
    {
        Start("\"status\":" + Generation5Status(state) + ",\"certificate\":" + certificate
              + R"(,"accounts":[{"user":"op","password":"pw","privileges":3}])");
        ASSERT_EQ(UsePassword("op", "pw"), BRELERR_Success);
    }
    std::string Fingerprint() { return Security("")["certificate"]["fingerprint"].asString(); }
    std::string PinText() { return root->readFile(kBrelCertificatePinFile); }
    bool Noticed(int level, const std::string &text)
    {
        for (const auto &n : Notices()) {
            if (n.first == level && n.second.find(text) != std::string::npos)
                return true;
        }
        return false;
    }
};

}  // namespace

TEST_F(CertificateTrustTest, SelfSignedCertificateIsPinnedOnFirstUseAndAChangedOneRefused)
{
    StartWith(R"({"mode":"selfsigned","key":"rsa2048"})");
    const std::string pinPath = root->path(kBrelCertificatePinFile);
    HCHANNEL h = Open();
    ASSERT_EQ(Exchange(h, Echo(1)), BRELERR_Success);
    const std::string first = Fingerprint();
    EXPECT_NE(PinText().find("sha256=" + first + "\n"), std::string::npos);
    struct stat st;
    ASSERT_EQ(::stat(pinPath.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_EQ(st.st_uid, ::geteuid());
    EXPECT_TRUE(Noticed(4, "self-signed certificate on first use"));
    EXPECT_TRUE(Noticed(4, pinPath));
    EXPECT_NE(logText().find("Certificate is self-signed and can't be validated"), std::string::npos);

    // The pinned certificate is taken again without a new pin.
    Notices().clear();
    HCHANNEL again = Open();
    ASSERT_EQ(Exchange(again, Echo(2)), BRELERR_Success);
    EXPECT_TRUE(Notices().empty());
    Close(again);
    Close(h);

    // A new certificate (a new key) is refused, and the pin stays.
    Security(R"("certificate":{"mode":"selfsigned","key":"rsa2048"})");
    ASSERT_NE(Fingerprint(), first);
    HCHANNEL changed = Open();
    EXPECT_EQ(Exchange(changed, Echo(3)), BRELERR_AccessDenied);
    EXPECT_TRUE(Noticed(2, "certificate changed"));
    EXPECT_TRUE(Noticed(2, "Remove " + pinPath + " to accept the new certificate"));
    EXPECT_NE(PinText().find(first), std::string::npos);

    // Removing the pin accepts (and pins) the new one.
    ASSERT_EQ(::unlink(pinPath.c_str()), 0);
    ASSERT_EQ(Exchange(changed, Echo(4)), BRELERR_Success);
    EXPECT_NE(PinText().find("sha256=" + Fingerprint()), std::string::npos);
}

TEST_F(CertificateTrustTest, FactoryDefaultCertificateIsPinnedLikeASelfSignedOne)
{
    StartWith(R"({"mode":"default","key":"ec384"})", 6);  // CNSA: ECDHE with a P-384 key
    HCHANNEL h = Open();
    ASSERT_EQ(Exchange(h, Echo(1)), BRELERR_Success);
    EXPECT_NE(logText().find("Default Velm certificate can't be validated"), std::string::npos);
    EXPECT_TRUE(Noticed(4, "factory-default certificate on first use"));
    EXPECT_NE(PinText().find("sha256=" + Fingerprint()), std::string::npos);
    EXPECT_EQ(ActiveSession()["method"].asString(), "ecdhe");
}

TEST_F(CertificateTrustTest, PinFileOpenToOthersIsNotTrusted)
{
    StartWith(R"({"mode":"selfsigned","key":"rsa2048"})");
    root->writeFile(kBrelCertificatePinFile, "sha256=" + Fingerprint() + "\n", 0666);
    HCHANNEL h = Open();
    EXPECT_EQ(Exchange(h, Echo(1)), BRELERR_AccessDenied);
    EXPECT_TRUE(Noticed(2, "is not private to this user"));
    ::chmod(root->path(kBrelCertificatePinFile).c_str(), 0600);
    EXPECT_EQ(Exchange(h, Echo(2)), BRELERR_Success);
}

TEST_F(CertificateTrustTest, CertificatesThatCannotBeTrustedOrUsedAreRefused)
{
    StartWith(R"({"mode":"ca","key":"rsa2048"})");
    HCHANNEL h = Open();
    // Issued by a CA nobody trusts: refused, not pinned.
    EXPECT_EQ(Exchange(h, Echo(1)), BRELERR_AccessDenied);
    EXPECT_TRUE(Noticed(2, "can't be validated (Can't validate certificate CA chain.)"));
    TrustSimulatorCa();
    ASSERT_EQ(Exchange(h, Echo(2)), BRELERR_Success);  // and taken once its CA is trusted

    const struct { const char *certificate; const char *log; } cases[] = {
        {R"({"mode":"ca","key":"rsa3072"})", "Certificate parse failed"},
        {R"({"mode":"garbage"})", "Certificate parse failed"},
        // The RSA key agreement needs an RSA key, and one that fits its 256-byte field.
        {R"({"mode":"ca","key":"ec384"})", "Certificate must use RSA public key"},
    };
    for (const auto &c : cases) {
        Security(std::string("\"certificate\":") + c.certificate);
        Close(h);
        h = Open();
        EXPECT_EQ(Exchange(h, Echo(3)), BRELERR_AccessDenied) << c.certificate;
        EXPECT_NE(logText().find(c.log), std::string::npos) << c.certificate;
    }

    // An RSA 4096 key fits neither the RSA key agreement's 256-byte field nor, as the signature
    // of the controller's ECDH key, the certificate reply (the key then comes unsigned).
    PkeyPtr large = MakeRsaKey(4096);
    Security("\"certificate\":{\"mode\":\"ca\",\"keyPem\":" + Json::valueToQuotedString(KeyPem(large.get()).c_str()) + "}");
    Close(h);
    h = Open();
    EXPECT_EQ(Exchange(h, Echo(4)), BRELERR_AccessDenied);
    EXPECT_NE(logText().find("the key is too large for the key agreement"), std::string::npos);
    Security("\"status\":" + Generation5Status(6));
    EXPECT_EQ(Exchange(h, Echo(5)), BRELERR_AccessDenied);
    EXPECT_NE(logText().find("Unable to verify Velm's ECDH public key"), std::string::npos);
    EXPECT_FALSE(root->exists(kBrelCertificatePinFile));
}

#endif  // VEK_TESTBED
