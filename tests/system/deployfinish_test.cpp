// DEPLOYFINISH as its own process under a test root, against the controller simulator (a child
// process) and the stand-in engine, from what a replaced agent leaves behind: a self-update
// (STAGE of an image with a newer agent package, DEPLOY handing over, the installer played:
// the recovery file and a backup configuration) finished by the next command, which records
// the agent's component and deploys the rest; and an agent replaced while the engine deployed
// ("Installing", TALVDORNPID the running engine, the recovery file) that waits for the engine
// and completes the deployment. Each leaves no controller session open. The agent's fixed
// waits run with the clock seam's time scale.
#include <gtest/gtest.h>

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QThread>

#include <memory>
#include <string>

#include "dornbaselineimage.h"
#include "dornsimfixture.h"
#include "dornstagingtree.h"
#include "stageprocessfixture.h"

#include <QJsonArray>

namespace {

const QString kRecoveryFile = QStringLiteral("/usr/local/vek/vek_recovery.dat");
const QString kBackupConfig = QStringLiteral("/usr/local/vek/vek_cfg_bkp.dat");
const char kInventoryPath[] = "/redfish/v1/systems/1/talvvek/systeminventory/";
const char kImage[] = "baseline_26.01.iso";
// The newer agent's package and the key that signed it.
const char kAgentPackage[] = "vek-4.7.0.linux.x86_64.rpm";
const char kSigner[] = "0123456789ABCDEF";

QJsonObject component(const char *fileName, const char *name, const char *version, const char *type)
{
    return QJsonObject{{QStringLiteral("filename"), QLatin1String(fileName)},
                       {QStringLiteral("name"), QLatin1String(name)},
                       {QStringLiteral("version"), QLatin1String(version)},
                       {QStringLiteral("typeofcomponent"), QLatin1String(type)}};
}

class DeployFinishProcessTest : public StageProcessFixture
{
protected:
    void SetUp() override
    {
        StageProcessFixture::SetUp();
        if (HasFatalFailure())
            return;
        resources = root->path(QStringLiteral("/testbed/resources"));
        DornStagingTree::writeKeyResources(resources);
        engine = DornSimFixture(root->path());
        merge(kSettingsPath, "SaveLogs", Json::Value(false));
        merge(kAgentPath, "Mode", "ondemand");
        merge(kAgentPath, "Verify", "autoVerify");
        // No service instance runs beside the commands.
        root->writeFile(QStringLiteral("/testbed/ps_fC.txt"), "UID PID PPID C STIME TTY TIME CMD\n");
    }
    void TearDown() override
    {
        if (engineProcess) {
            engineProcess->kill();
            engineProcess->waitForFinished(5000);
        }
        if (sim && !HasFatalFailure()) {
            EXPECT_EQ(sim->RestSessionCount(), 0) << "a controller session was left open";
        }
        StageProcessFixture::TearDown();
    }
    AgentTestRoot::Run vek(const QStringList &arguments) { return root->run(arguments, environment(), 120000); }
    // The agent's local documents as a running agent keeps them: in step with the controller.
    void syncLocalDocuments()
    {
        const AgentTestRoot::Run status = vek({QStringLiteral("-status")});
        ASSERT_EQ(status.exitCode, 0) << status.out.toStdString();
    }
    int runsOf(const char *operation) const
    {
        int n = 0;
        for (const QJsonObject &record : engine.runs())
            n += record.value(QStringLiteral("operation")).toString() == QLatin1String(operation);
        return n;
    }
    QStringList environment() const
    {
        return {QString::fromLatin1(kTimeScale), QStringLiteral("VEK_RESOURCE_DIR=") + resources};
    }
    std::string member(const char *path, const char *name) { return resource(path)[name].asString(); }
    // A member of a local document as the agent left it, in "/opt/vek/vital/<className>.json".
    void local(const char *className, const char *name, const QJsonValue &value)
    {
        const QString file = QStringLiteral("/opt/vek/vital/%1.json").arg(QLatin1String(className));
        QJsonObject document = QJsonDocument::fromJson(root->readFile(file)).object();
        ASSERT_FALSE(document.isEmpty()) << className;
        document.insert(QLatin1String(name), value);
        root->writeFile(file, QJsonDocument(document).toJson());
    }
    // A member written as the replaced agent wrote it: on the controller and locally.
    void agentState(const char *path, const char *className, const char *name, const QJsonValue &value)
    {
        merge(path, name, parse(QJsonDocument(QJsonObject{{QStringLiteral("v"), value}}).toJson().toStdString())["v"]);
        local(className, name, value);
    }
    // The stand-in engine of the staging tree, started as the replaced agent started it: it
    // runs until killed. Later version queries of the agent answer at once.
    qint64 startEngine()
    {
        const QJsonObject version{{QStringLiteral("text"), QStringLiteral("Tessara Manager 8.2.0")}};
        QJsonObject hanging = version;
        hanging.insert(QStringLiteral("hang"), true);
        engine.writeScenario(QJsonObject{{QStringLiteral("version"), hanging}});
        engineProcess = std::make_unique<QProcess>();
        engineProcess->setProcessEnvironment(root->environment());
        engineProcess->start(staging + QStringLiteral("/x64/dorn_bin_x64"), {QStringLiteral("-v")});
        EXPECT_TRUE(engineProcess->waitForStarted(5000));
        // Once it has read its scenario, the next runs get the quick one.
        QElapsedTimer timer;
        timer.start();
        while (!engine.run(1).value(QStringLiteral("hang")).toBool() && timer.elapsed() < 10000)
            QThread::msleep(20);
        EXPECT_TRUE(engine.run(1).value(QStringLiteral("hang")).toBool());
        engine.writeScenario(QJsonObject{{QStringLiteral("version"), version}});
        return engineProcess->processId();
    }

