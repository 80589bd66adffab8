// The log-store client against the controller simulator's log store: real sockets, the channel's
// waits on a clock ten times faster.
#include "talvsrv/blackbox.h"

#ifdef VEK_TESTBED

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "../channel/scaledclock.h"
#include "../libraryroot.h"
#include "harness.h"
#include "talvsrv/brel.h"

using namespace talvsrv;

namespace {

// Runs the client over sockets against a simulated controller and compares what the calls return
// with what the simulator reports as stored. The fixture starts the clock, the simulator and then
// the library, and takes them down in the opposite order. Tests act through the client functions
// and look from the other side with Sim, whose JSON commands dump the store, read or clear its
// request log, reboot it or inject a result.
std::string Hex(const std::vector<std::uint8_t> &b)
{
    static const char digits[] = "0123456789abcdef";
    std::string s;
    for (std::uint8_t c : b) {
        s.push_back(digits[c >> 4]);
        s.push_back(digits[c & 15]);
    }
    return s;
}

// Builds one 96-byte description with first, code and index at offsets 0, 2 and 3 and the text
// from 8. The bytes left over stay zero and terminate the text, which must be shorter than 88
// characters.
std::vector<std::uint8_t> Descriptor(std::uint8_t first, std::uint8_t code, std::uint8_t index, const char *text)
{
    std::vector<std::uint8_t> d(96, 0);
    d[0] = first;
    d[2] = code;
    d[3] = index;
    std::memcpy(d.data() + 8, text, std::strlen(text));
    return d;
}

class BlackboxSimTest : public LibraryTest
{
protected:
    void SetUp() override
    {
        LibraryTest::SetUp();
        if (IsSkipped())
            return;
        // Created before the simulator and library and destroyed after them, so the faster clock
        // holds for their whole life.
        clock = std::make_unique<ScaledClock>(10);
        velmsim::Options options;
        options.root = root->path();
        options.devices = {0, 1};
        sim = std::make_unique<velmsim::Harness>(options);
        std::string error;
        ASSERT_TRUE(sim->Start(velmsim::Harness::Mode::Thread, &error)) << error;
        ASSERT_EQ(InitBlackboxLibrary(), 1u);
        // Set last: if the start or Init fails, ASSERT leaves SetUp early, and TearDown then does
        // not release a reference that was never taken.
        open = true;
    }
    void TearDown() override
    {
        // The library lets go while the simulator still runs, so its channel is closed with the
        // other end present. The base class comes last because the simulator works in its root
        // directory.
        if (open)
            TerminateBlackboxLibrary();
        if (sim) {
            std::string problem;
            EXPECT_TRUE(sim->Stop(&problem)) << problem;
        }
        sim.reset();
        clock.reset();
        LibraryTest::TearDown();
    }
    Json::Value Sim(const std::string &json)
    {
        Json::Value r = sim->Command(json);
        // A refused command fails the test with the command text, but the reply is still returned
        // and the test runs on.
        EXPECT_TRUE(r["ok"].asBool()) << json << " -> " << r.toStyledString();
        return r;
    }
    // A feeder of class "T" with code 2 described (two fields) and set.
    std::uint32_t Feeder()
    {
        const int classNumber = AllocateBlackboxClass("T");
        // EXPECT is used here because gtest's ASSERT macros need a function that returns void.
        EXPECT_GE(classNumber, 1);
        std::uint32_t handle = 0;
        EXPECT_EQ(RegisterBlackboxFeeder("T", classNumber, 0x02000000, 976, &handle), 0);
        const auto code = Descriptor(0x84, 2, 0, "Events");
        std::vector<std::uint8_t> fields = Descriptor(0x8C, 2, 0, "Id");
        const auto second = Descriptor(0x8C, 2, 1, "Text");
        fields.insert(fields.end(), second.begin(), second.end());
        EXPECT_EQ(DescribeBlackboxCode(handle, 96, code.data()), 0);
        // 192 bytes are two descriptions of 96, sent in one request.
        EXPECT_EQ(DescribeBlackboxField(handle, 192, fields.data()), 0);
        // Has to follow the description, because the store answers 2 for a code that was not
        // described.
        EXPECT_EQ(SetBlackboxFeederCode(handle, 2), 0);
        return handle;
    }

