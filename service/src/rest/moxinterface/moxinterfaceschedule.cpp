// CMOXInterface: the schedule of the central manager's request, its status and the
// controller's clock.
#include "moxinterface.h"

#include <QDateTime>

#include "cjsoninterface.h"
#include "clock.h"
#include "global.h"
#include "logger.h"
#include "messageid.h"
#include "moxadapter.h"
#include "restresultcode.h"

namespace {

const QString kSettings = QStringLiteral("Settings");
const QString kSchedule = QStringLiteral("Schedule");
constexpr int kScheduleAuditKind = 7;
constexpr int kClockTries = 3;
// The wait lies between tries, so three failed tries cost two waits, 20 seconds, on top of the
// calls themselves.
constexpr int kClockRetrySeconds = 10;

bool same(const QString &a, const char *b) { return a.compare(QLatin1String(b), Qt::CaseInsensitive) == 0; }

// ISO 8601 date and time; invalid when the text does not parse.
QDateTime parseIsoDateTime(const QString &text)
{
    // Qt reads a text without a zone offset as local time of this host, while "Z" or "+02:00" is
    // honoured. Two texts compare correctly only if both carry their offset or both mean local
    // time.
    QDateTime parsed = QDateTime::fromString(text.trimmed(), Qt::ISODateWithMs);
    if (!parsed.isValid())
        parsed = QDateTime::fromString(text.trimmed(), Qt::ISODate);
    return parsed;
}

QString fullMessageId(int id)
{
    QString text;
    CGlobal::buildMessageId(id, text);
    return text;
}

}  // namespace

QString CMOXInterface::scheduleStatusToString(int status) { return CJsonInterface::scheduleStatusToString(status); }

// The name follows m_scheduleStatus, so the member has to be set before the name is asked for.
QString CMOXInterface::getScheduleStatusDisplayName() const
{
    return CJsonInterface::scheduleStatusDisplayName(m_scheduleStatus);
}

// A running deployment counts as waiting too; idle, completed and could-not-honor do not.
bool CMOXInterface::isScheduleWaiting() const
{
    switch (m_scheduleStatus) {
    case SchedulePending:
    case ScheduleWaitingForStageAndDeploy:
    case ScheduleWaitingForRetryStageAndDeploy:
    case ScheduleWaitingForDeploy:
    case ScheduleDeployInProgress:
        return true;
    default:
        return false;
    }
}

// Answers from the cached Settings without a read. An absent schedule and an empty option both
// give the default; evaluateSchedule() applies no such default to the central manager's option.
QString CMOXInterface::getScheduleOption() const
{
    const HSharedPtr schedule = m_settingsNS.getHIntent(kSchedule);
    const QString option = schedule ? schedule->getString(QStringLiteral("ScheduleOptions")) : QString();
    return option.isEmpty() ? QStringLiteral("StageImmediatelyAndRetryAtDeployTime") : option;
}

QString CMOXInterface::getScheduledDateTime() const
{
    const HSharedPtr schedule = m_settingsNS.getHIntent(kSchedule);
    return schedule ? schedule->getString(QStringLiteral("DateTime")) : QString();
}

// Blocks the caller while it waits between tries. An empty result means the clock could not be
// read, and callers have to expect it.
QString CMOXInterface::getVelmDateTime(QString &etag)
{
    for (int attempt = 1; attempt <= kClockTries; ++attempt) {
        const QString now = m_adapter ? m_adapter->getVelmDateTime(etag) : QString();
        if (!now.isEmpty()) {
            VEK_LOG(LogLevel::Info,
                    QStringLiteral("Successfully retrieved the Velm DateTime, Current Velm DateTime = %1.").arg(now));
            return now;
        }
        // No wait after the last try, since nothing would follow it.
        if (attempt == kClockTries)
            break;
        VEK_LOG(LogLevel::Info, QStringLiteral("Try # %1 was unsuccessful to get the current Velm DateTime, will retry "
                                               "after %2 seconds again.")
                                    .arg(attempt)
                                    .arg(kClockRetrySeconds));
        // The outcome of the wait is not looked at; the next try is made in either case.
        CClock::instance().sleepMsUnlessStopRequested(kClockRetrySeconds * 1000);
    }
    VEK_LOG(LogLevel::Error, QStringLiteral("Try # %1 was unsuccessful to get the current Velm DateTime, unable get the "
                                            "current Velm DateTime after 3 attempts.")
                                 .arg(kClockTries));
    return QString();
}