    DornSimFixture engine{QString()};
    std::unique_ptr<QProcess> engineProcess;
    QString resources;
};

}  // namespace

TEST_F(DeployFinishProcessTest, ASelfUpdateIsFinishedByTheNextCommandWhichDeploysTheRest)
{
    // The image carries a newer agent package, signed by a known key.
    simOk(R"({"cmd":"restVirtualMediaHost","roads":["mount"]})");
    merge(kSettingsPath, "UriBaseline", Json::Value(std::string("https://repo.example/baselines/") + kImage));
    const QString bundle =
        DornBaselineImage::build(engine, root->path(QStringLiteral("/velmsim/media/") + QLatin1String(kImage)));
    QFile package(bundle + QLatin1Char('/') + QLatin1String(kAgentPackage));
    ASSERT_TRUE(package.open(QIODevice::WriteOnly));
    package.write(QByteArray("signer: ") + kSigner + "\ndigests: ok\n");
    package.close();
    root->writeFile(QStringLiteral("/testbed/rpm_keys"), "gpg-pubkey-89abcdef-5f1a2b3c\n");
    const QJsonArray needsInstall{component("SD_Firmware_A01.rpm", "SD firmware", "2.0", "Firmware"),
                                  component(kAgentPackage, "Integrated Tessara Tools", "4.7.0", "Software")};
    engine.writeScenario(QJsonObject{
        {QStringLiteral("version"), QJsonObject{{QStringLiteral("text"), QStringLiteral("Tessara Manager 8.2.0")}}},
        {QStringLiteral("stage"),
         QJsonObject{{QStringLiteral("report"),
                      QJsonObject{{QStringLiteral("needsInstall"), needsInstall}, {QStringLiteral("inventory"), needsInstall}}}}},
        {QStringLiteral("deploy"), QJsonObject{{QStringLiteral("exit"), 0}}}});

    const AgentTestRoot::Run stage = vek({QStringLiteral("-stage")});
    ASSERT_EQ(stage.exitCode, 0) << stage.out.toStdString();
    ASSERT_EQ(member(kSettingsPath, "RequestStatus"), "Staged");
    EXPECT_EQ(member(kAgentPath, "SelfUpdateStatus"), "Pending");
    EXPECT_EQ(member(kAgentPath, "VEKCompName"), kAgentPackage);

    // DEPLOY hands over to the agent's installation without running the engine.
    const AgentTestRoot::Run deploy = vek({QStringLiteral("-deploy")});
    EXPECT_EQ(deploy.exitCode, 0) << deploy.out.toStdString();
    EXPECT_EQ(member(kAgentPath, "SelfUpdateStatus"), "InProgress");
    EXPECT_EQ(member(kSettingsPath, "RequestStatus"), "Staged");
    EXPECT_EQ(runsOf("deploy"), 0);
    const AgentTestRoot::Run asked = vek({QStringLiteral("-isselfupdate")});
    EXPECT_EQ(asked.exitCode, 1);
    EXPECT_EQ(asked.out, "yes\n");

    // The installer of the new version: the recovery file and a backup configuration.
    root->writeFile(kBackupConfig, "[<POLLINGINTERVALINMINUTES>]\n7\n");
    root->writeFile(kRecoveryFile, "");

    // The next command runs DEPLOYFINISH first; it ends that command (result 1).
    const AgentTestRoot::Run next = vek({QStringLiteral("-status")});
    EXPECT_EQ(next.exitCode, 1) << next.out.toStdString();
    EXPECT_FALSE(root->exists(kRecoveryFile));
    EXPECT_FALSE(root->exists(kBackupConfig));
    EXPECT_EQ(resource(kAgentPath)["PollingIntervalInMinutes"].asInt(), 7) << "the backup configuration was imported";
    EXPECT_EQ(member(kAgentPath, "SelfUpdateStatus"), "Completed");
    EXPECT_FALSE(resource(kAgentPath)["IsSelfUpdate"].asBool());
    bool agentMarked = false;
    const Json::Value inventory = resource(kInventoryPath);
    for (const Json::Value &entry : inventory["ComponentInventory"])
        if (entry["ComponentFileName"].asString() == kAgentPackage) {
            agentMarked = true;
            EXPECT_EQ(entry["DeploymentResult"].asString(), "Success") << entry.toStyledString();
        }
    EXPECT_TRUE(agentMarked) << inventory.toStyledString();
    EXPECT_FALSE(QFileInfo::exists(staging + QLatin1Char('/') + QLatin1String(kAgentPackage)));
    // The redeploy of the rest of the baseline by the new agent.
    EXPECT_EQ(runsOf("deploy"), 1);
    EXPECT_EQ(member(kSettingsPath, "RequestStatus"), "Activated")
        << root->logText(QStringLiteral("vek")).right(3000).toStdString();
    EXPECT_EQ(member(kSettingsPath, "MessageID"), "Success");
    EXPECT_TRUE(resource("/redfish/v1/Managers/1/VirtualMedia/2/")["Image"].isNull());
    const AgentTestRoot::Run after = vek({QStringLiteral("-isselfupdate")});
    EXPECT_EQ(after.exitCode, 1);
    EXPECT_EQ(after.out, "no\n");
}

