// REST requests carried in BLOBs end to end: the simulator's operation 7 and its REST engine.
// After every call the "volatile" namespace is empty again.
#include "talvsrv/restblob.h"

#include "restsimfixture.h"

#ifdef VEK_TESTBED

#include <cctype>
#include <map>
#include <memory>

#include <json/reader.h>
#include <json/writer.h>

using namespace talvsrv;
namespace blob = Velm::BLOB;

TEST_F(RestSimTest, GetReturnsTheFixtureResourceAndItsETag)
{
    // Taken from the simulator's own store and not from the GET being tested, so the two can be
    // compared.
    const Json::Value expected = Resource("/redfish/v1/Systems/1/");
    const Answer a = Call("GET", "/redfish/v1/Systems/1/");
    ASSERT_EQ(a.result, blob::kSuccess);
    EXPECT_EQ(a.status, 200);
    EXPECT_EQ(Parse(a.body), expected["document"]);
    EXPECT_EQ(a.headers.at("etag"), expected["etag"].asString());
    EXPECT_EQ(a.headers.at("content-type"), "application/json");

    const Json::Value logged = LastRequest();
    EXPECT_EQ(logged["method"].asString(), "GET");
    EXPECT_EQ(logged["path"].asString(), "/redfish/v1/Systems/1/");
    EXPECT_EQ(logged["transport"].asString(), "inline");
    EXPECT_EQ(logged["headers"][0][0].asString(), "Host");

    // Letter case and the trailing slash do not matter.
    const Answer again = Call("GET", "/REDFISH/v1/systems/1");
    EXPECT_EQ(again.status, 200);
    EXPECT_EQ(again.headers.at("etag"), expected["etag"].asString());
    EXPECT_EQ(Call("GET", "/redfish/v1/Systems/2/").status, 404);
}

TEST_F(RestSimTest, ALongRequestGoesThroughARequestBlob)
{
    const std::string etag = Resource("/redfish/v1/Systems/1/")["etag"].asString();
    Json::Value patch;
    // 4000 bytes are already past the 3820 that fit inline, so the PATCH must use a request BLOB.
    // Once merged, they also push the document past the 4076 bytes of an inline answer.
    patch["AssetTag"] = std::string(4000, 't');
    Json::StreamWriterBuilder w;
    // No indentation gives compact text; the same string is compared with the logged body at the
    // end.
    w["indentation"] = "";
    const std::string body = Json::writeString(w, patch);

    EXPECT_EQ(Call("PATCH", "/redfish/v1/Systems/1/", body, {{"If-Match", "W/\"stale\""}}).status, 412);
    // The size alone picks the transport: the request went through a BLOB although its stale ETag
    // was refused.
    EXPECT_EQ(LastRequest()["transport"].asString(), "blob");
    const Answer a = Call("PATCH", "/redfish/v1/Systems/1/", body, {{"If-Match", etag}});
    ASSERT_EQ(a.result, blob::kSuccess);
    EXPECT_EQ(a.status, 200);
    EXPECT_NE(a.headers.at("etag"), etag);
    const Json::Value now = Resource("/redfish/v1/Systems/1/");
    EXPECT_EQ(now["document"]["AssetTag"].asString().size(), 4000u);
    EXPECT_EQ(now["document"]["Id"].asString(), "1");  // merged, not replaced
    // The answer is larger than fits inline: it came back through a response BLOB.
    EXPECT_GT(a.body.size(), 4076u);
    // Still the PATCH, although Resource was called after it: that lookup adds nothing to the
    // request log.
    EXPECT_EQ(LastRequest()["body"].asString(), body);
}

TEST_F(RestSimTest, ResponseBlobRoadsAndTheirFailures)
{
    // Changes only the way back, so even a short answer comes through a BLOB. The setting holds
    // for later calls until it is turned off again below.
    Sim(R"({"cmd":"blobConfig","forceBlobResponse":true})");
    const Answer forced = Call("GET", "/redfish/v1/");
    ASSERT_EQ(forced.result, blob::kSuccess);
    EXPECT_EQ(Parse(forced.body)["Id"].asString(), "RootService");

    // As with a real refusal, the result is the status less 200: 228 gives 28.
    Sim(R"({"cmd":"blobConfig","failBlobResponse":228})");
    EXPECT_EQ(Call("GET", "/redfish/v1/").result, 28u);

    // A failed exchange is reported with the channel's error, kept through the clean-up.
    Sim(R"({"cmd":"blobConfig","forceBlobResponse":false,"failBlobResponse":0})");
    Sim(R"({"cmd":"fault","kind":"errorReply","command":284,"word":"0xFFFF0001"})");
    EXPECT_EQ(Call("GET", "/redfish/v1/").result, blob::kExchangeFailed);
    EXPECT_EQ(holder.LastError, BRELERR_CommandFailed);
    // A refusal of the request: the response BLOB it named is deleted.
    Sim(R"({"cmd":"blobFault","kind":"status","operation":7,"status":205})");
    // The errorReply fault was used up by the call before, so this one meets the status fault
    // alone, and 205 gives 5. That fault is spent in turn, and the next call gets its 200.
    EXPECT_EQ(Call("GET", "/redfish/v1/").result, 5u);
    EXPECT_EQ(Call("GET", "/redfish/v1/").status, 200);
}

TEST_F(RestSimTest, ScriptedAnswersAndCollections)
{
    // The script's path has no closing slash and the request spells Managers in lower case; they
    // match all the same.
    Sim(R"({"cmd":"restScript","method":"GET","path":"/redfish/v1/Managers/1","raw":"HTTP/1.1 503 Busy\r\nRetry-After: 1\r\n\r\n"})");
    const Answer scripted = Call("GET", "/redfish/v1/managers/1/");
    EXPECT_EQ(scripted.status, 503);
    EXPECT_EQ(scripted.headers.at("retry-after"), "1");
    EXPECT_EQ(Call("GET", "/redfish/v1/Managers/1/").status, 200);  // used up

    // The star matches any path, so the two answers go to different resources, first Systems/1 and
    // then the root. The third PATCH reaches the resource itself.
    Sim(R"({"cmd":"restScript","method":"PATCH","path":"*","status":400,"count":2,"body":{"error":"no"}})");
    EXPECT_EQ(Call("PATCH", "/redfish/v1/Systems/1/", "{}").status, 400);
    const Answer second = Call("PATCH", "/redfish/v1/", "{}");
    EXPECT_EQ(second.status, 400);
    EXPECT_EQ(Parse(second.body)["error"].asString(), "no");
    EXPECT_EQ(Call("PATCH", "/redfish/v1/Systems/1/", "{}").status, 200);

    // (A POST to the Sessions collection is a login, see restsessions_test.cpp.)
    const Answer created = Call("POST", "/redfish/v1/Systems/", R"({"UserName":"u"})");
    ASSERT_EQ(created.status, 201);
    const std::string location = created.headers.at("location");
    // Two, because Systems/1 was there before; deleting the new member brings the count back to 1.
    EXPECT_EQ(Resource("/redfish/v1/Systems/")["document"]["Members@odata.count"].asUInt(), 2u);
    // The location is used just as the answer gave it, which shows that it can be followed.
    EXPECT_EQ(Parse(Call("GET", location).body)["UserName"].asString(), "u");
    EXPECT_EQ(Call("DELETE", location).status, 200);
    EXPECT_EQ(Call("GET", location).status, 404);
    EXPECT_EQ(Resource("/redfish/v1/Systems/")["document"]["Members@odata.count"].asUInt(), 1u);
}

#endif  // VEK_TESTBED
