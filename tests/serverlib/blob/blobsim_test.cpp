// The BLOB store client end to end against the simulator's store: ETags, preconditions,
// finalize, paged listings and the simulator's faults.
#include "talvsrv/blobstore.h"

#include "../korm/simfixture.h"

#ifdef VEK_TESTBED

#include <cstring>

using namespace talvsrv;
namespace blob = Velm::BLOB;

namespace {

// The tests call the blob client through the holder channel and check each outcome from the other
// side. Sim sends the simulator a JSON command that plants a BLOB, arms a fault or returns its
// request log, and Blobs shows what the store holds. A fault has to be armed before the call that
// should meet it. The log keeps growing until it is cleared, so counts from Received are running
// totals within a test.
class BlobSimTest : public SimTest
{
protected:
    std::string Data(const char *ns, const char *key)
    {
        Buffer out;
        EXPECT_EQ(blob::Read(&holder, ns, key, &out), blob::kSuccess);
        return std::string(reinterpret_cast<const char *>(out.Data), out.Length);
    }
    // How many BLOB commands of `operation` the simulator received.
    int Received(int operation)
    {
        int n = 0;
        const Json::Value log = Sim(R"({"cmd":"log"})");
        for (const Json::Value &r : log["requests"]) {
            const std::string hex = r["hex"].asString();
            // Two hex digits make one byte, so characters 16 and 17 are byte 8 of the request,
            // which holds the operation. The length test comes first because substr and stoi would
            // throw on a shorter string. Listings use another command and are not counted here.
            if (r["command"].asUInt() == KORM::CMD::kBLOB && hex.size() > 18 && std::stoi(hex.substr(16, 2), nullptr, 16) == operation)
                ++n;
        }
        return n;
    }
};

std::vector<std::string> Names(const StringList &list)
{
    std::vector<std::string> out;
    for (std::uint64_t i = 0; i < list.Count(); ++i)
        out.emplace_back(list.At(i).Text(), list.At(i).Length());
    return out;
}

}  // namespace

TEST_F(BlobSimTest, RoundTripWithETags)
{
    // 7641 is 2 * 3820 + 1, so writing and reading each need three chunks, the last of a single
    // byte. The letters repeat every 26 bytes and 3820 leaves a remainder of 24, so the second
    // chunk starts with 'y' and swapped chunks would show.
    std::string data(7641, 0);
    for (std::size_t i = 0; i < data.size(); ++i)
        data[i] = static_cast<char>('a' + i % 26);
    ASSERT_EQ(blob::Create(&holder, "tmp", "log1"), blob::kSuccess);
    ASSERT_EQ(blob::Write(&holder, "tmp", "log1", data.data(), data.size()), blob::kSuccess);
    EXPECT_EQ(Data("tmp", "log1"), data);

    Json::Value stored = Blobs("tmp")["log1"];
    EXPECT_EQ(stored["length"].asUInt(), 7641u);
    EXPECT_EQ(stored["creator"].asString(), "libtalvsrv");
    blob::BLOB_INFO info;
    std::uint64_t length = 0;
    ASSERT_EQ(blob::GetInfo(&holder, "tmp", "log1", &info, &length), blob::kSuccess);
    EXPECT_EQ(length, 7641u);
    EXPECT_EQ(stored["etag"].asString(), info.ETag);
    EXPECT_STREQ(info.ContentType, "application/json");

    // Preconditions: a stale ETag is refused (ESTALE, 116); the right one, or a new one, passes.
    EXPECT_EQ(blob::Write(&holder, "tmp", "log1", "x", 1, "stale"), 116u);
    // The sixth argument is the ETag that must match, the seventh the one the BLOB takes on. After
    // this call info.ETag is out of date and later calls have to pass "second".
    ASSERT_EQ(blob::Write(&holder, "tmp", "log1", "X", 1, info.ETag, "second"), blob::kSuccess);
    EXPECT_EQ(Blobs("tmp")["log1"]["etag"].asString(), "second");
    // A write replaces only the bytes it covers: "ab" becomes "Xb" and the rest of the data stays.
    EXPECT_EQ(Data("tmp", "log1").substr(0, 2), "Xb");
    EXPECT_EQ(blob::Create(&holder, "tmp", "log1", nullptr, "*"), 17u);  // EEXIST

    // A finalized BLOB takes no more writes (EROFS, 30).
    ASSERT_EQ(blob::Finalize(&holder, "tmp", "log1", "second"), blob::kSuccess);
    EXPECT_TRUE(Blobs("tmp")["log1"]["finalized"].asBool());
    // No ETag is given, so the refusal can only come from the finalized state.
    EXPECT_EQ(blob::Write(&holder, "tmp", "log1", "y", 1), 30u);

    EXPECT_EQ(blob::Delete(&holder, "tmp", "log1", "stale"), 116u);
    // A finalized BLOB can still be deleted, and finalizing left its ETag at "second".
    ASSERT_EQ(blob::Delete(&holder, "tmp", "log1", "second"), blob::kSuccess);
    Buffer out;
    EXPECT_EQ(blob::Read(&holder, "tmp", "log1", &out), 2u);  // ENOENT
    EXPECT_EQ(Blobs("tmp").size(), 0u);
}

