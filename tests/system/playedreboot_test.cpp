// The played reboot of a test root: the root's processes (the agent's service, the stand-in
// engine with its child, a detached stand-in tool) end, the simulator boots again, the boot
// time moves past the agent's tolerance and the registered service starts again.
#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QJsonObject>
#include <QProcess>
#include <QThread>

#include <csignal>
#include <memory>
#include <string>

#include "agenttestroot.h"
#include "boottime.h"
#include "dornsimfixture.h"
#include "playedreboot.h"
#include "systemsimulator.h"

namespace {

// Handed to the first service at its start and to play() for the service of the new boot, so both
// run with the same setting.
const char kTimeScale[] = "VEK_TEST_TIME_SCALE=60";

class PlayedRebootTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        root = std::make_unique<AgentTestRoot>();
        startSystemSimulator(*root, sim);
    }
    // The root's processes end first, while the root and the simulator still exist; then the
    // simulator stops, and the root it was started on goes last. endProcesses() gives a count, so
    // 0 is a good result and a negative one a failure. The simulator may be absent if SetUp did
    // not get that far.
    void TearDown() override
    {
        EXPECT_GE(PlayedReboot::endProcesses(root->path()), 0);
        if (sim) {
            std::string problem;
            EXPECT_TRUE(sim->Stop(&problem)) << problem;
        }
        sim.reset();
        root.reset();
    }
    // Text that is empty or no number gives 0, which alive() takes as not running.
    qint64 servicePid() const { return root->readFile(AgentTestRoot::pidFile()).trimmed().toLongLong(); }
    static bool alive(qint64 pid) { return pid > 0 && !PlayedReboot::hasEnded(pid); }

    // Declared before the simulator, so that it is also destroyed after it if TearDown does not
    // reset the two.
    std::unique_ptr<AgentTestRoot> root;
    std::unique_ptr<velmsim::Harness> sim;
};

TEST_F(PlayedRebootTest, TheRootsProcessesEndAndTheRegisteredServiceStartsInANewBoot)
{
    // The init script makes the service count as registered; the second test leaves it out and
    // expects no service after the reboot.
    root->writeFile(QStringLiteral("/opt/vek/bin/vekd.sh"), "#!/bin/sh\n", 0755);
    const QDateTime previousBoot = QDateTime::currentDateTime().addSecs(-3600);
    PlayedReboot::setBootTime(*root, previousBoot);
    QProcess *service = root->start({QStringLiteral("/svc")}, {QString::fromLatin1(kTimeScale)});
    ASSERT_TRUE(root->waitForLog(QStringLiteral("vekservice"), QStringLiteral("Running automode on service start")));
    // Taken while the service runs: QProcess gives 0 as the id once the process has ended, and the
    // later comparison with the new service's pid would say nothing.
    const qint64 firstService = service->processId();
    // A hanging engine with a child of its own, and a detached tool.
    const DornSimFixture engine(root->path());
    engine.writeScenario(
        QJsonObject{{QStringLiteral("version"), QJsonObject{{QStringLiteral("hang"), true}, {QStringLiteral("spawnChild"), true}}}});
    QProcess dorn;
    dorn.setProcessEnvironment(root->environment());
    dorn.start(DornSimFixture::binary(), {QStringLiteral("-v")});
    ASSERT_TRUE(dorn.waitForStarted());
    qint64 tool = 0;
    // With exec the shell becomes the sleep itself, so the pid in tool is the one to signal. Its
    // working directory is the root but its environment is the test's own, and it must survive the
    // reboot.
    ASSERT_TRUE(QProcess::startDetached(QStringLiteral("/bin/sh"), {QStringLiteral("-c"), QStringLiteral("exec sleep 600")},
                                        root->path(), &tool));
    // startDetached keeps the caller's environment: give the tool the root's by hand.
    QProcess toolWithRoot;
    toolWithRoot.setProcessEnvironment(root->environment());
    toolWithRoot.setProgram(QStringLiteral("/bin/sleep"));
    toolWithRoot.setArguments({QStringLiteral("600")});
    qint64 rootTool = 0;
    ASSERT_TRUE(toolWithRoot.startDetached(&rootTool));
    // The engine's record names its child once the child runs.
    qint64 engineChild = 0;
    QElapsedTimer waited;
    waited.start();
    // A record without the child's pid reads as 0 and keeps the loop going, for ten seconds at
    // most. A timeout shows in the EXPECT_GT on engineChild below.
    while ((engineChild = engine.run(1).value(QStringLiteral("childPid")).toVariant().toLongLong()) <= 0 &&
           waited.elapsed() < 10000)
        QThread::msleep(20);

    const PlayedReboot::Outcome outcome = PlayedReboot::play(*root, *sim, {QString::fromLatin1(kTimeScale)});
    ASSERT_TRUE(outcome.ok) << outcome.problem.toStdString();
    // The four are the service, the engine, the engine's child and the tool with the root's
    // environment.
    EXPECT_GE(outcome.endedProcesses, 4);
    EXPECT_TRUE(service->waitForFinished(5000));
    EXPECT_TRUE(dorn.waitForFinished(5000));
    EXPECT_FALSE(alive(rootTool));
    // Needed before the next check, since alive(0) is false and would pass without a child.
    EXPECT_GT(engineChild, 0);
    EXPECT_FALSE(alive(engineChild));
    EXPECT_TRUE(alive(tool)) << "a process without the root's environment is not the host's";
    ::kill(static_cast<pid_t>(tool), SIGKILL);

    EXPECT_TRUE(CBootTime::isRebootedSince(CBootTime::format(previousBoot), PlayedReboot::bootTime(*root)));
    // The new boot lies 60 seconds back, with two seconds of leeway for the time the test takes.
    // With the previous boot an hour ago, that is well after it.
    EXPECT_LE(qAbs(PlayedReboot::bootTime(*root).secsTo(QDateTime::currentDateTime().addSecs(-60))), 2);
    EXPECT_EQ(sim->Command(R"({"cmd":"blackbox"})")["boot"].asInt(), 2);

    EXPECT_TRUE(outcome.serviceStarted);
    ASSERT_TRUE(root->waitForFile(AgentTestRoot::pidFile())) << "the boot starts the registered service";
    EXPECT_NE(servicePid(), firstService);
    EXPECT_TRUE(alive(servicePid()));
}

