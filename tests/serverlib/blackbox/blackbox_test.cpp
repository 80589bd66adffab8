// The log-store client on a scripted device: request layout, argument checks, the shared channel
// with its own module reference, sequence numbers and the one retry after a reset.
#include "talvsrv/blackbox.h"

#ifdef VEK_TESTBED

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <deque>
#include <functional>
#include <string>
#include <vector>

#include "../channel/scripteddevice.h"

using namespace talvsrv;

namespace {

// Checks the log-store client byte by byte against a device whose replies the tests write
// themselves. A test queues an action, calls a client function, then compares the packet in
// device.written and the returned value; with nothing queued the device answers with result 0. The
// fixture holds the queue and the number of library references still to be released, so a test
// that releases one itself must lower that number too. Requests carry a group number at offset 8,
// an operation code at 12 and their operands after it.
std::uint32_t U32(const Packet &p, std::size_t offset)
{
    std::uint32_t v;
    std::memcpy(&v, p.data() + offset, 4);
    return v;
}

void Put32(Packet &p, std::size_t offset, std::uint32_t v) { std::memcpy(p.data() + offset, &v, 4); }

std::string TextAt(const Packet &p, std::size_t offset)
{
    return std::string(reinterpret_cast<const char *>(p.data() + offset));
}

// The step 13 is odd, so the pattern repeats only after 256 bytes; seed 9 gives 9, 22, 35. A copy
// that is off by a few bytes therefore fails the comparison.
Packet Bytes(std::size_t n, std::uint8_t seed)
{
    Packet b(n);
    for (std::size_t i = 0; i < n; ++i)
        b[i] = static_cast<std::uint8_t>(seed + i * 13);
    return b;
}

// Turns the scripted device into a log store that answers from a queue. Init takes the module
// reference of an ordinary caller, and Open adds the library's own.
class BlackboxTest : public ChannelTest
{
protected:
    // What the store does with the next request: answer (the reply edited by `edit`), fail the
    // read with an errno, or stay silent.
    struct Action
    {
        int readError = 0;
        bool silent = false;
        std::function<void(Packet &reply)> edit;
    };

    void SetUp() override
    {
        ChannelTest::SetUp();
        // A skip in the base SetUp returns only from that function, so it has to be asked for
        // again here.
        if (IsSkipped())
            return;
        device.responder = [this](const Packet &request) {
            Action a;
            // Each request that reaches the device takes one action off the front, a resend
            // included. An empty queue leaves the default Action, whose reply the client reports
            // as result 0.
            if (!actions.empty()) {
                a = actions.front();
                actions.pop_front();
            }
            if (a.silent)
                return;
            if (a.readError) {
                device.QueueError(a.readError);
                return;
            }
            Packet reply = MakePacket(kBlackboxReplySize, SequenceOf(request), 0, kBlackboxServiceId);
            if (a.edit)
                a.edit(reply);
            device.Queue(reply);
        };
        Init();  // the caller's module reference
    }
    void TearDown() override
    {
        // Releases what Open still counts, before the base class tears down. The loop ends with
        // held at -1, but gtest builds a new fixture for each test.
        while (held-- > 0)
            TerminateBlackboxLibrary();
        ChannelTest::TearDown();
    }
    void Open()
    {
        // A second Init gives 1 as well, so the value tells success and not the count. If it
        // fails, ASSERT leaves Open before held rises, and TearDown releases nothing that was not
        // taken.
        ASSERT_EQ(InitBlackboxLibrary(), 1u);
        ++held;
    }
    // The next reply carries these u32 words.
    void Answer(std::vector<std::pair<std::size_t, std::uint32_t>> words)
    {
        Action a;
        // words is captured by value because the edit runs later, when the request arrives and the
        // argument is gone.
        a.edit = [words](Packet &reply) {
            for (const auto &w : words)
                Put32(reply, w.first, w.second);
        };
        actions.push_back(a);
    }
    const Packet &Last() const { return device.written.back(); }

    std::deque<Action> actions;
    // Library references still to be released. A test that calls TerminateBlackboxLibrary to undo
    // an Open lowers this as well, or TearDown would release once too often.
    int held = 0;
};

}  // namespace

