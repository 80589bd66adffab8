// Channel logins against the simulated controller: password and certificate logins, the
// credential test, and the controller's policies on commands without protection or session.
#include "securesim.h"

#ifdef VEK_TESTBED

#include <gtest/gtest.h>
#include <json/writer.h>

#include <cstring>

#include "talvsrv/brelsecurity.h"

using namespace talvsrv;

namespace {

// The same issuer name goes into the accepted and the refused client certificates, so the name
// alone can't decide which of them logs in.
const NameEntries kClientCaName = {{"O", "Vek Test"}, {"CN", "Vek Client CA"}};
const NameEntries kClientName = {{"O", "Vek Test"}, {"CN", "vek agent"}};

// Each test starts its own controller first, then sets credentials, then opens a channel and
// exchanges an echo, where a refused login shows up.
class ChannelLoginTest : public SecureSimTest
{
protected:
    // `extra` is pasted straight after the accounts array, so it must be empty or begin with a
    // comma, as in ",\"loginRequired\":true". The controller's CA is trusted here, so that a
    // denial in these tests comes from the login or a policy and not from the server certificate.
    void StartController(const std::string &extra = "", int state = 3)
    {
        Start("\"status\":" + Generation5Status(state)
              + R"(,"certificate":{"mode":"ca","key":"rsa2048"},"accounts":[{"user":"admin","password":"right","privileges":"0x0F"}])"
              + extra);
        TrustSimulatorCa();
    }
    // The structure only borrows the callers' strings, which therefore have to live until
    // BrelUseCredentials returns; temporaries in the call's arguments do. A null `keyPassword`
    // goes with a key file that isn't encrypted.
    int UseCertificate(const std::string &certificateFile, const std::string &keyFile, const char *keyPassword)
    {
        BREL_Credentials c;
        InitCredentials(&c);
        c.CredentialType = BREL_CredentialType_Certificate;
        c.Certificate.pszCertificateFile = const_cast<char *>(certificateFile.c_str());
        c.Certificate.pszPrivateKeyFile = const_cast<char *>(keyFile.c_str());
        c.Certificate.pszKeyPassword = const_cast<char *>(keyPassword);
        return BrelUseCredentials(&c);
    }
    // Sets nothing but the type, for the kinds of credentials that need no further data or are
    // refused by their type.
    int UseType(std::uint32_t type)
    {
        BREL_Credentials c;
        InitCredentials(&c);
        c.CredentialType = type;
        return BrelUseCredentials(&c);
    }
};

}  // namespace

TEST_F(ChannelLoginTest, WrongPasswordGives13)
{
    StartController();
    // Setting a wrong password still succeeds, since it is the controller that checks it, at the
    // first exchange that needs a login.
    ASSERT_EQ(UsePassword("admin", "wrong"), BRELERR_Success);
    HCHANNEL h = Open();
    EXPECT_EQ(Exchange(h, Echo(1)), BRELERR_AccessDenied);
    EXPECT_EQ(BrelVerifyCredentials(), BRELERR_AccessDenied);
    // 99 is a marker: the failed call below must leave the caller's value alone.
    std::uint32_t privileges = 99;
    EXPECT_EQ(BrelGetUserPrivileges(&privileges), BRELERR_AccessDenied);
    EXPECT_EQ(privileges, 99u);
    // "wrong" is the password itself, so finding it in the log would mean that passwords are
    // written there.
    EXPECT_EQ(logText().find("wrong"), std::string::npos);

    ASSERT_EQ(UsePassword("admin", "right"), BRELERR_Success);
    EXPECT_EQ(BrelVerifyCredentials(), BRELERR_Success);
    ASSERT_EQ(BrelGetUserPrivileges(&privileges), BRELERR_Success);
    EXPECT_EQ(privileges, 0x0Fu);
    // The channel refused above works with the new password without being reopened.
    EXPECT_EQ(Exchange(h, Echo(2)), BRELERR_Success);
}

