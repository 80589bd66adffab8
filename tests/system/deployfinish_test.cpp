// DEPLOYFINISH as its own process under a test root, against the controller simulator (a child
// process) and a signed staging tree of the stand-in engine, from what a replaced agent leaves
// behind: an agent replaced while the engine deployed ("Installing", TALVDORNPID the running
// engine, the recovery file) waits for the engine and completes the deployment. The agent's
// fixed waits run with the clock seam's time scale.
#include <gtest/gtest.h>

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QThread>

#include <memory>
#include <string>

#include "dornsimfixture.h"
#include "dornstagingtree.h"
#include "stageprocessfixture.h"

namespace {

const QString kRecoveryFile = QStringLiteral("/usr/local/vek/vek_recovery.dat");
const char kInventoryPath[] = "/redfish/v1/systems/1/talvvek/systeminventory/";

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
        DornStagingTree::build(engine, staging, DornSimFixture::Generation::Newer);
        root->writeFile(QStringLiteral("/staging/fw.zip"), "component");
        Json::Value entry;
        entry["ComponentFileName"] = "fw.zip";
        Json::Value entries(Json::arrayValue);
        entries.append(entry);
        merge(kInventoryPath, "ComponentInventory", entries);
        merge(kSettingsPath, "SaveLogs", Json::Value(false));
        merge(kAgentPath, "Mode", "ondemand");
        merge(kAgentPath, "Verify", "autoVerify");
        // The agent's local documents as a running agent keeps them: in step with the controller.
        const AgentTestRoot::Run status = root->run({QStringLiteral("-status")}, environment());
        ASSERT_EQ(status.exitCode, 0) << status.out.toStdString();
    }
    void TearDown() override
    {
        if (engineProcess) {
            engineProcess->kill();
            engineProcess->waitForFinished(5000);
        }
        StageProcessFixture::TearDown();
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
    // The engine's install-details report of a deploy whose node ended with `nodeReturnCode`.
    void installDetails(int nodeReturnCode)
    {
        root->writeFile(QStringLiteral("/var/log/dorn/localhost/DORN_InstallDetails.xml"),
                        QStringLiteral("<InstallDetails><NodeReturnCode>%1</NodeReturnCode>"
                                       "<IsInstallerSuccess>true</IsInstallerSuccess>"
                                       "<ComponentCount>0</ComponentCount></InstallDetails>")
                            .arg(nodeReturnCode)
                            .toUtf8());
    }

    DornSimFixture engine{QString()};
    std::unique_ptr<QProcess> engineProcess;
    QString resources;
};

}  // namespace

TEST_F(DeployFinishProcessTest, AnAgentReplacedMidDeployWaitsForTheEngineThenCompletes)
{
    engine = DornSimFixture(root->path());
    const qint64 pid = startEngine();
    agentState(kSettingsPath, "CVEKSettingsData", "RequestStatus", QStringLiteral("Installing"));
    agentState(kAgentPath, "CVEKData", "TALVDORNPID", double(pid));
    agentState(kAgentPath, "CVEKData", "IsSelfUpdate", true);
    installDetails(0);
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
    EXPECT_EQ(simOk(R"({"cmd":"restSessions"})")["count"].asUInt(), 0u) << "no controller session left open";
}