    std::unique_ptr<ScaledClock> clock;
    std::unique_ptr<velmsim::Harness> sim;
    bool open = false;
};

}  // namespace

TEST_F(BlackboxSimTest, FeederDescriptionsAndRecordsAreStored)
{
    const int classNumber = AllocateBlackboxClass("T");
    EXPECT_EQ(AllocateBlackboxClass("T"), classNumber) << "a class keeps its number";
    std::uint32_t handle = Feeder();
    EXPECT_NE(handle, 0u);
    // Two zero-terminated strings of 3 bytes each, in the order of the described fields Id and
    // Text.
    const std::vector<std::uint8_t> record = {'i', 'd', 0, 'h', 'i', 0};
    ASSERT_EQ(LogBlackboxData(handle, record.data(), 6), 0);
    EXPECT_EQ(SetBlackboxFeederCode(handle, 3), 2) << "code 3 was never described";

    const Json::Value dump = Sim(R"({"cmd":"blackbox"})");
    ASSERT_EQ(dump["feeders"].size(), 1u);
    const Json::Value &f = dump["feeders"][0];
    EXPECT_EQ(f["name"].asString(), "T");
    EXPECT_EQ(f["class"].asInt(), classNumber);
    EXPECT_EQ(f["flags"].asUInt(), 0x02000000u);
    EXPECT_EQ(f["recordSize"].asUInt(), 976u);
    // Still 2: the refused change to code 3 left the feeder's code alone.
    EXPECT_EQ(f["code"].asInt(), 2);
    ASSERT_EQ(f["codes"].size(), 1u);
    EXPECT_EQ(f["codes"][0]["description"].asString(), "Events");
    EXPECT_EQ(f["codes"][0]["hex"].asString(), Hex(Descriptor(0x84, 2, 0, "Events")));
    ASSERT_EQ(f["fields"].size(), 2u);
    EXPECT_EQ(f["fields"][1]["name"].asString(), "Text");
    EXPECT_EQ(f["fields"][1]["index"].asInt(), 1);
    ASSERT_EQ(dump["records"].size(), 1u);
    const Json::Value &r = dump["records"][0];
    EXPECT_EQ(r["hex"].asString(), Hex(record));
    EXPECT_EQ(r["className"].asString(), "T");
    EXPECT_EQ(r["feederName"].asString(), "T");
    EXPECT_EQ(r["code"].asInt(), 2);
    // 6 is the operation code under which LogBlackboxData sends its record.
    EXPECT_EQ(r["request"].asInt(), 6);

    EXPECT_EQ(UnregisterBlackboxFeeder(handle), 0);
    EXPECT_EQ(UnregisterBlackboxFeeder(handle), 5);
    EXPECT_EQ(LogBlackboxData(handle, record.data(), 6), 5);
    EXPECT_EQ(RegisterBlackboxFeeder("T", 200, 0, 976, &handle), 2) << "an unknown class";
}

