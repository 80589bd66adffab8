// The update chain as the built vek runs it, each command its own process under a test root,
// against the controller simulator (a child process), the host stand-ins and the stand-in
// engine: STAGE of a baseline image through the virtual DVD, DEPLOY of a component that needs a
// reboot, VERIFY refused before the reboot, ACTIVATE, the played reboot (playedreboot.h), and
// VERIFY after it moving the request to "Activated" and stopping the service the deploy
// registered; the audit records reach the controller's log store. A failing reboot outside
// maintenance mode fails the activation.
#include <gtest/gtest.h>

#include <QDateTime>
#include <QFile>
#include <QJsonObject>

#include <string>

#include "boottime.h"
#include "dornbaselineimage.h"
#include "dornsimfixture.h"
#include "dornstagingtree.h"
#include "playedreboot.h"
#include "stageprocessfixture.h"

namespace {

// The log store's codes of information events and of the on-demand log, and the identifier
// every record of the agent carries.
constexpr int kInformationEvent = 2;
constexpr int kOnDemandLog = 6;
constexpr char kEventId[] = "1b4e28ba-2fa1-11d2-883f-0016d3cca427";
constexpr char kImage[] = "baseline_26.01.iso";

class ActivateVerifyProcessTest : public StageProcessFixture
{
protected:
    void SetUp() override
    {
        StageProcessFixture::SetUp();
        if (HasFatalFailure())
            return;
        resources = root->path(QStringLiteral("/testbed/resources"));
        DornStagingTree::writeKeyResources(resources);
        merge(kSettingsPath, "SaveLogs", Json::Value(false));
        Json::Value options;
        options["Action"] = "IfNeeded";
        options["DelaySeconds"] = 600;
        options["RebootMessage"] = "Rebooting this server";
        merge(kSettingsPath, "RebootOptions", options);
        merge(kAgentPath, "Mode", "ondemand");
        // The host booted an hour ago.
        PlayedReboot::setBootTime(*root, QDateTime::currentDateTime().addSecs(-3600));
    }
    // The baseline image behind `UriBaseline`: a firmware package at a new version that needs a
    // reboot and a driver that does not, over a host that runs the older firmware.
    void baselineImage()
    {
        simOk(R"({"cmd":"restVirtualMediaHost","roads":["mount"]})");
        merge(kSettingsPath, "UriBaseline", std::string("https://repo.example/baselines/") + kImage);
        DornBaselineImage::Options image;
        image.catalogue = QStringList{QStringLiteral("SD_Firmware_A01.rpm|2.0|Firmware|true"),
                                      QStringLiteral("Plain_Driver_A01.rpm|3.1|Driver|false")};
        DornBaselineImage::build(engine(), root->path(QStringLiteral("/velmsim/media/")) + QLatin1String(kImage), image);
        engine().writeInstalled(
            QJsonObject{{QStringLiteral("SD_Firmware_A01.rpm"), QJsonObject{{QStringLiteral("version"), QStringLiteral("1.0")}}}});
    }
    DornSimFixture engine() const { return DornSimFixture(root->path()); }
    void TearDown() override
    {
        EXPECT_GE(PlayedReboot::endProcesses(root->path()), 0);
        StageProcessFixture::TearDown();
    }
    AgentTestRoot::Run vek(const QStringList &arguments, const QByteArray &input = QByteArray())
    {
        return root->run(arguments,
                         {QString::fromLatin1(kTimeScale), QStringLiteral("VEK_RESOURCE_DIR=") + resources}, 120000,
                         input);
    }
    std::string member(const char *path, const char *name) { return resource(path)[name].asString(); }
    // The texts of the log store's records of `code`, in order: each record's text after the
    // event identifier, events one to a line, the pieces of log texts joined.
    QByteArray storedTexts(int code)
    {
        QByteArray texts;
        const Json::Value dump = simOk(R"({"cmd":"blackbox"})");
        for (const Json::Value &record : dump["records"]) {
            if (record["code"].asInt() != code)
                continue;
            const QByteArray bytes = QByteArray::fromHex(QByteArray::fromStdString(record["hex"].asString()));
            const int start = bytes.indexOf(kEventId) + int(sizeof kEventId);
            texts += bytes.mid(start, bytes.indexOf('\0', start) - start);
            if (code == kInformationEvent)
                texts += '\n';
        }
        return texts;
    }

    QString resources;
};

}  // namespace

