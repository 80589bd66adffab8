// Starts of the built vek as its own process under a test root, against the controller
// simulator (a child process): the role of the first argument, the refusals of the start-up,
// the commands that run, the service's stop on SIGTERM and SIGUSR1 (also during its start and
// with the log store gone, when its pid file still comes at once and a stop command in its
// first seconds ends it at once), and no password in the process list or the logs. The service runs with the clock seam's time scale.
#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QThread>

#include <json/reader.h>

#include <csignal>
#include <memory>
#include <sys/types.h>

#include "agenttestroot.h"
#include "harness.h"
#include "systemsimulator.h"
#include "timebound.h"
#include "waitfor.h"

namespace {

// The agent's fixed waits that the time bounds below add up (real time: those services run
// without the time scale).
// The start's window for its first reach for the controller's log store, which the -stop
// command's first reach has too.
constexpr qint64 kStartWritesMs = 1000;
// The window of the service's own controller writes once it is asked to stop.
constexpr qint64 kStopWritesMs = 5000;
// The channel library's wait between closing a channel and freeing it (once for both).
constexpr qint64 kChannelCloseMs = 1000;
// The -stop command's fixed wait for the service after asking it to stop.
constexpr qint64 kStopCommandWaitMs = 20000;
// One slice of the service's wait between its ticks.
constexpr qint64 kWaitSliceMs = 5000;

const char kTimeScale[] = "VEK_TEST_TIME_SCALE=60";
const char kInvalid[] =
    "Command or parameter(s) is invalid or out-of-range. Use vek /help to get available commands and syntax.";

class VekStartTest : public ::testing::Test
{
protected:
    void TearDown() override
    {
        if (sim) {
            std::string problem;
            EXPECT_TRUE(sim->Stop(&problem)) << problem;
        }
        sim.reset();
        root.reset();
    }

