// The controller's update task queue end to end: the built vek as a command and as the service,
// the controller simulator as the controller (a child process), the testbed's esxcli
// installing, and a played reboot (new boot time, the firmware's work on the queue).
#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QThread>

#include <json/reader.h>
#include <json/value.h>
#include <json/writer.h>

#include <csignal>
#include <memory>

#include "agenttestroot.h"
#include "cvekdata.h"
#include "cveksettingsdata.h"
#include "harness.h"
#include "playedreboot.h"
#include "systemsimulator.h"
#include "timebound.h"
#include "waitfor.h"
#include "zipwriter.h"

namespace {

const char kTimeScale[] = "VEK_TEST_TIME_SCALE=200";
constexpr qint64 kScale = 200;
const std::string kQueue = "/redfish/v1/UpdateService/UpdateTaskQueue/";
const std::string kSettings = "/redfish/v1/systems/1/talvvek/settings/";

class VekQueuedTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        root = std::make_unique<AgentTestRoot>();
        root->writeFile(QStringLiteral("/opt/vek/bin/vekd.sh"), "#!/bin/sh\n", 0755);
        staging = root->path(QStringLiteral("/staging"));
        root->mkdir(QStringLiteral("/staging"));
        startSystemSimulator(*root, sim);
        // A controller whose firmware has the update task queue.
        sim->Command(R"({"cmd":"controller","generation":4,"major":2,"minor":30})");
        uptimeSeconds(3600);
        CVEKData agent;
        agent.setString(QStringLiteral("Mode"), QStringLiteral("autodeployreboot"));
        agent.setString(QStringLiteral("StagingDirectory"), staging);
        agent.setString(QStringLiteral("OperationRequestor"), QStringLiteral("OS Administrator"));
        // A service that runs: no command turns the automatic mode back into autostage.
        agent.setString(QStringLiteral("ServiceState"), QStringLiteral("Running"));
        root->writeFile(QStringLiteral("/opt/vek/vital/CVEKData.json"), agent.toJSON().toUtf8(), 0600);
        // The settings the registration uploads, with the controller's queue switched on.
        CVEKSettingsData settings;
        settings.setBool(QStringLiteral("EnableVelmQueuedUpdates"), true);
        root->writeFile(QStringLiteral("/opt/vek/vital/CVEKSettingsData.json"), settings.toJSON().toUtf8(), 0600);
    }
    void TearDown() override
    {
        stopService();
        stopSystemSimulator(sim);
        root.reset();
    }

    void uptimeSeconds(qint64 seconds)
    {
        root->writeFile(QStringLiteral("/testbed/esxcli_uptime"), QByteArray::number(seconds * 1000000));
    }
    Json::Value command(const Json::Value &c) { return sim->Send(c); }
    Json::Value resource(const std::string &path) { return simResource(*sim, path); }
    void putResource(const std::string &path, const Json::Value &document)
    {
        ASSERT_TRUE(putSimResource(*sim, path, document));
    }
    std::string putItem(const std::string &id, Json::Value document)
    {
        const std::string path = kQueue + id + "/";
        document["@odata.id"] = path;
        putResource(path, document);
        Json::Value list = resource(kQueue);
        Json::Value link;
        link["@odata.id"] = path;
        list["Members"].append(link);
        list["Members@odata.count"] = list["Members"].size();
        list.removeMember("@odata.etag");
        putResource(kQueue, list);
        return path;
    }
    static Json::Value item(const char *command, const char *updatableBy, const char *fileName)
    {
        Json::Value doc;
        doc["State"] = "Pending";
        doc["Command"] = command;
        doc["UpdatableBy"][0] = updatableBy;
        doc["Filename"] = fileName;
        return doc;
    }
    static Json::Value parse(const std::string &text)
    {
        Json::Value value;
        std::string errors;
        const std::unique_ptr<Json::CharReader> reader(Json::CharReaderBuilder().newCharReader());
        reader->parse(text.data(), text.data() + text.size(), &value, &errors);
        return value;
    }
    // The PATCH bodies the controller received for `uri`, in order.
    Json::Value patchesOf(const std::string &uri)
    {
        Json::Value c;
        c["cmd"] = "restLog";
        Json::Value patches(Json::arrayValue);
        const Json::Value log = command(c);
        EXPECT_TRUE(log.isMember("requests")) << log.toStyledString().substr(0, 400);
        for (const Json::Value &r : log["requests"])
            if (r["method"].asString() == "PATCH" && r["path"].asString() == uri)
                patches.append(parse(r["body"].asString()));
        return patches;
    }
    // An ApplyUpdate item of this agent whose repository component the testbed's esxcli
    // installs (a depot archive inside `fileName`); with `agentVersion` it is the agent's own
    // package at that version. The item's URI.
    std::string putComponentItem(const std::string &id, const char *fileName, const char *agentVersion = nullptr)
    {
        root->writeFile(QStringLiteral("/testbed/esxcli_depots"), "depot.zip\n");
        Json::Value entry;
        entry["cmd"] = "repositoryEntry";
        entry["id"] = agentVersion ? "vek" : "tool";
        entry["fileName"] = fileName;
        if (agentVersion)
            entry["agentVersion"] = agentVersion;
        entry["packageHex"] = zipBytes({{"depot.zip", "depot bytes"}}).toHex().toStdString();
        Json::Value apply = item("ApplyUpdate", "RuntimeAgent", fileName);
        apply["Component"] = command(entry)["path"].asString();
        EXPECT_FALSE(apply["Component"].asString().empty());
        return putItem(id, apply);
    }
    // DEPLOYREBOOT as a process, handed back once the stand-in esxcli applies the component of
    // the item `uri` (which the command has taken by then).
    QProcess *startDeployUntilInstall(const std::string &uri)
    {
        QProcess *deploy = root->start({QStringLiteral("-deployreboot")}, {QString::fromLatin1(kTimeScale)});
        EXPECT_TRUE(waitFor([&] {
            return root->readFile(QStringLiteral("/testbed/esxcli.log")).contains("software component apply");
        })) << root->logText(QStringLiteral("vek")).toStdString();
        EXPECT_EQ(resource(uri)["State"].asString(), "InProgress");
        return deploy;
    }
    int reboots() const { return root->readFile(QStringLiteral("/testbed/esxcli.log")).count("system shutdown reboot"); }
    qint64 servicePid() const { return root->readFile(AgentTestRoot::pidFile()).trimmed().toLongLong(); }
    // Whether the process runs (a zombie that its parent has not reaped yet does not).
    static bool alive(qint64 pid)
    {
        QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
        if (!stat.open(QIODevice::ReadOnly))
            return false;
        const QByteArray text = stat.readAll();
        const int close = text.lastIndexOf(')');
        return close > 0 && close + 2 < text.size() && text.at(close + 2) != 'Z';
    }
    void stopService()
    {
        const qint64 pid = servicePid();
        if (pid <= 0 || !alive(pid))
            return;
        root->signal(pid, SIGTERM);
        if (!waitFor([&] { return !alive(pid); }, 30000))
            root->signal(pid, SIGKILL);
    }

    std::unique_ptr<AgentTestRoot> root;
    std::unique_ptr<velmsim::Harness> sim;
    QString staging;
};

