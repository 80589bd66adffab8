// The scheduled deploy against the controller simulator and its clock, with recording stage
// and deploy steps: the time rule at the window's edges, each schedule status's handler, the
// modes that cannot deploy, the workflow lock and the factory row.
#include "schedulecommandexecutor.h"

#include "metadatasimfixture.h"

#ifdef VEK_TESTBED

#include <QDateTime>
#include <QFile>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <functional>

#include "commandexecutorfactory.h"
#include "commandindex.h"
#include "constants.h"
#include "installcommandexecutor.h"
#include "stagecommandexecutor.h"
#include "global.h"
#include "globals.h"
#include "messageid.h"
#include "systempath.h"
#include "workflowlock.h"

namespace {

using Timing = CScheduleCommandExecutor::Timing;

const QString kScheduled = QStringLiteral("2026-01-31T12:00:00+00:00");
const char kClockPath[] = "/redfish/v1/Managers/1/DateTime/";

// A stage or deploy step: runs a hook, then gives its result.
class RecordingStep : public CCommandExecutor
{
public:
    explicit RecordingStep(CVEKMetadataInterface *metadata, int result = 34)
        : CCommandExecutor(true, true, metadata), result(result) {}
    int execute() override
    {
        ++runs;
        if (hook)
            hook();
        return result;
    }
    int result;
    int runs = 0;
    std::function<void()> hook;
};

QString fullId(int id)
{
    QString text;
    CGlobal::buildMessageId(id, text);
    return text;
}

// The controller's time `seconds` after the scheduled time (negative: before it).
std::string clockAt(qint64 seconds)
{
    return QDateTime::fromString(kScheduled, Qt::ISODate).addSecs(seconds).toString(Qt::ISODate).toStdString();
}

TEST(ScheduleTimeRule, WholeMinutesTowardZeroAndTheirWindow)
{
    const struct
    {
        const char *now;
        const char *scheduled;
        bool known;
        int minutes;
        Timing timing;
    } cases[] = {
        {"2026-01-31T11:59:01Z", "2026-01-31T12:00:00Z", true, 0, Timing::Due},      // 59 s ahead
        {"2026-01-31T11:59:00Z", "2026-01-31T12:00:00Z", true, 1, Timing::Waiting},  // 60 s ahead
        {"2026-01-31T12:15:59Z", "2026-01-31T12:00:00Z", true, -15, Timing::Due},    // 959 s after
        {"2026-01-31T12:16:00Z", "2026-01-31T12:00:00Z", true, -16, Timing::Missed}, // 960 s after
        {"2026-01-31T12:00:00.900Z", "2026-01-31T12:00:00Z", true, 0, Timing::Due},
        // Offsets are honoured: the same instant in two zones.
        {"2026-01-31T13:00:00+01:00", "2026-01-31T12:00:00Z", true, 0, Timing::Due},
        {"2026-01-31T12:00:00Z", "2026-02-01T12:00:00Z", true, 1440, Timing::Waiting},
        {"", "2026-01-31T12:00:00Z", false, 0, Timing::Unknown},
        {"yesterday", "2026-01-31T12:00:00Z", false, 0, Timing::Unknown},
        {"2026-01-31T12:00:00Z", "", false, 0, Timing::Unknown},
        {"2026-01-31T12:00:00Z", "31/01/2026 12:00", false, 0, Timing::Unknown},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(std::string(c.now) + " -> " + c.scheduled);
        int minutes = 777;
        EXPECT_EQ(CScheduleCommandExecutor::minutesBetween(QLatin1String(c.now), QLatin1String(c.scheduled), minutes),
                  c.known);
        if (!c.known) {
            EXPECT_EQ(minutes, 777) << "left as it was";
            continue;
        }
        EXPECT_EQ(minutes, c.minutes);
        EXPECT_EQ(CScheduleCommandExecutor::timingOf(minutes), c.timing);
    }
}

class ScheduleCommandTest : public MetadataSimTest
{
protected:
    void SetUp() override
    {
        MetadataSimTest::SetUp();
        if (HasFatalFailure())
            return;
        registerFirstRun();
        stage = QSharedPointer<RecordingStep>::create(metadata);
        deploy = QSharedPointer<RecordingStep>::create(metadata);
        setAgent("Mode", "autodeploy");
        setAgent("OperationRequestor", "TALVPalisar");
        setSettings("RequestStatus", "Pending");
        setSettings("UriBaseline", "https://repo.example/b.iso");
        setSchedule(kScheduled, "StageImmediately");
        central("Pending");
        clock(-3600);
    }

