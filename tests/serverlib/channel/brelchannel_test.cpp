#include "talvsrv/brel.h"

#ifdef VEK_TESTBED

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "scripteddevice.h"
#include "talvsrv/debuglog.h"
#include "talvsrv/stopquery.h"

using namespace talvsrv;

namespace {

constexpr std::uint16_t kCommand = 0x0123;

Packet Request(std::uint16_t sequence, std::uint16_t size = 16) { return MakePacket(size, sequence, kCommand); }

}  // namespace

TEST(BrelModule, CallsBeforeInitialisationAreNotReady)
{
    HCHANNEL h = nullptr;
    EXPECT_EQ(BrelCreate(&h), BRELERR_NotReady);
    EXPECT_EQ(BrelPing(reinterpret_cast<HCHANNEL>(&h)), BRELERR_NotReady);
    std::int32_t t = 0;
    EXPECT_EQ(BrelGetDefaultRecvTimeout(&t), BRELERR_NotReady);
}

TEST(BrelModule, DeviceStatusesMapThroughTheFixedTable)
{
    const struct { int status; int error; } cases[] = {
        {0, 0}, {1, 19}, {3, 12}, {4, 5}, {5, 22}, {12, 2}, {13, 2}, {19, 5}, {20, 16}, {21, 11},
        {24, 13}, {25, 32}, {31, 95}, {34, 110}, {36, 32}, {38, 32}, {39, 22}, {41, 5}, {42, 5}, {-1, 5}, {1000, 5},
    };
    for (const auto &c : cases)
        EXPECT_EQ(BrelMapDeviceStatus(c.status), c.error) << c.status;
}

TEST_F(ChannelTest, ExchangeOpensLazilyAndMatchesTheReply)
{
    HCHANNEL h = NewChannel();
    EXPECT_EQ(BrelNeedsReset(h), 1);  // no device channel yet
    EXPECT_TRUE(device.opens.empty());
    Packet reply;
    ASSERT_EQ(Exchange(h, Request(0x4242), 64, 0, &reply), BRELERR_Success);
    EXPECT_EQ(SequenceOf(reply), 0x4242);
    EXPECT_EQ(device.opens.size(), 1u);
    EXPECT_EQ(BrelNeedsReset(h), 0);
    // Preparation waited 100 ms before draining; nothing else.
    EXPECT_EQ(device.clock.sleeps, (std::vector<std::uint32_t>{100}));
    ASSERT_EQ(BrelPing(h), BRELERR_Success);
    const Packet &ping = device.written.back();
    EXPECT_EQ(ping, (Packet{16, 0, 0xEE, 0xFF, 0xFF, 0x0F, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}));
    EXPECT_EQ(BrelClose(h), BRELERR_Success);
    EXPECT_EQ(device.closes.size(), 1u);
    EXPECT_TRUE(device.clock.SleepsOf(1000).empty()) << "the close wait is paid when the module ends";
    BrelTerminate();
    initialised = false;
    EXPECT_EQ(device.clock.sleeps.back(), 1000u);  // a second between closing and freeing
}

TEST_F(ChannelTest, ChannelsClosedOneAfterTheOtherShareOneCloseWait)
{
    std::vector<HCHANNEL> channels;
    for (std::uint16_t i = 0; i < 3; ++i) {
        channels.push_back(NewChannel());
        ASSERT_EQ(Exchange(channels.back(), Request(0x100 + i)), BRELERR_Success);
    }
    for (HCHANNEL h : channels)
        EXPECT_EQ(BrelClose(h), BRELERR_Success);
    EXPECT_EQ(device.closes.size(), 3u);
    // A closed handle is refused, without its record being read.
    EXPECT_EQ(BrelClose(channels[0]), BRELERR_InvalidParameter);
    EXPECT_EQ(Exchange(channels[1], Request(9)), BRELERR_InvalidParameter);
    BrelTerminate();
    initialised = false;
    EXPECT_EQ(device.clock.SleepsOf(1000).size(), 1u);
}

