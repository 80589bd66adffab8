// The queued update executor: one run over the controller's update task queue. The run is
// admitted, empties the staging directory, walks the members of the queue in order and
// dispatches each item by its state and by who applies it, then synchronises, decides about
// the server reset and writes the run's queued-update status as MessageID of the settings.
#include "velmqueuedupdateexecutor.h"

#include "boottime.h"
#include "clearstagingdirectorycommandexecutor.h"
#include "clock.h"
#include "constants.h"
#include "controllertime.h"
#include "global.h"
#include "logger.h"
#include "stagingdirectory.h"
#include "messageid.h"
#include "restresultcode.h"
#include "updatetaskpatch.h"
#include "velmupdatetask.h"
#include "vekmetadatainterface.h"
#include "executorsupport.h"
#include "workflowlock.h"

#include <QFileInfo>

#include <algorithm>

namespace {

const QString kLastBootUptime = QStringLiteral("LastBootUptime");
const QString kOsAdministrator = QStringLiteral("OS Administrator");
// Stored in place of a boot time to say that the current run has not recorded one yet.
const QString kNone = QStringLiteral("None");
const QString kWindowsProfilePath = QStringLiteral("Windows\\System32\\config\\systemprofile\\AppData\\Local\\vek");
// A sleep is cut into slices of this length so that a stop request ends it within one slice.
constexpr qint64 kSleepSliceMs = 30000;
// The run's result when the staging directory may not be created (as a refused clearing).
constexpr int kStagingRefused = 1;

using ExecutorSupport::sameText;

// Text that is not an ISO date gives an invalid QDateTime, which waitItem and inProgressOwned test
// for before they calculate with it.
QDateTime isoTime(const QString &text)
{
    return QDateTime::fromString(text, Qt::ISODate);
}

QString flagText(bool flag)
{
    return flag ? QStringLiteral("TRUE") : QStringLiteral("FALSE");
}

}  // namespace

// The position in the table is returned as the command's value, so the order of the names has to
// match the UpdateTaskCommand constants and the loop bound has to match their number.
// "resetserver" gives 1; an unknown or empty command gives Other.
int CVELMQueuedUpdateExecutor::toUpdateTaskCommand(const QString &command)
{
    static const char *const names[] = {"ApplyUpdate", "ResetServer", "ResetBmc", "HardPowerCycle", "Wait"};
    for (int i = 0; i < 5; ++i) {
        if (command.compare(QLatin1String(names[i]), Qt::CaseInsensitive) == 0)
            return i;
    }
    return UpdateTaskCommand::Other;
}

// Compares the item's window with the controller's clock, not the server's. With StartAfter 10:00
// and Expire 12:00, 09:00 is not yet due, 11:00 is due and 13:00 is expired. A missing bound does
// not restrict.
int CVELMQueuedUpdateExecutor::checkTaskSchedule(const HSharedPtr &item)
{
    const QDateTime velmTime = isoTime(m_metadataInterface->getVelmDateTime());
    const QString startAfter = item ? item->getString(QStringLiteral("StartAfter")) : QString();
    const QString expire = item ? item->getString(QStringLiteral("Expire")) : QString();
    // Tested first, so an item whose end has passed is expired even if its StartAfter lies in the
    // future.
    if (!expire.isEmpty() && CBootTime::isEarlier(isoTime(expire), velmTime))
        return QueuedRunCode::ItemExpired;
    if (!startAfter.isEmpty() && CBootTime::isEarlier(velmTime, isoTime(startAfter)))
        return QueuedRunCode::ItemNotYetDue;
    return QueuedRunCode::ItemDue;
}

// The flag belongs to the agent and not to an item, which is why the item is ignored.
// recordTaskResult clears it, so it holds for one item at most in a run.
bool CVELMQueuedUpdateExecutor::isSelfUpdate(const HSharedPtr &item)
{
    Q_UNUSED(item);
    return m_metadataInterface->getBool(AGENT_NAMESPACE, QStringLiteral("IsSelfUpdate"));
}

bool CVELMQueuedUpdateExecutor::isStopRequested()
{
    return ExecutorSupport::isStopRequested();
}

// Returns true when the time has passed without a stop request and false otherwise. With zero or
// negative ms it does not sleep and just reports whether a stop is requested.
bool CVELMQueuedUpdateExecutor::sleepUnlessStopped(qint64 ms)
{
    CClock &clock = CClock::instance();
    // A fixed deadline on the monotonic clock: slices that overrun do not add up, and a change of
    // the system time does not alter the wait.
    const qint64 deadline = clock.monotonicMs() + ms;
    for (qint64 now = clock.monotonicMs(); now < deadline; now = clock.monotonicMs()) {
        if (isStopRequested())
            return false;
        // 70 seconds are slept as 30, 30 and 10, with a look at the stop request before each
        // slice.
        clock.sleepMs(static_cast<int>(std::min(deadline - now, kSleepSliceMs)));
    }
    // A request that arrives during the last slice is caught here.
    return !isStopRequested();
}

