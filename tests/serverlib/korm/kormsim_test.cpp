// Controller commands end to end against the simulator: the status command, the probe and the
// repository transfer with its faults.
#include "simfixture.h"

#ifdef VEK_TESTBED

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <thread>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

#include "talvsrv/brel.h"

using namespace talvsrv;

namespace {

// Adds an empty repository to the simulator's root and helpers around a transfer: one runs it, the
// others read back what the simulator recorded. Tests can thus check both the local file and what
// the controller was asked.
class KormSimTest : public SimTest
{
protected:
    void SetUp() override
    {
        SimTest::SetUp();
        // A skip or fatal failure in the base SetUp returns only from that function, so it must be
        // checked here. After a skip root is still null and the mkdir below would crash.
        if (IsSkipped() || HasFatalFailure())
            return;
        root->mkdir("/velmsim/repository");
    }
    std::string Pattern(std::size_t n) const
    {
        std::string s(n, 0);
        // The values run 1, 14, 27 and so on, cut to eight bits by the cast. As 13 is odd, all 256
        // byte values occur before the pattern repeats, NUL and line ends among them, so a
        // text-mode copy would show.
        for (std::size_t i = 0; i < n; ++i)
            s[i] = static_cast<char>(i * 13 + 1);
        return s;
    }
    int Fetch(const char *name, const std::string &local = "/tmp/out.bin")
    {
        // The local path is given relative to the test root and turned into a real path here; the
        // name goes to the controller unchanged.
        return Velm::GetFileFromRepo(&holder, name, root->path(local).c_str());
    }
    std::vector<std::uint32_t> Offsets()
    {
        std::vector<std::uint32_t> out;
        const Json::Value state = Sim(R"({"cmd":"repository"})");
        for (const Json::Value &r : state["requests"]) {
            // Entries with an empty name are left out, so the list holds just the offsets asked
            // for under a file name, in the order they came.
            if (!r["name"].asString().empty())
                out.push_back(r["offset"].asUInt());
        }
        return out;
    }
    unsigned Resets() { return Sim(R"({"cmd":"repository"})")["resets"].asUInt(); }
};

}  // namespace

TEST_F(KormSimTest, StatusCommandReportsTheConfiguredController)
{
    // Major 3 and minor 7 must read "3.07": the minor number is padded to two digits. The date is
    // expected only while the build word is set; with 0 further down the text ends after the
    // version.
    Sim(R"({"cmd":"controller","type":6,"generation":5,"major":3,"minor":7,"buildWord":"0x4D2A0001","securityState":5})");
    EXPECT_STREQ(Velm::GetFirmwareVersionString(&holder).Text(), "Velm 5 version 3.07 (04/21/2009)");
    EXPECT_EQ(Velm::GetSecurityState(&holder), Velm::kSecurityFips);
    // Only the generation and the build word are sent. The 3.07 expected below shows that the
    // version numbers keep their earlier values.
    Sim(R"({"cmd":"controller","generation":4,"buildWord":0})");
    EXPECT_EQ(Velm::GetSecurityState(&holder), Velm::kSecurityProduction);
    // Without a holder the query brings its own channel.
    EXPECT_STREQ(Velm::GetFirmwareVersionString(nullptr).Text(), "Velm 4 version 3.07");
    // A non-zero status from the controller must give an empty string, not a version built from a
    // failed reply.
    Sim(R"({"cmd":"controller","status":9})");
    EXPECT_TRUE(Velm::GetFirmwareVersionString(&holder).IsEmpty());

    // The security layer sends the same command under sequence 0xFF01.
    std::uint8_t request[8] = {8, 0, 0x01, 0xFF, 2, 0, 0, 0};
    std::uint8_t reply[100] = {};
    // The request bytes are little-endian pairs: length 8, sequence 0xFF01, command 2. The reply
    // starts with its own length, 100, and must carry the same sequence back, low byte first. Byte
    // 71 matches the generation 4 set above.
    ASSERT_EQ(BrelPacketExchangeSpecifyTimeout(holder.hChannel, request, reply, sizeof(reply), 5000), BRELERR_Success);
    EXPECT_EQ(reply[0], 100);
    EXPECT_EQ(reply[2], 0x01);
    EXPECT_EQ(reply[3], 0xFF);
    EXPECT_EQ(reply[71], 4);
}

TEST_F(KormSimTest, TheProbeAnswers)
{
    KORM::CMD::GetPellowInfo probe(&holder);
    EXPECT_TRUE(probe.Execute());
    EXPECT_EQ(probe.ReplyLength(), 24u);
    // The same probe object runs again. A non-zero status in an otherwise delivered reply must
    // fail Execute and stay readable in Status.
    Sim(R"({"cmd":"controller","pellowStatus":5})");
    EXPECT_FALSE(probe.Execute());
    EXPECT_EQ(probe.Status, 5u);
}