namespace {

std::atomic<bool> g_stop{false};
bool StopFlag() { return g_stop.load(); }

// Installs the stop query for one test and removes it again.
struct StopQueryScope
{
    explicit StopQueryScope(bool stop)
    {
        g_stop = stop;
        SetStopQuery(&StopFlag);
    }
    ~StopQueryScope()
    {
        SetStopQuery(nullptr);
        g_stop = false;
    }
};

}  // namespace

TEST_F(ChannelTest, AStopRequestEndsTheWaitsForTheController)
{
    HCHANNEL h = NewChannel();
    ASSERT_EQ(Exchange(h, Request(1)), BRELERR_Success);
    device.responder = nullptr;
    {
        // Without a stop the query changes only how the device wait is made: in slices.
        StopQueryScope query(false);
        device.pollWaits.clear();
        device.clock.ms = 0;
        EXPECT_EQ(Exchange(h, Request(2), 64, 1500), BRELERR_TryAgain);
        EXPECT_EQ(device.pollWaits, std::vector<int>(6000 / kStopCheckMs, kStopCheckMs));
        EXPECT_EQ(device.clock.ms, 6000);
    }
    StopQueryScope query(true);
    // A receive with nothing coming ends after one slice of its device wait.
    device.pollWaits.clear();
    device.clock.ms = 0;
    EXPECT_EQ(Exchange(h, Request(3), 64, 15000), BRELERR_TryAgain);
    EXPECT_EQ(device.pollWaits, std::vector<int>{kStopCheckMs});
    // Busy devices are tried once, without the opens 2 s apart; reset-and-verify gives up at
    // once instead of after 60 s.
    device.openResult[0] = device.openResult[1] = ScriptedDevice::OpenResult::Busy;
    device.clock = VirtualClock();
    HCHANNEL other = NewChannel();
    device.opens.clear();
    EXPECT_NE(Exchange(other, Request(4)), BRELERR_Success);
    // Each device once, and once more after the idle channel `h` gave its device back.
    EXPECT_EQ(device.opens.size(), 4u) << "each device once, twice round";
    EXPECT_EQ(BrelResetAndVerify(other, 0), BRELERR_Timeout);
    EXPECT_LT(device.clock.ms, 1000);
    EXPECT_TRUE(device.clock.SleepsOf(2000).empty());
}

TEST_F(ChannelTest, ACloseWhileOtherThreadsUseTheChannelFreesItAfterTheLastOfThem)
{
    // Each round: one thread is inside an exchange (its reply comes late), the main thread
    // closes the channel and a third thread starts an exchange meanwhile, so that the close
    // and the third exchange both wait for the channel's lock. Whichever gets it first, the
    // record outlives both (the sanitizer build sees any use after it was freed).
    const auto echo = device.responder;
    for (int round = 0; round < 12; ++round) {
        HCHANNEL h = NewChannel();
        ASSERT_EQ(Exchange(h, Request(1)), BRELERR_Success);
        std::atomic<bool> inside{false};
        device.responder = [&](const Packet &request) {
            if (SequenceOf(request) == 0x0A) {
                inside = true;
                std::this_thread::sleep_for(std::chrono::milliseconds(60));
            }
            device.Queue(MakePacket(16, SequenceOf(request), kCommand));
        };
        int first = -1;
        int third = -1;
        std::thread slow([&] { first = Exchange(h, Request(0x0A)); });
        while (!inside)
            std::this_thread::yield();
        std::thread late([&] {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
            third = Exchange(h, Request(0x0B));
        });
        EXPECT_EQ(BrelClose(h), BRELERR_Success) << round;
        slow.join();
        late.join();
        EXPECT_EQ(first, BRELERR_Success) << round;
        EXPECT_TRUE(third == BRELERR_Success || third == BRELERR_InvalidParameter) << round << ": " << third;
        EXPECT_EQ(Exchange(h, Request(0x0C)), BRELERR_InvalidParameter) << round;
        device.responder = echo;
    }
}