TEST_F(ActivateVerifyProcessTest, StagedDeployedActivatedAndVerifiedAfterThePlayedReboot)
{
    baselineImage();
    // The init script of the installed agent: the deploy registers the service that is to verify
    // after the reboot, and the boot starts it.
    root->writeFile(QStringLiteral("/opt/vek/bin/vekd.sh"), "#!/bin/sh\n", 0755);
    const AgentTestRoot::Run stage = vek({QStringLiteral("-stage")});
    ASSERT_EQ(stage.exitCode, 0) << stage.out.toStdString();
    ASSERT_EQ(member(kSettingsPath, "RequestStatus"), "Staged");

    const AgentTestRoot::Run deploy = vek({QStringLiteral("-deploy")});
    EXPECT_EQ(deploy.exitCode, 0) << deploy.out.toStdString();
    EXPECT_TRUE(deploy.out.contains("Reboot required")) << deploy.out.toStdString();
    EXPECT_TRUE(deploy.out.contains("Registering VEK service for autoVerification"));
    ASSERT_EQ(member(kSettingsPath, "RequestStatus"), "InstalledPendingReboot");
    const QDateTime firstBoot = PlayedReboot::bootTime(*root);
    EXPECT_LE(qAbs(CBootTime::parse(QString::fromStdString(member(kAgentPath, "LastBootUptime"))).secsTo(firstBoot)), 1)
        << "the deploy recorded the boot";
    const QJsonObject deployed = engine().installed();
    EXPECT_EQ(deployed.value(QStringLiteral("SD_Firmware_A01.rpm")).toObject().value(QStringLiteral("pending")),
              QStringLiteral("2.0"));
    EXPECT_EQ(deployed.value(QStringLiteral("Plain_Driver_A01.rpm")).toObject().value(QStringLiteral("version")),
              QStringLiteral("3.1"));

    const AgentTestRoot::Run early = vek({QStringLiteral("-verify")});
    EXPECT_EQ(early.exitCode, 1);
    EXPECT_TRUE(early.out.contains("Requires reboot to activate some of the components. Use -activate command to reboot"))
        << early.out.toStdString();
    EXPECT_EQ(member(kAgentPath, "Verify"), "autoVerify");
    EXPECT_EQ(member(kSettingsPath, "RequestStatus"), "InstalledPendingReboot");

    const AgentTestRoot::Run activate = vek({QStringLiteral("-activate")}, "yes\n");
    EXPECT_EQ(activate.exitCode, 0) << activate.out.toStdString();
    EXPECT_EQ(member(kSettingsPath, "RequestStatus"), "Activating");
    EXPECT_TRUE(root->readFile(QStringLiteral("/testbed/esxcli.log"))
                    .contains("system shutdown reboot -d 10 -r Rebooting this server"));
    EXPECT_TRUE(storedTexts(kInformationEvent).contains("VEK is requesting system reboot\n"))
        << "the audit event reached the controller's log store";

    const PlayedReboot::Outcome reboot = PlayedReboot::play(*root, *sim, {QString::fromLatin1(kTimeScale)});
    ASSERT_TRUE(reboot.ok) << reboot.problem.toStdString();
    EXPECT_EQ(reboot.expiredSessions, 0) << "no command left a controller session open";
    EXPECT_EQ(reboot.activated, QStringList{QStringLiteral("SD_Firmware_A01.rpm")});
    ASSERT_TRUE(reboot.serviceStarted);
    // The service's first cycle ends before the verification starts.
    ASSERT_TRUE(root->waitForLog(QStringLiteral("vekservice"), QStringLiteral("PollingIntervalInMinutes=")));
    const qint64 service = root->readFile(AgentTestRoot::pidFile()).trimmed().toLongLong();
    ASSERT_GT(service, 0);

    const AgentTestRoot::Run verified = vek({QStringLiteral("-verify")});
    EXPECT_EQ(verified.exitCode, 0) << verified.out.toStdString();
    EXPECT_TRUE(verified.out.contains("Stopping and deregistering the service used for autoverification"))
        << verified.out.toStdString();
    EXPECT_TRUE(verified.out.contains("Verification successful"));
    EXPECT_TRUE(PlayedReboot::hasEnded(service)) << "the verification stopped the service";
    EXPECT_EQ(member(kSettingsPath, "RequestStatus"), "Activated");
    EXPECT_EQ(member(kSettingsPath, "MessageID"), "Success");
    EXPECT_EQ(member(kAgentPath, "Verify"), "noVerify");
    const QDateTime recorded = CBootTime::parse(QString::fromStdString(member(kAgentPath, "LastBootUptime")));
    EXPECT_LE(qAbs(recorded.secsTo(reboot.bootTime)), 1) << "the new boot time";
    const QList<QJsonObject> runs = engine().runs();
    ASSERT_FALSE(runs.isEmpty());
    EXPECT_EQ(runs.last().value(QStringLiteral("operation")).toString(), QStringLiteral("verify"));
    const QByteArray logged = storedTexts(kOnDemandLog);
    EXPECT_TRUE(logged.contains("Current boot uptime is more than last boot uptime; Reboot detected"));
    EXPECT_TRUE(logged.contains("State successfully set to Activated"));
}

TEST_F(ActivateVerifyProcessTest, AFailingRebootOutsideMaintenanceModeFailsTheActivation)
{
    // What a deploy that needs a reboot leaves, as far as ACTIVATE looks.
    merge(kSettingsPath, "RequestStatus", "InstalledPendingReboot");
    merge(kAgentPath, "LastBootUptime", CBootTime::format(PlayedReboot::bootTime(*root)).toStdString());
    root->writeFile(QStringLiteral("/testbed/esxcli_reboot_exit"), "1");
    const AgentTestRoot::Run activate = vek({QStringLiteral("-activate"), QStringLiteral("force")});
    EXPECT_EQ(activate.exitCode, 1);
    EXPECT_TRUE(activate.out.contains("Reboot Failed")) << activate.out.toStdString();
    EXPECT_EQ(member(kSettingsPath, "RequestStatus"), "ActivateFailed");
    EXPECT_EQ(member(kSettingsPath, "MessageID"), "RebootError");
    EXPECT_TRUE(root->readFile(QStringLiteral("/testbed/esxcli.log")).contains("system maintenanceMode get"));
    EXPECT_TRUE(root->logText(QStringLiteral("vek")).contains("Disabled"));
    // Before the failed state the controller learnt that the host was not in maintenance mode.
    int maintenanceReports = 0;
    const Json::Value log = simOk(R"({"cmd":"restLog"})");
    for (const Json::Value &request : log["requests"])
        maintenanceReports += request["method"].asString() == "PATCH" && request["path"].asString() == kSettingsPath &&
                              parse(request["body"].asString())["MessageID"].asString() == "SystemNotInMaintenanceMode";
    EXPECT_EQ(maintenanceReports, 1);
}
