// START and STOP against the controller simulator with a scripted service manager: the texts
// and results of every service-status sequence, the waits in virtual time (20 s, 10 s polls up
// to 300 s), the state rules (deployment state, self-update, busy-state flag, queued-update
// status), an unreachable controller that skips every rule, ServiceState after a stop, and the
// REST lock held while the stop is requested.
#include "startcommandexecutor.h"
#include "stopcommandexecutor.h"

#include "servicecommandtest.h"

#ifdef VEK_TESTBED

#include <QFile>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include "globals.h"

namespace {

const QString kAgent = QStringLiteral("CVEKData");
// Stop prints this line ahead of what the service status brings, so it appears even in cases that
// end with result 1, such as a first status of 11 or 13. It is absent when a state rule refuses
// the stop and when the controller is unreachable.
const std::string kAccepted = "VEK Service accepted the stop request successfully\n";

class StartStopTest : public ServiceControlTest
{
protected:
    // Each call builds a new executor around a new scripted manager, and `statuses` are the
    // answers that manager gives in turn. The two executors take the adapter and the metadata in
    // opposite order, so compare both helpers before changing either.
    int start(QList<int> statuses, std::string *console = nullptr, bool allowInBusyState = false)
    {
        CStartCommandExecutor executor(false, false, manager(std::move(statuses)), metadata, &objects->adapter,
                                       allowInBusyState);
        return run(executor, console);
    }
    int stop(QList<int> statuses, std::string *console = nullptr)
    {
        CStopCommandExecutor executor(false, false, manager(std::move(statuses)), &objects->adapter, metadata);
        return run(executor, console);
    }
    // The list of sleeps keeps growing through a test. A caller notes its size before a run and
    // passes it here to get only the waits of that run.
    QList<int> sleepsSince(int from) const { return sleeps().mid(from); }
    QString serviceState() { return localString(kAgent, QStringLiteral("ServiceState")); }
};

TEST_F(StartStopTest, StartStatusSequences)
{
    struct Case
    {
        QList<int> statuses;
        // What the scripted start request returns. With 1 the command fails at once, without the
        // 20 s wait and without a second status.
        int startResult;
        int result;
        const char *console;
        bool waits;
    };
    // The first status picks the path: 10 requests a start, 9 counts as already running, and the
    // others fail without a request. After a successful request the command sleeps 20 s and judges
    // the second status, so {10, 9} succeeds while {10, 10} fails. Status 13 still counts as
    // success there, with a text that asks the user to check later, but as the first status it
    // fails without printing anything.
    const Case cases[] = {
        {{10, 9}, 0, 0, "VEK Service started successfully\n", true},
        {{10, 13}, 0, 0,
         "VEK Service accepted the start request successfully Check the service status after some time\n", true},
        {{10, 10}, 0, 1, "Failed to start VEK Service\n", true},
        {{10, 11}, 0, 1, "Failed to start VEK Service\n", true},
        {{10}, 1, 1, "Failed to start VEK Service\n", false},
        {{9}, 0, 0, "VEK Service is already running\n", false},
        {{11}, 0, 1, "Failed to get details of VEK Service; VEK may not be registered as a service\n", false},
        {{13}, 0, 1, "", false},
        {{14}, 0, 1, "", false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.console);
        const int before = sleeps().size();
        std::string console;
        CStartCommandExecutor executor(false, false, manager(c.statuses), metadata, &objects->adapter, false);
        // Set only after the executor line, because the manager() call in that line has to come
        // before its script is adjusted through `scripted`.
        scripted->startResult = c.startResult;
        EXPECT_EQ(run(executor, &console), c.result);
        EXPECT_EQ(console, c.console);
        EXPECT_EQ(scripted->calls.contains(QStringLiteral("start")), c.statuses.first() == 10);
        EXPECT_EQ(sleepsSince(before), c.waits ? QList<int>{20000} : QList<int>{});
    }
    EXPECT_TRUE(logged(QStringLiteral("VEK Service started successfully")));
}

TEST_F(StartStopTest, StopStatusSequences)
{
    struct Case
    {
        QList<int> statuses;
        const char *mode;
        int result;
        std::string console;
        QList<int> waits;
        const char *state;  // ServiceState afterwards ("" unchanged)
    };
    const std::string running = kAccepted + "VEK Service is running; stopping it\n";
    // The longest wait: 20 s after the request, then 30 polls of 10 s, which makes 300 s of
    // polling and 320 s in all. The {9, 14} case expects the whole list from a script of two
    // statuses, so it counts on the last status being repeated.
    QList<int> fullWait{20000};
    for (int i = 0; i < 30; ++i)
        fullWait << 10000;
    // In {9, 14, 14, 10} the 9 causes the request, the first 14 is read after 20 s, and two polls
    // of 10 s lead to the 10 that ends the wait. Running out of polls at 14 still gives result 0
    // and stores the new state, whereas 11 or 9 after the request gives 1 and leaves the state
    // alone. The stored word is Disabled in the on-demand mode, in either spelling, and Stopped in
    // the others.
    const Case cases[] = {
        {{9, 10}, "AutoDeploy", 0, running + "VEK Service stopped successfully\n", {20000}, "Stopped"},
        {{9, 14, 14, 10}, "AutoStage", 0,
         running + "Waiting for VEK Service to stop\nVEK Service stopped successfully\n", {20000, 10000, 10000},
         "Stopped"},
        {{9, 14}, "AutoDeploy", 0,
         running + "Waiting for VEK Service to stop\nVEK Service is performing an operation, Check the service "
                   "status after the operation is completed\n",
         fullWait, "Stopped"},
        {{9, 14, 11}, "AutoDeploy", 1,
         running + "Waiting for VEK Service to stop\nVEK Service could not be stopped\n", {20000, 10000}, ""},
        {{9, 9}, "AutoDeploy", 1, running + "VEK Service could not be stopped\n", {20000}, ""},
        {{10}, "AutoDeploy", 0, kAccepted + "VEK is not running as a service\n", {}, "Stopped"},
        {{10}, "OnDemand", 0, kAccepted + "VEK is not running as a service\n", {}, "Disabled"},
        {{9, 10}, "ondemand", 0, running + "VEK Service stopped successfully\n", {20000}, "Disabled"},
        {{11}, "AutoDeploy", 1, kAccepted, {}, ""},
        {{11}, "OnDemand", 1, kAccepted + "This operation is not allowed as the mode is onDemand\n", {}, ""},
        {{13}, "AutoDeploy", 1, kAccepted, {}, ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.console);
        setMode(QString::fromLatin1(c.mode));
        // Starting each case from Running lets a failed stop show that it left the stored state
        // untouched.
        setLocal(kAgent, QStringLiteral("ServiceState"), QStringLiteral("Running"));
        const int before = sleeps().size();
        std::string console;
        EXPECT_EQ(stop(c.statuses, &console), c.result);
        EXPECT_EQ(console, c.console);
        EXPECT_EQ(sleepsSince(before), c.waits);
        EXPECT_EQ(serviceState(), *c.state ? QString::fromLatin1(c.state) : QStringLiteral("Running"));
        EXPECT_EQ(scripted->calls.count(QStringLiteral("stop")), c.statuses.first() == 9 ? 1 : 0);
    }
    // The last case that writes a state is {9, 10} in the ondemand mode. The three cases after it
    // fail, so its Disabled must still be there.
    EXPECT_EQ(resource(agentPath)["ServiceState"].asString(), "Disabled") << "written to the controller too";
    EXPECT_TRUE(
        logged(QStringLiteral("Failed to get details of VEK Service; VEK may not be registered as a service")));
}

TEST_F(StartStopTest, StartStateRules)
{
    struct Case
    {
        const char *status;
        bool selfUpdate;
        bool allowInBusyState;
        bool allowed;
    };
    // Staging and Installing are the statuses that block a start. The self-update flag lifts the
    // block for Installing but not for Staging, while `allowInBusyState` lets a start through
    // during staging.
    const Case cases[] = {
        {"Staging", false, false, false},   {"STAGING", false, true, true},     {"Installing", false, false, false},
        {"Installing", true, false, true},  {"Staging", true, false, false},    {"Pending", false, false, true},
        {"Activating", false, false, true}, {"Scheduled", false, false, true},  {"Staged", false, false, true},
        {"InstallFailed", false, false, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.status) + (c.selfUpdate ? " self-update" : "") + (c.allowInBusyState ? " busy" : ""));
        setRequestStatus(QString::fromLatin1(c.status));
        setLocal(kAgent, QStringLiteral("IsSelfUpdate"), c.selfUpdate);
        std::string console;
        EXPECT_EQ(start({9}, &console, c.allowInBusyState), c.allowed ? 0 : 1);
        EXPECT_EQ(console, c.allowed ? std::string("VEK Service is already running\n")
                                     : "Current deploy status is " + std::string(c.status)
                                           + ". start command is not allowed\n");
        // A refused start must not have touched the service manager at all. This also relies on
        // the call record being empty for each new manager, since allowed and refused cases
        // alternate.
        EXPECT_EQ(scripted->calls.isEmpty(), !c.allowed);
    }
    // The ondemand mode refuses a start while the controller answers.
    setRequestStatus(QStringLiteral("Idle"));
    // With the status back at Idle, only the mode can cause the refusal. The script {10, 9} would
    // otherwise lead to a successful start.
    setMode(QStringLiteral("OnDemand"));
    std::string console;
    EXPECT_EQ(start({10, 9}, &console), 1);
    EXPECT_EQ(console, "This operation is not allowed as the mode is onDemand\n");
    EXPECT_TRUE(scripted->calls.isEmpty());
}

