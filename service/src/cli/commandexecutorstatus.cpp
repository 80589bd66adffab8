// Status reporting of the executors: the request status, the outcome's message ID and the
// additional message IDs in the settings namespace, handed on to the central manager.
#include "commandexecutor.h"

#include "constants.h"
#include "global.h"
#include "logger.h"
#include "messageid.h"
#include "moxinterface.h"
#include "vekmetadatainterface.h"

namespace {

// The limit covers the whole list, so the controller's and the engine's leading entries take room
// away from the caller's ids.
constexpr int kAdditionalMessageSlots = 10;
constexpr int kRequestChanged = MessageId::StateChangedInServerSettings;

const QString kMessageIdMember = QStringLiteral("MessageID");
const QString kMessageArgsMember = QStringLiteral("MessageArgs");
const QString kSubOperationMember = QStringLiteral("UpdateSubOperationAllowed");
const QString kAdditionalMember = QStringLiteral("AdditionalMessageIDs");
const QString kScheduleFailed = QStringLiteral("ScheduleFailed");

bool sameText(const QString &a, const QString &b)
{
    return a.compare(b, Qt::CaseInsensitive) == 0;
}

// Compares whole words without regard to case: "installfailed" matches "InstallFailed",
// "Installed" does not.
bool isOneOf(const QString &value, std::initializer_list<const char *> words)
{
    for (const char *word : words)
        if (sameText(value, QLatin1String(word)))
            return true;
    return false;
}

// An empty messageId is allowed; appendAdditionalMessageId uses such entries to fill up its list.
HSharedPtr messageEntry(const QString &messageId)
{
    HSharedPtr entry(new CHIntent());
    entry->setString(kMessageIdMember, messageId);
    return entry;
}

// Additional message IDs are stored in the form buildMessageId gives them, whereas the MessageID
// member receives the result of messageIdName.
QString fullMessageId(int number)
{
    QString id;
    CGlobal::buildMessageId(number, id);
    return id;
}

}  // namespace

