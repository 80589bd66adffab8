// STAGE, then DEPLOY or DEPLOYREBOOT, as their own processes under a test root, against the
// controller simulator (a child process), the host's mount and esxcli stand-ins and the
// stand-in engine: a deploy that needs no reboot is verified at once, one that needs a reboot
// registers the service and has the host reboot, an engine ended by a signal fails the
// deploy, an "Installing" record the controller does not take runs no engine, says so and is
// never sent later, and of two deploys at
// once only one runs. Each leaves no controller session open, no settings backup and the
// virtual medium released. The agent's fixed waits run with the clock seam's time scale.
#include <gtest/gtest.h>

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonObject>
#include <QProcess>
#include <QThread>

#include <memory>
#include <ostream>
#include <string>

#include <sys/stat.h>
#include <unistd.h>

#include "dornbaselineimage.h"
#include "dornsimfixture.h"
#include "dornstagingtree.h"
#include "playedreboot.h"
#include "stageprocessfixture.h"

namespace {

const char kImage[] = "baseline_26.01.iso";
const char kInventoryPath[] = "/redfish/v1/systems/1/talvvek/systeminventory/";
const char kMediaPath[] = "/redfish/v1/Managers/1/VirtualMedia/2/";

QJsonObject component(const char *fileName, const char *name)
{
    return QJsonObject{{QStringLiteral("filename"), QLatin1String(fileName)},
                       {QStringLiteral("name"), QLatin1String(name)},
                       {QStringLiteral("version"), QStringLiteral("2.0")},
                       {QStringLiteral("typeofcomponent"), QStringLiteral("Firmware")}};
}

class DeployProcessTest : public StageProcessFixture
{
protected:
    void SetUp() override
    {
        StageProcessFixture::SetUp();
        if (HasFatalFailure())
            return;
        simOk(R"({"cmd":"restVirtualMediaHost","roads":["mount"]})");
        resources = root->path(QStringLiteral("/testbed/resources"));
        DornStagingTree::writeKeyResources(resources);
        merge(kSettingsPath, "SaveLogs", Json::Value(false));
        merge(kSettingsPath, "UriBaseline", Json::Value(std::string("https://repo.example/baselines/") + kImage));
        merge(kAgentPath, "Mode", "ondemand");
        Json::Value options;
        options["Action"] = "IfNeeded";
        options["DelaySeconds"] = 600;
        options["RebootMessage"] = "Rebooting this server";
        merge(kSettingsPath, "RebootOptions", options);
        engine = DornSimFixture(root->path());
        DornBaselineImage::build(engine, root->path(QStringLiteral("/velmsim/media/") + QLatin1String(kImage)));
    }
    void TearDown() override
    {
        if (root) {
            EXPECT_GE(PlayedReboot::endProcesses(root->path()), 0);
        }
        if (sim && !HasFatalFailure()) {
            EXPECT_EQ(sim->RestSessionCount(), 0) << "a controller session was left open";
            EXPECT_FALSE(root->exists(QStringLiteral("/opt/vek/config/backup_cfg_installing.dat")))
                << "the settings backup was left behind";
            EXPECT_TRUE(resource(kMediaPath)["Image"].isNull()) << "the virtual medium was not released";
        }
        StageProcessFixture::TearDown();
    }

    // The stand-in's answers: its version, one applicable component for the stage and the
    // deploy run `deploy`.
    void script(const QJsonObject &deploy)
    {
        const QJsonObject stageRun{
            {QStringLiteral("report"),
             QJsonObject{{QStringLiteral("needsInstall"), QJsonArray{component("SD_Firmware_A01.rpm", "SD firmware")}}}}};
        engine.writeScenario(QJsonObject{
            {QStringLiteral("version"), QJsonObject{{QStringLiteral("text"), QStringLiteral("Tessara Manager 8.2.0")}}},
            {QStringLiteral("stage"), stageRun},
            {QStringLiteral("deploy"), deploy}});
    }
    QStringList environment() const
    {
        return {QString::fromLatin1(kTimeScale), QStringLiteral("VEK_RESOURCE_DIR=") + resources};
    }
    AgentTestRoot::Run vek(const QStringList &arguments) { return root->run(arguments, environment(), 120000); }
    // STAGE, which must end "Staged".
    void stageFirst()
    {
        const AgentTestRoot::Run run = vek({QStringLiteral("-stage")});
        ASSERT_TRUE(run.finished);
        ASSERT_EQ(run.exitCode, 0) << run.out.toStdString();
        ASSERT_EQ(member(kSettingsPath, "RequestStatus"), "Staged");
    }
    std::string member(const char *path, const char *name) { return resource(path)[name].asString(); }
    int deployRuns() const
    {
        int n = 0;
        for (const QJsonObject &record : engine.runs())
            n += record.value(QStringLiteral("operation")).toString() == QStringLiteral("deploy");
        return n;
    }
    QString resultsFile() const { return root->path(QStringLiteral("/opt/vek/tmp/logs/vek_deploy_results.txt")); }

