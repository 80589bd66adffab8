// talvsrv::HttpClient against the simulator's HTTPS and HTTP listeners: request text,
// keep-alive, bodies, malformed and oversized replies, authorization and the turn rules.
#include "talvsrv/httpclient.h"

#ifdef VEK_TESTBED

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "httpsimfixture.h"

using talvsrv::HttpClient;
using talvsrv::BREL_Credentials;
using talvsrv::HttpRequest;
using talvsrv::HttpResponse;
using talvsrv::TALVSRV_RC;
using talvsrv::Url;

namespace {

// Caller's records of the three kinds the client sends (texts borrowed, as callers fill them).
BREL_Credentials UserPassword(const char *user, const char *password)
{
    BREL_Credentials c;
    talvsrv::InitCredentials(&c);
    c.CredentialType = talvsrv::BREL_CredentialType_UserAndPassword;
    c.User.pszUserName = const_cast<char *>(user);
    c.User.pszPassword = const_cast<char *>(password);
    return c;
}

BREL_Credentials SessionToken(const char *token)
{
    BREL_Credentials c;
    talvsrv::InitCredentials(&c);
    c.CredentialType = talvsrv::BREL_CredentialType_SessionToken;
    c.SessionToken.TokenLength = static_cast<std::uint32_t>(std::strlen(token));
    std::strncpy(c.SessionToken.Token, token, talvsrv::kBrelMaxTokenLength);
    return c;
}

BREL_Credentials PublicKey(talvsrv::crypto::PublicKeyContext *key)
{
    BREL_Credentials c;
    talvsrv::InitCredentials(&c);
    c.CredentialType = talvsrv::BREL_CredentialType_PublicKey;
    c.PublicKey.pContext = key;
    c.PublicKey.bBorrowed = 1;
    return c;
}

using Pairs = std::vector<std::pair<std::string, std::string>>;

class HttpClientTest : public HttpSimTest
{
protected:
    // One exchange; the result of SendRequest when it fails, else that of ReceiveResponse.
    TALVSRV_RC Exchange(HttpClient &client, const char *method, const char *path, HttpResponse &response,
                        const char *body = nullptr)
    {
        HttpRequest request;
        request.Method = method;
        request.Path = path;
        if (body)
            request.Body = body;
        const TALVSRV_RC rc = client.SendRequest(request);
        if (rc != 0)
            return rc;
        return client.ReceiveResponse(response);
    }
    // A client aimed at one of the simulator's listeners.
    void Aim(HttpClient &client, bool tls, const char *host = "127.0.0.1")
    {
        ASSERT_EQ(client.SetUrl(SimUrl(tls, host)), 0);
    }
    Json::Value LastRequest()
    {
        const Json::Value requests = Status()["requests"];
        return requests.empty() ? Json::Value() : requests[requests.size() - 1];
    }
    static Pairs Headers(const Json::Value &request)
    {
        Pairs out;
        for (const Json::Value &h : request["headers"])
            out.emplace_back(h[0].asString(), h[1].asString());
        return out;
    }
    std::uint64_t Connections(const char *transport) { return Status()["connections"][transport].asUInt64(); }
};

TEST_F(HttpClientTest, RequestTextAndHeaderOrder)
{
    HttpClient client;
    Aim(client, true, "localhost");
    client.SetHeader("X-Default", "d");
    client.SetHeader("Content-Type", "text/plain");
    HttpRequest request;
    request.Method = "post";
    request.Path = "/redfish/v1/x?y=1";
    request.Body = "{\"a\":1}";
    request.Headers.Set("Content-Type", "application/json", true);
    ASSERT_EQ(client.SendRequest(request), 0);
    HttpResponse response;
    ASSERT_EQ(client.ReceiveResponse(response), 0);

    const Json::Value logged = LastRequest();
    EXPECT_EQ(logged["method"].asString(), "POST");
    EXPECT_EQ(logged["target"].asString(), "/redfish/v1/x?y=1");
    EXPECT_EQ(logged["body"].asString(), "{\"a\":1}");
    EXPECT_EQ(Headers(logged), (Pairs{{"Host", "localhost"},
                                      {"Accept", "*/*"},
                                      {"Accept-Encoding", "identity"},
                                      {"Connection", "Keep-Alive"},
                                      {"User-Agent", "libtalvsrv/2.1.0.0 (VMware)"},
                                      {"Content-Type", "application/json"},
                                      {"Content-Length", "7"},
                                      {"X-Default", "d"}}));
}

TEST_F(HttpClientTest, RestEngineAnswersBehindTheListeners)
{
    const Json::Value put = Sim(R"({"cmd":"restResource","path":"/redfish/v1/Systems/1","document":{"Id":"1"}})");
    HttpClient client;
    Aim(client, true);
    HttpResponse response;
    ASSERT_EQ(Exchange(client, "GET", "/redfish/v1/systems/1/", response), 0);
    EXPECT_EQ(response.StatusCode, 200);
    EXPECT_STREQ(response.StatusText.Text(), "OK");
    EXPECT_STREQ(response.Body.Text(), "{\"Id\":\"1\"}");
    EXPECT_EQ(std::string(response.Headers.Get("ETag").Text()), put["etag"].asString());
    EXPECT_STREQ(response.Headers.Get("content-type").Text(), "application/json");
    const Json::Value logged = Sim(R"({"cmd":"restLog"})")["requests"];
    ASSERT_EQ(logged.size(), 1u);
    EXPECT_EQ(logged[0]["transport"].asString(), "https");
    EXPECT_EQ(logged[0]["path"].asString(), "/redfish/v1/systems/1/");
}

TEST_F(HttpClientTest, RawEngineAnswerEndsTheConnection)
{
    Sim(R"({"cmd":"restScript","path":"/raw","raw":"HTTP/1.0 202 Taken\r\nConnection: Keep-Alive\r\n\r\n"})");
    HttpClient client;
    Aim(client, false);
    HttpResponse response;
    ASSERT_EQ(Exchange(client, "GET", "/raw", response), 0);
    EXPECT_EQ(response.StatusCode, 202);
    EXPECT_STREQ(response.StatusText.Text(), "Taken");
    // The client kept the connection (Keep-Alive), the simulator ended it: the next GET meets
    // a closed connection before any byte of its reply and goes once more on a new one.
    ASSERT_EQ(Exchange(client, "GET", "/raw", response), 0);
    EXPECT_EQ(response.StatusCode, 404);
    EXPECT_EQ(Connections("http"), 2u);
}

TEST_F(HttpClientTest, StatusLinesOfBothVersions)
{
    Script(R"("statusLine":"HTTP/1.0 404 Not Found ","body":"gone")");
    Script(R"("statusLine":"HTTP/1.1 201   Created")");
    HttpClient client;
    Aim(client, true);
    HttpResponse response;
    ASSERT_EQ(Exchange(client, "GET", "/a", response), 0);
    EXPECT_EQ(response.StatusCode, 404);
    EXPECT_STREQ(response.StatusText.Text(), "Not Found");
    EXPECT_STREQ(response.Body.Text(), "gone");
    ASSERT_EQ(Exchange(client, "GET", "/a", response), 0);
    EXPECT_EQ(response.StatusCode, 201);
    EXPECT_STREQ(response.StatusText.Text(), "Created");
}

TEST_F(HttpClientTest, ChunkedBody)
{
    Script(R"("body":"helloabc","bodyMode":"chunked","chunks":[5,3],"connection":"Keep-Alive")");
    Sim(R"({"cmd":"restResource","path":"/next","document":{"n":2}})");
    HttpClient client;
    Aim(client, true);
    HttpResponse response;
    ASSERT_EQ(Exchange(client, "GET", "/a", response), 0);
    EXPECT_EQ(response.Body.Length(), 8u);
    EXPECT_STREQ(response.Body.Text(), "helloabc");
    // The whole chunked body was read: the next reply on the same connection parses.
    ASSERT_EQ(Exchange(client, "GET", "/next", response), 0);
    EXPECT_STREQ(response.Body.Text(), "{\"n\":2}");
    EXPECT_EQ(Connections("https"), 1u);
}

TEST_F(HttpClientTest, ReplyWithoutLengthRunsToTheEndOfTheConnection)
{
    HttpClient client;
    Aim(client, false);
    HttpResponse response;
    // An HTTP/1.0 reply without length, and one of HTTP/1.1 closed after its body.
    Script(R"("raw":"HTTP/1.0 200 OK\r\nA: b\r\n\r\nthe whole body")");
    ASSERT_EQ(Exchange(client, "GET", "/a", response), 0);
    EXPECT_STREQ(response.Body.Text(), "the whole body");
    Script(R"("body":"whatever follows","bodyMode":"unbounded","connection":"Keep-Alive")");
    ASSERT_EQ(Exchange(client, "GET", "/a", response), 0);
    EXPECT_STREQ(response.Body.Text(), "whatever follows");

    // Within the cap: exactly 32 MiB is read, one byte more is refused.
    Script(R"("bodyBytes":33554432,"bodyMode":"unbounded")");
    ASSERT_EQ(Exchange(client, "GET", "/a", response), 0);
    EXPECT_EQ(response.Body.Length(), 33554432u);
    Script(R"("bodyBytes":33554433,"bodyMode":"unbounded")");
    EXPECT_EQ(Exchange(client, "GET", "/a", response), -3);
    EXPECT_NE(logText().find("Response body too large"), std::string::npos);
    EXPECT_EQ(Connections("http"), 4u) << "each of these ended its connection";
}

TEST_F(HttpClientTest, RepliesThatNeverHaveABodyDoNotWaitForTheEnd)
{
    // No length, the connection kept: 204, 304 and the answer to HEAD end after their headers.
    Script(R"("status":204,"reason":"No Content","bodyMode":"none","connection":"Keep-Alive")");
    Script(R"("status":304,"reason":"Not Modified","bodyMode":"none","connection":"Keep-Alive")");
    Script(R"("method":"HEAD","bodyMode":"none","connection":"Keep-Alive")");
    Sim(R"({"cmd":"restResource","path":"/next","document":{"n":2}})");
    HttpClient client;
    client.SetTimeouts(5000, 3000);
    Aim(client, true);
    HttpResponse response;
    ASSERT_EQ(Exchange(client, "PATCH", "/a", response, "{}"), 0);
    EXPECT_EQ(response.StatusCode, 204);
    ASSERT_EQ(Exchange(client, "GET", "/a", response), 0);
    EXPECT_EQ(response.StatusCode, 304);
    ASSERT_EQ(Exchange(client, "HEAD", "/a", response), 0);
    EXPECT_EQ(response.StatusCode, 200);
    ASSERT_EQ(Exchange(client, "GET", "/next", response), 0);
    EXPECT_STREQ(response.Body.Text(), "{\"n\":2}");
    EXPECT_EQ(Connections("https"), 1u);
}

TEST_F(HttpClientTest, ChunkedInAnyLetterCaseWithTrailers)
{
    Script(R"("raw":"HTTP/1.1 200 OK\r\nTransfer-Encoding: Chunked\r\nConnection: Keep-Alive\r\n\r\n)"
           R"(5\r\nhello\r\n3;ext=1\r\nabc\r\n0\r\nX-Checksum: 1\r\nX-More: 2\r\n\r\n","keepOpen":true)");
    Sim(R"({"cmd":"restResource","path":"/next","document":{"n":2}})");
    HttpClient client;
    Aim(client, true);
    HttpResponse response;
    ASSERT_EQ(Exchange(client, "GET", "/a", response), 0);
    EXPECT_STREQ(response.Body.Text(), "helloabc");
    EXPECT_TRUE(response.Headers.Get("X-Checksum").IsEmpty()) << "trailer fields are skipped";
    // The trailer was read to its end: the next reply on the same connection parses.
    ASSERT_EQ(Exchange(client, "GET", "/next", response), 0);
    EXPECT_STREQ(response.Body.Text(), "{\"n\":2}");
    EXPECT_EQ(Connections("https"), 1u);
}

