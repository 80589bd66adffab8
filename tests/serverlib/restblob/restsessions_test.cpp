// Sessions of the simulator's REST engine: password and certificate logins, the open host
// interface, ending a session, the token check, the masked request log; then the same over the
// channel (BLOB operation 7) and the HTTPS listener, with the raw answers the clients' tests
// script.
#include "restengine.h"
#include "restrequest.h"

#include <gtest/gtest.h>

#include <json/value.h>

#include <algorithm>
#include <cctype>
#include <string>
#include <vector>

#include "controlutil.h"

using velmsim::HttpRequest;
using velmsim::HttpResponse;
using velmsim::RestEngine;

namespace {

// The trailing slash lets a session id follow directly. It must stay an array: a test below takes
// the prefix length from sizeof, which on a pointer would give the pointer's size.
const char kSessions[] = "/redfish/v1/SessionService/Sessions/";

using velmsimtest::Req;

// Building the body through Json::Value escapes the credentials, so a password such as a"b\c
// arrives as a\"b\\c and cannot break the JSON.
std::string LoginBody(const std::string &user, const std::string &password)
{
    Json::Value v;
    v["UserName"] = user;
    v["Password"] = password;
    return velmsim::control::Compact(v);
}

// A body that fails to parse is recorded as a failure and printed, but the caller runs on with
// whatever value is left, because EXPECT does not end the test.
Json::Value ParseBody(const HttpResponse &r)
{
    Json::Value v;
    EXPECT_TRUE(velmsim::control::ParseJson(r.body, &v, nullptr)) << r.body;
    return v;
}

// An engine whose accounts are admin/right and q with a quote and a backslash in its password;
// device 2 holds a channel session with the key kChannelKey.
class RestSessionsTest : public ::testing::Test
{
protected:
    static constexpr const char *kChannelKey = "0123456789abcdefghijABCDEFGHIJ+-";
    // Five characters once compiled: a, a quote, b, one backslash, c. In a JSON body the quote and
    // the backslash are each escaped, which makes seven.
    static constexpr const char *kTrickyPassword = "a\"b\\c";

    void SetUp() override
    {
        RestEngine::Authority authority;
        authority.checkAccount = [](const std::string &user, const std::string &password) {
            return (user == "admin" && password == "right") || (user == "q" && password == kTrickyPassword);
        };
        // An empty string says that the device has no channel session. Only device 2 has one, so
        // the same key sent on connection 1 must be refused.
        authority.channelSessionKey = [](int device) { return device == 2 ? std::string(kChannelKey) : std::string(); };
        engine.SetAuthority(authority);
    }
    // Only the transport can be varied here; the connection number stays at the default of Req.
    // The answer is returned unchecked, since many callers expect a refusal.
    HttpResponse Login(const std::string &user, const std::string &password, const std::string &transport = "https")
    {
        return engine.Handle(Req("POST", kSessions, LoginBody(user, password), {}, transport));
    }

    // GoogleTest builds a new fixture object for each test, so sessions, policies, scripts and the
    // log start afresh and the exact session counts below hold in any test order.
    RestEngine engine;
};

}  // namespace