// Runs the queue under the workflow lock and turns a run that ended with 0 into 1 if a component
// failed. Another code of the run is passed on unchanged.
int CVELMQueuedUpdateExecutor::execute()
{
    // Must be reset before the run, or a failure from an earlier execution would make this one end
    // with 1.
    m_itemFailed = false;
    const int result = ExecutorSupport::runHoldingWorkflowLock(
        *this, QStringLiteral("Deployment"), QueuedRunCode::AdmissionRefused, [this] { return runQueue(); });
    // The run's own records stay as they are; the command's status says that something failed.
    if (result == 0 && m_itemFailed) {
        VEK_LOG(LogLevel::Error, QStringLiteral("A component of the run failed; the command ends with 1"));
        return 1;
    }
    return result;
}

int CVELMQueuedUpdateExecutor::runQueue()
{
    // 1. Admission.
    if (!isCommandAllowed()) {
        // A refusal because the deployment engine is running is also written to the settings;
        // other refusals just return their code. If that write fails, the result is 1.
        if (!CGlobal::isDeploymentEngineRunning())
            return QueuedRunCode::AdmissionRefused;
        return syncSettingsToPLNamespace({EMessageId::DornRunningInstanceFound}) == 0
                   ? static_cast<int>(EMessageId::DornRunningInstanceFound)
                   : 1;
    }

    // 2. Preparation. The boot time recorded before this run is kept: a reset that an earlier
    // run requested is recognised by it.
    loadStagingDirectory();
    // Kept from before the directory may be switched below, so that the comparison after the
    // clearing is made with the stored value and not with the switched one.
    const QString storedStagingDirectory = m_stagingDirectory;
    m_bootTimeBeforeRun = m_metadataInterface->getString(AGENT_NAMESPACE, kLastBootUptime);
    // The old mark now lives in m_bootTimeBeforeRun alone. From here on a boot time under this key
    // was recorded during the run, which is what isRebootPerformed relies on; swapping these two
    // lines would lose the old mark.
    m_metadataInterface->setString(AGENT_NAMESPACE, kLastBootUptime, kNone);
    if (m_stagingDirectory.contains(kWindowsProfilePath, Qt::CaseInsensitive)) {
        VEK_LOG(LogLevel::Info, QStringLiteral("Current Staging directory is %1, installation might fail for some "
                                               "components.")
                                    .arg(m_stagingDirectory));
        CGlobal::initTempDirectory(m_stagingDirectory);
        VEK_LOG(LogLevel::Info, QStringLiteral("Changing the Staging directory to %1.").arg(m_stagingDirectory));
    }
    if (!m_stagingDirectory.isEmpty() && QFileInfo(m_stagingDirectory).isDir()) {
        // Emptied only when it is the agent's own (the clear-staging step applies the rule).
        const int cleared = m_clearStagingExecutor ? m_clearStagingExecutor->execute() : 1;
        if (cleared != 0) {
            VEK_LOG(LogLevel::Info, QStringLiteral("Clearing Staging directory failed"));
            return cleared;
        }
        // The clearing may have moved the staging directory to its new location.
        const QString stored = m_metadataInterface->getString(AGENT_NAMESPACE, QStringLiteral("StagingDirectory"));
        // Suppose the store held A and the directory was switched to B above. If the store still
        // says A, B stays in use; if the clearing has stored C, C replaces B.
        if (stored != storedStagingDirectory)
            m_stagingDirectory = stored;
    }
    if (!m_stagingDirectory.isEmpty()) {
        // A missing directory is created, and an empty one taken over, only where the staging
        // rule allows it; the run then works on the resolved directory.
        QString directory;
        // Filled by prepare and used in the text for a refusal; the NotOurs outcome has a text of
        // its own.
        QString reason;
        const CStagingDirectory::Outcome outcome =
            CStagingDirectory::prepare(m_stagingDirectory, CStagingDirectory::Use::CreateOrTakeOver, directory, reason);
        if (outcome != CStagingDirectory::Outcome::Ready) {
            displayMessage(outcome == CStagingDirectory::Outcome::NotOurs
                               ? CStagingDirectory::notOursText(m_stagingDirectory)
                               : CStagingDirectory::refusedText(m_stagingDirectory, reason),
                           true, true, MessageKind::Error, 0);
            displayMessage(QStringLiteral("Staging directory %1 could not be created: it is not a directory that VEK "
                                          "may use for staging")
                               .arg(m_stagingDirectory),
                           true, true, MessageKind::Error, 0);
            return kStagingRefused;
        }
        // Taken over on the Ready outcome alone, after the refusals have returned.
        m_stagingDirectory = directory;
    }

    // 3. The queue.
    const HIntentList members = m_metadataInterface->getHIntentList(UPDATE_TASK_QUEUE_NAMESPACE, JSON_MEMBERS);
    // An empty queue ends the run before endOfRun, so nothing is synchronised, no reset is
    // considered and the MessageID stays as it was.
    if (members.isEmpty())
        return 0;

    // 4. Before the walk.
    const QString count = QStringLiteral("Number of entries in the task queue is %1").arg(members.size());
    VEK_LOG(LogLevel::Info, count);
    recordEvent(count);
    // Carries what the steps of one walk share: the result code, whether an item was started, and
    // the notes that endOfRun and the stop handling read.
    Run run;

    // 5. The walk.
    for (const HSharedPtr &member : members) {
        if (isStopRequested()) {
            VEK_LOG(LogLevel::Info, QStringLiteral("A stop is requested: the remaining task queue items are left for "
                                                   "a later run"));
            run.interrupted = true;
            break;
        }
        const QString uri = member ? member->getString(JSON_ODATA_ID) : QString();
        HSharedPtr item;
        const int readCode = m_updateTask->getUpdateTask(uri, item);
        if (!item)
            item = HSharedPtr(new CHIntent());
        if (readCode != 0)
            VEK_LOG(LogLevel::Error, QStringLiteral("Querying %1 Failed with %2").arg(uri).arg(readCode));
        VEK_LOG(LogLevel::Info, QStringLiteral("Querying %1").arg(uri));
        VEK_LOG(LogLevel::Debug, QStringLiteral("Content : %1").arg(item->toJSON()));
        VEK_LOG(LogLevel::Info,
                QStringLiteral("Component Execution Timeout is %1 seconds.").arg(executionTimeoutSeconds(item)));
        const qlonglong timeoutMinutes = item->getLongLong(QStringLiteral("executiontimeoutminutes"));
        // The comparison is made in minutes, so a huge value from the controller is not multiplied
        // first and cannot overflow.
        if (timeoutMinutes > ControllerTime::MAX_SECONDS / 60)
            VEK_LOG(LogLevel::Warn, QStringLiteral("The execution time-out of %1 minutes is longer than the agent "
                                                   "takes from the controller; %2 seconds apply")
                                        .arg(timeoutMinutes)
                                        .arg(ControllerTime::MAX_SECONDS));

        // The return value steers the walk. Stop ends it at once, StopAfterLines ends it after the
        // cumulative flags are logged, GoOnQuietly takes the next item without logging them, and
        // GoOn logs them and continues.
        const Next next = dispatch(run, uri, item, readCode);
        if (next == Next::Stop)
            break;
        if (next == Next::GoOnQuietly)
            continue;
        cumulativeLines();
        if (next == Next::StopAfterLines)
            break;
    }
    // A stop cuts the run short: what it leaves undone is still in progress (an item the
    // agent took stays "InProgress" for the next run to resume), and so is the run's status.
    // A walk that ended before the stop keeps its decision but asks for no reset while the
    // service ends.
    if (isStopRequested() && run.interrupted) {
        VEK_LOG(LogLevel::Info, QStringLiteral("A stop is requested: the run ends with the queue in progress"));
        // endOfRun is bypassed here: no synchronisation takes place and no reset is asked for, as
        // the queue still holds unfinished work. The result code is that of the last item that set
        // one.
        m_queuedUpdateStatus = EMessageId::VelmQueuedUpdateInProgress;
        markRunInProgress();
        return run.resultCode;
    }

    // 7. End of the run.
    endOfRun(run, !isStopRequested());
    return run.resultCode;
}