    void setAgent(const char *member, const QString &value)
    {
        ASSERT_EQ(metadata->setString(AGENT_NAMESPACE, QLatin1String(member), value), 0) << member;
    }
    void setSettings(const char *member, const QString &value)
    {
        ASSERT_EQ(metadata->setString(SETTINGS_NAMESPACE, QLatin1String(member), value), 0) << member;
    }
    QString settings(const char *member) { return metadata->getString(SETTINGS_NAMESPACE, QLatin1String(member)); }
    void setSchedule(const QString &dateTime, const QString &option)
    {
        HSharedPtr schedule = metadata->getHIntent(SETTINGS_NAMESPACE, QStringLiteral("Schedule"));
        ASSERT_TRUE(schedule);
        schedule->setString(QStringLiteral("DateTime"), dateTime);
        schedule->setString(QStringLiteral("ScheduleOptions"), option);
        ASSERT_EQ(metadata->setHIntent(SETTINGS_NAMESPACE, QStringLiteral("Schedule"), schedule), 0);
    }
    // The central manager's request as the local copy holds it.
    void central(const QString &state, const QString &baseline = QStringLiteral("https://repo.example/b.iso"))
    {
        COperatingSystemSettingsNS server;
        server.setString(QStringLiteral("BaselineUri"), baseline);
        HSharedPtr installState(new CHIntent());
        installState->setString(QStringLiteral("State"), state);
        server.setHIntent(QStringLiteral("InstallState"), installState, true);
        ASSERT_EQ(metadata->setPLData(server), 0);
    }
    void clock(qint64 secondsAfterSchedule) { ASSERT_TRUE(m_sim->RestSetClock(clockAt(secondsAfterSchedule))); }
    void status(int value)
    {
        metadata->setScheduleStatus(value);
        restLog(true);
    }
    std::unique_ptr<CScheduleCommandExecutor> executor()
    {
        return std::make_unique<CScheduleCommandExecutor>(true, true, metadata, stage, deploy);
    }
    int run() { return executor()->execute(); }
    // The non-empty MessageIDs of the settings' AdditionalMessageIDs, arguments after "|".
    QStringList additionalIds()
    {
        QStringList ids;
        for (const HSharedPtr &entry : metadata->getHIntentList(SETTINGS_NAMESPACE, QStringLiteral("AdditionalMessageIDs"))) {
            const QString id = entry ? entry->getString(QStringLiteral("MessageID")) : QString();
            if (id.isEmpty())
                continue;
            const QStringList args = entry->getStringList(QStringLiteral("MessageArgs"));
            ids.append(args.isEmpty() ? id : id + QLatin1Char('|') + args.join(QLatin1Char(',')));
        }
        return ids;
    }
    // The schedule's display text on the controller.
    std::string controllerDisplay() { return resource(settingsPath)["Schedule"]["ScheduleStatus"].asString(); }
    void expectGivenUp(int messageId, const QStringList &additional)
    {
        EXPECT_EQ(metadata->getScheduleStatus(), ScheduleCouldNotHonor);
        EXPECT_EQ(controllerDisplay(), "Missed");
        EXPECT_EQ(settings("RequestStatus"), "ScheduleFailed");
        EXPECT_EQ(settings("MessageID"), messageIdName(messageId));
        EXPECT_EQ(additionalIds(), additional);
    }