TEST_F(RestSessionsTest, PasswordLoginsAndTheOpenHostInterface)
{
    const HttpResponse ok = Login("admin", "right");
    ASSERT_EQ(ok.status, 201) << ok.body;
    // Both headers are dereferenced on the next lines, so a missing one has to stop the test here.
    ASSERT_TRUE(ok.Header("X-Auth-Token") && ok.Header("Location"));
    const std::string token = *ok.Header("X-Auth-Token");
    const std::string location = *ok.Header("Location");
    EXPECT_GE(token.size(), 16u);
    // The token travels in a header line, so spaces, control characters and DEL are ruled out.
    // Where char is signed, bytes above 127 are negative and fail the first comparison.
    for (char c : token)
        EXPECT_TRUE(c > ' ' && c < 127) << "printable token";
    // sizeof counts the terminating NUL: 37 for 36 characters. Without the -1 one character of the
    // id would join the comparison and it could not match.
    EXPECT_EQ(location.compare(0, sizeof(kSessions) - 1, kSessions), 0) << location;
    EXPECT_EQ(ParseBody(ok)["UserName"].asString(), "admin");
    EXPECT_EQ(ok.body.find("right"), std::string::npos);

    const HttpResponse second = Login("admin", "right");
    ASSERT_EQ(second.status, 201);
    EXPECT_NE(*second.Header("X-Auth-Token"), token) << "every session has a token of its own";
    EXPECT_NE(*second.Header("Location"), location);

    // Without a trailing slash it is the same collection; a quote and a backslash pass.
    const HttpResponse tricky = engine.Handle(
        Req("POST", "/redfish/v1/SessionService/Sessions", R"({"UserName":"q","Password":"a\"b\\c"})"));
    EXPECT_EQ(tricky.status, 201) << tricky.body;
    EXPECT_EQ(engine.Sessions().size(), 3u);

    // Two kinds of refusal: 401 for a well-formed body whose credentials do not pass, 400 for a
    // body that is no usable login, with the password missing, not a string, or the JSON cut off
    // before its closing brace.
    const struct
    {
        const char *body;
        int status;
    } refused[] = {
        {R"({"UserName":"admin","Password":"wrong"})", 401},
        {R"({"UserName":"nobody","Password":"right"})", 401},
        {R"({"UserName":"q","Password":"a\"b\\\\c"})", 401},  // one backslash more
        {R"({"UserName":"","Password":""})", 401},            // the host interface is closed
        {R"({"UserName":"admin"})", 400},
        {R"({"UserName":"admin","Password":1})", 400},
        {"{\"UserName\":\"admin\",\"Password\":\"right\"", 400},
    };
    for (const auto &c : refused) {
        const HttpResponse r = engine.Handle(Req("POST", kSessions, c.body));
        EXPECT_EQ(r.status, c.status) << c.body;
        EXPECT_FALSE(r.Header("X-Auth-Token")) << c.body;
        if (c.status == 401) {
            EXPECT_TRUE(ParseBody(r)["error"].isMember("code")) << c.body;
        }
    }
    // Still the two sessions of admin and the one of q: a refused login must not leave a session
    // behind.
    EXPECT_EQ(engine.Sessions().size(), 3u);

    RestEngine::Policies open;
    open.openHostInterface = true;
    engine.SetPolicies(open);
    EXPECT_EQ(Login("", "").status, 201);
    EXPECT_EQ(Login("", "right").status, 401) << "only empty credentials are the host interface's";
    EXPECT_EQ(Login("admin", "wrong").status, 401);
    // Three from before plus the one with empty credentials. The two refused logins in between add
    // nothing.
    EXPECT_EQ(engine.Sessions().size(), 4u);
}

TEST_F(RestSessionsTest, DeleteEndsTheSessionAndResetForgetsThemAll)
{
    const HttpResponse a = Login("admin", "right");
    const HttpResponse b = Login("admin", "right");
    ASSERT_EQ(engine.Sessions().size(), 2u);
    const std::string location = *a.Header("Location");
    const HttpResponse got = engine.Handle(Req("GET", location));
    EXPECT_EQ(got.status, 200);
    EXPECT_EQ(ParseBody(got)["Id"].asString(), ParseBody(a)["Id"].asString());
    // The collection resource has to follow the session list: 2 here, 1 after the delete below.
    EXPECT_EQ((*engine.Resource(kSessions))["Members@odata.count"].asUInt(), 2u);

    // The certificate login's client lower-cases the last segment: it still names the session.
    std::string lowered = location;
    // This lowers the whole path, not just the id, so the engine has to find
    // /redfish/v1/sessionservice/sessions/ too. The cast to unsigned char is needed because
    // tolower is undefined for negative values other than EOF.
    for (char &c : lowered)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    const int deleted = engine.Handle(Req("DELETE", lowered)).status;
    EXPECT_TRUE(deleted == 200 || deleted == 204) << deleted;
    ASSERT_EQ(engine.Sessions().size(), 1u);
    // The count alone would not show which session went. The one left must be the second, so the
    // lowered path named the right one.
    EXPECT_EQ(engine.Sessions()[0].path, *b.Header("Location"));
    EXPECT_EQ((*engine.Resource(kSessions))["Members@odata.count"].asUInt(), 1u);
    EXPECT_EQ(engine.Handle(Req("GET", location)).status, 404);
    EXPECT_EQ(engine.Handle(Req("DELETE", location)).status, 404);
    EXPECT_EQ(engine.Handle(Req("DELETE", std::string(kSessions) + "Nothing/")).status, 404);

    RestEngine::Policies p;
    // Both policies are switched on first so that the reset has something to put back.
    p.tokenRequired = true;
    p.openHostInterface = true;
    engine.SetPolicies(p);
    EXPECT_TRUE(engine.Control("restReset", Json::Value())["ok"].asBool());
    EXPECT_TRUE(engine.Sessions().empty());
    EXPECT_FALSE(engine.GetPolicies().tokenRequired || engine.GetPolicies().openHostInterface);
    // The answer is 404 and not 401: the reset switched the token check off again, so the request
    // gets as far as looking for the session.
    EXPECT_EQ(engine.Handle(Req("GET", *b.Header("Location"))).status, 404);
}