// Stores the status in the settings just for the requestor "OS Administrator"; for others the
// stored MessageID stays untouched.
void CVELMQueuedUpdateExecutor::markRunInProgress()
{
    if (sameText(m_metadataInterface->getString(AGENT_NAMESPACE, QStringLiteral("OperationRequestor")),
                 kOsAdministrator))
        m_metadataInterface->setString(SETTINGS_NAMESPACE, QStringLiteral("MessageID"),
                                       messageIdName(EMessageId::VelmQueuedUpdateInProgress));
}

void CVELMQueuedUpdateExecutor::leaveItemForLaterRun(Run &run)
{
    // Nothing is written to the item: the controller keeps it "InProgress" with the time it
    // was taken ("Modified"), from which the next run reckons what is left of its work.
    run.interrupted = true;
    VEK_LOG(LogLevel::Info, QStringLiteral("The item stays %1 for a later run").arg(UpdateTaskPatch::STATE_IN_PROGRESS));
}

// Chooses the step by the item's state and by whether this agent applies it. An item without a
// state is handled as Unknown, so a failed read cannot be taken for one of the real states.
CVELMQueuedUpdateExecutor::Next CVELMQueuedUpdateExecutor::dispatch(Run &run, const QString &uri, HSharedPtr &item,
                                                                     int readCode)
{
    const bool owned = isUpdatableByAgent(item);
    bool hasState = false;
    const int state = item->getInt(QStringLiteral("state"), &hasState);
    const QString fileName = item->getString(QStringLiteral("Filename"));
    // For items that another updater is working on. waitForTaskCompletion gives 1 for a stop as
    // well as for a time-out; just the stop marks the run as interrupted, while the time-out still
    // leads to endOfRun.
    const auto waitFor = [&]() {
        displayMessage(QStringLiteral("Wait for the component %1 to be updated").arg(fileName), true, true,
                       MessageKind::Info, 0);
        run.resultCode = waitForTaskCompletion(uri);
        if (run.resultCode == 1 && isStopRequested())
            run.interrupted = true;
        return run.resultCode == 1 ? Next::Stop : Next::GoOn;
    };

    switch (hasState ? state : UpdateTaskState::Unknown) {
    case UpdateTaskState::Pending:
        return owned ? pendingOwned(run, uri, item) : pendingOther(run, uri, item);
    case UpdateTaskState::InProgress:
        return owned ? inProgressOwned(run, uri, item) : waitFor();
    case UpdateTaskState::Complete:
        completeItem(run, item);
        return Next::GoOnQuietly;
    case UpdateTaskState::Expired:
    case UpdateTaskState::Exception:
        // An item that ended badly blocks those behind it: the reboot wish is dropped and the walk
        // stops.
        m_cumulativeReboot = false;
        m_cumulativeFailure = true;
        VEK_LOG(LogLevel::Info, QStringLiteral("Component state is %1 : further processing of the Velm queue is skipped")
                                    .arg(CVELMUpdateTask::updateTaskStateName(state)));
        return Next::Stop;
    default:
        m_cumulativeReboot = false;
        m_cumulativeFailure = true;
        // An item answered with 404 may come back, so it is waited for. The failure flag is
        // already set at this point, which makes waitForTaskCompletion leave both cumulative flags
        // alone when the item ends.
        if (readCode == RestResultCode::NotFound && !uri.isEmpty())
            return waitFor();
        VEK_LOG(LogLevel::Info, QStringLiteral("Component state %1 is unknown : further processing of the Velm queue "
                                               "is skipped")
                                    .arg(CVELMUpdateTask::updateTaskStateName(hasState ? state : 0)));
        return Next::Stop;
    }
}