TEST_F(StartStopTest, StopStateRules)
{
    struct Case
    {
        const char *status;
        int queued;
        const char *requestor;
        bool selfUpdate;
        int result;
        std::string console;  // before the service's own lines
    };
    const std::string notAllowed = ". stop command is not allowed\n";
    // A staging or installing status blocks the stop with queued status 85 or 88 but not with 84
    // or 86, and self-update lifts the block for Installing. Separately, 88 blocks an idle system
    // when the requestor is OS Administrator, unless a self-update runs; that stop then goes ahead
    // without the acceptance line. These refusals return 15, not the 1 of a failed stop.
    const Case cases[] = {
        {"Staging", 84, "", false, 0, kAccepted},
        {"Installing", 86, "", false, 0, kAccepted},
        {"Staging", 85, "", false, 15, "Current deploy status is Staging" + notAllowed},
        {"installing", 88, "", false, 15, "Current deploy status is installing" + notAllowed},
        {"Installing", 85, "", true, 0, kAccepted},
        {"Pending", 85, "", false, 0, kAccepted},
        {"Activating", 85, "", false, 0, kAccepted},
        {"Idle", 88, "OS Administrator", false, 15,
         "Stop command is not allowed when Velm queued update is in progress\n"},
        {"Idle", 88, "os administrator", true, 0, ""},
        {"Idle", 88, "Palisar", false, 0, kAccepted},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.status) + " " + std::to_string(c.queued) + " " + c.requestor);
        // Resetting first destroys the old objects before the new ones are built; a plain
        // assignment would have both alive for a moment. `metadata` points into the old set, so it
        // must be set again before use.
        objects.reset();
        objects = std::make_unique<MetadataObjects>();
        metadata = &objects->metadata;
        queuedUpdateStatus(c.queued);
        setRequestStatus(QString::fromLatin1(c.status));
        setLocal(kAgent, QStringLiteral("OperationRequestor"), QString::fromLatin1(c.requestor));
        setLocal(kAgent, QStringLiteral("IsSelfUpdate"), c.selfUpdate);
        std::string console;
        EXPECT_EQ(stop({10}, &console), c.result);
        EXPECT_EQ(console, c.result == 0 ? c.console + "VEK is not running as a service\n" : c.console);
        EXPECT_EQ(scripted->calls.isEmpty(), c.result != 0);
    }
}