TEST_F(ChannelTest, BadArgumentsAreRefusedBeforeAnythingIsSent)
{
    HCHANNEL h = NewChannel();
    const Packet request = Request(1);
    std::uint8_t reply[64];
    EXPECT_EQ(BrelPacketExchangeSpecifyTimeout(h, request.data(), reply, 7, 0), BRELERR_InvalidParameter);
    EXPECT_EQ(BrelPacketExchangeSpecifyTimeout(h, request.data(), reply, 64, -1), BRELERR_InvalidParameter);
    EXPECT_EQ(BrelPacketExchangeSpecifyTimeout(h, nullptr, reply, 64, 0), BRELERR_InvalidParameter);
    EXPECT_EQ(BrelPacketExchangeSpecifyTimeout(h, request.data(), nullptr, 64, 0), BRELERR_InvalidParameter);
    std::uint8_t fake[256] = {};
    EXPECT_EQ(BrelPacketExchangeSpecifyTimeout(reinterpret_cast<HCHANNEL>(fake), request.data(), reply, 64, 0),
              BRELERR_InvalidParameter);
    EXPECT_TRUE(device.opens.empty());
    EXPECT_TRUE(device.written.empty());
}

TEST_F(ChannelTest, PacketSizesOutsideEightTo4096GiveInvalidParameterAndWriteNothing)
{
    HCHANNEL h = NewChannel();
    for (std::uint16_t size : {std::uint16_t(7), std::uint16_t(4097), std::uint16_t(0)}) {
        const Packet p = MakePacket(size, 1, kCommand, 0, 4200);
        EXPECT_EQ(Exchange(h, p), BRELERR_InvalidParameter) << size;
    }
    EXPECT_TRUE(device.written.empty());
    // Bits 14 and 15 of the size field are not part of the size.
    ASSERT_EQ(Exchange(h, MakePacket(0xC010, 2, kCommand, 0, 16)), BRELERR_Success);
    ASSERT_EQ(device.written.size(), 1u);
    EXPECT_EQ(device.written[0].size(), 16u);
    ASSERT_EQ(Exchange(h, MakePacket(4096, 3, kCommand)), BRELERR_Success);
    EXPECT_EQ(device.written[1].size(), 4096u);
}

TEST_F(ChannelTest, RepliesWithTheWrongSequenceAreSkippedTwice)
{
    HCHANNEL h = NewChannel();
    device.ReplyNext({MakePacket(16, 7, kCommand), MakePacket(16, 8, kCommand), MakePacket(16, 0x51, kCommand)});
    Packet reply;
    EXPECT_EQ(Exchange(h, Request(0x51), 64, 0, &reply), BRELERR_Success);
    EXPECT_EQ(SequenceOf(reply), 0x51);

    device.ReplyNext({MakePacket(16, 7, kCommand), MakePacket(16, 8, kCommand), MakePacket(16, 9, kCommand),
                      MakePacket(16, 0x52, kCommand)});
    EXPECT_EQ(Exchange(h, Request(0x52)), BRELERR_ProtocolError);
}

TEST_F(ChannelTest, ErrorRepliesAndSizeFieldsEndInTheirCodes)
{
    HCHANNEL h = NewChannel();
    const std::uint16_t s = 0x60;
    Packet oversized = MakePacket(200, s, kCommand, 0, 16);  // 16 bytes sent, size field 200
    const struct { const char *name; Packet reply; std::int32_t buffer; int error; } cases[] = {
        {"access denied", ErrorReply(s, 0xFFFF0004u), 64, BRELERR_AccessDenied},
        {"other word", ErrorReply(s, 0xFFFF0001u), 64, BRELERR_CommandFailed},
        {"zero word", ErrorReply(s, 0), 64, BRELERR_CommandFailed},
        {"short error reply", ErrorReply(s, 0xFFFF0004u, 11), 64, BRELERR_CommandFailed},
        {"bare error header", ErrorReply(s, 0xFFFF0004u, 8), 64, BRELERR_CommandFailed},
        {"size above the buffer, bytes fit", oversized, 64, BRELERR_BufferTooSmall},
        {"size above the bytes received", MakePacket(40, s, kCommand, 0, 16), 64, BRELERR_ProtocolError},
        {"runt", Packet(5, 0), 64, BRELERR_ProtocolError},
        {"size equal to the buffer", MakePacket(64, s, kCommand), 64, BRELERR_Success},
    };
    for (const auto &c : cases) {
        device.ReplyNext({c.reply});
        EXPECT_EQ(Exchange(h, Request(s), c.buffer), c.error) << c.name;
    }
}

