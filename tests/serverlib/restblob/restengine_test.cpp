// The simulator's REST engine on its own: request parsing, ETags and preconditions, scripts,
// hooks and the request log.
#include "restengine.h"
#include "restrequest.h"

#include <gtest/gtest.h>

using velmsim::HttpRequest;
using velmsim::HttpResponse;
using velmsim::RestEngine;

namespace {

using velmsimtest::Req;

}  // namespace

TEST(RestEngine, ParsesRequestTextStrictly)
{
    HttpRequest r;
    std::string error;
    ASSERT_TRUE(velmsim::ParseHttpRequest(
        "PATCH /redfish/v1/x?$top=1 HTTP/1.1\r\nA: 1\r\ncontent-length:  2 \r\nA: 2\r\n\r\n{}", &r, &error))
        << error;
    EXPECT_EQ(r.method, "PATCH");
    // The target keeps its query, while Path drops everything from the question mark on.
    EXPECT_EQ(r.target, "/redfish/v1/x?$top=1");
    EXPECT_EQ(r.Path(), "/redfish/v1/x");
    ASSERT_EQ(r.headers.size(), 3u);
    // The blanks on both sides of the 2 are not part of the value.
    EXPECT_EQ(r.headers[1].value, "2");
    // A occurs twice; the lookup ignores letter case and gives the first one.
    EXPECT_EQ(*r.Header("a"), "1");
    EXPECT_EQ(r.body, "{}");

    // Of the rows without a note, three break the first lines: version 1.0, a target without a
    // leading slash and a header without a colon. The last has a negative length.
    const char *bad[] = {
        "",
        "GET /x HTTP/1.0\r\n\r\n",
        "GET x HTTP/1.1\r\n\r\n",
        "GET /x HTTP/1.1\r\nNoColon\r\n\r\n",
        "GET /x HTTP/1.1\r\nHost: a\r\n",               // no empty line
        "GET /x HTTP/1.1\r\n\r\nbody",                   // a body without Content-Length
        "PUT /x HTTP/1.1\r\nContent-Length: 5\r\n\r\n{}",  // shorter than said
        "PUT /x HTTP/1.1\r\nContent-Length: -1\r\n\r\n",
    };
    for (const char *text : bad)
        EXPECT_FALSE(velmsim::ParseHttpRequest(text, &r, &error)) << text;

    RestEngine engine;
    // Text that cannot be parsed still gets an HTTP answer and a log entry, which keeps the
    // transport and connection and has an error member.
    const std::string answer = engine.HandleText("nonsense", "inline", 3);
    EXPECT_EQ(answer.compare(0, 12, "HTTP/1.1 400"), 0) << answer;
    EXPECT_EQ(engine.Log()[0]["transport"].asString(), "inline");
    EXPECT_EQ(engine.Log()[0]["connection"].asInt(), 3);
    EXPECT_TRUE(engine.Log()[0].isMember("error"));
}

TEST(RestEngine, ETagsChangeWithEveryWrite)
{
    RestEngine engine;
    const std::string first = engine.ETagOf("/redfish/v1/Managers/1");
    ASSERT_FALSE(first.empty());
    // The refused PATCH writes nothing, so the tag in first is still good for the next one.
    EXPECT_EQ(engine.Handle(Req("PATCH", "/redfish/v1/Managers/1/", "{\"A\":1}", {{"If-Match", "W/\"0\""}})).status,
              412);
    const HttpResponse ok = engine.Handle(Req("PATCH", "/redfish/v1/managers/1", "{\"A\":1,\"Name\":null}",
                                              {{"If-Match", first}}));
    EXPECT_EQ(ok.status, 200);
    const std::string second = *ok.Header("ETag");
    EXPECT_NE(second, first);
    EXPECT_EQ(engine.ETagOf("/redfish/v1/Managers/1/"), second);
    EXPECT_EQ((*engine.Resource("/redfish/v1/Managers/1"))["A"].asInt(), 1);
    EXPECT_FALSE(engine.Resource("/redfish/v1/Managers/1")->isMember("Name"));  // null removes

    // A star accepts whatever tag the resource has now, so no earlier read is needed.
    EXPECT_EQ(engine.Handle(Req("PUT", "/redfish/v1/Managers/1", "{\"B\":2}", {{"If-Match", "*"}})).status, 200);
    EXPECT_FALSE(engine.Resource("/redfish/v1/Managers/1")->isMember("A"));  // replaced
    // A PATCH body must be an object, since its members are merged one by one; an array is
    // refused.
    EXPECT_EQ(engine.Handle(Req("PATCH", "/redfish/v1/Managers/1", "[1]")).status, 400);
    EXPECT_EQ(engine.Handle(Req("PATCH", "/redfish/v1/Nothing", "{}")).status, 404);
    // A PUT creates what is missing, where the PATCH just above gets a 404.
    EXPECT_EQ(engine.Handle(Req("PUT", "/redfish/v1/New", "{\"C\":3}")).status, 201);
    EXPECT_EQ(engine.Handle(Req("POST", "/redfish/v1/Systems/1", "{}")).status, 405);  // not a collection
    EXPECT_EQ(engine.Handle(Req("HEAD", "/redfish/v1/")).status, 405);
}

TEST(RestEngine, HooksAndScriptsComeBeforeTheTree)
{
    RestEngine engine;
    RestEngine::Script s;
    // The method is matched without regard to letter case, as the path is.
    s.method = "get";
    s.path = "/redfish/v1/";
    // Both scripted answers are used by the first two requests, so the third gets the tree's 200.
    s.count = 2;
    s.response.status = 204;
    engine.AddScript(s);
    EXPECT_EQ(engine.Handle(Req("GET", "/redfish/v1")).status, 204);
    EXPECT_EQ(engine.Handle(Req("GET", "/REDFISH/V1/")).status, 204);
    EXPECT_EQ(engine.Handle(Req("GET", "/redfish/v1")).status, 200);

    int seen = 0;
    engine.AddHook([&](const HttpRequest &r, HttpResponse *out) {
        ++seen;
        // False passes the request on to the tree; true makes out the answer. The hook refuses
        // requests that do carry the token, so the 401 also shows the header found under its
        // lower-case name.
        if (!r.Header("X-Auth-Token"))
            return false;
        out->status = 401;
        return true;
    });
    EXPECT_EQ(engine.Handle(Req("GET", "/redfish/v1", "", {{"x-auth-token", "t"}})).status, 401);
    EXPECT_EQ(engine.Handle(Req("GET", "/redfish/v1")).status, 200);
    // The hook was added after three requests and saw only the two that followed, while the log
    // has all five.
    EXPECT_EQ(seen, 2);
    EXPECT_EQ(engine.Log().size(), 5u);

    HttpResponse raw;
    raw.isRaw = true;
    raw.raw = "HTTP/1.0 200 OK\r\n\r\n";
    // Raw text goes out as it is, even with another HTTP version, and no header is added.
    EXPECT_EQ(velmsim::FormatHttpResponse(raw), raw.raw);
    HttpResponse plain;
    plain.status = 404;
    plain.body = "abc";
    // The reason phrase follows from the status, and Content-Length is worked out from the body.
    EXPECT_EQ(velmsim::FormatHttpResponse(plain), "HTTP/1.1 404 Not Found\r\nContent-Length: 3\r\n\r\nabc");
}
