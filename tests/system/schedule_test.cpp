// The scheduled deploy end to end: the built vek as the service, the controller simulator as
// the controller and the central manager (its request with a schedule, its clock set by the
// test), the host's mount stand-in and the stand-in engine. After each case the local
// documents parse and agree with the controller's namespaces, and no controller session,
// inserted medium or process of the test is left.
#include <gtest/gtest.h>

#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonArray>
#include <QJsonObject>
#include <QProcess>
#include <QThread>

#include <json/reader.h>

#include <csignal>
#include <memory>
#include <string>

#include "dornbaselineimage.h"
#include "dornsimfixture.h"
#include "dornstagingtree.h"
#include "playedreboot.h"
#include "stageprocessfixture.h"
#include "waitfor.h"

namespace {

const char kImage[] = "baseline_26.01.iso";
const char kServerSettings[] = "/redfish/v1/systems/1/talvserversettings/firmwaredriverbaselinesettings/";
const char kClock[] = "2026-01-31T12:00:00+00:00";

class ScheduleProcessTest : public StageProcessFixture
{
protected:
    void SetUp() override
    {
        StageProcessFixture::SetUp();
        if (HasFatalFailure())
            return;
        // Nothing queued on the controller: the baseline request is the update mode.
        emptyTaskQueue();
        useBaselineImage(kImage);
        engine = std::make_unique<DornSimFixture>(root->path());
        root->writeFile(QStringLiteral("/opt/vek/bin/vekd.sh"), "#!/bin/sh\n", 0755);
        merge(kAgentPath, "Mode", Json::Value("autodeploy"));
        merge(kAgentPath, "PollingIntervalInMinutes", Json::Value(2));
        ASSERT_TRUE(sim->RestSetClock(kClock));
    }
    void TearDown() override
    {
        stopService();
        EXPECT_EQ(PlayedReboot::endProcesses(root->path()), 0) << "a process of the test outlived it";
        if (sim) {
            checkDocumentsAgree();
            EXPECT_TRUE(resource("/redfish/v1/Managers/1/VirtualMedia/2/")["Image"].isNull()) << "a medium is left";
            EXPECT_FALSE(root->readFile(QStringLiteral("/testbed/mtab")).contains("talvvekvmediaiso"));
        }
        StageProcessFixture::TearDown();
    }