TEST_F(ChannelLoginTest, CertificateLoginSucceedsWithAllPrivileges)
{
    PkeyPtr caKey = MakeRsaKey(2048);
    X509Ptr ca = MakeCertificate(caKey.get(), kClientCaName, nullptr, nullptr, nullptr, true);
    // A PEM text has line breaks, which must be escaped before it can stand in the controller's
    // JSON settings.
    StartController(",\"clientCa\":" + Json::valueToQuotedString(CertPem(ca.get()).c_str()));
    const struct { const char *name; PkeyPtr key; } cases[] = {
        {"RSA 2048", MakeRsaKey(2048)},
        {"P-384", MakeEcKey("P-384")},
    };
    for (const auto &c : cases) {
        X509Ptr client = MakeCertificate(c.key.get(), kClientName, caKey.get(), &kClientCaName);
        root->writeFile("/tmp/client.pem", CertPem(client.get()), 0600);
        // The key file is encrypted, so the login also depends on pszKeyPassword being used to
        // read it.
        root->writeFile("/tmp/client.key", KeyPem(c.key.get(), "key pw"), 0600);
        ASSERT_EQ(UseCertificate(root->path("/tmp/client.pem"), root->path("/tmp/client.key"), "key pw"),
                  BRELERR_Success)
            << c.name;
        HCHANNEL h = Open();
        Requests(true);
        ASSERT_EQ(Exchange(h, Echo(1)), BRELERR_Success) << c.name;
        std::uint32_t privileges = 0;
        ASSERT_EQ(BrelGetUserPrivileges(&privileges), BRELERR_Success);
        // A certificate login gets the low 31 bits all set, not the 0x0F of the "admin" account.
        EXPECT_EQ(privileges, 0x7FFFFFFFu) << c.name;
        const Json::Value session = ActiveSession();
        EXPECT_EQ(session["user"].asString(), "(certificate)");
        // Without this flag the checks in the loop would pass unnoticed if command 330 had never
        // been sent.
        bool sent = false;
        for (const Json::Value &r : Requests()) {
            if (r["command"].asUInt() == 330) {
                sent = true;
                EXPECT_EQ(r["sequence"].asUInt(), 0xFF07u);
                // 3600 + 48 gives 3648 bytes, the same for the RSA and the P-384 client.
                EXPECT_EQ(r["length"].asUInt(), 3600u + 48);
            }
        }
        EXPECT_TRUE(sent) << c.name;
        Close(h);
    }

    // A client certificate the controller's client CA did not issue is refused.
    PkeyPtr otherCaKey = MakeRsaKey(2048);
    PkeyPtr key = MakeRsaKey(2048);
    // Carries the accepted issuer name but is signed with another CA key, so only a check of the
    // signature can tell it from a good one.
    X509Ptr stranger = MakeCertificate(key.get(), kClientName, otherCaKey.get(), &kClientCaName);
    root->writeFile("/tmp/stranger.pem", CertPem(stranger.get()), 0600);
    root->writeFile("/tmp/stranger.key", KeyPem(key.get()), 0600);
    ASSERT_EQ(UseCertificate(root->path("/tmp/stranger.pem"), root->path("/tmp/stranger.key"), nullptr),
              BRELERR_Success);
    EXPECT_EQ(Exchange(Open(), Echo(2)), BRELERR_AccessDenied);
}

TEST_F(ChannelLoginTest, LoginRequiredRefusesProtectedCommandsWithoutSession)
{
    StartController(",\"loginRequired\":true");
    // With type None the channel is still protected but never logs in, which separates the missing
    // session from missing protection.
    ASSERT_EQ(UseType(BREL_CredentialType_None), BRELERR_Success);
    HCHANNEL h = Open();
    EXPECT_EQ(Exchange(h, Echo(1)), BRELERR_AccessDenied);  // protected, but no session
    EXPECT_EQ(BrelPing(h), BRELERR_Success);
    EXPECT_EQ(BrelVerifyCredentials(), BRELERR_AccessDenied);  // the credential test says so

    ASSERT_EQ(UsePassword("admin", "right"), BRELERR_Success);
    EXPECT_EQ(BrelVerifyCredentials(), BRELERR_Success);
    Close(h);
    EXPECT_EQ(Exchange(Open(), Echo(2)), BRELERR_Success);
}

TEST_F(ChannelLoginTest, HighSecurityStateRefusesUnprotectedCommands)
{
    StartController("", 4);
    // Has to come before Open, so that the channel starts out without protection.
    BrelDisableSecurity();
    HCHANNEL clear = Open();
    EXPECT_EQ(Exchange(clear, Echo(1)), BRELERR_AccessDenied);
    EXPECT_EQ(BrelPing(clear), BRELERR_Success);  // the ping is never protected, nor refused
    Close(clear);

    BrelEnableSecurity();
    ASSERT_EQ(UsePassword("admin", "right"), BRELERR_Success);
    EXPECT_EQ(BrelIsSecurityRequired(), 1);
    EXPECT_EQ(Exchange(Open(), Echo(2)), BRELERR_Success);
}

TEST_F(ChannelLoginTest, CredentialsWithoutALoginOfTheChannel)
{
    StartController();
    EXPECT_EQ(BrelUseCredentials(nullptr), BRELERR_InvalidParameter);
    // These types are refused as soon as they are set, whereas the session token below is accepted
    // here and fails only when the channel tries to log in.
    EXPECT_EQ(UseType(BREL_CredentialType_SystemService), BRELERR_NotSupported);
    EXPECT_EQ(UseType(BREL_CredentialType_SmartCard), BRELERR_NotSupported);
    // A session token is no channel login.
    BREL_Credentials token;
    InitCredentials(&token);
    token.CredentialType = BREL_CredentialType_SessionToken;
    token.SessionToken.TokenLength = 3;
    // Copies four bytes, the three characters and their NUL, while TokenLength counts just the
    // three.
    std::memcpy(token.SessionToken.Token, "abc", 4);
    ASSERT_EQ(BrelUseCredentials(&token), BRELERR_Success);
    EXPECT_EQ(BrelHasCredentials(), 1);
    HCHANNEL h = Open();
    EXPECT_EQ(Exchange(h, Echo(1)), BRELERR_AccessDenied);
    EXPECT_NE(logText().find("BrelSec_Authenticate: Invalid CredentialType"), std::string::npos);
    // Without credentials the channel is protected but has no session (no login is sent).
    ASSERT_EQ(UseType(BREL_CredentialType_Default), BRELERR_Success);
    Requests(true);
    ASSERT_EQ(Exchange(h, Echo(2)), BRELERR_Success);
    for (const Json::Value &r : Requests())
        EXPECT_NE(r["command"].asUInt(), 120u);
    std::uint8_t key[32];
    std::uint32_t length = sizeof(key);
    // There is no login and so no session key to hand out; the call reports that as not supported,
    // not as denied access.
    EXPECT_EQ(BrelGetSessionKey(h, key, &length), BRELERR_NotSupported);
}

#endif  // VEK_TESTBED
