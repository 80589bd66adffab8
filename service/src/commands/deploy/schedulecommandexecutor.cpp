/*
 * Moves a booked deploy forward by one step per run, with the schedule status in the metadata as
 * the only memory of the schedule between runs. execute() takes the workflow lock, reads the
 * controller time and picks a handler by that status. The handlers apply the time rule to that
 * reading, run the stage or deploy executor, and write the status from which the next run
 * continues. A request that cannot go on ends in giveUp(), which also changes the request status,
 * or in dropSchedule(), which leaves it alone. readControllerTime() must come before any time
 * check, because the checks use the stored reading and do not fetch a new one.
 */
#include "schedulecommandexecutor.h"

#include <climits>
#include <exception>

#include "constants.h"
#include "executorsupport.h"
#include "global.h"
#include "hintent.h"
#include "logger.h"
#include "messageid.h"
#include "moxinterface.h"
#include "vekmetadatainterface.h"
#include "workflowlock.h"

namespace {

// Used in both directions: execute() returns it when the lock is not held, and isRefusal()
// recognises it when the stage or deploy returns it.
constexpr int kResultRefused = 15;
// Inclusive lower edge of the due window. With truncation, 959 s late gives -15 and is still due,
// while 960 s gives -16 and is missed.
constexpr int kFirstDueMinute = -15;
// Also returned while a schedule is merely waiting, so a caller cannot tell from this value that
// the request has ended; the schedule status tells that.
constexpr int kGivenUp = 1;

const QString kScheduleFailed = QStringLiteral("ScheduleFailed");
const QString kRequestStatus = QStringLiteral("RequestStatus");
const QString kMissedLine = QStringLiteral("Unable to honor the schedule request, it can happen if service is not "
                                           "running or the mode is not AutoDeploy/AutoDeployReboot at the schedule "
                                           "time.");

using ExecutorSupport::sameText;

// Separates "not now" from a real failure: after a refusal the handlers keep the schedule alive
// for a later run instead of ending it.
bool isRefusal(int result) { return result == kResultRefused || result == MessageId::DornRunningInstanceFound; }

}  // namespace

CScheduleCommandExecutor::CScheduleCommandExecutor(bool silent, bool noConsole,
                                                   CVEKMetadataInterface *metadataInterface,
                                                   const CCommandExecutorSharedPtr &stageExecutor,
                                                   const CCommandExecutorSharedPtr &deployExecutor)
    : CCommandExecutor(silent, noConsole, metadataInterface),
      m_metadata(metadataInterface),
      m_stageExecutor(stageExecutor),
      m_deployExecutor(deployExecutor)
{
}

CScheduleCommandExecutor::~CScheduleCommandExecutor() = default;

// ---- Time rule ------------------------------------------------------------------------------

QDateTime CScheduleCommandExecutor::parseDateTime(const QString &text)
{
    const QString trimmed = text.trimmed();
    // Two attempts: a text the format with milliseconds does not accept gets a second chance with
    // the plain ISO format. If both fail, the invalid value is returned and callers must test
    // isValid().
    QDateTime parsed = QDateTime::fromString(trimmed, Qt::ISODateWithMs);
    if (!parsed.isValid())
        parsed = QDateTime::fromString(trimmed, Qt::ISODate);
    return parsed;
}

// Example: controller time 10:00:00 and scheduled time 10:02:30 are 150 s apart, which gives 2;
// with the two times swapped the result is -2.
bool CScheduleCommandExecutor::minutesBetween(const QString &controllerTime, const QString &scheduledTime, int &minutes)
{
    const QDateTime now = parseDateTime(controllerTime);
    const QDateTime scheduled = parseDateTime(scheduledTime);
    if (!now.isValid() || !scheduled.isValid())
        return false;
    // Integer division truncates toward zero: 59 s either way is 0 minutes.
    const qint64 wholeMinutes = now.secsTo(scheduled) / 60;
    // Dates very far apart exceed an int in minutes. Clamping keeps the sign, so a far future
    // still counts as waiting and a far past as missed, where a plain cast could flip one into the
    // other.
    if (wholeMinutes > INT_MAX || wholeMinutes < INT_MIN)
        minutes = wholeMinutes > 0 ? INT_MAX : INT_MIN;
    else
        minutes = static_cast<int>(wholeMinutes);
    return true;
}