TEST_F(KormSimTest, AFileOf4096BytesTakesThreeRequests)
{
    const std::string content = Pattern(4096);
    root->writeFile("/velmsim/repository/comp.bin", content);
    ASSERT_EQ(Fetch("comp.bin"), 0);
    EXPECT_EQ(root->readFile("/tmp/out.bin"), content);
    // Chunks are 2048 bytes, so 4096 bytes fill two of them exactly. A full chunk does not say
    // that the file has ended, hence a third request at offset 4096, which finds nothing more. The
    // four-byte file below ends with its first, short chunk.
    EXPECT_EQ(Offsets(), (std::vector<std::uint32_t>{0, 2048, 4096}));
    EXPECT_EQ(Resets(), 0u);

    // Clearing empties the recorded requests; without it the offsets of the first transfer would
    // still be in the list checked below.
    Sim(R"({"cmd":"repository","clear":true})");
    root->writeFile("/velmsim/repository/small.txt", "tiny");
    ASSERT_EQ(Fetch("small.txt", "/tmp/small.txt"), 0);
    EXPECT_EQ(root->readFile("/tmp/small.txt"), "tiny");
    EXPECT_EQ(Offsets(), std::vector<std::uint32_t>{0});
}

TEST_F(KormSimTest, FailuresMidFileLeaveNoFile)
{
    // 5000 bytes make chunks of 2048, 2048 and 904, so a transfer can break after part of the file
    // has already arrived.
    root->writeFile("/velmsim/repository/comp.bin", Pattern(5000));
    const struct { const char *name; const char *fault; } cases[] = {
        {"dropped reply", R"({"cmd":"repository","dropAt":1})"},
        {"status at chunk 2", R"({"cmd":"repository","statusAt":2,"chunkStatus":205})"},
    };
    for (const auto &c : cases) {
        // Clearing also zeroes the reset count, which is why each case expects exactly 1 and not a
        // running total.
        Sim(R"({"cmd":"repository","clear":true})");
        Sim(c.fault);
        EXPECT_NE(Fetch("comp.bin"), 0) << c.name;
        EXPECT_FALSE(root->exists("/tmp/out.bin")) << c.name;
        EXPECT_EQ(Resets(), 1u) << c.name;  // the controller is told to forget the transfer
    }
    // A file the repository does not have.
    Sim(R"({"cmd":"repository","clear":true})");
    EXPECT_NE(Fetch("missing.bin"), 0);
    EXPECT_FALSE(root->exists("/tmp/out.bin"));
    // comp.bin does exist and the path would lead to it, so it is the form of the name that makes
    // this fail. Nothing is cleared between the two fetches, so their resets add up to 2.
    EXPECT_NE(Fetch("../repository/comp.bin"), 0);  // only bare names are served
    EXPECT_EQ(Resets(), 2u);
}

TEST_F(KormSimTest, EmptyFirstRepliesAreRetriedAFewTimes)
{
    root->writeFile("/velmsim/repository/comp.bin", "content");
    Sim(R"({"cmd":"repository","emptyFirst":2})");
    ASSERT_EQ(Fetch("comp.bin"), 0);
    EXPECT_EQ(root->readFile("/tmp/out.bin"), "content");
    // Two empty replies and then the content: the request is repeated at offset 0 each time, since
    // nothing has been received. The third reply is a short chunk and ends the transfer.
    EXPECT_EQ(Offsets(), (std::vector<std::uint32_t>{0, 0, 0}));

    Sim(R"({"cmd":"repository","clear":true,"emptyFirst":1000})");
    EXPECT_NE(Fetch("comp.bin", "/tmp/again.bin"), 0);
    // One first request plus the permitted retries. The 1000 empty replies only have to outnumber
    // the retries, so that the limit ends the loop and not the simulator.
    EXPECT_EQ(Offsets().size(), static_cast<std::size_t>(1 + Velm::kRepoEmptyFirstRetries));
    EXPECT_FALSE(root->exists("/tmp/again.bin"));
    EXPECT_EQ(Resets(), 1u);
}

TEST_F(KormSimTest, ALocalFileThatCannotBeMadeFails)
{
    root->writeFile("/velmsim/repository/comp.bin", "content");
    EXPECT_NE(Fetch("comp.bin", "/no/such/dir/out.bin"), 0);
    // The failure is purely local, yet the controller is still told to drop the transfer.
    EXPECT_EQ(Resets(), 1u);
    // An empty name is refused as a bad parameter, with its own error code.
    EXPECT_EQ(Velm::GetFileFromRepo(&holder, "", root->path("/tmp/x").c_str()), BRELERR_InvalidParameter);
}

