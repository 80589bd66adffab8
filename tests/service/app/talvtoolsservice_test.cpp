// The service loop in virtual time against the controller simulator: ticks and cycles, the
// schedule threshold, the self-update hold, the update modes, the stop and the pid file.
#include "applicationtest.h"

#ifdef VEK_TESTBED

#include <QFile>
#include <QFileInfo>

#include <csignal>
#include <stdexcept>
#include <sys/file.h>
#include <sys/wait.h>
#include <fcntl.h>
#include <unistd.h>

#include "clock.h"
#include "commandindex.h"
#include "constants.h"
#include "global.h"

namespace {

const QString kAgent = QStringLiteral("CVEKData");
const QString kSettings = QStringLiteral("CVEKSettingsData");
const QString kPidFile = QStringLiteral("/var/run/vmware/daemon-vek-vek.pid");

class ServiceTest : public ApplicationSimTest
{
protected:
    void SetUp() override
    {
        ApplicationSimTest::SetUp();
        if (HasFatalFailure())
            return;
        registerProvider();
        record(CommandIndex::Deploy, 0);
        record(CommandIndex::DeployReboot, 0);
    }
    // Ticks, each followed by the wait, until `untilMs` of virtual time have passed.
    void tickUntil(qint64 untilMs, const std::function<void()> &afterTick = {})
    {
        while (virtualClock.monotonicMs() < untilMs) {
            app->serviceTick();
            if (afterTick)
                afterTick();
            app->waitForPollingInterval();
        }
    }
    // The interval on the controller and locally (a cycle copies the controller's namespace).
    void setInterval(int minutes)
    {
        ASSERT_EQ(app->metadataInterface()->setInteger(AGENT_NAMESPACE, QStringLiteral("PollingIntervalInMinutes"),
                                                       minutes),
                  0);
    }
    // After the first tick, ticks with a waiting schedule until the polling threshold is
    // reached: the virtual milliseconds that took (0 when not within 1,000,000 ms).
    qint64 firstThresholdWithWaitingSchedule(int minutes)
    {
        setInterval(minutes);
        app->serviceTick();
        const qint64 start = virtualClock.monotonicMs();
        while (virtualClock.monotonicMs() - start < 1000000) {
            app->waitForPollingInterval();
            app->jsonInterface()->setScheduleStatus(2);
            app->serviceTick();
            if (logCount(QStringLiteral("Polling interval reached")) > 0)
                return virtualClock.monotonicMs() - start;
        }
        return 0;
    }
    int cycles() const { return logCount(QStringLiteral("Mode of update is detected as")); }
    void setRemote(const QString &member, const QString &value)
    {
        ASSERT_EQ(app->metadataInterface()->setString(AGENT_NAMESPACE, member, value), 0);
    }
};

TEST_F(ServiceTest, TheFirstTickRunsACycleAndLaterCyclesComeAtTheInterval)
{
    setInterval(5);
    app->serviceTick();
    const QString first = logText();
    EXPECT_TRUE(first.contains(QStringLiteral("Running automode on service start")));
    EXPECT_TRUE(first.contains(QStringLiteral("OS and Velm details:")));
    EXPECT_TRUE(first.contains(QStringLiteral("PollingIntervalInMinutes=5 minutes")));
    EXPECT_EQ(cycles(), 1);
    app->waitForPollingInterval();
    qint64 second = 0;
    tickUntil(3600000, [&] {
        if (!second && cycles() == 2)
            second = virtualClock.monotonicMs();
    });
    EXPECT_GE(second, 300000);
    EXPECT_LT(second, 320000);
    EXPECT_GE(cycles(), 11);
    EXPECT_LE(cycles(), 13);
    EXPECT_EQ(app->jsonInterface()->getString(kAgent, QStringLiteral("ServiceState")), QStringLiteral("Running"));
}

TEST_F(ServiceTest, AWaitingScheduleShortensIntervalFifteenToTenMinutes)
{
    const qint64 reached = firstThresholdWithWaitingSchedule(15);
    EXPECT_GE(reached, 600000);
    EXPECT_LT(reached, 620000);
    EXPECT_TRUE(logText().contains(QStringLiteral("Polling interval is 15 and there is a schedule deploy pending")));
}

TEST_F(ServiceTest, IntervalFourteenKeepsItsThresholdWithAWaitingSchedule)
{
    const qint64 reached = firstThresholdWithWaitingSchedule(14);
    EXPECT_GE(reached, 840000);
    EXPECT_LT(reached, 860000);
    EXPECT_FALSE(logText().contains(QStringLiteral("there is a schedule deploy pending")));
}

TEST_F(ServiceTest, TheSelfUpdateHoldRechecksEveryThirtySeconds)
{
    setInterval(5);
    setRemote(QStringLiteral("SelfUpdateStatus"), QStringLiteral("InProgress"));
    app->serviceTick();
    EXPECT_TRUE(logText().contains(QStringLiteral("Self update is in progress; skipping automode execution")));
    EXPECT_EQ(cycles(), 0);
    app->waitForPollingInterval();
    tickUntil(600000);
    const int rechecks = logCount(QStringLiteral("waiting for completion before"));
    EXPECT_GE(rechecks, 17);
    EXPECT_LE(rechecks, 20);
    EXPECT_EQ(cycles(), 0);
    // Finished on the controller: the next re-check sees it and a cycle follows at once.
    Json::Value agent = resource("/redfish/v1/systems/1/talvvek/");
    agent["SelfUpdateStatus"] = "Completed";
    putResource("/redfish/v1/systems/1/talvvek/", agent);
    tickUntil(virtualClock.monotonicMs() + 40000);
    EXPECT_TRUE(logText().contains(QStringLiteral("Self update process is completed")));
    EXPECT_EQ(cycles(), 1);
}

TEST_F(ServiceTest, TheSelfUpdateHoldGivesUpAfterSixHours)
{
    // Interval 0: every tick reaches the threshold, so the hold alone keeps the cycles back.
    setInterval(0);
    setLocal(kAgent, QStringLiteral("SelfUpdateStatus"), QStringLiteral("InProgress"));
    app->serviceTick();
    qint64 firstCycle = 0;
    tickUntil(21700000, [&] {
        if (!firstCycle && cycles() > 0)
            firstCycle = virtualClock.monotonicMs();
    });
    EXPECT_GE(firstCycle, 21600000);
    EXPECT_LT(firstCycle, 21620000);
}

TEST_F(ServiceTest, ARecordedEngineIdOfAnotherProgramDoesNotHoldTheService)
{
    // A self-update deploy whose recorded engine process id now names another program (this
    // test): no engine runs, so the service does not wait for it.
    setInterval(5);
    setLocal(kAgent, QStringLiteral("SelfUpdateStatus"), QStringLiteral("None"));
    setLocal(kAgent, QStringLiteral("IsSelfUpdate"), true);
    setLocal(kAgent, QStringLiteral("TALVDORNPID"), static_cast<int>(::getpid()));
    setLocal(kSettings, QStringLiteral("RequestStatus"), QStringLiteral("Installing"));
    app->serviceTick();
    EXPECT_FALSE(logText().contains(QStringLiteral("Self update is in progress")));
    EXPECT_EQ(cycles(), 1) << "the first tick runs its cycle";
}

TEST_F(ServiceTest, TheLargestIntervalRunsCyclesPastADay)
{
    setInterval(1440);
    tickUntil(49LL * 3600000);
    EXPECT_EQ(cycles(), 3);
}

TEST_F(ServiceTest, OneCycleForEachUpdateMode)
{
    // Mode 89: a completed queued update resets the reboot options.
    queue({"Complete"});
    Json::Value settings = resource("/redfish/v1/systems/1/talvvek/settings/");
    settings["MessageID"] = "VelmQueuedUpdateCompleted";
    settings["EnableVelmQueuedUpdates"] = true;
    settings["RebootOptions"]["Action"] = "Always";
    putResource("/redfish/v1/systems/1/talvvek/settings/", settings);
    dropApplication();
    makeApplication();
    app->runServiceCycle();
    EXPECT_TRUE(logText().contains(QStringLiteral("Mode of update is detected as 89.")));
    const Json::Value after = resource("/redfish/v1/systems/1/talvvek/settings/");
    EXPECT_EQ(after["RebootOptions"]["Action"].asString(), "IfNeeded");
    EXPECT_EQ(after["RebootOptions"]["DelaySeconds"].asInt(), 60);
    EXPECT_EQ(after["RebootOptions"]["RebootMessage"].asString(), "Rebooting this server");
    EXPECT_EQ(resource("/redfish/v1/systems/1/talvvek/")["LastBootUptime"].asString(), "None");

    // Mode 84 and "OnDemand": nothing runs and the service state is "Disabled".
    queue({});
    setRemote(QStringLiteral("Mode"), QStringLiteral("OnDemand"));
    runs.clear();
    app->runServiceCycle();
    EXPECT_TRUE(logText().contains(QStringLiteral("Mode of update is detected as 84.")));
    EXPECT_TRUE(runs.empty());
    EXPECT_EQ(resource("/redfish/v1/systems/1/talvvek/")["ServiceState"].asString(), "Disabled");
}

TEST_F(ServiceTest, PendingQueuedUpdateForTheAdministratorResetsTheRequestAndDeploys)
{
    // Mode 86 with the OS administrator: the request status is reset, then the automatic mode.
    queue({"Pending"});
    Json::Value settings = resource("/redfish/v1/systems/1/talvvek/settings/");
    settings["MessageID"] = "None";
    settings["EnableVelmQueuedUpdates"] = true;
    settings["RequestStatus"] = "Staged";
    putResource("/redfish/v1/systems/1/talvvek/settings/", settings);
    // The local document as well: a local change not yet synchronised is pushed first.
    setLocal(kSettings, QStringLiteral("EnableVelmQueuedUpdates"), true);
    setLocal(kSettings, QStringLiteral("MessageID"), QStringLiteral("None"));
    setLocal(kSettings, QStringLiteral("RequestStatus"), QStringLiteral("Staged"));
    setRemote(QStringLiteral("Mode"), QStringLiteral("autodeploy"));
    dropApplication();
    makeApplication();
    runs.clear();
    app->runServiceCycle();
    EXPECT_TRUE(logText().contains(QStringLiteral("Mode of update is detected as 86.")));
    EXPECT_EQ(resource("/redfish/v1/systems/1/talvvek/settings/")["RequestStatus"].asString(), "Idle");
    ASSERT_EQ(runs.size(), 1u);
    EXPECT_EQ(runs[0].command, CommandIndex::Deploy);

}

TEST_F(ServiceTest, ADeployWaitingForItsVerificationIsVerifiedSilentlyOutsideTheQueuedUpdates)
{
    record(CommandIndex::Verify, 34);
    struct Row
    {
        const char *state;
        const char *verify;
        std::vector<std::string> queue;
        bool verified;
    };
    const Row rows[] = {
        {"InstalledPendingReboot", "autoVerify", {}, true},
        {"activating", "AUTOVERIFY", {}, true},
        {"InstalledPendingReboot", "noAutoVerify", {}, false},
        {"Staged", "autoVerify", {}, false},
        {"InstalledPendingReboot", "autoVerify", {"InProgress"}, false},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(std::string(r.state) + " " + r.verify + " " + std::to_string(r.queue.size()));
        queue(r.queue);
        ASSERT_EQ(app->metadataInterface()->setBool(SETTINGS_NAMESPACE, QStringLiteral("EnableVelmQueuedUpdates"),
                                                    !r.queue.empty()),
                  0);
        ASSERT_EQ(app->metadataInterface()->setString(SETTINGS_NAMESPACE, QStringLiteral("RequestStatus"),
                                                      QLatin1String(r.state)),
                  0);
        setRemote(QStringLiteral("Verify"), QLatin1String(r.verify));
        runs.clear();
        app->runServiceCycle();
        int verifications = 0;
        for (const Run &run : runs) {
            if (run.command != CommandIndex::Verify)
                continue;
            ++verifications;
            EXPECT_TRUE(run.silent);
            EXPECT_TRUE(run.parameters.isEmpty());
        }
        EXPECT_EQ(verifications, r.verified ? 1 : 0);
    }
    CCommandExecutorFactory::clearTestBuilder(CommandIndex::Verify);
}

TEST_F(ServiceTest, TheAdministratorsCycleChecksTheStagingDirectory)
{
    // With the OS administrator as requestor a cycle creates a missing staging directory
    // owner-only and records it as valid.
    const QString stage = root->path(QStringLiteral("/stage/for/admin"));
    setRemote(QStringLiteral("StagingDirectory"), stage);
    setRemote(QStringLiteral("OperationRequestor"), QStringLiteral("OS Administrator"));
    app->runServiceCycle();
    const QFileInfo dir(stage);
    ASSERT_TRUE(dir.isDir());
    EXPECT_EQ(dir.permissions() & (QFile::ReadGroup | QFile::WriteGroup | QFile::ReadOther | QFile::WriteOther),
              QFile::Permissions());
    EXPECT_TRUE(resource("/redfish/v1/systems/1/talvvek/")["IsStagingPathValid"].asBool());
}

TEST_F(ServiceTest, RebootOptionsIfNeededOrNoAreKept)
{
    for (const char *action : {"No", "IfNeeded"}) {
        SCOPED_TRACE(action);
        queue({"Complete"});
        Json::Value settings = resource("/redfish/v1/systems/1/talvvek/settings/");
        settings["MessageID"] = "VelmQueuedUpdateCompleted";
        settings["EnableVelmQueuedUpdates"] = true;
        settings["RebootOptions"]["Action"] = action;
        settings["RebootOptions"]["DelaySeconds"] = 300;
        putResource("/redfish/v1/systems/1/talvvek/settings/", settings);
        dropApplication();
        makeApplication();
        app->runServiceCycle();
        const Json::Value after = resource("/redfish/v1/systems/1/talvvek/settings/");
        EXPECT_EQ(after["RebootOptions"]["Action"].asString(), action);
        EXPECT_EQ(after["RebootOptions"]["DelaySeconds"].asInt(), 300);
    }
}

TEST_F(ServiceTest, TheComponentLogLimitAndTheRecoveryMarker)
{
    const QString componentLog = QStringLiteral("/var/zbq/Component.log");
    root->writeFile(componentLog, QByteArray(1048575, 'x'));
    app->runServiceCycle();
    EXPECT_TRUE(root->exists(componentLog));
    root->writeFile(componentLog, QByteArray(1048576, 'x'));
    app->runServiceCycle();
    EXPECT_FALSE(root->exists(componentLog));

    record(CommandIndex::DeployFinish, 3);
    root->writeFile(QStringLiteral("/usr/local/vek/vek_recovery.dat"), "");
    const int before = cycles();
    runs.clear();
    app->runServiceCycle();
    ASSERT_EQ(runs.size(), 1u);
    EXPECT_EQ(runs[0].command, CommandIndex::DeployFinish);
    EXPECT_EQ(cycles(), before);  // ended after the recovery

    // A recovery that completed a deployment ("Success") lets the cycle go on.
    record(CommandIndex::DeployFinish, 34);
    runs.clear();
    app->runServiceCycle();
    ASSERT_GE(runs.size(), 1u);
    EXPECT_EQ(runs[0].command, CommandIndex::DeployFinish);
    EXPECT_EQ(cycles(), before + 1);
}

TEST_F(ServiceTest, EveryCycleRecoversSilentlyOnceTheRecoveryMarkerIsHandled)
{
    record(CommandIndex::Recover, 28);
    runs.clear();
    app->runServiceCycle();
    ASSERT_FALSE(runs.empty());
    EXPECT_EQ(runs[0].command, CommandIndex::Recover);
    EXPECT_TRUE(runs[0].silent);
    EXPECT_FALSE(runs[0].queuedUpdate);

    // A recovery marker whose repair fails ends the cycle before; a repaired one goes on.
    record(CommandIndex::DeployFinish, 3);
    root->writeFile(QStringLiteral("/usr/local/vek/vek_recovery.dat"), "");
    runs.clear();
    app->runServiceCycle();
    ASSERT_EQ(runs.size(), 1u);
    EXPECT_EQ(runs[0].command, CommandIndex::DeployFinish);
    record(CommandIndex::DeployFinish, 0);
    runs.clear();
    app->runServiceCycle();
    ASSERT_GE(runs.size(), 2u);
    EXPECT_EQ(runs[0].command, CommandIndex::DeployFinish);
    EXPECT_EQ(runs[1].command, CommandIndex::Recover);
}

// The clock of a whole service run: sleeps in virtual time, the simulator's sessions counted
// after each, and the stop signal once `stopAtMs` has passed.
class ServiceRunClock : public CVirtualClock
{
public:
    explicit ServiceRunClock(qint64 stopAtMs) : m_stopAtMs(stopAtMs) {}
    void sleepMs(int ms) override
    {
        CVirtualClock::sleepMs(ms);
        if (ms == 5000)
            maxSessions = std::max(maxSessions, m_sessions());
        if (monotonicMs() >= m_stopAtMs && !raised) {
            raised = true;
            ::raise(SIGTERM);
        }
    }
    std::function<int()> m_sessions;
    int maxSessions = 0;
    bool raised = false;

private:
    qint64 m_stopAtMs;
};

TEST_F(ServiceTest, FiftyCyclesThenAStop)
{
    setInterval(2);
    ServiceRunClock clock(51LL * 126000);
    clock.m_sessions = [this] { return openSessions(); };
    CClock::install(&clock);
    startOnLinuxAsService();
    CClock::install(&virtualClock);
    EXPECT_TRUE(clock.raised);
    EXPECT_GE(cycles(), 50);
    EXPECT_LE(clock.maxSessions, 1);
    const Json::Value log = restLog();
    EXPECT_EQ(count(log, "POST", QStringLiteral("/redfish/v1/Providers")), 0);  // registered once, before
    const QString text = logText();
    EXPECT_TRUE(text.contains(QStringLiteral("In killSignalHandler(); received kill signal")));
    EXPECT_TRUE(text.contains(QStringLiteral("Service stopped")));
    EXPECT_FALSE(root->exists(kPidFile));
    EXPECT_EQ(resource("/redfish/v1/systems/1/talvvek/")["ServiceState"].asString(), "Stopped");
    // The stop's record reached the controller as one member: nothing of the agent's document
    // is left waiting, and the document as a whole never counted as holding a change of its own.
    EXPECT_TRUE(app->jsonInterface()->getBool(kAgent, QStringLiteral("isWriteSynced")));
    EXPECT_EQ(app->jsonInterface()->getString(kAgent, QStringLiteral("unsyncedMembers")), QString());
    dropApplication();
    EXPECT_EQ(openSessions(), 0);
}

// A clock whose sleeps throw: the exception leaves the loop.
class ThrowingClock : public CVirtualClock
{
public:
    void sleepMs(int ms) override
    {
        CVirtualClock::sleepMs(ms);
        if (ms == 5000)
            throw std::runtime_error("clock failure");
    }
};

TEST_F(ServiceTest, AnEscapingExceptionStillRemovesThePidFileAndStops)
{
    setInterval(2);
    ThrowingClock clock;
    CClock::install(&clock);
    startOnLinuxAsService();
    CClock::install(&virtualClock);
    EXPECT_TRUE(logText().contains(QStringLiteral("Application error: clock failure")));
    EXPECT_FALSE(root->exists(kPidFile));
    EXPECT_EQ(app->jsonInterface()->getString(kAgent, QStringLiteral("ServiceState")), QStringLiteral("Stopped"));
}

TEST_F(ServiceTest, ASecondServiceIsRefusedAndTheFirstOnesPidFileStays)
{
    const QByteArray path = root->path(kPidFile).toLocal8Bit();
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    const pid_t first = ::fork();
    ASSERT_GE(first, 0);
    if (first == 0) {
        // The first service: holds the lock on its pid file until it is killed.
        const int fd = ::open(path.constData(), O_RDWR | O_CREAT, 0644);
        if (fd < 0 || ::flock(fd, LOCK_EX) != 0)
            ::_exit(1);
        const char pid[] = "4242";
        (void)!::write(fd, pid, sizeof pid - 1);
        (void)!::write(ready[1], "x", 1);
        for (;;)
            ::pause();
    }
    char c = 0;
    ASSERT_EQ(::read(ready[0], &c, 1), 1);
    EXPECT_TRUE(CGlobal::isAnotherInstanceRunning(false));
    startOnLinuxAsService();
    const QString text = logText();
    EXPECT_TRUE(text.contains(QStringLiteral("Another Instance of iVek service is running already.")));
    EXPECT_FALSE(text.contains(QStringLiteral("Starting polling loop")));
    EXPECT_EQ(root->readFile(kPidFile), QByteArray("4242"));
    ::kill(first, SIGKILL);
    ::waitpid(first, nullptr, 0);
    ::close(ready[0]);
    ::close(ready[1]);
    // The lock died with the first service: the file is stale now.
    EXPECT_FALSE(CGlobal::isAnotherInstanceRunning(false));
}

TEST_F(ServiceTest, AScheduledRequestRunsTheScheduleOutsideTheQueuedUpdateStates)
{
    record(CommandIndex::Schedule, 0);
    setRemote(QStringLiteral("Mode"), QStringLiteral("autodeploy"));
    const char serverSettings[] = "/redfish/v1/systems/1/talvserversettings/firmwaredriverbaselinesettings/";
    Json::Value server;
    server["InstallState"]["State"] = "Pending";
    server["InstallType"] = "FirmwareOnly";
    server["EnableVelmQueuedUpdates"] = false;
    server["BaselineUri"] = "https://repo.example/b.iso";
    server["InstallSchedule"]["DateTime"] = "2026-01-31T12:00:00+00:00";
    server["InstallSchedule"]["ScheduleOptions"] = "StageImmediately";
    putResource(serverSettings, server);

    // Nothing queued (84): the cycle's synchronisation takes the schedule up (2) and the
    // schedule runs once, silent and outside the queued-update mode.
    queue({});
    runs.clear();
    app->runServiceCycle();
    EXPECT_TRUE(logText().contains(QStringLiteral("Mode of update is detected as 84.")));
    EXPECT_TRUE(app->metadataInterface()->isScheduleWaiting());
    ASSERT_EQ(runs.size(), 1u);
    EXPECT_EQ(runs[0].command, CommandIndex::Schedule);
    EXPECT_TRUE(runs[0].silent);
    EXPECT_FALSE(runs[0].queuedUpdate);

    // A queued update waits (86): the automatic mode runs, not the schedule.
    queue({"Pending"});
    server["EnableVelmQueuedUpdates"] = true;
    putResource(serverSettings, server);
    runs.clear();
    app->runServiceCycle();
    EXPECT_TRUE(logText().contains(QStringLiteral("Mode of update is detected as 86.")));
    for (const Run &run : runs)
        EXPECT_NE(run.command, CommandIndex::Schedule);

    // No schedule: nothing is built.
    queue({});
    server["EnableVelmQueuedUpdates"] = false;
    server.removeMember("InstallSchedule");
    putResource(serverSettings, server);
    runs.clear();
    app->runServiceCycle();
    EXPECT_FALSE(app->metadataInterface()->isScheduleWaiting());
    EXPECT_TRUE(runs.empty());
}

}  // namespace

#endif  // VEK_TESTBED
