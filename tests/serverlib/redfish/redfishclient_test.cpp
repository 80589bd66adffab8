// redfish::Client without a controller: the transport a server name gives, the one-transport
// and one-session rules, and the argument checks of every operation.
#include "talvsrv/redfishclient.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

#include "../cryptofixture.h"
#include "../smbiosfixture.h"
#include "talvsrv/brelsecurity.h"
#include "talvsrv/korm.h"
#include "talvsrv/localtransport.h"
#include "talvsrv/networktransport.h"

using redfish::Client;
using redfish::LocalTransport;
using redfish::NetworkTransport;
using redfish::Transport;

namespace {

// The debug log is on (CryptoTest), so the HTTP client's connection attempts can be read.
class RedfishClientTest : public CryptoTest
{
};

// The special names match as a whole and in any case. Text after the colon, or a missing colon,
// makes the name an ordinary network target.
TEST_F(RedfishClientTest, LocalNamesGiveTheLocalTransport)
{
    for (const char *name : {"local:", "LOCAL:", "brel:", "BREL:", "Local:"}) {
        Client client(name);
        EXPECT_EQ(client.GetLastResult(), 0) << name;
        auto *local = dynamic_cast<LocalTransport *>(client.GetTransport());
        ASSERT_NE(local, nullptr) << name;
        EXPECT_EQ(local->Holder()->hChannel, nullptr) << "opened on first use";
    }
    // Building a network client sends nothing, so names that lead to no real host can be used
    // here.
    for (const char *name : {"local", "local:x", "brel:/"}) {
        Client client(name);
        EXPECT_NE(dynamic_cast<NetworkTransport *>(client.GetTransport()), nullptr) << name;
    }
}

TEST_F(RedfishClientTest, NetworkNamesAreHttpsTargets)
{
    // Whatever scheme was given, the target is HTTPS; the port stays, else 443. The user
    // information of the name is dropped.
    const struct
    {
        const char *name;
        const char *connecting;
    } cases[] = {{"192.0.2.1", "Connecting to 192.0.2.1:443"},
                 {"http://192.0.2.2:8080", "Connecting to 192.0.2.2:8080"},
                 {"ftp://u:pw@192.0.2.3/x", "Connecting to 192.0.2.3:443"}};
    for (const auto &c : cases) {
        Client client;
        ASSERT_EQ(client.SetServerName(c.name), 0) << c.name;
        auto *network = dynamic_cast<NetworkTransport *>(client.GetTransport());
        ASSERT_NE(network, nullptr) << c.name;
        EXPECT_EQ(network->GetLastError(), 0) << c.name;
        // The names lie in an address block reserved for documentation, so no server is expected
        // to answer. Short timeouts keep each case quick, and the log line alone shows which
        // target was chosen.
        network->Http().SetTimeouts(300, 300);
        talvsrv::HttpResponse response;
        EXPECT_NE(client.Request("GET", "/redfish/v1/", nullptr, nullptr, 0, &response), 0);
        EXPECT_NE(logText().find(c.connecting), std::string::npos) << c.name;
    }
    // The third name carries u:pw, which must not turn into an Authorization header in the log.
    EXPECT_EQ(logText().find("Authorization"), std::string::npos);
}

TEST_F(RedfishClientTest, VirtualNicNameBecomesItsAddress)
{
    // The port is added unless it is 0 or 443 (the record is kept process-wide: one child each).
    const struct
    {
        std::uint16_t port;
        // Ports 443 and 0 both end as 443, so with one shared address their expected texts would
        // be equal. A distinct last byte keeps a log line from one case from satisfying another.
        std::uint8_t lastByte;
        const char *connecting;
    } cases[] = {{443, 2, "Connecting to 127.0.0.2:443"},
                 {0, 3, "Connecting to 127.0.0.3:443"},
                 {8443, 4, "Connecting to 127.0.0.4:8443"}};
    for (const auto &c : cases) {
        const pid_t pid = ::fork();
        ASSERT_NE(pid, -1);
        // The child leaves through _exit on each path, so it never returns into the test framework
        // or runs the fixture's clean-up a second time. Its exit code is 0 if the log line was
        // found, 1 if it was not, and 2 if the client got no network transport.
        if (pid == 0) {
            RedfishHostInterface hostInterface;
            hostInterface.serviceAddress = {127, 0, 0, c.lastByte};
            hostInterface.servicePort = c.port;
            SmbiosBuilder().add(42, hostInterface.fields()).write(*root);
            Client client("VNIC:");
            auto *network = dynamic_cast<NetworkTransport *>(client.GetTransport());
            if (client.GetLastResult() != 0 || !network)
                ::_exit(2);
            network->Http().SetTimeouts(300, 300);
            talvsrv::HttpResponse response;
            // The result is ignored because no server is expected there; the connection attempt in
            // the log is what counts.
            client.Request("GET", "/redfish/v1/", nullptr, nullptr, 0, &response);
            ::_exit(logText().find(c.connecting) != std::string::npos ? 0 : 1);
        }
        int status = 0;
        ::waitpid(pid, &status, 0);
        // WEXITSTATUS has a meaning only after a normal exit, so WIFEXITED is tested first and a
        // crashed child counts as a failure. The printed status is the raw value: on Linux exit
        // code 2 shows as 512.
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << c.connecting << " status " << status;
    }
}

TEST_F(RedfishClientTest, InvalidNetworkNameFailsItsRequests)
{
    Client client;
    // A name without a host is still accepted here. The transport is created and keeps the error
    // -6, and requests through it then fail with -11.
    EXPECT_EQ(client.SetServerName("https:///nohost"), 0);
    auto *network = dynamic_cast<NetworkTransport *>(client.GetTransport());
    ASSERT_NE(network, nullptr);
    EXPECT_EQ(network->GetLastError(), -6);
    EXPECT_NE(logText().find("redfish::NetworkTransport: Invalid server"), std::string::npos);
    talvsrv::HttpResponse response;
    EXPECT_EQ(client.Request("GET", "/redfish/v1/", nullptr, nullptr, 0, &response), -11);
    // The code is also stored in the response, so a caller holding only the response can see the
    // failure.
    EXPECT_EQ(response.Result, -11);
}

TEST_F(RedfishClientTest, OneTransportPerClient)
{
    KORM::Channel channel;  // outlives the client that uses it
    Client client("local:");
    Transport *first = client.GetTransport();
    // The refusal is recorded as the last result too, but the transport in use is untouched.
    EXPECT_EQ(client.SetServerName("192.0.2.1"), -4);
    EXPECT_EQ(client.GetLastResult(), -4);
    EXPECT_EQ(client.UseLocalServer(&channel), -4);
    EXPECT_EQ(client.GetTransport(), first) << "the first transport stays";

    // Close frees the place for another.
    EXPECT_EQ(client.Close(), 0);
    // After Close the client is back in the state of a newly built one, whose last result is also
    // -1.
    EXPECT_EQ(client.GetLastResult(), -1);
    EXPECT_EQ(client.GetTransport(), nullptr);
    EXPECT_EQ(client.UseLocalServer(&channel), 0);
    // The holder is the caller's own channel object and not a copy, hence the order of declaration
    // at the top of the test.
    EXPECT_EQ(dynamic_cast<LocalTransport *>(client.GetTransport())->Holder(), &channel);
}

// A refused name must not occupy the client. If it did, the next call would return -4 instead of
// its own -2 or -6.
TEST_F(RedfishClientTest, ServerNameChecks)
{
    Client client;
    EXPECT_EQ(client.GetLastResult(), -1);
    EXPECT_EQ(client.SetServerName(nullptr), -2);
    EXPECT_EQ(client.SetServerName(""), -2);
    EXPECT_EQ(client.UseLocalServer(nullptr), -2);
    // No SMBIOS table below the test root: no virtual NIC.
    EXPECT_EQ(client.SetServerName("vnic:"), -6);
    EXPECT_EQ(client.SetServerName("VNIC:"), -6);
    EXPECT_EQ(client.GetTransport(), nullptr);
}

TEST_F(RedfishClientTest, OperationsWithoutTransport)
{
    Client client;
    talvsrv::HttpResponse response;
    talvsrv::HttpRequest request;
    talvsrv::BREL_Credentials none;
    talvsrv::InitCredentials(&none);
    // The record is initialised and the texts below are well formed, so the -11 comes from the
    // missing transport and not from an argument.
    EXPECT_EQ(client.Login(&none), -11);
    EXPECT_EQ(client.Login("u", "p"), -11);
    EXPECT_EQ(client.LoginWithUserPasswordText("u:p"), -11);
    EXPECT_EQ(client.SetSession("t", "/s"), -11);
    EXPECT_EQ(client.Request("GET", "/", nullptr, nullptr, 0, &response), -11);
    EXPECT_EQ(client.Transaction(&request, &response), -11);
    EXPECT_EQ(client.Logout(), -11);
    EXPECT_EQ(client.GetLastResult(), -11);
}

TEST_F(RedfishClientTest, ArgumentChecks)
{
    // A transport exists here, so the -2 results below come from the arguments and not from the
    // -11 case of a client without one.
    Client client("192.0.2.1");
    talvsrv::HttpResponse response;
    const char body[] = "{}";
    EXPECT_EQ(client.Request("", "/", nullptr, nullptr, 0, &response), -2);
    EXPECT_EQ(client.Request(nullptr, "/", nullptr, nullptr, 0, &response), -2);
    EXPECT_EQ(client.Request("GET", "", nullptr, nullptr, 0, &response), -2);
    // Body and length go together: either both are given or neither is. A request without a body
    // passes nullptr and 0.
    EXPECT_EQ(client.Request("GET", "/", nullptr, body, 0, &response), -2) << "a body without length";
    EXPECT_EQ(client.Request("GET", "/", nullptr, nullptr, 2, &response), -2) << "a length without body";
    EXPECT_EQ(client.Request("GET", "/", nullptr, nullptr, 0, nullptr), -2);
    EXPECT_EQ(client.Transaction(nullptr, &response), -2);
    // The cast names the credentials overload outright, since a bare nullptr has no type of its
    // own.
    EXPECT_EQ(client.Login(static_cast<const talvsrv::BREL_Credentials *>(nullptr)), -2);
    EXPECT_EQ(client.LoginWithUserPasswordText(nullptr), -2);
    EXPECT_EQ(client.LoginWithUserPasswordText(""), -2);
    EXPECT_EQ(client.LoginWithUserPasswordText("nocolon"), -2);
    EXPECT_EQ(client.SetSession(nullptr, "/s"), -2);
    EXPECT_EQ(client.SetSession("", "/s"), -2);
    // An empty Location is refused, while nullptr is accepted as "no Location", as the adopted
    // session in the next test shows.
    EXPECT_EQ(client.SetSession("t", ""), -2);
    EXPECT_TRUE(client.AuthToken.IsEmpty());
    EXPECT_EQ(client.GetResultMessage(-2), std::string("Invalid parameter."));
}

TEST_F(RedfishClientTest, AdoptedSessionBlocksLoginUntilLogout)
{
    Client client("192.0.2.1");
    ASSERT_EQ(client.SetSession("adopted-9f3", nullptr), 0);
    // The client did not open this session, so its destructor must not end it. A session from
    // Login is deleted on destruction unless this field is cleared.
    EXPECT_EQ(client.m_AutoLogout, 0);
    EXPECT_STREQ(client.AuthToken.Text(), "adopted-9f3");
    EXPECT_TRUE(client.Location.IsEmpty());
    // Any token held blocks a new one, whether it would come from SetSession or from either form
    // of Login. The refusal leaves the first token in place.
    EXPECT_EQ(client.SetSession("tok2", "/s"), -4);
    EXPECT_EQ(client.Login("u", "p"), -4);
    talvsrv::BREL_Credentials none;
    talvsrv::InitCredentials(&none);
    EXPECT_EQ(client.Login(&none), -4);
    // A token without Location cannot be ended: -4, and the token is gone all the same.
    EXPECT_EQ(client.Logout(), -4);
    EXPECT_TRUE(client.AuthToken.IsEmpty());
    // The same call gave -4 above. It passes now because the failed Logout still cleared the
    // token.
    EXPECT_EQ(client.SetSession("tok2", "/s"), 0);
    EXPECT_EQ(logText().find("adopted-9f3"), std::string::npos) << "tokens are hidden in the debug log";
}

TEST_F(RedfishClientTest, UserAndPasswordChecks)
{
    // A network server always needs both (the channel's security does not matter there).
    talvsrv::BrelDisableSecurity();
    Client client("192.0.2.1");
    EXPECT_EQ(client.Login(nullptr, "p"), -2);
    EXPECT_EQ(client.Login("", "p"), -2);
    EXPECT_EQ(client.Login("u", nullptr), -2);
    // This text has its colon, so it can be split, but the user comes out empty and is refused
    // just as in Login("", "p").
    EXPECT_EQ(client.LoginWithUserPasswordText(":p"), -2);
    EXPECT_EQ(client.m_SecurityDisabled, 0);

    // So does the channel while its security is on.
    Client local("local:");
    // The client was built while security was off, yet its login is checked as with security on.
    // The state is read at login, so the switch has to be set before the call it should affect.
    talvsrv::BrelEnableSecurity();
    EXPECT_EQ(local.Login(nullptr, "p"), -2);
    EXPECT_EQ(local.Login("u", nullptr), -2);
    EXPECT_EQ(local.m_SecurityDisabled, 0);
    // With the channel's security off, the texts are not needed: the login goes on (and fails
    // here only because there is no controller).
    talvsrv::BrelDisableSecurity();
    // Only -2 is ruled out, because the exact error without a controller is not what is tested.
    // The field below changes to 1 during this login.
    EXPECT_NE(local.Login(nullptr, nullptr), -2);
    EXPECT_EQ(local.m_SecurityDisabled, 1);
}

TEST_F(RedfishClientTest, TokenAndNoCredentialLogins)
{
    Client client("192.0.2.1");
    talvsrv::BREL_Credentials record;
    talvsrv::InitCredentials(&record);
    record.CredentialType = talvsrv::BREL_CredentialType_None;
    // A record of this type succeeds without storing a token, so the client stays free for the
    // session token login below.
    EXPECT_EQ(client.Login(&record), 0) << "no session";
    EXPECT_TRUE(client.AuthToken.IsEmpty());
    EXPECT_NE(logText().find("redfish::Client::Login: No AuthToken generated"), std::string::npos);

    record.CredentialType = talvsrv::BREL_CredentialType_SessionToken;
    // This -4 is about the record and not about a session already held, since the client has no
    // token yet.
    EXPECT_EQ(client.Login(&record), -4) << "an empty token";
    std::strcpy(record.SessionToken.Token, "given-token");
    // The length leaves out the terminating zero that strcpy writes: 5 + 1 + 5 = 11 characters.
    record.SessionToken.TokenLength = 11;
    EXPECT_EQ(client.Login(&record), 0);
    EXPECT_STREQ(client.AuthToken.Text(), "given-token");
    EXPECT_EQ(client.m_AutoLogout, 0);
    EXPECT_EQ(logText().find("given-token"), std::string::npos);

    // A fresh client is needed: the first one now holds a token, which would give -4 by itself and
    // hide the refusal of the smart card.
    Client certificate("local:");
    talvsrv::BREL_Credentials key;
    talvsrv::InitCredentials(&key);
    key.CredentialType = talvsrv::BREL_CredentialType_SmartCard;
    EXPECT_EQ(certificate.Login(&key), -4) << "ProcessCredentials refuses smart cards";
}

}  // namespace
