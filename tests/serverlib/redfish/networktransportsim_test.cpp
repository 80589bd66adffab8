// redfish::Client over the network transport against the simulator's HTTPS listener: the
// forced https scheme, password and certificate logins, and the virtual NIC's address from the
// SMBIOS table with its first-use certificate pin. After every test no REST session is open
// (the harness checks it).
#include "talvsrv/networktransport.h"

#ifdef VEK_TESTBED

#include <gtest/gtest.h>

#include <string>

#include "../httpsimfixture.h"
#include "../smbiosfixture.h"
#include "talvsrv/redfishclient.h"

using redfish::Client;
using redfish::NetworkTransport;
using talvsrv::HttpResponse;

namespace {

// The copy goes by pointer and length, so a match covers the whole value and does not depend on a
// terminating zero.
std::string Text(const talvsrv::String &s) { return std::string(s.Text(), s.Length()); }

// A certificate login record that borrows key.
talvsrv::BREL_Credentials CertificateRecord(talvsrv::crypto::PublicKeyContext *key)
{
    talvsrv::BREL_Credentials certificate;
    talvsrv::InitCredentials(&certificate);
    certificate.CredentialType = talvsrv::BREL_CredentialType_PublicKey;
    // Only the pointer is stored, so the key context has to outlive the record. The tests
    // therefore declare the owning key first, then the record, then the client.
    certificate.PublicKey.pContext = key;
    certificate.PublicKey.bBorrowed = 1;
    return certificate;
}

std::string Lowered(std::string s)
{
    // The inner cast is needed because std::tolower is undefined for negative arguments other than
    // EOF, which a plain char above 0x7F can be.
    for (char &c : s)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

// The helpers send commands to the simulator and hand back its parsed JSON, so a test can compare
// what the server saw with what the client holds.
class NetworkTransportSimTest : public HttpSimTest
{
protected:
    // The simulator's HTTPS listener named with `scheme`.
    std::string ServerName(const char *scheme = "https") const
    {
        return std::string(scheme) + "://127.0.0.1:" + std::to_string(httpsPort);
    }
    // The entries stand in the order of arrival: index 0 is the first request and size() - 1 the
    // latest. Each call fetches the log anew, so a copy taken earlier does not grow.
    Json::Value RestLog() { return Sim(R"({"cmd":"restLog"})")["requests"]; }
    Json::Value Sessions() { return Sim(R"({"cmd":"restSessions"})")["sessions"]; }
    // This returns void because ASSERT_TRUE needs it. A failed assertion leaves only this helper,
    // and the calling test goes on.
    void Account(const std::string &user, const std::string &password)
    {
        Json::Value c;
        c["cmd"] = "security";
        c["accounts"][0]["user"] = user;
        c["accounts"][0]["password"] = password;
        ASSERT_TRUE(sim->Send(c)["ok"].asBool());
    }
    // Both name and value are compared exactly, including case. With repeated header names one
    // matching pair is enough.
    static bool HasHeader(const Json::Value &request, const std::string &name, const std::string &value)
    {
        for (const Json::Value &h : request["headers"]) {
            if (h[0].asString() == name && h[1].asString() == value)
                return true;
        }
        return false;
    }
};

TEST_F(NetworkTransportSimTest, AnyNamedSchemeBecomesHttps)
{
    // The HTTPS listener answers although the name says http.
    Client client(ServerName("http").c_str());
    HttpResponse response;
    ASSERT_EQ(client.Request("GET", "/redfish/v1/", nullptr, nullptr, 0, &response), 0);
    EXPECT_EQ(response.StatusCode, 200);
    EXPECT_TRUE(dynamic_cast<NetworkTransport *>(client.GetTransport())->IsConnected());
    const Json::Value sent = RestLog()[0];
    EXPECT_EQ(sent["transport"].asString(), "https");
    EXPECT_TRUE(HasHeader(sent, "OData-Version", "4.0"));
    // The Host header carries the bare address, although the server name includes a port.
    EXPECT_TRUE(HasHeader(sent, "Host", "127.0.0.1"));

    // HTTP errors keep the reply; the transport stays usable.
    EXPECT_EQ(client.Request("GET", "/nothing", nullptr, nullptr, 0, &response), -12);
    // The -12 tells of an HTTP error status, so the status and body can be read from the response.
    // The failed certificate check further down gives -7 instead.
    EXPECT_EQ(response.StatusCode, 404);
    EXPECT_FALSE(response.Body.IsEmpty());
}

TEST_F(NetworkTransportSimTest, PasswordWithQuoteLogsInAndTheSessionEnds)
{
    // At run time the text is pa"ss\w0rd. The quote and the backslash both need escaping in a JSON
    // login body, so pasting the password in unescaped would break the body or change the
    // password.
    const std::string password = "pa\"ss\\w0rd";
    Account("admin", password);
    Sim(R"({"cmd":"restPolicy","tokenRequired":true,"absoluteLocation":true})");
    {
        Client client(ServerName().c_str());
        // A refused login must leave no token behind. Otherwise the correct login that follows
        // would get the -4 of a client that already has a session.
        EXPECT_EQ(client.Login("admin", "wrong"), -12);
        ASSERT_EQ(client.Login("admin", password.c_str()), 0);
        EXPECT_EQ(client.m_SecurityDisabled, 0) << "the channel's security does not matter here";
        const Json::Value sessions = Sessions();
        ASSERT_EQ(sessions.size(), 1u);
        EXPECT_EQ(sessions[0]["user"].asString(), "admin");
        EXPECT_EQ(Text(client.AuthToken), sessions[0]["token"].asString());
        // The absolute Location is kept as its path.
        EXPECT_EQ(Text(client.Location), sessions[0]["path"].asString());
        EXPECT_EQ(client.Login("admin", password.c_str()), -4);

        HttpResponse response;
        ASSERT_EQ(client.Request("GET", "/redfish/v1/Systems/1/", nullptr, nullptr, 0, &response), 0);
        // Index 2 also proves that the login refused with -4 never reached the server: entry 0 is
        // the wrong password, entry 1 the good login, entry 2 this GET.
        EXPECT_TRUE(HasHeader(RestLog()[2], "X-Auth-Token", Text(client.AuthToken)));
    }
    EXPECT_EQ(sim->RestSessionCount(), 0) << "destruction deleted the session";
    {
        Client client(ServerName().c_str());
        ASSERT_EQ(client.LoginWithUserPasswordText(("admin:" + password).c_str()), 0);
        EXPECT_EQ(sim->RestSessionCount(), 1);
        EXPECT_EQ(client.Close(), 0);
        EXPECT_EQ(sim->RestSessionCount(), 0) << "Close deleted the session";
        EXPECT_EQ(client.SetServerName(ServerName().c_str()), 0) << "a closed client takes a new server";
    }
    const Json::Value log = RestLog();
    // The last entry is the DELETE sent by the second client's Close. Neither the new server name
    // nor the destruction of the closed client added a request.
    EXPECT_EQ(log[log.size() - 1]["method"].asString(), "DELETE");
    EXPECT_EQ(logText().find("ss\\w0rd"), std::string::npos);
    EXPECT_EQ(logText().find("wrong"), std::string::npos);
}

TEST_F(NetworkTransportSimTest, CertificateLoginLowerCasesTheSessionsLastSegment)
{
    // With "request" the server asks for a certificate but still completes a handshake without
    // one, so the first GET below ends in an HTTP 401 and not in a TLS failure.
    Sim(R"({"cmd":"httpConfigure","clientCertificate":"request"})");
    Sim(R"({"cmd":"restPolicy","tokenRequired":true})");
    const auto key = ClientCertificate();
    const talvsrv::BREL_Credentials certificate = CertificateRecord(key.get());
    {
        Client client(ServerName().c_str());
        // A request before the login opens a connection without certificate.
        HttpResponse response;
        EXPECT_EQ(client.Request("GET", "/redfish/v1/", nullptr, nullptr, 0, &response), -12);
        EXPECT_EQ(response.StatusCode, 401);

        ASSERT_EQ(client.Login(&certificate), 0);
        const Json::Value sessions = Sessions();
        ASSERT_EQ(sessions.size(), 1u);
        EXPECT_TRUE(sessions[0]["certificate"].asBool());
        const std::string path = sessions[0]["path"].asString();
        const std::string prefix = "/redfish/v1/SessionService/Sessions/";
        // Searching backwards from position 0 can match only at the start, so a result of 0 means
        // that the path begins with the prefix. The substr below relies on that.
        ASSERT_EQ(path.rfind(prefix, 0), 0u) << path;
        const std::string id = path.substr(prefix.size());
        EXPECT_EQ(Text(client.Location), prefix + Lowered(id)) << "only the last segment is lowered";
        // Entry 0 is the GET that got the 401. The certificate login fetches this page instead of
        // posting a user and password to the Sessions collection.
        EXPECT_EQ(RestLog()[1]["path"].asString(), "/html/login_cert.html");

        const Json::Value handshakes = Status()["handshakes"];
        // A client certificate is presented in the TLS handshake, so the connection already opened
        // by the first GET could not serve the login. Handshake 0 belongs to that GET, handshake 1
        // to the login.
        ASSERT_EQ(handshakes.size(), 2u) << "the login has a connection of its own";
        EXPECT_TRUE(handshakes[0]["clientCertificate"].isNull());
        EXPECT_NE(handshakes[1]["clientCertificate"].asString().find("velmsim client"), std::string::npos);
        // The same GET failed with 401 before the login; the session token makes the difference.
        ASSERT_EQ(client.Request("GET", "/redfish/v1/", nullptr, nullptr, 0, &response), 0);
        EXPECT_EQ(client.Login(&certificate), -4);
    }
    // The DELETE went to the lower-cased path.
    EXPECT_EQ(sim->RestSessionCount(), 0);

    // Without a certificate the server wants, the login fails and leaves no session.
    Sim(R"({"cmd":"httpConfigure","clientCertificate":"none"})");
    Client refused(ServerName().c_str());
    EXPECT_EQ(refused.Login(&certificate), -12);
    EXPECT_TRUE(refused.AuthToken.IsEmpty());
}

TEST_F(NetworkTransportSimTest, CertificateLoginLocationOfMixedCase)
{
    // The scripted Location is absolute, has an id of mixed case and ends with a slash, so cutting
    // to the path and lowering the last segment are tested together.
    Script(R"("method":"GET","path":"/html/login_cert.html","headers":[["X-Auth-Token","t0k"],)"
           R"(["Location","https://127.0.0.1/redfish/v1/SessionService/Sessions/AbC/"]])");
    const auto key = ClientCertificate();
    const talvsrv::BREL_Credentials certificate = CertificateRecord(key.get());
    Client client(ServerName().c_str());
    ASSERT_EQ(client.Login(&certificate), 0);
    EXPECT_EQ(Text(client.AuthToken), "t0k");
    // Scheme and host are cut off and AbC becomes abc. The trailing slash does not count as an
    // empty last segment, and the capitals in SessionService stay.
    EXPECT_EQ(Text(client.Location), "/redfish/v1/SessionService/Sessions/abc/");
    client.Logout();
    const Json::Value requests = Status()["requests"];
    EXPECT_EQ(requests[requests.size() - 1]["target"].asString(), "/redfish/v1/SessionService/Sessions/abc/");
}

TEST_F(NetworkTransportSimTest, VirtualNicReachesTheSimulatorOverTls)
{
    RedfishHostInterface hostInterface;
    hostInterface.serviceAddress = {127, 0, 0, 1};
    hostInterface.servicePort = static_cast<std::uint16_t>(httpsPort);
    // The table has to be in place before the client exists, because the constructor already looks
    // up the virtual NIC. In SMBIOS, type 42 is the management controller host interface and type
    // 127 ends the table.
    SmbiosBuilder().add(0, Bytes(20, 0)).add(42, hostInterface.fields()).add(127, {}).write(*root);

    Client client("vnic:");
    ASSERT_EQ(client.GetLastResult(), 0);
    ASSERT_NE(dynamic_cast<NetworkTransport *>(client.GetTransport()), nullptr);
    HttpResponse response;
    ASSERT_EQ(client.Request("GET", "/redfish/v1/", nullptr, nullptr, 0, &response), 0);
    EXPECT_EQ(response.StatusCode, 200);
    EXPECT_EQ(RestLog()[0]["transport"].asString(), "https");
    const Json::Value handshakes = Status()["handshakes"];
    ASSERT_EQ(handshakes.size(), 1u);
    EXPECT_TRUE(handshakes[0]["ok"].asBool());
    EXPECT_TRUE(handshakes[0]["sni"].isNull()) << "an address, no host name";
    EXPECT_NE(logText().find("Connecting to 127.0.0.1:" + std::to_string(httpsPort)), std::string::npos);
}

TEST_F(NetworkTransportSimTest, KeptConnectionClosedWithoutTlsShutdownAfterLogin)
{
    // Each reply says Keep-Alive, then the listener goes without TLS shutdown: the process lives,
    // the GET and the logout's DELETE go once more on a new connection, the session ends.
    Account("admin", "pw");
    // This is set before the first connection, so the login's own connection is already cut and
    // the GET after it meets a dead one.
    Sim(R"({"cmd":"httpConfigure","closeWithoutShutdown":true})");
    Client client(ServerName().c_str());
    ASSERT_EQ(client.Login("admin", "pw"), 0);
    ASSERT_EQ(sim->RestSessionCount(), 1);
    HttpResponse response;
    ASSERT_EQ(client.Request("GET", "/redfish/v1/Systems/1/", nullptr, nullptr, 0, &response), 0);
    EXPECT_EQ(response.StatusCode, 200);
    // A POST on the closed connection is not sent again: an error, and the process lives.
    EXPECT_EQ(client.Request("POST", "/redfish/v1/Systems/", nullptr, "{}", 2, &response), -13);
    // The failed POST does not cost the client its token, so the session can still be ended.
    // Repeating a DELETE is harmless, whereas a repeated POST could act twice.
    EXPECT_EQ(client.Logout(), 0);
    EXPECT_EQ(sim->RestSessionCount(), 0);
}

TEST_F(NetworkTransportSimTest, VirtualNicPinsTheControllersSelfSignedCertificate)
{
    RedfishHostInterface hostInterface;
    hostInterface.serviceAddress = {127, 0, 0, 1};
    hostInterface.servicePort = static_cast<std::uint16_t>(httpsPort);
    SmbiosBuilder().add(0, Bytes(20, 0)).add(42, hostInterface.fields()).add(127, {}).write(*root);
    Sim(R"({"cmd":"httpConfigure","certificate":"selfSigned"})");
    HttpResponse response;
    {
        // A network name other than the virtual NIC keeps the full check.
        Client named(ServerName().c_str());
        // This runs before the loop stores a pin, so the -7 comes from the ordinary certificate
        // check and not from a pin that differs.
        EXPECT_EQ(named.Request("GET", "/redfish/v1/", nullptr, nullptr, 0, &response), -7);
    }
    // First use pins, the second use passes.
    for (int use = 0; use < 2; ++use) {
        // A new client in each round forces a new connection. Round 0 stores the pin and round 1
        // has to match it, so the pin must outlive the client that made it.
        Client client("vnic:");
        ASSERT_EQ(client.Request("GET", "/redfish/v1/", nullptr, nullptr, 0, &response), 0) << use;
        EXPECT_EQ(response.StatusCode, 200);
    }
    EXPECT_TRUE(root->exists(NetworkTransport::kVnicCertificatePinFile));
    EXPECT_NE(logText().find("Accepted the controller's HTTPS certificate on first use"), std::string::npos);
    // A new certificate is refused.
    Sim(R"({"cmd":"httpConfigure","certificate":"selfSignedNew"})");
    Client client("vnic:");
    // A differing certificate gives the same -7 as a failed check. It is not pinned in place of
    // the old one.
    EXPECT_EQ(client.Request("GET", "/redfish/v1/", nullptr, nullptr, 0, &response), -7);
    EXPECT_NE(logText().find("HTTPS certificate changed"), std::string::npos);
}

TEST_F(NetworkTransportSimTest, LogoutWithoutLocationWarnsThatTheSessionStaysOpen)
{
    // A login reply that names no Location: the session can't be deleted.
    Script(R"("method":"POST","path":"/redfish/v1/SessionService/Sessions/","status":201,)"
           R"("headers":[["X-Auth-Token","t0k"]])");
    Client client(ServerName().c_str());
    // The token alone makes the login succeed; the Location matters only when the session is to be
    // ended.
    ASSERT_EQ(client.Login("admin", "pw"), 0);
    EXPECT_TRUE(client.Location.IsEmpty());
    // The -4 reports that the session could not be deleted, yet the client forgets its token all
    // the same.
    EXPECT_EQ(client.Logout(), -4);
    EXPECT_TRUE(client.AuthToken.IsEmpty());
    EXPECT_NE(logText().find("the session is left open on the controller"), std::string::npos);
}

TEST_F(NetworkTransportSimTest, HarnessFailsATestThatLeavesASessionOpen)
{
    Account("admin", "pw");
    Client client(ServerName().c_str());
    ASSERT_EQ(client.Login("admin", "pw"), 0);
    // The simulator is stopped while this client is still in scope. With automatic logout on, the
    // destructor would later try to end a session on a server that is gone.
    client.m_AutoLogout = 0;  // left open on purpose
    std::string problem;
    EXPECT_FALSE(sim->Stop(&problem));
    EXPECT_NE(problem.find("1 controller REST session(s) left open"), std::string::npos) << problem;

    // The opt-out of tests of the session engine.
    StartSimulator(velmsim::Harness::Mode::Thread);
    // The restarted simulator needs the account again, and ServerName() is called anew because it
    // reads the current httpsPort.
    Account("admin", "pw");
    Client second(ServerName().c_str());
    ASSERT_EQ(second.Login("admin", "pw"), 0);
    second.m_AutoLogout = 0;
    // This has to come after the restart and before Stop, since Stop is where open sessions are
    // counted.
    sim->AllowOpenSessions();
    EXPECT_TRUE(sim->Stop(&problem)) << problem;
}

}  // namespace

#endif  // VEK_TESTBED