TEST_F(BlackboxSimTest, FilesInTheRootAndOneDirectoryLevel)
{
    // One request carries at most 512 bytes, so 600 take two: 512 + 88. The client does not loop;
    // the caller goes on from the count it gets back.
    std::vector<std::uint8_t> data(600);
    for (std::size_t i = 0; i < data.size(); ++i)
        data[i] = static_cast<std::uint8_t>(i * 7);
    int h = OpenBlackboxFile("a.bin", "w");
    ASSERT_GT(h, 0);
    EXPECT_EQ(WriteBlackboxFile(h, data.data(), 600), 512);
    EXPECT_EQ(WriteBlackboxFile(h, data.data() + 512, 88), 88);
    EXPECT_EQ(CloseBlackboxFile(h), 0);
    EXPECT_EQ(CloseBlackboxFile(h), 5);
    EXPECT_EQ(GetBlackboxFileSize("a.bin"), 600);

    h = OpenBlackboxFile("a.bin", "r");
    ASSERT_GT(h, 0);
    std::vector<std::uint8_t> back(4096, 0);
    EXPECT_EQ(ReadBlackboxFile(h, back.data(), 4096), 512);
    EXPECT_EQ(ReadBlackboxFile(h, back.data() + 512, 4096), 88);
    // 0 means the end of the file and is no error.
    EXPECT_EQ(ReadBlackboxFile(h, back.data() + 600, 4096), 0);
    back.resize(600);
    EXPECT_EQ(back, data);
    // Counted from the end: 600 - 10 = 590. The next seek starts from that position, 590 + 5 =
    // 595, so the order of these calls matters.
    EXPECT_EQ(SeekBlackboxFile(h, -10, 2), 590);
    EXPECT_EQ(SeekBlackboxFile(h, 5, 1), 595);
    EXPECT_EQ(SeekBlackboxFile(h, -1, 0), -22);
    EXPECT_EQ(DeleteBlackboxFile("a.bin"), 16) << "the file is open";
    EXPECT_EQ(CloseBlackboxFile(h), 0);
    EXPECT_EQ(OpenBlackboxFile("missing", "r"), -1);

    // Writing below a directory name makes the directory.
    h = OpenBlackboxFile("logs/b.txt", "a");
    ASSERT_GT(h, 0);
    EXPECT_EQ(WriteBlackboxFile(h, "xyz", 3), 3);
    EXPECT_EQ(CloseBlackboxFile(h), 0);
    EXPECT_EQ(OpenBlackboxFile("logs/deeper/c", "w"), -1) << "one level only";

    const int d = OpenBlackboxDir("/");
    ASSERT_GT(d, 0);
    struct Seen { std::string name; std::uint32_t word0, word1; };
    std::vector<Seen> seen;
    BLACKBOX_DIR_ENTRY e;
    int r;
    // Any non-zero result ends the loop, so the check after it is what tells the end of the
    // directory from a failure.
    while ((r = ReadBlackboxDir(d, &e)) == 0)
        seen.push_back({e.Name, e.Word0, e.Word1});
    EXPECT_EQ(r, kBlackboxNoMoreEntries);
    // logs/b.txt is not among them, since the listing holds the root's own entries and does not
    // descend.
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[0].name, "logs");
    // The top byte of Word1 is 4 for the directory and 5 for the file, whose Word0 is its size.
    EXPECT_EQ(seen[0].word1, (4u << 24) | 1);
    EXPECT_EQ(seen[1].name, "a.bin");
    EXPECT_EQ(seen[1].word0, 600u);
    EXPECT_EQ(seen[1].word1 >> 24, 5u);
    EXPECT_EQ(RewindBlackboxDir(d), 0);
    ASSERT_EQ(ReadBlackboxDir(d, &e), 0);
    EXPECT_STREQ(e.Name, "logs");
    EXPECT_EQ(CloseBlackboxDir(d), 0);
    EXPECT_EQ(CloseBlackboxDir(d), 5);

    EXPECT_EQ(ChangeBlackboxDir("nowhere"), 2);
    // Names are looked up from the current directory: b.txt is found without a prefix, and the
    // test has to go back up before it can delete a.bin.
    EXPECT_EQ(ChangeBlackboxDir("logs"), 0);
    EXPECT_EQ(GetBlackboxFileSize("b.txt"), 3);
    EXPECT_EQ(ChangeBlackboxDir(".."), 0);
    EXPECT_EQ(DeleteBlackboxFile("a.bin"), 0);
    EXPECT_EQ(GetBlackboxFileSize("a.bin"), -1);
    EXPECT_EQ(OpenBlackboxDir("nowhere"), -1);

    const Json::Value dump = Sim(R"({"cmd":"blackbox"})");
    // The refused logs/deeper/c left no file behind, and a.bin is deleted.
    ASSERT_EQ(dump["files"].size(), 1u);
    EXPECT_EQ(dump["files"][0]["path"].asString(), "logs/b.txt");
    EXPECT_EQ(dump["files"][0]["hex"].asString(), "78797a");
}

