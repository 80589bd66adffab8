// Faults in the middle of a stage or a deploy, with the built vek as its own processes under a
// test root, the controller simulator and the stand-in engine: an agent killed with -9 while
// the engine inventories leaves "Staging" and an inserted image, which the next run repairs
// into "StageFailed" (57) with the medium released; a stage that runs in another process is
// never touched; an agent killed mid-deploy leaves its engine running, which the next runs wait
// for and then complete the deployment from its report; a host rebooted mid-deploy leaves
// "Installing", which the service's cycle turns into "InstallFailed" (58); a controller restarted
// mid-deploy leaves the deploy in progress and then shows its outcome. After each fault the
// local documents parse and agree with the controller, nothing is left behind (medium, mount,
// session, process, settings backup), and a new request completes.
#include <gtest/gtest.h>

#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonArray>
#include <QJsonObject>
#include <QProcess>
#include <QThread>

#include <csignal>
#include <memory>
#include <string>

#include <json/reader.h>
#include <json/writer.h>

#include "dornbaselineimage.h"
#include "dornsimfixture.h"
#include "playedreboot.h"
#include "stageprocessfixture.h"
#include "waitfor.h"

namespace {

const char kImage[] = "baseline_26.01.iso";

class RecoverProcessTest : public StageProcessFixture
{
protected:
    void SetUp() override
    {
        StageProcessFixture::SetUp();
        if (HasFatalFailure())
            return;
        useBaselineImage(kImage);
        engine = std::make_unique<DornSimFixture>(root->path());
        DornBaselineImage::build(*engine, root->path(QStringLiteral("/velmsim/media/") + QLatin1String(kImage)));
        scenario(0);
    }
    void TearDown() override
    {
        // No process of the root outlives its test.
        EXPECT_GE(PlayedReboot::endProcesses(root->path()), 0);
        StageProcessFixture::TearDown();
    }

    // The engine's stage run takes `stageDelayMs` before it reports one applicable package of
    // the image, its deploy run `deployDelayMs` before it installs.
    void scenario(int stageDelayMs, int deployDelayMs = 0)
    {
        const QJsonObject component{{QStringLiteral("filename"), QStringLiteral("SD_Firmware_A01.rpm")},
                                    {QStringLiteral("name"), QStringLiteral("SD firmware")},
                                    {QStringLiteral("version"), QStringLiteral("2.0")},
                                    {QStringLiteral("typeofcomponent"), QStringLiteral("Firmware")}};
        const QJsonObject report{{QStringLiteral("needsInstall"), QJsonArray{component}}};
        engine->writeScenario(QJsonObject{
            {QStringLiteral("version"), QJsonObject{{QStringLiteral("text"), QStringLiteral("Tessara Manager 8.2.0")}}},
            {QStringLiteral("stage"),
             QJsonObject{{QStringLiteral("delayMs"), stageDelayMs}, {QStringLiteral("report"), report}}},
            {QStringLiteral("deploy"), QJsonObject{{QStringLiteral("delayMs"), deployDelayMs}}}});
    }
    QStringList environment() const
    {
        return {QString::fromLatin1(kTimeScale), QStringLiteral("VEK_RESOURCE_DIR=") + resources};
    }
    AgentTestRoot::Run runVek(const QStringList &arguments) { return root->run(arguments, environment(), 120000); }
    // The pid of the engine's run of `operation` once it is under way (0 when none is).
    qint64 waitForEngineRun(const QString &operation = QStringLiteral("stage"))
    {
        qint64 pid = 0;
        waitFor([&] {
            // Once the engine has read its key it is in its scripted delay.
            for (const QJsonObject &record : engine->runs())
                if (record.value(QStringLiteral("operation")).toString() == operation &&
                    !record.value(QStringLiteral("stdin")).toObject().value(QStringLiteral("line")).toString().isEmpty())
                    pid = record.value(QStringLiteral("pid")).toVariant().toLongLong();
            return pid > 0;
        });
        return pid;
    }
    // The host's process list shows the engine's service while `pid` lives.
    void listEngine(qint64 pid)
    {
        root->writeFile(QStringLiteral("/testbed/ps.txt"),
                        pid > 0 ? QByteArray("  PID TTY TIME CMD\n ") + QByteArray::number(pid) + " ? 00:00:09 dorn_service_x64\n"
                                : QByteArray("  PID TTY TIME CMD\n    1 ? 00:00:01 init\n"));
    }
    std::string requestStatus() { return resource(kSettingsPath)["RequestStatus"].asString(); }
    // What STATUS advises now.
    QString statusAdvice()
    {
        const AgentTestRoot::Run status = runVek({QStringLiteral("-status")});
        EXPECT_TRUE(status.finished);
        for (const QByteArray &line : status.out.split('\n'))
            if (line.startsWith("User Action Needed"))
                return QString::fromUtf8(line.mid(line.indexOf(": ") + 2)).trimmed();
        ADD_FAILURE() << "no advice in " << status.out.toStdString();
        return QString();
    }