TEST_F(KormSimTest, ATransferStopsAtItsBoundAndLeavesNothing)
{
    root->writeFile("/velmsim/repository/comp.bin", Pattern(4096));
    root->writeFile("/velmsim/repository/big.bin", Pattern(4097));
    // A bound the file meets exactly passes; one byte more does not.
    ASSERT_EQ(Velm::GetFileFromRepo(&holder, "comp.bin", root->path("/tmp/out.bin").c_str(), 4096), 0);
    EXPECT_EQ(root->readFile("/tmp/out.bin"), Pattern(4096));
    struct stat st;
    ASSERT_EQ(::stat(root->path("/tmp/out.bin").c_str(), &st), 0);
    // The mask drops the file type bits from st_mode. What remains must be read and write for the
    // owner alone, whatever the umask.
    EXPECT_EQ(st.st_mode & 07777, 0600u);
    EXPECT_EQ(Velm::GetFileFromRepo(&holder, "big.bin", root->path("/tmp/big.bin").c_str(), 4096),
              BRELERR_InvalidSize);
    EXPECT_FALSE(root->exists("/tmp/big.bin"));
    // Only the refused transfer sends a reset; the one that met its bound exactly ended normally.
    EXPECT_EQ(Resets(), 1u);

    // A controller that never stops sending: stopped at the first chunk past the bound.
    Sim(R"({"cmd":"repository","clear":true,"endless":true})");
    EXPECT_EQ(Velm::GetFileFromRepo(&holder, "comp.bin", root->path("/tmp/endless.bin").c_str(), 10000),
              BRELERR_InvalidSize);
    // Four chunks give 8192 bytes, still within 10000. The fifth, asked for at 8192, brings the
    // total to 10240 and stops the transfer, so no request at 10240 may appear.
    EXPECT_EQ(Offsets(), (std::vector<std::uint32_t>{0, 2048, 4096, 6144, 8192}));
    EXPECT_FALSE(root->exists("/tmp/endless.bin"));
    EXPECT_EQ(Resets(), 1u);
}

TEST_F(KormSimTest, TheTargetIsCreatedExclusivelyAndNeverThroughALink)
{
    root->writeFile("/velmsim/repository/comp.bin", "controller bytes");
    root->writeFile("/tmp/victim", "kept");
    struct Case
    {
        const char *name;
        std::string linkTo;  // empty: a plain file already there
    };
    const Case cases[] = {
        {"link to a file", root->path("/tmp/victim")},
        {"dangling link", root->path("/tmp/created-through-the-link")},
        {"existing file", ""},
    };
    for (const Case &c : cases) {
        const std::string target = root->path("/tmp/target.bin");
        ::unlink(target.c_str());
        // The link cases differ in what following them would do: the first would overwrite the
        // victim, the second would create a new file at the link's destination. The plain file
        // shows that existing content is not replaced either.
        if (c.linkTo.empty())
            root->writeFile("/tmp/target.bin", "earlier");
        else
            ASSERT_EQ(::symlink(c.linkTo.c_str(), target.c_str()), 0) << c.name;
        EXPECT_NE(Velm::GetFileFromRepo(&holder, "comp.bin", target.c_str()), 0) << c.name;
        EXPECT_EQ(root->readFile("/tmp/victim"), "kept") << c.name;
        EXPECT_FALSE(root->exists("/tmp/created-through-the-link")) << c.name;
        struct stat st;
        // lstat looks at the entry itself. stat would follow the link and fail for the dangling
        // one even though the link is still there.
        ASSERT_EQ(::lstat(target.c_str(), &st), 0) << c.name << ": what was there stays";
        EXPECT_EQ(S_ISLNK(st.st_mode), !c.linkTo.empty()) << c.name;
    }
    // The plain file is the last case, so its content can still be checked after the loop.
    EXPECT_EQ(root->readFile("/tmp/target.bin"), "earlier");
}

TEST_F(KormSimTest, CloseWaitsForAnExchangeOfAnotherThread)
{
    // The echo command, answered after 400 ms: the close of the main thread waits for it.
    Sim(R"({"cmd":"fault","kind":"delay","ms":400,"command":"0x0EC0"})");
    std::vector<std::uint8_t> request(16, 0);
    // Length 16, sequence, command and a zero, copied in host byte order; the rest of the request
    // stays zero.
    const std::uint16_t header[4] = {16, 0x4242, 0x0EC0, 0};
    std::memcpy(request.data(), header, sizeof(header));
    std::vector<std::uint8_t> reply(64, 0);
    int rc = -1;
    // The thread works on its own copy of the handle, because the main thread sets holder.hChannel
    // to null while the exchange may still be running.
    const HCHANNEL channel = holder.hChannel;
    std::thread exchange([&] {
        rc = BrelPacketExchangeSpecifyTimeout(channel, request.data(), reply.data(), 64, 20000);
    });
    // Gives the exchange time to start. If the close came first, there would be nothing for it to
    // wait for.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(BrelClose(channel), BRELERR_Success);
    // TearDown closes the holder only when its handle is set, so this prevents a second close of
    // the same channel.
    holder.hChannel = nullptr;
    const auto waited = std::chrono::steady_clock::now() - start;
    // rc and the reply buffer are written by the thread through references, so they may be read
    // only after the join.
    exchange.join();
    EXPECT_EQ(rc, BRELERR_Success) << "the exchange ran to its end";
    // About 300 of the 400 ms remain when the close begins. Asking for 150 leaves room for uneven
    // scheduling, while a close that did not wait would return far sooner.
    EXPECT_GE(waited, std::chrono::milliseconds(150));
}

#endif  // VEK_TESTBED