// Sends the shared patch as it stands, so the caller has to have cleared it of an earlier item's
// fields.
int CVELMQueuedUpdateExecutor::sendPatch(const QString &uri)
{
    const int rc = m_updateTask->updateTaskItem(uri, m_updateTaskPatch);
    if (rc != 0)
        VEK_LOG(LogLevel::Error, QStringLiteral("Updating task queue item failed with return code %1").arg(rc));
    return rc;
}

void CVELMQueuedUpdateExecutor::cumulativeLines() const
{
    VEK_LOG(LogLevel::Info, QStringLiteral("Cumulative Reboot  : %1").arg(flagText(m_cumulativeReboot)));
    VEK_LOG(LogLevel::Info, QStringLiteral("Cumulative Failure : %1").arg(flagText(m_cumulativeFailure)));
}

// elapsedMs is the part of the wait that already passed in an earlier run, or 0 for a fresh item.
// On success the patch holds Complete; on a stop it returns false before touching the patch, and
// the callers leave the item InProgress.
bool CVELMQueuedUpdateExecutor::waitItem(const HSharedPtr &item, qint64 elapsedMs)
{
    const QString text = item->getString(QStringLiteral("waittimeseconds"));
    displayMessage(QStringLiteral("Processing wait request, waiting for %1 number of seconds").arg(text), true, true,
                   MessageKind::Info, 7);
    bool numeric = false;
    const qint64 seconds = text.trimmed().toLongLong(&numeric, 10);
    if (numeric && seconds > ControllerTime::MAX_SECONDS)
        VEK_LOG(LogLevel::Warn, QStringLiteral("The wait of %1 seconds is longer than the agent takes from the "
                                               "controller; %2 seconds apply")
                                    .arg(seconds)
                                    .arg(ControllerTime::MAX_SECONDS));
    // A wait of 600 seconds, if within the agent's limit, with 240000 ms elapsed leaves 600000 -
    // 240000 = 360000 ms. Text that is no number, zero and negative values give 0, and the item
    // completes at once.
    qint64 ms = numeric && seconds > 0 ? ControllerTime::boundedMs(seconds) - elapsedMs : 0;
    const QDateTime expire = isoTime(item->getString(QStringLiteral("Expire")));
    if (ms > 0 && expire.isValid()) {
        // The wait must not outlast the item's window. With 360000 ms left and Expire two minutes
        // away, 120000 ms remain; an Expire in the past gives 0. If the controller's time cannot
        // be read, the wait is not shortened.
        const QDateTime velmTime = isoTime(m_metadataInterface->getVelmDateTime());
        if (velmTime.isValid())
            ms = std::min(ms, std::max<qint64>(0, velmTime.msecsTo(expire)));
    }
    if (ms > 0 && !sleepUnlessStopped(ms)) {
        VEK_LOG(LogLevel::Info, QStringLiteral("A stop is requested: the wait item is left for a later run"));
        return false;
    }
    setOutcome(UpdateTaskPatch::STATE_COMPLETE, RESULT_SUCCESS);
    m_updateTaskPatch->setString(UpdateTaskPatch::RESULT_LOG, UpdateTaskPatch::AGENT_MARKER);
    return true;
}