    QSharedPointer<RecordingStep> stage;
    QSharedPointer<RecordingStep> deploy;
};

TEST_F(ScheduleCommandTest, TheTimeRuleOnTheControllersClock)
{
    const struct
    {
        qint64 after;  // seconds after the scheduled time
        bool due;
        bool missed;
        const char *line;
    } cases[] = {
        {-59, true, false, "Schedule time arrived with 0 minutes difference in scheduled time."},
        {-60, false, false, "Waiting .... 1 minutes left for schedule time."},
        {959, true, false, "Schedule time arrived with -15 minutes difference in scheduled time."},
        {960, false, true, "Scheduled time passed by 16 minutes."},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.after);
        clock(c.after);
        const auto schedule = executor();
        schedule->readControllerTime();
        const int mark = log->text().size();
        EXPECT_EQ(schedule->isScheduleTimeReached(), c.due);
        EXPECT_EQ(schedule->isScheduleMissed(), c.missed);
        EXPECT_TRUE(log->text().mid(mark).contains(QLatin1String(c.line))) << log->text().mid(mark).toStdString();
    }
    // A controller time that is not ISO 8601, and none at all (the clock answers 500 three
    // times, 10 s apart in virtual time): neither due nor missed.
    ASSERT_TRUE(m_sim->RestSetClock("Saturday noon"));
    auto schedule = executor();
    schedule->readControllerTime();
    EXPECT_FALSE(schedule->isScheduleTimeReached());
    EXPECT_FALSE(schedule->isScheduleMissed());
    EXPECT_TRUE(log->contains(QStringLiteral("Velm DateTime [Saturday noon] is not valid at this moment.")));
    answer("GET", kClockPath, 500, 0);
    schedule->readControllerTime();
    EXPECT_EQ(schedule->controllerTime(), QString());
    EXPECT_FALSE(schedule->isScheduleTimeReached());
    EXPECT_FALSE(schedule->isScheduleMissed());
    EXPECT_TRUE(log->contains(QStringLiteral("Velm DateTime [] is not valid at this moment.")));
}

TEST_F(ScheduleCommandTest, APendingRequestWhoseTimeDoesNotParseIsGivenUpWith66)
{
    setSchedule(QStringLiteral("next tuesday"), QStringLiteral("StageImmediately"));
    status(SchedulePending);
    EXPECT_EQ(run(), 1);
    expectGivenUp(MessageId::InvalidScheduleTime, {fullId(MessageId::InvalidScheduleTime) + "|next tuesday"});
    EXPECT_EQ(stage->runs + deploy->runs, 0);
    EXPECT_TRUE(log->contains(QStringLiteral("Schedule time is not valid, can not accept the request.")));
}

TEST_F(ScheduleCommandTest, AWaitingDeployWhoseTimeNoLongerParsesIsGivenUpAndNeverDeployed)
{
    setSettings("RequestStatus", "Staged");
    setSchedule(QStringLiteral("2026-01-31 noon"), QStringLiteral("StageImmediately"));
    for (int waiting : {int(ScheduleWaitingForDeploy), int(ScheduleWaitingForStageAndDeploy)}) {
        SCOPED_TRACE(waiting);
        setSettings("RequestStatus", "Staged");
        status(waiting);
        EXPECT_EQ(run(), 1);
        expectGivenUp(MessageId::InvalidScheduleTime, {fullId(MessageId::InvalidScheduleTime) + "|2026-01-31 noon"});
    }
    EXPECT_EQ(deploy->runs, 0);
}

