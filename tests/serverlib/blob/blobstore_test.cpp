// The BLOB store client over a scripted device: request layouts, chunking, the checks of every
// reply, listing pages and the store result codes.
#include "talvsrv/blobstore.h"

#include "../korm/kormfixture.h"

#ifdef VEK_TESTBED

#include <cctype>
#include <cstring>

using namespace talvsrv;
namespace blob = Velm::BLOB;

namespace {

// The tests hand the blob client replies built byte by byte and then look at the raw packets it
// sent, which pins the field offsets in both directions. Play installs the function that answers
// each request, and the reply builders below supply its packets. Sent returns the requests of one
// command in order and keeps those from before a new Play, so later counts in a test include
// earlier calls.
constexpr std::uint16_t kBlob = KORM::CMD::kBLOB;
// Listings travel under this command, all other store operations under kBlob, so Sent has to be
// asked for the right one.
constexpr std::uint16_t kList = KORM::CMD::kLegacyBLOB;

Packet Pattern(std::size_t n)
{
    Packet p(n);
    // The values repeat every 256 bytes, which does not divide 3820: byte 0 is 7 but byte 3820 is
    // 155, so a chunk taken from the wrong offset does not compare equal.
    for (std::size_t i = 0; i < n; ++i)
        p[i] = static_cast<std::uint8_t>(i * 31 + 7);
    return p;
}

// The length stands at byte 12. 384 bytes is a whole reply; a smaller size makes one that is cut
// short.
Packet InfoReply(std::uint32_t length, std::size_t size = 384)
{
    Packet p = StatusReply(0, size);
    PutU32(p, 12, length);
    return p;
}

Packet ChunkReply(const Packet &data, std::uint32_t offset, std::uint32_t count, std::size_t extraCount = 0)
{
    Packet p = StatusReply(0, 16 + count);
    // extraCount raises only the announced count, not the bytes sent: count 100 with extraCount 1
    // announces 101 bytes and carries 100. The caller must keep offset + count within data.
    PutU32(p, 12, count + static_cast<std::uint32_t>(extraCount));
    std::memcpy(p.data() + 16, data.data() + offset, count);
    return p;
}

// Status 1 says that more names follow, 0 that this page is the last. The count stands at byte 40
// and the names, separated by '/', start at byte 44. With nul false the packet ends right after
// the last character.
Packet ListReply(std::uint32_t status, std::uint32_t count, const std::string &names, bool nul = true)
{
    Packet p = StatusReply(status, 44 + names.size() + (nul ? 1 : 0));
    PutU32(p, 40, count);
    std::memcpy(p.data() + 44, names.data(), names.size());
    return p;
}

std::vector<std::string> Names(const StringList &list)
{
    std::vector<std::string> out;
    // Taking each name by index and length keeps empty names as entries of their own.
    for (std::uint64_t i = 0; i < list.Count(); ++i)
        out.emplace_back(list.At(i).Text(), list.At(i).Length());
    return out;
}

// A BLOB of `data` as the controller serves it: get info, then chunks.
KormTest::Controller Serving(const Packet &data)
{
    // The data is captured by value because the returned function outlives the argument, which may
    // be a temporary.
    return [data](const Packet &r) {
        if (r[8] == blob::OpGetInfo)
            return InfoReply(static_cast<std::uint32_t>(data.size()));
        const std::uint32_t offset = GetU32(r, 60);
        const std::uint32_t want = GetU32(r, 64);
        // Serves what was asked for or what is left, whichever is less: at offset 7640 of 7641
        // that is 1 byte. An offset past the end would wrap the unsigned subtraction.
        const std::uint32_t count = std::min<std::uint32_t>(want, static_cast<std::uint32_t>(data.size()) - offset);
        return ChunkReply(data, offset, count);
    };
}

class BlobTest : public KormTest
{
};

}  // namespace

