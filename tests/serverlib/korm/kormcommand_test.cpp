// Controller commands over a scripted device: sequence numbers, the one reset-and-retry, the
// status reply and what the queries make of it, and repository replies that do not add up.
#include "kormfixture.h"

#ifdef VEK_TESTBED

#include <cerrno>
#include <cstring>

using namespace talvsrv;

namespace {

// A status reply with the fields the queries read.
Packet Status(std::uint8_t type, std::uint8_t generation, std::uint8_t major, std::uint8_t minor,
              std::uint32_t buildWord, std::uint8_t security = 0, std::uint32_t status = 0)
{
    // 100 bytes leave room for the highest field written below, at offset 72.
    Packet p = StatusReply(status, 100);
    p[16] = minor;
    p[17] = major;
    PutU32(p, 18, buildWord);
    p[68] = type;
    p[71] = generation;
    p[72] = security;
    return p;
}

}  // namespace

// The counter holds the last number used. From 0xFFFD the first command gets 0xFFFE; the next
// would be 0xFFFF and then 0, both skipped, so it gets 1.
TEST_F(KormTest, SequenceNumbersSkipFFFFAndZero)
{
    Play([](const Packet &) { return StatusReply(0, 100); });
    KORM::SetSequenceCounter(0xFFFD);
    KORM::CMD::GetStatus command(&holder);
    ASSERT_TRUE(command.Execute()) << command.Error << " " << command.Status;
    ASSERT_TRUE(command.Execute());
    ASSERT_TRUE(command.Execute());
    const std::vector<Packet> sent = Sent(KORM::CMD::kGetStatus);
    ASSERT_EQ(sent.size(), 3u);
    EXPECT_EQ(SequenceOf(sent[0]), 0xFFFE);
    EXPECT_EQ(SequenceOf(sent[1]), 0x0001);
    EXPECT_EQ(SequenceOf(sent[2]), 0x0002);
    // The status request is the bare header.
    EXPECT_EQ(sent[0].size(), 8u);
}

TEST_F(KormTest, ABrokenChannelIsResetAndTheCommandSentOnce)
{
    Play([](const Packet &) { return StatusReply(0, 100); });
    KORM::CMD::GetStatus command(&holder);
    ASSERT_TRUE(command.Execute());  // the channel is open

    // The reply read fails (32, the channel needs a reset): reset, verify with a ping, resend.
    device.QueueError(EIO);
    EXPECT_TRUE(command.Execute());
    EXPECT_EQ(command.Error, 0u);
    // The counts run over the whole test: one send from the opening command, one whose reply read
    // failed, and one resend.
    EXPECT_EQ(Sent(KORM::CMD::kGetStatus).size(), 3u);
    EXPECT_EQ(Sent(kBrelPingCommand).size(), 1u);

    // An error reply (8) is final: no reset, no second send.
    device.responder = [this](const Packet &r) { device.Queue(ErrorReply(SequenceOf(r), 0xFFFF0001u)); };
    EXPECT_FALSE(command.Execute());
    EXPECT_EQ(command.Error, static_cast<std::uint32_t>(BRELERR_CommandFailed));
    EXPECT_EQ(holder.LastError, BRELERR_CommandFailed);
    EXPECT_EQ(Sent(KORM::CMD::kGetStatus).size(), 4u);
    EXPECT_EQ(Sent(kBrelPingCommand).size(), 1u);

    // Without bResetAndRetry a broken channel is reported at once.
    Play([](const Packet &) { return StatusReply(0, 100); });
    // The error is queued only after this reset, so it is the command that meets it.
    ASSERT_EQ(BrelReset(holder.hChannel), BRELERR_Success);
    device.QueueError(EIO);
    command.bResetAndRetry = 0;
    EXPECT_FALSE(command.Execute());
    EXPECT_EQ(command.Error, static_cast<std::uint32_t>(BRELERR_BrokenPipe));
    // One more than before: the failed send was not repeated.
    EXPECT_EQ(Sent(KORM::CMD::kGetStatus).size(), 5u);
}