TEST_F(HttpClientTest, InterimRepliesAreSkipped)
{
    Script(R"("raw":"HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 102 Processing\r\nX-Interim: 1\r\n\r\n)"
           R"(HTTP/1.1 200 OK\r\nContent-Length: 2\r\nConnection: Keep-Alive\r\n\r\nok","keepOpen":true)");
    HttpClient client;
    Aim(client, true);
    HttpResponse response;
    ASSERT_EQ(Exchange(client, "POST", "/a", response, "{}"), 0);
    EXPECT_EQ(response.StatusCode, 200);
    EXPECT_STREQ(response.Body.Text(), "ok");
    EXPECT_TRUE(response.Headers.Get("X-Interim").IsEmpty());

    // An endless run of interim replies ends as a malformed reply.
    std::string many;
    for (int i = 0; i < 40; ++i)
        many += "HTTP/1.1 100 Continue\\r\\n\\r\\n";
    Script(R"("raw":")" + many + "\"");
    EXPECT_EQ(Exchange(client, "GET", "/a", response), -3);
}

TEST_F(HttpClientTest, KeptConnectionClosedByTheServerIsReopenedForSafeMethods)
{
    // Every reply says Keep-Alive, then the listener closes without TLS shutdown.
    Sim(R"({"cmd":"httpConfigure","closeWithoutShutdown":true})");
    Sim(R"({"cmd":"restResource","path":"/r","document":{"n":1}})");
    HttpClient client;
    Aim(client, true);
    HttpResponse response;
    ASSERT_EQ(Exchange(client, "GET", "/r", response), 0);
    // GET, HEAD, PUT and DELETE go once more on a new connection.
    for (const char *method : {"GET", "HEAD", "PUT", "DELETE"}) {
        const std::uint64_t before = Connections("https");
        EXPECT_EQ(Exchange(client, method, "/r", response, std::strcmp(method, "PUT") == 0 ? "{\"n\":2}" : nullptr),
                  0)
            << method;
        EXPECT_EQ(Connections("https"), before + 1) << method;
    }
    // POST and PATCH that were written are not sent again: the failure is returned.
    for (const char *method : {"POST", "PATCH"}) {
        ASSERT_EQ(Exchange(client, "GET", "/redfish/v1/", response), 0);
        Sim(R"({"cmd":"httpStatus","clear":true})");
        EXPECT_EQ(Exchange(client, method, "/redfish/v1/", response, "{}"), -13) << method;
        EXPECT_EQ(Status()["requests"].size(), 0u) << method << " reached the server once at most";
    }
    // A fresh connection is never retried.
    Sim(R"({"cmd":"httpConfigure","closeWithoutShutdown":false})");
    Script(R"("raw":"")");
    HttpClient fresh;
    Aim(fresh, true);
    Sim(R"({"cmd":"httpStatus","clear":true})");
    EXPECT_EQ(Exchange(fresh, "GET", "/a", response), -13);
    EXPECT_EQ(Connections("https"), 1u);
}