TEST_F(BlobTest, WriteSendsChunksOf3820)
{
    Play([](const Packet &) { return StatusReply(0); });
    const Packet data = Pattern(7641);
    ASSERT_EQ(blob::Write(&holder, "ns", "key", data.data(), data.size(), "tag1"), blob::kSuccess);
    const std::vector<Packet> sent = Sent(kBlob);
    ASSERT_EQ(sent.size(), 3u);
    const std::uint32_t offsets[] = {0, 3820, 7640}, lengths[] = {3820, 3820, 1};
    for (std::size_t i = 0; i < 3; ++i) {
        const Packet &p = sent[i];
        // The packet keeps its full size of 196 + 3820 = 4016 bytes even for the last chunk, which
        // holds one byte; only the length field at 128 tells how much of it counts.
        EXPECT_EQ(p.size(), 4016u);
        EXPECT_EQ(p[8], blob::OpWriteChunk);
        EXPECT_EQ(TextAt(p, 12, 16), "ns");
        EXPECT_EQ(TextAt(p, 28, 32), "key");
        // The ETag to match goes with each chunk, not just the first.
        EXPECT_EQ(TextAt(p, 60, 64), "tag1");
        EXPECT_EQ(GetU32(p, 124), offsets[i]);
        EXPECT_EQ(GetU32(p, 128), lengths[i]);
        EXPECT_EQ(0, std::memcmp(p.data() + 196, data.data() + offsets[i], lengths[i]));
        // Without a new ETag the field holds 63 bytes of 0xFF and a NUL.
        EXPECT_EQ(Packet(p.begin() + 132, p.begin() + 195), Packet(63, 0xFF));
        EXPECT_EQ(p[195], 0);
    }

    ASSERT_EQ(blob::Write(&holder, "ns", "key", data.data(), 10, nullptr, "fresh"), blob::kSuccess);
    const Packet last = Sent(kBlob).back();
    EXPECT_EQ(TextAt(last, 132, 64), "fresh");
    // "fresh" takes bytes 132 to 136, so byte 137 must be its NUL and not a leftover 0xFF of the
    // filler used when no new ETag is given.
    EXPECT_EQ(last[137], 0);
    EXPECT_EQ(TextAt(last, 60, 64), "");

    // Nothing to write sends nothing.
    const std::size_t before = device.written.size();
    EXPECT_EQ(blob::Write(&holder, "ns", "key", data.data(), 0), blob::kSuccess);
    // Counts everything written to the device, so a request under another command would show too.
    EXPECT_EQ(device.written.size(), before);
}

TEST_F(BlobTest, NamespaceAndKeyAreCut)
{
    Play([](const Packet &) { return StatusReply(0); });
    // The fields hold 16 and 32 bytes including the NUL, so 20 and 40 characters are cut to 15 and
    // 31. Keys that differ only after the 31st character therefore name the same BLOB.
    const std::string ns(20, 'n'), key(40, 'k');
    ASSERT_EQ(blob::Delete(&holder, ns.c_str(), key.c_str(), "etag"), blob::kSuccess);
    const Packet p = Sent(kBlob).at(0);
    EXPECT_EQ(p[8], blob::OpDelete);
    EXPECT_EQ(TextAt(p, 12, 16), std::string(15, 'n'));
    EXPECT_EQ(TextAt(p, 28, 32), std::string(31, 'k'));
    EXPECT_EQ(TextAt(p, 60, 64), "etag");
}