// Does not return Unknown: an unreadable time has no minute count, so callers must stop on a false
// minutesToScheduledTime() before they come here. 3 is Waiting, 0 and -15 are Due, -16 is Missed.
CScheduleCommandExecutor::Timing CScheduleCommandExecutor::timingOf(int minutes)
{
    if (minutes > 0)
        return Timing::Waiting;
    if (minutes >= kFirstDueMinute)
        return Timing::Due;
    return Timing::Missed;
}

// Takes a snapshot that stays in force until the next call, so all checks between two calls judge
// the same moment.
void CScheduleCommandExecutor::readControllerTime() { m_velmDateTime = m_metadata->getVelmDateTime(); }

bool CScheduleCommandExecutor::minutesToScheduledTime(int &minutes)
{
    const QString scheduled = m_metadata->getScheduledDateTime();
    // Tested separately, although minutesBetween() would fail as well, so that the log names which
    // of the two times is unreadable.
    if (!parseDateTime(m_velmDateTime).isValid()) {
        VEK_LOG(LogLevel::Info, QStringLiteral("Velm DateTime [%1] is not valid at this moment.").arg(m_velmDateTime));
        return false;
    }
    // A scheduled time that does not parse is never due: it must not count as "now".
    if (!minutesBetween(m_velmDateTime, scheduled, minutes)) {
        VEK_LOG(LogLevel::Info, QStringLiteral("Scheduled DateTime [%1] is not valid.").arg(scheduled));
        return false;
    }
    return true;
}

bool CScheduleCommandExecutor::isScheduleTimeReached()
{
    int minutes = 0;
    if (!minutesToScheduledTime(minutes))
        return false;
    switch (timingOf(minutes)) {
    case Timing::Due:
        VEK_LOG(LogLevel::Info,
                QStringLiteral("Schedule time arrived with %1 minutes difference in scheduled time.").arg(minutes));
        return true;
    case Timing::Waiting:
        VEK_LOG(LogLevel::Info, QStringLiteral("Waiting .... %1 minutes left for schedule time.").arg(minutes));
        return false;
    // A missed time is not logged here; isScheduleMissed() reports it when a handler asks.
    default:
        return false;
    }
}

bool CScheduleCommandExecutor::isScheduleMissed()
{
    int minutes = 0;
    if (!minutesToScheduledTime(minutes) || timingOf(minutes) != Timing::Missed)
        return false;
    // Widened before the sign change: minutes may be the clamped INT_MIN, whose negation does not
    // fit an int.
    VEK_LOG(LogLevel::Info, QStringLiteral("Scheduled time passed by %1 minutes.").arg(-static_cast<qint64>(minutes)));
    return true;
}

// ---- Checks ---------------------------------------------------------------------------------

bool CScheduleCommandExecutor::isCommandAllowed()
{
    // Asked by the waiting handlers once the time has come, since the request may have moved on
    // while the schedule waited. The handler for a new request does not ask.
    const QString status = m_metadata->getString(SETTINGS_NAMESPACE, kRequestStatus);
    if (sameText(status, QStringLiteral("Pending")) || sameText(status, QStringLiteral("Scheduled")) ||
        sameText(status, QStringLiteral("Staged")))
        return true;
    VEK_LOG(LogLevel::Info, QStringLiteral("Command is not allowed when the request status is %1.").arg(status));
    return false;
}