TEST_F(VekQueuedTest, DeployRebootWorksTheQueueAndTheServiceFinishesItAfterTheReboot)
{
    // The agent's component, whose install asks for a reboot.
    root->writeFile(QStringLiteral("/testbed/esxcli_install.1"),
                    "Installation Result\n   Message: Operation finished successfully.\n   Components Installed: "
                    "tool\n   Components Removed:\n   Components Skipped:\n   Reboot Required: true\n");
    const std::string first = putComponentItem("1", "tool_2.0.zip");
    Json::Value wait = item("Wait", "RuntimeAgent", "");
    wait["WaitTimeSeconds"] = "1";
    const std::string second = putItem("2", wait);
    const std::string third = putItem("3", item("ApplyUpdate", "Bmc", "bmc.zip"));
    const std::string fourth = putItem("4", item("ApplyUpdate", "Uefi", "bios.zip"));
    Json::Value script;
    script["cmd"] = "restItemScript";
    script["path"] = third;
    script["reads"] = 2;
    script["set"]["State"] = "Complete";
    script["set"]["Result"]["MessageId"] = "Success";
    command(script);

    command(parse(R"({"cmd":"restLog","clear":true})"));
    const AgentTestRoot::Run run = root->run({QStringLiteral("-deployreboot")}, {QString::fromLatin1(kTimeScale)}, 120000);
    ASSERT_TRUE(run.finished);
    EXPECT_EQ(run.exitCode, 0) << run.out.toStdString();

    const Json::Value p1 = patchesOf(first);
    ASSERT_EQ(p1.size(), 2u) << p1.toStyledString() << root->logText(QStringLiteral("vek")).toStdString();
    EXPECT_EQ(p1[0]["State"].asString(), "InProgress");
    EXPECT_EQ(p1[0]["ResultLog"].asString(), "!VEK!");
    EXPECT_EQ(p1[1]["State"].asString(), "Complete");
    EXPECT_EQ(p1[1]["Result"]["MessageId"].asString(), "SystemResetRequired");
    const Json::Value p2 = patchesOf(second);
    ASSERT_EQ(p2.size(), 2u) << p2.toStyledString();
    EXPECT_EQ(p2[0]["State"].asString(), "InProgress");
    EXPECT_EQ(p2[1]["State"].asString(), "Complete");
    EXPECT_EQ(p2[1]["Result"]["MessageId"].asString(), "Success");
    EXPECT_EQ(patchesOf(third).size(), 0u);
    EXPECT_EQ(patchesOf(fourth).size(), 0u);
    EXPECT_EQ(resource(kSettings)["MessageID"].asString(), "VelmQueuedUpdateRebootRequired");
    EXPECT_EQ(reboots(), 1);

    // The played reboot: a later boot, and the firmware applies its item.
    uptimeSeconds(60);
    sim->Command(R"({"cmd":"reboot","keepChannels":false})");
    EXPECT_EQ(resource(fourth)["State"].asString(), "Complete");

    root->start({QStringLiteral("/svc")}, {QString::fromLatin1(kTimeScale)});
    EXPECT_TRUE(waitFor([&] { return resource(kSettings)["MessageID"].asString() == "VelmQueuedUpdateCompleted"; }))
        << root->logText(QStringLiteral("vekservice")).toStdString();
    stopService();
    EXPECT_EQ(reboots(), 1) << "no further reset after the reboot";
}

}  // namespace