TEST_F(ChannelTest, BrokenDeviceRefusesUntilReset)
{
    HCHANNEL h = NewChannel();
    ASSERT_EQ(Exchange(h, Request(1)), BRELERR_Success);
    device.QueueError(EIO);
    device.responder = nullptr;
    EXPECT_EQ(Exchange(h, Request(2)), BRELERR_BrokenPipe);  // read failed: the device is broken
    EXPECT_EQ(BrelNeedsReset(h), 1);
    const std::size_t writes = device.written.size();
    EXPECT_EQ(Exchange(h, Request(3)), BRELERR_BrokenPipe);
    EXPECT_EQ(device.written.size(), writes);  // refused without sending
    std::uint8_t buffer[16];
    EXPECT_EQ(BrelSend(h, Request(4).data()), BRELERR_BrokenPipe);
    EXPECT_EQ(BrelRecv(h, buffer, sizeof(buffer)), BRELERR_BrokenPipe);

    device.clock.sleeps.clear();
    EXPECT_EQ(BrelReset(h), BRELERR_Success);
    // The old device channel is put aside for 100 ms, a new one opened, then 100 ms before draining.
    EXPECT_EQ(device.clock.sleeps, (std::vector<std::uint32_t>{100, 100}));
    EXPECT_EQ(device.closes.size(), 1u);
    EXPECT_EQ(BrelNeedsReset(h), 0);
    device.responder = [this](const Packet &r) { device.Queue(MakePacket(16, SequenceOf(r), kCommand)); };
    EXPECT_EQ(Exchange(h, Request(5)), BRELERR_Success);
}

TEST_F(ChannelTest, WriteFailuresMarkTheChannelAsTheyShould)
{
    HCHANNEL h = NewChannel();
    ASSERT_EQ(Exchange(h, Request(1)), BRELERR_Success);
    // A closed peer (EPIPE) is a broken device.
    device.writeErrors = {EPIPE};
    EXPECT_EQ(Exchange(h, Request(2)), BRELERR_BrokenPipe);
    EXPECT_EQ(BrelNeedsReset(h), 1);
    ASSERT_EQ(BrelReset(h), BRELERR_Success);

    // A device busy for ten writes takes the eleventh, 50 ms apart.
    device.clock.sleeps.clear();
    device.writeErrors = std::deque<int>(10, EBUSY);
    EXPECT_EQ(Exchange(h, Request(3)), BRELERR_Success);
    EXPECT_EQ(device.clock.SleepsOf(50).size(), 10u);
    // Busy for all eleven: busy, and the channel needs a reset.
    device.writeErrors = std::deque<int>(11, EBUSY);
    EXPECT_EQ(Exchange(h, Request(4)), BRELERR_Busy);
    EXPECT_EQ(BrelNeedsReset(h), 1);
}

TEST_F(ChannelTest, DeviceOpenFailures)
{
    device.present = {0, 1, 3};
    device.openResult[0] = device.openResult[1] = ScriptedDevice::OpenResult::Busy;
    HCHANNEL h = NewChannel();
    EXPECT_EQ(Exchange(h, Request(1)), BRELERR_NotFound);  // every device in use
    // Five rounds over the two counted devices, 2 s apart.
    EXPECT_EQ(device.opens.size(), 10u);
    EXPECT_EQ(device.clock.SleepsOf(2000).size(), 4u);
    EXPECT_EQ(BrelNeedsReset(h), 1);

    device.opens.clear();
    device.clock.sleeps.clear();
    device.openResult[0] = device.openResult[1] = ScriptedDevice::OpenResult::Denied;
    EXPECT_EQ(Exchange(h, Request(2)), BRELERR_AccessDenied);  // at once
    EXPECT_EQ(device.opens.size(), 1u);
    EXPECT_TRUE(device.clock.SleepsOf(2000).empty());

    device.openResult[0] = ScriptedDevice::OpenResult::Busy;
    device.openResult[1] = ScriptedDevice::OpenResult::Free;
    EXPECT_EQ(Exchange(h, Request(3)), BRELERR_Success);  // the busy device is skipped
}

