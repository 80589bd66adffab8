// The queued update executor: the updates it builds for items of the update task queue and
// its reading of the results that other updaters write.
#include "velmqueuedupdateexecutor.h"

#include "clock.h"
#include "constants.h"
#include "install.h"
#include "logger.h"
#include "restresultcode.h"
#include "updatetaskpatch.h"
#include "velmupdatetask.h"
#include "vekmetadatainterface.h"

#include <QByteArray>

namespace {

constexpr qint64 kWaitLimitMs = 3600000;
// How much longer an item is waited for after its URI first gives 404, in place of what is left of
// the hour.
constexpr qint64 kNotFoundGraceMs = 300000;
constexpr int kPollIntervalMs = 30000;
constexpr int kProgressEveryPolls = 20;
constexpr int kFailureCode = 96;

}  // namespace

// Fills the shared m_updateTaskPatch; the controller learns of it when a caller sends the patch.
void CVELMQueuedUpdateExecutor::setOutcome(const QString &state, const QString &messageId)
{
    m_updateTaskPatch->setString(UpdateTaskPatch::STATE, state);
    UpdateTaskPatch::setResult(*m_updateTaskPatch, messageId);
}

// Used for an ApplyUpdate item found InProgress outside a self update. The marker test keeps the
// agent from judging an item that it did not take: pendingOwned writes the marker into the result
// log on taking one.
int CVELMQueuedUpdateExecutor::setTaskException(HSharedPtr &item)
{
    // The patch object is shared by the items of a run, so fields left by an earlier one must go
    // first.
    m_updateTaskPatch->clear();
    if (!item || !UpdateTaskPatch::hasAgentMarker(item->getString(QStringLiteral("resultlog"))))
        return 1;
    setOutcome(UpdateTaskPatch::STATE_EXCEPTION, RESULT_UPDATE_FAILED);
    return kFailureCode;
}

void CVELMQueuedUpdateExecutor::taskStateForReturnCode(int returnCode, QString &state)
{
    state = returnCode == kFailureCode ? UpdateTaskPatch::STATE_EXCEPTION : UpdateTaskPatch::STATE_COMPLETE;
}

// found separates an item without a result from one whose result has an empty message id, as both
// return an empty string. resultIndicatesFailure sees no failure in the first and a failure in the
// second.
QString CVELMQueuedUpdateExecutor::recordedResult(const HSharedPtr &item, bool &found)
{
    found = false;
    if (!item)
        return QString();
    VEK_LOG(LogLevel::Info, QStringLiteral("Task Queue Item Contents : [%1]").arg(item->toJSON()));
    const HSharedPtr result = item->getHIntent(QStringLiteral("result"));
    if (!result)
        return QString();
    found = true;
    return result->getString(UpdateTaskPatch::MESSAGE_ID);
}

bool CVELMQueuedUpdateExecutor::resultIndicatesFailure(const HSharedPtr &item)
{
    bool found = false;
    const QString messageId = recordedResult(item, found);
    if (!found)
        return false;
    // Names are searched as substrings, so a longer message id that contains one of them is no
    // failure either. An id that matches none counts as a failure.
    for (const QString &name : UpdateTaskPatch::nonFailureNames()) {
        if (messageId.contains(name, Qt::CaseInsensitive))
            return false;
    }
    return true;
}

bool CVELMQueuedUpdateExecutor::resultRequiresSystemReset(const HSharedPtr &item)
{
    bool found = false;
    const QString messageId = recordedResult(item, found);
    return found && messageId.contains(RESULT_SYSTEM_RESET_REQUIRED, Qt::CaseInsensitive);
}

