// Secured channels end to end against the simulated controller: which controllers get
// security, the key-agreement method, protected packets in both directions and their limits,
// the packets that stay in the clear, and recovery after a reply that does not check.
#include "securesim.h"

#ifdef VEK_TESTBED

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>

#include "talvsrv/blobstore.h"
#include "talvsrv/brelsecurity.h"
#include "talvsrv/korm.h"

using namespace talvsrv;

namespace {

class SecureChannelTest : public SecureSimTest
{
protected:
    // A generation-5 controller with an account, a certificate of the simulator's test CA (trusted
    // through the CA file) and the host logged in with that account.
    void StartSecured(int state = 3, int minor = 40)
    {
        Start("\"status\":" + Generation5Status(state, 1, minor)
              + R"(,"accounts":[{"user":"admin","password":"s3cret pw","privileges":"0x1FF"}],)"
                R"("certificate":{"mode":"ca","key":"rsa2048"})");
        TrustSimulatorCa();
        ASSERT_EQ(UsePassword("admin", "s3cret pw"), BRELERR_Success);
    }

    // The requests of the log with this command (service 0).
    static std::vector<Json::Value> WithCommand(const Json::Value &log, unsigned command)
    {
        std::vector<Json::Value> found;
        for (const Json::Value &r : log) {
            if (r["command"].asUInt() == command && r["service"].asUInt() == 0)
                found.push_back(r);
        }
        return found;
    }
};

}  // namespace

TEST_F(SecureChannelTest, PasswordLoginThenEveryPacketIsProtectedBothWays)
{
    StartSecured();
    HCHANNEL h = Open();
    const Packet request = Echo(0x1234, 40);
    Packet reply;
    ASSERT_EQ(Exchange(h, request, 4096, &reply), BRELERR_Success);
    EXPECT_EQ(Packet(reply.begin(), reply.begin() + 40), request);  // the plain reply, size 40

    const Json::Value log = Requests();
    const auto certificate = WithCommand(log, 320);
    const auto agreement = WithCommand(log, 321);
    const auto login = WithCommand(log, 120);
    const auto echo = WithCommand(log, 0x0EC0);
    ASSERT_EQ(certificate.size(), 1u);
    ASSERT_EQ(agreement.size(), 1u);
    ASSERT_EQ(login.size(), 1u);
    ASSERT_EQ(echo.size(), 1u);
    // The channel learnt the controller's generation on its own connection: the one
    // connection the channel made (no channel of its own for the probe) carried the status query.
    ASSERT_FALSE(WithCommand(log, 2).empty());
    const Json::Value status = Sim(R"({"cmd":"status"})");
    Json::UInt64 accepts = 0;
    for (const Json::Value &device : status["devices"])
        accepts += device["accepts"].asUInt64();
    EXPECT_EQ(accepts, 1u);
    for (const Json::Value &query : WithCommand(log, 2))
        EXPECT_EQ(query["device"].asInt(), WithCommand(log, 0x0EC0).front()["device"].asInt());
    // The handshake requests carry flag 1 but travel in the clear, at their own sizes.
    EXPECT_EQ(certificate[0]["length"].asUInt(), 10u);
    EXPECT_EQ(certificate[0]["flags"].asUInt(), 1u);
    EXPECT_EQ(agreement[0]["length"].asUInt(), 901u);
    EXPECT_EQ(agreement[0]["hex"].asString().substr(1800, 2), "00");  // method byte 900: RSA
    // The login and the command are protected: 48 bytes more, flag 1.
    EXPECT_EQ(login[0]["length"].asUInt(), 268u + 48);
    EXPECT_EQ(login[0]["flags"].asUInt(), 1u);
    EXPECT_EQ(echo[0]["size"].asUInt(), 40u + 48);
    EXPECT_EQ(echo[0]["flags"].asUInt(), 1u);
    // Nothing of the password travels in the clear.
    for (const Json::Value &r : log)
        EXPECT_EQ(r["hex"].asString().find("733363726574207077"), std::string::npos);  // "s3cret pw"

    // The session key is the simulator's: 32 printable characters, and the privileges its account's.
    const Json::Value session = ActiveSession();
    EXPECT_TRUE(session["loggedIn"].asBool());
    EXPECT_EQ(session["method"].asString(), "rsa");
    std::uint8_t key[64];
    std::uint32_t length = sizeof(key);
    ASSERT_EQ(BrelGetSessionKey(h, key, &length), BRELERR_Success);
    ASSERT_EQ(length, 32u);
    EXPECT_EQ(std::string(reinterpret_cast<char *>(key), 32), session["sessionKey"].asString());
    std::uint32_t small = 31;
    EXPECT_EQ(BrelGetSessionKey(h, key, &small), BRELERR_BufferTooSmall);
    std::uint32_t privileges = 0;
    ASSERT_EQ(BrelGetUserPrivileges(&privileges), BRELERR_Success);
    EXPECT_EQ(privileges, 0x1FFu);
    // A certificate that validates through the CA file needs no pin.
    EXPECT_FALSE(root->exists(kBrelCertificatePinFile));

    // Closing logs the session out (protected, sequence 0xFF06).
    Requests(true);
    Close(h);
    const auto logout = WithCommand(Requests(), 120);
    ASSERT_EQ(logout.size(), 1u);
    EXPECT_EQ(logout[0]["sequence"].asUInt(), 0xFF06u);
    EXPECT_EQ(logout[0]["length"].asUInt(), 268u + 48);
    EXPECT_FALSE(ActiveSession()["loggedIn"].asBool());
}