TEST_F(ChannelTest, NoDevicesGiveNoDevice)
{
    device.present = {};
    HCHANNEL h = NewChannel();
    EXPECT_EQ(Exchange(h, Request(1)), BRELERR_NoDevice);
    EXPECT_TRUE(device.clock.SleepsOf(2000).empty());  // no retry
}

TEST_F(ChannelTest, ResetAndVerifyGivesUpAfterSixtySeconds)
{
    device.openResult[0] = device.openResult[1] = ScriptedDevice::OpenResult::Busy;
    HCHANNEL h = NewChannel();
    EXPECT_EQ(BrelResetAndVerify(h, 0), BRELERR_Timeout);
    const std::int64_t elapsed = device.clock.ms;
    EXPECT_GT(elapsed, 60000);
    // One round (five opens 2 s apart, then a 1 s step) later than 60 s at the most.
    EXPECT_LE(elapsed, 60000 + 9000 + 1000);
    EXPECT_FALSE(device.clock.SleepsOf(1000).empty());
}

TEST_F(ChannelTest, ResetAndVerifyStopsAtOnceOnFatalErrors)
{
    const struct { std::set<int> present; ScriptedDevice::OpenResult open; int error; } cases[] = {
        {{0, 1}, ScriptedDevice::OpenResult::Denied, BRELERR_AccessDenied},
        {{}, ScriptedDevice::OpenResult::Free, BRELERR_NoDevice},
    };
    for (const auto &c : cases) {
        device.present = c.present;
        device.openResult[0] = device.openResult[1] = c.open;
        device.clock = VirtualClock();
        HCHANNEL h = NewChannel();
        EXPECT_EQ(BrelResetAndVerify(h, 0), c.error);
        EXPECT_LT(device.clock.ms, 1000);
        BrelClose(h);
        BrelTerminate();
        initialised = false;
    }
}

TEST_F(ChannelTest, ResetAndVerifySucceedsOnceThePingAnswers)
{
    HCHANNEL h = NewChannel();
    int pings = 0;
    device.responder = [&](const Packet &r) {
        if (++pings >= 3)
            device.Queue(MakePacket(16, SequenceOf(r), 0x0FFF));
    };
    EXPECT_EQ(BrelResetAndVerify(h, 0), BRELERR_Success);
    EXPECT_EQ(pings, 3);
    EXPECT_LT(device.clock.ms, 60000);
}

TEST_F(ChannelTest, ReceiveTimeoutsCountWholeDeviceWaits)
{
    HCHANNEL h = NewChannel();
    ASSERT_EQ(Exchange(h, Request(1)), BRELERR_Success);
    device.responder = nullptr;
    const struct { std::int32_t timeout; std::size_t waits; std::int64_t elapsed; } cases[] = {
        {1500, 1, 6000},    // 2 whole seconds have passed after the first 6 s wait
        {10000, 2, 12000},  // the wait that ends past 10 s is the last
        {6000, 1, 6000},
        {6001, 2, 12000},
    };
    for (const auto &c : cases) {
        device.pollWaits.clear();
        device.clock.ms = 0;
        EXPECT_EQ(Exchange(h, Request(2), 64, c.timeout), BRELERR_TryAgain) << c.timeout;
        EXPECT_EQ(device.pollWaits, std::vector<int>(c.waits, 6000)) << c.timeout;
        EXPECT_EQ(device.clock.ms, c.elapsed) << c.timeout;
    }
    // The channel's own timeout (15000 ms by default) applies to a timeout of 0.
    device.pollWaits.clear();
    EXPECT_EQ(Exchange(h, Request(3), 64, 0), BRELERR_TryAgain);
    EXPECT_EQ(device.pollWaits.size(), 3u);
    EXPECT_EQ(BrelNeedsReset(h), 0);  // a timeout does not break the channel
}