// Sets the status in memory and writes it into the Schedule of the agent's Settings. The member
// keeps the new value even if there is no schedule or the write fails, so a Failure here does not
// mean the status is unchanged.
int CMOXInterface::setScheduleStatus(int status, QString &etag)
{
    m_scheduleStatus = status;
    const QString text = getScheduleStatusDisplayName();
    const HSharedPtr cached = getHIntent(kSettings, kSchedule, etag);
    if (!cached) {
        VEK_LOG(LogLevel::Info, QStringLiteral("Schedule is null in VEK settings unable to set status = %1.").arg(text));
        return RestResultCode::Failure;
    }
    // A copy: the cached Settings change only when the controller takes the write.
    const HSharedPtr schedule(cached->clone());
    schedule->setString(QStringLiteral("ScheduleStatus"), text);
    const int rc = setHIntent(kSettings, kSchedule, schedule, etag);
    VEK_LOG_AUDIT(LogLevel::Info, QStringLiteral("Schedule status set = %1. retCode=%2").arg(text).arg(rc),
                  kScheduleAuditKind);
    return rc;
}

// With a schedule of 10:00:00, a controller time of 10:00:59 gives -59 / 60 = 0, not passed, and
// 10:01:00 gives -1, passed. A text that does not parse, such as the empty one after a failed
// clock read, counts as not passed.
bool CMOXInterface::scheduledTimePassed(const QString &dateTime, const QString &controllerTime)
{
    const QDateTime scheduled = parseIsoDateTime(dateTime);
    const QDateTime now = parseIsoDateTime(controllerTime);
    if (!scheduled.isValid() || !now.isValid())
        return false;
    // Whole minutes, truncated toward zero: 59 s in the past is not yet passed.
    return now.secsTo(scheduled) / 60 < 0;
}

// Derives the schedule status from the install state, the schedule option, the mode the last step
// ran in and the message ids. A result of 0 tells evaluateSchedule() to leave the status alone.
// The clock and the self-update flag come as callbacks, so the controller is asked only in the
// branches that need them.
int CMOXInterface::chooseScheduleStatus(const QString &state, const QString &option, const QString &via,
                                        const QStringList &ids, const QString &dateTime,
                                        const std::function<QString()> &controllerTime,
                                        const std::function<bool()> &selfUpdate)
{
    const bool alongWithDeploy = same(option, "StageAlongWithDeploy");
    // The mode is compared with the bare message name, whereas the entries of ids are compared
    // with the full message id built by CGlobal.
    const bool stagedAuto = via.compare(messageIdName(int(MessageId::StagedInAutoMode)), Qt::CaseInsensitive) == 0;
    const bool deployedAuto = via.compare(messageIdName(int(MessageId::DeployedInAutoMode)), Qt::CaseInsensitive) == 0;
    const bool missed = ids.contains(fullMessageId(MessageId::ScheduleMissed), Qt::CaseInsensitive);
    const bool retry = ids.contains(fullMessageId(MessageId::RetryStageAtScheduleTime), Qt::CaseInsensitive);

    if (same(state, "Pending"))
        return alongWithDeploy ? ScheduleWaitingForStageAndDeploy : SchedulePending;
    if (same(state, "Staging") || same(state, "Staged")) {
        if (!stagedAuto)
            return alongWithDeploy ? ScheduleWaitingForStageAndDeploy : ScheduleWaitingForDeploy;
        const QString now = controllerTime();
        if (alongWithDeploy)
            return ScheduleDeployInProgress;
        // Staged automatically, with DateTime 10:00 and the controller at 10:05, the deployment is
        // taken as running; at 09:55 it is still awaited. If either time cannot be parsed, the
        // answer is also to wait.
        if (same(option, "StageImmediatelyAndRetryAtDeployTime") && scheduledTimePassed(dateTime, now))
            return ScheduleDeployInProgress;
        return ScheduleWaitingForDeploy;
    }
    // Only a staging done in automatic mode ends the schedule. For a stage done otherwise the
    // status stays as it was.
    if (same(state, "StageFailed")) {
        if (!stagedAuto)
            return 0;
        return same(option, "StageImmediately") ? ScheduleCouldNotHonor : ScheduleCompleted;
    }
    // A missed schedule outranks a pending retry when both ids are present; the same order holds
    // for the install states below.
    if (same(state, "Scheduled")) {
        if (missed)
            return ScheduleCouldNotHonor;
        return retry ? ScheduleWaitingForRetryStageAndDeploy : ScheduleWaitingForDeploy;
    }
    // The flag is asked for only when the mode does not already say automatic deployment.
    if (same(state, "Installing"))
        return deployedAuto || selfUpdate() ? ScheduleDeployInProgress : 0;
    // The tests run from final to open: done by the schedule, missed, to be retried, still to
    // come. An "Activated" state reached outside automatic mode, with neither id and
    // "StageAlongWithDeploy", therefore still waits for stage and deploy.
    if (same(state, "InstallFailed") || same(state, "InstalledPendingReboot") || same(state, "Activating")
        || same(state, "Activated") || same(state, "ActivateFailed")) {
        if (deployedAuto || selfUpdate())
            return ScheduleCompleted;
        if (missed)
            return ScheduleCouldNotHonor;
        if (retry)
            return ScheduleWaitingForRetryStageAndDeploy;
        return alongWithDeploy ? ScheduleWaitingForStageAndDeploy : ScheduleWaitingForDeploy;
    }
    if (same(state, "ScheduleFailed"))
        return ScheduleCouldNotHonor;
    return ScheduleIdle;
}