TEST_F(HttpClientTest, ConnectionStaysOpenOnlyWithKeepAlive)
{
    const struct
    {
        const char *connection;  // the server's Connection header ("" for none)
        std::uint64_t connections;
    } cases[] = {{"Keep-Alive", 1}, {"keep-alive", 1}, {"", 3}, {"close", 3}};
    for (const auto &c : cases) {
        Sim(R"({"cmd":"httpStatus","clear":true})");
        for (int i = 0; i < 3; ++i)
            Script(std::string(R"("path":"/k","connection":")") + c.connection + "\"");
        HttpClient client;
        Aim(client, true);
        HttpResponse response;
        for (int i = 0; i < 3; ++i)
            ASSERT_EQ(Exchange(client, "GET", "/k", response), 0) << c.connection;
        EXPECT_EQ(Connections("https"), c.connections) << "Connection: " << c.connection;
    }
}

TEST_F(HttpClientTest, SetUrlSchemesAndPorts)
{
    HttpClient client;
    Url url;
    ASSERT_TRUE(url.Parse("ftp://h/x"));
    EXPECT_EQ(client.SetUrl(url), -3);
    ASSERT_TRUE(url.Parse("/no/host"));
    EXPECT_EQ(client.SetUrl(url), -6);
    HttpRequest request;
    request.Method = "GET";
    request.Path = "/";
    EXPECT_EQ(client.SendRequest(request), -11) << "no target yet";

    // Without a port: 80 for http, 443 for https and for no scheme; the log names the port
    // (whether anything answers there does not matter).
    const struct
    {
        const char *text;
        const char *logged;
    } cases[] = {{"http://127.0.0.1", "Connecting to 127.0.0.1:80"},
                 {"https://127.0.0.2", "Connecting to 127.0.0.2:443"},
                 {"127.0.0.3", "Connecting to 127.0.0.3:443"}};
    for (const auto &c : cases) {
        HttpClient target;
        target.SetTimeouts(2000, 2000);
        ASSERT_TRUE(url.Parse(c.text));
        ASSERT_EQ(target.SetUrl(url), 0);
        target.SendRequest(request);
        EXPECT_NE(logText().find(c.logged), std::string::npos) << c.text;
    }
}