TEST_F(BlobTest, CreateCarriesTheAttributeBlock)
{
    Play([](const Packet &) { return StatusReply(0); });
    ASSERT_EQ(blob::Create(&holder, "volatile", "K", nullptr, "*"), blob::kSuccess);
    // Starting from the defaults and changing one text keeps the other attributes valid.
    blob::BLOB_INFO mine = blob::DefaultBlobInfo();
    std::strcpy(mine.ContentType, "text/plain");
    ASSERT_EQ(blob::Create(&holder, "volatile", "K", &mine), blob::kSuccess);
    const std::vector<Packet> sent = Sent(kBlob);
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[0][8], blob::OpCreate);
    EXPECT_EQ(GetU32(sent[0], 60), 2u);
    // Without a block from the caller the default attributes are sent. The five texts follow one
    // another in fields of 64, 32, 64, 64 and 140 bytes, which puts the ETag to match at 64 + 364
    // = 428.
    EXPECT_EQ(TextAt(sent[0], 64, 64), "application/json");
    EXPECT_EQ(TextAt(sent[0], 128, 32), "identity");
    EXPECT_EQ(TextAt(sent[0], 160, 64), "00000000");
    EXPECT_EQ(TextAt(sent[0], 224, 64), "libtalvsrv");
    EXPECT_EQ(TextAt(sent[0], 288, 140), "none");
    EXPECT_EQ(TextAt(sent[0], 428, 64), "*");
    EXPECT_EQ(TextAt(sent[1], 64, 64), "text/plain");
    EXPECT_EQ(TextAt(sent[1], 428, 64), "");
}

TEST_F(BlobTest, StatusesAreTranslated)
{
    // 202 and 316 come out 200 lower, as 2 and 116; 100 and 101 become 1 and 6; 7 has no
    // translation and passes unchanged.
    const struct { std::uint32_t status, result; } cases[] = {
        {0, 0}, {202, 2}, {100, 1}, {101, 6}, {7, 7}, {316, 116},
    };
    for (const auto &c : cases) {
        Play([&](const Packet &) { return StatusReply(c.status); });
        EXPECT_EQ(blob::Finalize(&holder, "ns", "key"), c.result) << c.status;
    }
    EXPECT_EQ(Sent(kBlob).back()[8], blob::OpFinalize);
    // A failed exchange (an error reply is final) gives 65535.
    device.responder = [this](const Packet &r) { device.Queue(ErrorReply(SequenceOf(r), 0xFFFF0001u)); };
    EXPECT_EQ(blob::Delete(&holder, "ns", "key"), blob::kExchangeFailed);
    // The result only says that the exchange failed; the channel's own error code is kept in
    // LastError.
    EXPECT_EQ(holder.LastError, BRELERR_CommandFailed);
}

TEST_F(BlobTest, BadArgumentsSendNothing)
{
    // The device would accept anything, so a bad argument that got through would show as a success
    // and as a written packet.
    Play([](const Packet &) { return StatusReply(0); });
    Buffer out;
    StringList names;
    std::uint64_t length = 0;
    const char data[] = "x";
    EXPECT_EQ(blob::Create(nullptr, "ns", "key"), blob::kInvalidArgument);
    EXPECT_EQ(blob::Create(&holder, "", "key"), blob::kInvalidArgument);
    EXPECT_EQ(blob::Delete(&holder, "ns", nullptr), blob::kInvalidArgument);
    EXPECT_EQ(blob::Write(&holder, "ns", "key", nullptr, 1), blob::kInvalidArgument);
    EXPECT_EQ(blob::Read(&holder, "ns", "key", nullptr), blob::kInvalidArgument);
    // GetInfo needs at least one output. Either may be null on its own, but not both.
    EXPECT_EQ(blob::GetInfo(&holder, "ns", "key", nullptr, nullptr), blob::kInvalidArgument);
    EXPECT_EQ(blob::List(&holder, nullptr, &names), blob::kInvalidArgument);
    EXPECT_EQ(blob::Finalize(&holder, "ns", ""), blob::kInvalidArgument);
    EXPECT_EQ(blob::GetInfo(&holder, "ns", "", nullptr, &length), blob::kInvalidArgument);
    EXPECT_EQ(blob::Write(nullptr, "ns", "key", data, 1), blob::kInvalidArgument);
    EXPECT_TRUE(device.written.empty());
    // A holder without a channel fails in the command: 65535.
    KORM::Channel none;
    // Unlike a null holder, which is a bad argument, this one passes the argument checks and fails
    // only when the command is sent.
    EXPECT_EQ(blob::Delete(&none, "ns", "key"), blob::kExchangeFailed);
}