    // The baseline image; with the engine's fixed answers, its stage report names one
    // applicable package.
    void buildImage(const DornBaselineImage::Options &options = DornBaselineImage::Options())
    {
        DornBaselineImage::build(*engine, root->path(QStringLiteral("/velmsim/media/") + QLatin1String(kImage)), options);
        if (!options.catalogue.isEmpty())
            return;
        const QJsonObject component{{QStringLiteral("filename"), QStringLiteral("SD_Firmware_A01.rpm")},
                                    {QStringLiteral("name"), QStringLiteral("SD firmware")},
                                    {QStringLiteral("version"), QStringLiteral("2.0")},
                                    {QStringLiteral("typeofcomponent"), QStringLiteral("Firmware")}};
        engine->writeScenario(QJsonObject{
            {QStringLiteral("version"), QJsonObject{{QStringLiteral("text"), QStringLiteral("Tessara Manager 8.2.0")}}},
            {QStringLiteral("stage"),
             QJsonObject{{QStringLiteral("report"),
                          QJsonObject{{QStringLiteral("needsInstall"), QJsonArray{component}}}}}}});
    }
    static std::string imageUrl() { return std::string("https://repo.example/baselines/") + kImage; }
    // The central manager's request with its schedule, `minutes` after the controller's time.
    void scheduleRequest(const char *option, int minutes)
    {
        Json::Value server;
        // The central manager's install state with the members the agent reports back into.
        server["InstallState"]["State"] = "Pending";
        server["InstallState"]["MessageID"] = "";
        server["InstallState"]["InstallOrStageOccurredViaMode"] = "";
        server["InstallState"]["AdditionalMessageIDs"] = Json::Value(Json::arrayValue);
        server["InstallType"] = "FirmwareOnly";
        server["EnableVelmQueuedUpdates"] = false;
        server["BaselineUri"] = imageUrl();
        server["InstallSchedule"]["DateTime"] =
            QDateTime::fromString(QLatin1String(kClock), Qt::ISODate).addSecs(minutes * 60).toString(Qt::ISODate).toStdString();
        server["InstallSchedule"]["ScheduleOptions"] = option;
        Json::Value c;
        c["cmd"] = "restResource";
        c["path"] = kServerSettings;
        c["document"] = server;
        simOk(c);
    }
    QStringList serviceEnvironment() const
    {
        return {QStringLiteral("VEK_TEST_TIME_SCALE=120"), QStringLiteral("VEK_RESOURCE_DIR=") + resources};
    }
    void startService()
    {
        // A cycle every second: two minutes at the service's time scale.
        service = root->start({QStringLiteral("/svc")}, serviceEnvironment());
    }
    // Stops the service as asked (SIGTERM): the one this test started, or the one a played
    // reboot started (by its pid file).
    void stopService()
    {
        if (service) {
            if (service->state() != QProcess::NotRunning) {
                EXPECT_TRUE(root->signal(service, SIGTERM)) << "it had ended";
                EXPECT_TRUE(service->waitForFinished(30000)) << "the service did not stop";
            }
            return;
        }
        const qint64 pid = root->readFile(AgentTestRoot::pidFile()).trimmed().toLongLong();
        if (pid <= 0 || PlayedReboot::hasEnded(pid))
            return;
        root->signal(pid, SIGTERM);
        EXPECT_TRUE(waitFor([&] { return PlayedReboot::hasEnded(pid); }, 30000)) << "the service did not stop";
    }
    std::string settings(const char *member) { return resource(kSettingsPath)[member].asString(); }
    std::string scheduleDisplay() { return resource(kSettingsPath)["Schedule"]["ScheduleStatus"].asString(); }
    QString serviceLog() const { return root->logText(QStringLiteral("vekservice")); }
    int cycles() const { return serviceLog().count(QStringLiteral("Mode of update is detected as 84.")); }
    bool stagingUntouched() const
    {
        return QDir(staging).entryList(QDir::AllEntries | QDir::NoDotAndDotDot) == QStringList{QStringLiteral("old")};
    }
    int engineRuns(const char *operation) const
    {
        int n = 0;
        for (const QJsonObject &record : engine->runs())
            n += record.value(QStringLiteral("operation")).toString() == QLatin1String(operation);
        return n;
    }
    int engineStages() const { return engineRuns("stage"); }
    static Json::Value parseFile(const QByteArray &bytes, bool *ok)
    {
        Json::Value value;
        std::string errors;
        const std::unique_ptr<Json::CharReader> reader(Json::CharReaderBuilder().newCharReader());
        *ok = reader->parse(bytes.constData(), bytes.constData() + bytes.size(), &value, &errors);
        return value;
    }
    // Every local document parses (none was put aside), and the request the agent keeps
    // locally is the one the controller holds.
    void checkDocumentsAgree()
    {
        const QDir vital(root->path(QStringLiteral("/opt/vek/vital")));
        for (const QString &name : vital.entryList(QDir::Files)) {
            EXPECT_FALSE(name.endsWith(QLatin1String(".bad"))) << name.toStdString();
            if (!name.endsWith(QLatin1String(".json")))
                continue;
            bool ok = false;
            parseFile(root->readFile(QStringLiteral("/opt/vek/vital/") + name), &ok);
            EXPECT_TRUE(ok) << name.toStdString();
        }
        bool ok = false;
        const Json::Value local = parseFile(root->readFile(QStringLiteral("/opt/vek/vital/CVEKSettingsData.json")), &ok);
        ASSERT_TRUE(ok);
        const Json::Value remote = resource(kSettingsPath);
        for (const char *member : {"RequestStatus", "MessageID", "UriBaseline"})
            EXPECT_EQ(local[member].asString(), remote[member].asString()) << member;
        EXPECT_EQ(local["Schedule"]["ScheduleStatus"].asString(), remote["Schedule"]["ScheduleStatus"].asString());
        const Json::Value agent = parseFile(root->readFile(QStringLiteral("/opt/vek/vital/CVEKData.json")), &ok);
        ASSERT_TRUE(ok);
        EXPECT_EQ(agent["Mode"].asString(), resource(kAgentPath)["Mode"].asString());
    }