// Expects a patch that holds nothing of another item. It writes Complete first, asks for the
// reset, and then sends the result of the request if the agent is still running.
int CVELMQueuedUpdateExecutor::resetServerItem(const QString &uri)
{
    displayMessage(QStringLiteral("Processing Reset server request and overriding present VEK settings"), true, true,
                   MessageKind::Info, 7);
    m_updateTaskPatch->setString(UpdateTaskPatch::STATE, UpdateTaskPatch::STATE_COMPLETE);
    m_updateTaskPatch->setString(UpdateTaskPatch::RESULT_LOG, UpdateTaskPatch::AGENT_MARKER);
    // Sent before the reset because the server may go down during the request; the controller then
    // already has the item as Complete.
    m_updateTask->updateTaskItem(uri, m_updateTaskPatch);
    const int rc = requestServerReset(true);
    UpdateTaskPatch::setResult(*m_updateTaskPatch, rc == EMessageId::RebootError ? RESULT_UPDATE_FAILED : RESULT_SUCCESS);
    m_updateTask->updateTaskItem(uri, m_updateTaskPatch);
    return rc;
}

// Takes a pending item in a fixed order: check the window, mark it InProgress, run the command,
// send the outcome. The mark comes before the work, so that a run cut short leaves an item which
// inProgressOwned can recognise and finish.
CVELMQueuedUpdateExecutor::Next CVELMQueuedUpdateExecutor::pendingOwned(Run &run, const QString &uri,
                                                                         HSharedPtr &item)
{
    const QString fileName = item->getString(QStringLiteral("Filename"));
    // A1. The schedule window.
    const int schedule = checkTaskSchedule(item);
    // A later item is not tried in its place, since the queue is worked in order. The item itself
    // stays Pending.
    if (schedule == QueuedRunCode::ItemNotYetDue) {
        m_cumulativeReboot = false;
        VEK_LOG(LogLevel::Info, QStringLiteral("Component state is %1 : updatable by agent but component schedule is "
                                               "not reached, skip polling")
                                    .arg(QStringLiteral("Pending")));
        return Next::Stop;
    }
    if (schedule == QueuedRunCode::ItemExpired) {
        m_cumulativeReboot = false;
        // The expired state is sent to the controller, and the walk stops even if that write
        // succeeds.
        m_updateTaskPatch->clear();
        m_updateTaskPatch->setString(UpdateTaskPatch::STATE, UpdateTaskPatch::STATE_EXPIRED);
        m_updateTaskPatch->setString(UpdateTaskPatch::RESULT_LOG, UpdateTaskPatch::AGENT_MARKER);
        displayMessage(QStringLiteral("Component schedule expired for component %1, skip polling").arg(fileName), true,
                       true, MessageKind::Error, 7);
        VEK_LOG(LogLevel::Error, QStringLiteral("Component state to be set to %1").arg(UpdateTaskPatch::STATE_EXPIRED));
        sendPatch(uri);
        return Next::Stop;
    }

    // A2. The first item this agent starts in the run.
    if (!run.started) {
        // run.started is set after an item has gone through, so these settings are written again
        // if nothing has been completed yet.
        m_metadataInterface->setString(SETTINGS_NAMESPACE, QStringLiteral("InstallOrStageOccurredViaMode"),
                                       messageIdName(m_silent ? EMessageId::DeployedInAutoVelmQueuedMode
                                                              : EMessageId::DeployedInOnDemandVelmQueuedMode));
        markRunInProgress();
    }

    // A3. Take the item; a refused take leaves it to its controller.
    m_updateTaskPatch->clear();
    VEK_LOG(LogLevel::Info, QStringLiteral("Component state set to %1").arg(UpdateTaskPatch::STATE_IN_PROGRESS));
    m_updateTaskPatch->setString(UpdateTaskPatch::STATE, UpdateTaskPatch::STATE_IN_PROGRESS);
    m_updateTaskPatch->setString(UpdateTaskPatch::RESULT_LOG, UpdateTaskPatch::AGENT_MARKER);
    VEK_LOG(LogLevel::Info, QStringLiteral("Querying %1").arg(uri));
    VEK_LOG(LogLevel::Info, QStringLiteral("Content : %1").arg(m_updateTaskPatch->toJSON()));
    // If the controller did not accept the mark, the command must not run: the item would still
    // read Pending there and could be carried out a second time.
    if (sendPatch(uri) != 0)
        return Next::Stop;

    // A4. The command.
    const QString command = item->getString(QStringLiteral("command"));
    VEK_LOG(LogLevel::Info, QStringLiteral("Executing command %1").arg(command));
    const int kind = toUpdateTaskCommand(command);
    switch (kind) {
    case UpdateTaskCommand::ApplyUpdate:
        run.resultCode = deployTaskComponent(item);
        break;
    case UpdateTaskCommand::Wait:
        // The item is left InProgress on a stop. Falling through to the outcome step would send
        // the patch of the take again and then go on with the next item.
        if (!waitItem(item, 0)) {
            leaveItemForLaterRun(run);
            return Next::Stop;
        }
        run.resultCode = 0;
        break;
    case UpdateTaskCommand::ResetServer:
        run.resultCode = resetServerItem(uri);
        break;
    default:
        m_updateTaskPatch->setString(UpdateTaskPatch::RESULT_LOG, UpdateTaskPatch::AGENT_MARKER);
        // ResetBmc and HardPowerCycle are known names but have no case here, so they end as
        // Exception like an unknown command.
        setOutcome(UpdateTaskPatch::STATE_EXCEPTION, RESULT_NOT_APPLICABLE);
        displayMessage(QStringLiteral("Command is %1 : command execution is not implemented").arg(command), true, true,
                       MessageKind::Error, 7);
        run.resultCode = QueuedRunCode::ItemException;
        break;
    }

    // A5. The outcome.
    const int rc = m_updateTask->updateTaskItem(uri, m_updateTaskPatch);
    if (rc != 0) {
        VEK_LOG(LogLevel::Error, QStringLiteral("Updating task queue item failed with return code %1").arg(rc));
        VEK_LOG(LogLevel::Info, QStringLiteral("Task URI : %1").arg(uri));
        VEK_LOG(LogLevel::Info, QStringLiteral("Pay Load : %1").arg(m_updateTaskPatch->toJSON()));
        return Next::Stop;
    }
    // Read from the patch, so a component that failed without ending as ItemException is noticed
    // too; execute then returns 1.
    if (UpdateTaskPatch::reportsFailure(*m_updateTaskPatch))
        m_itemFailed = true;
    if (run.resultCode == QueuedRunCode::ItemException) {
        VEK_LOG(LogLevel::Error, QStringLiteral("Component state is Exception, further processing of the Velm queue is "
                                                "skipped"));
        // m_cumulativeReboot is left as it is on purpose of the end of the run: endOfRun looks at
        // it together with ItemException to decide whether to record the boot time.
        m_cumulativeFailure = true;
        return Next::Stop;
    }
    run.started = true;
    // Items behind a reset wait for a later run, as they are meant to follow the reboot.
    return kind == UpdateTaskCommand::ResetServer ? Next::StopAfterLines : Next::GoOn;
}