    void makeRoot(AgentTestRoot::Crypto crypto = AgentTestRoot::Crypto::Linked)
    {
        root = std::make_unique<AgentTestRoot>(crypto);
    }
    // The controller simulator for the root, taking the agent's login without credentials.
    void startSimulator() { startSystemSimulator(*root, sim); }
    // Starts the service, waits for its pid file and polling loop, then stops it with `signal`:
    // it ends with 0 and its pid file is gone.
    void serviceStartsAndStops(const QStringList &arguments, int signal = SIGTERM)
    {
        const auto count = [&](const char *text) { return root->logText(QStringLiteral("vekservice")).count(QLatin1String(text)); };
        const int logsBefore = count("Starting polling loop");
        const int cyclesBefore = count("Running automode on service start");
        QProcess *service = root->start(arguments, {QString::fromLatin1(kTimeScale)});
        ASSERT_TRUE(root->waitForFile(AgentTestRoot::pidFile())) << "no pid file";
        // This service's first cycle, not an earlier one's line in the same log.
        ASSERT_TRUE(waitFor([&] { return count("Running automode on service start") > cyclesBefore; }, 20000));
        EXPECT_EQ(count("Starting polling loop"), logsBefore + 1);
        ASSERT_TRUE(root->signal(service, signal)) << "it had ended";
        ASSERT_TRUE(service->waitForFinished(30000)) << "the service did not stop";
        EXPECT_EQ(service->exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(service->exitCode(), 0);
        EXPECT_FALSE(root->exists(AgentTestRoot::pidFile()));
    }
    static bool holds(const QByteArray &out, const char *text) { return out.contains(text); }
    static Json::Value parse(const std::string &text)
    {
        Json::Value value;
        const std::unique_ptr<Json::CharReader> reader(Json::CharReaderBuilder().newCharReader());
        reader->parse(text.data(), text.data() + text.size(), &value, nullptr);
        return value;
    }

    std::unique_ptr<AgentTestRoot> root;
    std::unique_ptr<velmsim::Harness> sim;
};

TEST_F(VekStartTest, AnUnsupportedServerIsRefusedBeforeAnyLog)
{
    makeRoot();
    root->writeFile(QStringLiteral("/testbed/lspci_p.txt"), "0000:00:00.0 0600: 8086:1237 (rev 02) Subsystem: 8086:1237\n");
    const AgentTestRoot::Run run = root->run({QStringLiteral("-version")});
    ASSERT_TRUE(run.finished);
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_TRUE(holds(run.out, "VEK is not supported on pre-Tier10(Tier9/Tier8) systems.")) << run.out.toStdString();
    EXPECT_TRUE(root->logFiles().isEmpty()) << root->logFiles().join(QLatin1Char(' ')).toStdString();
}

TEST_F(VekStartTest, WithoutTheCryptoLibraryNothingRuns)
{
    makeRoot(AgentTestRoot::Crypto::Missing);
    const AgentTestRoot::Run run = root->run({QStringLiteral("-version")});
    ASSERT_TRUE(run.finished);
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_TRUE(holds(run.out, "Error While loading OpenSSL library"));
    EXPECT_FALSE(holds(run.out, "version 4.6.0"));
    EXPECT_TRUE(root->logText(QStringLiteral("vek")).contains(QStringLiteral("Error While loading OpenSSL library")));
}

TEST_F(VekStartTest, HelpVersionExportConfigAndIsSelfUpdateRunOnDemand)
{
    makeRoot();
    startSimulator();
    AgentTestRoot::Run run = root->run({QStringLiteral("-version")});
    EXPECT_EQ(run.exitCode, 0);
    EXPECT_TRUE(holds(run.out, "version 4.6.0")) << run.out.toStdString();
    run = root->run({QStringLiteral("/HELP")});
    EXPECT_EQ(run.exitCode, 0);
    EXPECT_TRUE(holds(run.out, "EXPORTCONFIG"));
    const QString file = root->path(QStringLiteral("/exported.cfg"));
    run = root->run({QStringLiteral("-exportconfig"), file});
    EXPECT_EQ(run.exitCode, 0) << run.out.toStdString();
    EXPECT_TRUE(QFile::exists(file));

    // ISSELFUPDATE answers by the word it prints and ends with status 1 whatever it says. As the
    // first command of a fresh install it asks for the service's start before (there is no
    // init script here).
    run = root->run({QStringLiteral("-isselfupdate")});
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_EQ(run.out,
              "Failed to get details of VEK Service; VEK may not be registered as a service\nRegistration failed\nno\n")
        << run.out.toStdString();
    EXPECT_FALSE(root->logText(QStringLiteral("vek")).contains(QStringLiteral("Application error")));
    EXPECT_FALSE(root->exists(AgentTestRoot::pidFile()));
}

TEST_F(VekStartTest, EveryStartMakesItsApplicationOnTheProgramsMainThread)
{
    // The start-up probes run on two threads; the one that made the application must stay
    // Qt's main thread whichever probe starts first (a lost race showed in a few starts of 50).
    makeRoot();
    for (int i = 0; i < 50; ++i) {
        const AgentTestRoot::Run run = root->run({QStringLiteral("-version")});
        ASSERT_TRUE(run.finished);
        ASSERT_EQ(run.exitCode, 0) << run.err.toStdString();
        ASSERT_FALSE(holds(run.err, "not created in the main() thread")) << "start " << i << ": " << run.err.toStdString();
    }
}

TEST_F(VekStartTest, TheFirstArgumentDecidesTheRole)
{
    makeRoot();
    startSimulator();
    serviceStartsAndStops({});
    serviceStartsAndStops({QStringLiteral("/SVC")});
    serviceStartsAndStops({QString(), QStringLiteral("-version")});
    serviceStartsAndStops({QStringLiteral("--x/svcy")});

    // A command word first and "/svc" later: a command, logged under "vek".
    const AgentTestRoot::Run run = root->run({QStringLiteral("-stage"), QStringLiteral("/svc")});
    ASSERT_TRUE(run.finished);
    EXPECT_FALSE(root->exists(AgentTestRoot::pidFile()));
    EXPECT_TRUE(root->logText(QStringLiteral("vek")).contains(QStringLiteral("Arguments=-stage")));
    EXPECT_TRUE(root->logText(QStringLiteral("vek")).contains(QStringLiteral("Executing OnDemand mode command")));
    EXPECT_TRUE(holds(run.out, kInvalid)) << "STAGE takes no parameter /svc";
}

TEST_F(VekStartTest, TheStoredOnDemandModeKeepsAStartWithoutArgumentsOnDemandExceptOn700)
{
    makeRoot();
    startSimulator();
    root->writeFile(QStringLiteral("/opt/vek/vital/CVEKData.json"), R"({"Mode":"ondemand","IsSelfUpdate":false})");
    const AgentTestRoot::Run run = root->run({});
    ASSERT_TRUE(run.finished);
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_TRUE(holds(run.out, kInvalid)) << run.out.toStdString();
    EXPECT_FALSE(root->exists(AgentTestRoot::pidFile()));
    EXPECT_TRUE(root->logText(QStringLiteral("vekservice")).contains(QStringLiteral("Executing OnDemand mode command")));

    root->writeFile(QStringLiteral("/testbed/vmware_version"), "7.0.0");
    root->writeFile(QStringLiteral("/opt/vek/vital/CVEKData.json"), R"({"Mode":"ondemand","IsSelfUpdate":false})");
    serviceStartsAndStops({});
}

TEST_F(VekStartTest, TheInstallerLockRefusesCommandsNotTheInstallerNorTheService)
{
    makeRoot();
    startSimulator();
    root->writeFile(QStringLiteral("/tmp/installer.lock"), "");
    AgentTestRoot::Run run = root->run({QStringLiteral("-version")});
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_TRUE(holds(run.out, "VEK installation is in progress, please retry the command later."));
    EXPECT_FALSE(holds(run.out, "version 4.6.0"));

    // Only the first argument is looked at.
    run = root->run({QStringLiteral("-version"), QStringLiteral("-installer")});
    EXPECT_EQ(run.exitCode, 1);
    run = root->run({QStringLiteral("-installer"), QStringLiteral("-version")});
    EXPECT_EQ(run.exitCode, 0) << run.out.toStdString();
    EXPECT_TRUE(holds(run.out, "version 4.6.0"));
    serviceStartsAndStops({});

    // A link in the temporary directory is nobody's lock.
    QFile::remove(root->path(QStringLiteral("/tmp/installer.lock")));
    ASSERT_TRUE(QFile::link(root->path(QStringLiteral("/opt/vek/bin/vek")), root->path(QStringLiteral("/tmp/installer.lock"))));
    run = root->run({QStringLiteral("-version")});
    EXPECT_EQ(run.exitCode, 0);
    EXPECT_TRUE(root->logText(QStringLiteral("vek")).contains(QStringLiteral("not a regular file owned by root or the agent's user")));
}

TEST_F(VekStartTest, MigrateDbAlwaysEndsWithOne)
{
    makeRoot();
    const AgentTestRoot::Run run = root->run({QStringLiteral("-migratedb")});
    ASSERT_TRUE(run.finished);
    EXPECT_EQ(run.exitCode, 1);
}

TEST_F(VekStartTest, SigtermAndSigusr1EachEndTheServiceWithZero)
{
    makeRoot();
    startSimulator();
    serviceStartsAndStops({QStringLiteral("/svc")}, SIGTERM);
    serviceStartsAndStops({QStringLiteral("/svc")}, SIGUSR1);
    // With the time scale the five-minute polling interval passes within seconds; a second
    // service is refused while the first holds the pid file.
    QProcess *first = root->start({QStringLiteral("/svc")}, {QStringLiteral("VEK_TEST_TIME_SCALE=600")});
    ASSERT_TRUE(root->waitForFile(AgentTestRoot::pidFile()));
    ASSERT_TRUE(root->waitForLog(QStringLiteral("vekservice"), QStringLiteral("Polling interval reached"), 30000));
    const AgentTestRoot::Run second = root->run({QStringLiteral("/svc")});
    EXPECT_EQ(second.exitCode, 1);
    EXPECT_TRUE(holds(second.out, "Another Instance of iVek service is running already."));
    EXPECT_TRUE(root->exists(AgentTestRoot::pidFile()));
    ASSERT_TRUE(root->signal(first, SIGTERM)) << "it had ended";
    ASSERT_TRUE(first->waitForFinished(30000));
    EXPECT_EQ(first->exitCode(), 0);
}

TEST_F(VekStartTest, NoPasswordInTheProcessListOrTheLogs)
{
    makeRoot();
    startSimulator();
    root->writeFile(QStringLiteral("/certs/client.pem"), "not a certificate");
    QProcess *command = root->start({QStringLiteral("-status"), QStringLiteral("VELMUSERNAME=admin"),
                                     QStringLiteral("VelmPassword=topsecret"),
                                     QStringLiteral("VELMCERTIFICATE=") + root->path(QStringLiteral("/certs/client.pem"))});
    // The command waits at the first prompt, for the key path: its arguments are copied and
    // scrubbed by then.
    ASSERT_TRUE(root->waitForLog(QStringLiteral("vek"), QStringLiteral("In handleVELMCredentials()")));
    QThread::msleep(200);
    ASSERT_EQ(command->state(), QProcess::Running);
    QFile cmdline(QStringLiteral("/proc/%1/cmdline").arg(command->processId()));
    ASSERT_TRUE(cmdline.open(QIODevice::ReadOnly));
    const QByteArray shown = cmdline.readAll();
    EXPECT_TRUE(shown.contains("VelmPassword=")) << "the key stays";
    EXPECT_FALSE(shown.contains("topsecret"));
    command->write("\n");
    command->closeWriteChannel();
    ASSERT_TRUE(command->waitForFinished(60000));
    // STATUS itself runs after the credential prompts and ends with 0.
    EXPECT_EQ(command->exitCode(), 0);
    EXPECT_TRUE(command->readAllStandardOutput().contains("Enter private key path :"));
    for (const QString &name : root->logFiles()) {
        EXPECT_FALSE(root->readFile(QStringLiteral("/opt/vek/tmp/") + name).contains("topsecret")) << name.toStdString();
    }
}

TEST_F(VekStartTest, AServiceRunWithoutAnAgentDocumentKeepsItsStagingDirectoryBelowTheRoot)
{
    makeRoot();
    startSimulator();
    QProcess *service = root->start({QStringLiteral("/svc")}, {QString::fromLatin1(kTimeScale)});
    ASSERT_TRUE(root->waitForFile(AgentTestRoot::pidFile())) << "no pid file";
    // The first cycle registers the provider and checks (and makes) the staging directory.
    ASSERT_TRUE(root->waitForLog(QStringLiteral("vekservice"), QStringLiteral("Running automode on service start")));
    ASSERT_TRUE(root->signal(service, SIGTERM)) << "it had ended";
    ASSERT_TRUE(service->waitForFinished(30000));
    EXPECT_TRUE(root->logText(QStringLiteral("vekservice")).contains(QStringLiteral("Staging dir path is")));

    const QString below = root->path() + QLatin1Char('/');
    const Json::Value local = parse(root->readFile(QStringLiteral("/opt/vek/vital/CVEKData.json")).toStdString());
    const QString staging = QString::fromStdString(local["StagingDirectory"].asString());
    EXPECT_TRUE(staging.startsWith(below)) << staging.toStdString();
    EXPECT_TRUE(QFileInfo(staging).isDir()) << staging.toStdString();
    const Json::Value agent =
        sim->Command(R"({"cmd":"restResource","path":"/redfish/v1/systems/1/talvvek/"})")["document"];
    const QString controller = QString::fromStdString(agent["StagingDirectory"].asString());
    EXPECT_TRUE(controller.startsWith(below)) << controller.toStdString();
}

TEST_F(VekStartTest, AStopDuringATickEndsTheServiceWithoutAnotherSleep)
{
    makeRoot();
    startSimulator();
    // Real time: one slice of the service's wait is five seconds.
    QProcess *service = root->start({QStringLiteral("/svc")});
    ASSERT_TRUE(root->waitForLog(QStringLiteral("vekservice"), QStringLiteral("Starting polling loop"), 30000));
    // The signal arrives while the first tick runs, before the wait's sleep begins.
    QElapsedTimer sinceStop;
    sinceStop.start();
    ASSERT_TRUE(root->signal(service, SIGTERM)) << "it had ended";
    ASSERT_TRUE(service->waitForFinished(30000));
    EXPECT_EQ(service->exitCode(), 0);
    // The rest of the tick and the closing of the controller channels (REST and log store,
    // one close wait for both); a further slice of the wait would add a slice to that, which
    // is the margin here.
    static_assert(kWaitSliceMs >= kBusyMachineMarginMs, "a slice is margin enough");
    EXPECT_LT(sinceStop.elapsed(), kChannelCloseMs + kWaitSliceMs) << "the rest of the tick only, no five-second sleep after it";
}

TEST_F(VekStartTest, AStopWithTheControllerGoneMidCycleEndsTheServiceWithinItsWriteWindow)
{
    makeRoot();
    startSimulator();
    // Real time: the channel's and the REST layer's waits are as long as in an installation.
    QProcess *service = root->start({QStringLiteral("/svc")});
    ASSERT_TRUE(root->waitForFile(AgentTestRoot::pidFile())) << "no pid file";
    ASSERT_TRUE(root->waitForLog(QStringLiteral("vekservice"), QStringLiteral("Running automode on service start"),
                                 30000));
    // The controller goes away while the first cycle talks to it; the cycle's next calls wait
    // for a controller that does not answer.
    ASSERT_GT(sim->Pid(), 0) << "the simulator runs as a process of its own";
    ::kill(sim->Pid(), SIGKILL);
    sim->Stop();
    sim.reset();
    QThread::msleep(1500);
    ASSERT_EQ(service->state(), QProcess::Running);
    QElapsedTimer sinceStop;
    sinceStop.start();
    ASSERT_TRUE(root->signal(service, SIGTERM)) << "it had ended";
    const bool ended = service->waitForFinished(30000);
    const qint64 took = sinceStop.elapsed();
    ASSERT_TRUE(ended) << "the service did not stop";
    // The stop's writes to a controller that does not answer have their window, then the
    // channels close.
    EXPECT_LT(took, timeBoundMs(kStopWritesMs + kChannelCloseMs)) << "from SIGTERM to the end of the process";
    EXPECT_EQ(service->exitCode(), 0);
    EXPECT_FALSE(root->exists(AgentTestRoot::pidFile()));
    const Json::Value local = parse(root->readFile(QStringLiteral("/opt/vek/vital/CVEKData.json")).toStdString());
    EXPECT_EQ(local["ServiceState"].asString(), "Stopped");
    EXPECT_TRUE(root->logText(QStringLiteral("vekservice")).contains(QStringLiteral("received kill signal")));
}

TEST_F(VekStartTest, WithTheLogStoreGoneThePidFileAppearsAfterTheStartsWindowAndAStopEndsTheService)
{
    makeRoot();
    startSimulator();
    // Every request of the controller's log store goes unanswered; the REST road answers.
    sim->Command(R"({"cmd":"fault","kind":"drop","command":0,"count":1000000})");
    // Real time: the channel's waits are as long as in an installation.
    QElapsedTimer sinceStart;
    sinceStart.start();
    QProcess *service = root->start({QStringLiteral("/svc")});
    ASSERT_TRUE(root->waitForFile(AgentTestRoot::pidFile(), 60000)) << "no pid file";
    // The start's first reach for the log store has its window; the pid file follows.
    EXPECT_LT(sinceStart.elapsed(), timeBoundMs(kStartWritesMs)) << "from the start of the process to its pid file";
    const qint64 pid = root->waitForServicePid();
    ASSERT_EQ(pid, service->processId());

    // Meanwhile a second service is refused.
    const AgentTestRoot::Run second = root->run({QStringLiteral("/svc")}, {}, 30000);
    ASSERT_TRUE(second.finished);
    EXPECT_EQ(second.exitCode, 1);
    EXPECT_TRUE(holds(second.out, "Another Instance of iVek service is running already.")) << second.out.toStdString();

    // The init script's stop in the service's first seconds: SIGTERM to the pid file's process.
    QElapsedTimer sinceStop;
    sinceStop.start();
    ASSERT_TRUE(root->signal(pid, SIGTERM)) << "it had ended";
    ASSERT_TRUE(service->waitForFinished(60000)) << "the service did not stop";
    // The stop's own records to the store that does not answer have their window.
    EXPECT_LT(sinceStop.elapsed(), timeBoundMs(kStopWritesMs + kChannelCloseMs)) << "from SIGTERM to the end of the process";
    EXPECT_EQ(service->exitCode(), 0);
    EXPECT_FALSE(root->exists(AgentTestRoot::pidFile()));
}

TEST_F(VekStartTest, WithTheLogStoreGoneAStopCommandInTheServicesFirstSecondsEndsItWithinItsWriteWindows)
{
    makeRoot();
    // The init script that makes the service count as installed, for the stop command.
    root->writeFile(QStringLiteral("/opt/vek/bin/vekd.sh"), "#!/bin/sh\n", 0755);
    startSimulator();
    // Every request of the controller's log store goes unanswered; the REST road answers.
    sim->Command(R"({"cmd":"fault","kind":"drop","command":0,"count":1000000})");
    // Real time: the channel's waits are as long as in an installation.
    QProcess *service = root->start({QStringLiteral("/svc")});
    ASSERT_TRUE(root->waitForFile(AgentTestRoot::pidFile(), 60000)) << "no pid file";
    const qint64 pid = root->waitForServicePid();
    EXPECT_EQ(pid, service->processId());

    // The stop command at once, in the service's first seconds.
    QElapsedTimer sinceStop;
    sinceStop.start();
    QProcess *stop = root->start({QStringLiteral("-stop")});
    ASSERT_TRUE(service->waitForFinished(120000)) << "the service did not stop";
    // The command's first reach for the store has the start's window, the service's stop
    // writes theirs.
    EXPECT_LT(sinceStop.elapsed(), timeBoundMs(kStartWritesMs + kStopWritesMs + kChannelCloseMs))
        << "from the start of the stop command to the end of the service";
    EXPECT_EQ(service->exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(service->exitCode(), 0);
    EXPECT_FALSE(root->exists(AgentTestRoot::pidFile()));
    ASSERT_TRUE(stop->waitForFinished(180000)) << "the stop command did not end";
    // Its own record after the service ended has the short window too: the command's fixed
    // wait for the service and little more.
    EXPECT_LT(sinceStop.elapsed(), timeBoundMs(kStartWritesMs + kStopCommandWaitMs + kStartWritesMs))
        << "from the start of the stop command to its end";
    const QByteArray out = stop->readAllStandardOutput();
    EXPECT_EQ(stop->exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(stop->exitCode(), 0) << out.toStdString();
    EXPECT_TRUE(holds(out, "VEK Service is running; stopping it\n")) << out.toStdString();
    EXPECT_TRUE(out.endsWith("VEK Service stopped successfully\n")) << out.toStdString();
}

TEST_F(VekStartTest, AStopDuringTheStartsRecordIsHonoured)
{
    makeRoot();
    startSimulator();
    sim->Command(R"({"cmd":"fault","kind":"drop","command":0,"count":1000000})");
    QProcess *service = root->start({QStringLiteral("/svc")});
    // The signal comes while the start waits for the log store, before the pid file.
    ASSERT_TRUE(root->waitForLog(QStringLiteral("vekservice"), QStringLiteral("Service started"), 10000));
    QElapsedTimer sinceStop;
    sinceStop.start();
    ASSERT_TRUE(root->signal(service, SIGTERM)) << "it had ended";
    ASSERT_TRUE(service->waitForFinished(60000)) << "the service did not stop";
    // The start's wait for the store ends with the stop; the stop's records have their window.
    EXPECT_LT(sinceStop.elapsed(), timeBoundMs(kStopWritesMs + kChannelCloseMs)) << "from SIGTERM to the end of the process";
    EXPECT_EQ(service->exitCode(), 0);
    EXPECT_FALSE(root->exists(AgentTestRoot::pidFile()));
    const QString log = root->logText(QStringLiteral("vekservice"));
    EXPECT_TRUE(log.contains(QStringLiteral("received kill signal")));
    EXPECT_FALSE(log.contains(QStringLiteral("Running automode on service start"))) << "no cycle after the stop";
}

}  // namespace