    std::unique_ptr<DornSimFixture> engine;
    QProcess *service = nullptr;
};

TEST_F(ScheduleProcessTest, StageImmediatelyTenMinutesAheadStagesAtOnceAndDeploysAtTheTime)
{
    buildImage();
    scheduleRequest("StageImmediately", 10);
    startService();
    // Staged at once; the stage records the request as "Scheduled" while the schedule waits.
    ASSERT_TRUE(waitFor([&] { return settings("RequestStatus") == "Scheduled"; })) << serviceLog().toStdString();
    EXPECT_EQ(settings("MessageID"), "Success");
    ASSERT_TRUE(waitFor([&] { return serviceLog().contains(QStringLiteral("Schedule current State = WaitingForDeploy.")); }));
    EXPECT_EQ(scheduleDisplay(), "Waiting");
    EXPECT_EQ(engineStages(), 1);
    EXPECT_TRUE(QFile::exists(staging + QStringLiteral("/SD_Firmware_A01.rpm")));
    // Later cycles before the time wait, and stage and deploy nothing.
    const int seen = cycles();
    ASSERT_TRUE(waitFor([&] { return cycles() >= seen + 2; }));
    EXPECT_TRUE(serviceLog().contains(QStringLiteral("Waiting .... 10 minutes left for schedule time.")));
    EXPECT_EQ(engineStages(), 1);
    EXPECT_EQ(engineRuns("deploy"), 0);

    // The controller's clock reaches the time: the deploy runs and the schedule completes.
    ASSERT_TRUE(sim->RestSetClock("2026-01-31T12:10:00+00:00"));
    ASSERT_TRUE(waitFor([&] { return scheduleDisplay() == "Completed"; })) << serviceLog().toStdString();
    EXPECT_EQ(engineRuns("deploy"), 1);
    EXPECT_EQ(engineStages(), 1) << "the deploy took the staged set";
    EXPECT_TRUE(waitFor([&] { return settings("RequestStatus") == "Activated"; })) << settings("RequestStatus");
    EXPECT_TRUE(serviceLog().contains(QStringLiteral("Schedule deploy completed with return code Success.")));
    // Nothing more happens in later cycles.
    const int after = cycles();
    ASSERT_TRUE(waitFor([&] { return cycles() >= after + 2; }));
    EXPECT_EQ(engineRuns("deploy"), 1);
}

TEST_F(ScheduleProcessTest, SixteenMinutesLateIsGivenUpWithNothingStaged)
{
    buildImage();
    scheduleRequest("StageImmediately", -16);
    startService();
    ASSERT_TRUE(waitFor([&] { return settings("RequestStatus") == "ScheduleFailed"; })) << serviceLog().toStdString();
    EXPECT_EQ(settings("MessageID"), "ScheduleMissed");
    EXPECT_TRUE(waitFor([&] { return scheduleDisplay() == "Missed"; }));
    EXPECT_TRUE(serviceLog().contains(QStringLiteral("Scheduled time passed by 16 minutes.")));
    const int seen = cycles();
    ASSERT_TRUE(waitFor([&] { return cycles() >= seen + 1; }));
    EXPECT_EQ(engineStages(), 0);
    EXPECT_TRUE(stagingUntouched());
    EXPECT_FALSE(serviceLog().contains(QStringLiteral("Performing schedule stage.")));
}

TEST_F(ScheduleProcessTest, AControllerClockAnswering500KeepsAStageAlongWithDeployScheduleWaiting)
{
    buildImage();
    scheduleRequest("StageAlongWithDeploy", 0);
    simOk(R"({"cmd":"restScript","method":"GET","path":"/redfish/v1/Managers/1/DateTime/","status":500,"count":0})");
    startService();
    ASSERT_TRUE(waitFor([&] { return cycles() >= 3; })) << serviceLog().toStdString();
    EXPECT_EQ(scheduleDisplay(), "Waiting");
    EXPECT_EQ(settings("RequestStatus"), "Pending");
    EXPECT_TRUE(serviceLog().contains(QStringLiteral("Velm DateTime [] is not valid at this moment.")));
    EXPECT_FALSE(serviceLog().contains(QStringLiteral("Performing schedule deploy.")));
    EXPECT_EQ(engineStages(), 0);
    EXPECT_TRUE(stagingUntouched());

    // The clock answers again, within the window: the schedule stages and deploys.
    simOk(R"({"cmd":"restClearScripts"})");
    ASSERT_TRUE(waitFor([&] { return scheduleDisplay() == "Completed"; })) << serviceLog().toStdString();
    EXPECT_EQ(engineStages(), 1);
    EXPECT_EQ(engineRuns("deploy"), 1);
    EXPECT_TRUE(waitFor([&] { return settings("RequestStatus") == "Activated"; })) << settings("RequestStatus");
}

TEST_F(ScheduleProcessTest, StageAlongWithDeployInAutodeployrebootStagesDeploysAndRebootsAtTheTimeThenVerifies)
{
    DornBaselineImage::Options options;
    options.catalogue = QStringList{QStringLiteral("SD_Firmware_A01.rpm|2.0|Firmware|true")};
    buildImage(options);
    merge(kAgentPath, "Mode", Json::Value("autodeployreboot"));
    merge(kAgentPath, "Verify", Json::Value("autoVerify"));
    Json::Value reboot;
    reboot["Action"] = "IfNeeded";
    reboot["DelaySeconds"] = 60;
    reboot["RebootMessage"] = "Rebooting this server";
    merge(kSettingsPath, "RebootOptions", reboot);
    PlayedReboot::setBootTime(*root, QDateTime::currentDateTime().addSecs(-3600));
    // Due now: 30 seconds before the scheduled time.
    scheduleRequest("StageAlongWithDeploy", 0);
    ASSERT_TRUE(sim->RestSetClock("2026-01-31T11:59:30+00:00"));
    startService();
    ASSERT_TRUE(waitFor([&] { return root->readFile(QStringLiteral("/testbed/reboots")).size() > 0; }, 90000))
        << serviceLog().toStdString();
    EXPECT_EQ(engineStages(), 1);
    EXPECT_EQ(engineRuns("deploy"), 1);
    EXPECT_TRUE(root->readFile(QStringLiteral("/testbed/esxcli.log")).contains("system shutdown reboot"));
    EXPECT_TRUE(serviceLog().contains(QStringLiteral("Schedule time arrived with 0 minutes difference")));
    EXPECT_TRUE(waitFor([&] { return settings("RequestStatus") == "Activating"; })) << settings("RequestStatus");
    // The host goes down ten seconds after the request: the cycle that asked for it ends
    // first (its verification finds no reboot yet).
    EXPECT_TRUE(waitFor([&] { return serviceLog().contains(QStringLiteral("Automatic verification returned")); }))
        << serviceLog().toStdString();

    // The played reboot: the service ends, the host boots again and the service starts.
    service = nullptr;
    const PlayedReboot::Outcome outcome = PlayedReboot::play(*root, *sim, serviceEnvironment());
    ASSERT_TRUE(outcome.ok) << outcome.problem.toStdString();
    EXPECT_TRUE(outcome.serviceStarted);
    EXPECT_EQ(outcome.activated, QStringList{QStringLiteral("SD_Firmware_A01.rpm")});
    ASSERT_TRUE(waitFor([&] { return settings("RequestStatus") == "Activated"; }, 90000))
        << settings("RequestStatus") << serviceLog().toStdString();
    EXPECT_EQ(settings("MessageID"), "Success");
    EXPECT_TRUE(waitFor([&] { return scheduleDisplay() == "Completed"; })) << scheduleDisplay();
    EXPECT_EQ(engineRuns("deploy"), 1) << "deployed once";
    EXPECT_EQ(root->readFile(QStringLiteral("/testbed/reboots")).count('\n'), 1) << "rebooted once";
    EXPECT_GT(root->readFile(AgentTestRoot::pidFile()).trimmed().toLongLong(), 0) << "the service runs again";
}

}  // namespace