TEST_F(BlackboxSimTest, RebootForgetsHandlesAndBreaksTheChannel)
{
    const std::uint32_t handle = Feeder();
    const std::vector<std::uint8_t> record = {1, 2, 3};
    ASSERT_EQ(LogBlackboxData(handle, record.data(), 3), 0);
    const int file = OpenBlackboxFile("kept", "w");
    ASSERT_GT(file, 0);
    ASSERT_EQ(WriteBlackboxFile(file, "k", 1), 1);
    // Empties the request log so that the count taken after the reboot covers only later requests.
    Sim(R"({"cmd":"log","clear":true})");

    EXPECT_EQ(Sim(R"({"cmd":"reboot"})")["boot"].asInt(), 2);
    // The first request after the reboot finds the channel broken: reset, sent again, and the
    // store no longer knows the feeder.
    const auto code = Descriptor(0x84, 2, 0, "Events");
    EXPECT_EQ(DescribeBlackboxCode(handle, 96, code.data()), 5);
    const Json::Value log = Sim(R"({"cmd":"log"})")["requests"];
    ASSERT_EQ(log.size(), 1u) << "the store received it once, after the reset";
    // A write returns the byte count of the reply and not its result word, so a lost handle shows
    // as 0 bytes written and not as 5.
    EXPECT_EQ(WriteBlackboxFile(file, "k", 1), 0) << "the file handle is gone";

    // Records and files survive; a new feeder gets a handle of the new boot.
    const std::uint32_t again = Feeder();
    // With a different number, the old handle cannot reach the new feeder by accident.
    EXPECT_NE(again, handle);
    ASSERT_EQ(LogBlackboxData(again, record.data(), 3), 0);
    const Json::Value dump = Sim(R"({"cmd":"blackbox"})");
    EXPECT_EQ(dump["boot"].asInt(), 2);
    ASSERT_EQ(dump["records"].size(), 2u);
    EXPECT_EQ(dump["records"][0]["boot"].asInt(), 1);
    EXPECT_EQ(dump["records"][1]["boot"].asInt(), 2);
    EXPECT_EQ(dump["files"][0]["path"].asString(), "kept");
    // A single "k": the write with the lost handle added nothing.
    EXPECT_EQ(dump["files"][0]["hex"].asString(), "6b");

    // A reboot that keeps the channels: the answer 5 comes at once.
    Sim(R"({"cmd":"log","clear":true})");
    Sim(R"({"cmd":"reboot","keepChannels":true})");
    // The channel still works, so nothing is reset or sent again; the store has merely forgotten
    // the feeder.
    EXPECT_EQ(SetBlackboxFeederCode(again, 2), 5);
    EXPECT_EQ(Sim(R"({"cmd":"log"})")["requests"].size(), 1u);
}

TEST_F(BlackboxSimTest, InjectedResultsAndProtectedPackets)
{
    // Class 2 and code 13 are the words at offsets 8 and 12 of an allocation request. The injected
    // result serves one request, as the next allocation succeeds. The caller sees -1, the same
    // value that a failed exchange gives.
    Sim(R"({"cmd":"blackboxFail","class":2,"code":13,"result":-1})");
    EXPECT_EQ(AllocateBlackboxClass("T"), -1);
    EXPECT_GE(AllocateBlackboxClass("T"), 1);

    // A protected log-store packet is refused by the store.
    HCHANNEL h = nullptr;
    // A raw channel needs a module reference of its own, given back below once the channel is
    // closed.
    BrelInitialize(0);
    ASSERT_EQ(BrelCreate(&h), BRELERR_Success);
    std::vector<std::uint8_t> request(kBlackboxRequestSize, 0), reply(kBlackboxReplySize, 0);
    // Built by hand because the client sends its requests with Flags 0; the last field here sets
    // Flags to 1. The body stays zero.
    const BRELHDR header = {static_cast<std::uint16_t>(kBlackboxRequestSize), 0x4444, 0, kBlackboxServiceId, 1};
    std::memcpy(request.data(), &header, sizeof(header));
    EXPECT_EQ(BrelPacketExchange(h, request.data(), reply.data(), static_cast<std::int32_t>(reply.size())),
              BRELERR_CommandFailed);
    BrelClose(h);
    BrelTerminate();
}

#endif  // VEK_TESTBED