    DornSimFixture engine{QString()};
    QString resources;
};

}  // namespace

TEST_F(DeployProcessTest, StageThenDeployIsVerifiedAtOnce)
{
    script(QJsonObject{{QStringLiteral("exit"), 0}});
    stageFirst();
    const AgentTestRoot::Run run = vek({QStringLiteral("-deploy")});
    ASSERT_TRUE(run.finished);
    EXPECT_EQ(run.exitCode, 0) << run.out.toStdString();
    EXPECT_TRUE(run.out.contains("Deployment successful")) << run.out.toStdString();
    EXPECT_EQ(member(kSettingsPath, "RequestStatus"), "Activated");
    EXPECT_EQ(member(kSettingsPath, "MessageID"), "Success");
    EXPECT_EQ(deployRuns(), 1);
    const Json::Value inventory = resource(kInventoryPath);
    EXPECT_EQ(inventory["DeployStartTime"].asString().size(), 14u) << inventory.toStyledString();
    EXPECT_EQ(inventory["DeployEndTime"].asString().size(), 14u) << inventory.toStyledString();
    EXPECT_TRUE(QFileInfo(resultsFile()).isFile());
    EXPECT_TRUE(run.out.contains(("The results of this deploy are recorded in " + resultsFile() +
                                  "; for the current state use vek -status").toUtf8()));
    const QString log = root->logText(QStringLiteral("vek"));
    EXPECT_TRUE(log.contains(QStringLiteral("Exported to %1 successfully")
                                 .arg(root->path(QStringLiteral("/opt/vek/config/backup_cfg_installing.dat")))));
}

TEST_F(DeployProcessTest, StageThenDeployRebootWaitsForTheRebootItRequested)
{
    script(QJsonObject{{QStringLiteral("exit"), 1}});
    stageFirst();
    const AgentTestRoot::Run run = vek({QStringLiteral("-deployreboot")});
    ASSERT_TRUE(run.finished);
    EXPECT_EQ(run.exitCode, 0) << run.out.toStdString();
    EXPECT_TRUE(run.out.contains("Reboot required")) << run.out.toStdString();
    EXPECT_EQ(member(kSettingsPath, "RequestStatus"), "Activating");
    EXPECT_EQ(member(kAgentPath, "Verify"), "autoVerify");
    EXPECT_EQ(member(kAgentPath, "LastBootUptime").size(), 14u);
    const QString log = root->logText(QStringLiteral("vek"));
    EXPECT_TRUE(log.contains(QStringLiteral("State successfully set to InstalledPendingReboot")));
    EXPECT_TRUE(log.contains(QStringLiteral("Registering VEK service for autoVerification")));
    EXPECT_TRUE(log.contains(QStringLiteral("Successfully installed the service")));
    EXPECT_TRUE(root->readFile(QStringLiteral("/testbed/reboots")).startsWith("10 Rebooting this server\n"));
}

TEST_F(DeployProcessTest, AnEngineEndedByASignalFailsTheDeploy)
{
    script(QJsonObject{{QStringLiteral("signal"), 9}, {QStringLiteral("installDetailsFault"), QStringLiteral("none")}});
    stageFirst();
    const AgentTestRoot::Run run = vek({QStringLiteral("-deploy")});
    ASSERT_TRUE(run.finished);
    EXPECT_EQ(run.exitCode, 1) << run.out.toStdString();
    EXPECT_TRUE(run.out.contains("Deployment Failed")) << run.out.toStdString();
    EXPECT_EQ(member(kSettingsPath, "RequestStatus"), "InstallFailed");
    EXPECT_EQ(member(kSettingsPath, "MessageID"), "DORNDeploymentFailed");
    EXPECT_EQ(deployRuns(), 1);
}