namespace {

TEST_F(ScheduleProcessTest, ASecondScheduledDeployOfABaselineThatNeedsNoRebootIsActivatedToo)
{
    // Each scheduled deploy is verified at once, which leaves the verification marker done:
    // the next deploy starts from a fresh one.
    buildImage();
    for (int round = 1; round <= 2; ++round) {
        SCOPED_TRACE(round);
        const int due = round * 10;
        scheduleRequest("StageImmediately", due);
        if (round == 1)
            startService();
        else  // the central manager asks for the baseline again
            merge(kSettingsPath, "RequestStatus", Json::Value("Pending"));
        ASSERT_TRUE(waitFor([&] { return settings("RequestStatus") == "Scheduled"; })) << serviceLog().toStdString();
        ASSERT_TRUE(sim->RestSetClock(QDateTime::fromString(QLatin1String(kClock), Qt::ISODate)
                                          .addSecs(due * 60)
                                          .toString(Qt::ISODate)
                                          .toStdString()));
        ASSERT_TRUE(waitFor([&] { return settings("RequestStatus") == "Activated"; }))
            << settings("RequestStatus") << " " << settings("MessageID") << serviceLog().toStdString();
        EXPECT_EQ(settings("MessageID"), "Success");
        EXPECT_TRUE(waitFor([&] { return scheduleDisplay() == "Completed"; })) << scheduleDisplay();
        EXPECT_EQ(engineRuns("deploy"), round);
        EXPECT_EQ(resource(kAgentPath)["Verify"].asString(), "noVerify") << "verified";
    }
    EXPECT_FALSE(serviceLog().contains(QStringLiteral("Verify command is not allowed")));
}

}  // namespace