bool CScheduleCommandExecutor::checkBaselineUriChange()
{
    QString local = m_metadata->getString(SETTINGS_NAMESPACE, QStringLiteral("UriBaseline"));
    QString central = m_metadata->getString(SERVER_SETTINGS_NAMESPACE, QStringLiteral("BaselineUri"));
    if (sameText(local, central))
        return false;
    // Masking changes the local copies, so it has to follow the comparison; a difference in the
    // credentials alone therefore still counts as a change.
    CGlobal::maskUriCredentials(local);
    CGlobal::maskUriCredentials(central);
    VEK_LOG(LogLevel::Info, QStringLiteral("Baseline URI has been changed from %1 to %2 in onDemand command/mode.")
                                .arg(central, local));
    return true;
}

bool CScheduleCommandExecutor::isAutoDeployMode()
{
    const QString mode = m_metadata->getString(AGENT_NAMESPACE, QStringLiteral("Mode"));
    return sameText(mode, QStringLiteral("autodeploy")) || sameText(mode, QStringLiteral("autodeployreboot"));
}

bool CScheduleCommandExecutor::isScheduleRequestSuperseded()
{
    const COperatingSystemSettingsNS central = m_metadata->getOperatingSystemSettingsNS();
    bool found = false;
    const HSharedPtr installState = central.getHIntent(QStringLiteral("InstallState"), &found);
    // Without an install state from the central manager nothing ties the schedule to a current
    // request, so it counts as superseded.
    if (!found || !installState)
        return true;
    const QString state = installState->getString(QStringLiteral("State"));
    // The central manager's state texts are compared exactly here.
    if (state == QLatin1String("Pending"))
        return false;
    // Reached only when the state is not "Pending", so a pending request survives a changed URI.
    // For the others the URI decides first: "Staged" with an equal URI keeps the schedule,
    // "Staged" with a different one loses it.
    if (checkBaselineUriChange())
        return true;
    return !(state == QLatin1String("Scheduled") || state == QLatin1String("Staged") ||
             state == QLatin1String("Staging") || state == QLatin1String("StageFailed"));
}

// ---- Records --------------------------------------------------------------------------------

int CScheduleCommandExecutor::setScheduleAndRequestStatus(const QString &requestStatus, int scheduleStatus,
                                                          int messageId, QList<int> ids, QList<QStringList> argLists)
{
    // Not undone when the record that follows fails; the returned code speaks for the request
    // status alone.
    m_metadata->setScheduleStatus(scheduleStatus);
    return setStatusFromReturnCode(requestStatus, messageId, ids, false, argLists, QString());
}

void CScheduleCommandExecutor::giveUp(int messageId, const QStringList &arguments)
{
    // A result without a message-ID name (the stage's general failure 1) would record
    // nothing: the request is given up as a schedule that could not be honoured.
    if (messageIdName(messageId).isEmpty()) {
        VEK_LOG(LogLevel::Info, QStringLiteral("Result %1 has no message ID; giving the request up with %2")
                                    .arg(messageId)
                                    .arg(messageIdName(MessageId::ScheduleMissed)));
        messageId = MessageId::ScheduleMissed;
    }
    QList<QStringList> argLists;
    // The argument list belongs to the single additional ID passed below. Without arguments the
    // outer list stays empty instead of holding an empty entry.
    if (!arguments.isEmpty())
        argLists.append(arguments);
    setScheduleAndRequestStatus(kScheduleFailed, ScheduleCouldNotHonor, messageId, QList<int>{messageId}, argLists);
}

void CScheduleCommandExecutor::dropSchedule()
{
    // Used when an on-demand operation took over or the request status no longer permits a deploy.
    // That status then describes something other than this schedule, so it is not overwritten with
    // "ScheduleFailed".
    m_metadata->setScheduleStatus(ScheduleCouldNotHonor);
    syncSettingsToPLNamespace(QList<int>{MessageId::ScheduleMissed});
}