TEST_F(ChannelTest, DrainDiscardsQueuedPacketsBeforeTheFirstRequest)
{
    device.dataAtFirstOpen = true;  // junk at the first open: the poll test sees data (no-poll road)
    HCHANNEL h = NewChannel();
    // With the junk, ten stale packets: eight go in the drain, the other two are mismatching
    // replies that the exchange skips.
    for (int i = 0; i < 9; ++i)
        device.Queue(MakePacket(16, static_cast<std::uint16_t>(0xBAD0 + i), kCommand));
    Packet reply;
    EXPECT_EQ(Exchange(h, Request(0x77), 64, 0, &reply), BRELERR_Success);
    EXPECT_EQ(SequenceOf(reply), 0x77);
    EXPECT_TRUE(device.incoming.empty());
    EXPECT_EQ(device.pollWaits.size(), 1u);  // only the test at open: receives do not poll
}

TEST_F(ChannelTest, InitCallbackRunsAtEveryPreparation)
{
    HCHANNEL h = NewChannel();
    struct Context
    {
        int calls = 0;
        int result = 0;
        int resetFromInside = -1;
        int exchangeFromInside = -1;
    } context;
    auto callback = [](HCHANNEL channel, void *raw) -> int {
        auto *c = static_cast<Context *>(raw);
        ++c->calls;
        c->resetFromInside = BrelReset(channel);
        const Packet p = MakePacket(16, 0x99, kCommand);
        std::uint8_t reply[16];
        c->exchangeFromInside = BrelPacketExchange(channel, p.data(), reply, sizeof(reply));
        return c->result;
    };
    ASSERT_EQ(BrelSetInitCallback(h, callback, &context), BRELERR_Success);
    EXPECT_EQ(Exchange(h, Request(1)), BRELERR_Success);
    EXPECT_EQ(context.calls, 1);
    EXPECT_EQ(context.resetFromInside, BRELERR_InvalidParameter);  // no reset inside preparation
    EXPECT_EQ(context.exchangeFromInside, BRELERR_Success);        // exchanges go straight through

    const struct { int result; int error; } cases[] = {{BRELERR_AccessDenied, BRELERR_AccessDenied},
                                                       {BRELERR_CommandFailed, BRELERR_BrokenPipe},
                                                       {1, BRELERR_BrokenPipe}};
    for (const auto &c : cases) {
        context.result = c.result;
        EXPECT_EQ(BrelResetSpecial(h, 1), c.error);
        EXPECT_EQ(device.closes.size(), device.opens.size());  // the failed device channel is closed
        EXPECT_EQ(BrelNeedsReset(h), 1);
    }
}

TEST_F(ChannelTest, TimeoutsAndAutoReset)
{
    HCHANNEL h = NewChannel();
    std::int32_t t = 0;
    EXPECT_EQ(BrelGetDefaultRecvTimeout(&t), BRELERR_Success);
    EXPECT_EQ(t, 15000);
    EXPECT_EQ(BrelGetRecvTimeout(h, &t), BRELERR_Success);
    EXPECT_EQ(t, 15000);
    EXPECT_EQ(BrelSetDefaultRecvTimeout(0), BRELERR_InvalidParameter);
    EXPECT_EQ(BrelSetDefaultRecvTimeout(-5), BRELERR_InvalidParameter);
    EXPECT_EQ(BrelSetDefaultRecvTimeout(3000), BRELERR_Success);
    EXPECT_EQ(BrelGetRecvTimeout(h, &t), BRELERR_Success);
    EXPECT_EQ(t, 15000);  // only channels created afterwards
    EXPECT_EQ(BrelSetRecvTimeout(h, -1), BRELERR_InvalidParameter);
    EXPECT_EQ(BrelSetRecvTimeout(h, 0), BRELERR_Success);
    EXPECT_EQ(BrelGetRecvTimeout(h, &t), BRELERR_Success);
    EXPECT_EQ(t, 3000);

    // With auto reset, a failure that breaks the channel resets it and tries once more.
    std::uint32_t autoReset = 7;
    EXPECT_EQ(BrelGetAutoReset(h, &autoReset), BRELERR_Success);
    EXPECT_EQ(autoReset, 0u);
    ASSERT_EQ(BrelSetAutoReset(h, 1), BRELERR_Success);
    ASSERT_EQ(Exchange(h, Request(1)), BRELERR_Success);
    device.writeErrors = {EIO};
    EXPECT_EQ(Exchange(h, Request(2)), BRELERR_Success);
    EXPECT_EQ(device.closes.size(), 1u);
    std::uint8_t key[32];
    std::uint32_t length = sizeof(key);
    EXPECT_EQ(BrelGetSessionKey(h, key, &length), BRELERR_NotSupported);  // channels run in the clear
}

