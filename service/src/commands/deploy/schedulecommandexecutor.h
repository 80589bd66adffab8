#pragma once
// The scheduled deploy: carries out a deploy request that the central manager scheduled for
// a given time, on the controller's clock. It creates no schedule: the scheduled date-time,
// the schedule option and the schedule status arrive with the synchronisation of the central
// manager's settings. Each run looks at the schedule status (1 Idle, 2 Pending, 3
// CouldNotHonor, 4 WaitingForStageAndDeploy, 5 WaitingForRetryStageAndDeploy, 6
// WaitingForDeploy, 7 ScheduleDeployInProgress, 8 Completed) and does what it calls for: takes
// a new request up, waits, stages, deploys, or gives the request up with its reason
// ("ScheduleFailed" with the reason's message ID, passed on to the central manager).
//
// An internal command without a command word: the service cycle runs it while a schedule
// waits and does not use its result. It prints nothing; the whole run holds the workflow
// lock, and a run that finds the lock held by another process changes nothing (15).
//
// The time rule: the whole minutes from the controller's time to the scheduled time,
// truncated toward zero. 1 minute or more: waiting; -15 to 0: due (from less than 60 seconds
// before the time to 959 seconds after it); -16 or fewer: missed. Without a readable
// controller time, or with a scheduled time that does not parse, the schedule is neither due
// nor missed; a request whose scheduled time does not parse is given up with 66
// ("InvalidScheduleTime", the text as its argument) instead of being run at once.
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