TEST_F(HttpClientTest, NewTargetClosesTheOldConnection)
{
    HttpClient client;
    Aim(client, true);
    HttpResponse response;
    ASSERT_EQ(Exchange(client, "GET", "/a", response), 0);
    Aim(client, true);  // the same target keeps the connection
    ASSERT_EQ(Exchange(client, "GET", "/a", response), 0);
    EXPECT_EQ(Connections("https"), 1u);
    Aim(client, false);
    ASSERT_EQ(Exchange(client, "GET", "/b", response), 0);
    EXPECT_EQ(LastRequest()["transport"].asString(), "http");
    EXPECT_EQ(Connections("http"), 1u);
}

TEST_F(HttpClientTest, TurnsAlternateStrictly)
{
    HttpClient client;
    Aim(client, true);
    HttpResponse response;
    EXPECT_EQ(client.ReceiveResponse(response), -20);
    HttpRequest request;
    request.Method = "GET";
    request.Path = "/a";
    ASSERT_EQ(client.SendRequest(request), 0);
    EXPECT_EQ(client.SendRequest(request), -20);
    EXPECT_EQ(client.GetLastError(), -20);
    ASSERT_EQ(client.ReceiveResponse(response), 0);
    EXPECT_EQ(response.StatusCode, 404);
    EXPECT_EQ(client.ReceiveResponse(response), -20);
    EXPECT_EQ(response.StatusCode, 0) << "the response is cleared first";
}