TEST_F(DeployProcessTest, AnInstallingRecordTheControllerRefusesRunsNoEngine)
{
    script(QJsonObject{{QStringLiteral("exit"), 0}});
    stageFirst();
    scriptSettingsWrites(500, 0);
    const AgentTestRoot::Run run = vek({QStringLiteral("-deploy")});
    ASSERT_TRUE(run.finished);
    EXPECT_EQ(run.exitCode, 1) << run.out.toStdString();
    EXPECT_EQ(run.out.count("Velm did not take the deploy state Installing; the deployment was not started\n"), 1)
        << run.out.toStdString();
    EXPECT_EQ(deployRuns(), 0);
    EXPECT_EQ(member(kSettingsPath, "RequestStatus"), "Staged");
    // The state never came true: the local copy holds what the controller holds, and nothing
    // of the record waits to be sent.
    const Json::Value local =
        parse(root->readFile(QStringLiteral("/opt/vek/vital/CVEKSettingsData.json")).toStdString());
    EXPECT_EQ(local["RequestStatus"].asString(), "Staged");
    EXPECT_EQ(local["unsyncedMembers"].asString().find("RequestStatus"), std::string::npos);
    simOk(R"({"cmd":"restClearScripts"})");

    // The next command never sends "Installing".
    simOk(R"({"cmd":"restLog","clear":true})");
    const AgentTestRoot::Run status = vek({QStringLiteral("-status")});
    ASSERT_EQ(status.exitCode, 0) << status.out.toStdString();
    for (const Json::Value &request : simOk(R"({"cmd":"restLog"})")["requests"])
        EXPECT_EQ(request["body"].asString().find("Installing"), std::string::npos) << request["body"].asString();
    EXPECT_EQ(member(kSettingsPath, "RequestStatus"), "Staged");
}

TEST_F(DeployProcessTest, OfTwoDeploysAtOnceOneRunsAndTheOtherIsRefused)
{
    // A deploy run long enough for the second command to meet it.
    script(QJsonObject{{QStringLiteral("exit"), 0}, {QStringLiteral("delayMs"), 4000}});
    stageFirst();
    QProcess *first = root->start({QStringLiteral("-deploy")}, environment());
    QElapsedTimer waited;
    waited.start();
    while (deployRuns() == 0 && waited.elapsed() < 60000)
        QThread::msleep(50);
    ASSERT_EQ(deployRuns(), 1) << "the first deploy did not reach the engine";
    const AgentTestRoot::Run second = vek({QStringLiteral("-deploy")});
    ASSERT_TRUE(first->waitForFinished(120000));
    EXPECT_EQ(first->exitCode(), 0) << first->readAllStandardOutput().toStdString();
    ASSERT_TRUE(second.finished);
    EXPECT_EQ(second.exitCode, 1);
    EXPECT_TRUE(second.out.contains("Another update operation is in progress. Deployment not allowed"))
        << second.out.toStdString();
    EXPECT_EQ(deployRuns(), 1);
    EXPECT_EQ(member(kSettingsPath, "RequestStatus"), "Activated");
}

TEST_F(DeployProcessTest, AfterThePlayedRebootTheServiceVerifiesTheDeployAndEnds)
{
    // The installation's init script, through which the host starts the registered service.
    root->writeFile(QStringLiteral("/opt/vek/bin/vekd.sh"), "#!/bin/sh\n", 0755);
    script(QJsonObject{{QStringLiteral("exit"), 1}});
    stageFirst();
    const AgentTestRoot::Run run = vek({QStringLiteral("-deployreboot")});
    ASSERT_TRUE(run.finished);
    ASSERT_EQ(run.exitCode, 0) << run.out.toStdString();
    ASSERT_TRUE(root->logText(QStringLiteral("vek")).contains(QStringLiteral("Successfully installed the service")));

    const PlayedReboot::Outcome outcome = PlayedReboot::play(*root, *sim, environment());
    ASSERT_TRUE(outcome.ok) << outcome.problem.toStdString();
    ASSERT_TRUE(outcome.serviceStarted);
    ASSERT_TRUE(root->waitForFile(AgentTestRoot::pidFile()));
    const qint64 service = root->readFile(AgentTestRoot::pidFile()).trimmed().toLongLong();
    QElapsedTimer waited;
    waited.start();
    while (member(kSettingsPath, "RequestStatus") != "Activated" && waited.elapsed() < 90000)
        QThread::msleep(200);
    EXPECT_EQ(member(kSettingsPath, "RequestStatus"), "Activated")
        << root->logText(QStringLiteral("vekservice")).right(4000).toStdString();
    EXPECT_EQ(member(kSettingsPath, "MessageID"), "Success");
    EXPECT_TRUE(root->waitForLog(QStringLiteral("vekservice"), QStringLiteral("Automatic verification returned 34")));
    // The verification deregisters the service, which then ends.
    while (!PlayedReboot::hasEnded(service) && waited.elapsed() < 120000)
        QThread::msleep(200);
    EXPECT_TRUE(PlayedReboot::hasEnded(service)) << "the service did not end";
    EXPECT_FALSE(root->exists(AgentTestRoot::pidFile()));
}