TEST_F(StartStopTest, StopWarnsOfAScheduledDeploy)
{
    setRequestStatus(QStringLiteral("Scheduled"));
    // The schedule is read, changed and written back as a whole, so its other members keep their
    // values.
    HSharedPtr schedule = objects->jsonInterface.getHIntent(QStringLiteral("CVEKSettingsData"), QStringLiteral("Schedule"));
    ASSERT_TRUE(schedule);
    schedule->setString(QStringLiteral("DateTime"), QStringLiteral("2026-12-28T02:00:00+00:00"));
    ASSERT_EQ(objects->jsonInterface.setHIntent(QStringLiteral("CVEKSettingsData"), QStringLiteral("Schedule"), schedule,
                                                QString(), true),
              0);
    std::string console;
    EXPECT_EQ(stop({10}, &console), 0);
    EXPECT_EQ(console, "A deploy request has been Scheduled at 2026-12-28T02:00:00+00:00. Scheduled deploy request "
                       "will not be processed when the service is stopped.\n"
                           + kAccepted + "VEK is not running as a service\n");
}

TEST_F(StartStopTest, AnUnreachableControllerSkipsEveryRule)
{
    // Staging and the on-demand mode would each refuse the start if the controller answered. The
    // stop below also loses its acceptance line, yet the local mode still decides that the state
    // becomes Disabled.
    controllerReachable(false);
    setRequestStatus(QStringLiteral("Staging"));
    setMode(QStringLiteral("OnDemand"));
    std::string console;
    EXPECT_EQ(start({10, 9}, &console), 0);
    EXPECT_EQ(console, "VEK Service started successfully\n");
    EXPECT_EQ(stop({9, 10}, &console), 0);
    EXPECT_EQ(console, "VEK Service is running; stopping it\nVEK Service stopped successfully\n");
    EXPECT_EQ(serviceState(), QStringLiteral("Disabled"));
}