bool CScheduleCommandExecutor::rejectInvalidScheduledTime(int statusFirst)
{
    const QString scheduled = m_metadata->getScheduledDateTime();
    if (parseDateTime(scheduled).isValid())
        return false;
    VEK_LOG(LogLevel::Info, QStringLiteral("Schedule time is not valid, can not accept the request."));
    // An intermediate value only: giveUp() replaces it with 3 straight away. A new request thus
    // passes from 2 through 1 to 3.
    if (statusFirst != 0)
        m_metadata->setScheduleStatus(statusFirst);
    giveUp(MessageId::InvalidScheduleTime, QStringList{scheduled});
    return true;
}

// ---- Stage and deploy -----------------------------------------------------------------------

int CScheduleCommandExecutor::performScheduledStage()
{
    VEK_LOG(LogLevel::Info, QStringLiteral("Performing schedule stage."));
    // A missing executor counts as the general failure 1, which is not a refusal. If the stage
    // result ends in giveUp(), it is recorded there as ScheduleMissed.
    const int result = m_stageExecutor ? m_stageExecutor->execute() : 1;
    VEK_LOG(LogLevel::Info,
            QStringLiteral("Schedule stage completed with return code : %1.").arg(messageIdName(result)));
    return result;
}

int CScheduleCommandExecutor::performScheduledDeploy()
{
    VEK_LOG(LogLevel::Info, QStringLiteral("Performing schedule deploy."));
    const int result = m_deployExecutor ? m_deployExecutor->execute() : 1;
    VEK_LOG(LogLevel::Info,
            QStringLiteral("Schedule deploy completed with return code %1.").arg(messageIdName(result)));
    return result;
}

int CScheduleCommandExecutor::runDeployStep(int refusedStatus)
{
    // Written before the deploy starts, so a run that ends midway leaves 7 behind and the next one
    // does not start the schedule over from a waiting status.
    m_metadata->setScheduleStatus(ScheduleDeployInProgress);
    const int result = performScheduledDeploy();
    if (isRefusal(result)) {
        VEK_LOG(LogLevel::Info, refusedStatus == ScheduleWaitingForDeploy
                                    ? QStringLiteral("Deploy not permitted at this moment.")
                                    : QStringLiteral("Stage/Deploy not permitted at this moment."));
        m_metadata->setScheduleStatus(refusedStatus);
    } else if (m_metadata->getBool(AGENT_NAMESPACE, QStringLiteral("IsSelfUpdate"))) {
        // Status 7 is kept on purpose: execute() continues from it on a later run, once the
        // self-update is recorded as completed and the request is "Staged".
        VEK_LOG(LogLevel::Info, QStringLiteral("This is self update case, deploy is in progress."));
        m_metadata->setScheduleStatus(ScheduleDeployInProgress);
    } else {
        // Means that the deploy was carried out, not that it succeeded; a failure shows in the
        // returned result.
        m_metadata->setScheduleStatus(ScheduleCompleted);
    }
    return result;
}

// ---- Handlers -------------------------------------------------------------------------------