TEST_F(DeployFinishProcessTest, AnAgentReplacedMidDeployWaitsForTheEngineThenCompletes)
{
    DornStagingTree::build(engine, staging, DornSimFixture::Generation::Newer);
    root->writeFile(QStringLiteral("/tmp/staging/fw.zip"), "component");
    Json::Value entry;
    entry["ComponentFileName"] = "fw.zip";
    Json::Value entries(Json::arrayValue);
    entries.append(entry);
    merge(kInventoryPath, "ComponentInventory", entries);
    syncLocalDocuments();
    const qint64 pid = startEngine();
    agentState(kSettingsPath, "CVEKSettingsData", "RequestStatus", QStringLiteral("Installing"));
    agentState(kAgentPath, "CVEKData", "TALVDORNPID", double(pid));
    agentState(kAgentPath, "CVEKData", "IsSelfUpdate", true);
    engine.writeInstallDetails(0);
    root->writeFile(kRecoveryFile, "");

    QProcess *finish = root->start({QStringLiteral("-deployfinish")}, environment());
    ASSERT_TRUE(root->waitForLog(QStringLiteral("vek"), QStringLiteral("Waiting for DORN to exit"), 60000))
        << root->logText(QStringLiteral("vek")).right(4000).toStdString();
    QThread::msleep(500);
    EXPECT_EQ(finish->state(), QProcess::Running) << "it waits while the engine runs";
    EXPECT_FALSE(root->logText(QStringLiteral("vek")).contains(QStringLiteral("DORN process finished")));
    engineProcess->kill();
    ASSERT_TRUE(engineProcess->waitForFinished(5000));

    ASSERT_TRUE(finish->waitForFinished(120000));
    const QByteArray out = finish->readAllStandardOutput();
    EXPECT_EQ(finish->exitCode(), 0) << out.toStdString();
    EXPECT_TRUE(out.startsWith("Deployment in progress...")) << out.toStdString();
    EXPECT_EQ(member(kSettingsPath, "RequestStatus"), "Activated");
    EXPECT_EQ(member(kSettingsPath, "MessageID"), "Success");
    EXPECT_EQ(resource(kAgentPath)["TALVDORNPID"].asInt64(), 0);
    EXPECT_FALSE(resource(kAgentPath)["IsSelfUpdate"].asBool());
    EXPECT_TRUE(out.contains("Deployment successful")) << out.toStdString();
    EXPECT_FALSE(root->exists(kRecoveryFile));
    const QString log = root->logText(QStringLiteral("vek"));
    EXPECT_TRUE(log.contains(QStringLiteral("DORN process finished")));
    EXPECT_TRUE(log.contains(QStringLiteral("Old staging directory is not present")));
}