TEST_F(BlobTest, ReadAsksForTheRestInChunks)
{
    const Packet data = Pattern(7641);
    Play(Serving(data));
    Buffer out;
    blob::BLOB_INFO info;
    ASSERT_EQ(blob::Read(&holder, "ns", "key", &out, &info, "m"), blob::kSuccess);
    ASSERT_EQ(out.Length, data.size());
    EXPECT_EQ(0, std::memcmp(out.Data, data.data(), data.size()));
    const std::vector<Packet> sent = Sent(kBlob);
    // One get-info request comes first, because its length decides how many chunks to ask for;
    // three chunk requests follow.
    ASSERT_EQ(sent.size(), 4u);
    EXPECT_EQ(sent[0][8], blob::OpGetInfo);
    const std::uint32_t offsets[] = {0, 3820, 7640}, lengths[] = {3820, 3820, 1};
    for (std::size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(sent[i + 1][8], blob::OpReadChunk);
        EXPECT_EQ(GetU32(sent[i + 1], 60), offsets[i]);
        // Each request asks for no more than is left: the last one wants 7641 - 7640 = 1 byte, not
        // a full 3820.
        EXPECT_EQ(GetU32(sent[i + 1], 64), lengths[i]);
        EXPECT_EQ(TextAt(sent[i + 1], 68, 64), "m");
    }
}

TEST_F(BlobTest, ReadOfAnEmptyBlobIsOneRequest)
{
    Play(Serving(Packet()));
    // The buffer starts with five bytes in it; an empty BLOB must leave it empty, not untouched.
    Buffer out = Buffer::FromBytes("stale", 5);
    ASSERT_EQ(blob::Read(&holder, "ns", "key", &out), blob::kSuccess);
    EXPECT_EQ(out.Length, 0u);
    EXPECT_EQ(Sent(kBlob).size(), 1u);
}

TEST_F(BlobTest, ReadIsLimitedTo32MiB)
{
    Play([](const Packet &r) {
        // 0x2000001 is 32 MiB + 1, the smallest length that is refused.
        return r[8] == blob::OpGetInfo ? InfoReply(0x2000001) : StatusReply(1);
    });
    Buffer out;
    EXPECT_EQ(blob::Read(&holder, "ns", "key", &out), blob::kExchangeFailed);
    EXPECT_EQ(Sent(kBlob).size(), 1u);  // no read-chunk request
    EXPECT_EQ(out.Length, 0u);
    EXPECT_NE(holder.LastError, 0);  // a caller that translates the channel error sees a failure

    // Exactly 32 MiB is read.
    Packet big(0x2000000);
    // Marks the first byte of each 4096-byte block with the low byte of the block's number, so
    // block 300 gets 44. Chunks of 3820 bytes do not line up with the blocks, so a misplaced chunk
    // moves the marks.
    for (std::size_t i = 0; i < big.size(); i += 4096)
        big[i] = static_cast<std::uint8_t>(i >> 12);
    Play(Serving(big));
    device.written.clear();
    ASSERT_EQ(blob::Read(&holder, "ns", "key", &out), blob::kSuccess);
    ASSERT_EQ(out.Length, big.size());
    EXPECT_EQ(0, std::memcmp(out.Data, big.data(), big.size()));
}