// Handles a pending item that another updater applies. This agent does not write to it; it passes
// by, stops for a reboot, or waits until the item has ended.
CVELMQueuedUpdateExecutor::Next CVELMQueuedUpdateExecutor::pendingOther(Run &run, const QString &uri,
                                                                         HSharedPtr &item)
{
    const int schedule = checkTaskSchedule(item);
    // An expired item of another updater is passed over, whereas one of this agent's own is marked
    // Expired and stops the walk.
    if (schedule == QueuedRunCode::ItemExpired)
        return Next::GoOn;
    if (schedule == QueuedRunCode::ItemNotYetDue) {
        m_cumulativeReboot = false;
        return Next::Stop;
    }
    const QString fileName = item->getString(QStringLiteral("Filename"));
    if (toUpdateTaskCommand(item->getString(QStringLiteral("command"))) == UpdateTaskCommand::ResetServer) {
        // Someone else performs this reboot, so the mark is recorded here for a later run to
        // recognise it.
        recordBootTime();
        m_cumulativeReboot = false;
        displayMessage(QStringLiteral("There is a Reboot action to be performed but not owned by VEK"), true, true,
                       MessageKind::Info, 0);
        displayMessage(QStringLiteral("VEK is not performing the reboot, user needs to wait till the system is "
                                      "rebooted"),
                       true, true, MessageKind::Info, 0);
        return Next::Stop;
    }
    if (isUpdatableByUefi(item)) {
        displayMessage(QStringLiteral("Updating the component %1 requires reboot").arg(fileName), true, true,
                       MessageKind::Info, 0);
        // UEFI applies the item during a restart, so polling for it would just run into the
        // time-out. firmwareStop makes endOfRun ask for the reset.
        m_cumulativeReboot = true;
        run.firmwareStop = true;
        return Next::Stop;
    }
    displayMessage(QStringLiteral("Wait for the component %1 to be updated").arg(fileName), true, true,
                   MessageKind::Info, 0);
    run.resultCode = waitForTaskCompletion(uri);
    if (run.resultCode == 1 && isStopRequested())
        run.interrupted = true;
    return run.resultCode == 1 ? Next::Stop : Next::GoOn;
}

