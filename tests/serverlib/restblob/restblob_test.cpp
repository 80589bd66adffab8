// REST requests carried in BLOBs over a scripted device: the inline and BLOB forms of request
// and response, and the clean-up on every road.
#include "talvsrv/restblob.h"

#include "../korm/kormfixture.h"

#ifdef VEK_TESTBED

#include <cstring>

using namespace talvsrv;
namespace blob = Velm::BLOB;

namespace {

constexpr std::uint16_t kBlob = KORM::CMD::kBLOB;
const std::string kAnswer = "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\n{}";

// A reply of status 0 with the text inline: its length at offset 16, its bytes from 20. A
// lengthField other than 0 replaces the true length, so a test can claim more bytes than the
// packet holds.
Packet InlineAnswer(const std::string &text, std::uint32_t lengthField = 0)
{
    Packet p = StatusReply(0, 20 + text.size());
    PutU32(p, 16, lengthField ? lengthField : static_cast<std::uint32_t>(text.size()));
    std::memcpy(p.data() + 20, text.data(), text.size());
    return p;
}

// The word at offset 12 set to 1 says that the response lies in a BLOB. The packet carries no
// text, so the caller has to read it under the key it sent.
Packet BlobAnswer()
{
    Packet p = StatusReply(0, 20);
    PutU32(p, 12, 1);
    return p;
}

std::string Text(const Buffer &b) { return std::string(reinterpret_cast<const char *>(b.Data), b.Length); }

// One BLOB command as the test sees it: operation, namespace and key (op 7: the response key).
struct Op
{
    int operation;
    std::string ns;
    std::string key;
};

class RestBlobTest : public KormTest
{
protected:
    std::vector<Op> Ops() const
    {
        std::vector<Op> out;
        for (const Packet &p : Sent(kBlob)) {
            // Operation 7 has a flag word at offset 12, so its names lie four bytes further on
            // than in the other operations: namespace at 16 instead of 12, key at 32 instead of
            // 28.
            if (p[8] == blob::OpRestRequest)
                out.push_back({7, TextAt(p, 16, 16), TextAt(p, 32, 32)});
            else
                out.push_back({p[8], TextAt(p, 12, 16), TextAt(p, 28, 32)});
        }
        return out;
    }
    std::vector<int> Operations() const
    {
        std::vector<int> out;
        for (const Op &op : Ops())
            out.push_back(op.operation);
        return out;
    }
    std::string Request(std::size_t n) const
    {
        std::string text = "GET /redfish/v1/ HTTP/1.1\r\n\r\n";
        // The text has 29 bytes; a larger n pads it with x, and a smaller one cuts it, so
        // Request(10) ends inside the path. That is enough here, because the played device does
        // not parse the request.
        text.resize(n, 'x');
        return text;
    }
    std::uint32_t Send(const std::string &text, Buffer *response)
    {
        return blob::Redfish(&holder, text.data(), text.size(), response);
    }
};

}  // namespace

