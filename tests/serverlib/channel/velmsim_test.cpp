// The channel against the controller simulator: real sockets, the simulator as a process (and
// once on a thread), the channel's waits on a clock ten times faster.
#include "talvsrv/brel.h"

#ifdef VEK_TESTBED

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include "harness.h"
#include "scaledclock.h"
#include "scripteddevice.h"
#include "talvsrv/brelsecurity.h"

using namespace talvsrv;

namespace {

constexpr std::uint16_t kEcho = 0x0EC0;

// Owns the simulator, the scaled clock and the channels of one test. A test calls Start first,
// then Open for each channel; channels opened this way are closed in TearDown unless Close has
// taken them off the list.
class SimulatorTest : public LibraryTest
{
protected:
    void SetUp() override
    {
        LibraryTest::SetUp();
        // A skip raised in the base SetUp only returns from that function, so it has to be checked
        // here. TearDown still runs after a skip and copes with the unset members.
        if (IsSkipped())
            return;
        clock = std::make_unique<ScaledClock>(10);
    }
    void TearDown() override
    {
        // Undone in reverse: channels, module, simulator, and the clock last, so that the library
        // keeps its scaled waits until it has finished.
        for (HCHANNEL h : channels)
            BrelClose(h);
        if (initialised)
            BrelTerminate();
        if (sim) {
            std::string problem;
            // A test may have stopped the simulator itself; this second Stop is expected to
            // succeed as well.
            EXPECT_TRUE(sim->Stop(&problem)) << problem;
        }
        sim.reset();
        clock.reset();
        LibraryTest::TearDown();
    }
    // Starts the simulator with `devices`, then initialises the channel module.
    void Start(std::vector<int> devices = {0, 1}, bool junk = false,
               velmsim::Harness::Mode mode = velmsim::Harness::Mode::Process)
    {
        velmsim::Options options;
        options.root = root->path();
        options.devices = devices;
        options.junkAtAccept = junk;
        sim = std::make_unique<velmsim::Harness>(options);
        std::string error;
        // A failure here leaves initialised false, so TearDown does not terminate a module that
        // was never set up.
        ASSERT_TRUE(sim->Start(mode, &error)) << error;
        BrelInitialize(0);
        BrelDisableSecurity();  // the channel's mechanics, in the clear
        initialised = true;
    }
    HCHANNEL Open()
    {
        HCHANNEL h = nullptr;
        EXPECT_EQ(BrelCreate(&h), BRELERR_Success);
        channels.push_back(h);
        return h;
    }
    void Close(HCHANNEL h)
    {
        // Forgotten before it is closed, or TearDown would close the same handle again.
        channels.erase(std::remove(channels.begin(), channels.end(), h), channels.end());
        BrelClose(h);
    }
    Json::Value Sim(const std::string &json)
    {
        Json::Value r = sim->Command(json);
        // A refused command fails the test but does not end it; the reply is still returned.
        EXPECT_TRUE(r["ok"].asBool()) << json << " -> " << r.toStyledString();
        return r;
    }
    // An echo request of `size` bytes with a recognisable body.
    static Packet Echo(std::uint16_t sequence, std::uint16_t size = 24)
    {
        Packet p = MakePacket(size, sequence, kEcho);
        // The body starts after the 8-byte header. Each byte is its index times 7, modulo 256:
        // byte 8 is 56, byte 37 is 259 and wraps to 3.
        for (std::size_t i = 8; i < p.size(); ++i)
            p[i] = static_cast<std::uint8_t>(i * 7);
        return p;
    }
    // The timeout is given in unscaled milliseconds: the default 5000 passes in about 500 real ms
    // at factor 10.
    static int Exchange(HCHANNEL h, const Packet &request, std::int32_t buffer = 64, std::int32_t timeout = 5000,
                        Packet *reply = nullptr)
    {
        Packet r(static_cast<std::size_t>(buffer), 0);
        const int e = BrelPacketExchangeSpecifyTimeout(h, request.data(), r.data(), buffer, timeout);
        if (reply)
            *reply = r;
        return e;
    }