TEST_F(BlobTest, ReadChunkRepliesMustHoldWhatTheyCount)
{
    const Packet data = Pattern(5000);
    // After the first 3820 of 5000 bytes the client asks for the remaining 1180. A count of 0
    // brings no progress, 3821 exceeds the request, and 101 is within the request but only 100
    // bytes arrive, so just the check against the received size can catch it.
    const struct { const char *name; std::uint32_t count; std::size_t extra; } cases[] = {
        {"no bytes", 0, 0},
        {"more than asked", 3821, 0},
        {"more than arrived", 100, 1},
    };
    for (const auto &c : cases) {
        int reads = 0;
        Play([&](const Packet &r) {
            if (r[8] == blob::OpGetInfo)
                return InfoReply(5000);
            ++reads;
            // The chunk at offset 0 is good, so the bad one meets a read that is already under
            // way.
            if (GetU32(r, 60) == 0)
                return ChunkReply(data, 0, 3820);
            Packet big(8000, 0x5A);
            return ChunkReply(big, 0, c.count, c.extra);
        });
        Buffer out;
        EXPECT_EQ(blob::Read(&holder, "ns", "key", &out), blob::kExchangeFailed) << c.name;
        EXPECT_EQ(reads, 2) << c.name;  // one good chunk, one bad: no loop, no retry
        EXPECT_EQ(holder.LastError, BRELERR_ProtocolError) << c.name;
        // The part read stays.
        ASSERT_EQ(out.Length, 5000u);
        EXPECT_EQ(0, std::memcmp(out.Data, data.data(), 3820));
    }
}

TEST_F(BlobTest, GetInfoTerminatesEveryText)
{
    Play([](const Packet &) {
        Packet p = InfoReply(77);
        // Fills the whole text block, 20 + 364 = 384, without a single NUL. Each text must then be
        // cut one short of its field, such as 63 characters in 64 bytes, or strlen would run on
        // into the next one.
        std::memset(p.data() + 20, 'x', 364);
        return p;
    });
    blob::BLOB_INFO info;
    std::uint64_t length = 0;
    ASSERT_EQ(blob::GetInfo(&holder, "ns", "key", &info, &length), blob::kSuccess);
    EXPECT_EQ(length, 77u);
    EXPECT_EQ(std::strlen(info.ContentType), 63u);
    EXPECT_EQ(std::strlen(info.ContentEncoding), 31u);
    EXPECT_EQ(std::strlen(info.ETag), 63u);
    EXPECT_EQ(std::strlen(info.Creator), 63u);
    EXPECT_EQ(std::strlen(info.Extra), 139u);

    // A reply without the whole block is refused; the outputs stay.
    Play([](const Packet &) { return InfoReply(5, 100); });
    // The short reply carries a length of 5, so the 9 set here shows that nothing is taken from it
    // before its size is checked.
    length = 9;
    EXPECT_EQ(blob::GetInfo(&holder, "ns", "key", nullptr, &length), blob::kExchangeFailed);
    EXPECT_EQ(length, 9u);
}

TEST_F(BlobTest, ListSplitsNamesAndFollowsPages)
{
    // The text is split at each '/': the empty name between two slashes counts, while the slash at
    // the end closes "b" and adds no fourth name.
    Play([](const Packet &) { return ListReply(0, 3, "a//b/"); });
    StringList names;
    ASSERT_EQ(blob::List(&holder, "volatile", &names), blob::kSuccess);
    EXPECT_EQ(Names(names), (std::vector<std::string>{"a", "", "b"}));
    const Packet request = Sent(kList).at(0);
    EXPECT_EQ(request.size(), 80u);
    EXPECT_EQ(request[8], 7);
    EXPECT_EQ(request[10], 25);
    EXPECT_EQ(TextAt(request, 16, 12), "volatile");
    EXPECT_EQ(request[28], '/');
    EXPECT_EQ(GetU32(request, 32), 0u);

    Play([](const Packet &r) {
        // The number at byte 32 is the index of the first name wanted. The first page counts two
        // names, so the next request starts at 2.
        return GetU32(r, 32) == 0 ? ListReply(1, 2, "x/y") : ListReply(0, 1, "z");
    });
    ASSERT_EQ(blob::List(&holder, "a-very-long-namespace", &names), blob::kSuccess);
    EXPECT_EQ(Names(names), (std::vector<std::string>{"x", "y", "z"}));
    const std::vector<Packet> sent = Sent(kList);
    // One request from the first listing and two from this one.
    ASSERT_EQ(sent.size(), 3u);
    EXPECT_EQ(GetU32(sent[2], 32), 2u);
    // The namespace field of a listing has 12 bytes, so the name is cut to 11 characters, where
    // the other operations keep 15. A namespace of 12 or more characters is thus listed under a
    // shorter name than the one it is written under.
    EXPECT_EQ(TextAt(sent[2], 16, 12), "a-very-long");

    Play([](const Packet &) { return ListReply(0, 0, ""); });
    ASSERT_EQ(blob::List(&holder, "ns", &names), blob::kSuccess);
    EXPECT_EQ(names.Count(), 0u);
}

