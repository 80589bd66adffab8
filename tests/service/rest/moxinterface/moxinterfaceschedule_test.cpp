// CMOXInterface's schedule: the state table, the minute boundary on the controller's clock,
// the clock's retries in virtual time, and the Schedule object written for a request.
#include "moxinterfaceplsimfixture.h"

#include <gtest/gtest.h>

#include "global.h"
#include "messageid.h"

namespace {

// Returns the text that CGlobal::buildMessageId leaves in its output argument, so the table
// compares against ids built by the product's own function. The bare name is not enough: the row
// that holds just "ScheduleMissed" expects 6, while the built id expects 3.
QString fullId(int id)
{
    QString text;
    CGlobal::buildMessageId(id, text);
    return text;
}

TEST(MOXInterfaceScheduleTable, StatusByRequestState)
{
    // Lower-cased on purpose: the rows holding it still expect 3 or 8, so a message id has to be
    // recognised whatever its letter case.
    const QString missed = fullId(MessageId::ScheduleMissed).toLower();
    const QString retry = fullId(MessageId::RetryStageAtScheduleTime);
    // The scheduled time for the whole table. The rows move the controller's time around it:
    // 12:00:59 still gives 6 (waiting), 12:01:00 gives 7 (in progress).
    const QString when = QStringLiteral("2026-01-31T12:00:00+00:00");
    const struct
    {
        const char *state;
        const char *option;
        const char *via;
        QStringList ids;
        const char *now;  // the controller's time
        bool selfUpdate;
        int status;       // 0: unchanged
    } cases[] = {
        {"Pending", "StageAlongWithDeploy", "", {}, "", false, 4},
        {"PENDING", "StageImmediately", "", {}, "", false, 2},
        {"Staged", "StageAlongWithDeploy", "StagedInAutoMode", {}, "", false, 7},
        {"Staging", "StageImmediatelyAndRetryAtDeployTime", "StagedInAutoMode", {}, "2026-01-31T12:01:00+00:00", false, 7},
        {"Staged", "StageImmediatelyAndRetryAtDeployTime", "StagedInAutoMode", {}, "2026-01-31T12:00:59+00:00", false, 6},
        {"Staged", "StageImmediately", "StagedInAutoMode", {}, "2026-01-31T13:00:00+00:00", false, 6},
        {"Staged", "StageAlongWithDeploy", "StagedInOnDemandMode", {}, "", false, 4},
        {"Staged", "StageImmediately", "", {}, "", false, 6},
        {"StageFailed", "StageImmediately", "stagedinautomode", {}, "", false, 3},
        {"StageFailed", "StageAlongWithDeploy", "StagedInAutoMode", {}, "", false, 8},
        {"StageFailed", "StageImmediately", "StagedInOnDemandMode", {}, "", false, 0},
        {"Scheduled", "", "", {missed, retry}, "", false, 3},
        {"Scheduled", "", "", {retry}, "", false, 5},
        {"Scheduled", "", "", {QStringLiteral("ScheduleMissed")}, "", false, 6},
        {"Installing", "", "DeployedInAutoMode", {}, "", false, 7},
        {"Installing", "", "", {}, "", true, 7},
        {"Installing", "", "", {}, "", false, 0},
        {"Activated", "", "DeployedInAutoMode", {missed}, "", false, 8},
        {"InstallFailed", "", "", {}, "", true, 8},
        {"ActivateFailed", "", "", {missed}, "", false, 3},
        {"Activating", "", "", {retry}, "", false, 5},
        {"Activated", "StageAlongWithDeploy", "", {}, "", false, 4},
        {"InstalledPendingReboot", "", "", {}, "", false, 6},
        {"ScheduleFailed", "", "", {}, "", false, 3},
        {"Uninitialized", "", "", {}, "", false, 1},
        {"ActivationFailed", "", "", {}, "", false, 1},
        {"Idle", "", "", {}, "", false, 1},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(std::string(c.state) + " " + c.option + " " + c.via);
        // Starts at zero for each row, so the count checked below belongs to one call of
        // chooseScheduleStatus.
        int clockReads = 0;
        // The controller's time and the self-update flag go in as callables, so the function
        // decides whether to ask for them. The first callable counts its calls, which shows when
        // the clock is needed.
        const int status = CMOXInterface::chooseScheduleStatus(
            QString::fromLatin1(c.state), QString::fromLatin1(c.option), QString::fromLatin1(c.via), c.ids, when,
            [&] {
                ++clockReads;
                return QString::fromLatin1(c.now);
            },
            [&] { return c.selfUpdate; });
        EXPECT_EQ(status, c.status);
        // The clock is read for every request staged in the automatic mode, and only then.
        const bool stagedAuto = QString::fromLatin1(c.via).compare(QLatin1String("StagedInAutoMode"), Qt::CaseInsensitive) == 0
            && (QLatin1String(c.state) == QLatin1String("Staged") || QLatin1String(c.state) == QLatin1String("Staging"));
        // "Staged" with "StageAlongWithDeploy" expects one read although its clock text is empty
        // and the result is 7 regardless of the time. "StageFailed" with "stagedinautomode"
        // expects none, because the state is not a staged one.
        EXPECT_EQ(clockReads, stagedAuto ? 1 : 0);
    }
}

// The first argument is the scheduled time and the second the current one. If either is not a
// valid time, the answer is false, so a bad text can delay a deployment but not start one.
TEST(MOXInterfaceScheduleTable, TimeTextsThatDoNotParseNeverPass)
{
    EXPECT_FALSE(CMOXInterface::scheduledTimePassed(QStringLiteral("soon"), QStringLiteral("2026-01-31T12:00:00Z")));
    EXPECT_FALSE(CMOXInterface::scheduledTimePassed(QStringLiteral("2026-01-31T12:00:00Z"), QString()));
    // Offsets count: 14:01 at +02:00 is a minute after 12:00 UTC.
    EXPECT_TRUE(CMOXInterface::scheduledTimePassed(QStringLiteral("2026-01-31T12:00:00Z"),
                                                   QStringLiteral("2026-01-31T14:01:00+02:00")));
    // 14:00:30 at +02:00 is 12:00:30 UTC, still inside the scheduled minute, so the time has not
    // passed yet.
    EXPECT_FALSE(CMOXInterface::scheduledTimePassed(QStringLiteral("2026-01-31T12:00:00Z"),
                                                    QStringLiteral("2026-01-31T14:00:30+02:00")));
}

TEST(MOXInterfaceScheduleTable, StatusTexts)
{
    // Numbers without a status of their own, here 0 and 9, fall back to "Idle".
    EXPECT_EQ(CMOXInterface::scheduleStatusToString(0), "Idle");
    EXPECT_EQ(CMOXInterface::scheduleStatusToString(9), "Idle");
    EXPECT_EQ(CMOXInterface::scheduleStatusToString(5), "WaitingForRetryStageAndDeploy");
    // Built without an adapter, so what follows has to work from the object's own state.
    CMOXInterface mox(nullptr, false, false);
    QString etag;
    // The display text is coarser than the status text: 2 and 6 both show "Waiting". Status 7
    // shows "In Progress" but still counts as waiting, so the two getters cannot be derived from
    // each other.
    const struct
    {
        int status;
        const char *display;
        bool waiting;
    } cases[] = {{0, "Idle", false}, {1, "Idle", false}, {2, "Waiting", true}, {3, "Missed", false},
                 {6, "Waiting", true}, {7, "In Progress", true}, {8, "Completed", false}, {9, "Idle", false}};
    // One object runs through all the rows, so each status must replace the one before: after 7 is
    // waiting, 8 must not be.
    for (const auto &c : cases) {
        // Without a Schedule in the settings the status is kept and 1 returned.
        EXPECT_EQ(mox.setScheduleStatus(c.status, etag), 1);
        EXPECT_EQ(mox.getScheduleStatusDisplayName(), QLatin1String(c.display));
        EXPECT_EQ(mox.isScheduleWaiting(), c.waiting);
    }
    // These are the defaults of an interface that has not evaluated a request.
    EXPECT_EQ(mox.getScheduleOption(), "StageImmediatelyAndRetryAtDeployTime");
    EXPECT_EQ(mox.getScheduledDateTime(), "");
}

#ifdef VEK_TESTBED

using MOXInterfaceScheduleTest = MOXInterfacePLSimTest;

// Builds the settings document of a request. InstallState is always present; a null dateTime
// leaves out the whole InstallSchedule, and the option is then ignored.
COperatingSystemSettingsNS request(const char *state, const char *dateTime, const char *option, const char *via)
{
    COperatingSystemSettingsNS settings;
    HSharedPtr installState(new CHIntent());
    installState->setString(QStringLiteral("State"), state);
    installState->setString(QStringLiteral("InstallOrStageOccurredViaMode"), via);
    settings.setHIntent(QStringLiteral("InstallState"), installState, true);
    if (dateTime) {
        HSharedPtr schedule(new CHIntent());
        schedule->setString(QStringLiteral("DateTime"), dateTime);
        schedule->setString(QStringLiteral("ScheduleOptions"), option);
        settings.setHIntent(QStringLiteral("InstallSchedule"), schedule, true);
    }
    return settings;
}

// Runs the same request with the controller's clock one second before and exactly at the end of
// the scheduled minute. The expected status goes from 6 to 7.
TEST_F(MOXInterfaceScheduleTest, MinuteBoundaryOnTheControllersClock)
{
    for (const auto &c : {std::make_pair("2026-01-31T12:00:59+00:00", 6), std::make_pair("2026-01-31T12:01:00+00:00", 7)}) {
        SCOPED_TRACE(c.first);
        ASSERT_TRUE(m_sim->RestSetClock(c.first));
        // Clears the log, so the single clock request expected below is this pass's own; otherwise
        // the second pass would also count the first one's.
        restLog(true);
        CHIntent schedule;
        mox->evaluateSchedule(QStringLiteral("Staged"),
                              request("Staged", "2026-01-31T12:00:00+00:00", "StageImmediatelyAndRetryAtDeployTime",
                                      "StagedInAutoMode"),
                              schedule, etag);
        EXPECT_EQ(mox->getScheduleStatus(), c.second);
        EXPECT_EQ(requestsTo(restLog(), "GET", kClockPath).size(), 1u);
        // The same display text has to appear in three places: the interface, the Schedule held by
        // the controller and the output object handed to the caller.
        const QString display = mox->getScheduleStatusDisplayName();
        EXPECT_EQ(resource(settingsPath)["Schedule"]["ScheduleStatus"].asString(), display.toStdString());
        EXPECT_EQ(schedule.getString(QStringLiteral("ScheduleStatus")), display);
        EXPECT_EQ(schedule.getString(QStringLiteral("DateTime")), "2026-01-31T12:00:00+00:00");
    }
}

// Three tries have two pauses between them, hence two sleeps of 10000 per pass. The clock is
// virtual, so the test does not really wait.
TEST_F(MOXInterfaceScheduleTest, UnreadableClockIsTriedThreeTimes)
{
    answerAlways("GET", kClockPath, 500);
    for (const auto &c : {std::make_pair("StageImmediatelyAndRetryAtDeployTime", 6), std::make_pair("StageAlongWithDeploy", 7)}) {
        SCOPED_TRACE(c.first);
        // Drops the sleeps recorded by the first pass; without this the second pass would find
        // four.
        virtualClock = CVirtualClock();
        CHIntent schedule;
        // The scheduled time is years back, yet the retry option stays at 6, because an unreadable
        // clock does not count as a passed time. "StageAlongWithDeploy" reaches 7 without needing
        // the time, but still goes through the three tries.
        mox->evaluateSchedule(QStringLiteral("Staged"),
                              request("Staged", "2020-01-01T00:00:00Z", c.first, "StagedInAutoMode"), schedule, etag);
        EXPECT_EQ(mox->getScheduleStatus(), c.second);
        EXPECT_EQ(virtualClock.sleeps().count(10000), 2);
    }
    // The log is kept over both passes, and each adds one message for its third try.
    EXPECT_EQ(logText().count(QStringLiteral("Try # 3 was unsuccessful to get the current Velm DateTime")), 2);
}

TEST_F(MOXInterfaceScheduleTest, UnchangedStatusAndMissingScheduleWriteNothing)
{
    // A stage that failed on demand keeps the status and writes no Schedule.
    CHIntent schedule;
    mox->evaluateSchedule(QStringLiteral("StageFailed"),
                          request("StageFailed", "2026-01-31T12:00:00Z", "StageImmediately", "StagedInOnDemandMode"),
                          schedule, etag);
    EXPECT_EQ(requestsTo(restLog(), "PATCH", settingsPath).size(), 0u);
    EXPECT_EQ(schedule.getString(QStringLiteral("ScheduleStatus")), "Idle");

    // Without an InstallSchedule (or without its DateTime): Idle without any request.
    mox->evaluateSchedule(QStringLiteral("Pending"),
                          request("Pending", "2026-01-31T12:00:00Z", "StageImmediately", ""), schedule, etag);
    // Leaves a waiting status behind, so the 1 expected in the loop shows that the old status was
    // really replaced.
    EXPECT_EQ(mox->getScheduleStatus(), 2);
    // The first pass has no InstallSchedule at all; the second has one with an option but no
    // DateTime. Both must end the same way.
    for (const bool withSchedule : {false, true}) {
        restLog(true);
        COperatingSystemSettingsNS settings = request("Pending", nullptr, "", "");
        if (withSchedule) {
            HSharedPtr noTime(new CHIntent());
            noTime->setString(QStringLiteral("ScheduleOptions"), QStringLiteral("StageImmediately"));
            settings.setHIntent(QStringLiteral("InstallSchedule"), noTime, true);
        }
        CHIntent out;
        mox->evaluateSchedule(QStringLiteral("Pending"), settings, out, etag);
        EXPECT_EQ(mox->getScheduleStatus(), 1);
        EXPECT_EQ(restLog().size(), 0u);
        EXPECT_EQ(out.getString(QStringLiteral("DateTime")), "");
        // Also holds for the second pass, where the request did name an option: without a time the
        // option is not taken over.
        EXPECT_EQ(out.getString(QStringLiteral("ScheduleOptions")), "");
        EXPECT_EQ(out.getInt(QStringLiteral("Recurrence")), 1);
        EXPECT_EQ(out.getString(QStringLiteral("ScheduleStatus")), "Idle");
    }
}

#endif  // VEK_TESTBED

}  // namespace