TEST_F(BlackboxTest, RequestsAreNumberedFromOneAndRefusalsSendNothing)
{
    Open();
    std::uint32_t handle = 77;
    // Records start at offset 32, and 32 + 976 = 1008 fills the request, so 977 bytes are one too
    // many. Descriptions come in steps of 96: 100 is no multiple, and 1056 = 11 * 96 would end at
    // 28 + 1056 = 1084.
    const Packet list96(96, 1), list100(100, 1), list1056(1056, 1), record977(977, 2);
    // The feeder name lies at offsets 16 to 47, so 31 characters and a terminator fit and these 32
    // do not.
    const char longName[] = "abcdefghijklmnopqrstuvwxyz012345";  // 32 characters
    const std::uint32_t filter[1] = {1};
    // Several cases sit one past a limit: class and code 256 after 255, a directory name of 40
    // after 39. A filter of 246 words would end at 28 + 246 * 4 = 1012, while 245 end exactly at
    // 1008. A text of 976 characters is 977 bytes with its terminator, and a mode of 8 characters
    // needs 9 bytes where offsets 60 to 67 give 8.
    const struct { const char *what; std::function<std::int64_t()> call; } refused[] = {
        {"class 0", [&] { return RegisterBlackboxFeeder("VEK", 0, 0, 976, &handle); }},
        {"class 256", [&] { return RegisterBlackboxFeeder("VEK", 256, 0, 976, &handle); }},
        {"null name", [&] { return RegisterBlackboxFeeder(nullptr, 7, 0, 976, &handle); }},
        {"null handle", [&] { return RegisterBlackboxFeeder("VEK", 7, 0, 976, nullptr); }},
        {"size 0", [&] { return RegisterBlackboxFeeder("VEK", 7, 0, 0, &handle); }},
        {"bit 27", [&] { return RegisterBlackboxFeeder("VEK", 7, kBlackboxArrayFeederFlag, 976, &handle); }},
        {"long feeder name", [&] { return RegisterBlackboxFeeder(longName, 7, 0, 976, &handle); }},
        {"array count 0", [&] { return RegisterBlackboxArrayFeeder("VEK", 7, 0, 16, 0, &handle); }},
        {"null class name", [&] { return AllocateBlackboxClass(nullptr); }},
        {"long class name", [&] { return AllocateBlackboxClass(longName); }},
        {"unregister 0", [&] { return UnregisterBlackboxFeeder(0); }},
        {"code 256", [&] { return SetBlackboxFeederCode(100, 256); }},
        {"code on handle 0", [&] { return SetBlackboxFeederCode(0, 2); }},
        {"100-byte description", [&] { return DescribeBlackboxField(100, 100, list100.data()); }},
        {"1056-byte description", [&] { return DescribeBlackboxCode(100, 1056, list1056.data()); }},
        {"0-byte description", [&] { return DescribeBlackboxClass(100, 0, list96.data()); }},
        {"null description", [&] { return DescribeBlackboxCode(100, 96, nullptr); }},
        {"description on handle 0", [&] { return DescribeBlackboxCode(0, 96, list96.data()); }},
        {"filter of 246", [&] { return SetBlackboxFilter(100, 1, 246, filter); }},
        {"null filter", [&] { return SetBlackboxFilter(100, 1, 1, nullptr); }},
        {"977-byte record", [&] { return LogBlackboxData(100, record977.data(), 977); }},
        {"null record", [&] { return LogBlackboxData(100, nullptr, 5); }},
        {"record on handle 0", [&] { return LogBlackboxData(0, record977.data(), 5); }},
        {"negative instance", [&] { return LogBlackboxDataInstance(100, -1, 0, record977.data(), 5); }},
        {"negative field", [&] { return LogBlackboxDataInstance(100, 0, -1, record977.data(), 5); }},
        {"null text", [&] { return LogBlackboxText(100, nullptr); }},
        {"text of 976", [&] { return LogBlackboxText(100, std::string(976, 't').c_str()); }},
        {"open null name", [&] { return OpenBlackboxFile(nullptr, "r"); }},
        {"open long name", [&] { return OpenBlackboxFile(longName, "r"); }},
        {"open long mode", [&] { return OpenBlackboxFile("f", "rwabrwab"); }},
        {"read handle 0", [&] { char b[8]; return ReadBlackboxFile(0, b, 8); }},
        {"read null buffer", [&] { return ReadBlackboxFile(3, nullptr, 8); }},
        {"write handle 0", [&] { return WriteBlackboxFile(0, "x", 1); }},
        {"close handle 0", [&] { return CloseBlackboxFile(0); }},
        {"seek origin 3", [&] { return SeekBlackboxFile(3, 0, 3); }},
        {"delete null", [&] { return DeleteBlackboxFile(nullptr); }},
        {"size of null", [&] { return GetBlackboxFileSize(nullptr); }},
        {"directory of 40", [&] { return OpenBlackboxDir(std::string(40, 'd').c_str()); }},
        {"change to null", [&] { return ChangeBlackboxDir(nullptr); }},
        {"read dir handle 0", [&] { BLACKBOX_DIR_ENTRY e; return ReadBlackboxDir(0, &e); }},
        {"read dir null entry", [&] { return ReadBlackboxDir(3, nullptr); }},
        {"close dir 0", [&] { return CloseBlackboxDir(0); }},
        {"rewind dir 0", [&] { return RewindBlackboxDir(0); }},
    };
    // Nothing clears device.written in this loop, so a packet sent by mistake fails its own case
    // and those after it; the first name printed is the one to look at.
    for (const auto &c : refused) {
        EXPECT_EQ(c.call(), -1) << c.what;
        EXPECT_TRUE(device.written.empty()) << c.what;
    }
    EXPECT_EQ(handle, 77u);

    // The first request sent carries 1, the next 2.
    ASSERT_EQ(AllocateBlackboxClass("VEK"), 0);
    ASSERT_EQ(SetBlackboxFeederCode(100, 2), 0);
    ASSERT_EQ(device.written.size(), 2u);
    // The numbers 1 and 2 also show that the refused calls used up none.
    for (int i = 0; i < 2; ++i) {
        const Packet &p = device.written[static_cast<std::size_t>(i)];
        ASSERT_EQ(p.size(), kBlackboxRequestSize);
        BRELHDR h;
        std::memcpy(&h, p.data(), sizeof(h));
        EXPECT_EQ(h.PacketSize, kBlackboxRequestSize);
        EXPECT_EQ(h.SequenceNumber, i + 1);
        EXPECT_EQ(h.Command, 0);
        EXPECT_EQ(h.ServiceId, 17);
        EXPECT_EQ(h.Flags, 0);
    }
}