TEST_F(BlobTest, ListWaitsOnceForABusyStore)
{
    int calls = 0;
    Play([&](const Packet &) { return ++calls == 1 ? StatusReply(101) : ListReply(0, 1, "n"); });
    StringList names;
    // Drops earlier sleeps so that the count below covers this listing alone.
    device.clock.sleeps.clear();
    ASSERT_EQ(blob::List(&holder, "ns", &names), blob::kSuccess);
    EXPECT_EQ(Names(names), std::vector<std::string>{"n"});
    EXPECT_EQ(device.clock.SleepsOf(2500).size(), 1u);

    Play([](const Packet &) { return StatusReply(101); });
    // A store that stays busy is asked twice, then its status 101 is returned as 6.
    EXPECT_EQ(blob::List(&holder, "ns", &names), 6u);
    // Two requests from each of the two listings.
    EXPECT_EQ(Sent(kList).size(), 4u);
}

TEST_F(BlobTest, ListRepliesMustBeWhole)
{
    // The names come from the text and the count only moves the index for the next page. A page
    // that counts none would be asked for again and again, and one that counts 3 but holds 2 would
    // make the next page skip a name. Names split off before the check stay in the list, which is
    // what kept states. The last reply ends at byte 40, before the count.
    const struct { const char *name; Packet first; std::uint32_t result; std::size_t kept; } cases[] = {
        {"text without its NUL", ListReply(0, 1, "abc", false), blob::kExchangeFailed, 0},
        {"more follow, none counted", ListReply(1, 0, "abc"), blob::kExchangeFailed, 1},
        {"more counted than sent", ListReply(1, 3, "a/b"), blob::kExchangeFailed, 2},
        {"reply without a text", StatusReply(1, 40), blob::kExchangeFailed, 0},
    };
    for (const auto &c : cases) {
        Play([&](const Packet &) { return c.first; });
        // A fresh list for each case keeps names from the previous one out of the count.
        StringList names;
        EXPECT_EQ(blob::List(&holder, "ns", &names), c.result) << c.name;
        EXPECT_EQ(names.Count(), c.kept) << c.name;
    }
    // A refusal after a page keeps the names of that page.
    Play([](const Packet &r) { return GetU32(r, 32) == 0 ? ListReply(1, 2, "p/q") : StatusReply(202); });
    StringList names;
    EXPECT_EQ(blob::List(&holder, "ns", &names), 2u);
    // A failed listing can leave a partial list, so callers must look at the result before they
    // use the names.
    EXPECT_EQ(Names(names), (std::vector<std::string>{"p", "q"}));
}

TEST_F(BlobTest, RandomKeysAreCapitalLetters)
{
    // 31 letters and the NUL fill the 32-byte key field exactly, so a random key is never cut on
    // its way to the store.
    char a[32], b[32];
    blob::MakeRandomBlobKey(a);
    blob::MakeRandomBlobKey(b);
    EXPECT_EQ(std::strlen(a), 31u);
    // The cast is needed because isupper is undefined for a negative char.
    for (int i = 0; i < 31; ++i)
        EXPECT_TRUE(std::isupper(static_cast<unsigned char>(a[i])));
    // Two calls in a row must differ, which a generator seeded alike on each call would fail.
    EXPECT_STRNE(a, b);
}

#endif  // VEK_TESTBED