TEST_F(RestBlobTest, UpTo3820BytesGoInline)
{
    Play([](const Packet &) { return InlineAnswer(kAnswer); });
    const std::string text = Request(3820);
    Buffer response;
    ASSERT_EQ(Send(text, &response), blob::kSuccess);
    EXPECT_EQ(Text(response), kAnswer);
    const std::vector<Packet> sent = Sent(kBlob);
    ASSERT_EQ(sent.size(), 1u);  // inline both ways: nothing to delete
    const Packet &p = sent[0];
    // The text starts at offset 68 and ends at 68 + 3820 = 3888, so the packet is longer than its
    // content.
    EXPECT_EQ(p.size(), 4016u);
    EXPECT_EQ(p[8], blob::OpRestRequest);
    EXPECT_EQ(GetU32(p, 12), 0u);
    EXPECT_EQ(TextAt(p, 16, 16), "volatile");
    // The response key is sent even though the answer comes inline, since the caller cannot know
    // beforehand which form it will get. Its 31 letters leave one byte of the 32-byte field over.
    const std::string key = TextAt(p, 32, 32);
    EXPECT_EQ(key.size(), 31u);
    EXPECT_EQ(key.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZ"), std::string::npos);
    EXPECT_EQ(GetU32(p, 64), 3820u);
    EXPECT_EQ(std::string(p.begin() + 68, p.begin() + 68 + 3820), text);
}

TEST_F(RestBlobTest, LongerRequestsGoThroughARequestBlob)
{
    Play([](const Packet &r) { return r[8] == blob::OpRestRequest ? InlineAnswer(kAnswer) : StatusReply(0); });
    const std::string text = Request(3821);
    Buffer response;
    ASSERT_EQ(Send(text, &response), blob::kSuccess);
    EXPECT_EQ(Text(response), kAnswer);
    // Create, two writes, the request, delete. 3821 bytes are one more than a write carries, so
    // the second write holds a single byte.
    EXPECT_EQ(Operations(), (std::vector<int>{1, 2, 2, 7, 5}));
    const std::vector<Op> ops = Ops();
    const std::vector<Packet> sent = Sent(kBlob);
    const std::string requestKey = ops[0].key;
    EXPECT_EQ(ops[0].ns, "volatile");
    EXPECT_EQ(requestKey.size(), 31u);
    // The request BLOB and the response BLOB need keys of their own, as both may exist at once in
    // the same namespace.
    EXPECT_NE(requestKey, ops[3].key);
    // Here the word at 12 says that the request is in a BLOB, and the BLOB's namespace and key
    // stand from offset 68, where inline text would begin.
    EXPECT_EQ(GetU32(sent[3], 12), 1u);
    EXPECT_EQ(TextAt(sent[3], 68, 16), "volatile");
    EXPECT_EQ(TextAt(sent[3], 84, 32), requestKey);
    // The request BLOB is deleted; the inline answer left no response BLOB.
    EXPECT_EQ(ops[4].key, requestKey);
    // The request's bytes went into the BLOB whole.
    std::string written(sent[1].begin() + 196, sent[1].begin() + 196 + 3820);
    written.append(sent[2].begin() + 196, sent[2].begin() + 197);
    EXPECT_EQ(written, text);
}

TEST_F(RestBlobTest, AResponseBlobIsReadAndDeleted)
{
    const std::string big(6000, 'r');
    Play([&](const Packet &r) {
        switch (r[8]) {
        case blob::OpRestRequest:
            return BlobAnswer();
        case blob::OpGetInfo: {
            Packet p = StatusReply(0, 384);
            PutU32(p, 12, static_cast<std::uint32_t>(big.size()));
            return p;
        }
        case blob::OpReadChunk: {
            // The read names its offset at 60 and its count at 64; the reply repeats the count at
            // 12, with the data from 16. The copy has no bound of its own and relies on the caller
            // staying within the size that OpGetInfo reported.
            const std::uint32_t offset = GetU32(r, 60), want = GetU32(r, 64);
            Packet p = StatusReply(0, 16 + want);
            PutU32(p, 12, want);
            std::memcpy(p.data() + 16, big.data() + offset, want);
            return p;
        }
        default:
            return StatusReply(0);
        }
    });
    Buffer response;
    ASSERT_EQ(Send(Request(100), &response), blob::kSuccess);
    EXPECT_EQ(Text(response), big);
    // Request, info, two reads, delete: 6000 bytes do not fit one read, and the delete must wait
    // for the last of them.
    EXPECT_EQ(Operations(), (std::vector<int>{7, 3, 4, 4, 5}));
    const std::vector<Op> ops = Ops();
    // Starts at 1 because the request itself set the key that the later commands have to use.
    for (std::size_t i = 1; i < ops.size(); ++i) {
        EXPECT_EQ(ops[i].ns, "volatile");
        EXPECT_EQ(ops[i].key, ops[0].key);
    }
}

TEST_F(RestBlobTest, AChannelFailureSurvivesTheCleanUp)
{
    Play([](const Packet &r) {
        if (r[8] == blob::OpRestRequest)
            return ErrorReply(0, 0xFFFF0001u);  // 8: final, no retry
        return StatusReply(0);
    });
    // Filled beforehand, so that a Length of 0 afterwards shows the failure clearing old content.
    Buffer response = Buffer::FromBytes("stale", 5);
    EXPECT_EQ(Send(Request(5000), &response), blob::kExchangeFailed);
    // The delete that follows the failed request succeeds, and must not overwrite the error kept
    // in the holder.
    EXPECT_EQ(holder.LastError, BRELERR_CommandFailed);
    EXPECT_EQ(response.Length, 0u);
    // The request BLOB is deleted; the response BLOB is taken not to exist.
    EXPECT_EQ(Operations(), (std::vector<int>{1, 2, 2, 7, 5}));
    EXPECT_EQ(Ops()[4].key, Ops()[0].key);
}

TEST_F(RestBlobTest, ARefusalDeletesTheResponseBlob)
{
    // The result is the status less 200. The request's 228 gives 28, and the 202 answering the
    // delete, which would give 2, must not take its place.
    Play([](const Packet &r) { return StatusReply(r[8] == blob::OpRestRequest ? 228 : 202); });
    Buffer response;
    EXPECT_EQ(Send(Request(10), &response), 28u);
    // Deleting a BLOB that is not there fails, is only logged, and changes nothing.
    EXPECT_EQ(Operations(), (std::vector<int>{7, 5}));
    EXPECT_EQ(Ops()[1].key, Ops()[0].key);
}

TEST_F(RestBlobTest, RequestBlobFailures)
{
    // Create refused: nothing to delete.
    Play([](const Packet &) { return StatusReply(217); });
    Buffer response;
    EXPECT_EQ(Send(Request(4000), &response), 17u);
    EXPECT_EQ(Operations(), std::vector<int>{1});

    // Write refused: the request BLOB is deleted.
    device.written.clear();
    Play([](const Packet &r) { return StatusReply(r[8] == blob::OpWriteChunk ? 230 : 0); });
    // 4000 bytes would need two writes, but the first refusal ends them, and operation 7 is never
    // sent.
    EXPECT_EQ(Send(Request(4000), &response), 30u);
    EXPECT_EQ(Operations(), (std::vector<int>{1, 2, 5}));
}

TEST_F(RestBlobTest, AnswersMustLieInsideTheReply)
{
    // Each reply claims exactly one byte more than it carries, 51 for 50 and 4077 for 4076. Both
    // are reported as protocol errors, with nothing handed out.
    const struct { const char *name; Packet reply; } cases[] = {
        {"length past the bytes", InlineAnswer(std::string(50, 'a'), 51)},
        {"length past the inline limit", InlineAnswer(std::string(4076, 'a'), 4077)},
    };
    for (const auto &c : cases) {
        Play([&](const Packet &) { return c.reply; });
        Buffer response;
        EXPECT_EQ(Send(Request(10), &response), blob::kExchangeFailed) << c.name;
        EXPECT_EQ(holder.LastError, BRELERR_ProtocolError) << c.name;
        EXPECT_EQ(response.Length, 0u) << c.name;
    }
    // The whole 4076 bytes are taken.
    Play([](const Packet &) { return InlineAnswer(std::string(4076, 'a')); });
    Buffer response;
    ASSERT_EQ(Send(Request(10), &response), blob::kSuccess);
    // The largest inline answer fills the reply to 20 + 4076 = 4096 bytes.
    EXPECT_EQ(response.Length, 4076u);
}

TEST_F(RestBlobTest, AResponseChunkOfNoBytesFails)
{
    int chunks = 0;
    Play([&](const Packet &r) {
        switch (r[8]) {
        case blob::OpRestRequest:
            return BlobAnswer();
        case blob::OpGetInfo: {
            Packet p = StatusReply(0, 384);
            PutU32(p, 12, 500);
            return p;
        }
        case blob::OpReadChunk:
            // A count of 0 would not move the offset on, so a caller that read again would loop
            // for ever. The counter shows that one such chunk ends the reading.
            ++chunks;
            return StatusReply(0, 16);  // count 0
        default:
            return StatusReply(0);
        }
    });
    Buffer response;
    EXPECT_EQ(Send(Request(10), &response), blob::kExchangeFailed);
    EXPECT_EQ(chunks, 1);
    EXPECT_EQ(response.Length, 0u);
    EXPECT_EQ(Operations(), (std::vector<int>{7, 3, 4, 5}));  // the response BLOB is still deleted
}

TEST_F(RestBlobTest, BadArguments)
{
    Buffer response;
    const char text[] = "GET / HTTP/1.1\r\n\r\n";
    // Each call has one bad argument and is otherwise usable, so none can hide behind another. The
    // check comes before any traffic, as the empty device log shows.
    EXPECT_EQ(blob::Redfish(nullptr, text, 5, &response), blob::kInvalidArgument);
    EXPECT_EQ(blob::Redfish(&holder, nullptr, 5, &response), blob::kInvalidArgument);
    EXPECT_EQ(blob::Redfish(&holder, text, 0, &response), blob::kInvalidArgument);
    EXPECT_EQ(blob::Redfish(&holder, text, 5, nullptr), blob::kInvalidArgument);
    EXPECT_TRUE(device.written.empty());
}

#endif  // VEK_TESTBED