    // A client of device `index` that is not this process's channel (a connected socket, or -1).
    int ConnectDevice(int index) const
    {
        const std::string path = root->path() + "/vmfs/devices/char/vmkdriver/talvvelm-d0ccb" + std::to_string(index);
        sockaddr_un address = {};
        address.sun_family = AF_UNIX;
        // The socket address has a fixed-size path field. A root path too long for it gives -1
        // here, and the strict check leaves room for the terminating zero copied below.
        if (path.size() >= sizeof(address.sun_path))
            return -1;
        std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
        // A SEQPACKET socket is connected but keeps packet boundaries.
        const int fd = ::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
        if (fd >= 0 && ::connect(fd, reinterpret_cast<const sockaddr *>(&address), sizeof(address)) != 0) {
            ::close(fd);
            return -1;
        }
        return fd;
    }

    std::unique_ptr<ScaledClock> clock;
    std::unique_ptr<velmsim::Harness> sim;
    std::vector<HCHANNEL> channels;
    bool initialised = false;
};

}  // namespace

TEST_F(SimulatorTest, OpensPingsAndExchanges)
{
    Start();
    HCHANNEL h = Open();
    ASSERT_EQ(BrelPing(h), BRELERR_Success);
    const Packet request = Echo(0x1234, 40);
    Packet reply;
    ASSERT_EQ(Exchange(h, request, 64, 5000, &reply), BRELERR_Success);
    // The buffer is 64 bytes long and the reply fills 40, so only those are compared.
    EXPECT_EQ(Packet(reply.begin(), reply.begin() + 40), request);
    EXPECT_EQ(Exchange(h, MakePacket(8, 0x1235, 0x0ABC)), BRELERR_CommandFailed);  // nobody answers 0x0ABC

    const Json::Value log = Sim(R"({"cmd":"log"})")["requests"];
    ASSERT_EQ(log.size(), 3u);
    // The log keeps arrival order: the ping with its own fixed sequence number and command, then
    // the echo, then the unanswered command, which was received even though it failed.
    EXPECT_EQ(log[0]["sequence"].asUInt(), 0xFFEEu);
    EXPECT_EQ(log[0]["command"].asUInt(), 0x0FFFu);
    EXPECT_EQ(log[0]["length"].asUInt(), 16u);
    EXPECT_EQ(log[1]["sequence"].asUInt(), 0x1234u);
    EXPECT_EQ(log[1]["size"].asUInt(), 40u);
    EXPECT_EQ(log[1]["length"].asUInt(), 40u);
    EXPECT_EQ(log[2]["command"].asUInt(), 0x0ABCu);
}

TEST_F(SimulatorTest, OneClientPerDevice)
{
    Start({0});
    // The first client is another program's: a channel of this process would give its device
    // back to the second.
    const int other = ConnectDevice(0);
    ASSERT_GE(other, 0);
    // Taken once the simulator has accepted it.
    for (int i = 0; i < 200 && Sim(R"({"cmd":"status"})")["devices"][0]["state"].asString() != "connected"; ++i)
        ::usleep(10000);
    HCHANNEL b = Open();
    EXPECT_EQ(Exchange(b, Echo(2)), BRELERR_NotFound);  // the only device is taken
    ::close(other);
    // The NotFound above did not break channel b: it needs no reset before it tries again.
    EXPECT_EQ(Exchange(b, Echo(3)), BRELERR_Success);  // it listens again once the client left
}

TEST_F(SimulatorTest, TwoChannelsOfAProcessTakeTurnsOnOneDevice)
{
    Start({0});
    HCHANNEL a = Open();
    HCHANNEL b = Open();
    // Each round moves the only device from a to b, and the next round moves it back. Sequences 1
    // to 3 belong to a, 101 to 103 to b.
    for (std::uint16_t round = 1; round <= 3; ++round) {
        EXPECT_EQ(Exchange(a, Echo(round)), BRELERR_Success) << "round " << round;
        EXPECT_EQ(Exchange(b, Echo(round + 100)), BRELERR_Success) << "round " << round;
    }
    EXPECT_FALSE(BrelDevicesUnreachable());
}