TEST_F(RestSessionsTest, ExpiredSessionsAreGoneAndTheirTokensRefused)
{
    const HttpResponse a = Login("admin", "right");
    const HttpResponse b = Login("admin", "right");
    ASSERT_EQ(engine.Sessions().size(), 2u);
    RestEngine::Policies p;
    p.tokenRequired = true;
    // Without the token check a GET of the service root answers 200 to anyone, and the loop below
    // could not tell a dead token from a live one.
    engine.SetPolicies(p);

    const Json::Value r = engine.Control("restExpireSessions", Json::Value());
    EXPECT_TRUE(r["ok"].asBool());
    EXPECT_EQ(r["expired"].asUInt(), 2u);
    EXPECT_EQ(engine.Control("restSessions", Json::Value())["count"].asUInt(), 0u);
    EXPECT_EQ((*engine.Resource(kSessions))["Members@odata.count"].asUInt(), 0u);
    for (const HttpResponse *login : {&a, &b}) {
        const std::string token = *login->Header("X-Auth-Token");
        EXPECT_EQ(engine.Handle(Req("GET", "/redfish/v1/", "", {{"X-Auth-Token", token}})).status, 401);
        // 401 and not 404, although the session is gone as well: the token is checked before the
        // path is looked up.
        EXPECT_EQ(engine.Handle(Req("DELETE", *login->Header("Location"), "", {{"X-Auth-Token", token}})).status, 401);
    }
    // A new login works as before.
    const HttpResponse fresh = Login("admin", "right");
    ASSERT_EQ(fresh.status, 201);
    EXPECT_EQ(engine.Handle(Req("GET", "/redfish/v1/", "", {{"X-Auth-Token", *fresh.Header("X-Auth-Token")}})).status,
              200);
    // Only the fresh session is counted. The two that expired earlier are not reported again.
    EXPECT_EQ(engine.Control("restExpireSessions", Json::Value())["expired"].asUInt(), 1u);
}

