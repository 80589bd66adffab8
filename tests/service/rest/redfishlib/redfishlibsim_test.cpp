// CRedfishLib against the controller simulator over the channel: the headers per generation,
// the status command after every call, the logins of a Production controller, the re-login
// after the controller ended the session, failures before any reply, the firmware version.
#include "redfishlib.h"

#include "restsimfixture.h"

#ifdef VEK_TESTBED

#include "talvsrv/brelsecurity.h"

namespace {

const QString kSystem = QStringLiteral("/redfish/v1/Systems/1/");
const char kSessionsPath[] = "/redfish/v1/SessionService/Sessions/";

class RedfishLibSimTest : public RestSimTest
{
protected:
    RedfishLibSimTest() { openHostInterface = true; }
    int call(CRedfishLib &lib, const char *operation, const QString &link, const QString &body, QByteArray &output,
             QString &etag)
    {
        return lib.executeRedfishCall(QString::fromLatin1(operation), link, body, output, etag, 0);
    }
};

TEST_F(RedfishLibSimTest, HeadersPerGeneration)
{
    for (const bool tier10 : {true, false}) {
        SCOPED_TRACE(tier10 ? "Tier10" : "older");
        {
            CRedfishLib lib(QString(), QString(), tier10, QString(), QString(), QString());
            restLog(true);
            QByteArray output;
            QString etag;
            int before = statusRequests();
            EXPECT_EQ(call(lib, "rawpatch", kSystem, QStringLiteral("{\"AssetTag\":\"a\"}"), output, etag), 0);
            EXPECT_EQ(statusRequests(), before + 1) << "one status command after the call";
            const std::string expected = sim(R"({"cmd":"restResource","path":"/redfish/v1/Systems/1/"})")["etag"].asString();
            EXPECT_EQ("W/\"" + etag.toStdString() + "\"", expected);
            before = statusRequests();
            EXPECT_EQ(call(lib, "RAWGET", kSystem, QString(), output, etag), 0);
            EXPECT_EQ(statusRequests(), before + 1);
            EXPECT_TRUE(output.contains("\"AssetTag\":\"a\"")) << output.constData();

            const Json::Value log = restLog();
            ASSERT_EQ(log.size(), 2u);
            const Json::Value &patch = log[0];
            EXPECT_EQ(patch["method"].asString(), "PATCH");
            EXPECT_EQ(header(patch, "X-QWRP-MOX-PROVIDER-ID"), tier10 ? "VEK-PROVIDER" : "TALVVEK-PROVIDER");
            bool odata = false;
            EXPECT_EQ(header(patch, "OData-Version", &odata), tier10 ? "4.0" : "");
            EXPECT_EQ(odata, tier10);
            bool provider = true;
            header(log[1], "X-QWRP-MOX-PROVIDER-ID", &provider);
            EXPECT_FALSE(provider) << "no provider id on a GET";
            EXPECT_EQ(sessions(), 1);
        }
        EXPECT_EQ(sessions(), 0) << "the session ends with the object";
    }
}

TEST_F(RedfishLibSimTest, ProductionLoginsWithoutAndWithCredentials)
{
    {
        // No credentials: empty user name and password, channel security off.
        CRedfishLib lib(QString(), QString(), true, QString(), QString(), QString());
        EXPECT_EQ(talvsrv::BrelIsSecurityDisabled(), 1);
        const Json::Value open = sim(R"({"cmd":"restSessions"})");
        ASSERT_EQ(open["count"].asInt(), 1);
        EXPECT_EQ(open["sessions"][0]["user"].asString(), "") << "only empty credentials open the host interface";
        EXPECT_TRUE(log->contains(QStringLiteral("Performing login in production mode")));
        EXPECT_TRUE(log->contains(QStringLiteral("In CRedfishLib(), retCode of login is 0")));
    }
    restLog(true);
    {
        // A certificate that does not load: the fallback, in Production with empty credentials.
        CRedfishLib lib(QStringLiteral("admin"), QStringLiteral("s3cret-pw"), true, root->path(QStringLiteral("/none.pem")),
                        root->path(QStringLiteral("/none.key")), QStringLiteral("key-pw"));
        EXPECT_TRUE(log->contains(QStringLiteral("Passing available Velm certificate to login")));
        EXPECT_TRUE(log->contains(QStringLiteral("Velm is in production mode, passing default credentials")));
        const Json::Value open = sim(R"({"cmd":"restSessions"})");
        ASSERT_EQ(open["count"].asInt(), 1);
        EXPECT_EQ(open["sessions"][0]["user"].asString(), "");
        EXPECT_EQ(ofMethod(restLog(), "POST").size(), 1u);
    }
    EXPECT_FALSE(logText().contains(QStringLiteral("s3cret-pw")));
    EXPECT_FALSE(logText().contains(QStringLiteral("key-pw")));
}

TEST_F(RedfishLibSimTest, UserNameWithoutPasswordKeepsTheChannel)
{
    sim(R"({"cmd":"controller","generation":5,"major":2,"minor":72})");
    CRedfishLib lib(QStringLiteral("admin"), QString(), true, QString(), QString(), QString());
    EXPECT_TRUE(log->contains(QStringLiteral("In CRedfishLib(), retCode of login is -1")));
    EXPECT_TRUE(log->contains(QStringLiteral("Unable to login to Velm %1")));
    EXPECT_EQ(restLog().size(), 0u) << "no login request";
    // The object's channel still works though no transport holds the channel module.
    int generation = 0;
    float version = 0;
    EXPECT_EQ(lib.getFirmwareVersion(generation, version), 0);
    EXPECT_EQ(generation, 5);
    EXPECT_FLOAT_EQ(version, 2.72f);
    // Requests fail before any reply: the dispatch result.
    QByteArray output;
    QString etag;
    EXPECT_EQ(call(lib, "rawget", kSystem, QString(), output, etag), 1);
}

TEST_F(RedfishLibSimTest, ReloginAfterTheControllerEndedTheSession)
{
    sim(R"({"cmd":"restPolicy","tokenRequired":true})");
    {
        CRedfishLib lib(QString(), QString(), true, QString(), QString(), QString());
        const Json::Value first = sim(R"({"cmd":"restSessions"})")["sessions"];
        ASSERT_EQ(first.size(), 1u);
        const std::string oldLocation = first[0]["path"].asString();
        restLog(true);
        EXPECT_EQ(sim(R"({"cmd":"restExpireSessions"})")["expired"].asInt(), 1);
        EXPECT_EQ(sessions(), 0);

        QByteArray output;
        QString etag;
        EXPECT_EQ(call(lib, "rawget", kSystem, QString(), output, etag), 0);
        EXPECT_TRUE(output.contains("\"Id\"")) << output.constData();
        Json::Value log = restLog(true);
        ASSERT_EQ(log.size(), 4u) << log.toStyledString();
        EXPECT_EQ(log[0]["method"].asString(), "GET");
        EXPECT_EQ(log[1]["method"].asString(), "DELETE");
        EXPECT_EQ(log[1]["path"].asString(), oldLocation);
        EXPECT_EQ(log[2]["method"].asString(), "POST");
        EXPECT_EQ(log[2]["path"].asString(), kSessionsPath);
        EXPECT_EQ(log[3]["method"].asString(), "GET");
        EXPECT_EQ(sessions(), 1);

        // 401 twice: one repeat, a second re-login, then 22.
        Json::Value script;
        script["method"] = "GET";
        script["path"] = "/redfish/v1/Systems/1/";
        script["status"] = 401;
        script["count"] = 2;
        restScript(script);
        EXPECT_EQ(call(lib, "rawget", kSystem, QString(), output, etag), 22);
        log = restLog(true);
        EXPECT_EQ(ofMethod(log, "GET").size(), 2u);
        EXPECT_EQ(ofMethod(log, "POST").size(), 2u);
        EXPECT_EQ(ofMethod(log, "DELETE").size(), 2u);
        EXPECT_EQ(sessions(), 1);

        // Access denied without credentials, and an I/O error in Production: no re-login.
        const int statusBefore = statusRequests();
        sim(R"({"cmd":"fault","kind":"errorReply","command":"0x11C","word":"0xFFFF0004"})");
        EXPECT_EQ(call(lib, "rawget", kSystem, QString(), output, etag), 125);
        sim(R"({"cmd":"fault","kind":"errorReply","command":"0x11C","word":"0xFFFF0001"})");
        EXPECT_EQ(call(lib, "rawpatch", kSystem, QStringLiteral("{}"), output, etag), 128);
        // The controller answered both requests with a channel error instead of their replies.
        const Json::Value failed = restLog();
        EXPECT_EQ(failed.size(), 2u);
        EXPECT_EQ(ofMethod(failed, "POST").size(), 0u) << "no login";
        EXPECT_EQ(ofMethod(failed, "DELETE").size(), 0u);
        EXPECT_EQ(statusRequests(), statusBefore + 2);
        EXPECT_EQ(sessions(), 1);
    }
    EXPECT_EQ(sessions(), 0);
}

TEST_F(RedfishLibSimTest, FailureBeforeAnyReplyAfterAnEarlierSuccess)
{
    CRedfishLib lib(QString(), QString(), true, QString(), QString(), QString());
    QByteArray output;
    QString etag;
    ASSERT_EQ(call(lib, "rawget", kSystem, QString(), output, etag), 0);
    Json::Value script;
    script["method"] = "GET";
    script["raw"] = "HTTP/1.0 200 OK\r\nA: b\r\n\r\n";
    restScript(script);
    EXPECT_EQ(call(lib, "rawget", kSystem, QString(), output, etag), 1);
    EXPECT_TRUE(etag.isEmpty());
    EXPECT_EQ(call(lib, "nosuchword", kSystem, QString(), output, etag), 1);
    EXPECT_TRUE(log->contains(QStringLiteral("The provided operation does not correspond to any of the existing calls")));
}

TEST_F(RedfishLibSimTest, PutStatusesAndMaskedBody)
{
    CRedfishLib lib(QString(), QString(), true, QString(), QString(), QString());
    const QByteArray bytes("\x1f\x8b\x08\x00packed", 10);
    const struct
    {
        int status;
        int result;
    } cases[] = {{201, 0}, {204, 20}, {404, 1}, {500, 1}};
    for (const auto &c : cases) {
        Json::Value script;
        script["method"] = "PUT";
        script["status"] = c.status;
        restScript(script);
        EXPECT_EQ(lib.performPut(QStringLiteral("/redfish/v1/Schemas/x.gz"), bytes.constData(), bytes.size(), false),
                  c.result)
            << c.status;
    }
    const Json::Value put = ofMethod(restLog(), "PUT")[0];
    EXPECT_EQ(header(put, "X-QWRP-MOX-PROVIDER-ID"), "TALVVEK-PROVIDER");
    EXPECT_EQ(header(put, "Content-Encoding"), "gzip");
    EXPECT_EQ(header(put, "Content-Type"), "application/json");
    EXPECT_TRUE(log->contains(QStringLiteral("HTTP status: 404")));

    // A failed send logs its body with every URI's user information masked.
    Json::Value script;
    script["method"] = "POST";
    script["status"] = 400;
    restScript(script);
    QByteArray output;
    QString etag;
    EXPECT_EQ(call(lib, "rawpost", QStringLiteral("/redfish/v1/Systems/"),
                   QStringLiteral("{\"Uri\":\"nfs://user:pa55word@host/share\"}"), output, etag),
              21);
    EXPECT_TRUE(log->contains(QStringLiteral("Content provided for the Transaction is")));
    EXPECT_FALSE(logText().contains(QStringLiteral("pa55word")));

    // Each text of the body is masked on its own: a URI without user information before the
    // one holding it does not hide the password from the masking.
    restScript(script);
    EXPECT_EQ(call(lib, "rawpost", QStringLiteral("/redfish/v1/Systems/"),
                   QStringLiteral("{\"Image\":\"http://host/a.iso\",\"Uri\":\"ftp://user:s3cr3tpw@host/b\"}"),
                   output, etag),
              21);
    EXPECT_TRUE(logText().contains(QStringLiteral("http://host/a.iso")));
    EXPECT_FALSE(logText().contains(QStringLiteral("s3cr3tpw")));
}

TEST_F(RedfishLibSimTest, FirmwareVersion)
{
    sim(R"({"cmd":"controller","generation":5,"major":2,"minor":72,"buildDate":19754})");
    CRedfishLib lib(QString(), QString(), true, QString(), QString(), QString());
    int generation = 0;
    float version = 0;
    EXPECT_EQ(lib.getFirmwareVersion(generation, version), 0);
    EXPECT_EQ(generation, 5);
    EXPECT_FLOAT_EQ(version, 2.72f);
    generation = 0;
    EXPECT_EQ(CRedfishLib::queryFirmwareVersion(generation, version), 0);
    EXPECT_EQ(generation, 5);

    sim(R"({"cmd":"controller","generation":7})");
    generation = -1;
    version = -1;
    EXPECT_EQ(CRedfishLib::queryFirmwareVersion(generation, version), 1);
    EXPECT_EQ(generation, -1);
    EXPECT_FLOAT_EQ(version, -1.0f);
    EXPECT_TRUE(log->contains(QStringLiteral("Unable to get firmwareversion")));
}

}  // namespace

#endif  // VEK_TESTBED
