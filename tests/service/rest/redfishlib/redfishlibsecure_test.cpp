// CRedfishLib on a secured (High Security, generation-5) controller: without credentials the
// client only attaches to the secured channel; stored credentials log the channel in, and the
// channel's session key is the REST token.
#include "redfishlib.h"

#include "restsimfixture.h"

#ifdef VEK_TESTBED

#include "talvsrv/brelsecurity.h"

namespace {

const QString kSystem = QStringLiteral("/redfish/v1/Systems/1/");

class RedfishLibSecureTest : public RestSimTest
{
protected:
    void SetUp() override
    {
        RestSimTest::SetUp();
        if (HasFatalFailure())
            return;
        sim(R"({"cmd":"security","status":{"type":8,"generation":5,"major":2,"minor":10,"state":4},)"
            R"("accounts":[{"user":"admin","password":"right-pw"}]})");
    }
    Json::Value loggedInSession()
    {
        const Json::Value state = sim(R"({"cmd":"security"})");
        for (const Json::Value &s : state["sessions"]) {
            if (s["loggedIn"].asBool())
                return s;
        }
        return Json::Value();
    }
};

TEST_F(RedfishLibSecureTest, WithoutCredentialsNothingIsPosted)
{
    CRedfishLib lib(QString(), QString(), true, QString(), QString(), QString());
    EXPECT_EQ(talvsrv::BrelIsSecurityDisabled(), 0);
    EXPECT_TRUE(log->contains(QStringLiteral("Velm is in High Security mode")));
    EXPECT_TRUE(log->contains(QStringLiteral("In CRedfishLib(), retCode of login is 0")));
    QByteArray output;
    QString etag;
    EXPECT_EQ(lib.executeRedfishCall(QStringLiteral("rawget"), kSystem, QString(), output, etag, 0), 0);
    const Json::Value log = restLog();
    ASSERT_EQ(log.size(), 1u) << "no login request";
    EXPECT_EQ(log[0]["method"].asString(), "GET");
    EXPECT_EQ(sessions(), 0);
}

TEST_F(RedfishLibSecureTest, StoredCredentialsLogInThroughChannelSecurity)
{
    sim(R"({"cmd":"restPolicy","tokenRequired":true})");
    {
        CRedfishLib lib(QStringLiteral("admin"), QStringLiteral("right-pw"), true, QString(), QString(), QString());
        EXPECT_TRUE(log->contains(QStringLiteral("Channel close return code is 0")));
        EXPECT_TRUE(log->contains(QStringLiteral("Channel create return code is 0")));
        EXPECT_TRUE(log->contains(QStringLiteral("Passing available Velm credentials to login")));
        EXPECT_TRUE(log->contains(QStringLiteral("In CRedfishLib(), retCode of login is 0")));
        const Json::Value session = loggedInSession();
        ASSERT_FALSE(session.isNull()) << "the channel logged in";
        EXPECT_EQ(session["user"].asString(), "admin");

        QByteArray output;
        QString etag;
        EXPECT_EQ(lib.executeRedfishCall(QStringLiteral("rawget"), kSystem, QString(), output, etag, 0), 0);
        const Json::Value log = restLog();
        ASSERT_EQ(log.size(), 1u) << "no REST login";
        EXPECT_EQ(header(log[0], "X-Auth-Token"), session["sessionKey"].asString());
        EXPECT_EQ(sessions(), 0);
    }
    EXPECT_FALSE(logText().contains(QStringLiteral("right-pw")));
}

}  // namespace

#endif  // VEK_TESTBED