// Sends 0x10001 requests, one more than a 16-bit number has values. Request i carries i + 1 modulo
// 0x10000, so index 0xFFFE gives 0xFFFF, 0xFFFF gives 0 and 0x10000 gives 1.
TEST_F(BlackboxTest, SequenceNumberFollowsFFFFWithZero)
{
    Open();
    std::vector<std::uint16_t> sequences;
    for (int i = 0; i < 0x10001; ++i) {
        ASSERT_EQ(UnregisterBlackboxFeeder(5), 0);
        sequences.push_back(SequenceOf(device.written.back()));
        device.written.clear();
    }
    EXPECT_EQ(sequences.front(), 1);
    EXPECT_EQ(sequences[0xFFFE], 0xFFFF);
    EXPECT_EQ(sequences[0xFFFF], 0);
    EXPECT_EQ(sequences[0x10000], 1);
}

// Runs one table over the description, record, code, filter and unregister requests; each row must
// send one packet and return the store's 3 unchanged.
TEST_F(BlackboxTest, EventRequestsCarryTheirOperands)
{
    Open();
    const Packet d96 = Bytes(96, 3), d960 = Bytes(960, 5), r976 = Bytes(976, 7);
    const std::uint32_t filter[3] = {4, 5, 6};
    struct Case
    {
        const char *what;
        std::function<int()> call;
        std::uint32_t code;
        std::vector<std::pair<std::size_t, std::uint32_t>> words;
        // Where the payload must start. Rows without a payload expect four zero bytes here
        // instead, which shows that nothing follows the last operand.
        std::size_t bytesAt;
        Packet bytes;
    };
    // Descriptions start at 28 and records at 32. Text is sent with its terminator, so "hello"
    // counts 6. The two instance overloads use different codes: 8 with a field, 9 without, where
    // the field word stays 0. The static row has a valid pointer and length 0, which is accepted,
    // and the zeros at 32 show that nothing was copied. The filter words 4, 5, 6 lie at 28, 32 and
    // 36, so 40 must be zero.
    const Case cases[] = {
        {"code 96", [&] { return DescribeBlackboxCode(9, 96, d96.data()); }, 4, {{16, 9}, {20, 2}, {24, 96}}, 28, d96},
        {"field 960", [&] { return DescribeBlackboxField(9, 960, d960.data()); }, 4, {{16, 9}, {20, 3}, {24, 960}}, 28,
         d960},
        {"class 192", [&] { return DescribeBlackboxClass(9, 192, d960.data()); }, 4, {{16, 9}, {20, 1}, {24, 192}}, 28,
         Packet(d960.begin(), d960.begin() + 192)},
        {"record 976", [&] { return LogBlackboxData(9, r976.data(), 976); }, 6, {{16, 9}, {20, 976}, {24, 0}, {28, 0}},
         32, r976},
        {"text", [&] { return LogBlackboxText(9, "hello"); }, 6, {{16, 9}, {20, 6}}, 32, Packet{'h', 'e', 'l', 'l', 'o', 0}},
        {"array", [&] { return LogBlackboxDataArray(9, r976.data(), 10); }, 7, {{20, 10}}, 32,
         Packet(r976.begin(), r976.begin() + 10)},
        {"instance and field", [&] { return LogBlackboxDataInstance(9, 3, 4, r976.data(), 2); }, 8,
         {{20, 2}, {24, 3}, {28, 4}}, 32, Packet(r976.begin(), r976.begin() + 2)},
        {"instance", [&] { return LogBlackboxDataInstance(9, 3, r976.data(), 2); }, 9, {{24, 3}, {28, 0}}, 32,
         Packet(r976.begin(), r976.begin() + 2)},
        {"static", [&] { return LogBlackboxDataStatic(9, r976.data(), 0); }, 11, {{20, 0}}, 32, Packet(4, 0)},
        {"set code", [&] { return SetBlackboxFeederCode(9, 255); }, 3, {{16, 9}, {20, 2}, {24, 0}, {28, 255}}, 32,
         Packet(4, 0)},
        {"filter", [&] { return SetBlackboxFilter(9, 2, 3, filter); }, 5, {{16, 9}, {20, 2}, {24, 3}, {28, 4}, {36, 6}},
         40, Packet(4, 0)},
        {"unregister", [&] { return UnregisterBlackboxFeeder(9); }, 2, {{16, 9}}, 20, Packet(4, 0)},
    };
    for (const Case &c : cases) {
        device.written.clear();
        Answer({{8, 3}});
        EXPECT_EQ(c.call(), 3) << c.what << ": the store's result";
        ASSERT_EQ(device.written.size(), 1u) << c.what;
        const Packet &p = Last();
        EXPECT_EQ(U32(p, 8), 2u) << c.what;
        EXPECT_EQ(U32(p, 12), c.code) << c.what;
        for (const auto &w : c.words)
            EXPECT_EQ(U32(p, w.first), w.second) << c.what << " at " << w.first;
        EXPECT_EQ(Packet(p.begin() + static_cast<std::ptrdiff_t>(c.bytesAt),
                         p.begin() + static_cast<std::ptrdiff_t>(c.bytesAt + c.bytes.size())),
                  c.bytes)
            << c.what;
    }
}