TEST_F(HttpClientTest, MalformedRepliesGiveMinus3AndCloseTheConnection)
{
    const char *const replies[] = {
        "HTTP/2 200 OK\r\n\r\n",
        "HTTP/1.1 099 Low\r\n\r\n",
        "HTTP/1.1 1000 High\r\n\r\n",
        "HTTP/1.1 OK\r\n\r\n",
        "HTTP/1.1 200 OK\r\nNo colon here\r\n\r\n",
        "HTTP/1.1 200 OK\r\n: empty name\r\n\r\n",
        "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\nzz\r\n",
        // Transfer codings other than chunked cannot be decoded: their bytes are no body.
        "HTTP/1.1 200 OK\r\nTransfer-Encoding: gzip, chunked\r\n\r\n5\r\nhello\r\n0\r\n\r\n",
        "HTTP/1.1 200 OK\r\nTransfer-Encoding: gzip\r\nContent-Length: 3\r\n\r\nxyz",
    };
    for (const char *reply : replies) {
        Sim(R"({"cmd":"httpStatus","clear":true})");
        Json::Value script;
        script["cmd"] = "httpScript";
        script["raw"] = reply;
        script["keepOpen"] = true;
        Json::Value r = sim->Send(script);
        ASSERT_TRUE(r["ok"].asBool());
        HttpClient client;
        Aim(client, true);
        HttpResponse response;
        EXPECT_EQ(Exchange(client, "GET", "/a", response), -3) << reply;
        ASSERT_EQ(Exchange(client, "GET", "/a", response), 0) << reply;
        EXPECT_EQ(Connections("https"), 2u) << "the failed connection was closed: " << reply;
    }
}