TEST_F(SecureChannelTest, StatusPingHandshakeAndLogStorePacketsAreNeverProtected)
{
    StartSecured();
    HCHANNEL h = Open();
    ASSERT_EQ(Exchange(h, Echo(1)), BRELERR_Success);
    Requests(true);
    ASSERT_EQ(BrelPing(h), BRELERR_Success);
    Packet status = MakePacket(8, 0x2222, 2);
    Packet reply;
    ASSERT_EQ(Exchange(h, status, 100, &reply), BRELERR_Success);
    EXPECT_EQ(reply[71], 5);  // the status reply arrives as it was sent
    // Whatever the log store answers comes back in the clear (a protected reading would fail).
    EXPECT_NE(Exchange(h, MakePacket(24, 0x3333, 0x0101, 17)), BRELERR_AccessDenied);
    // Bit 15 of the command does not make a handshake command protected either.
    EXPECT_EQ(Exchange(h, MakePacket(10, 0x4444, 0x8000 | 320)), BRELERR_CommandFailed);

    const Json::Value log = Requests();
    ASSERT_EQ(log.size(), 4u);
    const unsigned sizes[] = {16, 8, 24, 10};
    for (Json::ArrayIndex i = 0; i < log.size(); ++i) {
        EXPECT_EQ(log[i]["length"].asUInt(), sizes[i]) << i;
        EXPECT_EQ(log[i]["flags"].asUInt(), 0u) << i;
    }
    // And the channel still talks protected afterwards.
    ASSERT_EQ(Exchange(h, Echo(2)), BRELERR_Success);
    EXPECT_EQ(Requests()[4u]["flags"].asUInt(), 1u);
}

TEST_F(SecureChannelTest, PacketsUpTo4048BytesCanBeProtected)
{
    StartSecured();
    HCHANNEL h = Open();
    const Packet largest = Echo(7, 4048);
    Packet reply;
    ASSERT_EQ(Exchange(h, largest, 4096, &reply), BRELERR_Success);
    EXPECT_EQ(Packet(reply.begin(), reply.begin() + 4048), largest);
    const auto sent = WithCommand(Requests(true), 0x0EC0);
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0]["length"].asUInt(), 4096u);
    EXPECT_EQ(sent[0]["size"].asUInt(), 4096u);
    EXPECT_EQ(Exchange(h, Echo(8, 4049)), BRELERR_InvalidParameter);
    EXPECT_EQ(Requests().size(), 0u);  // nothing was sent
    EXPECT_EQ(ActiveSession()["protectedRequests"].asUInt(), 2u);  // the login and the 4096-byte echo
}