TEST_F(RestSessionsTest, TokenCheck)
{
    const HttpResponse login = Login("admin", "right");
    const std::string token = *login.Header("X-Auth-Token");
    EXPECT_EQ(engine.Handle(Req("GET", "/redfish/v1/")).status, 200) << "off by default";

    RestEngine::Policies p;
    p.tokenRequired = true;
    engine.SetPolicies(p);
    RestEngine::Script script;
    script.path = "/redfish/v1/Systems/1";
    script.count = 0;
    // 308 marks the scripted answer, so the table can tell it from the plain 200 of a resource and
    // from the 401 of the token check.
    script.response.status = 308;
    engine.AddScript(script);

    // For "inline" and "blob" the connection is the device number, and a channel key is good only
    // on its own device. For "https" the same number means no device, so the key fails there even
    // with connection 2. A session token from a login works over either kind of transport, and its
    // header name matches in any letter case.
    const struct
    {
        const char *what;
        const char *path;
        std::vector<velmsim::HttpHeader> headers;
        std::string transport;
        int connection;
        int status;
    } cases[] = {
        {"no token", "/redfish/v1/", {}, "https", 1, 401},
        {"no token before a script", "/redfish/v1/Systems/1", {}, "https", 1, 401},
        {"empty token", "/redfish/v1/", {{"X-Auth-Token", ""}}, "https", 1, 401},
        {"unknown token", "/redfish/v1/", {{"X-Auth-Token", "nope"}}, "https", 1, 401},
        {"session token", "/redfish/v1/", {{"x-auth-token", token}}, "https", 1, 200},
        {"session token, scripted", "/redfish/v1/Systems/1", {{"X-Auth-Token", token}}, "https", 1, 308},
        {"session token over the channel", "/redfish/v1/", {{"X-Auth-Token", token}}, "blob", 0, 200},
        {"channel key", "/redfish/v1/", {{"X-Auth-Token", kChannelKey}}, "inline", 2, 200},
        {"channel key in a BLOB", "/redfish/v1/", {{"X-Auth-Token", kChannelKey}}, "blob", 2, 200},
        {"channel key of another device", "/redfish/v1/", {{"X-Auth-Token", kChannelKey}}, "inline", 1, 401},
        {"channel key over the network", "/redfish/v1/", {{"X-Auth-Token", kChannelKey}}, "https", 2, 401},
    };
    for (const auto &c : cases) {
        const HttpResponse r = engine.Handle(Req("GET", c.path, "", c.headers, c.transport, c.connection));
        EXPECT_EQ(r.status, c.status) << c.what;
    }
    // The logins need no token; a login's own token works at once and ends with its session.
    const HttpResponse other = Login("admin", "right", "inline");
    ASSERT_EQ(other.status, 201);
    const std::string otherToken = *other.Header("X-Auth-Token");
    EXPECT_EQ(engine.Handle(Req("GET", "/html/login_cert.html")).status, 401) << "no certificate, but no token check";
    // The token still has to be valid when the DELETE is checked and must be dead right after it,
    // so the same token gives 200 here and 401 on the next line.
    EXPECT_EQ(engine.Handle(Req("DELETE", *other.Header("Location"), "", {{"X-Auth-Token", otherToken}})).status, 200);
    EXPECT_EQ(engine.Handle(Req("GET", "/redfish/v1/", "", {{"X-Auth-Token", otherToken}})).status, 401);
    // The first login's token still works: ending one session leaves the other session of the same
    // user alone.
    EXPECT_EQ(engine.Handle(Req("GET", "/redfish/v1/", "", {{"X-Auth-Token", token}})).status, 200);
}

TEST_F(RestSessionsTest, CertificateLoginAndAbsoluteLocations)
{
    EXPECT_EQ(engine.Handle(Req("GET", "/html/login_cert.html")).status, 401);
    HttpRequest withCertificate = Req("GET", "/html/login_cert.html");
    // The engine takes the certificate's subject from the request and uses it as the user name of
    // the session; no TLS connection is involved here.
    withCertificate.clientCertificate = "/O=Test/CN=agent";
    const HttpResponse r = engine.Handle(withCertificate);
    ASSERT_EQ(r.status, 200);
    ASSERT_TRUE(r.Header("X-Auth-Token") && r.Header("Location"));
    const std::string location = *r.Header("Location");
    ASSERT_EQ(location.back(), '/');
    // The search starts before the final slash, so it finds the one in front of the id. With
    // "/S/Ab/" (size 6) it starts at 4 and finds 2; the substring from 3 of length 6 - 2 - 2 is
    // "Ab".
    const std::size_t slash = location.rfind('/', location.size() - 2);
    const std::string id = location.substr(slash + 1, location.size() - slash - 2);
    EXPECT_TRUE(std::any_of(id.begin(), id.end(), ::isupper) && std::any_of(id.begin(), id.end(), ::islower)) << id;
    ASSERT_EQ(engine.Sessions().size(), 1u);
    EXPECT_TRUE(engine.Sessions()[0].certificate);
    EXPECT_EQ(engine.Sessions()[0].user, "/O=Test/CN=agent");

    Json::Value policy;
    policy["absoluteLocation"] = true;
    EXPECT_TRUE(engine.Control("restPolicy", policy)["absoluteLocation"].asBool());
    // A string in place of a boolean is refused and changes nothing: the next login still gets an
    // absolute Location from the earlier true.
    policy["absoluteLocation"] = "yes";
    EXPECT_FALSE(engine.Control("restPolicy", policy)["ok"].asBool());
    const HttpResponse a = engine.Handle(
        Req("POST", kSessions, LoginBody("admin", "right"), {{"Host", "127.0.0.1:8443"}}));
    EXPECT_EQ(a.Header("Location")->rfind(std::string("https://127.0.0.1:8443") + kSessions, 0), 0u)
        << *a.Header("Location");
    const HttpResponse b = engine.Handle(Req("POST", kSessions, LoginBody("admin", "right"), {{"Host", "a b\r"}}));
    EXPECT_EQ(b.Header("Location")->rfind(std::string("https://127.0.0.1") + kSessions, 0), 0u) << "a bad Host";

    const Json::Value listed = engine.Control("restSessions", Json::Value());
    // One certificate login and two password logins.
    EXPECT_EQ(listed["count"].asUInt(), 3u);
    EXPECT_EQ(listed["sessions"].size(), 3u);
    for (const Json::Value &s : listed["sessions"]) {
        EXPECT_FALSE(s["id"].asString().empty());
        EXPECT_FALSE(s["token"].asString().empty());
        EXPECT_FALSE(s.isMember("password"));
    }
}