TEST_F(HttpClientTest, BodiesAreCappedAt32MiB)
{
    HttpClient client;
    Aim(client, false);
    HttpResponse response;

    // Exactly the limit is read.
    Script(R"("bodyBytes":33554432,"connection":"Keep-Alive")");
    ASSERT_EQ(Exchange(client, "GET", "/a", response), 0);
    EXPECT_EQ(response.Body.Length(), 33554432u);

    // A larger length is refused before any body byte is read.
    Script(R"("contentLength":34603008,"body":"x")");
    EXPECT_EQ(Exchange(client, "GET", "/a", response), -3);
    EXPECT_TRUE(response.Body.IsEmpty());
    Script(R"("contentLength":"99999999999999999999999","body":"x")");
    EXPECT_EQ(Exchange(client, "GET", "/a", response), -3);

    // One chunk above the limit, and many chunks that add up to more than it.
    Script(R"("raw":"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n2000001\r\n")");
    EXPECT_EQ(Exchange(client, "GET", "/a", response), -3);
    Script(R"("bodyBytes":34603008,"bodyMode":"chunked","chunkSize":1048576)");
    EXPECT_EQ(Exchange(client, "GET", "/a", response), -3);
    EXPECT_EQ(response.Body.Length(), 33554432u) << "32 chunks were read, the 33rd refused";
    EXPECT_NE(logText().find("Response body too large"), std::string::npos);
}

TEST_F(HttpClientTest, BodyCutShortByTheServerIsAnError)
{
    Script(R"("raw":"HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\nabc")");
    HttpClient client;
    Aim(client, true);
    HttpResponse response;
    EXPECT_EQ(Exchange(client, "GET", "/a", response), -13);
    EXPECT_STREQ(response.Body.Text(), "abc") << "what was read stays in the response";
}

TEST_F(HttpClientTest, LongHeaderLinesStayWhole)
{
    const std::string cookie(6000, 'c');
    Script(R"("headers":[["Set-Cookie",")" + cookie + R"("],["X-After","1"]],"body":"ok")");
    HttpClient client;
    Aim(client, true);
    HttpResponse response;
    ASSERT_EQ(Exchange(client, "GET", "/a", response), 0);
    EXPECT_EQ(std::string(response.Headers.Get("Set-Cookie").Text()), cookie);
    EXPECT_STREQ(response.Headers.Get("X-After").Text(), "1");
    EXPECT_STREQ(response.Body.Text(), "ok");

    const std::string huge(HttpClient::kMaxLineLength + 10, 'h');
    Script(R"("headers":[["X-Huge",")" + huge + R"("]])");
    EXPECT_EQ(Exchange(client, "GET", "/a", response), -3);
}

TEST_F(HttpClientTest, BasicAuthorizationAndTokens)
{
    HttpClient client;
    Url url = SimUrl(true);
    url.User = "admin";
    url.Password = "p:w";
    ASSERT_EQ(client.SetUrl(url), 0);
    HttpResponse response;
    ASSERT_EQ(Exchange(client, "GET", "/a", response), 0);
    // base64 of "admin:p:w"
    EXPECT_EQ(Headers(LastRequest()).back(), (std::pair<std::string, std::string>("Authorization", "Basic YWRtaW46cDp3")));

    const BREL_Credentials token = SessionToken("tok123");
    ASSERT_EQ(client.UseCredentials(&token), 0);
    ASSERT_EQ(Exchange(client, "GET", "/a", response), 0);
    EXPECT_EQ(Headers(LastRequest()).back(), (std::pair<std::string, std::string>("X-Auth-Token", "tok123")));

    ASSERT_EQ(client.UseCredentials(nullptr), 0);
    ASSERT_EQ(Exchange(client, "GET", "/a", response), 0);
    for (const auto &h : Headers(LastRequest())) {
        EXPECT_NE(h.first, "Authorization");
        EXPECT_NE(h.first, "X-Auth-Token");
    }
    EXPECT_EQ(logText().find("YWRtaW46cDp3"), std::string::npos) << "credentials never reach the debug log";
    EXPECT_EQ(logText().find("tok123"), std::string::npos);
}

