// redfish::Client over the local transport against the simulator: the request text as the
// controller receives it, sessions and their end, redirects, reply parsing and the channel's
// life. The channel runs in the clear (BrelDisableSecurity, as SimTest sets it) unless a test
// says otherwise; after every test no REST session is open.
#include "talvsrv/localtransport.h"

#include "redfishsimfixture.h"

#ifdef VEK_TESTBED

#include <algorithm>
#include <string>

#include "talvsrv/brelsecurity.h"
#include "talvsrv/redfishclient.h"

using redfish::Client;
using redfish::LocalTransport;
using talvsrv::HttpHeaderList;
using talvsrv::HttpResponse;

namespace {

// Holds its own line end, so that the expected texts can add it as a whole line just before the
// blank one.
constexpr const char *kUserAgentLine = "User-Agent: libtalvsrv/2.1.0.0 (VMware)\r\n";

std::string Text(const talvsrv::String &s) { return std::string(s.Text(), s.Length()); }

// A GET with no extra headers and no body. The result is the client's own code, while the HTTP
// status is left in the response.
int Get(Client &client, const char *path, HttpResponse &response)
{
    return client.Request("GET", path, nullptr, nullptr, 0, &response);
}

// Adds a login for channels without security to the simulator fixture.
class LocalTransportSimTest : public RedfishSimTest
{
protected:
    // A session over the channel in the clear: the controller takes empty credentials from
    // the host interface.
    void OpenHostInterfaceLogin(Client &client)
    {
        Sim(R"({"cmd":"restPolicy","openHostInterface":true})");
        // With security off, what is passed here does not reach the controller; the first test
        // below finds an empty user name in the login body. A failed assertion leaves only this
        // helper, and the calling test goes on.
        ASSERT_EQ(client.Login("ignored", "ignored"), 0);
        ASSERT_EQ(client.AuthToken.Length(), 32u);
        ASSERT_FALSE(client.Location.IsEmpty());
    }
};

TEST_F(LocalTransportSimTest, PatchHeadersGoOutInTheirFixedOrder)
{
    Sim(R"({"cmd":"restPolicy","tokenRequired":true})");
    Client client("local:");
    OpenHostInterfaceLogin(client);
    // The fixture switched security off, and the login records that. The 1 in m_AutoLogout marks
    // the session as the client's own, to be ended when the client goes.
    EXPECT_EQ(client.m_SecurityDisabled, 1);
    EXPECT_EQ(client.m_AutoLogout, 1);
    const Json::Value login = LastRequest();
    // rfind with position 0 tests whether the body starts with this text. The comparison stops
    // where the password value begins.
    EXPECT_EQ(login["body"].asString().rfind(R"({"UserName":"","Password":)", 0), 0u) << login["body"].asString();
    EXPECT_EQ(sessions(), 1);

    const std::string token = Text(client.AuthToken);
    const std::string body = R"({"AssetTag":"abc12"})";
    // Guards the literal "Content-Length: 20" in the expected texts: whoever changes the body must
    // change them too.
    ASSERT_EQ(body.size(), 20u);
    HttpResponse response;
    ASSERT_EQ(client.Request("PATCH", "/redfish/v1/Systems/1/", nullptr, body.data(), body.size(), &response), 0);
    EXPECT_EQ(response.StatusCode, 200);
    // The whole text is compared, so the order of the headers, their spelling, the line ends and
    // the blank line are all fixed. The token differs from session to session and is therefore
    // spliced in.
    EXPECT_EQ(LastRequest()["text"].asString(), "PATCH /redfish/v1/Systems/1/ HTTP/1.1\r\n"
                                                "Content-Type: application/json\r\n"
                                                "Content-Length: 20\r\n"
                                                "X-Auth-Token: "
                                                    + token + "\r\n"
                                                "OData-Version: 4.0\r\n"
                                                "Host: 127.0.0.1\r\n"
                                                "Accept: */*\r\n"
                                                "Accept-Encoding: identity\r\n"
                                                "Connection: Keep-Alive\r\n"
                                                + kUserAgentLine + "\r\n" + body);

    // The default headers come first, then the caller's; a header given early keeps its place
    // and takes the transport's value. Without OData-Version when the caller says so.
    client.DefaultHeaders.Set("X-QWRP-MOX-PROVIDER-ID", "TALVVEK-PROVIDER", true);
    client.m_NoODataVersion = 1;
    HttpHeaderList headers;
    headers.Set("X-Caller", "1", true);
    headers.Set("accept", "application/json", true);
    headers.Set("Accept-Encoding", "gzip", true);
    // The method is given in lower case and must go out as PATCH.
    ASSERT_EQ(client.Request("patch", "/redfish/v1/Systems/1/", &headers, body.data(), body.size(), &response), 0);
    EXPECT_EQ(LastRequest()["text"].asString(), "PATCH /redfish/v1/Systems/1/ HTTP/1.1\r\n"
                                                "X-QWRP-MOX-PROVIDER-ID: TALVVEK-PROVIDER\r\n"
                                                "X-Caller: 1\r\n"
                                                "accept: */*\r\n"
                                                "Accept-Encoding: gzip\r\n"
                                                "Content-Type: application/json\r\n"
                                                "Content-Length: 20\r\n"
                                                "X-Auth-Token: "
                                                    + token + "\r\n"
                                                "Host: 127.0.0.1\r\n"
                                                "Connection: Keep-Alive\r\n"
                                                + kUserAgentLine + "\r\n" + body);
    EXPECT_EQ(debugLog().find(token), std::string::npos) << "the token never reaches the debug log";
}

TEST_F(LocalTransportSimTest, LineFeedBodiesGetCarriageReturnsUnlessTyped)
{
    Client client("brel:");
    HttpResponse response;
    // Each lone line feed becomes CR LF when the caller sets no Content-Type: the 3 bytes given
    // grow to 4. Content-Length must count the converted body, or the controller would cut off the
    // closing brace.
    ASSERT_EQ(client.Request("POST", "/redfish/v1/Systems/", nullptr, "{\n}", 3, &response), 0);
    Json::Value sent = LastRequest();
    EXPECT_EQ(sent["body"].asString(), "{\r\n}");
    // The request must end with the body's last byte; nothing may be appended.
    EXPECT_EQ(*sent["text"].asString().rbegin(), '}');
    HeaderPairs headers = Headers(sent);
    EXPECT_EQ(headers[0], HeaderPairs::value_type("Content-Type", "application/json"));
    EXPECT_EQ(headers[1], HeaderPairs::value_type("Content-Length", "4"));

    HttpHeaderList typed;
    // A Content-Type from the caller switches the conversion off, so body and length stay at 3.
    // Its value is kept and not replaced by the default.
    typed.Set("Content-Type", "application/json; charset=utf-8", true);
    ASSERT_EQ(client.Request("POST", "/redfish/v1/Systems/", &typed, "{\n}", 3, &response), 0);
    sent = LastRequest();
    EXPECT_EQ(sent["body"].asString(), "{\n}");
    headers = Headers(sent);
    EXPECT_EQ(headers[0], HeaderPairs::value_type("Content-Type", "application/json; charset=utf-8"));
    EXPECT_EQ(headers[1], HeaderPairs::value_type("Content-Length", "3"));

    // A body that already holds a carriage return, or is encoded, stays as it is.
    HttpHeaderList encoded;
    // The mere presence of Content-Encoding is enough, even with "identity", which changes nothing
    // in the body.
    encoded.Set("Content-Encoding", "identity", true);
    ASSERT_EQ(client.Request("POST", "/redfish/v1/Systems/", &encoded, "{\n}", 3, &response), 0);
    EXPECT_EQ(LastRequest()["body"].asString(), "{\n}");
    // The body mixes CR LF with a single line feed. One carriage return anywhere stops the
    // conversion, so the single line feed also stays as it is.
    ASSERT_EQ(client.Request("POST", "/redfish/v1/Systems/", nullptr, "{\r\n\n}", 5, &response), 0);
    EXPECT_EQ(LastRequest()["body"].asString(), "{\r\n\n}");
}

TEST_F(LocalTransportSimTest, OneAbsoluteRedirectIsFollowed)
{
    Sim(R"({"cmd":"restResource","path":"/redfish/v1/x","document":{"Id":"x"}})");
    Json::Value script;
    script["method"] = "GET";
    script["path"] = "/redfish/v1/Old";
    script["status"] = 308;
    script["headers"][0][0] = "Location";
    // The absolute form of the target matters; the same path without scheme and host is tried
    // below and not followed.
    script["headers"][0][1] = "https://127.0.0.1/redfish/v1/x";
    RestScript(script);
    Client client("local:");
    HttpResponse response;
    ASSERT_EQ(Get(client, "/redfish/v1/Old", response), 0);
    EXPECT_EQ(response.StatusCode, 200);
    EXPECT_EQ(Text(response.Body), R"({"Id":"x"})");
    // Passing true empties the log once it is read, so the later counts in this test start from
    // zero. The two entries are the original request and the one made for the redirect.
    Json::Value log = RestLog(true);
    ASSERT_EQ(log.size(), 2u);
    EXPECT_EQ(log[1]["path"].asString(), "/redfish/v1/x");
    const std::string again = log[1]["text"].asString();
    // Equal first and last positions mean that there is no second Connection line. The redirected
    // request must not collect the transport's headers on top of those already added for the first
    // one.
    EXPECT_EQ(again.find("Connection:"), again.rfind("Connection:")) << "the headers once each: " << again;

    // A Location that is only a path is not followed: the 308 is an error status.
    script["headers"][0][1] = "/redfish/v1/x";
    RestScript(script);
    // The reply itself is well formed, so it is the status outside 200 to 299 that gives -12, and
    // the response keeps the 308 for the caller.
    EXPECT_EQ(Get(client, "/redfish/v1/Old", response), -12);
    EXPECT_EQ(response.StatusCode, 308);
    EXPECT_EQ(response.Result, -12);
    // One entry: no second request went out.
    EXPECT_EQ(RestLog(true).size(), 1u);

    // Only one redirect: a second 308 ends the call.
    script["headers"][0][1] = "https://127.0.0.1/redfish/v1/Older";
    RestScript(script);
    // The second redirect points at a resource that exists. A client that followed twice would
    // therefore end with 200, and the expected -12 would catch it.
    script["path"] = "/redfish/v1/Older";
    script["headers"][0][1] = "https://127.0.0.1/redfish/v1/x";
    RestScript(script);
    EXPECT_EQ(Get(client, "/redfish/v1/Old", response), -12);
    EXPECT_EQ(response.StatusCode, 308);
    // The requests for Old and Older. The call ends with the second 308 as its reply.
    EXPECT_EQ(RestLog(true).size(), 2u);
}

// Separates two kinds of failure: -3 for a reply that cannot be parsed and -12 for a valid one
// whose status lies outside 200 to 299. The pairs 199 and 200, 204 and 300 sit on both sides of
// that range. With -12 the body is kept, as the 404 case shows.
TEST_F(LocalTransportSimTest, RawRepliesAndStatusMapping)
{
    const struct
    {
        const char *raw;
        int result;
        int status;
        const char *body;
    } cases[] = {
        {"HTTP/1.0 200 OK\r\nA: b\r\n\r\n", -3, 0, ""},
        {"HTTP/1.1 200 OK\r\n\r\n", -3, 200, ""},
        {"HTTP/1.1 200 OK\r\nA: b\r\n", 0, 200, ""},
        {"HTTP/1.1 200 OK\r\nA: b\r\n\r\n{\"k\":1}", 0, 200, "{\"k\":1}"},
        {"HTTP/1.1 99 X\r\nA: b\r\n\r\n", -3, 0, ""},
        {"HTTP/1.1 1000 X\r\nA: b\r\n\r\n", -3, 0, ""},
        {"HTTP/1.1 200 OK\r\nno colon\r\n\r\n", -3, 200, ""},
        {"HTTP/1.1 201 Created\r\nA: b\r\n\r\n", 0, 201, ""},
        {"HTTP/1.1 204 No Content\r\nA: b\r\n\r\n", 0, 204, ""},
        {"HTTP/1.1 199 X\r\nA: b\r\n\r\n", -12, 199, ""},
        {"HTTP/1.1 300 X\r\nA: b\r\n\r\n", -12, 300, ""},
        {"HTTP/1.1 404 Not Found\r\nA: b\r\n\r\ngone", -12, 404, "gone"},
        {"HTTP/1.1 500 Boom\r\nA: b\r\n\r\n", -12, 500, ""},
    };
    // One client serves all the cases, so a malformed reply must not spoil the request that comes
    // after it.
    Client client("local:");
    for (const auto &c : cases) {
        Json::Value script;
        script["path"] = "/raw";
        // The text is sent as the complete reply, which makes it possible to break the status line
        // and the headers.
        script["raw"] = c.raw;
        RestScript(script);
        HttpResponse response;
        EXPECT_EQ(Get(client, "/raw", response), c.result) << c.raw;
        // The result is reported in three places that must agree: the return value, the client's
        // last result and the response.
        EXPECT_EQ(client.GetLastResult(), c.result) << c.raw;
        EXPECT_EQ(response.Result, c.result) << c.raw;
        EXPECT_EQ(response.StatusCode, c.status) << c.raw;
        EXPECT_EQ(Text(response.Body), c.body) << c.raw;
    }
    // The log is read once after the loop, as it holds the messages of all the cases. Each kind of
    // parse failure has its own wording.
    EXPECT_NE(debugLog().find("redfish::LocalTransport::ParseHttpResponse: Doesn't begin with HTTP/1.1"),
              std::string::npos);
    EXPECT_NE(debugLog().find("redfish::LocalTransport::ParseHttpResponse: No headers found"), std::string::npos);
    EXPECT_NE(debugLog().find("redfish::LocalTransport::ParseHttpResponse: Invalid status code"), std::string::npos);
    EXPECT_NE(debugLog().find("redfish::LocalTransport::ParseHttpResponse: Header line has no colon"),
              std::string::npos);
}

TEST_F(LocalTransportSimTest, PasswordWithQuoteLogsInAndStaysHidden)
{
    // A controller below generation 5 has no channel security: the caller's user name and
    // password go into the session login.
    const std::string password = "pa\"ss\\word";
    Account("admin", password);
    // Undoes the fixture's BrelDisableSecurity. With security off the login would send empty
    // credentials, and the password would not be tested at all.
    talvsrv::BrelEnableSecurity();
    {
        Client client("local:");
        // The refusal comes as an HTTP error status, hence -12. No token may be left behind, since
        // a held session blocks the next login.
        EXPECT_EQ(client.Login("admin", "wrong"), -12);
        EXPECT_TRUE(client.AuthToken.IsEmpty());
        EXPECT_NE(debugLog().find("redfish::Transport::Login: Login failed"), std::string::npos);

        ASSERT_EQ(client.Login("admin", password.c_str()), 0);
        EXPECT_EQ(client.m_SecurityDisabled, 0);
        EXPECT_EQ(client.AuthToken.Length(), 32u);
        EXPECT_EQ(Text(client.Location).rfind("/redfish/v1/SessionService/Sessions/", 0), 0u);
        // Asks the simulator for its own list, so the session is checked on the controller's side
        // and not only by what the client believes.
        const Json::Value sessionList = Sim(R"({"cmd":"restSessions"})")["sessions"];
        ASSERT_EQ(sessionList.size(), 1u);
        EXPECT_EQ(sessionList[0]["user"].asString(), "admin");
        EXPECT_EQ(sessionList[0]["token"].asString(), Text(client.AuthToken));

        // While the session lasts, a further login is refused.
        EXPECT_EQ(client.Login("admin", password.c_str()), -4);
        talvsrv::BREL_Credentials none;
        talvsrv::InitCredentials(&none);
        // Empty credentials are refused as well while a session is held. The count below stays at
        // 1, so neither attempt created another session.
        EXPECT_EQ(client.Login(&none), -4);
        EXPECT_EQ(sessions(), 1);

        // Logout ends it; then a login works again.
        const std::string location = Text(client.Location);
        EXPECT_EQ(client.Logout(), 0);
        EXPECT_EQ(sessions(), 0);
        const Json::Value deleted = LastRequest();
        EXPECT_EQ(deleted["method"].asString(), "DELETE");
        EXPECT_EQ(deleted["path"].asString(), location);
        EXPECT_TRUE(client.AuthToken.IsEmpty());
        EXPECT_TRUE(client.Location.IsEmpty());
        // User name and password come as one text joined by a colon. The login also shows that the
        // client can be used again after a logout.
        ASSERT_EQ(client.LoginWithUserPasswordText(("admin:" + password).c_str()), 0);
        EXPECT_EQ(sessions(), 1);
    }
    // The client has left its scope without a logout, so its destructor must have sent the DELETE.
    EXPECT_EQ(sessions(), 0) << "destruction ended the session it created";
    const std::string log = debugLog();
    EXPECT_EQ(log.find("ss\\word"), std::string::npos);
    EXPECT_EQ(log.find("wrong"), std::string::npos);
    // Shows that the login text was logged in masked form; without this, the two checks above
    // would also pass with nothing logged.
    EXPECT_NE(log.find("(hidden)"), std::string::npos);
}

TEST_F(LocalTransportSimTest, OwnChannelOpensOnUseAndClosesOnLogout)
{
    Client client("local:");
    // The holder is reachable only through the concrete transport. The pointer cast gives null for
    // another type, which the assertion catches.
    auto *local = dynamic_cast<LocalTransport *>(client.GetTransport());
    ASSERT_NE(local, nullptr);
    // Making the client opens no channel; the first request does. bOwned then marks the channel as
    // the transport's own, so the transport may close it.
    EXPECT_EQ(local->Holder()->hChannel, nullptr);
    HttpResponse response;
    ASSERT_EQ(Get(client, "/redfish/v1/", response), 0);
    EXPECT_NE(local->Holder()->hChannel, nullptr);
    EXPECT_TRUE(local->Holder()->bOwned);
    EXPECT_TRUE(local->IsConnected());

    // With no session held Logout succeeds, but it still closes the channel. The next request
    // opens a new one without any call from the user.
    EXPECT_EQ(client.Logout(), 0) << "no session: nothing to end";
    EXPECT_EQ(local->Holder()->hChannel, nullptr);
    EXPECT_FALSE(local->IsConnected());
    ASSERT_EQ(Get(client, "/redfish/v1/", response), 0);
    EXPECT_NE(local->Holder()->hChannel, nullptr);
}

TEST_F(LocalTransportSimTest, CallersChannelIsNeverClosed)
{
    {
        Client client;
        // The transport borrows the fixture's open channel instead of opening its own. Logout,
        // Close and the client's destruction may end the session, but must leave this channel
        // open.
        ASSERT_EQ(client.UseLocalServer(&holder), 0);
        OpenHostInterfaceLogin(client);
        HttpResponse response;
        ASSERT_EQ(Get(client, "/redfish/v1/Systems/1/", response), 0);
        EXPECT_EQ(client.Logout(), 0);
        EXPECT_EQ(sessions(), 0);
        EXPECT_NE(holder.hChannel, nullptr);
        ASSERT_EQ(Get(client, "/redfish/v1/", response), 0);
        EXPECT_EQ(client.Close(), 0);
    }
    EXPECT_NE(holder.hChannel, nullptr);
    // The flag must stay set for the fixture, whose TearDown closes the channel.
    EXPECT_TRUE(holder.bOwned) << "still the fixture's";
    HttpResponse response;
    Client again;
    // A non-null handle alone would not prove much, so a second client sends a real request over
    // the same channel.
    ASSERT_EQ(again.UseLocalServer(&holder), 0);
    EXPECT_EQ(Get(again, "/redfish/v1/", response), 0) << "the channel still works";
}

TEST_F(LocalTransportSimTest, LogoutWithoutLocationFailsAndForgetsTheToken)
{
    Client client("local:");
    HttpResponse response;
    ASSERT_EQ(Get(client, "/redfish/v1/", response), 0);
    // A token without a location: requests can carry it, but there is no path to which a DELETE
    // could be sent.
    ASSERT_EQ(client.SetSession("adopted-token", nullptr), 0);
    ASSERT_EQ(Get(client, "/redfish/v1/", response), 0);
    const HeaderPairs sent = Headers(LastRequest());
    EXPECT_NE(std::find(sent.begin(), sent.end(), HeaderPairs::value_type("X-Auth-Token", "adopted-token")), sent.end());
    // Read only to empty the log, so that the check below counts nothing but what Logout sends.
    RestLog(true);
    // Ending the session is impossible here, which gives -4, yet the token is dropped all the
    // same. The request that follows must go out without X-Auth-Token.
    EXPECT_EQ(client.Logout(), -4);
    EXPECT_TRUE(client.AuthToken.IsEmpty());
    EXPECT_EQ(RestLog().size(), 0u) << "nothing was sent";
    ASSERT_EQ(Get(client, "/redfish/v1/", response), 0);
    for (const auto &h : Headers(LastRequest()))
        EXPECT_NE(h.first, "X-Auth-Token");
}

TEST_F(LocalTransportSimTest, AdoptedSessionsOutliveTheClientButNotClose)
{
    std::string token;
    std::string location;
    {
        Client first("local:");
        OpenHostInterfaceLogin(first);
        token = Text(first.AuthToken);
        location = Text(first.Location);
        // Must be set before the client leaves its scope, or its destructor would end the session
        // that the next blocks take over.
        first.m_AutoLogout = 0;  // hand the session over
    }
    EXPECT_EQ(sessions(), 1);
    {
        Client adopter("local:");
        ASSERT_EQ(adopter.SetSession(token.c_str(), location.c_str()), 0);
        HttpResponse response;
        // Reading the session's own resource shows that the adopted token is really accepted.
        ASSERT_EQ(Get(adopter, location.c_str(), response), 0);
    }
    EXPECT_EQ(sessions(), 1) << "destruction leaves an adopted session";
    {
        Client closer("local:");
        ASSERT_EQ(closer.SetSession(token.c_str(), location.c_str()), 0);
        HttpResponse response;
        ASSERT_EQ(Get(closer, "/redfish/v1/", response), 0);
        // An explicit Close ends the session even when it was adopted; mere destruction, as in the
        // block before, does not.
        EXPECT_EQ(closer.Close(), 0);
        // Close puts the client back to its initial state. The transport is gone, so a pointer
        // taken from GetTransport before must not be used any more.
        EXPECT_EQ(closer.m_AutoLogout, 1);
        EXPECT_EQ(closer.GetTransport(), nullptr);
    }
    EXPECT_EQ(sessions(), 0) << "Close ends it";

    // A session created after an adopted one is the client's again: destruction ends it.
    {
        Client client("local:");
        ASSERT_EQ(client.SetSession("adopted", nullptr), 0);
        HttpResponse response;
        ASSERT_EQ(Get(client, "/redfish/v1/", response), 0);
        // Fails for want of a location but forgets the token, and that is what allows the login on
        // the next line.
        EXPECT_EQ(client.Logout(), -4);
        OpenHostInterfaceLogin(client);
        // SetSession had marked the session as not the client's own; the new login must turn that
        // back, or the session would outlive the client.
        EXPECT_EQ(client.m_AutoLogout, 1);
        EXPECT_EQ(sessions(), 1);
    }
    EXPECT_EQ(sessions(), 0);
}

TEST_F(LocalTransportSimTest, ChannelFailuresAreTranslated)
{
    // The controller refuses the connection probe (access denied, 13): no reset, -8.
    Sim(R"({"cmd":"fault","kind":"errorReply","command":"0x124","count":2})");
    Client client("local:");
    auto *local = dynamic_cast<LocalTransport *>(client.GetTransport());
    HttpResponse response;
    // The armed failure covers two probes: this request uses up the first and the login below the
    // second. Both report the client's -8, while the holder keeps the channel's own error code.
    EXPECT_EQ(Get(client, "/redfish/v1/", response), -8);
    EXPECT_EQ(response.Result, -8);
    EXPECT_EQ(local->Holder()->LastError, talvsrv::BRELERR_AccessDenied) << "the holder keeps the channel's error";
    EXPECT_EQ(client.Login("u", "p"), -8);
    // Both calls failed at the channel, before any REST request was sent.
    EXPECT_EQ(RestLog().size(), 0u);

    // A failed BLOB exchange: the same translation.
    Sim(R"({"cmd":"fault","kind":"errorReply","command":"0x11C","count":1})");
    // Only one exchange is set to fail, so the same client must recover and the repeated request
    // succeed.
    EXPECT_EQ(Get(client, "/redfish/v1/", response), -8);
    EXPECT_EQ(Get(client, "/redfish/v1/", response), 0);
}

}  // namespace

#endif  // VEK_TESTBED
