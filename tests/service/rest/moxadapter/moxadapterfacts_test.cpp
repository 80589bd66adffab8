// CMOXAdapter's controller facts against the controller simulator: the firmware check, the
// security state, the SMBIOS flag, the clock (also as the local store's clock source), the
// access check, the managed-by tests, the certificate login state, and the diagnosis hint
// printed once per process.
#include "moxadapter.h"

#include "moxadaptersimfixture.h"

#ifdef VEK_TESTBED

#include <QDateTime>
#include <QFile>

#include "cjsoninterface.h"
#include "consolecapture.h"
#include "global.h"
#include "smbiostable.h"
#include "standinenvironment.h"

namespace {

class MOXAdapterFactsTest : public MOXAdapterSimTest
{
protected:
    void SetUp() override
    {
        MOXAdapterSimTest::SetUp();
        environment = std::make_unique<StandInEnvironment>(root->path());
    }
    void TearDown() override
    {
        environment.reset();
        MOXAdapterSimTest::TearDown();
    }
    void serviceRoot(const Json::Value &managers)
    {
        Json::Value document = resource("/redfish/v1/");
        document["Oem"]["Talve"]["Manager"] = managers;
        putResource("/redfish/v1/", document);
    }
    static Json::Value manager(const char *name)
    {
        Json::Value m;
        m["ExternalManager"] = name;
        return m;
    }
    // One SMBIOS type-224 structure whose byte 4 is `flag`.
    void smbios(std::uint8_t flag) { SmbiosTable::write(*root, flag); }

    std::unique_ptr<StandInEnvironment> environment;
};

TEST_F(MOXAdapterFactsTest, FirmwareCheck)
{
    CMOXAdapter adapter(QString(), false, true);
    const struct
    {
        const char *controller;
        int result;
    } cases[] = {
        {R"({"cmd":"controller","generation":4,"major":2,"minor":29})", 25},
        {R"({"cmd":"controller","generation":4,"major":2,"minor":30})", 0},
        {R"({"cmd":"controller","generation":4,"major":1,"minor":99})", 25},
        {R"({"cmd":"controller","generation":5,"major":1,"minor":10})", 0},
        {R"({"cmd":"controller","generation":7,"major":2,"minor":30})", 1},  // no version text
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.controller);
        sim(c.controller);
        EXPECT_EQ(adapter.checkVelmFirmwareVersion(), c.result);
    }
    sim(R"({"cmd":"controller","generation":5,"major":2,"minor":72})");
    int generation = 0;
    float version = 0;
    EXPECT_EQ(adapter.getVelmFirmwareVersion(generation, version, true), 0);
    EXPECT_EQ(generation, 5);
    EXPECT_FLOAT_EQ(version, 2.72f);
}

TEST_F(MOXAdapterFactsTest, SecurityStateAndSmbiosFlag)
{
    {
        CMOXAdapter adapter(QString(), false, true);
        QString state;
        EXPECT_EQ(adapter.getVelmSecurityState(state), 0);
        EXPECT_EQ(state, QStringLiteral("Production"));

        EXPECT_EQ(adapter.queryVelmSmbiosFlag(), 1) << "no SMBIOS table";
        smbios(0x01);
        EXPECT_EQ(adapter.queryVelmSmbiosFlag(), 0);
    }
    sim(R"({"cmd":"controller","generation":5,"securityState":9})");
    CMOXAdapter adapter(QString(), false, true);
    QString state;
    EXPECT_EQ(adapter.getVelmSecurityState(state), 1) << "unknown";
    EXPECT_TRUE(state.isEmpty());
}

TEST_F(MOXAdapterFactsTest, SmbiosFlagClear)
{
    // A table whose type-224 byte has bit 0 clear.
    smbios(0xfe);
    CMOXAdapter adapter(QString(), false, true);
    EXPECT_EQ(adapter.queryVelmSmbiosFlag(), 1);
}

TEST_F(MOXAdapterFactsTest, ClockAccessAndCertificateState)
{
    CMOXAdapter adapter(QString(), false, true);
    QString etag;
    const QString now = adapter.getVelmDateTime(etag);
    EXPECT_TRUE(QDateTime::fromString(now, Qt::ISODate).isValid()) << now.toStdString();
    ASSERT_TRUE(m_sim->RestSetClock("2026-12-15T09:11:19+00:00"));
    // The local store reads the controller's clock through the adapter.
    CJsonInterface store(false, adapter);
    EXPECT_EQ(store.controllerDateTime(), QStringLiteral("2026-12-15T09:11:19+00:00"));

    answerAlways("GET", "/redfish/v1/Managers/1/DateTime/", 500);
    EXPECT_EQ(adapter.getVelmDateTime(etag), QString());
    EXPECT_TRUE(log->contains(QStringLiteral("Unable to get VELM Time at this moment.")));

    EXPECT_TRUE(adapter.verifyVelmAccess(etag));
    answerAlways("GET", "/redfish/v1/Managers/", 401);
    EXPECT_FALSE(adapter.verifyVelmAccess(etag));

    bool certificate = true, strict = true;
    EXPECT_EQ(adapter.getCertificateAuthenticationState(certificate, strict), 0);
    EXPECT_FALSE(certificate);
    EXPECT_FALSE(strict);
    EXPECT_TRUE(log->contains(QStringLiteral("isCertificateLoginEnabled is - 0 and isStrictCACModeEnabled is - 0")));
    Json::Value leading;
    leading["method"] = "GET";
    leading["path"] = "/redfish/v1/Managers/1/SecurityService/CertificateAuthentication/";
    leading["body"] = "prefix text {\"CertificateLoginEnabled\":true,\"StrictCACModeEnabled\":true}";
    restScript(leading);
    EXPECT_EQ(adapter.getCertificateAuthenticationState(certificate, strict), 0);
    EXPECT_TRUE(certificate);
    EXPECT_TRUE(strict);
    answerAlways("GET", "/redfish/v1/Managers/1/SecurityService/CertificateAuthentication/", 404);
    EXPECT_EQ(adapter.getCertificateAuthenticationState(certificate, strict), 72);
    EXPECT_TRUE(certificate) << "unchanged";

    bool a = false, b = false;
    EXPECT_EQ(CMOXAdapter::parseCertificateAuthenticationState("no object", a, b), 1);
    EXPECT_EQ(CMOXAdapter::parseCertificateAuthenticationState("{\"StrictCACModeEnabled\":true}", a, b), 0);
    EXPECT_FALSE(a);
    EXPECT_TRUE(b);
}