TEST_F(KormTest, ExecuteChecksItsHolderAndTheReply)
{
    KORM::CMD::GetStatus command(nullptr);
    EXPECT_EQ(command.Error, static_cast<std::uint32_t>(BRELERR_NotReady));  // until executed
    // Three refusals follow: no holder at all, a holder without an open channel, and a negative
    // second argument. They are decided before anything is written to the device.
    EXPECT_FALSE(command.Execute());
    EXPECT_EQ(command.Error, static_cast<std::uint32_t>(BRELERR_InvalidParameter));
    KORM::Channel empty;
    EXPECT_FALSE(command.ExecuteOn(&empty));
    EXPECT_EQ(command.Error, static_cast<std::uint32_t>(BRELERR_NotReady));
    EXPECT_FALSE(command.ExecuteOn(&holder, -1));
    EXPECT_EQ(command.Error, static_cast<std::uint32_t>(BRELERR_InvalidParameter));
    EXPECT_TRUE(device.written.empty());

    // A reply that ends before its status word is not a success.
    Play([](const Packet &) { return MakePacket(8, 0, 0); });
    // The reply is a bare 8-byte header, while the status word sits at offset 8, so at least 12
    // bytes are needed.
    EXPECT_FALSE(command.ExecuteOn(&holder));
    EXPECT_EQ(command.Error, static_cast<std::uint32_t>(BRELERR_ProtocolError));
    // A non-zero status fails the command with the status kept.
    Play([](const Packet &) { return StatusReply(0x42, 100); });
    EXPECT_FALSE(command.ExecuteOn(&holder));
    // Error stays 0 because the exchange itself worked; the controller's refusal shows only in
    // Status. A caller that looks at Error alone would miss it.
    EXPECT_EQ(command.Error, 0u);
    EXPECT_EQ(command.Status, 0x42u);
}

// A holder given a copied handle does not own it: Close refuses and leaves the handle in place.
// The owner's Close clears both the handle and the ownership flag, which makes a second Close a
// harmless success.
TEST_F(KormTest, TheHolderClosesOnlyWhatItOwns)
{
    KORM::Channel borrowed;
    borrowed.hChannel = holder.hChannel;
    EXPECT_EQ(borrowed.Close(), BRELERR_NotSupported);
    EXPECT_EQ(borrowed.hChannel, holder.hChannel);
    EXPECT_EQ(holder.Close(), BRELERR_Success);
    EXPECT_EQ(holder.hChannel, nullptr);
    EXPECT_FALSE(holder.bOwned);
    EXPECT_EQ(holder.Close(), BRELERR_Success);
}

TEST_F(KormTest, GenerationFromTheStatusReply)
{
    // Below type 6 the type alone decides, and the byte 9 is there to prove it is ignored. From
    // type 6 on the byte is the generation, except that 0 means 3.
    const struct { std::uint8_t type, byte; std::uint32_t generation; } cases[] = {
        {0, 9, 1}, {3, 9, 1}, {4, 9, 2}, {5, 9, 3}, {6, 0, 3}, {6, 5, 5}, {7, 6, 6},
    };
    for (const auto &c : cases) {
        Play([&](const Packet &) { return Status(c.type, c.byte, 1, 0, 0); });
        std::uint32_t generation = 0;
        // The same holder serves all the cases, so this query must ask the device each time and
        // not reuse a generation learned earlier.
        ASSERT_TRUE(Velm::GetFirmwareVersion(&holder, nullptr, nullptr, &generation, nullptr));
        EXPECT_EQ(generation, c.generation) << int(c.type) << "/" << int(c.byte);
    }
}

// The security byte counts only from generation 5. With generation 4 the value 6 is ignored and
// the state is production.
TEST_F(KormTest, SecurityStateCountsFromGenerationFive)
{
    Play([](const Packet &) { return Status(6, 4, 1, 0, 0, 6); });
    EXPECT_EQ(Velm::GetSecurityState(&holder), Velm::kSecurityProduction);  // generation 4
    Play([](const Packet &) { return Status(6, 5, 1, 0, 0, 4); });
    EXPECT_EQ(Velm::GetSecurityState(&holder), Velm::kSecurityHigh);
    // The last argument is the status word. Non-zero fails the command, and each query then falls
    // back to its own empty value: 0, 0 or an empty string.
    Play([](const Packet &) { return Status(6, 5, 1, 0, 0, 4, 7); });
    EXPECT_EQ(Velm::GetSecurityState(&holder), 0);  // the query failed
    EXPECT_EQ(Velm::GetPackedFirmwareVersion(&holder), 0u);
    EXPECT_TRUE(Velm::GetFirmwareVersionString(&holder).IsEmpty());
}