namespace {

// A local user (an existing unprivileged account) may make "/tmp/TALVDORN" first: the deploy
// removes the engine's journal files there, and the engine works there as root. WORK stands
// for that place, SECRET for a root-only directory holding journal files of its own.
struct WorkDirectoryCase
{
    const char *what;
    const char *plant;      // run before the deploy
    const char *atTheWalk;  // run by the ps stand-in when the agent first looks for a running engine
};

#define VEK_AS_USER "setpriv --reuid=65534 --regid=65534 --clear-groups "
const WorkDirectoryCase kWorkDirectoryCases[] = {
    {"a user's link to a root-only directory", VEK_AS_USER "ln -s SECRET WORK", ""},
    {"a user's directory open to all", VEK_AS_USER "mkdir -m 0777 WORK && " VEK_AS_USER "touch WORK/user.pdb-wal", ""},
    {"a user's directory swapped for a link as the journal files are looked for",
     VEK_AS_USER "mkdir -m 0777 WORK && " VEK_AS_USER "touch WORK/user.pdb-wal",
     VEK_AS_USER "mv WORK WORK.old && " VEK_AS_USER "ln -s SECRET WORK"},
};
#undef VEK_AS_USER

class DeployWorkDirectoryTest : public DeployProcessTest, public ::testing::WithParamInterface<WorkDirectoryCase>
{
};

}  // namespace

namespace {

// A running state's record ("Staging" of the stage, "Installing" of the deploy) that the
// controller applies but answers with a server error, or with no HTTP answer (as a lost one).
struct TakenRecordCase
{
    const char *command;  // "-stage" or "-deploy"
    const char *state;
    bool lostAnswer;      // no HTTP answer, else 500
};

void PrintTo(const TakenRecordCase &c, std::ostream *out)
{
    *out << c.command << (c.lostAnswer ? " without an HTTP answer" : " answered 500");
}

class TakenRecordTest : public DeployProcessTest, public ::testing::WithParamInterface<TakenRecordCase>
{
protected:
    void answerRecordBadly(const TakenRecordCase &c)
    {
        Json::Value script;
        script["cmd"] = "restScript";
        script["method"] = "PATCH";
        script["path"] = kSettingsPath;
        script["bodyContains"] = std::string("\"") + c.state + "\"";
        script["afterServe"] = true;
        script["status"] = 500;
        if (c.lostAnswer)
            script["raw"] = "no answer";
        script["count"] = 0;
        simOk(script);
    }
};

}  // namespace