TEST_F(HttpClientTest, CredentialsAreTheClientsOwnObscuredCopy)
{
    HttpRequest request;
    request.Method = "GET";
    request.Path = "/a";
    HttpResponse response;

    // The caller's texts may change or go once the client has its copy.
    char user[] = "admin";
    char password[] = "secret";
    BREL_Credentials caller = UserPassword(user, password);
    HttpClient client;
    Aim(client, true);
    ASSERT_EQ(client.UseCredentials(&caller), 0);
    std::memset(password, 'X', sizeof(password) - 1);
    ASSERT_EQ(client.SendRequest(request), 0);
    ASSERT_EQ(client.ReceiveResponse(response), 0);
    // base64 of "admin:secret"
    EXPECT_EQ(Headers(LastRequest()).back().second, "Basic YWRtaW46c2VjcmV0");

    // A record whose texts are obscured already is used as it is.
    BREL_Credentials obscured = UserPassword(nullptr, nullptr);
    obscured.CredentialType = talvsrv::BREL_CredentialType_ObscuredUserAndPassword;
    obscured.User.pszUserName = talvsrv::ObscureString("admin");
    obscured.User.pszPassword = talvsrv::ObscureString("secret");
    ASSERT_EQ(client.UseCredentials(&obscured), 0);
    talvsrv::FreeCredentials(&obscured);
    ASSERT_EQ(client.SendRequest(request), 0);
    ASSERT_EQ(client.ReceiveResponse(response), 0);
    EXPECT_EQ(Headers(LastRequest()).back().second, "Basic YWRtaW46c2VjcmV0");

    // A record that claims obscured texts but holds clear ones is refused before sending.
    BREL_Credentials bad = UserPassword("admin", "secret");
    bad.CredentialType = talvsrv::BREL_CredentialType_ObscuredUserAndPassword;
    ASSERT_EQ(client.UseCredentials(&bad), 0);
    EXPECT_EQ(client.SendRequest(request), -8);
    EXPECT_NE(logText().find("HttpClient::SendRequest: Invalid credential encoding"), std::string::npos);

    // ProcessCredentials' refusals come back, and leave no credentials behind.
    BREL_Credentials missing = UserPassword("admin", nullptr);
    EXPECT_EQ(client.UseCredentials(&missing), -2);
    Aim(client, true);
    ASSERT_EQ(client.SendRequest(request), 0);
    ASSERT_EQ(client.ReceiveResponse(response), 0);
    EXPECT_NE(Headers(LastRequest()).back().first, "Authorization");
    EXPECT_EQ(logText().find("secret"), std::string::npos);
}

TEST_F(HttpClientTest, CredentialsStayOffPlainHttpExceptToLoopback)
{
    const BREL_Credentials user = UserPassword("u", "p");
    const BREL_Credentials token = SessionToken("t");
    HttpRequest request;
    request.Method = "GET";
    request.Path = "/a";

    // To this machine over plain http: allowed.
    {
        HttpClient client;
        Aim(client, false);
        ASSERT_EQ(client.UseCredentials(&user), 0);
        HttpResponse response;
        ASSERT_EQ(client.SendRequest(request), 0);
        ASSERT_EQ(client.ReceiveResponse(response), 0);
        EXPECT_EQ(Headers(LastRequest()).back().first, "Authorization");
    }
    // To any other host over plain http: refused before anything is sent.
    for (const BREL_Credentials *credentials : {&user, &token}) {
        HttpClient client;
        Url url;
        ASSERT_TRUE(url.Parse("http://192.0.2.10:8080"));
        ASSERT_EQ(client.SetUrl(url), 0);
        ASSERT_EQ(client.UseCredentials(credentials), 0);
        EXPECT_EQ(client.SendRequest(request), -8);
    }
    {
        HttpClient client;
        Url url;
        ASSERT_TRUE(url.Parse("http://u:p@controller.example/"));
        ASSERT_EQ(client.SetUrl(url), 0);
        EXPECT_EQ(client.SendRequest(request), -8);
        ASSERT_EQ(client.UseCredentials(nullptr), 0);
        // The caller's credential headers too.
        for (const char *name : {"X-Auth-Token", "Authorization", "Proxy-Authorization", "Cookie"}) {
            HttpRequest withCredential;
            withCredential.Method = "GET";
            withCredential.Path = "/";
            withCredential.Headers.Set(name, "t", true);
            EXPECT_EQ(client.SendRequest(withCredential), -8) << name;
        }
    }
    EXPECT_NE(logText().find("Credentials are not sent over plain http"), std::string::npos);
}