// Polls until the item ends and folds its outcome into m_itemFailed and the cumulative flags.
// Returns 0 for an ended item, even a failed one, and 1 for a stop or a time-out; callers tell
// these two apart with isStopRequested().
int CVELMQueuedUpdateExecutor::waitForTaskCompletion(const QString &itemUri)
{
    CClock &clock = CClock::instance();
    const qint64 start = clock.monotonicMs();
    qint64 limit = kWaitLimitMs;
    bool graceGranted = false;
    int polls = 1;
    int lastCode = 0;
    HSharedPtr record;
    for (;;) {
        int itemCode = 0;
        const int code = m_updateTask->getUpdateTask(itemUri, record, &itemCode);
        lastCode = code;
        const int state = record ? record->getInt(QStringLiteral("state")) : 0;
        // A finished item is judged by its own read: its repository entry plays no part.
        if (itemCode == 0 && state >= UpdateTaskState::Complete && state <= 6) {
            displayMessage(QStringLiteral("Component [%1] deployment completed").arg(record->getString(QStringLiteral("Filename"))),
                           true, true, MessageKind::Error, 0);
            // A Complete item with a failure result makes the command end with 1, yet it does not
            // set m_cumulativeFailure, so a reboot can still be asked for.
            if (state != UpdateTaskState::Complete || resultIndicatesFailure(record))
                m_itemFailed = true;
            if (m_cumulativeFailure)
                return 0;
            // An item that did not end Complete failed, whether or not it carries a result.
            if (state != UpdateTaskState::Complete)
                m_cumulativeFailure = true;
            VEK_LOG(LogLevel::Info,
                    QStringLiteral("Non type D Component state is %1.").arg(CVELMUpdateTask::updateTaskStateName(state)));
            // A failure outweighs a reboot wish. Without one, a wish set by an earlier item is
            // kept and this item's result is not consulted.
            if (m_cumulativeFailure)
                m_cumulativeReboot = false;
            else if (!m_cumulativeReboot)
                m_cumulativeReboot = resultRequiresSystemReset(record);
            return 0;
        }
        if (itemCode == 0) {
            // An item that can be read again gets the full hour back, counted from the start of
            // the wait.
            limit = kWaitLimitMs;
        } else if (code == RestResultCode::NotFound && !graceGranted) {
            graceGranted = true;
            // The limit is measured from the start, so the time already spent is added. A first
            // 404 after 10 minutes gives 600000 + 300000 = 900000 ms, 15 minutes in all.
            // graceGranted keeps repeated 404 answers from moving the limit further.
            limit = clock.monotonicMs() - start + kNotFoundGraceMs;
        }
        if (!sleepUnlessStopped(kPollIntervalMs)) {
            VEK_LOG(LogLevel::Info, QStringLiteral("A stop is requested: the wait for %1 ends").arg(itemUri));
            return 1;
        }
        ++polls;
        // At 20 polls the text says 20 * 30 / 60 = 10 minutes.
        if (polls % kProgressEveryPolls == 0)
            displayMessage(QStringLiteral("Waited for the Velm task queue for %1 minutes").arg(polls * 30 / 60), true,
                           true, MessageKind::Info, 0);
        if (clock.monotonicMs() - start > limit)
            break;
    }
    if (lastCode == RestResultCode::NotFound) {
        displayMessage(QStringLiteral("GET command for %1 failed with return code 404, Task queue URI might have deleted. "
                                      "Please retry the operation to update other pending task queue items.")
                           .arg(itemUri),
                       true, true, MessageKind::Error, 0);
    } else {
        displayMessage(QStringLiteral("Component %1 not completed within one hour timeout period")
                           .arg(record ? record->getString(QStringLiteral("Filename")) : QString()),
                       true, true, MessageKind::Error, 0);
    }
    return 1;
}

// Keeps the end of the log, not its beginning, within the byte limit. If the cut falls on the
// second byte of a two-byte character, that byte is skipped too, so the result may be a little
// shorter than the limit.
QString CVELMQueuedUpdateExecutor::truncateResultLog(const QString &text)
{
    QByteArray bytes = text.toUtf8();
    if (bytes.size() > UpdateTaskPatch::RESULT_LOG_LIMIT_BYTES) {
        int from = bytes.size() - UpdateTaskPatch::RESULT_LOG_LIMIT_BYTES;
        // Continuation bytes (10xxxxxx) belong to the character before the cut.
        while (from < bytes.size() && (static_cast<unsigned char>(bytes.at(from)) & 0xC0) == 0x80)
            ++from;
        bytes = bytes.mid(from);
    }
    // Sought in the part that was kept: a zero byte in the dropped part has no effect, one in the
    // rest ends the text there.
    const int zero = bytes.indexOf('\0');
    if (zero >= 0)
        bytes.truncate(zero);
    return QString::fromUtf8(bytes);
}

// Closes the item of a self update from the installer's hand-over code. It fills the patch and
// returns 0 also when the installer failed; the failure is in the patch, which the caller sends.
int CVELMQueuedUpdateExecutor::recordTaskResult(HSharedPtr &item)
{
    m_updateTaskPatch->clear();
    // The installer's hand-over code: 1 (or none) is success, any other value a failure.
    const QString code = m_returnCode.trimmed();
    bool numeric = false;
    const int returnCode = code.toInt(&numeric, 10);
    // " 1 " and an empty code succeed; "0", "2" and "abc" fail.
    const bool succeeded = code.isEmpty() || (numeric && returnCode == 1);
    const QString log = CInstall::readComponentLog(0, false);
    m_updateTaskPatch->setString(UpdateTaskPatch::STATE,
                                 succeeded ? UpdateTaskPatch::STATE_COMPLETE : UpdateTaskPatch::STATE_EXCEPTION);
    m_updateTaskPatch->setString(UpdateTaskPatch::RESULT_LOG, truncateResultLog(log));
    UpdateTaskPatch::setResult(*m_updateTaskPatch, succeeded ? RESULT_SUCCESS : RESULT_UPDATE_FAILED);
    // Cleared once the hand-over is consumed; otherwise the next ApplyUpdate item found InProgress
    // would be closed with this installer's result.
    m_metadataInterface->setBool(AGENT_NAMESPACE, QStringLiteral("IsSelfUpdate"), false);
    m_metadataInterface->setInteger(AGENT_NAMESPACE, QStringLiteral("TALVDORNPID"), 0);
    const QString fileName = item ? item->getString(QStringLiteral("Filename")) : QString();
    // The name comes from the queue item and selects the log to write, so one that is not a plain
    // file name does not get that far. A null item gives an empty name.
    if (!CVELMUpdateTask::isTaskFileName(fileName)) {
        VEK_LOG(LogLevel::Warn, QStringLiteral("Component file name [%1] is not a plain file name; its log is not written")
                                    .arg(fileName));
    } else if (CInstall::writeComponentLog(fileName, log) == 1) {
        VEK_LOG(LogLevel::Warn, QStringLiteral("Writing compont log failed for component %1").arg(fileName));
    }
    // Read anew because requestServerReset consults it at the end of this run.
    m_rebootAllowed = m_metadataInterface->getBool(SETTINGS_NAMESPACE, QStringLiteral("RebootAllowed"));
    return 0;
}