namespace {

TEST_F(VekQueuedTest, ActivateRebootsForAPendingFirmwareItemAndStatusShowsTheQueue)
{
    const std::string uefi = putItem("1", item("ApplyUpdate", "Uefi", "bios.zip"));
    const AgentTestRoot::Run activate =
        root->run({QStringLiteral("-activate")}, {QString::fromLatin1(kTimeScale)}, 120000, "yes\n");
    ASSERT_TRUE(activate.finished);
    EXPECT_EQ(activate.exitCode, 0) << activate.out.toStdString();
    EXPECT_EQ(reboots(), 1) << activate.out.toStdString();

    const AgentTestRoot::Run status = root->run({QStringLiteral("-status")}, {QString::fromLatin1(kTimeScale)});
    ASSERT_TRUE(status.finished);
    EXPECT_EQ(status.exitCode, 0);
    const QString out = QString::fromUtf8(status.out);
    EXPECT_TRUE(out.contains(QStringLiteral("[ INVENTORY REPORT ]"))) << status.out.toStdString();
    EXPECT_TRUE(out.contains(QStringLiteral("UEFIUpdateableComponents................: 1"))) << status.out.toStdString();
    EXPECT_TRUE(out.contains(QStringLiteral("ComponentFileName.......................: bios.zip")));
    EXPECT_EQ(resource(uefi)["State"].asString(), "Pending");
}

}  // namespace