int CScheduleCommandExecutor::handlePendingSchedule()
{
    if (rejectInvalidScheduledTime(ScheduleIdle))
        return kGivenUp;
    const QString option = m_metadata->getScheduleOption();
    // Checked before anything is staged, so a request that arrives more than the allowed time late
    // costs no stage run.
    if (isScheduleMissed()) {
        giveUp(MessageId::ScheduleMissed);
        VEK_LOG(LogLevel::Error, QStringLiteral("Unable to honor the schedule request, it can happen if schedule "
                                                "time selected is already passed."));
        return kGivenUp;
    }
    const bool stageImmediately = sameText(option, QStringLiteral("StageImmediately"));
    const bool retryAtDeployTime = sameText(option, QStringLiteral("StageImmediatelyAndRetryAtDeployTime"));
    // Any other option text, an empty one included, means that nothing is staged ahead. The
    // waiting status is stored first, and a time already due is acted on in this same run.
    if (!stageImmediately && !retryAtDeployTime) {
        m_metadata->setScheduleStatus(ScheduleWaitingForStageAndDeploy);
        // A refused deploy keeps the request waiting for a later run, as from status 4.
        return isScheduleTimeReached() ? runDeployStep(ScheduleWaitingForStageAndDeploy) : kGivenUp;
    }

    const int stage = performScheduledStage();
    if (stage == MessageId::Success) {
        // The stage succeeded and left the request "Activated", so no deploy follows and the
        // schedule is closed here.
        if (sameText(m_metadata->getString(SETTINGS_NAMESPACE, kRequestStatus), QStringLiteral("Activated"))) {
            m_metadata->setScheduleStatus(ScheduleCompleted);
            return stage;
        }
        // The stage takes time, so the reading from the start of the run is stale. With 5 minutes
        // left before an 8 minute stage, the fresh reading gives -3 and the deploy follows at
        // once.
        readControllerTime();
        int minutes = 0;
        // Deliberately wider than the due window: with 10 minutes left and a 40 minute stage the
        // result is -30, which isScheduleTimeReached() would reject, yet the deploy still runs. An
        // unreadable time falls through to waiting.
        if (minutesToScheduledTime(minutes) && minutes <= 0)
            return runDeployStep(ScheduleWaitingForDeploy);
        m_metadata->setScheduleStatus(ScheduleWaitingForDeploy);
        return stage;
    }
    // No status is written, so a request still pending is taken up again, stage included, by the
    // next run.
    if (isRefusal(stage)) {
        VEK_LOG(LogLevel::Info, QStringLiteral("Deploy not permitted at this moment."));
        return stage;
    }
    if (stageImmediately) {
        giveUp(stage);
        VEK_LOG(LogLevel::Info, QStringLiteral("Could not honor the schedule as schedule stage failed."));
        return stage;
    }
    // This option allows a second attempt: the failure is not recorded as final, and status 5
    // leads to a stage and deploy at the scheduled time.
    m_metadata->setScheduleStatus(ScheduleWaitingForRetryStageAndDeploy);
    return stage;
}

bool CScheduleCommandExecutor::waitingScheduleIsDue()
{
    // A due time wins before the superseded check is made; the callers then rely on
    // isCommandAllowed() to stop a request that has moved on.
    if (isScheduleTimeReached())
        return true;
    // Comes before the missed check, so a schedule that is both superseded and late is dropped and
    // keeps its request status.
    if (isScheduleRequestSuperseded()) {
        VEK_LOG(LogLevel::Error,
                QStringLiteral("Unable to honor the schedule request as onDemand stage/deploy was executed."));
        dropSchedule();
    } else if (isScheduleMissed()) {
        VEK_LOG(LogLevel::Error, kMissedLine);
        giveUp(MessageId::ScheduleMissed);
    }
    return false;
}

int CScheduleCommandExecutor::handleWaitingForStageAndDeploy()
{
    // The order matters: an unparsable time is neither due nor missed, so without the rejection
    // first the schedule could wait forever.
    if (rejectInvalidScheduledTime() || !waitingScheduleIsDue())
        return kGivenUp;
    if (!isCommandAllowed()) {
        VEK_LOG(LogLevel::Error, QStringLiteral("Unable to honor the schedule request as deploy not allowed in the "
                                                "state %1")
                                     .arg(m_metadata->getString(SETTINGS_NAMESPACE, kRequestStatus)));
        dropSchedule();
        return kGivenUp;
    }
    // Refused (also from 5): stage and deploy again on a later run.
    return runDeployStep(ScheduleWaitingForStageAndDeploy);
}

int CScheduleCommandExecutor::handleWaitingForDeploy()
{
    if (rejectInvalidScheduledTime() || !waitingScheduleIsDue())
        return kGivenUp;
    if (!isCommandAllowed()) {
        dropSchedule();
        return kGivenUp;
    }
    const QString requestor = m_metadata->getString(AGENT_NAMESPACE, QStringLiteral("OperationRequestor"));
    // Requests from this requestor skip the URI comparison. For others a different baseline ends
    // the schedule through giveUp(), so the request status becomes "ScheduleFailed".
    const bool centralManager = sameText(requestor, QStringLiteral("TALVPalisar"));
    if (!centralManager && checkBaselineUriChange()) {
        VEK_LOG(LogLevel::Error,
                QStringLiteral("Unable to honor the schedule request, baseline URI has been changed."));
        giveUp(MessageId::ScheduleMissed);
        return kGivenUp;
    }
    return runDeployStep(ScheduleWaitingForDeploy);
}