TEST_P(DeployWorkDirectoryTest, ALocalUsersEngineWorkDirectoryGivesWayToRootsOwnBeforeTheEngineRuns)
{
    const WorkDirectoryCase &c = GetParam();
    ::chmod(QFile::encodeName(root->path()).constData(), 0755);
    root->mkdir(QStringLiteral("/tmp"));
    ::chmod(QFile::encodeName(root->path(QStringLiteral("/tmp"))).constData(), 01777);
    root->writeFile(QStringLiteral("/secret/root.pdb-wal"), "root's");
    ::chmod(QFile::encodeName(root->path(QStringLiteral("/secret"))).constData(), 0700);
    const QString work = root->path(QStringLiteral("/tmp/TALVDORN"));
    const auto filled = [&](const char *text) {
        return QString::fromLatin1(text)
            .replace(QStringLiteral("SECRET"), root->path(QStringLiteral("/secret")))
            .replace(QStringLiteral("WORK"), work);
    };
    script(QJsonObject{{QStringLiteral("exit"), 0}});
    stageFirst();
    // The stage removed what stood there and made the directory anew for its engine run.
    struct stat staged;
    ASSERT_EQ(::lstat(QFile::encodeName(work).constData(), &staged), 0) << "the stage left no work directory";
    EXPECT_TRUE(S_ISDIR(staged.st_mode) && staged.st_uid == 0 && (staged.st_mode & 07777) == 0700);
    ASSERT_EQ(QProcess::execute(QStringLiteral("rm"), {QStringLiteral("-rf"), work}), 0);
    ASSERT_EQ(QProcess::execute(QStringLiteral("/bin/sh"), {QStringLiteral("-c"), filled(c.plant)}), 0);
    if (*c.atTheWalk) {
        root->writeFile(QStringLiteral("/testbed/ps_before"),
                        QStringLiteral("#!/bin/sh\nrm -f \"$0\"\n%1\n").arg(filled(c.atTheWalk)).toUtf8(), 0755);
    }
    const AgentTestRoot::Run run = vek({QStringLiteral("-deploy")});
    const std::string shown = run.out.toStdString() + "\n--- log tail ---\n"
                              + root->logText(QStringLiteral("vek")).right(3000).toStdString();
    ASSERT_TRUE(run.finished);
    EXPECT_EQ(run.exitCode, 0) << shown;
    EXPECT_EQ(deployRuns(), 1) << shown;
    if (*c.atTheWalk) {
        EXPECT_FALSE(root->exists(QStringLiteral("/testbed/ps_before"))) << "the user's move was not played";
        EXPECT_TRUE(QFileInfo::exists(work + QStringLiteral(".old"))) << "the user's move failed";
    }
    EXPECT_EQ(root->readFile(QStringLiteral("/secret/root.pdb-wal")), "root's") << shown;
    struct stat st;
    ASSERT_EQ(::lstat(QFile::encodeName(work).constData(), &st), 0);
    EXPECT_TRUE(S_ISDIR(st.st_mode)) << "the engine's work directory is no directory of its own";
    EXPECT_EQ(st.st_uid, uid_t(0));
    EXPECT_EQ(st.st_mode & 07777, mode_t(0700));
}

INSTANTIATE_TEST_SUITE_P(Places, DeployWorkDirectoryTest, ::testing::ValuesIn(kWorkDirectoryCases),
                         [](const ::testing::TestParamInfo<WorkDirectoryCase> &info) {
                             return std::string(info.index == 0 ? "Link" : info.index == 1 ? "OpenDirectory" : "Swap");
                         });

TEST_P(TakenRecordTest, ARecordTheControllerTookButAnsweredBadlyGoesOn)
{
    const TakenRecordCase c = GetParam();
    script(QJsonObject{{QStringLiteral("exit"), 0}});
    const bool deploy = std::string(c.command) == "-deploy";
    if (deploy)
        stageFirst();
    answerRecordBadly(c);
    const AgentTestRoot::Run run = vek({QLatin1String(c.command)});
    ASSERT_TRUE(run.finished);
    const std::string shown = run.out.toStdString() + "\n--- log ---\n"
        + root->logText(QStringLiteral("vek")).right(3000).toStdString();
    EXPECT_EQ(run.exitCode, 0) << shown;
    EXPECT_FALSE(run.out.contains("did not take the deploy state")) << shown;
    EXPECT_FALSE(run.out.contains("Could not tell whether")) << shown;
    // The state the controller held came true and was followed by the run's outcome.
    EXPECT_EQ(member(kSettingsPath, "RequestStatus"), deploy ? "Activated" : "Staged") << shown;
    EXPECT_EQ(deployRuns(), deploy ? 1 : 0);
    const Json::Value local =
        parse(root->readFile(QStringLiteral("/opt/vek/vital/CVEKSettingsData.json")).toStdString());
    EXPECT_EQ(local["RequestStatus"].asString(), member(kSettingsPath, "RequestStatus"));
    EXPECT_EQ(local["unsyncedMembers"].asString().find("RequestStatus"), std::string::npos);
    simOk(R"({"cmd":"restClearScripts"})");
}

INSTANTIATE_TEST_SUITE_P(RecordAnswers, TakenRecordTest,
                         ::testing::Values(TakenRecordCase{"-stage", "Staging", false},
                                           TakenRecordCase{"-stage", "Staging", true},
                                           TakenRecordCase{"-deploy", "Installing", false},
                                           TakenRecordCase{"-deploy", "Installing", true}),
                         [](const ::testing::TestParamInfo<TakenRecordCase> &info) {
                             return std::string(info.param.command + 1) + (info.param.lostAnswer ? "NoAnswer" : "Status500");
                         });