TEST_F(SimulatorTest, ASharingChannelTravelsOverTheOtherChannelsDevice)
{
    Start({0, 1});
    HCHANNEL rest = Open();
    HCHANNEL store = Open();
    ASSERT_EQ(BrelSetDeviceSharing(store, 1), BRELERR_Success);
    // This exchange comes first so that rest already holds a device when store looks for one to
    // share.
    ASSERT_EQ(Exchange(rest, Echo(1)), BRELERR_Success);
    for (std::uint16_t n = 2; n < 6; ++n) {
        ASSERT_EQ(Exchange(store, Echo(n)), BRELERR_Success);
        ASSERT_EQ(Exchange(rest, Echo(n + 100)), BRELERR_Success);
    }
    const Json::Value status = Sim(R"({"cmd":"status"})");
    int accepts = 0;
    for (const Json::Value &d : status["devices"])
        accepts += d["accepts"].asInt();
    // Nine exchanges have run by now, one before the loop and eight in it. A channel that opened
    // its own device, or reopened one, would raise the sum above 1.
    EXPECT_EQ(accepts, 1) << "one device for both channels";
    // Without another channel's device the sharing one opens its own.
    Close(rest);
    // The store channel has to carry on by itself once the device it travelled over is gone,
    // without a reset.
    EXPECT_EQ(Exchange(store, Echo(7)), BRELERR_Success);
}

TEST_F(SimulatorTest, BusyDevicesAreSkipped)
{
    Start({0, 1, 3});
    Sim(R"({"cmd":"hold","devices":[0]})");
    HCHANNEL h = Open();
    ASSERT_EQ(Exchange(h, Echo(1)), BRELERR_Success);
    const Json::Value devices = Sim(R"({"cmd":"status"})")["devices"];
    // The held device was never accepted, so the channel moved on to device 1.
    EXPECT_EQ(devices[0]["accepts"].asUInt(), 0u);
    EXPECT_EQ(devices[1]["state"].asString(), "connected");
    Close(h);

    // Device 3 lies past the gap: with 0 and 1 held there is no channel.
    Sim(R"({"cmd":"hold","devices":[0,1]})");
    HCHANNEL g = Open();
    EXPECT_EQ(Exchange(g, Echo(2)), BRELERR_NotFound);
    // Status lists the devices in the order they were started, so position 2 is device 3. No
    // accepts there shows that the search ended at the missing index 2.
    EXPECT_EQ(Sim(R"({"cmd":"status"})")["devices"][2]["accepts"].asUInt(), 0u);
    Sim(R"({"cmd":"release"})");
    EXPECT_EQ(Exchange(g, Echo(3)), BRELERR_Success);
}

TEST_F(SimulatorTest, ClosedConnectionIsResetAndRecovered)
{
    Start();
    HCHANNEL h = Open();
    ASSERT_EQ(Exchange(h, Echo(1)), BRELERR_Success);
    Sim(R"({"cmd":"fault","kind":"close","command":3776})");  // 0x0EC0
    EXPECT_EQ(Exchange(h, Echo(2)), BRELERR_BrokenPipe);
    // The broken connection marks the channel, and the mark stays until a reset: the next exchange
    // fails the same way although the fault is already used up.
    EXPECT_EQ(BrelNeedsReset(h), 1);
    EXPECT_EQ(Exchange(h, Echo(3)), BRELERR_BrokenPipe);  // refused until reset
    ASSERT_EQ(BrelResetAndVerify(h, 0), BRELERR_Success);
    EXPECT_EQ(Exchange(h, Echo(4)), BRELERR_Success);

    // The controller side drops the connection while the channel is idle.
    const Json::Value status = Sim(R"({"cmd":"status"})");
    // The test does not assume which device the channel took after the reset; it asks for the
    // connected one and puts its index into the disconnect command.
    for (const Json::Value &d : status["devices"]) {
        if (d["state"].asString() == "connected")
            Sim(R"({"cmd":"disconnect","device":)" + std::to_string(d["index"].asInt()) + "}");
    }
    // The drop happened between exchanges, so the channel only reports it when the next one is
    // tried. A plain reset is enough to recover.
    EXPECT_EQ(Exchange(h, Echo(5)), BRELERR_BrokenPipe);
    ASSERT_EQ(BrelReset(h), BRELERR_Success);
    EXPECT_EQ(Exchange(h, Echo(6)), BRELERR_Success);
}