// ---- The run --------------------------------------------------------------------------------

int CScheduleCommandExecutor::execute()
{
    // Another process's stage, deploy or recovery works on the same request: nothing changes
    // now, the next cycle looks again.
    CWorkflowLock lock;
    // The lock object lives until execute() returns, so it also covers a stage or deploy started
    // by a handler.
    if (!lock.isHeld()) {
        VEK_LOG(LogLevel::Info, lock.refusalMessage(QStringLiteral("Scheduled deploy")));
        return kResultRefused;
    }
    try {
        readControllerTime();
        const int status = m_metadata->getScheduleStatus();
        VEK_LOG(LogLevel::Info, QStringLiteral("Schedule current State = %1.")
                                    .arg(CVEKMetadataInterface::scheduleStatusToString(status)));
        VEK_LOG(LogLevel::Info, QStringLiteral("Schedule Option = %1.").arg(m_metadata->getScheduleOption()));
        const QString requestStatus = m_metadata->getString(SETTINGS_NAMESPACE, kRequestStatus);
        const QString selfUpdateStatus = m_metadata->getString(AGENT_NAMESPACE, QStringLiteral("SelfUpdateStatus"));

        if (!isAutoDeployMode()) {
            // Outside the two modes nothing is staged or deployed. Unless the time is missed, the
            // schedule status is left as it is, so a later run can still go ahead if the mode is
            // changed in time.
            if (isScheduleMissed()) {
                giveUp(MessageId::ScheduleMissed);
                VEK_LOG(LogLevel::Error, kMissedLine);
            } else {
                syncSettingsToPLNamespace(QList<int>{MessageId::UnsupportedModeForSchedule});
                VEK_LOG(LogLevel::Info, QStringLiteral("Cannot process schedule request at this moment as the "
                                                       "current mode is not supported for schedule."));
            }
            return 0;
        }

        switch (status) {
        case SchedulePending:
            return handlePendingSchedule();
        case ScheduleWaitingForStageAndDeploy:
        // Both statuses share a handler because each needs stage and deploy at the scheduled time;
        // a refusal there turns 5 into 4.
        case ScheduleWaitingForRetryStageAndDeploy:
            return handleWaitingForStageAndDeploy();
        case ScheduleWaitingForDeploy:
            return handleWaitingForDeploy();
        case ScheduleDeployInProgress:
            // Second half of the self-update case in runDeployStep(): the deploy is run again only
            // when both conditions hold. Until then each run leaves status 7 untouched and returns
            // 0.
            if (sameText(selfUpdateStatus, QStringLiteral("Completed")) &&
                sameText(requestStatus, QStringLiteral("Staged"))) {
                VEK_LOG(LogLevel::Info, QStringLiteral("Self update completed."));
                const int result = performScheduledDeploy();
                m_metadata->setScheduleStatus(ScheduleCompleted);
                return result;
            }
            VEK_LOG(LogLevel::Info, QStringLiteral("Scheduled deploy in progress."));
            return 0;
        // Idle, CouldNotHonor and Completed end up here; this class does not leave them by itself,
        // so a new request has to set the status to Pending.
        default:
            VEK_LOG(LogLevel::Info, QStringLiteral("Nothing to do... Schedule request completed or discarded."));
            return 0;
        }
    } catch (const std::exception &e) {
        // Statuses written before the exception are not rolled back; the next run continues from
        // the last one stored.
        VEK_LOG(LogLevel::Error, QStringLiteral("Schedule step failed: %1").arg(QString::fromLocal8Bit(e.what())));
        return 1;
    }
}