TEST_F(MOXAdapterFactsTest, ManagedBy)
{
    CMOXAdapter adapter(QString(), false, true);
    EXPECT_FALSE(adapter.isManagedByPalisar()) << "no Oem in the service root";
    EXPECT_FALSE(adapter.isManagedBySkyleaf());

    Json::Value managers(Json::arrayValue);
    managers.append(manager("Skyleaf cloud"));
    managers.append(manager("managed by talve palisar 9"));
    serviceRoot(managers);
    EXPECT_TRUE(adapter.isManagedByPalisar());
    EXPECT_TRUE(log->contains(QStringLiteral("Server Managed by Palisar")));
    EXPECT_TRUE(adapter.isManagedBySkyleaf());
    EXPECT_TRUE(log->contains(QStringLiteral("Server Managed by SKYLEAF")));

    serviceRoot(Json::Value(Json::arrayValue));
    EXPECT_FALSE(adapter.isManagedByPalisar());
    Json::Value other(Json::arrayValue);
    other.append(manager("Another"));
    serviceRoot(other);
    EXPECT_FALSE(adapter.isManagedByPalisar());

    serviceRoot(managers);
    answerAlways("GET", "/redfish/v1/", 500);
    EXPECT_FALSE(adapter.isManagedByPalisar());
}

TEST_F(MOXAdapterFactsTest, DiagnosisHints)
{
    const QString pidFile = QStringLiteral("/var/run/vmware/daemon-vek-vek.pid");
    const QString closing = QStringLiteral("The configuration changes for the command will be saved once the details are provided\n");
    const char *credentials =
        "Communication to Velm failed. If Velm is configured in any of the higher security modes, then use vek -set "
        "velmusername=<username> velmpassword=<password> to set the Velm credentials. If Velm is in CAC mode, then "
        "use vek -addcertificate <path_to_certificate_file> to set the certificate details";
    // `closing`: the closing line follows only the hints that ask for credentials. Without an
    // expected service (on-demand mode) a missing pid file is no cause.
    const struct
    {
        const char *controller;
        bool tier10;
        bool driver;
        bool service;
        const char *hint;
        bool closing;
        bool serviceExpected;
    } cases[] = {
        {R"({"cmd":"controller","generation":4,"major":2,"minor":29,"securityState":3})", true, true, true,
         "Current Velm version is less than v2.30. Upgrade Velm firmware to v2.30 or higher", false, true},
        {R"({"cmd":"controller","generation":5,"major":2,"minor":30,"securityState":3})", true, false, true,
         "Velm Channel Interface Driver is not installed; VEK cannot function with out Velm Channel Interface Driver",
         false, true},
        {R"({"cmd":"controller","generation":5,"major":2,"minor":30,"securityState":3})", false, true, true,
         "Unable to read Velm version details. Ensure that Velm version is v2.30 or higher", false, true},
        {R"({"cmd":"controller","generation":5,"major":2,"minor":30,"securityState":3})", true, true, false,
         "VEK service is not running. Execute '/etc/init.d/vek restart' and retry the command.", false, true},
        {R"({"cmd":"controller","generation":5,"major":2,"minor":30,"securityState":3})", true, true, false,
         credentials, true, false},
        {R"({"cmd":"controller","generation":4,"major":2,"minor":30,"securityState":3})", true, true, true,
         credentials, true, true},
        {R"({"cmd":"controller","generation":5,"major":2,"minor":30,"securityState":5})", true, true, true,
         "Velm is in a higher security mode. VEK needs credentials to communicate with Velm. Use vek -set "
         "velmusername=<username> velmpassword=<password> to set the Velm credentials. If Velm is in CAC mode, then "
         "use vek -addcertificate <path_to_certificate_file> to set the certificate details", true, true},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.hint);
        sim(c.controller);
        root->writeFile(QStringLiteral("/testbed/esxcli_vib_exit"), c.driver ? "0" : "1");
        if (c.service)
            root->writeFile(pidFile, "1234\n");
        else
            QFile::remove(root->path(pidFile));
        CMOXAdapter adapter(QString(), false, c.tier10);
        adapter.setServiceExpected(c.serviceExpected);
        const std::string printed = captureStdout([&] {
            adapter.diagnoseVelmCommunication();
            adapter.diagnoseVelmCommunication();
        });
        EXPECT_EQ(QString::fromStdString(printed),
                  QString::fromUtf8(c.hint) + QLatin1Char('\n') + (c.closing ? closing : QString()))
            << "hint (and closing line) once";
    }
}

}  // namespace

#endif  // VEK_TESTBED