// Works in a fixed order: old additional IDs are cleared, the rules for final and missed-schedule
// states run, then MessageID and RequestStatus are written, then the additional IDs and the mode,
// and the hand-over comes last so that it covers all of these writes. `ids` and `argLists` are
// paired by position and both may grow here, so a caller must pass them with equal lengths.
int CCommandExecutor::setStatusFromReturnCode(const QString &status, int code, QList<int> &ids,
                                              bool ignoreDependenciesWhenActivated, QList<QStringList> &argLists,
                                              const QString &dornMessageId)
{
    VEK_LOG(LogLevel::Info, QStringLiteral("retCode=%1").arg(code));
    const QString name = messageIdName(code);
    VEK_LOG(LogLevel::Info, QStringLiteral("messageID=%1").arg(name));
    VEK_LOG(LogLevel::Info, QStringLiteral("AdditionalMessageID count=%1").arg(ids.size()));

    m_metadataInterface->moxInterface()->clearAdditionalMessageIDs(false);
    const bool missedSchedule = code == MessageId::ScheduleMissed && sameText(status, kScheduleFailed);
    QString subOperationBefore;
    // Has to be read before the block below, because "ScheduleFailed" is one of the states that
    // overwrite this member with "Ignore"; afterwards the permission that held when the schedule
    // was missed would be gone.
    if (missedSchedule)
        subOperationBefore = m_metadataInterface->getString(SETTINGS_NAMESPACE, kSubOperationMember);

    // Only final states reset the permission. A refusal recorded under "Pending" or "Staged"
    // leaves it as it is, so a later run still finds the original value. A failed write is not
    // reported and does not stop the record.
    if (isOneOf(status, {"Activated", "InstallFailed", "StageFailed", "ScheduleFailed", "ActivateFailed"})) {
        const QString ignore = QStringLiteral("Ignore");
        if (m_metadataInterface->setString(SETTINGS_NAMESPACE, kSubOperationMember, ignore) == 0)
            VEK_LOG(LogLevel::Info, QStringLiteral("Update sub operation allowed successfully set to %1").arg(ignore));
    }

    if (missedSchedule) {
        const QString mode = m_metadataInterface->getString(AGENT_NAMESPACE, QStringLiteral("Mode"));
        if (mode.contains(QLatin1String("Auto"), Qt::CaseInsensitive)) {
            const bool stage = sameText(subOperationBefore, QStringLiteral("Stage"));
            const bool stageDeploy = sameText(subOperationBefore, QStringLiteral("StageDeploy"));
            // Adds the waiting message when the mode would have gone further than the permission
            // allowed. With mode "autodeployreboot" and permission "StageDeploy" the id is added,
            // since only the reboot was held back; with mode "autodeploy" and the same permission
            // nothing is added.
            if ((sameText(mode, QStringLiteral("autodeploy")) && stage) ||
                (sameText(mode, QStringLiteral("autodeployreboot")) && (stage || stageDeploy))) {
                ids.append(MessageId::WaitingForUpdateManagerInstruction);
                VEK_LOG(LogLevel::Warn, QStringLiteral("Schedule is missed due to %1")
                                            .arg(messageIdName(MessageId::WaitingForUpdateManagerInstruction)));
            }
        }
    }

    // A code without a name ends the method before MessageID and RequestStatus are written and
    // before the hand-over. The additional IDs have been cleared by then, and a final state has
    // already set the permission to "Ignore".
    if (name.isEmpty())
        return code;

    // The message is written first, and if that fails the status is not attempted. Either failure
    // skips the hand-over as well.
    if (m_metadataInterface->setString(SETTINGS_NAMESPACE, kMessageIdMember, name) != 0 ||
        m_metadataInterface->setString(SETTINGS_NAMESPACE, QStringLiteral("RequestStatus"), status) != 0) {
        VEK_LOG(LogLevel::Info, QStringLiteral("Failed to set state & message\n"));
        // Nothing was recorded: a success code here would let the command end as if it had.
        return 1;
    }
    VEK_LOG_AUDIT(LogLevel::Info, QStringLiteral("State successfully set to %1").arg(status), 7);
    VEK_LOG_AUDIT(LogLevel::Info, QStringLiteral("MessageID successfully set to %1").arg(name), 7);

    // Failed dependencies are looked up only for outcomes of an installation.
    // ignoreDependenciesWhenActivated affects "Activated" alone; the other three states report
    // them regardless of the flag.
    if ((sameText(status, QStringLiteral("Activated")) && !ignoreDependenciesWhenActivated) ||
        isOneOf(status, {"InstallFailed", "InstalledPendingReboot", "ActivateFailed"})) {
        if (m_metadataInterface->getBool(SYSTEM_INVENTORY_NAMESPACE, QStringLiteral("HasFailedDependencies"))) {
            ids.append(MessageId::FailedDependencyComponent);
            QStringList names;
            const HIntentList components =
                m_metadataInterface->getHIntentList(SYSTEM_INVENTORY_NAMESPACE, QStringLiteral("FailedDependencyComponents"));
            for (const HSharedPtr &component : components) {
                bool ok = false;
                // Null components and components without a file name are left out, so the id can
                // be reported without naming a file.
                const QString file = component ? component->getString(QStringLiteral("ComponentFileName"), &ok) : QString();
                if (ok && !file.isEmpty())
                    names.append(file);
            }
            // The names become one single argument: files "a" and "b" give the list {"a,b"}. With
            // no names an empty list is still appended, which keeps argLists in step with the id
            // added above.
            argLists.append(names.isEmpty() ? QStringList() : QStringList{names.join(QLatin1Char(','))});
        }
    }

    // With nothing to report the member is not written again and stays as the clearing at the
    // start left it.
    if (!ids.isEmpty() || !dornMessageId.isEmpty()) {
        m_metadataInterface->setHIntentList(SETTINGS_NAMESPACE, kAdditionalMember,
                                            appendAdditionalMessageId(ids, argLists, dornMessageId));
        VEK_LOG(LogLevel::Info, QStringLiteral("RetCode for messageArgs for additional message id is %1").arg(name));
    }

    int viaMode = 0;
    // Unlike the tests above, these comparisons respect case, so callers must spell the three
    // states exactly. A silent executor counts as automatic mode, any other as on demand.
    if (status == QLatin1String("Staging"))
        viaMode = m_silent ? MessageId::StagedInAutoMode : MessageId::StagedInOnDemandMode;
    else if (status == QLatin1String("Installing") || status == QLatin1String("Activated"))
        viaMode = m_silent ? MessageId::DeployedInAutoMode : MessageId::DeployedInOnDemandMode;
    if (viaMode != 0)
        m_metadataInterface->setString(SETTINGS_NAMESPACE, QStringLiteral("InstallOrStageOccurredViaMode"),
                                       messageIdName(viaMode));

    // A changed request is shown to the user, any other failure is only logged. Both codes go back
    // to the caller, which must not take the record as handed over unless it gets 0.
    const int handOver = m_metadataInterface->syncTALVToolsToPL(false, false);
    if (handOver == kRequestChanged)
        displayMessage(QStringLiteral("Operation request was changed unexpectedly while processing previous request"),
                       true, true, MessageKind::Error, 0);
    else if (handOver != 0)
        VEK_LOG(LogLevel::Error, QStringLiteral("Failed to sync data from VEK namespace to PL namespace\n"));
    return handOver;
}

// Passes empty local lists, so ids added by the rules are still written but do not reach the
// caller. Because the flag is false, "Activated" reports failed dependencies too.
int CCommandExecutor::recordRequestStatus(const QString &status, int code)
{
    QList<int> ids;
    QList<QStringList> argLists;
    return setStatusFromReturnCode(status, code, ids, false, argLists, QString());
}