namespace {

TEST_F(VekQueuedTest, AStopDuringTheServicesWaitLeavesTheItemInProgressAndTheNextRunWaitsOnlyTheRest)
{
    // The controller's clock stands still, so that the stamp of the take and the time of the
    // next run are the test's own.
    sim->Command(R"({"cmd":"restClock","dateTime":"2026-01-31T12:00:00+00:00"})");
    Json::Value wait = item("Wait", "RuntimeAgent", "");
    wait["WaitTimeSeconds"] = "36000";  // ten hours, three minutes at the test's time scale
    const std::string uri = putItem("1", wait);
    const std::string after = putItem("2", item("Wait", "RuntimeAgent", ""));
    QProcess *service = root->start({QStringLiteral("/svc")}, {QString::fromLatin1(kTimeScale)});
    ASSERT_TRUE(waitFor([&] { return resource(uri)["State"].asString() == "InProgress"; }))
        << root->logText(QStringLiteral("vekservice")).toStdString();
    EXPECT_TRUE(waitFor([&] { return resource(kSettings)["MessageID"].asString() == "VelmQueuedUpdateInProgress"; }));
    EXPECT_EQ(resource(uri)["Modified"].asString(), "2026-01-31T12:00:00+00:00");
    const qint64 pid = servicePid();
    ASSERT_GT(pid, 0);
    QElapsedTimer timer;
    timer.start();
    ASSERT_TRUE(root->signal(pid, SIGTERM)) << "it had ended";
    EXPECT_TRUE(service->waitForFinished(20000));
    // The stop's window for its controller writes (5 s at the time scale) and the channels'
    // close wait (1 s, the library's own); the margin holds the stop's records on the
    // controller besides.
    constexpr qint64 kStopRecordsMarginMs = 8000;
    EXPECT_LT(timer.elapsed(), timeBoundMs(5000 / kScale + 1000, kStopRecordsMarginMs));
    // The stop sent nothing for the item: the controller holds it as the take left it.
    const Json::Value patches = patchesOf(uri);
    ASSERT_EQ(patches.size(), 1u) << patches.toStyledString();
    EXPECT_EQ(patches[0]["State"].asString(), "InProgress");
    EXPECT_EQ(resource(uri)["State"].asString(), "InProgress");
    EXPECT_EQ(resource(uri)["ResultLog"].asString(), "!VEK!");
    EXPECT_EQ(resource(uri)["Modified"].asString(), "2026-01-31T12:00:00+00:00");
    EXPECT_EQ(resource(after)["State"].asString(), "Pending");
    EXPECT_EQ(resource(kSettings)["MessageID"].asString(), "VelmQueuedUpdateInProgress");
    EXPECT_EQ(reboots(), 0);

    // Ten seconds of the wait are left when the service runs again: the item completes at
    // once (the whole wait anew would take three minutes), and the queue after it.
    sim->Command(R"({"cmd":"restClock","dateTime":"2026-01-31T21:59:50+00:00"})");
    QElapsedTimer again;
    again.start();
    root->start({QStringLiteral("/svc")}, {QString::fromLatin1(kTimeScale)});
    EXPECT_TRUE(waitFor([&] { return resource(uri)["State"].asString() == "Complete"; }, 60000))
        << root->logText(QStringLiteral("vekservice")).toStdString();
    // The rest of the wait (10 s at the time scale); the margin holds the service's start and
    // its cycle up to the item. The whole wait anew would take 36000 s at the scale: 180 s.
    constexpr qint64 kServiceStartMarginMs = 30000;
    static_assert(timeBoundMs(10000 / kScale, kServiceStartMarginMs) < 36000000 / kScale, "the bound tells a new wait");
    EXPECT_LT(again.elapsed(), timeBoundMs(10000 / kScale, kServiceStartMarginMs));
    EXPECT_EQ(resource(uri)["Result"]["MessageId"].asString(), "Success");
    EXPECT_TRUE(waitFor([&] { return resource(after)["State"].asString() == "Complete"; }));
    EXPECT_TRUE(waitFor([&] { return resource(kSettings)["MessageID"].asString() == "VelmQueuedUpdateCompleted"; }));
    stopService();
    EXPECT_EQ(reboots(), 0);
}

}  // namespace

namespace {

TEST_F(VekQueuedTest, AComponentTheInstallerRefusesEndsTheDeployWithOne)
{
    root->writeFile(QStringLiteral("/testbed/esxcli_install.1"),
                    "[DependencyError]\n VIB Tessara_bootbank_tool_2.0 requires esx-version >= 9.0.0, but the "
                    "requirement cannot be satisfied within the ImageProfile.\n");
    const std::string uri = putComponentItem("1", "tool_2.0.zip");
    const AgentTestRoot::Run deploy = root->run({QStringLiteral("-deploy")}, {QString::fromLatin1(kTimeScale)}, 120000);
    ASSERT_TRUE(deploy.finished);
    const QString log = root->logText(QStringLiteral("vek"));
    EXPECT_EQ(deploy.exitCode, 1) << deploy.out.toStdString() << "\n--- log tail:\n" << log.right(3000).toStdString();
    // The item and the run's message stay as the run writes them (the installer answered,
    // so the item is complete, with the installer's failure as its result).
    EXPECT_EQ(resource(uri)["State"].asString(), "Complete");
    EXPECT_EQ(resource(uri)["Result"]["MessageId"].asString(), "UpdateFailed");
    EXPECT_EQ(resource(kSettings)["MessageID"].asString(), "VelmQueuedUpdateCompleted");
}

}  // namespace