TEST(RestLogMasking, PasswordsNeverReachTheLog)
{
    // What the rows fix: the member name counts in any letter case and at any depth, an escaped
    // quote does not end the value, and a value cut off is masked and gets a closing quote.
    // Numbers, a value that merely reads Password, the spacing and text that is no JSON stay as
    // they are.
    const struct
    {
        const char *in;
        const char *out;
    } cases[] = {
        {R"({"UserName":"u","Password":"p\"w\\"})", R"({"UserName":"u","Password":"<********>"})"},
        {R"({ "password" : "x" , "Password":"y"})", R"({ "password" : "<********>" , "Password":"<********>"})"},
        {R"({"Oem":{"Password":"deep"}})", R"({"Oem":{"Password":"<********>"}})"},
        {R"({"Password":"cut)", R"({"Password":"<********>")"},
        {R"({"Password":1,"Name":"Password"})", R"({"Password":1,"Name":"Password"})"},
        {"{\"AssetTag\":\"t\"}\r\n", "{\"AssetTag\":\"t\"}\r\n"},
        {"not \"json", "not \"json"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(velmsim::MaskPasswords(c.in), c.out) << c.in;

    // In a whole request only the body counts: a stray quote of a header hides nothing.
    const std::string head = "PATCH /x HTTP/1.1\r\nX-Odd: a\"b\r\nContent-Length: 19\r\n\r\n";
    // The header keeps Content-Length: 19, the size of the body as sent, though the masked body
    // has 25 characters. The logged text shows what was announced and cannot be replayed as it
    // stands.
    EXPECT_EQ(velmsim::MaskRequestPasswords(head + R"({"Password":"s3cr"})"), head + R"({"Password":"<********>"})");

    RestEngine engine;
    engine.Handle(Req("POST", kSessions, LoginBody("admin", "s3cret\"")));
    // The announced 99 bytes exceed the 21 that follow. Even such an incomplete request is logged,
    // and its password has to be masked too.
    engine.HandleText("POST /x HTTP/1.1\r\nContent-Length: 99\r\n\r\n{\"Password\":\"s3cret\"}", "inline", 0);
    engine.HandleText(head + R"({"Password":"s3cr"})", "blob", 0);
    ASSERT_EQ(engine.Log().size(), 3u);
    // "s3cr" is the common start of all the passwords sent, so one search covers the three
    // entries, including their text member where there is one.
    for (const Json::Value &entry : engine.Log())
        EXPECT_EQ(velmsim::control::Compact(entry).find("s3cr"), std::string::npos) << entry.toStyledString();
    // A request given as text is logged as text, byte for byte but the password.
    EXPECT_EQ(engine.Log()[2]["text"].asString(), head + R"({"Password":"<********>"})");
    EXPECT_FALSE(engine.Log()[0].isMember("text"));
}