TEST_F(SecureChannelTest, ReplyLargerThanTheCallersBufferIsCutAfterItsTagChecked)
{
    StartSecured();
    HCHANNEL h = Open();
    const Packet request = Echo(9, 600);
    Packet reply;
    EXPECT_EQ(Exchange(h, request, 64, &reply), BRELERR_BufferTooSmall);
    // The 64 bytes delivered are the start of the plain reply.
    EXPECT_EQ(Packet(reply.begin() + 8, reply.begin() + 64), Packet(request.begin() + 8, request.begin() + 64));
    // The session is still in step.
    ASSERT_EQ(Exchange(h, Echo(10)), BRELERR_Success);
}

TEST_F(SecureChannelTest, ReplyThatDoesNotCheckGives13AndTheNextExchangeNegotiatesAgain)
{
    StartSecured();
    HCHANNEL h = Open();
    ASSERT_EQ(Exchange(h, Echo(1)), BRELERR_Success);
    Security("\"corruptTags\":1");
    EXPECT_EQ(Exchange(h, Echo(2)), BRELERR_AccessDenied);
    EXPECT_EQ(BrelNeedsReset(h), 1);
    EXPECT_NE(logText().find("BrelSec_ProcessRecvPacket: GCM tag mismatch"), std::string::npos);
    Requests(true);
    Packet reply;
    ASSERT_EQ(Exchange(h, Echo(3), 4096, &reply), BRELERR_Success);
    EXPECT_EQ(SequenceOf(reply), 3);
    // A new device connection with a new key agreement and login.
    const Json::Value log = Requests();
    EXPECT_EQ(WithCommand(log, 321).size(), 1u);
    EXPECT_EQ(WithCommand(log, 120).size(), 1u);
}

TEST_F(SecureChannelTest, EmptyForceEcdheSelectsEcdhe)
{
    ::setenv("FORCE_ECDHE", "", 1);
    StartSecured();
    HCHANNEL h = Open();
    ASSERT_EQ(Exchange(h, Echo(1)), BRELERR_Success);
    ::unsetenv("FORCE_ECDHE");
    const auto agreement = WithCommand(Requests(), 321);
    ASSERT_EQ(agreement.size(), 1u);
    EXPECT_EQ(agreement[0]["hex"].asString().substr(1800, 2), "01");
    // The host's P-384 key (97 bytes, uncompressed) at offset 10.
    EXPECT_EQ(agreement[0]["hex"].asString().substr(16, 6), "610004");
    EXPECT_EQ(ActiveSession()["method"].asString(), "ecdhe");
}

TEST_F(SecureChannelTest, CnsaStateNeedsFirmware140AndThenUsesEcdhe)
{
    StartSecured(6, 39);
    HCHANNEL h = Open();
    EXPECT_EQ(Exchange(h, Echo(1)), BRELERR_AccessDenied);
    EXPECT_NE(logText().find("SuiteB/CNSA requires Velm 5 v1.40 or later"), std::string::npos);
    EXPECT_TRUE(WithCommand(Requests(), 320).empty());  // refused before the certificate request

    Security("\"status\":" + Generation5Status(6, 1, 40));
    ASSERT_EQ(Exchange(h, Echo(2)), BRELERR_Success);
    const auto agreement = WithCommand(Requests(), 321);
    ASSERT_EQ(agreement.size(), 1u);
    EXPECT_EQ(agreement[0]["hex"].asString().substr(1800, 2), "01");
    EXPECT_EQ(BrelIsSecurityRequired(), 1);
    EXPECT_EQ(BrelGetSecurityMode(), 3);
}

TEST_F(SecureChannelTest, Generation4ControllerRunsInTheClearWithoutCertificateRequest)
{
    Start("\"status\":{\"type\":8,\"generation\":4,\"major\":2,\"minor\":10}");
    EXPECT_EQ(BrelIsSecuritySupported(), 0);
    EXPECT_EQ(BrelGetSecurityMode(), 1);
    EXPECT_EQ(BrelHasCredentials(), 1);
    HCHANNEL h = Open();
    const Packet request = Echo(1, 40);
    ASSERT_EQ(Exchange(h, request), BRELERR_Success);
    const Json::Value log = Requests();
    EXPECT_FALSE(WithCommand(log, 2).empty());
    EXPECT_TRUE(WithCommand(log, 320).empty());
    const auto echo = WithCommand(log, 0x0EC0);
    ASSERT_EQ(echo.size(), 1u);
    EXPECT_EQ(echo[0]["length"].asUInt(), 40u);
    EXPECT_EQ(echo[0]["flags"].asUInt(), 0u);
    std::uint8_t key[32];
    std::uint32_t length = sizeof(key);
    EXPECT_EQ(BrelGetSessionKey(h, key, &length), BRELERR_NotSupported);
    EXPECT_EQ(BrelVerifyCredentials(), BRELERR_Success);
}