TEST_F(PlayedRebootTest, ANewBootFollowsARecentOneBeyondTheToleranceRunsPendingVersionsAndStartsNoUnregisteredService)
{
    // Ten seconds ago, so a boot time of now minus 60 would lie before the previous one. The
    // expected time is the previous boot plus 6 seconds, that is about 4 seconds ago.
    const QDateTime previousBoot = QDateTime::currentDateTime().addSecs(-10);
    PlayedReboot::setBootTime(*root, previousBoot);
    const DornSimFixture engine(root->path());
    const QJsonObject nic{{QStringLiteral("version"), QStringLiteral("3.0")}};
    engine.writeInstalled(QJsonObject{
        {QStringLiteral("BIOS"), QJsonObject{{QStringLiteral("version"), QStringLiteral("1.0")},
                                             {QStringLiteral("filename"), QStringLiteral("Bios_A01.rpm")},
                                             {QStringLiteral("pending"), QStringLiteral("2.0")},
                                             {QStringLiteral("rebootsAtDeploy"), 0}}},
        {QStringLiteral("NIC"), nic}});
    const PlayedReboot::Outcome outcome = PlayedReboot::play(*root, *sim);
    ASSERT_TRUE(outcome.ok) << outcome.problem.toStdString();
    // No process was started under this root, so there is none to end.
    EXPECT_EQ(outcome.endedProcesses, 0);
    EXPECT_EQ(PlayedReboot::bootTime(*root).toSecsSinceEpoch(), previousBoot.toSecsSinceEpoch() + 6);
    EXPECT_TRUE(CBootTime::isRebootedSince(CBootTime::format(previousBoot), outcome.bootTime));
    EXPECT_FALSE(outcome.serviceStarted);
    EXPECT_FALSE(root->exists(AgentTestRoot::pidFile()));
    // The deployed version runs; the rest stays as it was.
    EXPECT_EQ(outcome.activated, QStringList{QStringLiteral("BIOS")});
    // Activation moves "pending" into "version" and drops "pending" and "rebootsAtDeploy"; the
    // file name stays. The extra parentheses keep the commas inside the braces from splitting the
    // macro's arguments.
    EXPECT_EQ(engine.installed().value(QStringLiteral("BIOS")).toObject(),
              (QJsonObject{{QStringLiteral("version"), QStringLiteral("2.0")},
                           {QStringLiteral("filename"), QStringLiteral("Bios_A01.rpm")}}));
    EXPECT_EQ(engine.installed().value(QStringLiteral("NIC")).toObject(), nic);
}

}  // namespace