// Picks up an item that was already marked InProgress when this run read it. How it is finished
// depends on the command: a reset is checked against the boot time, a wait is continued, and an
// update is closed with a recorded result.
CVELMQueuedUpdateExecutor::Next CVELMQueuedUpdateExecutor::inProgressOwned(Run &run, const QString &uri,
                                                                            HSharedPtr &item)
{
    const QString command = item->getString(QStringLiteral("command"));
    VEK_LOG(LogLevel::Info, QStringLiteral("Command is %1").arg(command));
    switch (toUpdateTaskCommand(command)) {
    case UpdateTaskCommand::ResetServer:
        // Nothing of an earlier item's update may reach this one.
        m_updateTaskPatch->clear();
        // Traced over two runs: the first records boot time T1 and requests the reset. The next
        // moves T1 to m_bootTimeBeforeRun, finds a later boot and completes the item. Without a
        // later boot the request is repeated.
        if (!rebootSeenSinceRecorded()) {
            // The reset this agent took was never seen: it is requested again.
            run.resultCode = resetServerItem(uri);
            if (sendPatch(uri) != 0)
                return Next::Stop;
            run.started = true;
            return Next::StopAfterLines;
        }
        m_updateTaskPatch->setString(UpdateTaskPatch::RESULT_LOG, UpdateTaskPatch::AGENT_MARKER);
        setOutcome(UpdateTaskPatch::STATE_COMPLETE, RESULT_SUCCESS);
        break;
    case UpdateTaskCommand::Wait: {
        // Only this agent completes its own Wait item: the rest of the wait, then Complete.
        displayMessage(QStringLiteral("Wait for the Wait task to be completed"), true, true, MessageKind::Info, 0);
        m_updateTaskPatch->clear();
        // Stays 0 if either time cannot be read, in which case the whole wait is served again.
        qint64 elapsedMs = 0;
        const QDateTime taken = isoTime(item->getString(QStringLiteral("modified")));
        const QDateTime velmTime = isoTime(m_metadataInterface->getVelmDateTime());
        // Both times come from the controller, so a difference between its clock and the server's
        // does not matter. A time of taking that lies ahead of the present counts as 0, not as a
        // longer wait.
        if (taken.isValid() && velmTime.isValid())
            elapsedMs = std::max<qint64>(0, taken.msecsTo(velmTime));
        if (!waitItem(item, elapsedMs)) {
            leaveItemForLaterRun(run);
            return Next::Stop;
        }
        run.resultCode = 0;
        break;
    }
    case UpdateTaskCommand::ApplyUpdate:
        if (isSelfUpdate(item)) {
            VEK_LOG(LogLevel::Info, QStringLiteral("Component state is %1 : updatable by agent, self update mode")
                                        .arg(UpdateTaskPatch::STATE_IN_PROGRESS));
            // The agent itself was being replaced while this item was in progress, so the
            // installer's code decides the outcome.
            run.resultCode = recordTaskResult(item);
        } else {
            VEK_LOG(LogLevel::Info, QStringLiteral("Component state is %1 : updatable by agent, needs recovery")
                                        .arg(UpdateTaskPatch::STATE_IN_PROGRESS));
            // An update that was cut short is not run again; it is closed as an exception if the
            // marker shows that this agent took it.
            run.resultCode = setTaskException(item);
        }
        break;
    default:
        m_updateTaskPatch->setString(UpdateTaskPatch::RESULT_LOG, UpdateTaskPatch::AGENT_MARKER);
        setOutcome(UpdateTaskPatch::STATE_EXCEPTION, RESULT_NOT_APPLICABLE);
        VEK_LOG_AUDIT(LogLevel::Info, QStringLiteral("Command is %1 : command execution is not implemented").arg(command),
                      7);
        run.resultCode = QueuedRunCode::ItemException;
        break;
    }
    // A failed write is logged by sendPatch and does not stop the walk, in contrast to the outcome
    // step of pendingOwned.
    sendPatch(uri);
    return Next::GoOn;
}

// An item that is already Complete may still need a reboot. Its result raises m_cumulativeReboot,
// and a reboot seen since the recorded boot time lowers it again.
void CVELMQueuedUpdateExecutor::completeItem(Run &run, HSharedPtr &item)
{
    if (m_cumulativeFailure) {
        m_cumulativeReboot = false;
        return;
    }
    if (!m_cumulativeReboot)
        m_cumulativeReboot = resultRequiresSystemReset(item);
    if (!m_cumulativeReboot)
        return;
    // Once seen, the reboot is remembered for the rest of the walk, so later Complete items do not
    // repeat the comparison.
    if (!run.resetSeen)
        run.resetSeen = rebootSeenSinceRecorded();
    if (run.resetSeen)
        m_cumulativeReboot = false;
}