TEST_F(SecureChannelTest, ControllerWithoutStatusLeavesSecuredChannelsUnprepared)
{
    Start("\"status\":" + Generation5Status(3) + R"(,"certificate":{"mode":"ca"})");
    Sim(R"({"cmd":"fault","kind":"errorReply","command":2,"word":"0xFFFF0001","count":10})");
    EXPECT_EQ(BrelIsSecuritySupported(), -1);
    HCHANNEL h = Open();  // created with security: the generation is unknown
    EXPECT_EQ(Exchange(h, Echo(1)), BRELERR_BrokenPipe);
    Sim(R"({"cmd":"clearFaults"})");
    ASSERT_EQ(Exchange(h, Echo(2)), BRELERR_AccessDenied);  // no CA file: not trusted
}

TEST_F(SecureChannelTest, DisabledSecuritySendsNoStatusQueryAndAnswersItsQueries)
{
    Start("\"status\":" + Generation5Status(3));
    BrelDisableSecurity();
    EXPECT_EQ(BrelIsSecurityDisabled(), 1);
    EXPECT_EQ(BrelIsSecuritySupported(), 0);
    EXPECT_EQ(BrelIsSecurityRequired(), 0);
    EXPECT_EQ(BrelGetSecurityMode(), 1);
    EXPECT_EQ(BrelHasCredentials(), 1);
    EXPECT_EQ(BrelVerifyCredentials(), BRELERR_NotSupported);
    HCHANNEL h = Open();
    ASSERT_EQ(Exchange(h, Echo(1)), BRELERR_Success);
    EXPECT_TRUE(WithCommand(Requests(), 2).empty());
    BrelEnableSecurity();
    EXPECT_EQ(BrelIsSecuritySupported(), 1);
    EXPECT_EQ(BrelHasCredentials(), 0);  // generation 5 and no credentials given
}

TEST_F(SecureChannelTest, BlobStoreWorksOverASecuredChannel)
{
    StartSecured();
    KORM::Channel holder;
    ASSERT_EQ(holder.Open(0), BRELERR_Success);
    channels.push_back(holder.hChannel);
    holder.bOwned = false;  // closed by the fixture
    std::string data(5000, 'x');
    for (std::size_t i = 0; i < data.size(); ++i)
        data[i] = static_cast<char>('a' + i % 26);
    ASSERT_EQ(Velm::BLOB::Create(&holder, "volatile", "secured"), 0u);
    ASSERT_EQ(Velm::BLOB::Write(&holder, "volatile", "secured", data.data(), data.size()), 0u);
    Buffer read;
    ASSERT_EQ(Velm::BLOB::Read(&holder, "volatile", "secured", &read), 0u);
    EXPECT_EQ(std::string(reinterpret_cast<const char *>(read.Data), read.Length), data);
    EXPECT_EQ(Velm::BLOB::Delete(&holder, "volatile", "secured"), 0u);
    // Every BLOB command went protected.
    for (const Json::Value &r : WithCommand(Requests(), 0x11C))
        EXPECT_EQ(r["flags"].asUInt(), 1u);
    EXPECT_GE(WithCommand(Requests(), 0x11C).size(), 4u);
}

TEST(BrelSecurityCodes, LibraryResultsTranslateToChannelErrors)
{
    const struct { TALVSRV_RC code; int error; } cases[] = {
        {0, 0}, {-2, 22}, {-14, 22}, {-15, 71}, {-16, 71}, {-4, 95}, {-31, 84}, {-8, 13},
        {-1, 5}, {-3, 5}, {-34, 5}, {7, 5},
    };
    for (const auto &c : cases)
        EXPECT_EQ(TranslateErrorCode(c.code), c.error) << c.code;
}

#endif  // VEK_TESTBED