    // What every fault must leave: parsing local documents that agree with the controller,
    // no backup file, no open controller session, no inserted medium, no process of the test.
    void expectCleanState()
    {
        const QDir vital(root->path(QStringLiteral("/opt/vek/vital")));
        for (const QString &name : vital.entryList({QStringLiteral("*.json")}, QDir::Files)) {
            QFile file(vital.filePath(name));
            ASSERT_TRUE(file.open(QIODevice::ReadOnly)) << name.toStdString();
            const QByteArray text = file.readAll();
            Json::Value value;
            std::string errors;
            const std::unique_ptr<Json::CharReader> reader(Json::CharReaderBuilder().newCharReader());
            EXPECT_TRUE(reader->parse(text.constData(), text.constData() + text.size(), &value, &errors))
                << name.toStdString() << ": " << errors;
        }
        QDirIterator it(root->path(), QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
        while (it.hasNext()) {
            const QString name = QFileInfo(it.next()).fileName();
            EXPECT_FALSE(name.endsWith(QLatin1String(".bad"))) << it.filePath().toStdString();
            EXPECT_FALSE(name.startsWith(QLatin1String("backup_cfg_installing"))) << it.filePath().toStdString();
        }
        const Json::Value local = localSettings();
        const Json::Value controller = resource(kSettingsPath);
        for (const char *member : {"RequestStatus", "MessageID"})
            EXPECT_EQ(local[member].asString(), controller[member].asString()) << member;
        EXPECT_EQ(simOk(R"({"cmd":"restSessions"})")["count"].asInt(), 0) << "no controller session stays open";
        EXPECT_TRUE(resource("/redfish/v1/Managers/1/VirtualMedia/2/")["Image"].isNull()) << "the medium is free";
        EXPECT_FALSE(root->readFile(QStringLiteral("/testbed/mtab"))
                         .contains(root->path(QStringLiteral("/media/talvvekvmediaiso")).toUtf8()));
        for (const QJsonObject &record : engine->runs())
            EXPECT_TRUE(PlayedReboot::hasEnded(record.value(QStringLiteral("pid")).toVariant().toLongLong()));
    }
    Json::Value localSettings()
    {
        const QByteArray text = root->readFile(QStringLiteral("/opt/vek/vital/CVEKSettingsData.json"));
        Json::Value value;
        std::string errors;
        const std::unique_ptr<Json::CharReader> reader(Json::CharReaderBuilder().newCharReader());
        reader->parse(text.constData(), text.constData() + text.size(), &value, &errors);
        return value;
    }
    // The central manager asks for the baseline again, and a whole stage follows.
    void expectANewRequestCompletes()
    {
        scenario(0);
        merge(kSettingsPath, "RequestStatus", "Pending");
        const AgentTestRoot::Run again = runVek({QStringLiteral("-stage")});
        ASSERT_TRUE(again.finished);
        EXPECT_EQ(again.exitCode, 0) << again.out.toStdString();
        EXPECT_EQ(requestStatus(), "Staged");
        expectCleanState();
    }

    void stageTheBaseline()
    {
        scenario(0);
        const AgentTestRoot::Run staged = runVek({QStringLiteral("-stage")});
        ASSERT_TRUE(staged.finished);
        ASSERT_EQ(staged.exitCode, 0) << staged.out.toStdString();
        ASSERT_EQ(requestStatus(), "Staged");
    }
    // A DEPLOY whose engine run is under way: the engine's pid.
    qint64 startDeploy(QProcess *&deploy, int deployDelayMs)
    {
        scenario(0, deployDelayMs);
        deploy = root->start({QStringLiteral("-deploy")}, environment());
        const qint64 pid = waitForEngineRun(QStringLiteral("deploy"));
        EXPECT_GT(pid, 0) << root->logText(QStringLiteral("vek")).toStdString();
        EXPECT_EQ(requestStatus(), "Installing");
        return pid;
    }
    // The central manager asks for the baseline again, and a whole deploy follows.
    void expectANewDeployCompletes()
    {
        scenario(0);
        merge(kSettingsPath, "RequestStatus", "Pending");
        const AgentTestRoot::Run again = runVek({QStringLiteral("-deploy")});
        ASSERT_TRUE(again.finished);
        EXPECT_EQ(again.exitCode, 0) << again.out.toStdString();
        EXPECT_EQ(requestStatus(), "Activated");
        expectCleanState();
    }

    // The controller restarts: it goes down (its sessions and channel connections with it) and
    // comes back on the same root with the state it keeps across a restart: its resources, the
    // providers registered with it and their namespaces, and the host's view of its media.
    void restartController()
    {
        const Json::Value tree = simOk(R"({"cmd":"restTree"})")["resources"];
        const Json::Value providers = simOk(R"({"cmd":"restProviders"})")["providers"];
        ASSERT_FALSE(tree.empty());
        ASSERT_EQ(providers.size(), 1u) << "the agent's provider";
        velmsim::Options options;
        options.root = root->path().toStdString();
        options.devices = {0, 1, 2, 3};
        // Its local listener too, over which the provider is registered again below.
        options.http = true;
        // The agent's session ends with the controller.
        sim->AllowOpenSessions(true);
        std::string problem;
        ASSERT_TRUE(sim->Stop(&problem)) << problem;
        sim.reset();
        QThread::msleep(2000);
        sim = std::make_unique<velmsim::Harness>(options);
        ASSERT_TRUE(sim->Start(velmsim::Harness::Mode::Process, &problem)) << problem;
        simOk(R"({"cmd":"restPolicy","openHostInterface":true})");
        simOk(R"({"cmd":"restVirtualMediaHost","roads":["mount"]})");
        // The provider is registered again as the agent registered it, at the same place.
        for (const Json::Value &provider : providers) {
            const std::string path = provider["path"].asString();
            Json::Value document;
            const auto sameKey = [](std::string a, std::string b) {
                while (!a.empty() && a.back() == '/')
                    a.pop_back();
                while (!b.empty() && b.back() == '/')
                    b.pop_back();
                return QString::fromStdString(a).compare(QString::fromStdString(b), Qt::CaseInsensitive) == 0;
            };
            for (const std::string &key : tree.getMemberNames())
                if (sameKey(key, path))
                    document = tree[key]["document"];
            ASSERT_TRUE(document.isObject()) << path;
            const Json::Value answer = postOverHttp("/redfish/v1/Providers/", document);
            ASSERT_TRUE(answer.isObject()) << "provider POST";
            const Json::Value again = simOk(R"({"cmd":"restProviders"})")["providers"];
            ASSERT_EQ(again.size(), 1u);
            ASSERT_EQ(again[0]["path"].asString(), path) << "the provider keeps its place";
        }
        for (const std::string &path : tree.getMemberNames()) {
            // Its sessions do not outlive it.
            const QString key = QString::fromStdString(path).toLower();
            if (key.contains(QLatin1String("/sessionservice/sessions/")) &&
                !key.endsWith(QLatin1String("/sessionservice/sessions/")))
                continue;
            Json::Value put;
            put["cmd"] = "restResource";
            put["path"] = path;
            put["document"] = tree[path]["document"];
            simOk(put);
        }
        // The controller's task queue still cannot be read whole.
        Json::Value queue;
        queue["cmd"] = "restScript";
        queue["method"] = "GET";
        queue["path"] = "/redfish/v1/UpdateService/UpdateTaskQueue/";
        queue["query"] = "$expand=.";
        queue["status"] = 500;
        queue["count"] = 0;
        simOk(queue);
    }
    // A POST to the controller's plain HTTP listener; the answer's JSON body (null on failure).
    Json::Value postOverHttp(const std::string &path, const Json::Value &document)
    {
        const int port = root->readFile(QStringLiteral("/velmsim/http.port")).trimmed().toInt();
        EXPECT_GT(port, 0);
        Json::StreamWriterBuilder writer;
        writer["indentation"] = "";
        const std::string body = Json::writeString(writer, document);
        QProcess curl;
        curl.start(QStringLiteral("curl"),
                   {QStringLiteral("-sS"), QStringLiteral("--fail"), QStringLiteral("-X"), QStringLiteral("POST"),
                    QStringLiteral("-H"), QStringLiteral("Content-Type: application/json"), QStringLiteral("--data-binary"),
                    QString::fromStdString(body),
                    QStringLiteral("http://127.0.0.1:%1").arg(port) + QString::fromStdString(path)});
        if (!curl.waitForFinished(10000) || curl.exitCode() != 0) {
            ADD_FAILURE() << curl.readAllStandardError().toStdString();
            return Json::Value();
        }
        return parse(curl.readAllStandardOutput().toStdString());
    }
    // The value STATUS prints after `label` now, and its whole text.
    QString statusValue(const char *label, QString *whole = nullptr)
    {
        const AgentTestRoot::Run status = runVek({QStringLiteral("-status")});
        EXPECT_TRUE(status.finished);
        if (whole)
            *whole = QString::fromUtf8(status.out);
        for (const QByteArray &line : status.out.split('\n'))
            if (line.startsWith(label))
                return QString::fromUtf8(line.mid(line.indexOf(": ") + 2)).trimmed();
        ADD_FAILURE() << "no " << label << " in " << status.out.toStdString();
        return QString();
    }

    std::unique_ptr<DornSimFixture> engine;
};

TEST_F(RecoverProcessTest, AnAgentKilledMidStageIsRepairedByTheNextRunAndTheMediumFreed)
{
    scenario(60000);
    QProcess *stage = root->start({QStringLiteral("-stage")}, environment());
    const qint64 enginePid = waitForEngineRun();
    ASSERT_GT(enginePid, 0) << root->logText(QStringLiteral("vek")).toStdString();
    ASSERT_EQ(requestStatus(), "Staging");
    ASSERT_FALSE(resource("/redfish/v1/Managers/1/VirtualMedia/2/")["Image"].isNull()) << "the image is inserted";
    stage->kill();
    ASSERT_TRUE(stage->waitForFinished(10000));
    // The engine of the killed stage ends too; the session it held expires on the controller.
    EXPECT_EQ(PlayedReboot::endProcesses(root->path()), 1);
    simOk(R"({"cmd":"restExpireSessions"})");
    EXPECT_EQ(statusAdvice(), QStringLiteral("Staging was interrupted and no VEK process is running it. Execute "
                                             "\"stage\" command to mark it failed."));

    // The next run repairs the request before its own stage, which the new state refuses.
    const AgentTestRoot::Run next = runVek({QStringLiteral("-stage")});
    ASSERT_TRUE(next.finished);
    EXPECT_EQ(next.exitCode, 1) << next.out.toStdString();
    EXPECT_TRUE(next.out.contains("The interrupted staging was marked failed; request status set to StageFailed"))
        << next.out.toStdString();
    EXPECT_EQ(requestStatus(), "StageFailed");
    const QString leadOn = statusAdvice();
    EXPECT_TRUE(leadOn.endsWith(QStringLiteral("To try again, execute \"set baselineuri=<baseline URI>\" command: the "
                                               "request returns to Pending, then execute \"stage\" or \"deploy\" or "
                                               "\"deployreboot\" command.")))
        << leadOn.toStdString();
    EXPECT_NE(resource(kSettingsPath)["MessageID"].asString().find("RecoveryStageFailed"), std::string::npos);
    const QString log = root->logText(QStringLiteral("vek"));
    EXPECT_TRUE(log.contains(QStringLiteral("Successfully recovered from staging; state set to StageFailed")));
    EXPECT_TRUE(log.contains(QStringLiteral("Dismounting ISO Success")));
    expectCleanState();
    expectANewRequestCompletes();
}

TEST_F(RecoverProcessTest, TheServiceRepairsAnInterruptedStageWhileAStatusCommandRuns)
{
    scenario(60000);
    QProcess *stage = root->start({QStringLiteral("-stage")}, environment());
    ASSERT_GT(waitForEngineRun(), 0) << root->logText(QStringLiteral("vek")).right(3000).toStdString();
    ASSERT_EQ(requestStatus(), "Staging");
    stage->kill();
    ASSERT_TRUE(stage->waitForFinished(10000));
    EXPECT_EQ(PlayedReboot::endProcesses(root->path()), 1);
    simOk(R"({"cmd":"restExpireSessions"})");

    // The host lists a STATUS of the administrator's meanwhile; it holds no workflow lock and
    // keeps nothing from the service's repair.
    root->writeFile(QStringLiteral("/testbed/ps_fC.txt"),
                    "UID PID PPID C STIME TTY TIME CMD\nroot 4242 1 0 20:00 pts/0 00:00:00 /opt/vek/bin/vek -status\n");
    QProcess *service = root->start({QStringLiteral("/svc")}, environment());
    const QString repaired = QStringLiteral("Successfully recovered from staging; state set to StageFailed");
    const QString skipped = QStringLiteral("no recovery needed");
    EXPECT_TRUE(waitFor([&] {
        const QString log = root->logText(QStringLiteral("vekservice"));
        return log.contains(repaired) || log.contains(skipped);
    }, 60000));
    ::kill(static_cast<pid_t>(service->processId()), SIGTERM);
    ASSERT_TRUE(service->waitForFinished(60000));
    const QString log = root->logText(QStringLiteral("vekservice"));
    EXPECT_TRUE(log.contains(repaired)) << log.right(3000).toStdString();
    EXPECT_FALSE(log.contains(skipped)) << log.right(3000).toStdString();
    EXPECT_EQ(requestStatus(), "StageFailed");
    EXPECT_NE(resource(kSettingsPath)["MessageID"].asString().find("RecoveryStageFailed"), std::string::npos);
}

TEST_F(RecoverProcessTest, InOnDemandModeTheNextStageRepairsAnInterruptedStage)
{
    merge(kAgentPath, "Mode", "ondemand");
    scenario(60000);
    QProcess *stage = root->start({QStringLiteral("-stage")}, environment());
    ASSERT_GT(waitForEngineRun(), 0) << root->logText(QStringLiteral("vek")).right(3000).toStdString();
    ASSERT_EQ(requestStatus(), "Staging");
    stage->kill();
    ASSERT_TRUE(stage->waitForFinished(10000));
    EXPECT_EQ(PlayedReboot::endProcesses(root->path()), 1);
    simOk(R"({"cmd":"restExpireSessions"})");
    // Nothing waits in the controller's queue meanwhile.
    emptyTaskQueue();
    EXPECT_EQ(statusAdvice(), QStringLiteral("Staging was interrupted and no VEK process is running it. Execute "
                                             "\"stage\" command to mark it failed."));

    // No service runs in this mode: the command the advice names does the repair.
    const AgentTestRoot::Run next = runVek({QStringLiteral("-stage")});
    ASSERT_TRUE(next.finished);
    EXPECT_TRUE(next.out.contains("The interrupted staging was marked failed; request status set to StageFailed"))
        << next.out.toStdString() << "\n--- log tail:\n"
        << root->logText(QStringLiteral("vek")).right(3000).toStdString();
    EXPECT_EQ(requestStatus(), "StageFailed");
    EXPECT_FALSE(statusAdvice().contains(QStringLiteral("Staging was interrupted")));
}

TEST_F(RecoverProcessTest, ACommandLeavesAnInterruptedStageToTheServiceThatRunsElsewhere)
{
    scenario(60000);
    QProcess *stage = root->start({QStringLiteral("-stage")}, environment());
    ASSERT_GT(waitForEngineRun(), 0) << root->logText(QStringLiteral("vek")).right(3000).toStdString();
    stage->kill();
    ASSERT_TRUE(stage->waitForFinished(10000));
    EXPECT_EQ(PlayedReboot::endProcesses(root->path()), 1);
    simOk(R"({"cmd":"restExpireSessions"})");

    // The agent's service runs in another process: its cycle repairs, not this command.
    root->writeFile(QStringLiteral("/testbed/ps_fC.txt"),
                    "UID PID PPID C STIME TTY TIME CMD\nroot 4242 1 0 20:00 ? 00:00:00 /opt/vek/bin/vek /svc\n");
    const AgentTestRoot::Run next = runVek({QStringLiteral("-stage")});
    ASSERT_TRUE(next.finished);
    const QString log = root->logText(QStringLiteral("vek"));
    EXPECT_TRUE(log.contains(QStringLiteral("no recovery needed"))) << log.right(3000).toStdString();
    EXPECT_FALSE(log.contains(QStringLiteral("Successfully recovered"))) << log.right(3000).toStdString();
    EXPECT_EQ(requestStatus(), "Staging");
}

TEST_F(RecoverProcessTest, AStageRunningInAnotherProcessIsNeverRepaired)
{
    scenario(12000);
    QProcess *stage = root->start({QStringLiteral("-stage")}, environment());
    ASSERT_GT(waitForEngineRun(), 0) << root->logText(QStringLiteral("vek")).toStdString();
    ASSERT_EQ(requestStatus(), "Staging");
    // The host's list of agent processes under this root names the running stage.
    QProcess ps;
    ps.setProcessEnvironment(root->environment());
    ps.start(QStringLiteral(VEK_TESTBED_BIN "/ps"), {QStringLiteral("-fC"), QStringLiteral("vek")});
    ASSERT_TRUE(ps.waitForFinished(10000));
    const QList<QByteArray> listed = ps.readAllStandardOutput().trimmed().split('\n');
    ASSERT_EQ(listed.size(), 2) << "the header and the stage";
    EXPECT_EQ(listed.at(1).simplified().split(' ').value(1).toLongLong(), stage->processId());

    EXPECT_EQ(statusAdvice(), QStringLiteral("Staging is in progress and will take several minutes to complete"));

    // A second command meanwhile: its recovery finds the first process and writes nothing; its
    // own stage is refused by the workflow lock.
    const AgentTestRoot::Run second = runVek({QStringLiteral("-stage")});
    ASSERT_TRUE(second.finished);
    EXPECT_EQ(second.exitCode, 1);
    EXPECT_TRUE(second.out.contains("Another update operation is in progress. Staging not allowed"))
        << second.out.toStdString();
    EXPECT_TRUE(root->logText(QStringLiteral("vek")).contains(QStringLiteral("no recovery needed")));
    EXPECT_FALSE(root->logText(QStringLiteral("vek")).contains(QStringLiteral("Successfully recovered")));
    EXPECT_EQ(requestStatus(), "Staging");

    ASSERT_TRUE(stage->waitForFinished(120000));
    EXPECT_EQ(stage->exitCode(), 0) << stage->readAllStandardOutput().toStdString();
    EXPECT_EQ(requestStatus(), "Staged");
    expectCleanState();
}

TEST_F(RecoverProcessTest, AnAgentKilledMidDeployWaitsForItsEngineAndIsCompletedFromTheReport)
{
    stageTheBaseline();
    QProcess *deploy = nullptr;
    const qint64 enginePid = startDeploy(deploy, 10000);
    ASSERT_GT(enginePid, 0);
    deploy->kill();
    ASSERT_TRUE(deploy->waitForFinished(10000));
    simOk(R"({"cmd":"restExpireSessions"})");
    ASSERT_FALSE(PlayedReboot::hasEnded(enginePid)) << "the engine outlives the agent";
    listEngine(enginePid);

    // While the engine runs, the next run leaves the deploy alone (and its own is refused).
    const AgentTestRoot::Run whileRunning = runVek({QStringLiteral("-deploy")});
    ASSERT_TRUE(whileRunning.finished);
    EXPECT_EQ(whileRunning.exitCode, 1);
    EXPECT_TRUE(root->logText(QStringLiteral("vek")).contains(QStringLiteral("DORN is running; no recovery needed")));
    EXPECT_EQ(requestStatus(), "Installing");

    // The engine finishes and writes its report; the next run completes the deployment.
    ASSERT_TRUE(waitFor([&] { return PlayedReboot::hasEnded(enginePid); }, 60000));
    listEngine(0);
    ASSERT_TRUE(root->exists(QStringLiteral("/var/log/dorn/localhost/DORN_InstallDetails.xml")));
    const AgentTestRoot::Run next = runVek({QStringLiteral("-deploy")});
    ASSERT_TRUE(next.finished);
    EXPECT_EQ(requestStatus(), "Activated") << next.out.toStdString();
    const std::string messageId = resource(kSettingsPath)["MessageID"].asString();
    EXPECT_EQ(messageId.find("Failed"), std::string::npos) << messageId;
    const QString log = root->logText(QStringLiteral("vek"));
    EXPECT_TRUE(log.contains(QStringLiteral("The engine's install report exists; completing the deployment")));
    EXPECT_FALSE(log.contains(QStringLiteral("state set to InstallFailed")));
    expectCleanState();
    expectANewDeployCompletes();
}

TEST_F(RecoverProcessTest, AHostRebootedMidDeployLeavesAFailedDeployForTheService)
{
    stageTheBaseline();
    QProcess *deploy = nullptr;
    ASSERT_GT(startDeploy(deploy, 60000), 0);
    // The reboot ends the agent and its engine; the service then runs its cycle.
    const PlayedReboot::Outcome rebooted = PlayedReboot::play(*root, *sim, environment());
    ASSERT_TRUE(rebooted.ok) << rebooted.problem.toStdString();
    EXPECT_TRUE(deploy->waitForFinished(10000));
    QProcess *service = root->start({QStringLiteral("/svc")}, environment());
    ASSERT_TRUE(root->waitForLog(QStringLiteral("vekservice"),
                                 QStringLiteral("Successfully recovered from installing; state set to InstallFailed")))
        << root->logText(QStringLiteral("vekservice")).toStdString();
    ASSERT_TRUE(root->signal(service, SIGTERM)) << "it had ended";
    ASSERT_TRUE(service->waitForFinished(60000));
    EXPECT_EQ(requestStatus(), "InstallFailed");
    EXPECT_NE(resource(kSettingsPath)["MessageID"].asString().find("RecoveryDeployFailed"), std::string::npos);
    EXPECT_TRUE(statusAdvice().contains(QStringLiteral("To try again, execute \"set baselineuri=<baseline URI>\"")));
    expectCleanState();
    expectANewDeployCompletes();
}

TEST_F(RecoverProcessTest, AnAgentKilledDuringItsEnginesDeployIsLeftToTheEngineTheHostListsAndThenCompleted)
{
    // No hand-written process list: the host lists the engine while it runs.
    stageTheBaseline();
    QProcess *deploy = nullptr;
    const qint64 enginePid = startDeploy(deploy, 20000);
    ASSERT_GT(enginePid, 0);
    deploy->kill();
    ASSERT_TRUE(deploy->waitForFinished(10000));
    simOk(R"({"cmd":"restExpireSessions"})");
    ASSERT_FALSE(PlayedReboot::hasEnded(enginePid)) << "the engine outlives the agent";

    EXPECT_EQ(statusAdvice(), QStringLiteral("Deploy is in progress, user needs to wait for the operation to complete"));
    const AgentTestRoot::Run whileRunning = runVek({QStringLiteral("-deploy")});
    ASSERT_TRUE(whileRunning.finished);
    ASSERT_FALSE(PlayedReboot::hasEnded(enginePid)) << "the engine was still running meanwhile";
    EXPECT_EQ(whileRunning.exitCode, 1);
    EXPECT_TRUE(root->logText(QStringLiteral("vek")).contains(QStringLiteral("DORN is running; no recovery needed")));
    EXPECT_FALSE(root->logText(QStringLiteral("vek")).contains(QStringLiteral("state set to InstallFailed")));
    EXPECT_EQ(requestStatus(), "Installing");

    // Once the engine ended it is no longer listed; its report is there to complete from.
    ASSERT_TRUE(waitFor([&] { return PlayedReboot::hasEnded(enginePid); }, 60000));
    EXPECT_EQ(statusAdvice(), QStringLiteral("Deploy was interrupted after DORN finished. Execute \"deploy\" command "
                                             "to record its results."));
    const AgentTestRoot::Run next = runVek({QStringLiteral("-deploy")});
    ASSERT_TRUE(next.finished);
    EXPECT_TRUE(next.out.contains("The interrupted deploy is completed from the results DORN left"))
        << next.out.toStdString();
    EXPECT_EQ(requestStatus(), "Activated") << next.out.toStdString();
    expectCleanState();
}

TEST_F(RecoverProcessTest, AHostRebootedMidDeployWithoutAServiceIsMarkedFailedByTheNextDeploy)
{
    stageTheBaseline();
    QProcess *deploy = nullptr;
    ASSERT_GT(startDeploy(deploy, 60000), 0);
    const PlayedReboot::Outcome rebooted = PlayedReboot::play(*root, *sim, environment());
    ASSERT_TRUE(rebooted.ok) << rebooted.problem.toStdString();
    EXPECT_FALSE(rebooted.serviceStarted);
    EXPECT_TRUE(deploy->waitForFinished(10000));
    ASSERT_EQ(requestStatus(), "Installing");

    // Nothing runs the deploy any more, and STATUS says so and what ends it.
    EXPECT_EQ(statusAdvice(), QStringLiteral("Deploy was interrupted and neither VEK nor DORN is running it. Execute "
                                             "\"deploy\" command to mark it failed."));
    const AgentTestRoot::Run next = runVek({QStringLiteral("-deploy")});
    ASSERT_TRUE(next.finished);
    EXPECT_EQ(next.exitCode, 1);
    EXPECT_TRUE(next.out.contains("The interrupted deploy was marked failed; request status set to InstallFailed"))
        << next.out.toStdString();
    EXPECT_EQ(requestStatus(), "InstallFailed");
    const QString leadOn = statusAdvice();
    EXPECT_TRUE(leadOn.endsWith(QStringLiteral("To try again, execute \"set baselineuri=<baseline URI>\" command: the "
                                               "request returns to Pending, then execute \"stage\" or \"deploy\" or "
                                               "\"deployreboot\" command.")))
        << leadOn.toStdString();
    expectCleanState();
    expectANewDeployCompletes();
}

TEST_F(RecoverProcessTest, AScheduledStageCutShortWithTheRetryOptionIsScheduledAgainAndStagesAtTheTime)
{
    // Nothing queued on the controller: the baseline request with its schedule decides.
    emptyTaskQueue();
    merge(kAgentPath, "Mode", "autodeploy");
    merge(kAgentPath, "PollingIntervalInMinutes", 2);
    const char clock[] = "2026-01-31T12:00:00+00:00";
    ASSERT_TRUE(sim->RestSetClock(clock));
    Json::Value server;
    server["InstallState"]["State"] = "Pending";
    server["InstallType"] = "FirmwareOnly";
    server["EnableVelmQueuedUpdates"] = false;
    server["BaselineUri"] = std::string("https://repo.example/baselines/") + kImage;
    server["InstallSchedule"]["DateTime"] = "2026-01-31T12:10:00+00:00";
    server["InstallSchedule"]["ScheduleOptions"] = "StageImmediatelyAndRetryAtDeployTime";
    Json::Value request;
    request["cmd"] = "restResource";
    request["path"] = "/redfish/v1/systems/1/talvserversettings/firmwaredriverbaselinesettings/";
    request["document"] = server;
    simOk(request);
    const QStringList serviceEnvironment{QStringLiteral("VEK_TEST_TIME_SCALE=120"),
                                         QStringLiteral("VEK_RESOURCE_DIR=") + resources};

    // The service stages at once; it is killed while the engine inventories.
    scenario(60000);
    QProcess *service = root->start({QStringLiteral("/svc")}, serviceEnvironment);
    const qint64 enginePid = waitForEngineRun();
    ASSERT_GT(enginePid, 0) << root->logText(QStringLiteral("vekservice")).toStdString();
    ASSERT_EQ(requestStatus(), "Staging");
    service->kill();
    ASSERT_TRUE(service->waitForFinished(10000));
    EXPECT_EQ(PlayedReboot::endProcesses(root->path()), 1);
    simOk(R"({"cmd":"restExpireSessions"})");
    QFile::remove(root->path(AgentTestRoot::pidFile()));

    // The service starts again: its first cycle gives the request back to the schedule.
    scenario(0);
    service = root->start({QStringLiteral("/svc")}, serviceEnvironment);
    ASSERT_TRUE(waitFor([&] { return requestStatus() == "Scheduled"; }))
        << root->logText(QStringLiteral("vekservice")).toStdString();
    EXPECT_NE(resource(kSettingsPath)["MessageID"].asString().find("RecoveryStageFailed"), std::string::npos);
    EXPECT_TRUE(root->waitForLog(QStringLiteral("vekservice"),
                                 QStringLiteral("Successfully recovered from staging; state set to StageFailed")));
    EXPECT_TRUE(resource("/redfish/v1/Managers/1/VirtualMedia/2/")["Image"].isNull()) << "the medium was released";

    // At the scheduled time the schedule stages again (which a "Scheduled" request does only
    // with the retry marker) and deploys.
    ASSERT_TRUE(sim->RestSetClock("2026-01-31T12:10:00+00:00"));
    ASSERT_TRUE(waitFor([&] { return requestStatus() == "Activated"; }, 90000))
        << requestStatus() << root->logText(QStringLiteral("vekservice")).toStdString();
    int stages = 0;
    for (const QJsonObject &record : engine->runs())
        stages += record.value(QStringLiteral("operation")).toString() == QStringLiteral("stage");
    EXPECT_EQ(stages, 2) << "the scheduled run staged again";
    ASSERT_TRUE(root->signal(service, SIGTERM)) << "it had ended";
    ASSERT_TRUE(service->waitForFinished(60000));
    expectCleanState();
}

TEST_F(RecoverProcessTest, AControllerRestartedDuringADeployShowsItInProgressAndThenItsOutcome)
{
    stageTheBaseline();
    QProcess *deploy = nullptr;
    const qint64 enginePid = startDeploy(deploy, 20000);
    ASSERT_GT(enginePid, 0);
    restartController();
    if (HasFatalFailure())
        return;
    ASSERT_FALSE(PlayedReboot::hasEnded(enginePid)) << "the engine still runs";
    ASSERT_EQ(deploy->state(), QProcess::Running) << "the deploy process still holds the workflow lock";

    // While the engine runs under the deploy process, STATUS shows the deploy in progress.
    QString whole;
    EXPECT_EQ(statusValue("User Action Needed", &whole),
              QStringLiteral("Deploy is in progress, user needs to wait for the operation to complete"))
        << whole.toStdString();
    ASSERT_FALSE(PlayedReboot::hasEnded(enginePid)) << "the engine was still running meanwhile";
    EXPECT_EQ(requestStatus(), "Installing");

    // The deploy ends, recorded on the restarted controller, and STATUS shows its outcome: the
    // baseline needs no reboot.
    ASSERT_TRUE(deploy->waitForFinished(90000));
    const QByteArray out = deploy->readAllStandardOutput();
    EXPECT_EQ(deploy->exitCode(), 0) << out.toStdString();
    EXPECT_TRUE(out.contains("Deployment successful")) << out.toStdString();
    EXPECT_EQ(requestStatus(), "Activated");
    EXPECT_EQ(statusValue("User Action Needed", &whole),
              QStringLiteral("None. Activation is complete and node is updated with the current baseline"))
        << whole.toStdString();
    EXPECT_TRUE(statusValue("Task Status").endsWith(QStringLiteral("Deploy:Activated")));
    expectCleanState();
    expectANewDeployCompletes();
}

}  // namespace