TEST_F(ScheduleCommandTest, ImmediateStageResults)
{
    const struct
    {
        const char *option;
        int stageResult;
        int status;
        const char *requestStatus;
    } cases[] = {
        {"StageImmediately", 50, SchedulePending, "Pending"},
        {"stageimmediately", 15, SchedulePending, "Pending"},
        {"StageImmediately", 40, ScheduleCouldNotHonor, "ScheduleFailed"},
        {"StageImmediatelyAndRetryAtDeployTime", 40, ScheduleWaitingForRetryStageAndDeploy, "Pending"},
        {"StageImmediately", 34, ScheduleWaitingForDeploy, "Pending"},
        // A general failure without a message ID is still given up, as a missed schedule.
        {"StageImmediately", 1, ScheduleCouldNotHonor, "ScheduleFailed"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(std::string(c.option) + " " + std::to_string(c.stageResult));
        setSettings("RequestStatus", "Pending");
        setSchedule(kScheduled, QLatin1String(c.option));
        status(SchedulePending);
        stage->result = c.stageResult;
        EXPECT_EQ(run(), c.stageResult);
        EXPECT_EQ(metadata->getScheduleStatus(), c.status);
        EXPECT_EQ(settings("RequestStatus"), QLatin1String(c.requestStatus));
        if (c.stageResult == 40 && c.status == ScheduleCouldNotHonor)
            expectGivenUp(MessageId::VirtualMediaMountingFailed, {fullId(MessageId::VirtualMediaMountingFailed)});
        if (c.stageResult == 1)
            expectGivenUp(MessageId::ScheduleMissed, {fullId(MessageId::ScheduleMissed)});
    }
    EXPECT_EQ(stage->runs, 6);
    EXPECT_EQ(deploy->runs, 0) << "the time lies an hour ahead";
}

TEST_F(ScheduleCommandTest, AnImmediateStageThatEndsLateDeploysAtOnceAndOneThatActivatedCompletes)
{
    // The stage ends two hours after the scheduled time.
    stage->hook = [&] {
        setSettings("RequestStatus", "Staged");
        clock(7200);
    };
    deploy->result = 34;
    status(SchedulePending);
    EXPECT_EQ(run(), 34);
    EXPECT_EQ(deploy->runs, 1);
    EXPECT_EQ(metadata->getScheduleStatus(), ScheduleCompleted);
    EXPECT_EQ(controllerDisplay(), "Completed");

    // Nothing applied: the stage itself ended the request in "Activated".
    clock(-3600);
    stage->hook = [&] { setSettings("RequestStatus", "Activated"); };
    setSettings("RequestStatus", "Pending");
    status(SchedulePending);
    EXPECT_EQ(run(), 34);
    EXPECT_EQ(metadata->getScheduleStatus(), ScheduleCompleted);
    EXPECT_EQ(deploy->runs, 1);
}

TEST_F(ScheduleCommandTest, StageAlongWithDeployWaitsThenDeploysAtTheTime)
{
    setSchedule(kScheduled, QStringLiteral("StageAlongWithDeploy"));
    status(SchedulePending);
    EXPECT_EQ(run(), 1);
    EXPECT_EQ(metadata->getScheduleStatus(), ScheduleWaitingForStageAndDeploy);
    EXPECT_EQ(stage->runs + deploy->runs, 0);
    EXPECT_EQ(settings("RequestStatus"), "Pending");

    // Still waiting a minute before; due 30 s before.
    clock(-60);
    EXPECT_EQ(run(), 1);
    EXPECT_EQ(deploy->runs, 0);
    clock(-30);
    deploy->result = 34;
    EXPECT_EQ(run(), 34);
    EXPECT_EQ(deploy->runs, 1);
    EXPECT_EQ(stage->runs, 0) << "the deploy stages itself";
    EXPECT_EQ(metadata->getScheduleStatus(), ScheduleCompleted);
}

TEST_F(ScheduleCommandTest, ADueDeployRefusedKeepsTheRequestWaitingForStageAndDeploy)
{
    clock(0);
    deploy->result = 15;
    for (int waiting : {int(ScheduleWaitingForStageAndDeploy), int(ScheduleWaitingForRetryStageAndDeploy)}) {
        SCOPED_TRACE(waiting);
        status(waiting);
        EXPECT_EQ(run(), 15);
        EXPECT_EQ(metadata->getScheduleStatus(), ScheduleWaitingForStageAndDeploy);
    }
    EXPECT_TRUE(log->contains(QStringLiteral("Stage/Deploy not permitted at this moment.")));
    // A refused deploy straight from a new request waits alike (not "Completed").
    setSchedule(kScheduled, QStringLiteral("StageAlongWithDeploy"));
    deploy->result = 50;
    status(SchedulePending);
    EXPECT_EQ(run(), 50);
    EXPECT_EQ(metadata->getScheduleStatus(), ScheduleWaitingForStageAndDeploy);
    // The self-update keeps the deploy in progress.
    deploy->result = 34;
    deploy->hook = [&] { ASSERT_EQ(metadata->setBool(AGENT_NAMESPACE, QStringLiteral("IsSelfUpdate"), true), 0); };
    EXPECT_EQ(run(), 34);
    EXPECT_EQ(metadata->getScheduleStatus(), ScheduleDeployInProgress);
    EXPECT_EQ(deploy->runs, 4);
}

TEST_F(ScheduleCommandTest, WaitingForDeployAtTheTime)
{
    clock(120);
    setSettings("RequestStatus", "Staged");
    setSettings("UriBaseline", "HTTPS://repo.example/B.iso");
    setAgent("OperationRequestor", "OS Administrator");
    // A baseline that differs only in letter case is unchanged.
    status(ScheduleWaitingForDeploy);
    EXPECT_EQ(run(), 34);
    EXPECT_EQ(deploy->runs, 1);
    EXPECT_EQ(metadata->getScheduleStatus(), ScheduleCompleted);

    // Refused: back to waiting for the deploy.
    deploy->result = 50;
    status(ScheduleWaitingForDeploy);
    EXPECT_EQ(run(), 50);
    EXPECT_EQ(metadata->getScheduleStatus(), ScheduleWaitingForDeploy);
    EXPECT_TRUE(log->contains(QStringLiteral("Deploy not permitted at this moment.")));

    // Another baseline set on demand: given up with 64.
    setSettings("UriBaseline", "https://user:secret@repo.example/other.iso");
    status(ScheduleWaitingForDeploy);
    EXPECT_EQ(run(), 1);
    expectGivenUp(MessageId::ScheduleMissed, {fullId(MessageId::ScheduleMissed)});
    EXPECT_EQ(deploy->runs, 2);
    EXPECT_FALSE(log->contains(QStringLiteral("secret")));
    EXPECT_TRUE(log->contains(QStringLiteral("Unable to honor the schedule request, baseline URI has been changed.")));

    // The central manager asked: its own baseline change does not matter.
    setSettings("RequestStatus", "Staged");
    setAgent("OperationRequestor", "TALVPalisar");
    deploy->result = 34;
    status(ScheduleWaitingForDeploy);
    EXPECT_EQ(run(), 34);
    EXPECT_EQ(deploy->runs, 3);

    // Due but the request is no longer deployable: dropped with 64 passed on.
    setSettings("RequestStatus", "Installing");
    status(ScheduleWaitingForDeploy);
    EXPECT_EQ(run(), 1);
    EXPECT_EQ(metadata->getScheduleStatus(), ScheduleCouldNotHonor);
    EXPECT_EQ(settings("RequestStatus"), "Installing");
    EXPECT_EQ(additionalIds(), QStringList{fullId(MessageId::ScheduleMissed)});
    EXPECT_EQ(deploy->runs, 3);
}

TEST_F(ScheduleCommandTest, NotYetDueWaitsUnlessSupersededOrMissed)
{
    setSettings("RequestStatus", "Staged");
    // No controller time at all: waiting, nothing written.
    answer("GET", kClockPath, 500, 0);
    status(ScheduleWaitingForDeploy);
    EXPECT_EQ(run(), 1);
    EXPECT_EQ(metadata->getScheduleStatus(), ScheduleWaitingForDeploy);
    EXPECT_TRUE(writes(restLog()).isEmpty()) << writes(restLog()).join(QLatin1Char(' ')).toStdString();
    sim(R"({"cmd":"restClearScripts"})");

    // An on-demand deploy took the request over.
    central("Installing");
    status(ScheduleWaitingForStageAndDeploy);
    EXPECT_EQ(run(), 1);
    EXPECT_EQ(metadata->getScheduleStatus(), ScheduleCouldNotHonor);
    EXPECT_EQ(settings("RequestStatus"), "Staged");
    EXPECT_EQ(additionalIds(), QStringList{fullId(MessageId::ScheduleMissed)});

    // 16 minutes late.
    central("Staged");
    clock(960);
    status(ScheduleWaitingForRetryStageAndDeploy);
    EXPECT_EQ(run(), 1);
    expectGivenUp(MessageId::ScheduleMissed, {fullId(MessageId::ScheduleMissed)});
    EXPECT_EQ(stage->runs + deploy->runs, 0);
}

TEST_F(ScheduleCommandTest, FinishedOrIdleSchedulesWriteNothing)
{
    clock(0);
    for (int finished : {int(ScheduleIdle), int(ScheduleCouldNotHonor), int(ScheduleCompleted), 0, 9}) {
        SCOPED_TRACE(finished);
        status(finished);
        EXPECT_EQ(run(), 0);
        EXPECT_TRUE(writes(restLog()).isEmpty()) << writes(restLog()).join(QLatin1Char(' ')).toStdString();
    }
    EXPECT_EQ(stage->runs + deploy->runs, 0);
    EXPECT_TRUE(log->contains(QStringLiteral("Nothing to do... Schedule request completed or discarded.")));
}

TEST_F(ScheduleCommandTest, InProgressRedeploysOnceTheSelfUpdateCompleted)
{
    clock(0);
    setSettings("RequestStatus", "staged");
    setAgent("SelfUpdateStatus", "InProgress");
    status(ScheduleDeployInProgress);
    EXPECT_EQ(run(), 0);
    EXPECT_EQ(metadata->getScheduleStatus(), ScheduleDeployInProgress);
    EXPECT_EQ(deploy->runs, 0);
    setAgent("SelfUpdateStatus", "completed");
    EXPECT_EQ(run(), 34);
    EXPECT_EQ(deploy->runs, 1);
    EXPECT_EQ(metadata->getScheduleStatus(), ScheduleCompleted);
}

TEST_F(ScheduleCommandTest, ModesThatCannotDeployPassOn65UntilTheRequestIsMissed)
{
    setAgent("Mode", "autostage");
    status(SchedulePending);
    EXPECT_EQ(run(), 0);
    EXPECT_EQ(metadata->getScheduleStatus(), SchedulePending);
    EXPECT_EQ(additionalIds(), QStringList{fullId(MessageId::UnsupportedModeForSchedule)});
    EXPECT_EQ(settings("RequestStatus"), "Pending");
    EXPECT_EQ(stage->runs, 0);

    setAgent("Mode", "ondemand");
    clock(960);
    EXPECT_EQ(run(), 0);
    expectGivenUp(MessageId::ScheduleMissed, {fullId(MessageId::ScheduleMissed)});
}

TEST_F(ScheduleCommandTest, ARunOfAnotherProcessHoldingTheWorkflowLockChangesNothing)
{
    const QString path = CWorkflowLock::lockFilePath();
    ASSERT_FALSE(path.isEmpty());
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::flock(fd, LOCK_EX | LOCK_NB), 0);
    status(SchedulePending);
    EXPECT_EQ(run(), 15);
    ::close(fd);
    EXPECT_EQ(stage->runs, 0);
    EXPECT_EQ(metadata->getScheduleStatus(), SchedulePending);
    EXPECT_TRUE(writes(restLog()).isEmpty());
    // Once free, the schedule runs.
    EXPECT_EQ(run(), 34);
    EXPECT_EQ(stage->runs, 1);
}

