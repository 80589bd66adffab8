// The local transport's text forms: the request text it hands to the BLOB carriage and the
// parsing of the controller's reply text.
#include "talvsrv/localtransport.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>

using redfish::LocalTransport;
using talvsrv::HttpRequest;
using talvsrv::HttpResponse;
using talvsrv::String;

namespace {

// Takes the length along, so that a NUL inside the text does not cut the comparison short.
std::string Text(const String &s) { return std::string(s.Text(), s.Length()); }

int Parse(const std::string &reply, HttpResponse &response)
{
    return LocalTransport::ParseHttpResponse(reply.data(), reply.size(), &response);
}

// The table fixes what counts as a reply: exactly HTTP/1.1, a status of three digits from 100 up,
// and at least one header line. The blank line after the headers and the status text may be
// missing. Bytes after the blank line are the body, even when they disagree with Content-Length.
TEST(LocalTransportParse, RepliesAndTheirResults)
{
    const struct
    {
        std::string reply;
        int result;
        // Tells the two kinds of failure apart: 0 when the status line itself was refused, the
        // parsed code when only the headers were at fault.
        int status;  // what the response holds afterwards
        const char *statusText;
        std::uint64_t headers;
        const char *body;
    } cases[] = {
        {"HTTP/1.1 200 OK\r\nA: 1\r\n\r\n{}", 0, 200, "OK", 1, "{}"},
        {"HTTP/1.1 204 No Content\r\nA: 1\r\n", 0, 204, "No Content", 1, ""},
        {"HTTP/1.1 200 OK\r\nA: 1", 0, 200, "OK", 1, ""},
        // Body bytes are taken as they come, without a length check.
        {"HTTP/1.1 200 OK\r\nContent-Length: 1\r\n\r\nabc\r\n", 0, 200, "OK", 1, "abc\r\n"},
        // Line ends: CR LF, a single LF, a single CR.
        {"HTTP/1.1 201 Created\nA: 1\nB:2\n\nbody", 0, 201, "Created", 2, "body"},
        {"HTTP/1.1 201 Created\rA: 1\r\rbody", 0, 201, "Created", 1, "body"},
        {"HTTP/1.1 404\r\nA: 1\r\n\r\n", 0, 404, "", 1, ""},
        {"HTTP/1.1 404\nA: 1\n\n", 0, 404, "", 1, ""},
        // Faults: -3, with what was read before the fault.
        {"HTTP/1.0 200 OK\r\nA: 1\r\n\r\n", -3, 0, "", 0, ""},
        {"HTTP/1.1", -3, 0, "", 0, ""},
        {"HTTP/1.1 ", -3, 0, "", 0, ""},
        {"HTTP/1.1 2", -3, 0, "", 0, ""},
        {"HTTP/1.1 99 Low\r\nA: 1\r\n\r\n", -3, 0, "", 0, ""},
        {"HTTP/1.1 1000 High\r\nA: 1\r\n\r\n", -3, 0, "", 0, ""},
        {"HTTP/1.1 OK\r\nA: 1\r\n\r\n", -3, 0, "", 0, ""},
        {"HTTP/1.1 200 OK\r\n\r\n", -3, 200, "OK", 0, ""},
        {"HTTP/1.1 200 OK", -3, 200, "OK", 0, ""},
        {"HTTP/1.1 200 OK\r\nA: 1\r\nno colon\r\n\r\n", -3, 200, "OK", 1, ""},
        {"", -3, 0, "", 0, ""},
    };
    for (const auto &c : cases) {
        HttpResponse response;
        // The old body must be gone after every parse, the failed ones too; a caller reusing a
        // response would otherwise read stale data.
        response.Body = "old";
        EXPECT_EQ(Parse(c.reply, response), c.result) << c.reply;
        EXPECT_EQ(response.Result, c.result) << c.reply;
        EXPECT_EQ(response.StatusCode, c.status) << c.reply;
        EXPECT_EQ(Text(response.StatusText), c.statusText) << c.reply;
        EXPECT_EQ(response.Headers.Count(), c.headers) << c.reply;
        EXPECT_EQ(Text(response.Body), c.body) << c.reply;
    }
}

TEST(LocalTransportParse, HeaderNamesAndValues)
{
    HttpResponse response;
    // Covers trimming and splitting: spaces around the name and before the value go, and the line
    // splits at its first colon, so the colons of the URL stay in the value. An empty name or an
    // empty value is still a header and counts towards the four.
    ASSERT_EQ(Parse("HTTP/1.1 200 OK\r\n  X-A:   v1\r\nLocation: https://h:1/p\r\n:empty name\r\nE:\r\n\r\n",
                    response),
              0);
    ASSERT_EQ(response.Headers.Count(), 4u);
    EXPECT_EQ(Text(response.Headers.At(0).Name), "X-A");
    EXPECT_EQ(Text(response.Headers.At(0).Value), "v1");
    // The header was sent as "Location", so the lookup must ignore case.
    EXPECT_EQ(Text(response.Headers.Get("location")), "https://h:1/p") << "the value after the first colon";
    EXPECT_EQ(Text(response.Headers.At(2).Name), "");
    EXPECT_EQ(Text(response.Headers.At(3).Value), "");
}

TEST(LocalTransportParse, HeaderCountIsBounded)
{
    std::string reply = "HTTP/1.1 200 OK\r\n";
    for (std::uint32_t i = 0; i < LocalTransport::kMaxHeaderLines; ++i)
        reply += "A: 1\r\n";
    HttpResponse response;
    // Exactly kMaxHeaderLines lines still pass, and one more is refused. Each call builds a new
    // string, so the shared reply stays without its blank line for the second check.
    EXPECT_EQ(Parse(reply + "\r\n", response), 0);
    EXPECT_EQ(Parse(reply + "B: 2\r\n\r\n", response), -3);
}

TEST(LocalTransportParse, StatusDigitsAreReadOnlyWhereTheyExist)
{
    // The reply ends within the status code: exactly those bytes are read (the copy has no NUL
    // after it, so a reader past the end would be seen by the sanitizers).
    for (const char *text : {"HTTP/1.1 2", "HTTP/1.1 20", "HTTP/1.1 200", "HTTP/1.1 2000"}) {
        const std::string reply(text);
        // An allocation of just the reply's size; the std::string itself would not do, as it keeps
        // a NUL behind its last character.
        std::unique_ptr<char[]> exact(new char[reply.size()]);
        std::memcpy(exact.get(), reply.data(), reply.size());
        HttpResponse response;
        EXPECT_EQ(LocalTransport::ParseHttpResponse(exact.get(), reply.size(), &response), -3) << text;
        // Only "HTTP/1.1 200" holds a complete code, which is kept although the missing headers
        // still give -3. One or two digits are too few, and the fourth digit of 2000 makes that
        // code invalid too.
        EXPECT_EQ(response.StatusCode, reply == "HTTP/1.1 200" ? 200 : 0) << text;
    }
    HttpResponse response;
    // A null pointer with size 0 must be refused as an empty reply is, without being read.
    EXPECT_EQ(LocalTransport::ParseHttpResponse(nullptr, 0, &response), -3);
}

TEST(LocalTransportFormat, RequestTextInListOrder)
{
    HttpRequest request;
    request.Method = "patch";
    request.Path = "/redfish/v1/Systems/1/";
    request.Headers.Add("Content-Type", "application/json");
    request.Headers.Add("Host", "127.0.0.1");
    // The body holds a NUL as its sixth byte, so its length of 7 is given explicitly; a plain C
    // string would end before it.
    request.Body = String::FromRange("{\"a\":\0}", 7);
    String text;
    ASSERT_TRUE(LocalTransport::FormatRequest(request, &text));
    EXPECT_EQ(Text(text), std::string("PATCH /redfish/v1/Systems/1/ HTTP/1.1\r\n"
                                      "Content-Type: application/json\r\n"
                                      "Host: 127.0.0.1\r\n"
                                      "\r\n"
                                      "{\"a\":\0}",
                                      7 + 39 + 32 + 17 + 2));
}

TEST(LocalTransportFormat, LineBreaksAreRefused)
{
    const struct
    {
        const char *method, *path, *name, *value;
    } cases[] = {
        {"GET", "/a\r\nX-Injected: 1", "X-Ok", "1"},
        {"GET\n", "/a", "X-Ok", "1"},
        {"GET", "/a", "X-Bad", "v\r\nX-Injected: 1"},
        {"GET", "/a", "X-Bad\r", "v"},
    };
    // Each case puts a line break in a different place: path, method, header value, header name.
    // Any one of them would let a value start a line of its own in the request.
    for (const auto &c : cases) {
        HttpRequest request;
        request.Method = c.method;
        request.Path = c.path;
        request.Headers.Add(c.name, c.value);
        // The earlier text shows that a refused request leaves the output as it was.
        String text("kept");
        EXPECT_FALSE(LocalTransport::FormatRequest(request, &text)) << c.path << c.value;
        EXPECT_EQ(Text(text), "kept");
    }
    HttpRequest nul;
    nul.Method = "GET";
    // A NUL is refused in the path, although the body may hold one. The length of 4 is needed to
    // get it into the string.
    nul.Path = String::FromRange("/a\0b", 4);
    String text;
    EXPECT_FALSE(LocalTransport::FormatRequest(nul, &text));
}

}  // namespace