TEST_F(ChannelTest, SendAndReceiveSeparately)
{
    HCHANNEL h = NewChannel();
    device.responder = nullptr;
    ASSERT_EQ(BrelSend(h, Request(9).data()), BRELERR_Success);
    EXPECT_EQ(device.written.size(), 1u);
    std::uint8_t buffer[32];
    device.Queue(MakePacket(16, 9, kCommand));
    EXPECT_EQ(BrelRecvSpecifyTimeout(h, buffer, sizeof(buffer), 1000), BRELERR_Success);
    device.Queue(MakePacket(64, 9, kCommand, 0, 16));
    EXPECT_EQ(BrelRecvSpecifyTimeout(h, buffer, sizeof(buffer), 1000), BRELERR_BufferTooSmall);
    device.Queue(MakePacket(24, 9, kCommand, 0, 16));
    EXPECT_EQ(BrelRecvSpecifyTimeout(h, buffer, sizeof(buffer), 1000), BRELERR_ProtocolError);
    device.Queue(ErrorReply(9, 0xFFFF0004u, 10));  // error replies are delivered as they are
    EXPECT_EQ(BrelRecvSpecifyTimeout(h, buffer, sizeof(buffer), 1000), BRELERR_Success);
    EXPECT_EQ(BrelRecvSpecifyTimeout(h, buffer, 7, 1000), BRELERR_InvalidParameter);
}

TEST_F(ChannelTest, TerminateClosesWhatIsLeftAndRefusesANegativeCount)
{
    DebugLogOpen(nullptr, root->path("/brel.log").c_str(), nullptr);
    HCHANNEL a = NewChannel();
    HCHANNEL b = NewChannel();
    ASSERT_EQ(Exchange(a, Request(1)), BRELERR_Success);
    ASSERT_EQ(Exchange(b, Request(2)), BRELERR_Success);
    BrelTerminate();
    initialised = false;
    EXPECT_EQ(device.closes.size(), 2u);
    BrelTerminate();
    HCHANNEL c = nullptr;
    EXPECT_EQ(BrelCreate(&c), BRELERR_NotReady);  // the count stayed at 0
    DebugLogReset();
    EXPECT_NE(root->readFile("/brel.log").find("BrelTerminate: Negative init count!"), std::string::npos);
}

TEST_F(ChannelTest, ReleasedDevicesAreGivenBackAndOpenedAgainByTheNextExchange)
{
    HCHANNEL a = NewChannel();
    HCHANNEL b = NewChannel();
    HCHANNEL idle = NewChannel();  // never exchanged: holds no device
    ASSERT_EQ(Exchange(a, Request(1)), BRELERR_Success);
    ASSERT_EQ(Exchange(b, Request(2)), BRELERR_Success);
    ASSERT_EQ(device.opens.size(), 2u);
    device.clock.sleeps.clear();

    BrelReleaseDevices();
    EXPECT_EQ(device.closes.size(), 2u);  // both devices, at once
    EXPECT_TRUE(device.clock.SleepsOf(1000).empty()) << "giving a device back is no channel close";
    EXPECT_EQ(BrelNeedsReset(a), 1);
    EXPECT_EQ(BrelNeedsReset(idle), 1);

    // The channels stay: each opens a device again when it is used next.
    Packet reply;
    ASSERT_EQ(Exchange(a, Request(3), 64, 0, &reply), BRELERR_Success);
    EXPECT_EQ(SequenceOf(reply), 3);
    EXPECT_EQ(device.opens.size(), 3u);
    EXPECT_EQ(BrelNeedsReset(a), 0);
    EXPECT_EQ(BrelNeedsReset(b), 1);

    // A closed channel is left alone, and a second release finds nothing more to give back.
    EXPECT_EQ(BrelClose(b), BRELERR_Success);
    BrelReleaseDevices();
    BrelReleaseDevices();
    EXPECT_EQ(device.closes.size(), 3u);
}

