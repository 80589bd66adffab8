// The queued update executor: server reset requests, reboot detection and the permission of
// a reboot (ACTIVATE) in the queued-update mode.
#include "velmqueuedupdateexecutor.h"

#include "boottime.h"
#include "clock.h"
#include "constants.h"
#include "global.h"
#include "logger.h"
#include "messageid.h"
#include "rebootcommandexecutor.h"
#include "velmupdatetask.h"
#include "vekmetadatainterface.h"

namespace {

// The run over the queue uses the same key: it blanks the value to "None" at its start and later
// reads it back, so the two spellings must stay equal.
const QString kLastBootUptime = QStringLiteral("LastBootUptime");
const QString kRequestStatus = QStringLiteral("RequestStatus");
const QString kInstalledPendingReboot = QStringLiteral("InstalledPendingReboot");
constexpr int kStateWaitMs = 30000;

// The requestors that stand for the central manager or the aggregation appliance.
bool isCentralManager(const QString &requestor)
{
    // Whole names are compared without regard to case: "gathra" matches, "Gathra 2" does not. For
    // a match, requestServerReset demands the state InstalledPendingReboot before it resets.
    for (const char *name : {"TALVE Palisar", "TALVPalisar", "Gathra"}) {
        if (requestor.compare(QLatin1String(name), Qt::CaseInsensitive) == 0)
            return true;
    }
    return false;
}

}  // namespace

// Stores the present boot time as the mark against which a later reboot is detected, and hands it
// back so that requestServerReset can refuse an invalid one. A call replaces the earlier mark.
QDateTime CVELMQueuedUpdateExecutor::recordBootTime()
{
    const QDateTime bootTime = CBootTime::current();
    m_metadataInterface->setString(AGENT_NAMESPACE, kLastBootUptime, CBootTime::format(bootTime));
    return bootTime;
}

// explicitReset is true for a ResetServer item of the queue, which bypasses m_rebootAllowed;
// endOfRun passes false, so the permission decides there. A request that is turned down gives 1, a
// missing reboot executor gives RebootError, and otherwise the reboot executor's own code is
// returned.
int CVELMQueuedUpdateExecutor::requestServerReset(bool explicitReset)
{
    // The mark has to be written before the reset, because the run after the restart compares its
    // boot time with it. Without a readable boot time that run could not tell that the reboot took
    // place, so the request ends here.
    if (!recordBootTime().isValid()) {
        displayMessage(QStringLiteral("Reset server request is not processed by VEK as server uptime is empty or cannot "
                                      "be read"),
                       true, true, MessageKind::Info, 0);
        return 1;
    }
    const auto resetThroughExecutor = [this, explicitReset]() {
        if (!m_rebootExecutor) {
            VEK_LOG(LogLevel::Error, QStringLiteral("No reboot executor is available to reset the server"));
            return static_cast<int>(EMessageId::RebootError);
        }
        // The override is limited to the explicit request; a reset asked for at the end of a run
        // goes by the executor's own settings.
        if (explicitReset)
            m_rebootExecutor->overrideSettings(true);
        return m_rebootExecutor->execute();
    };
    const auto rebootRequired = [this]() {
        // The member and the stored MessageID change together because endOfRun later writes the
        // member to that same key. With the stored value alone changed, that write could bring
        // back an older status.
        m_queuedUpdateStatus = EMessageId::VelmQueuedUpdateRebootRequired;
        m_metadataInterface->setString(SETTINGS_NAMESPACE, QStringLiteral("MessageID"),
                                       messageIdName(EMessageId::VelmQueuedUpdateRebootRequired));
    };

    if (!explicitReset && !m_rebootAllowed) {
        rebootRequired();
        recordBootTime();
        displayMessage(QStringLiteral("Reset server request is not processed by VEK"), true, true, MessageKind::Info, 0);
        displayMessage(QStringLiteral("Set the vek service mode to autodeployreboot using command vek -set "
                                      "mode=autodeployreboot or issue vek -deployreboot ondemand command"),
                       true, true, MessageKind::Info, 0);
        return 1;
    }

    const QString requestor = m_metadataInterface->getString(AGENT_NAMESPACE, QStringLiteral("OperationRequestor"));
    // Other requestors have no state to wait for. The status is stored before the executor is
    // called, since the server may go down during that call.
    if (!isCentralManager(requestor)) {
        displayMessage(QStringLiteral("Processing reset server request"), true, true, MessageKind::Info, 0);
        rebootRequired();
        return resetThroughExecutor();
    }

    QString state = m_metadataInterface->getString(SETTINGS_NAMESPACE, kRequestStatus);
    // The wait is granted once, not in a loop: a state that already matches skips it, another one
    // costs 30000 ms and is then tested a second time below.
    if (state.compare(kInstalledPendingReboot, Qt::CaseInsensitive) != 0) {
        const QString waiting = QStringLiteral("Current state is %1, VEK will Wait for 30 seconds for the state to be "
                                               "moved to InstalledPendingReboot by Palisar.")
                                    .arg(state);
        displayMessage(waiting, true, true, MessageKind::Error, 0);
        recordEvent(waiting);
        CGlobal::sleepMilliseconds(kStateWaitMs);
        // The state is read again after both synchronisations, so that a change made by the
        // central manager during the wait can reach the settings first.
        m_metadataInterface->syncFromMOX(true, true, true, true);
        m_metadataInterface->syncPLToTALVTools(true);
        state = m_metadataInterface->getString(SETTINGS_NAMESPACE, kRequestStatus);
    }
    if (state.compare(kInstalledPendingReboot, Qt::CaseInsensitive) == 0) {
        const QString going = QStringLiteral("Operation requestor is %1 and state is %2 continue processing reset server "
                                             "request")
                                  .arg(requestor, state);
        displayMessage(going, true, true, MessageKind::Info, 0);
        recordEvent(going);
        return resetThroughExecutor();
    }
    const QString refused =
        QStringLiteral("Operation requestor is %1 and state is %2, could not honor the reset server request")
            .arg(requestor, state);
    displayMessage(refused, true, true, MessageKind::Info, 0);
    displayMessage(QStringLiteral("Manually reboot the server or set the vek service mode to autodeployreboot using "
                                  "command vek -set mode=autodeployreboot or issue vek -deployreboot ondemand command "
                                  "once the state is changed to InstalledPendingReboot by Palisar"),
                   true, true, MessageKind::Info, 0);
    recordEvent(refused);
    // The state is handed on as it was read, and the message id tells why no reset followed.
    recordRequestStatus(state, EMessageId::RebootCouldNotBeHonored);
    return 1;
}