// A class number is the result word itself, whereas a feeder handle comes apart from the result,
// at offset 12, and is stored only with result 0.
TEST_F(BlackboxTest, ClassAndFeederRegistration)
{
    Open();
    Answer({{8, 42}});
    EXPECT_EQ(AllocateBlackboxClass("VEK"), 42);
    EXPECT_EQ(U32(Last(), 12), 13u);
    EXPECT_EQ(TextAt(Last(), 20), "VEK");

    std::uint32_t handle = 0;
    Answer({{8, 0}, {12, 0x1234}});
    EXPECT_EQ(RegisterBlackboxFeeder("VEK", 42, 0x02000000, 976, &handle), 0);
    EXPECT_EQ(handle, 0x1234u);
    const Packet &r = Last();
    EXPECT_EQ(U32(r, 12), 1u);
    EXPECT_EQ(TextAt(r, 16), "VEK");
    EXPECT_EQ(U32(r, 48), 42u);
    EXPECT_EQ(U32(r, 52), 0x02000000u);
    EXPECT_EQ(U32(r, 56), 976u);
    EXPECT_EQ(U32(r, 60), 0u);

    Answer({{8, 0}, {12, 0x99}});
    EXPECT_EQ(RegisterBlackboxArrayFeeder("Arr", 255, 0x01, 16, 8, &handle), 0);
    EXPECT_EQ(handle, 0x99u);
    // The caller passed 0x01 and the client added bit 27: 0x08000000 | 0x01. The plain
    // registration refuses that bit, so an array feeder has to come through this call, which also
    // sends the count at 60.
    EXPECT_EQ(U32(Last(), 52), 0x08000001u);
    EXPECT_EQ(U32(Last(), 60), 8u);

    // A refusal of the store leaves the handle alone.
    Answer({{8, 4}, {12, 0x55}});
    EXPECT_EQ(RegisterBlackboxFeeder("VEK", 1, 0, 1, &handle), 4);
    EXPECT_EQ(handle, 0x99u);

    // A failed exchange gives -1.
    actions.push_back({0, true, nullptr});
    EXPECT_EQ(AllocateBlackboxClass("VEK"), -1);
}

