/*
 * Runs the simulator on a thread, configures it with JSON commands and drives the channel
 * functions against it. SetUp prepares only the clock and the notice recorder; a test calls Start
 * before it opens channels. Security, Requests and ActiveSession all go through Sim, which checks
 * the "ok" member of the answer.
 */
#include "securesim.h"

#ifdef VEK_TESTBED

#include <algorithm>

#include "talvsrv/brelsecurity.h"

namespace {

void RecordNotice(int level, const char *text) { SecureSimTest::Notices().emplace_back(level, text); }

}  // namespace

std::string Generation5Status(int state, int major, int minor)
{
    return "{\"type\":8,\"generation\":5,\"major\":" + std::to_string(major) + ",\"minor\":" + std::to_string(minor)
        + ",\"state\":" + std::to_string(state) + "}";
}

std::vector<std::pair<int, std::string>> &SecureSimTest::Notices()
{
    // Static because RecordNotice is a plain function without a fixture to write to; the list
    // outlives each test, so SetUp clears it.
    static std::vector<std::pair<int, std::string>> notices;
    return notices;
}

void SecureSimTest::SetUp()
{
    CryptoTest::SetUp();
    // A skip in the base class returns only from the base's SetUp, so it has to be tested here
    // again.
    if (IsSkipped())
        return;
    clock = std::make_unique<ScaledClock>(10);
    Notices().clear();
    talvsrv::BrelSetSecurityNoticeHandler(RecordNotice);
}

void SecureSimTest::TearDown()
{
    // Channels close while the simulator still runs, since closing a secured one sends a logout;
    // the module ends next, and only then the simulator.
    for (talvsrv::HCHANNEL h : channels)
        talvsrv::BrelClose(h);
    channels.clear();
    if (initialised)
        talvsrv::BrelTerminate();
    talvsrv::BrelSetSecurityNoticeHandler(nullptr);
    if (sim) {
        std::string problem;
        EXPECT_TRUE(sim->Stop(&problem)) << problem;
    }
    sim.reset();
    clock.reset();
    CryptoTest::TearDown();
}

void SecureSimTest::Start(const std::string &security)
{
    velmsim::Options options;
    options.root = root->path();
    options.devices = {0, 1, 2};
    sim = std::make_unique<velmsim::Harness>(options);
    std::string error;
    ASSERT_TRUE(sim->Start(velmsim::Harness::Mode::Thread, &error)) << error;
    if (!security.empty())
        Security(security);
    talvsrv::BrelInitialize(0);
    initialised = true;
}

Json::Value SecureSimTest::Sim(const std::string &json)
{
    Json::Value r = sim->Command(json);
    EXPECT_TRUE(r["ok"].asBool()) << json << " -> " << r.toStyledString();
    return r;
}

Json::Value SecureSimTest::Security(const std::string &members)
{
    // Empty members leave out the comma, so Security("") sends no settings and just reads the
    // state.
    return Sim("{\"cmd\":\"security\"" + (members.empty() ? std::string() : "," + members) + "}");
}

Json::Value SecureSimTest::Requests(bool clear)
{
    return Sim(clear ? R"({"cmd":"log","clear":true})" : R"({"cmd":"log"})")["requests"];
}

Json::Value SecureSimTest::ActiveSession()
{
    const Json::Value state = Security("");
    Json::Value keyed;
    // A logged-in session wins wherever it stands: with A keyed and B keyed and logged in, B is
    // returned; without B, A is.
    for (const Json::Value &s : state["sessions"]) {
        if (s["keyed"].asBool() && s["loggedIn"].asBool())
            return s;
        if (s["keyed"].asBool() && keyed.isNull())
            keyed = s;
    }
    return keyed;
}

void SecureSimTest::TrustSimulatorCa()
{
    const std::string pem = Security("")["certificate"]["caPem"].asString();
    ASSERT_FALSE(pem.empty());
    root->writeFile("/etc/velm-ca.pem", pem);
}

talvsrv::HCHANNEL SecureSimTest::Open(std::uint32_t type)
{
    talvsrv::HCHANNEL h = nullptr;
    EXPECT_EQ(talvsrv::BrelCreateSpecial(&h, type), talvsrv::BRELERR_Success);
    channels.push_back(h);
    return h;
}

void SecureSimTest::Close(talvsrv::HCHANNEL h)
{
    // Taken off the list first, so that TearDown does not close it a second time.
    channels.erase(std::remove(channels.begin(), channels.end(), h), channels.end());
    talvsrv::BrelClose(h);
}

int SecureSimTest::UsePassword(const char *user, const char *password)
{
    talvsrv::BREL_Credentials c;
    talvsrv::InitCredentials(&c);
    c.CredentialType = talvsrv::BREL_CredentialType_UserAndPassword;
    c.User.pszUserName = const_cast<char *>(user);
    c.User.pszPassword = const_cast<char *>(password);
    return talvsrv::BrelUseCredentials(&c);
}

Packet SecureSimTest::Echo(std::uint16_t sequence, std::size_t size)
{
    Packet p = MakePacket(static_cast<std::uint16_t>(size), sequence, 0x0EC0, 0, size);
    // The bytes after the first eight depend on their position, so shifted data shows up in a
    // comparison. The cast keeps the low eight bits: index 8 gives 105, index 20 gives 261 - 256 =
    // 5.
    for (std::size_t i = 8; i < p.size(); ++i)
        p[i] = static_cast<std::uint8_t>(i * 13 + 1);
    return p;
}

int SecureSimTest::Exchange(talvsrv::HCHANNEL h, const Packet &request, std::int32_t buffer, Packet *reply,
                            std::int32_t timeoutMs)
{
    Packet r(static_cast<std::size_t>(buffer), 0);
    const int e = talvsrv::BrelPacketExchangeSpecifyTimeout(h, request.data(), r.data(), buffer, timeoutMs);
    // Copied on errors too, and always at the full buffer size, so tests can look at a cut reply
    // but must compare only the part they expect.
    if (reply)
        *reply = r;
    return e;
}

#endif  // VEK_TESTBED