// Fills schedule from the central manager's settings and updates m_scheduleStatus on the way. The
// status name is written last, as it depends on what the steps before it decided.
void CMOXInterface::evaluateSchedule(const QString &state, const CHIntent &serverSettings, CHIntent &schedule,
                                     QString &etag)
{
    // These stay empty when there is no usable InstallSchedule, so the schedule handed out then
    // has an empty date and option and the idle status.
    QString dateTime;
    QString option;
    QStringList ids;
    QString via;
    if (const HSharedPtr installState = serverSettings.getHIntent(QStringLiteral("InstallState"))) {
        ids = readMessageId(installState->getHIntentList(QStringLiteral("AdditionalMessageIDs")));
        via = installState->getString(QStringLiteral("InstallOrStageOccurredViaMode"));
    }
    const HSharedPtr installSchedule = serverSettings.getHIntent(QStringLiteral("InstallSchedule"));
    // The DateTime member must exist, but its text may be empty; options without a DateTime do not
    // make a schedule.
    if (!installSchedule || !installSchedule->hasMember(QStringLiteral("DateTime"))) {
        // Set directly and not through setScheduleStatus(), so going idle writes nothing to the
        // controller.
        m_scheduleStatus = ScheduleIdle;
        VEK_LOG(LogLevel::Info, QStringLiteral("Schedule State reset to  Idle"));
    } else {
        dateTime = installSchedule->getString(QStringLiteral("DateTime"));
        option = installSchedule->getString(QStringLiteral("ScheduleOptions"));
        VEK_LOG(LogLevel::Info, QStringLiteral("Schedule info available with Datetime=%1 and ScheduleOption=%2.")
                                    .arg(dateTime, option));
        const int status = chooseScheduleStatus(
            state, option, via, ids, dateTime, [&] { return getVelmDateTime(etag); },
            [&] { return getBool(QStringLiteral("TALVVEK"), QStringLiteral("IsSelfUpdate"), etag); });
        // With 0 the earlier status remains, and its name is the one put into schedule below.
        // Otherwise the status is also written to Settings at once; a failed write does not stop
        // the evaluation.
        if (status != 0)
            setScheduleStatus(status, etag);
    }
    schedule.setString(QStringLiteral("DateTime"), dateTime);
    schedule.setString(QStringLiteral("ScheduleOptions"), option);
    schedule.setString(QStringLiteral("ScheduleType"), QString());
    schedule.setInt(QStringLiteral("Recurrence"), 1);
    schedule.setString(QStringLiteral("ScheduledDelayedDateTime"), QString());
    schedule.setString(QStringLiteral("ScheduleStatus"), getScheduleStatusDisplayName());
}