namespace {

TEST_F(VekQueuedTest, AStopDuringAWaitTheCentralManagerRequestedLeavesItsMessageID)
{
    // The central manager asked for the run (its server settings enable the controller's
    // queue; the agent takes the queue for it once its request is staged): its message ID is
    // not the agent's to set.
    Json::Value server;
    server["BaselineUri"] = "https://palisar.example/baseline";
    server["InstallState"]["State"] = "Staged";
    server["EnableVelmQueuedUpdates"] = true;
    putResource("/redfish/v1/systems/1/talvserversettings/firmwaredriverbaselinesettings/", server);
    CVEKSettingsData settings;
    settings.setString(QStringLiteral("RequestStatus"), QStringLiteral("Staged"));
    root->writeFile(QStringLiteral("/opt/vek/vital/CVEKSettingsData.json"), settings.toJSON().toUtf8(), 0600);
    Json::Value wait = item("Wait", "RuntimeAgent", "");
    wait["WaitTimeSeconds"] = "36000";
    const std::string uri = putItem("1", wait);
    QProcess *service = root->start({QStringLiteral("/svc")}, {QString::fromLatin1(kTimeScale)});
    ASSERT_TRUE(waitFor([&] { return resource(uri)["State"].asString() == "InProgress"; }))
        << root->logText(QStringLiteral("vekservice")).right(3000).toStdString();
    const qint64 pid = servicePid();
    ASSERT_GT(pid, 0);
    ::kill(static_cast<pid_t>(pid), SIGTERM);
    ASSERT_TRUE(service->waitForFinished(20000));
    const QString log = root->logText(QStringLiteral("vekservice"));
    ASSERT_TRUE(log.contains(QStringLiteral("the run ends with the queue in progress"))) << log.right(3000).toStdString();
    EXPECT_EQ(resource(uri)["State"].asString(), "InProgress");
    for (const Json::Value &patch : patchesOf(kSettings))
        EXPECT_NE(patch["MessageID"].asString(), "VelmQueuedUpdateInProgress") << log.right(3000).toStdString();
    EXPECT_EQ(resource(kSettings)["MessageID"].asString(), "None") << log.right(3000).toStdString();
    EXPECT_EQ(resource("/redfish/v1/systems/1/talvvek/")["OperationRequestor"].asString(), "TALVPalisar");
}

}  // namespace

namespace {

TEST_F(VekQueuedTest, AnInstallCutShortByAKillIsAnExceptionInTheNextRun)
{
    root->writeFile(QStringLiteral("/testbed/esxcli_install_sleep"), "3");
    const std::string first = putComponentItem("1", "tool_2.0.zip");
    const std::string second = putItem("2", item("Wait", "RuntimeAgent", ""));

    QProcess *deploy = startDeployUntilInstall(first);
    ASSERT_FALSE(HasFailure());
    deploy->kill();
    ASSERT_TRUE(deploy->waitForFinished(10000));
    // The stand-in's install ends by itself; the next run starts after it.
    QThread::msleep(3500);
    QFile::remove(root->path(QStringLiteral("/testbed/esxcli_install_sleep")));
    // The killed command left its session on the controller; it expires there.
    sim->Command(R"({"cmd":"restExpireSessions"})");

    const AgentTestRoot::Run again = root->run({QStringLiteral("-deployreboot")}, {QString::fromLatin1(kTimeScale)}, 120000);
    ASSERT_TRUE(again.finished);
    EXPECT_EQ(again.exitCode, 0) << again.out.toStdString();
    EXPECT_EQ(resource(first)["State"].asString(), "Exception");
    EXPECT_EQ(resource(first)["Result"]["MessageId"].asString(), "UpdateFailed");
    EXPECT_EQ(resource(second)["State"].asString(), "Complete");
}

}  // namespace