TEST_F(KormTest, VersionTextAndBuildDate)
{
    Play([](const Packet &) { return Status(6, 4, 2, 5, 0); });
    EXPECT_STREQ(Velm::GetFirmwareVersionString(&holder).Text(), "Velm 4 version 2.05");
    // One byte each for generation, major and minor, with the lowest byte zero: 4, 2, 5 gives
    // 0x04020500. The text pads the minor number to two digits, and a zero build word leaves out
    // the date.
    EXPECT_EQ(Velm::GetPackedFirmwareVersion(&holder), 0x04020500u);

    Play([](const Packet &) { return Status(6, 5, 3, 12, 0x4D2A0017); });
    EXPECT_STREQ(Velm::GetFirmwareVersionString(&holder).Text(), "Velm 5 version 3.12 (04/21/2009)");
    Velm::FirmwareVersionInfo info;
    ASSERT_TRUE(Velm::GetFirmwareVersion(&holder, &info));
    EXPECT_EQ(info.Generation, 5u);
    EXPECT_EQ(info.Major, 3u);
    EXPECT_EQ(info.Minor, 12u);
    EXPECT_EQ(info.Year, 2009u);
    EXPECT_EQ(info.Month, 4u);
    EXPECT_EQ(info.Day, 21u);
    const std::size_t sent = device.written.size();
    EXPECT_EQ(Velm::GetGeneration(&holder), 5u);  // known from the queries: nothing is sent
    EXPECT_EQ(device.written.size(), sent);
}

TEST_F(KormTest, QueriesWithoutAHolderOpenTheirOwnChannel)
{
    Play([](const Packet &) { return Status(5, 0, 1, 2, 0); });
    // Type 5 gives generation 3. The fixture's own holder stays open meanwhile, so the single
    // close counted below belongs to the query.
    EXPECT_STREQ(Velm::GetFirmwareVersionString(nullptr).Text(), "Velm 3 version 1.02");
    // The query's own channel was opened and closed again.
    EXPECT_EQ(device.closes.size(), 1u);
}

TEST_F(KormTest, PassTextEndsInsideTheReply)
{
    // Only a request whose word at offset 8 is 4 gets status 0, so the query succeeds only if it
    // sent that value. The text starts at offset 66 of the reply.
    Play([](const Packet &r) {
        Packet p = StatusReply(GetU32(r, 8) == 4 ? 0 : 1, 189);
        const char text[] = "secret";
        std::memcpy(p.data() + 66, text, sizeof(text));
        return p;
    });
    EXPECT_STREQ(Velm::GetPassString(&holder).Text(), "secret");
    EXPECT_EQ(Sent(KORM::CMD::kLegacyFlash)[0].size(), 12u);
    // A reply cut before the text, and a text without its NUL.
    Play([](const Packet &) { return StatusReply(0, 66); });
    // At 66 bytes the reply stops exactly where the text would begin, which gives an empty string
    // and no read past the end.
    EXPECT_TRUE(Velm::GetPassString(&holder).IsEmpty());
    Play([](const Packet &) {
        Packet p = StatusReply(0, 70);
        std::memcpy(p.data() + 66, "abcd", 4);
        return p;
    });
    // The four characters fill the 70-byte reply to its last byte, so the reply size has to end
    // the text.
    EXPECT_STREQ(Velm::GetPassString(&holder).Text(), "abcd");
}

TEST_F(KormTest, RepositoryChunksMustLieInsideTheReply)
{
    // Chunk data follows a 40-byte head. The first case claims 2049 bytes, one over the 2048
    // limit, and only 2048 arrive (2088 - 40). The second claims 100 with 99 present.
    const struct { const char *name; std::uint32_t length; std::size_t size; } cases[] = {
        {"longer than a chunk", 2049, 2088},
        {"longer than what arrived", 100, 40 + 99},
    };
    for (const auto &c : cases) {
        int requests = 0;
        // The word at offset 16 is zero in the first chunk request, which gets a full, valid
        // 2048-byte chunk. The bad length therefore comes in the second reply, when some data has
        // already been accepted. A request with an empty name is the reset.
        Play([&](const Packet &r) {
            ++requests;
            if (TextAt(r, 24, 128).empty())
                return StatusReply(0, 40);  // the reset request
            Packet p = StatusReply(0, GetU32(r, 16) == 0 ? 40 + 2048 : c.size);
            PutU32(p, 24, GetU32(r, 16) == 0 ? 2048 : c.length);
            return p;
        });
        const std::string local = root->path("/tmp/repo.bin");
        EXPECT_NE(Velm::GetFileFromRepo(&holder, "comp.bin", local.c_str()), 0) << c.name;
        // Although the first chunk was good, a failed transfer must leave no partial file behind.
        EXPECT_FALSE(root->exists("/tmp/repo.bin")) << c.name;
        EXPECT_EQ(requests, 3) << c.name;  // two chunk requests and the reset
    }
    const Packet request = Sent(KORM::CMD::kGetOEM).at(0);
    // The name field starts at 24 and is 128 bytes long, which makes 152.
    EXPECT_EQ(request.size(), 152u);
    EXPECT_EQ(GetU32(request, 8), 7u);
    EXPECT_EQ(TextAt(request, 24, 128), "comp.bin");
}
#endif  // VEK_TESTBED
