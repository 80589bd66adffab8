#pragma once
// Runs a deploy the central manager booked for a set time (controller clock). Nothing here
// makes schedules: date-time, option and status all come in with the central manager's
// settings sync. A run acts on the status (1 Idle, 2 Pending, 3 CouldNotHonor,
// 4 WaitingForStageAndDeploy, 5 WaitingForRetryStageAndDeploy, 6 WaitingForDeploy,
// 7 ScheduleDeployInProgress, 8 Completed): accept a new request, wait, stage, deploy, or
// abandon it as "ScheduleFailed" with the reason's message ID, which the central manager sees.
//
// Internal command, no command word. The service cycle calls it while a schedule is waiting
// and ignores the result. Silent on the console; holds the workflow lock for the whole run,
// and if another process has it, changes nothing and returns 15.
//
// Timing: whole minutes from controller time to the scheduled time, truncated toward zero.
// >= 1 waits; -15..0 is due (just under 60 s early up to 959 s late); <= -16 is missed. If the
// controller time cannot be read or the scheduled time does not parse, it is neither due nor
// missed; an unparsable scheduled time fails the request with 66 ("InvalidScheduleTime",
// argument: the text) rather than running it straight away.
#include "commandexecutor.h"

#include <QDateTime>
#include <QList>
#include <QString>
#include <QStringList>

class CScheduleCommandExecutor : public CCommandExecutor
{
public:
    // Where a schedule stands on the time rule.
    enum class Timing {
        Unknown,  // no readable controller time or scheduled time
        Waiting,  // 1 minute or more ahead
        Due,      // -15 to 0 minutes
        Missed,   // -16 minutes or fewer
    };

    // `stageExecutor` and `deployExecutor` are the chain's (the deploy executor holds the same
    // stage executor and runs it first while the request is not staged); ownership shared.
    CScheduleCommandExecutor(bool silent, bool noConsole, CVEKMetadataInterface *metadataInterface,
                             const CCommandExecutorSharedPtr &stageExecutor,
                             const CCommandExecutorSharedPtr &deployExecutor);
    ~CScheduleCommandExecutor() override;

    // One step of the schedule; the result is informational (0 nothing to do or waiting, 1
    // given up or not due, otherwise the stage's or the deploy's result).
    int execute() override;
    // The request is "Pending", "Scheduled" or "Staged".
    bool isCommandAllowed() override;

    const CCommandExecutorSharedPtr &stageExecutor() const { return m_stageExecutor; }
    const CCommandExecutorSharedPtr &deployExecutor() const { return m_deployExecutor; }

    // Reads the controller's current time into the value the time rule measures against.
    void readControllerTime();
    const QString &controllerTime() const { return m_velmDateTime; }

    // ---- Time rule ---------------------------------------------------------------------------
    // ISO 8601 with or without milliseconds, an offset or "Z" honoured (none: local time);
    // invalid when the text does not parse.
    static QDateTime parseDateTime(const QString &text);
    // The whole minutes from `controllerTime` to `scheduledTime` (positive while the scheduled
    // time lies ahead), truncated toward zero; false, `minutes` unchanged, when either text
    // does not parse.
    static bool minutesBetween(const QString &controllerTime, const QString &scheduledTime, int &minutes);
    static Timing timingOf(int minutes);
    // The rule on the stored scheduled time and the last controller time read: false (logged,
    // `minutes` unchanged) when either does not parse.
    bool minutesToScheduledTime(int &minutes);
    bool isScheduleTimeReached();
    bool isScheduleMissed();

    // ---- Steps -------------------------------------------------------------------------------
    int performScheduledStage();
    int performScheduledDeploy();
    // Settings' UriBaseline and the central manager's BaselineUri differ (case ignored); both
    // logged with their credentials masked.
    bool checkBaselineUriChange();
    // Mode "autodeploy" or "autodeployreboot".
    bool isAutoDeployMode();
    // An on-demand stage or deploy took the request over since it was scheduled.
    bool isScheduleRequestSuperseded();
    // Writes the schedule status, then the request status with `messageId` and the additional
    // ids with their argument lists, passed on to the central manager: that record's result.
    int setScheduleAndRequestStatus(const QString &requestStatus, int scheduleStatus, int messageId, QList<int> ids,
                                    QList<QStringList> argLists);
    int handlePendingSchedule();
    int handleWaitingForStageAndDeploy();
    int handleWaitingForDeploy();

private:
    // The request given up: schedule status 3, "ScheduleFailed" with `messageId` as its
    // message ID and its only additional ID (with `arguments`).
    void giveUp(int messageId, const QStringList &arguments = QStringList());
    // Schedule status 3 and the additional ID 64 passed on; the request status stays.
    void dropSchedule();
    // A scheduled time that does not parse: logged, `statusFirst` written when not 0, and
    // given up with 66; true then.
    bool rejectInvalidScheduledTime(int statusFirst = 0);
    // Status 7, the deploy, then 7 again while the agent updates itself, `refusedStatus` when
    // the deploy was refused (15, 50) and 8 otherwise: the deploy's result.
    int runDeployStep(int refusedStatus);
    // Shared start of the waiting handlers: true when the time has come; otherwise the
    // superseded and missed checks have run.
    bool waitingScheduleIsDue();

    CVEKMetadataInterface *m_metadata;
    CCommandExecutorSharedPtr m_stageExecutor;
    CCommandExecutorSharedPtr m_deployExecutor;
    QString m_velmDateTime;
};