TEST_F(BlackboxTest, FileRequestsAndTheirAnswers)
{
    Open();
    // Open: the handle only with result 0.
    Answer({{8, 0}, {20, 31}});
    EXPECT_EQ(OpenBlackboxFile("trace.log", "a+"), 31);
    EXPECT_EQ(U32(Last(), 8), 1u);
    EXPECT_EQ(U32(Last(), 12), 1u);
    EXPECT_EQ(TextAt(Last(), 24), "trace.log");
    EXPECT_EQ(TextAt(Last(), 60), "a+");
    Answer({{8, 2}, {20, 31}});
    EXPECT_EQ(OpenBlackboxFile("trace.log", "r"), -1);

    // Read: 512 asked for 4096, the bytes from 80, bounded by what was asked and what came.
    std::vector<std::uint8_t> buffer(4096, 0xEE);
    Action full;
    full.edit = [](Packet &reply) {
        // The store claims 4000 bytes, far more than was asked, to show that its count alone does
        // not decide how much is copied.
        Put32(reply, 16, 4000);
        for (std::size_t i = 80; i < reply.size(); ++i)
            reply[i] = static_cast<std::uint8_t>(i);
    };
    actions.push_back(full);
    EXPECT_EQ(ReadBlackboxFile(31, buffer.data(), 4096), 512);
    EXPECT_EQ(U32(Last(), 12), 3u);
    EXPECT_EQ(U32(Last(), 20), 31u);
    EXPECT_EQ(U32(Last(), 68), 512u);
    EXPECT_EQ(buffer[0], 80);
    // Byte 511 of the data lies at 80 + 511 = 591 in the reply and holds 591 modulo 256 = 79.
    EXPECT_EQ(buffer[511], static_cast<std::uint8_t>(591));
    EXPECT_EQ(buffer[512], 0xEE);

    std::fill(buffer.begin(), buffer.end(), 0xEE);
    actions.push_back(full);
    EXPECT_EQ(ReadBlackboxFile(31, buffer.data(), 10), 10);
    EXPECT_EQ(U32(Last(), 68), 10u);
    EXPECT_EQ(buffer[10], 0xEE);

    Action shortReply;  // the count says 512, the packet holds 20 bytes of data
    shortReply.edit = [](Packet &reply) {
        // The size in the first two header bytes must shrink with the packet, so that the byte
        // count is the one thing that disagrees. What remains is 100 - 80 = 20 bytes of data.
        reply.resize(100);
        const std::uint16_t size = 100;
        std::memcpy(reply.data(), &size, 2);
        Put32(reply, 16, 512);
    };
    std::fill(buffer.begin(), buffer.end(), 0xEE);
    actions.push_back(shortReply);
    EXPECT_EQ(ReadBlackboxFile(31, buffer.data(), 4096), 20);
    EXPECT_EQ(buffer[20], 0xEE);

    // Write: at most 512 bytes from 80; the count at 16, never above what was sent.
    const Packet data = Bytes(4096, 9);
    Answer({{16, 512}});
    EXPECT_EQ(WriteBlackboxFile(31, data.data(), 4096), 512);
    EXPECT_EQ(U32(Last(), 12), 4u);
    EXPECT_EQ(U32(Last(), 68), 512u);
    EXPECT_EQ(Packet(Last().begin() + 80, Last().begin() + 592), Packet(data.begin(), data.begin() + 512));
    EXPECT_EQ(Packet(Last().begin() + 592, Last().end()), Packet(1008 - 592, 0));
    Answer({{16, 900}});
    // The store claims 900 for the 3 bytes sent. Without the cap, a caller that moves on by the
    // returned count would run past its own data.
    EXPECT_EQ(WriteBlackboxFile(31, data.data(), 3), 3);

    // Seek: offset at 72, origin at 76, the result widened.
    Answer({{8, 0xFFFFFFFB}});
    // The word 0xFFFFFFFB has to be read as signed before it is widened: -5, not 4294967291.
    EXPECT_EQ(SeekBlackboxFile(31, -20, 2), -5);
    EXPECT_EQ(U32(Last(), 12), 5u);
    EXPECT_EQ(static_cast<std::int32_t>(U32(Last(), 72)), -20);
    EXPECT_EQ(U32(Last(), 76), 2u);

    Answer({{8, 0}});
    EXPECT_EQ(CloseBlackboxFile(31), 0);
    EXPECT_EQ(U32(Last(), 12), 2u);
    EXPECT_EQ(U32(Last(), 20), 31u);

    Answer({{8, 0}, {68, 4321}});
    EXPECT_EQ(GetBlackboxFileSize("trace.log"), 4321);
    EXPECT_EQ(U32(Last(), 12), 11u);
    EXPECT_EQ(TextAt(Last(), 24), "trace.log");
    Answer({{8, 2}, {68, 4321}});
    EXPECT_EQ(GetBlackboxFileSize("trace.log"), -1);

    Answer({{8, 0}});
    EXPECT_EQ(DeleteBlackboxFile("trace.log"), 0);
    EXPECT_EQ(U32(Last(), 12), 6u);
    EXPECT_EQ(TextAt(Last(), 24), "trace.log");
}