// Looks at the stored mark alone. As runQueue blanks that mark at its start, a call from endOfRun
// sees just a boot time recorded during the same run; rebootSeenSinceRecorded also falls back to
// the older one.
bool CVELMQueuedUpdateExecutor::isRebootPerformed()
{
    const QDateTime bootTime = CBootTime::current();
    const QString recorded = m_metadataInterface->getString(AGENT_NAMESPACE, kLastBootUptime);
    // "None" is what runQueue stores, hence the comparison that ignores case. Both forms mean that
    // there is nothing to compare with, which counts as no reboot.
    if (recorded.isEmpty() || recorded.compare(QLatin1String("none"), Qt::CaseInsensitive) == 0) {
        VEK_LOG(LogLevel::Info, QStringLiteral("Last reboot time is not set, reboot is not yet performed"));
        return false;
    }
    if (!CBootTime::isRebootedSince(recorded, bootTime))
        return false;
    VEK_LOG(LogLevel::Info, QStringLiteral("Requested reboot is already performed"));
    VEK_LOG(LogLevel::Info, QStringLiteral("Recorded last boot time : %1").arg(recorded));
    VEK_LOG(LogLevel::Info, QStringLiteral("Actual last boot time   : %1").arg(CBootTime::format(bootTime)));
    return true;
}

// "Uefi" must be the sole entry: a list with a second updater gives false, as do an empty list and
// a null record.
bool CVELMQueuedUpdateExecutor::isUpdatableByUefi(HSharedPtr record)
{
    if (!record)
        return false;
    const QStringList updatableBy = record->getStringList(QStringLiteral("updatableby"));
    return updatableBy.size() == 1 && updatableBy.first().compare(QLatin1String("Uefi"), Qt::CaseInsensitive) == 0;
}

// Permits ACTIVATE in two cases: the update mode says that a reboot is required and none has
// happened since the mark, or the queue has come to a pending UEFI item whose predecessor is
// Complete.
bool CVELMQueuedUpdateExecutor::checkActivation()
{
    const QString recorded = m_metadataInterface->getString(AGENT_NAMESPACE, kLastBootUptime);
    const int status = m_metadataInterface->checkUpdateMode();
    VEK_LOG(LogLevel::Info, QStringLiteral("Mode of update is detected as %1.").arg(status));
    if (status == EMessageId::VelmQueuedUpdateRebootRequired) {
        if (CBootTime::isRebootedSince(recorded, CBootTime::current())) {
            displayMessage(QStringLiteral("Reboot detected. Use -verify command to move the state to activated"), true,
                           true, MessageKind::Info, 7);
            return false;
        }
        return true;
    }
    const HIntentList members = m_metadataInterface->getHIntentList(UPDATE_TASK_QUEUE_NAMESPACE, JSON_MEMBERS);
    // These two hold the state of the last item that could be read. A failed read leaves them
    // alone, so Complete, unreadable, Pending still permits activation at the third item.
    bool remembered = false;
    int rememberedState = 0;
    for (int i = 0; i < members.size(); ++i) {
        const QString uri = members.at(i) ? members.at(i)->getString(JSON_ODATA_ID) : QString();
        HSharedPtr item;
        if (m_updateTask->getUpdateTask(uri, item) != 0)
            continue;
        // Traced for a second item that is Pending and for UEFI alone: after a Complete first item
        // the result is true, after an InProgress one the search goes on. The first member needs
        // no predecessor.
        const int state = item->getInt(QStringLiteral("state"));
        if (state == UpdateTaskState::Pending && isUpdatableByUefi(item)
            && (i == 0 || (remembered && rememberedState == UpdateTaskState::Complete)))
            return true;
        remembered = true;
        rememberedState = state;
    }
    displayMessage(QStringLiteral("Current deploy status is %1. Activation cannot be performed.")
                       .arg(m_metadataInterface->getString(SETTINGS_NAMESPACE, kRequestStatus)),
                   true, true, MessageKind::Info, 0);
    return false;
}