// Tells whether the server has booted since a reset was last prepared, also across runs.
// completeItem, a ResetServer item in progress and the "Always" option depend on this, because
// runQueue has blanked the stored mark.
bool CVELMQueuedUpdateExecutor::rebootSeenSinceRecorded()
{
    // A boot time that this run recorded itself comes first; else the one found at its start.
    QString recorded = m_metadataInterface->getString(AGENT_NAMESPACE, kLastBootUptime);
    // While the key still holds "None", the mark saved at the start of the run is used. If that
    // one cannot be read either, the answer is no reboot.
    if (!CBootTime::parse(recorded).isValid())
        recorded = m_bootTimeBeforeRun;
    if (!CBootTime::parse(recorded).isValid()) {
        VEK_LOG(LogLevel::Info, QStringLiteral("Last reboot time is not set, reboot is not yet performed"));
        return false;
    }
    const QDateTime bootTime = CBootTime::current();
    // An unreadable current boot time counts as no reboot, so nothing is closed on a guess.
    if (!bootTime.isValid() || !CBootTime::isRebootedSince(recorded, bootTime))
        return false;
    VEK_LOG(LogLevel::Info, QStringLiteral("Requested reboot is already performed"));
    VEK_LOG(LogLevel::Info, QStringLiteral("Recorded last boot time : %1").arg(recorded));
    VEK_LOG(LogLevel::Info, QStringLiteral("Actual last boot time   : %1").arg(CBootTime::format(bootTime)));
    return true;
}

// Derives the final status and the reset decision from the flags of the walk. The branches are
// ordered by rank: a stop for UEFI comes before a failure, a failure before a reboot wish, and the
// reboot option applies when none of these is set.
void CVELMQueuedUpdateExecutor::endOfRun(Run &run, bool resetAllowed)
{
    // The second synchronisation passes on what the first one fetched, so it is left out when the
    // first fails.
    if (m_metadataInterface->syncFromMOX(true, true, true, true) == 0)
        m_metadataInterface->syncPLToTALVTools(true);

    bool reset = false;
    // A pending UEFI item needs the restart even if the failure flag is set, so both cumulative
    // flags are overwritten here.
    if (run.firmwareStop) {
        if (m_rebootAllowed)
            displayMessage(QStringLiteral("There is a Component exists in the Velm Repository which will be deployed "
                                          "by UEFI after a reboot."),
                           true, true, MessageKind::Info, 0);
        m_cumulativeReboot = true;
        m_cumulativeFailure = false;
        m_queuedUpdateStatus = EMessageId::VelmQueuedUpdateRebootRequired;
        reset = true;
    } else if (m_cumulativeFailure) {
        // Example: one item asks for a reboot and the next ends as ItemException. No reset is
        // requested, but the boot time is recorded, so that a later run can recognise a reboot
        // made in the meantime.
        if (run.resultCode == QueuedRunCode::ItemException && m_cumulativeReboot)
            recordBootTime();
        m_cumulativeReboot = false;
        m_queuedUpdateStatus = EMessageId::VelmQueuedUpdateCompleted;
    } else if (m_cumulativeReboot) {
        // Asked for by an item of this run: only a reset recorded in this run counts.
        if (isRebootPerformed())
            m_cumulativeReboot = false;
        // The status follows the flag after the check above: a reboot already performed turns it
        // into completed, and no reset is asked for.
        m_queuedUpdateStatus = m_cumulativeReboot ? EMessageId::VelmQueuedUpdateRebootRequired
                                                  : EMessageId::VelmQueuedUpdateCompleted;
        reset = m_cumulativeReboot;
    } else {
        // No item asked for a reboot, so the option alone can. The action has to read exactly
        // "Always"; the requestor is compared through sameText.
        const QString requestor = m_metadataInterface->getString(AGENT_NAMESPACE, QStringLiteral("OperationRequestor"));
        const HSharedPtr options = m_metadataInterface->getHIntent(SETTINGS_NAMESPACE, QStringLiteral("RebootOptions"));
        const QString action = options ? options->getString(QStringLiteral("Action")) : QString();
        // "Always" resets once: the reset that an earlier run requested for it counts.
        if (sameText(requestor, kOsAdministrator) && action == QLatin1String("Always") && !rebootSeenSinceRecorded())
            m_cumulativeReboot = true;
        // If this run requests the reset, the next one finds a later boot than the recorded one
        // and ends as completed; without that check the two could alternate between reset and run.
        m_queuedUpdateStatus = m_cumulativeReboot ? EMessageId::VelmQueuedUpdateRebootRequired
                                                  : EMessageId::VelmQueuedUpdateCompleted;
        reset = m_cumulativeReboot;
    }
    // With a stop pending the status still says that a reboot is required, but no request is made
    // while the service ends.
    if (reset && !resetAllowed) {
        VEK_LOG(LogLevel::Info, QStringLiteral("A stop is requested: the reset is left for a later run"));
    } else if (reset) {
        // Passes false, so m_rebootAllowed is respected. The return code is logged and does not
        // change the result of the run.
        const int rc = requestServerReset(false);
        VEK_LOG(LogLevel::Info, QStringLiteral("The reboot action return code [%1]").arg(rc));
    }
    // Written last, since requestServerReset may have changed m_queuedUpdateStatus. This write
    // does not depend on the requestor, unlike markRunInProgress.
    m_metadataInterface->setString(SETTINGS_NAMESPACE, QStringLiteral("MessageID"), messageIdName(m_queuedUpdateStatus));
}