TEST_F(BlackboxTest, DirectoryRequestsAndTheirAnswers)
{
    Open();
    const std::string name39(39, 'n');
    Answer({{8, 0}, {80, 12}});
    EXPECT_EQ(OpenBlackboxDir(name39.c_str()), 12);
    EXPECT_EQ(U32(Last(), 12), 7u);
    EXPECT_EQ(TextAt(Last(), 16), name39);
    Answer({{8, 2}, {80, 12}});
    EXPECT_EQ(OpenBlackboxDir("missing"), -1);

    BLACKBOX_DIR_ENTRY entry;
    // Filled beforehand, so a field that matches was written by the call. The reply gets the five
    // letters of the name without a terminator, so the string check holds only if a zero was
    // stored after them.
    std::memset(&entry, 0x5A, sizeof(entry));
    Action one;
    one.edit = [](Packet &reply) {
        // Offset 84 tells whether an entry follows: 1 here, and 0 at the end of the directory,
        // where the result is still 0.
        Put32(reply, 84, 1);
        Put32(reply, 88, 600);
        Put32(reply, 92, (5u << 24) | 1);
        std::memcpy(reply.data() + 96, "a.txt", 5);
    };
    actions.push_back(one);
    EXPECT_EQ(ReadBlackboxDir(12, &entry), 0);
    EXPECT_EQ(U32(Last(), 12), 8u);
    EXPECT_EQ(U32(Last(), 80), 12u);
    EXPECT_EQ(entry.Word0, 600u);
    EXPECT_EQ(entry.Word1, (5u << 24) | 1);
    EXPECT_STREQ(entry.Name, "a.txt");

    Answer({{8, 0}, {84, 0}});
    // The end has its own return value, so a reading loop can tell it from an entry (0) and from
    // an error of the store (5 below).
    EXPECT_EQ(ReadBlackboxDir(12, &entry), kBlackboxNoMoreEntries);
    // A refusal leaves the entry as it was.
    std::memset(&entry, 0x5A, sizeof(entry));
    Answer({{8, 5}, {84, 1}, {88, 1}});
    EXPECT_EQ(ReadBlackboxDir(12, &entry), 5);
    EXPECT_EQ(entry.Word0, 0x5A5A5A5Au);

    const struct { const char *what; std::function<int()> call; std::uint32_t code; } calls[] = {
        {"rewind", [] { return RewindBlackboxDir(12); }, 12},
        {"close", [] { return CloseBlackboxDir(12); }, 9},
    };
    for (const auto &c : calls) {
        Answer({{8, 5}});
        EXPECT_EQ(c.call(), 5) << c.what << ": the store's result";
        EXPECT_EQ(U32(Last(), 12), c.code);
        EXPECT_EQ(U32(Last(), 80), 12u);
    }
    Answer({{8, 2}});
    EXPECT_EQ(ChangeBlackboxDir("logs"), 2);
    EXPECT_EQ(U32(Last(), 12), 10u);
    EXPECT_EQ(TextAt(Last(), 16), "logs");
}