TEST_F(StartStopTest, TheStopIsRequestedUnderTheRestLock)
{
    const QByteArray lockFile = QFile::encodeName(g_logDirectory.absoluteFilePath(QStringLiteral("velmrest.lock")));
    bool heldDuringStop = false;
    CStopCommandExecutor executor(false, false, manager({9, 10}), &objects->adapter, metadata);
    // The callback runs inside the stop request, the only moment at which the lock can be seen as
    // held.
    scripted->duringStop = [&] {
        // Another process (another descriptor) cannot take the lock while the stop is asked.
        const int fd = ::open(lockFile.constData(), O_RDWR);
        // A failed assertion leaves only the lambda. The flag then stays false, so the check after
        // the run fails as well.
        ASSERT_GE(fd, 0);
        // flock ties a lock to the open file description, so a second open conflicts even within
        // one process. LOCK_NB is essential: a blocking call would wait for a holder that is
        // itself waiting for this callback to return.
        heldDuringStop = ::flock(fd, LOCK_EX | LOCK_NB) != 0;
        ::close(fd);
    };
    EXPECT_EQ(run(executor), 0);
    EXPECT_TRUE(heldDuringStop);
    const int fd = ::open(lockFile.constData(), O_RDWR);
    ASSERT_GE(fd, 0);
    EXPECT_EQ(::flock(fd, LOCK_EX | LOCK_NB), 0) << "released afterwards";
    ::close(fd);
}

TEST(StartStopConstruction, AServiceManagerIsRequired)
{
    // A null manager must be rejected by the constructor itself, before any command runs.
    EXPECT_THROW(CStartCommandExecutor(false, false, CTALVToolsServiceManagerSharedPtr(), nullptr, nullptr, false),
                 std::runtime_error);
    EXPECT_THROW(CStopCommandExecutor(false, false, CTALVToolsServiceManagerSharedPtr(), nullptr, nullptr),
                 std::runtime_error);
}

}  // namespace

#endif  // VEK_TESTBED