namespace {

TEST_F(VekQueuedTest, AnInstallCutShortByAPlayedRebootIsAnExceptionInTheServicesRun)
{
    // An install that outlasts the reboot.
    root->writeFile(QStringLiteral("/testbed/esxcli_install_sleep"), "30");
    const std::string first = putComponentItem("1", "tool_2.0.zip");
    const std::string second = putItem("2", item("Wait", "RuntimeAgent", ""));

    QProcess *deploy = startDeployUntilInstall(first);
    ASSERT_FALSE(HasFailure());

    // The host reboots under the install: the command and the stand-in's install die, and the
    // registered service starts in the new boot.
    const PlayedReboot::Outcome outcome = PlayedReboot::play(*root, *sim, {QString::fromLatin1(kTimeScale)});
    ASSERT_TRUE(outcome.ok) << outcome.problem.toStdString();
    EXPECT_TRUE(deploy->waitForFinished(5000));
    EXPECT_TRUE(outcome.serviceStarted);

    EXPECT_TRUE(waitFor([&] { return resource(second)["State"].asString() == "Complete"; }))
        << root->logText(QStringLiteral("vekservice")).toStdString();
    EXPECT_EQ(resource(first)["State"].asString(), "Exception");
    EXPECT_EQ(resource(first)["Result"]["MessageId"].asString(), "UpdateFailed");
    EXPECT_TRUE(waitFor([&] { return resource(kSettings)["MessageID"].asString() == "VelmQueuedUpdateCompleted"; }));
    stopService();
    EXPECT_EQ(reboots(), 0) << "the agent asks for no reset of its own";
    EXPECT_GE(PlayedReboot::endProcesses(root->path()), 0);
}

}  // namespace

namespace {

TEST_F(VekQueuedTest, TheAgentsOwnNewerPackageIsFinishedByDeployFinishAfterTheAgentIsReplaced)
{
    const std::string agent = "/redfish/v1/systems/1/talvvek/";
    // The install outlasts the agent that starts it.
    root->writeFile(QStringLiteral("/testbed/esxcli_install_sleep"), "30");
    const std::string own = putComponentItem("1", "vek_2099.01.00.zip", "2099.01.00");

    QProcess *deploy = startDeployUntilInstall(own);
    ASSERT_FALSE(HasFailure());
    EXPECT_TRUE(resource(agent)["IsSelfUpdate"].asBool()) << "set before the agent installs itself";

    // The package's installer replaces the agent: the running agent and its install end, and
    // the installer hands over to the new agent with its own result.
    deploy->kill();
    ASSERT_TRUE(deploy->waitForFinished(10000));
    EXPECT_GE(PlayedReboot::endProcesses(root->path()), 0);
    QFile::remove(root->path(QStringLiteral("/testbed/esxcli_install_sleep")));
    sim->Command(R"({"cmd":"restExpireSessions"})");
    // The process of the installer as the replaced agent recorded it, on the controller and in
    // its local document; the installer leaves its recovery file for the new agent.
    Json::Value recorded = resource(agent);
    recorded.removeMember("@odata.etag");
    recorded["TALVDORNPID"] = 4242;
    putResource(agent, recorded);
    Json::Value local = parse(root->readFile(QStringLiteral("/opt/vek/vital/CVEKData.json")).toStdString());
    ASSERT_TRUE(local.isObject());
    local["TALVDORNPID"] = 4242;
    root->writeFile(QStringLiteral("/opt/vek/vital/CVEKData.json"), QByteArray::fromStdString(Json::writeString(
                                                                        Json::StreamWriterBuilder(), local)),
                    0600);
    root->writeFile(QStringLiteral("/usr/local/vek/vek_recovery.dat"), "");

    const AgentTestRoot::Run finish = root->run({QStringLiteral("-deployfinish"), QStringLiteral("vekreturncode=1")},
                                                {QString::fromLatin1(kTimeScale)}, 120000);
    ASSERT_TRUE(finish.finished);
    EXPECT_EQ(finish.exitCode, 0) << finish.out.toStdString() << root->logText(QStringLiteral("vek")).toStdString();
    EXPECT_EQ(resource(own)["State"].asString(), "Complete")
        << finish.out.toStdString() << root->logText(QStringLiteral("vek")).right(8000).toStdString();
    EXPECT_EQ(resource(own)["Result"]["MessageId"].asString(), "Success");
    EXPECT_FALSE(resource(agent)["IsSelfUpdate"].asBool());
    EXPECT_EQ(resource(agent)["TALVDORNPID"].asInt64(), 0);
    EXPECT_FALSE(root->exists(QStringLiteral("/usr/local/vek/vek_recovery.dat")));
    EXPECT_TRUE(root->logText(QStringLiteral("vek")).contains(
        QStringLiteral("Component state is InProgress : updatable by agent, self update mode")));
    EXPECT_EQ(reboots(), 0);
}

}  // namespace
