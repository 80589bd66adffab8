// redfish::Client over a secured channel (a generation-5 controller): the channel's session key
// is the REST session token; no REST session is created or deleted.
#include "talvsrv/localtransport.h"

#include "../security/securesim.h"

#ifdef VEK_TESTBED

#include <string>

#include "talvsrv/brelsecurity.h"
#include "talvsrv/redfishclient.h"

using redfish::Client;
using talvsrv::HttpResponse;

namespace {

std::string Text(const talvsrv::String &s) { return std::string(s.Text(), s.Length()); }

class LocalTransportSecureTest : public SecureSimTest
{
protected:
    Json::Value RestLog() { return Sim(R"({"cmd":"restLog"})")["requests"]; }
    static std::string TokenOf(const Json::Value &request)
    {
        for (const Json::Value &h : request["headers"]) {
            if (h[0].asString() == "X-Auth-Token")
                return h[1].asString();
        }
        return "";
    }
};

TEST_F(LocalTransportSecureTest, ChannelSessionKeyIsTheToken)
{
    Start("\"status\":" + Generation5Status(3)
          + R"(,"accounts":[{"user":"admin","password":"right"}],"certificate":{"mode":"ca","key":"rsa2048"})");
    TrustSimulatorCa();
    talvsrv::BrelEnableSecurity();
    Sim(R"({"cmd":"restPolicy","tokenRequired":true})");

    Client client("local:");
    // The user name and password log the channel in; the session key becomes the token.
    ASSERT_EQ(client.Login("admin", "right"), 0);
    const std::string key = ActiveSession()["sessionKey"].asString();
    ASSERT_EQ(key.size(), 32u);
    EXPECT_EQ(Text(client.AuthToken), key);
    EXPECT_EQ(client.m_AutoLogout, 0);
    EXPECT_TRUE(client.Location.IsEmpty());
    EXPECT_EQ(RestLog().size(), 0u) << "no REST login";
    EXPECT_EQ(client.Login("admin", "right"), -4);

    HttpResponse response;
    ASSERT_EQ(client.Request("GET", "/redfish/v1/Systems/1/", nullptr, nullptr, 0, &response), 0);
    EXPECT_EQ(TokenOf(RestLog()[0]), key);
    EXPECT_EQ(sim->RestSessionCount(), 0);

    // Nothing to delete: -4, the token and the channel go; the next request takes the key of
    // the new channel.
    EXPECT_EQ(client.Logout(), -4);
    EXPECT_TRUE(client.AuthToken.IsEmpty());
    ASSERT_EQ(client.Request("GET", "/redfish/v1/", nullptr, nullptr, 0, &response), 0);
    const std::string second = ActiveSession()["sessionKey"].asString();
    EXPECT_EQ(Text(client.AuthToken), second);
    EXPECT_EQ(TokenOf(RestLog()[1]), second);
    EXPECT_EQ(logText().find(key), std::string::npos) << "the key never reaches the debug log";
    EXPECT_EQ(logText().find("right"), std::string::npos);
    EXPECT_NE(logText().find("redfish::LocalTransport: Using KORM session token"), std::string::npos);
}

}  // namespace

#endif  // VEK_TESTBED