TEST_F(HttpClientTest, LineBreaksInTheRequestAreRefused)
{
    HttpClient client;
    Aim(client, true);
    const struct
    {
        const char *method, *path, *name, *value;
    } cases[] = {
        {"GET", "/a\r\nX-Injected: 1", "X-Ok", "1"},
        {"GET\n", "/a", "X-Ok", "1"},
        {"GET", "/a", "X-Bad", "v\r\nX-Injected: 1"},
        {"GET", "/a", "X-Bad\n", "v"},
        {"", "/a", "X-Ok", "1"},
        {"GET", "", "X-Ok", "1"},
    };
    for (const auto &c : cases) {
        HttpRequest request;
        request.Method = c.method;
        request.Path = c.path;
        request.Headers.Set(c.name, c.value, true);
        EXPECT_EQ(client.SendRequest(request), -2) << c.path << " " << c.value;
    }
    EXPECT_EQ(Connections("https"), 0u) << "nothing was sent";
}

TEST_F(HttpClientTest, SilentServerHitsTheTimeLimit)
{
    Script(R"("stall":true)");
    HttpClient client;
    client.SetTimeouts(5000, 300);
    Aim(client, true);
    HttpResponse response;
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(Exchange(client, "GET", "/a", response), -13);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
}

TEST_F(HttpClientTest, ServerClosingWithoutAnswerIsAnIoError)
{
    Script(R"("raw":"")");
    HttpClient client;
    Aim(client, true);
    HttpResponse response;
    EXPECT_EQ(Exchange(client, "GET", "/a", response), -13);
    EXPECT_NE(logText().find("Socket.ReadLine failed"), std::string::npos);
}

TEST_F(HttpClientTest, ClientCertificateThroughCredentials)
{
    Sim(R"({"cmd":"httpConfigure","clientCertificate":"require"})");
    const auto key = ClientCertificate();
    const BREL_Credentials credentials = PublicKey(key.get());
    HttpClient client;
    Aim(client, true, "localhost");
    ASSERT_EQ(client.UseCredentials(&credentials), 0);
    HttpResponse response;
    ASSERT_EQ(Exchange(client, "GET", "/a", response), 0);
    const Json::Value handshakes = Status()["handshakes"];
    ASSERT_EQ(handshakes.size(), 1u);
    EXPECT_NE(handshakes[0]["clientCertificate"].asString().find("velmsim client"), std::string::npos);
}

TEST_F(HttpClientTest, LoopbackHosts)
{
    for (const char *host : {"localhost", "LOCALHOST", "127.0.0.1", "127.1.2.3", "::1", "[::1]"})
        EXPECT_TRUE(HttpClient::IsLoopbackHost(host)) << host;
    for (const char *host : {"", "127.0.0", "127.0.0.1.", "127.0.0.256", "128.0.0.1", "localhost.example",
                             "127.0.0.1x", "10.0.0.1"})
        EXPECT_FALSE(HttpClient::IsLoopbackHost(host)) << host;
}

class HttpSimProcessTest : public HttpSimTest
{
protected:
    void SetUp() override
    {
        startInSetUp = false;
        HttpSimTest::SetUp();
        if (root)
            StartSimulator(velmsim::Harness::Mode::Process);
    }
};

TEST_F(HttpSimProcessTest, SimulatorProcessServesBothListeners)
{
    Sim(R"({"cmd":"restResource","path":"/redfish/v1","document":{"Name":"root"}})");
    for (bool tls : {true, false}) {
        HttpClient client;
        ASSERT_EQ(client.SetUrl(SimUrl(tls, "localhost")), 0);
        HttpRequest request;
        request.Method = "GET";
        request.Path = "/redfish/v1/";
        HttpResponse response;
        ASSERT_EQ(client.SendRequest(request), 0);
        ASSERT_EQ(client.ReceiveResponse(response), 0) << (tls ? "https" : "http");
        EXPECT_STREQ(response.Body.Text(), "{\"Name\":\"root\"}");
    }
    const Json::Value status = Status();
    EXPECT_EQ(status["connections"]["https"].asUInt64(), 1u);
    EXPECT_EQ(status["connections"]["http"].asUInt64(), 1u);
    EXPECT_EQ(status["requests"][0]["transport"].asString(), "https");
    EXPECT_EQ(status["requests"][1]["transport"].asString(), "http");
}

}  // namespace

#endif  // VEK_TESTBED
