// The simulator's REST sessions end to end: over the channel (BLOB operation 7, in the clear and
// on a secured channel whose session key is the token) and over the HTTPS listener (password and
// certificate logins), and the raw answers that the REST clients' parser tests script, byte for
// byte over both transports.
#include "talvsrv/restblob.h"

#include "../httpsimfixture.h"
#include "../korm/simfixture.h"
#include "../security/securesim.h"

#ifdef VEK_TESTBED

#include <gtest/gtest.h>

#include <cctype>
#include <string>
#include <vector>

#include <json/value.h>

#include "talvsrv/brelsecurity.h"
#include "talvsrv/tlssocket.h"

namespace blob = Velm::BLOB;

namespace {

using Headers = std::vector<std::pair<std::string, std::string>>;

const char kSessions[] = "/redfish/v1/SessionService/Sessions/";

// What the REST clients' parsers must meet; each goes out exactly as scripted.
const char *const kRawAnswers[] = {
    "HTTP/1.0 200 OK\r\nContent-Length: 0\r\n\r\n",
    "HTTP/1.1 99 Low\r\nA: b\r\n\r\n",
    "HTTP/1.1 1000 High\r\nA: b\r\n\r\n",
    "HTTP/1.1 200 OK\r\nNo colon here\r\n\r\n",
    "HTTP/1.1 200 OK\r\n\r\n",
    "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\n\r\n",
    "HTTP/1.1 308 Permanent Redirect\r\nLocation: https://127.0.0.1/redfish/v1/Systems/1/\r\n\r\n",
};

// Adds the two content headers only when there is a body, and no Host or Connection; callers pass
// those. RequestText("GET", "/x") gives "GET /x HTTP/1.1", a line end and the blank line.
std::string RequestText(const std::string &method, const std::string &path, const std::string &body = "",
                        const Headers &headers = {})
{
    std::string text = method + " " + path + " HTTP/1.1\r\n";
    for (const auto &h : headers)
        text += h.first + ": " + h.second + "\r\n";
    if (!body.empty())
        text += "Content-Type: application/json\r\nContent-Length: " + std::to_string(body.size()) + "\r\n";
    return text + "\r\n" + body;
}

// "HTTP/1.1 " takes 9 characters, so the number starts at index 9, and atoi stops at the space
// after it. An answer too short for three digits, an empty one included, gives -1, which matches
// no expected status.
int StatusOf(const std::string &reply) { return reply.size() >= 12 ? std::atoi(reply.c_str() + 9) : -1; }

std::string Lowered(std::string s)
{
    for (char &c : s)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

// The value of the first header of that name (letter case ignored), empty when there is none.
std::string HeaderOf(const std::string &reply, const std::string &name)
{
    // The blank line bounds the search, so text in the body is never taken for a header. In an
    // answer without headers the first line end is also where the blank line begins, and the loop
    // does not run.
    const std::size_t end = reply.find("\r\n\r\n");
    std::size_t pos = reply.find("\r\n");
    while (pos != std::string::npos && pos < end) {
        pos += 2;
        const std::size_t eol = reply.find("\r\n", pos);
        const std::string line = reply.substr(pos, eol - pos);
        const std::size_t colon = line.find(':');
        // Comparing the colon's position with the name's length skips most lines cheaply, and also
        // those without a colon, where find gives npos.
        if (colon == name.size()) {
            // The value is taken to start after the colon and exactly one space: in "Location: /x"
            // the colon is at 8 and the value starts at 10.
            if (Lowered(line.substr(0, colon)) == Lowered(name))
                return line.substr(colon + 2);
        }
        pos = eol;
    }
    return std::string();
}

// Built as a JSON value, not pasted into a command string, because the raw answer holds line ends
// that would need escaping there.
Json::Value RawScript(const std::string &path, const std::string &raw)
{
    Json::Value c;
    c["cmd"] = "restScript";
    c["method"] = "GET";
    c["path"] = path;
    c["raw"] = raw;
    return c;
}

// A failed call records the failure and gives an empty string, which StatusOf then turns into -1.
// The answer is copied by its length, so a NUL byte would not cut it short.
std::string ChannelExchange(KORM::Channel *holder, const std::string &text)
{
    talvsrv::Buffer response;
    const std::uint32_t rc = blob::Redfish(holder, text.data(), text.size(), &response);
    EXPECT_EQ(rc, 0u) << text;
    return rc == 0 ? std::string(reinterpret_cast<const char *>(response.Data), response.Length) : std::string();
}

class RestSessionChannelTest : public SimTest
{
protected:
    std::string Exchange(const std::string &method, const std::string &path, const std::string &body = "",
                         const Headers &headers = {})
    {
        return ChannelExchange(&holder, RequestText(method, path, body, headers));
    }
};

class RestSessionHttpsTest : public HttpSimTest
{
protected:
    // One request on a connection of its own (closed after the answer); all the bytes received.
    std::string Exchange(const std::string &text, const talvsrv::crypto::PublicKeyContext *certificate = nullptr)
    {
        talvsrv::NetSocket socket;
        EXPECT_EQ(socket.Connect("localhost", httpsPort, true, certificate), 0);
        // The text goes out as a C string, so a request with a NUL byte in it would be cut there.
        EXPECT_EQ(socket.WriteString(text.c_str()), 0);
        EXPECT_EQ(socket.Flush(), 0);
        std::string received;
        char buffer[16384];
        // Reads until the peer closes, since some scripted answers carry no Content-Length to stop
        // at. The request therefore has to ask for "Connection: close". A read error ends the loop
        // in the same way, and the caller judges by the bytes received so far.
        for (;;) {
            std::size_t n = 0;
            if (socket.Read(buffer, sizeof(buffer), &n) != 0 || n == 0)
                break;
            received.append(buffer, n);
        }
        return received;
    }
    // The Host header carries the test's port because the absolute Location is built from it.
    // There is no way to pass a token here; a test that needs one calls Exchange with its own
    // headers.
    std::string Request(const std::string &method, const std::string &path, const std::string &body = "",
                        const talvsrv::crypto::PublicKeyContext *certificate = nullptr)
    {
        return Exchange(RequestText(method, path, body,
                                    {{"Host", "localhost:" + std::to_string(httpsPort)}, {"Connection", "close"}}),
                        certificate);
    }
};

// Adds nothing to its base; it only gives the test a suite name of its own.
class RestSessionSecureTest : public SecureSimTest
{
};

}  // namespace

TEST_F(RestSessionChannelTest, LoginTokenCheckAndLogoutOverTheChannel)
{
    // Inside the raw string the JSON escapes stay as written, so the account's password is q"b\s.
    // The login below sends the same escapes.
    Sim(R"({"cmd":"security","accounts":[{"user":"admin","password":"q\"b\\s"}]})");
    const std::string login =
        Exchange("POST", "/redfish/v1/SessionService/Sessions/", R"({"UserName":"admin","Password":"q\"b\\s"})");
    ASSERT_EQ(StatusOf(login), 201) << login;
    const std::string token = HeaderOf(login, "X-Auth-Token");
    const std::string location = HeaderOf(login, "Location");
    ASSERT_FALSE(token.empty());
    EXPECT_EQ(location.rfind(kSessions, 0), 0u) << location;
    EXPECT_EQ(sim->RestSessionCount(), 1);
    const Json::Value sessions = Sim(R"({"cmd":"restSessions"})")["sessions"];
    EXPECT_EQ(sessions[0]["token"].asString(), token);
    EXPECT_EQ(sessions[0]["user"].asString(), "admin");
    EXPECT_EQ(sessions[0]["path"].asString(), location);

    const Json::Value log = Sim(R"({"cmd":"restLog"})")["requests"];
    EXPECT_EQ(log[0]["body"].asString(), R"({"UserName":"admin","Password":"<********>"})");
    // The same RequestText call as in Exchange, so this is byte for byte what was sent. The + 4
    // below keeps the blank line, and the headers are expected unchanged, with the Content-Length
    // of the unmasked body.
    const std::string sent =
        RequestText("POST", "/redfish/v1/SessionService/Sessions/", R"({"UserName":"admin","Password":"q\"b\\s"})");
    EXPECT_EQ(log[0]["text"].asString(),
              sent.substr(0, sent.find("\r\n\r\n") + 4) + R"({"UserName":"admin","Password":"<********>"})");
    // Four backslashes in the JSON decode to two, one more than the password has.
    EXPECT_EQ(StatusOf(Exchange("POST", kSessions, R"({"UserName":"admin","Password":"q\"b\\\\s"})")), 401);
    EXPECT_EQ(StatusOf(Exchange("POST", kSessions, R"({"UserName":"","Password":""})")), 401);

    // From here the order matters: the token must open its own session and then end it, and the
    // same token is refused straight afterwards.
    Sim(R"({"cmd":"restPolicy","tokenRequired":true})");
    EXPECT_EQ(StatusOf(Exchange("GET", "/redfish/v1/")), 401);
    EXPECT_EQ(StatusOf(Exchange("GET", "/redfish/v1/", "", {{"X-Auth-Token", token}})), 200);
    EXPECT_EQ(StatusOf(Exchange("GET", location, "", {{"X-Auth-Token", token}})), 200);
    EXPECT_EQ(StatusOf(Exchange("DELETE", location, "", {{"X-Auth-Token", token}})), 200);
    EXPECT_EQ(sim->RestSessionCount(), 0);
    EXPECT_EQ(StatusOf(Exchange("GET", "/redfish/v1/", "", {{"X-Auth-Token", token}})), 401);

    // The check is switched off together with opening the host interface, since the calls below
    // send no token.
    Sim(R"({"cmd":"restPolicy","tokenRequired":false,"openHostInterface":true})");
    const std::string open = Exchange("POST", kSessions, R"({"UserName":"","Password":""})");
    EXPECT_EQ(StatusOf(open), 201);
    EXPECT_EQ(sim->RestSessionCount(), 1);
    Sim(R"({"cmd":"restReset"})");
    EXPECT_EQ(sim->RestSessionCount(), 0);
    // The reset also closed the host interface again, so the login that gave 201 a moment ago is
    // refused.
    EXPECT_EQ(StatusOf(Exchange("POST", kSessions, R"({"UserName":"","Password":""})")), 401);
}