// The decision rests on the state the controller holds, not on the result of the write. `before`
// must have been taken ahead of the record, otherwise restoring it would keep the very values that
// are to be given up.
bool CCommandExecutor::confirmRunningRecord(const CVEKMetadataInterface::MemberSnapshot &before, const QString &state,
                                            int &recorded, const QString &notStarted)
{
    const CVEKMetadataInterface::RecordState held =
        m_metadataInterface->confirmRecord(SETTINGS_NAMESPACE, QStringLiteral("RequestStatus"), state);
    if (held == CVEKMetadataInterface::RecordState::Taken) {
        // Only the write failure is turned into success. Another code, such as 17 for a changed
        // request, stays in `recorded` even though true is returned, so the caller has to check it
        // afterwards.
        if (recorded == 1) {
            VEK_LOG(LogLevel::Info, QStringLiteral("Velm holds the deploy state %1; going on").arg(state));
            recorded = 0;
        }
        return true;
    }
    m_metadataInterface->restoreUntakenMembers(before);
    // Every state other than Taken and NotTaken counts as undecided; the run is refused in both
    // cases and only the wording differs.
    const QString line = held == CVEKMetadataInterface::RecordState::NotTaken
                             ? QStringLiteral("Velm did not take the deploy state %1; %2")
                             : QStringLiteral("Could not tell whether Velm took the deploy state %1; %2");
    displayMessage(line.arg(state, notStarted), true, true, MessageKind::Error, 0);
    return false;
}

// Example: with a controller error ID, no engine ID and two ids, the list holds 1 + 2 entries and
// 7 empty ones.
HIntentList CCommandExecutor::appendAdditionalMessageId(const QList<int> &ids, const QList<QStringList> &argLists,
                                                        const QString &dornMessageId)
{
    HIntentList list;
    if (!g_velmErrorMessageId.isEmpty())
        list.append(messageEntry(g_velmErrorMessageId));
    if (!dornMessageId.isEmpty()) {
        VEK_LOG(LogLevel::Info, QStringLiteral("DORNadditionalMessageID = %1").arg(dornMessageId));
        list.append(messageEntry(dornMessageId));
    }
    // The list size ends the loop while `i` counts only the caller's ids, so leading entries do
    // not shift the pairing with argLists. Ids that no longer fit are dropped: with both leading
    // entries present, eight are kept.
    for (int i = 0; list.size() < kAdditionalMessageSlots; ++i) {
        if (i >= ids.size()) {
            list.append(messageEntry(QString()));
            continue;
        }
        const QString id = fullMessageId(ids.at(i));
        HSharedPtr entry = messageEntry(id);
        // MessageArgs is set only when there are arguments; argLists may be shorter than ids.
        if (i < argLists.size() && !argLists.at(i).isEmpty())
            entry->setStringList(kMessageArgsMember, argLists.at(i));
        VEK_LOG(LogLevel::Info, QStringLiteral("additionalMessageID = %1").arg(id));
        list.append(entry);
    }
    return list;
}

// Earlier additional IDs are cleared first so that progress messages replace each other. The
// method returns nothing: a failed write shows up only in the log and does not interrupt the
// operation in progress.
void CCommandExecutor::setGranularStatus(int messageNumber, const QString &argumentText, bool splitArguments)
{
    VEK_LOG(LogLevel::Info, QStringLiteral("Clearing previous Additional Message ID's from VEK Settings \n"));
    m_metadataInterface->moxInterface()->clearAdditionalMessageIDs(false);
    const QString id = fullMessageId(messageNumber);
    const int written = m_metadataInterface->setAdditionalMessageIDs(id, argumentText, splitArguments);
    VEK_LOG_AUDIT(LogLevel::Info, QStringLiteral("Granular status update  is : %1").arg(id), 7);
    if (!argumentText.isEmpty())
        VEK_LOG_AUDIT(LogLevel::Info, QStringLiteral("Granular status Args are : %1").arg(argumentText), 7);
    if (written != 0)
        VEK_LOG(LogLevel::Info, QStringLiteral("Unable to set granular message \n"));
}

// An empty list is refused before anything is written, so existing additional IDs survive such a
// call. Otherwise the whole ten-entry list is replaced, and the entries carry no arguments.
int CCommandExecutor::syncSettingsToPLNamespace(const QList<int> &ids)
{
    if (ids.isEmpty())
        return 1;
    if (m_metadataInterface->setHIntentList(SETTINGS_NAMESPACE, kAdditionalMember,
                                            appendAdditionalMessageId(ids, {}, QString())) != 0) {
        VEK_LOG(LogLevel::Info, QStringLiteral("Failed to set additional message\n"));
        return 1;
    }
    const int handOver = m_metadataInterface->syncTALVToolsToPL(false, false);
    if (handOver == kRequestChanged) {
        displayMessage(QStringLiteral("Operation request was changed unexpectedly while processing previous request"),
                       true, true, MessageKind::Error, 0);
    } else if (handOver != 0) {
        VEK_LOG(LogLevel::Error, QStringLiteral("Failed to sync data from VEK namespace to PL namespace\n"));
    }
    return handOver;
}