// The factory's row: the deploy of the install chain, rebooting only in "autodeployreboot" as
// the mode is when the row is built, and one stage executor for the schedule and its deploy.
TEST_F(ScheduleCommandTest, TheFactoryBuildsTheDeployChainOfTheCurrentMode)
{
    for (const bool image : {false, true}) {
        for (const char *mode : {"autodeploy", "AutoDeployReboot", "autostage"}) {
            SCOPED_TRACE(std::string(mode) + (image ? " image" : ""));
            setAgent("Mode", QLatin1String(mode));
            CCommandExecutorFactory factory(metadata, &objects->adapter, &objects->moxInterface, true, image, false,
                                            false);
            CCommandExecutorSharedPtr built;
            ASSERT_TRUE(factory.createExecutor(CommandIndex::Schedule, HIntentList(), built, false));
            const auto schedule = built.dynamicCast<CScheduleCommandExecutor>();
            ASSERT_TRUE(schedule);
            EXPECT_TRUE(schedule->isSilent());
            const auto install = schedule->deployExecutor().dynamicCast<CInstallCommandExecutor>();
            ASSERT_TRUE(install);
            EXPECT_EQ(install->rebootAfterDeploy(), QLatin1String(mode) == QLatin1String("AutoDeployReboot"));
            EXPECT_EQ(install->isOfflineEnvironment(), image);
            const auto stageBuilt = schedule->stageExecutor().dynamicCast<CStageCommandExecutor>();
            ASSERT_TRUE(stageBuilt);
            EXPECT_EQ(install->stageExecutor(), schedule->stageExecutor()) << "one stage executor";
            EXPECT_FALSE(stageBuilt->isQueuedUpdateMode());
            EXPECT_EQ(stageBuilt->isOfflineEnvironment(), image);
        }
    }
}

}  // namespace

#endif  // VEK_TESTBED