TEST_F(SimulatorTest, InjectedFaultsEndInTheirCodes)
{
    Start();
    // Some rows sit on either side of a limit. Two replies with a wrong sequence are skipped, a
    // third ends the exchange. A size field of 4000 exceeds the 64-byte buffer, while 40 fits it
    // but not the 16-byte packet. The decimal word 4294901764 is 0xFFFF0004, and 4095 is 0x0FFF,
    // the ping command, so that last fault never meets the echo.
    const struct { const char *fault; std::int32_t timeout; int error; } cases[] = {
        {R"({"cmd":"fault","kind":"drop"})", 1000, BRELERR_TryAgain},
        {R"({"cmd":"fault","kind":"delay","ms":30})", 5000, BRELERR_Success},
        {R"({"cmd":"fault","kind":"delay","ms":3000})", 1000, BRELERR_TryAgain},
        {R"({"cmd":"fault","kind":"wrongSequence","replies":2})", 5000, BRELERR_Success},
        {R"({"cmd":"fault","kind":"wrongSequence","replies":3})", 5000, BRELERR_ProtocolError},
        {R"({"cmd":"fault","kind":"runt","length":5})", 5000, BRELERR_ProtocolError},
        {R"({"cmd":"fault","kind":"sizeField","size":4000})", 5000, BRELERR_BufferTooSmall},
        {R"({"cmd":"fault","kind":"sizeField","size":40})", 5000, BRELERR_ProtocolError},
        {R"({"cmd":"fault","kind":"shortError","length":10})", 5000, BRELERR_CommandFailed},
        {R"({"cmd":"fault","kind":"errorReply","word":4294901764})", 5000, BRELERR_AccessDenied},
        {R"({"cmd":"fault","kind":"errorReply","word":"0xFFFF0002"})", 5000, BRELERR_CommandFailed},
        {R"({"cmd":"fault","kind":"close"})", 5000, BRELERR_BrokenPipe},
        {R"({"cmd":"fault","kind":"stale","packets":2})", 5000, BRELERR_Success},
        {R"({"cmd":"fault","kind":"drop","command":4095})", 5000, BRELERR_Success},  // for pings only
    };
    std::uint16_t sequence = 0x100;
    for (const auto &c : cases) {
        // A new channel for each case, because faults such as the close leave the old one refusing
        // exchanges until a reset.
        HCHANNEL h = Open();
        // The stale packets go to the connection the channel makes; the others to its first request.
        Sim(c.fault);
        // Sequences run from 0x101 to 0x10E, so a late reply to one case cannot pass for the
        // answer to another.
        EXPECT_EQ(Exchange(h, Echo(++sequence, 16), 64, c.timeout), c.error) << c.fault;
        Close(h);
        Sim(R"({"cmd":"clearFaults"})");
    }
    // Every fault was used up by its exchange except the one for pings.
    const Json::Value log = Sim(R"({"cmd":"log"})")["requests"];
    // One logged request per case, 14 in all: a resend after a fault would make the log longer.
    EXPECT_EQ(log.size(), sizeof(cases) / sizeof(cases[0]));
}

TEST_F(SimulatorTest, JunkAtAcceptIsDrainedOrSkipped)
{
    Start({0, 1}, true);
    HCHANNEL h = Open();
    Packet reply;
    ASSERT_EQ(Exchange(h, Echo(0x42), 64, 5000, &reply), BRELERR_Success);
    // The sequence shows that the answer belongs to this request and is not junk left from the
    // accept.
    EXPECT_EQ(SequenceOf(reply), 0x42);
    ASSERT_EQ(BrelPing(h), BRELERR_Success);
}

TEST_F(SimulatorTest, RunsOnAThreadToo)
{
    Start({0}, false, velmsim::Harness::Mode::Thread);
    HCHANNEL h = Open();
    EXPECT_EQ(BrelPing(h), BRELERR_Success);
    EXPECT_EQ(Exchange(h, Echo(9)), BRELERR_Success);
    // The ping and the echo, each counted once.
    EXPECT_EQ(Sim(R"({"cmd":"status"})")["devices"][0]["requests"].asUInt(), 2u);
}

TEST_F(SimulatorTest, StopsOnSigtermAndCleansUp)
{
    Start({0});
    ASSERT_GT(sim->Pid(), 0);
    EXPECT_TRUE(root->exists("/velmsim/ready"));
    std::string problem;
    // Stopped while the channel module is still initialised; TearDown terminates it afterwards.
    EXPECT_TRUE(sim->Stop(&problem)) << problem;
    EXPECT_FALSE(root->exists("/velmsim/ready"));
    EXPECT_FALSE(root->exists("/velmsim/control.sock"));
    EXPECT_FALSE(root->exists("/vmfs/devices/char/vmkdriver/talvvelm-d0ccb0"));
    // Asked directly and not through Sim, which would fail the test on the refusal expected here.
    // With the simulator gone, the command must still return an answer that is not ok.
    EXPECT_FALSE(sim->Command(std::string(R"({"cmd":"ping"})"))["ok"].asBool());
}

#endif  // VEK_TESTBED