TEST_F(BlackboxTest, ResendOnlyAfterAResetMark)
{
    Open();
    // A broken device read marks the channel for reset: it is reset and the request sent again.
    Action broken;
    broken.readError = EIO;
    // Queue order matters: the first sending takes the broken read, the second takes the answer
    // queued after it.
    actions.push_back(broken);
    Answer({{8, 0}, {12, 0x77}});
    std::uint32_t handle = 0;
    EXPECT_EQ(RegisterBlackboxFeeder("VEK", 7, 0, 976, &handle), 0);
    EXPECT_EQ(handle, 0x77u);
    ASSERT_EQ(device.written.size(), 2u);
    // The packets are equal to the byte, so the resend keeps its sequence number and does not
    // count as a new request.
    EXPECT_EQ(device.written[0], device.written[1]);
    EXPECT_EQ(device.opens.size(), 2u) << "the device channel was opened again";

    // A reply that never comes leaves the channel usable: no reset, no second request.
    device.written.clear();
    actions.push_back({0, true, nullptr});
    EXPECT_EQ(SetBlackboxFeederCode(0x77, 2), -1);
    EXPECT_EQ(device.written.size(), 1u);
    EXPECT_EQ(device.opens.size(), 2u);

    // A reset that fails ends the request.
    device.written.clear();
    actions.push_back(broken);
    // Both results are set to Denied so that the reopening cannot succeed; without a channel the
    // request is not sent a second time.
    device.openResult[0] = device.openResult[1] = ScriptedDevice::OpenResult::Denied;
    EXPECT_EQ(SetBlackboxFeederCode(0x77, 2), -1);
    EXPECT_EQ(device.written.size(), 1u);
}

TEST_F(BlackboxTest, TheStoreHoldsItsOwnModuleReference)
{
    Open();
    ASSERT_EQ(AllocateBlackboxClass("VEK"), 0);
    // The module's other user leaves: the store's channel stays, and so does the module.
    BrelTerminate();
    initialised = false;
    EXPECT_EQ(AllocateBlackboxClass("VEK"), 0);
    // A new user comes and goes again.
    BrelInitialize(0);
    // This pair cancels out. If the store had no reference of its own, the module would shut down
    // here while the store's channel is still in use.
    BrelTerminate();
    EXPECT_EQ(SetBlackboxFeederCode(4, 2), 0);
    EXPECT_EQ(device.written.size(), 3u);
    EXPECT_TRUE(device.closes.empty());

    // The store's last user closes the channel.
    TerminateBlackboxLibrary();
    --held;
    EXPECT_EQ(device.closes.size(), 1u);
    EXPECT_EQ(AllocateBlackboxClass("VEK"), -1);
    EXPECT_EQ(device.written.size(), 3u);

    // Without any other user, the store initialises the module itself.
    Open();
    EXPECT_EQ(AllocateBlackboxClass("VEK"), 0);
    EXPECT_EQ(device.written.size(), 4u);
}

TEST_F(BlackboxTest, InitAndTerminateAreCounted)
{
    EXPECT_EQ(AllocateBlackboxClass("VEK"), -1) << "no channel before InitBlackboxLibrary";
    EXPECT_TRUE(device.written.empty());
    Open();
    Open();
    TerminateBlackboxLibrary();
    --held;
    EXPECT_EQ(AllocateBlackboxClass("VEK"), 0);
    TerminateBlackboxLibrary();
    --held;
    EXPECT_EQ(AllocateBlackboxClass("VEK"), -1);
    TerminateBlackboxLibrary();  // one too many: the count stays at 0
    // Had the extra call taken the count to -1, this Open would only bring it back to 0 and the
    // allocation below would fail. held was not lowered for that call, since no Open stood behind
    // it.
    Open();
    EXPECT_EQ(AllocateBlackboxClass("VEK"), 0);
    TerminateBlackboxLibrary();
    --held;
    EXPECT_EQ(AllocateBlackboxClass("VEK"), -1);
    EXPECT_EQ(device.written.size(), 2u);
}

#endif  // VEK_TESTBED