TEST_F(BlobSimTest, ListingFollowsPagesAndWaitsOnce)
{
    for (const char *key : {"e", "a", "d", "b", "c"})
        Sim(std::string(R"({"cmd":"blobPut","namespace":"tmp","key":")") + key + R"(","text":"1"})");
    // Five names at two to a page give pages of 2, 2 and 1.
    Sim(R"({"cmd":"blobConfig","pageSize":2})");
    Sim(R"({"cmd":"blobFault","kind":"status","operation":0,"status":101})");
    // Clearing comes after the setup, so the count below covers the requests of this one listing.
    Sim(R"({"cmd":"log","clear":true})");
    StringList names;
    ASSERT_EQ(blob::List(&holder, "tmp", &names), blob::kSuccess);
    EXPECT_EQ(Names(names), (std::vector<std::string>{"a", "b", "c", "d", "e"}));
    int listings = 0;
    const Json::Value log = Sim(R"({"cmd":"log"})");
    for (const Json::Value &r : log["requests"])
        listings += r["command"].asUInt() == KORM::CMD::kLegacyBLOB;
    EXPECT_EQ(listings, 4);  // busy once, then three pages

    // The list still holds five names here, so a count of 0 shows that List replaces old contents.
    ASSERT_EQ(blob::List(&holder, "empty", &names), blob::kSuccess);
    EXPECT_EQ(names.Count(), 0u);

    Sim(R"({"cmd":"blobFault","kind":"listNoNul"})");
    EXPECT_EQ(blob::List(&holder, "tmp", &names), blob::kExchangeFailed);
}

TEST_F(BlobSimTest, FaultyRepliesFailWithoutLooping)
{
    Sim(R"({"cmd":"blobPut","namespace":"tmp","key":"k","text":"some text that spans"})");
    Buffer out;
    Sim(R"({"cmd":"blobFault","kind":"infoLength","length":33554433})");
    EXPECT_EQ(blob::Read(&holder, "tmp", "k", &out), blob::kExchangeFailed);
    EXPECT_EQ(Received(blob::OpReadChunk), 0);  // 32 MiB + 1 is not read at all

    // A chunk of zero bytes makes no progress; a client that simply asked again would never end.
    Sim(R"({"cmd":"blobFault","kind":"zeroCount"})");
    EXPECT_EQ(blob::Read(&holder, "tmp", "k", &out), blob::kExchangeFailed);
    EXPECT_EQ(Received(blob::OpReadChunk), 1);
    Sim(R"({"cmd":"blobFault","kind":"overlongCount"})");
    EXPECT_EQ(blob::Read(&holder, "tmp", "k", &out), blob::kExchangeFailed);
    EXPECT_EQ(Received(blob::OpReadChunk), 2);
    // Each fault was spent on one reply, so the same BLOB now reads back whole.
    EXPECT_EQ(Data("tmp", "k"), "some text that spans");

    // Operation 5 is the delete. Its status 100 comes back as 1 without a retry, and the BLOB
    // survives, as the second delete shows.
    Sim(R"({"cmd":"blobFault","kind":"status","operation":5,"status":100})");
    EXPECT_EQ(blob::Delete(&holder, "tmp", "k"), 1u);
    ASSERT_EQ(blob::Delete(&holder, "tmp", "k"), blob::kSuccess);
}

#endif  // VEK_TESTBED