TEST_F(ChannelTest, DevicesFoundUnreachableAreTriedOnceWithoutWaitsUntilOneOpens)
{
    device.openResult[0] = device.openResult[1] = ScriptedDevice::OpenResult::Busy;
    HCHANNEL h = NewChannel();
    // A plain exchange that finds no device is no verdict yet.
    EXPECT_EQ(Exchange(h, Request(1)), BRELERR_NotFound);
    EXPECT_FALSE(BrelDevicesUnreachable());
    // The reset-and-verify's full minute is.
    EXPECT_EQ(BrelResetAndVerify(h, 0), BRELERR_Timeout);
    EXPECT_TRUE(BrelDevicesUnreachable());

    // From now on: one round over the devices, no waits, for exchanges and resets alike.
    device.opens.clear();
    device.clock = VirtualClock();
    EXPECT_EQ(Exchange(h, Request(2)), BRELERR_NotFound);
    EXPECT_EQ(BrelResetAndVerify(h, 0), BRELERR_Timeout);
    EXPECT_EQ(device.opens.size(), 4u);
    EXPECT_TRUE(device.clock.SleepsOf(2000).empty());
    EXPECT_TRUE(device.clock.SleepsOf(1000).empty());
    EXPECT_LT(device.clock.ms, 1000);

    // A device that opens again ends it: the next failures get all their opens again.
    device.openResult[1] = ScriptedDevice::OpenResult::Free;
    EXPECT_EQ(Exchange(h, Request(3)), BRELERR_Success);
    EXPECT_FALSE(BrelDevicesUnreachable());
    device.openResult[1] = ScriptedDevice::OpenResult::Busy;
    BrelReleaseDevices();
    device.opens.clear();
    EXPECT_EQ(Exchange(h, Request(4)), BRELERR_NotFound);
    EXPECT_EQ(device.opens.size(), 10u);
}

TEST_F(ChannelTest, AResetThatOpenedADeviceOnceGivesNoUnreachableVerdict)
{
    // The first round opens a device whose ping gets no answer; from then on every device is
    // busy. The reset gives up, but it did open a device: the controller is not unreachable.
    HCHANNEL h = NewChannel();
    device.responder = [&](const Packet &) {
        device.openResult[0] = device.openResult[1] = ScriptedDevice::OpenResult::Busy;
    };
    EXPECT_EQ(BrelResetAndVerify(h, 0), BRELERR_Timeout);
    EXPECT_FALSE(BrelDevicesUnreachable());
}

TEST_F(ChannelTest, AModuleStartedAfreshTriesUnreachableDevicesInFullAgain)
{
    device.openResult[0] = device.openResult[1] = ScriptedDevice::OpenResult::Busy;
    HCHANNEL h = NewChannel();
    ASSERT_EQ(BrelResetAndVerify(h, 0), BRELERR_Timeout);
    ASSERT_TRUE(BrelDevicesUnreachable());
    BrelClose(h);
    BrelTerminate();
    initialised = false;
    Init();
    EXPECT_FALSE(BrelDevicesUnreachable());
    device.opens.clear();
    EXPECT_EQ(Exchange(NewChannel(), Request(1)), BRELERR_NotFound);
    EXPECT_EQ(device.opens.size(), 10u);
}

#endif  // VEK_TESTBED