TEST_F(RestSessionChannelTest, RawAnswersAndARedirectGoOutAsScripted)
{
    // Each answer is scripted and fetched before the next, all on one path. The whole text is
    // compared, so a corrected status line or an added header would fail.
    for (const char *raw : kRawAnswers) {
        SimJson(RawScript("/raw", raw));
        EXPECT_EQ(Exchange("GET", "/raw"), raw);
    }
    Sim(R"({"cmd":"restScript","method":"GET","path":"/redfish/v1/Old","status":308,)"
        R"("headers":[["Location","https://127.0.0.1/redfish/v1/Systems/1/"]]})");
    // The script names the path without a trailing slash and the request has one: both mean the
    // same resource.
    const std::string moved = Exchange("GET", "/redfish/v1/Old/");
    EXPECT_EQ(StatusOf(moved), 308);
    EXPECT_EQ(HeaderOf(moved, "Location"), "https://127.0.0.1/redfish/v1/Systems/1/");
    // Exchange does not follow redirects, so the target is requested by hand to show that a client
    // which follows it finds a resource.
    EXPECT_EQ(StatusOf(Exchange("GET", "/redfish/v1/Systems/1/")), 200);
    // Here the engine writes the status line itself from a number, unlike the raw answers, and
    // must not limit it to three digits.
    Sim(R"({"cmd":"restScript","method":"GET","path":"/x","status":1000})");
    EXPECT_EQ(Exchange("GET", "/x").rfind("HTTP/1.1 1000 ", 0), 0u);
}

TEST_F(RestSessionSecureTest, TheChannelSessionKeyIsAToken)
{
    Start("\"status\":" + Generation5Status(3)
          + R"(,"accounts":[{"user":"admin","password":"right"}],"certificate":{"mode":"ca","key":"rsa2048"})");
    TrustSimulatorCa();
    talvsrv::BrelEnableSecurity();  // whatever an earlier test of this process left
    ASSERT_EQ(UsePassword("admin", "right"), talvsrv::BRELERR_Success);
    KORM::Channel holder;
    holder.hChannel = Open();
    Sim(R"({"cmd":"restPolicy","tokenRequired":true})");
    // The secured channel alone does not pass the token check; the key has to be sent in the
    // header.
    EXPECT_EQ(StatusOf(ChannelExchange(&holder, RequestText("GET", "/redfish/v1/"))), 401);
    const std::string key = ActiveSession()["sessionKey"].asString();
    ASSERT_EQ(key.size(), 32u);
    EXPECT_EQ(StatusOf(ChannelExchange(&holder, RequestText("GET", "/redfish/v1/", "", {{"X-Auth-Token", key}}))), 200);
    // The right key with one character more, 33 in all: the whole token has to match, not just its
    // beginning.
    EXPECT_EQ(StatusOf(ChannelExchange(&holder, RequestText("GET", "/redfish/v1/", "", {{"X-Auth-Token", key + "x"}}))),
              401);
    EXPECT_EQ(sim->RestSessionCount(), 0) << "the channel session is no REST session";
}

TEST_F(RestSessionHttpsTest, CertificateLoginNeedsAVerifiedClientCertificate)
{
    EXPECT_EQ(StatusOf(Request("GET", "/html/login_cert.html")), 401);
    // With "request" the listener asks for a certificate but still completes a connection without
    // one, so the next login gets an HTTP 401 rather than a failed handshake.
    Sim(R"({"cmd":"httpConfigure","clientCertificate":"request"})");
    EXPECT_EQ(StatusOf(Request("GET", "/html/login_cert.html")), 401) << "no certificate presented";

    // The owner has to outlive the request below, which is only lent the raw pointer.
    const auto certificate = ClientCertificate();
    const std::string login = Request("GET", "/html/login_cert.html", "", certificate.get());
    ASSERT_EQ(StatusOf(login), 200) << login;
    const std::string token = HeaderOf(login, "X-Auth-Token");
    const std::string location = HeaderOf(login, "Location");
    ASSERT_FALSE(token.empty());
    EXPECT_NE(Lowered(location), location) << "a last segment of mixed case: " << location;
    const Json::Value sessions = Sim(R"({"cmd":"restSessions"})")["sessions"];
    ASSERT_EQ(sessions.size(), 1u);
    EXPECT_TRUE(sessions[0]["certificate"].asBool());
    EXPECT_NE(sessions[0]["user"].asString().find("velmsim client"), std::string::npos);

    // As the client keeps it after a certificate login: the last segment in lower case.
    Sim(R"({"cmd":"restPolicy","tokenRequired":true})");
    // Exchange is called directly because the token header is needed, so "Connection: close" has
    // to be given by hand. This connection presents no certificate: the token alone is enough to
    // end the session.
    EXPECT_EQ(StatusOf(Exchange(RequestText("DELETE", Lowered(location), "",
                                            {{"X-Auth-Token", token}, {"Connection", "close"}}))),
              200);
    EXPECT_EQ(sim->RestSessionCount(), 0);
}

TEST_F(RestSessionHttpsTest, PasswordLoginWithAnAbsoluteLocationAndRawAnswers)
{
    Sim(R"({"cmd":"security","accounts":[{"user":"admin","password":"right"}]})");
    Sim(R"({"cmd":"restPolicy","absoluteLocation":true})");
    const std::string login = Request("POST", kSessions, R"({"UserName":"admin","Password":"right"})");
    ASSERT_EQ(StatusOf(login), 201) << login;
    const std::string location = HeaderOf(login, "Location");
    // Host name and port come back from the Host header that Request sent, followed by the usual
    // path.
    EXPECT_EQ(location.rfind("https://localhost:" + std::to_string(httpsPort) + kSessions, 0), 0u) << location;
    EXPECT_EQ(StatusOf(Request("POST", kSessions, R"({"UserName":"admin","Password":"wrong"})")), 401);
    const Json::Value requests = Status()["requests"];
    // The accepted login and the refused one: both were logged, and neither password may appear in
    // the bodies.
    ASSERT_EQ(requests.size(), 2u);
    for (const Json::Value &r : requests) {
        EXPECT_EQ(r["body"].asString().find("right"), std::string::npos);
        EXPECT_EQ(r["body"].asString().find("wrong"), std::string::npos);
    }
    EXPECT_EQ(StatusOf(Request("DELETE", location.substr(location.find(kSessions)))), 200);
    // The refused login left no session either, or one would remain here.
    EXPECT_EQ(sim->RestSessionCount(), 0);

    for (const char *raw : kRawAnswers) {
        sim->Send(RawScript("/raw", raw));
        // The listener must add nothing of its own to a raw answer, not even where it lacks a
        // length; the end of the connection then marks the end of the answer.
        EXPECT_EQ(Request("GET", "/raw"), raw);
    }
}

#endif  // VEK_TESTBED
