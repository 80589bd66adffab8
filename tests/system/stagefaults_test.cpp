// STAGE end to end with faults in the middle of the engine's inventory: the engine killed by a
// signal, the controller answering one settings write with 500 and dropping one reply, and
// the controller refusing every settings write. Each ends with the medium released, no
// controller session open and nothing of the test root left running.
#include "stagerunfixture.h"

#include <QElapsedTimer>
#include <QJsonObject>
#include <QProcess>
#include <QThread>

#include <csignal>

namespace {

class StageFaultsTest : public StageRunFixture
{
protected:
    // The newer engine's image, its inventory taking `delayMs` before it writes anything.
    void buildSlowImage(int delayMs)
    {
        buildImage(DornBaselineImage::Options());
        engine.writeScenario(QJsonObject{{QStringLiteral("version"), QJsonObject{{QStringLiteral("text"), QStringLiteral("Tessara Manager 8.2.0")}}},
                                         {QStringLiteral("stage"), QJsonObject{{QStringLiteral("delayMs"), delayMs}}}});
        simOk(R"({"cmd":"restVirtualMediaHost","roads":["mount"]})");
    }
    QProcess *startStage()
    {
        return root->start({QStringLiteral("-stage")},
                           {QString::fromLatin1(kTimeScale), QStringLiteral("VEK_RESOURCE_DIR=") + resources});
    }
    // The record of the engine's inventory run, once it has started (empty after 60 s).
    QJsonObject stageRecord()
    {
        QElapsedTimer timer;
        timer.start();
        while (timer.elapsed() < 60000) {
            for (const QJsonObject &record : engine.runs()) {
                if (record.value(QStringLiteral("operation")).toString() == QLatin1String("stage"))
                    return record;
            }
            QThread::msleep(50);
        }
        return QJsonObject();
    }
    static void finish(QProcess *process, int expectedExit)
    {
        ASSERT_TRUE(process->waitForFinished(120000));
        EXPECT_EQ(process->exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(process->exitCode(), expectedExit) << process->readAllStandardOutput().toStdString();
    }
};

TEST_F(StageFaultsTest, AnEngineKilledMidStageFailsTheStageAndTheNextStageSucceeds)
{
    buildSlowImage(60000);
    QProcess *vek = startStage();
    const QJsonObject record = stageRecord();
    ASSERT_FALSE(record.isEmpty());
    ASSERT_EQ(::kill(static_cast<pid_t>(record.value(QStringLiteral("pid")).toDouble()), SIGKILL), 0);
    finish(vek, 1);
    EXPECT_EQ(settingsText("RequestStatus"), "StageFailed");
    EXPECT_NE(settingsText("MessageID").indexOf(QLatin1String("DORNInventoryFailed")), -1) << settingsText("MessageID").toStdString();
    expectCleanEnd();

    // The next stage, asked for again, runs to its end.
    buildSlowImage(0);
    merge(kSettingsPath, "RequestStatus", "Pending");
    const AgentTestRoot::Run run = stage();
    ASSERT_TRUE(run.finished);
    EXPECT_EQ(run.exitCode, 0) << run.out.toStdString();
    EXPECT_EQ(settingsText("RequestStatus"), "Staged");
    for (const QString &name : applicable())
        EXPECT_TRUE(root->exists(QStringLiteral("/tmp/staging/") + name)) << name.toStdString();
    expectCleanEnd();
}

TEST_F(StageFaultsTest, OneRefusedSettingsWriteAndOneDroppedReplyAreRetriedToStaged)
{
    buildSlowImage(1500);
    QProcess *vek = startStage();
    ASSERT_FALSE(stageRecord().isEmpty());
    scriptSettingsWrites(500, 1);
    simOk(R"({"cmd":"fault","kind":"drop","count":1})");
    finish(vek, 0);
    EXPECT_EQ(simOk(R"({"cmd":"status"})")["faultsLeft"].asInt(), 0) << "the reply was dropped";
    EXPECT_EQ(settingsText("RequestStatus"), "Staged");
    const QString log = root->logText(QStringLiteral("vek"));
    EXPECT_TRUE(log.contains(QStringLiteral("REST call failed, wait 2 seconds before retrying 1 time")));
    for (const QString &name : applicable())
        EXPECT_TRUE(root->exists(QStringLiteral("/tmp/staging/") + name)) << name.toStdString();
    expectCleanEnd();
}

TEST_F(StageFaultsTest, EverySettingsWriteRefusedMidStageIsAFailure)
{
    buildSlowImage(1500);
    QProcess *vek = startStage();
    ASSERT_FALSE(stageRecord().isEmpty());
    scriptSettingsWrites(500, 0);
    finish(vek, 1);
    simOk(R"({"cmd":"restClearScripts"})");
    EXPECT_EQ(settingsText("RequestStatus"), "Staging") << "the controller took no record";
    expectCleanEnd();
}

TEST_F(StageFaultsTest, AnOutageDuringTheEngineRunFailsTheStageOnceTheControllerIsBack)
{
    buildSlowImage(1500);
    QProcess *vek = startStage();
    ASSERT_FALSE(stageRecord().isEmpty());
    // Every channel device is held while the engine inventories: nothing of the stage's end
    // reaches the controller.
    simOk(R"({"cmd":"hold"})");
    for (int device = 0; device < 4; ++device) {
        Json::Value disconnect;
        disconnect["cmd"] = "disconnect";
        disconnect["device"] = device;
        sim->Send(disconnect);
    }
    ASSERT_TRUE(vek->waitForFinished(240000));
    const QByteArray out = vek->readAllStandardOutput();
    EXPECT_EQ(vek->exitCode(), 1) << out.toStdString();
    EXPECT_TRUE(out.contains("Velm cannot be reached over its host channel")) << out.toStdString();
    simOk(R"({"cmd":"release"})");
    EXPECT_EQ(settingsText("RequestStatus"), "Staging") << "the controller took nothing meanwhile";
    const Json::Value staged = parse(root->readFile(QStringLiteral("/opt/vek/vital/CSystemInventory.json")).toStdString());
    ASSERT_FALSE(staged["BundleVersion"].asString().empty()) << staged.toStyledString();

    // The controller is back: the next command records the failure the stage's exit said, and
    // its synchronisation keeps the local inventory the controller has not taken.
    const AgentTestRoot::Run status = runVek({QStringLiteral("-status")});
    ASSERT_TRUE(status.finished);
    const std::string log = root->logText(QStringLiteral("vek")).right(3000).toStdString();
    EXPECT_EQ(settingsText("RequestStatus"), "StageFailed") << status.out.toStdString() << "\n--- log tail:\n" << log;
    const Json::Value local = parse(root->readFile(QStringLiteral("/opt/vek/vital/CVEKSettingsData.json")).toStdString());
    EXPECT_EQ(local["RequestStatus"].asString(), "StageFailed");
    const Json::Value inventory = parse(root->readFile(QStringLiteral("/opt/vek/vital/CSystemInventory.json")).toStdString());
    EXPECT_EQ(inventory["BundleVersion"].asString(), staged["BundleVersion"].asString()) << log;
    EXPECT_EQ(resource(kInventoryPath)["BundleVersion"].asString(), staged["BundleVersion"].asString()) << log;
    // The stage could not close its session during the outage; the controller lets it expire.
    simOk(R"({"cmd":"restExpireSessions"})");
}

}  // namespace
