// CMOXInterface: the agent's progress reported into the central manager's InstallState, the
// repair of a request the central manager changed meanwhile, and the agent's additional
// message ids.
//
// Whole resources (the agent's Settings, the central manager's server settings) are read,
// changed and written back with If-Match set to the read's ETag header, so that what the
// central manager wrote between the read and the write is not overwritten: a refused write
// (412) is read and made again, three times at most.
#include "moxinterface.h"

#include "logger.h"
#include "messageid.h"
#include "moxadapter.h"
#include "restresultcode.h"

namespace {

const QString kSettings = QStringLiteral("Settings");
const QString kAgent = QStringLiteral("TALVVEK");
const QString kServerSettings = QStringLiteral("TalvServerSettings");
const QString kInstallState = QStringLiteral("InstallState");
const QString kAdditionalMessageIDs = QStringLiteral("AdditionalMessageIDs");
const QString kMessageID = QStringLiteral("MessageID");
const QString kCentralManager = QStringLiteral("TALVPalisar");
constexpr int kStateAuditKind = 7;
// Counts whole rounds of read, change and write, so a resource that keeps changing costs at most
// three reads and three writes.
constexpr int kConditionalTries = 3;
// One entry with the real id plus nine with an empty MessageID.
constexpr int kMessageIdEntries = 10;

bool same(const QString &a, const QString &b) { return a.compare(b, Qt::CaseInsensitive) == 0; }

// The file names of the components whose dependencies failed, from the local inventory.
QStringList failedDependencyComponents()
{
    bool ok = false;
    // The names count only when the file loads and holds ComponentInventory. In the other cases
    // the list stays empty, which pushInventoryToPL() treats as no failed dependency.
    const HSharedPtr inventory = CHIntent::loadFromJSONFile(QStringLiteral("CSystemInventory"), &ok);
    QStringList names;
    if (!ok || !inventory || !inventory->hasMember(QStringLiteral("ComponentInventory")))
        return names;
    for (const HSharedPtr &entry : inventory->getHIntentList(QStringLiteral("FailedDependencyComponents"))) {
        bool present = false;
        // An entry that is null or has no ComponentFileName leaves present false and is passed
        // over. A name that is present but empty is still taken.
        const QString name = entry ? entry->getString(QStringLiteral("ComponentFileName"), &present) : QString();
        if (present)
            names.append(name);
    }
    return names;
}

}  // namespace

const char *CMOXInterface::serverSettingsResourceUri()
{
    return "/redfish/v1/systems/1/talvserversettings/firmwaredriverbaselinesettings/";
}

// Runs read, change and write in turn and ends at the first clear outcome: a failed read returns
// its own code, a change that returns false gives the caller's unchanged code without a write, and
// a write result other than 412 is returned as it is. The change callback runs again after each
// new read, so it must work on the object just read and not build on an earlier try.
int CMOXInterface::rewriteConditionally(const std::function<int()> &read, const std::function<bool()> &change,
                                        const std::function<int(const QString &ifMatch)> &write, int unchanged)
{
    if (!m_adapter)
        return RestResultCode::Failure;
    int rc = RestResultCode::PreconditionFailed;
    for (int attempt = 1; attempt <= kConditionalTries; ++attempt) {
        const int readResult = read();
        if (readResult != RestResultCode::Success)
            return readResult;
        // The read's ETag as the controller sent it: a controller without ETags gets the
        // write without a condition.
        const QString ifMatch = m_adapter->lastETagHeader();
        if (!change())
            return unchanged;
        rc = write(ifMatch);
        // A 412 leads to another round only when a tag was sent, because only then can a newer tag
        // from a new read alter the outcome. Three refusals in a row leave the loop and give
        // StateChangedInServerSettings.
        if (rc != RestResultCode::PreconditionFailed || ifMatch.isEmpty())
            return rc;
        VEK_LOG(LogLevel::Info, QStringLiteral("The resource changed since it was read, reading it again (try %1)")
                                    .arg(attempt));
    }
    return MessageId::StateChangedInServerSettings;
}

// The short report: MessageID from the cached Settings and a controller timestamp, without the
// State, message list and mode that pushInventoryToPL() adds. repairPLStateMismatch() ignores the
// result.
int CMOXInterface::pushInstallStateToPL(const CHIntent &fresh)
{
    if (!getInstallState(fresh, m_serverSettingsNS)) {
        VEK_LOG(LogLevel::Warn, QStringLiteral("State in PL name space is pending/uninitialized; skipping update to PL\n"));
        return RestResultCode::Failure;
    }
    if (!m_serverSettingsNS.hasMember(kInstallState))
        VEK_LOG(LogLevel::Info, QStringLiteral("InstallState is NUll\n"));
    // Presence decides here, not content: a MessageID that exists but is empty is still reported,
    // an absent one ends with Failure before anything is sent.
    bool present = false;
    const QString messageId = m_settingsNS.getString(kMessageID, &present);
    if (!present)
        return RestResultCode::Failure;
    // The report uses an ETag of its own.
    QString etag;
    HSharedPtr report(new CHIntent());
    report->setString(kMessageID, messageId);
    // The clock read can wait between its tries and gives an empty text when all of them fail; the
    // report goes out with that empty timestamp.
    report->setString(QStringLiteral("InstalledStateTimestamp"), getVelmDateTime(etag));
    return setHIntent(kServerSettings, kInstallState, report, etag);
}

// The full report. With skipCheck the getInstallState() test is not run at all. wholeResource
// selects how InstallState is written: as one member through setHIntent(), or by a conditional
// rewrite of the complete server settings resource.
int CMOXInterface::pushInventoryToPL(const CHIntent &fresh, bool skipCheck, bool wholeResource)
{
    const QStringList failed = failedDependencyComponents();
    if (!skipCheck && !getInstallState(fresh, m_serverSettingsNS)) {
        VEK_LOG(LogLevel::Info, QStringLiteral("State in PL name space is pending/uninitialized; skipping update to PL\n"));
        return RestResultCode::Failure;
    }
    // The cached InstallState decides which optional members are reported: AdditionalMessageIDs
    // and InstallOrStageOccurredViaMode go out only if it already has them. Without a cached state
    // the report holds just State, MessageID and the timestamp.
    const HSharedPtr cachedState = m_serverSettingsNS.getHIntent(kInstallState);
    if (!cachedState)
        VEK_LOG(LogLevel::Info, QStringLiteral("InstallState is NUll\n"));

    HIntentList messages = m_settingsNS.getHIntentList(kAdditionalMessageIDs);
    const QString via = m_settingsNS.getString(QStringLiteral("InstallOrStageOccurredViaMode"));
    const QString requestStatus = m_settingsNS.getString(QStringLiteral("RequestStatus"));
    bool present = false;
    const QString messageId = m_settingsNS.getString(kMessageID, &present);
    if (!present)
        return RestResultCode::Failure;

    HSharedPtr report(new CHIntent());
    report->setString(QStringLiteral("State"), requestStatus);
    report->setString(kMessageID, messageId);
    if (cachedState) {
        if (cachedState->hasMember(kAdditionalMessageIDs)) {
            // A finished activation with failed dependencies is reported as a failure. With
            // RequestStatus "Activated" and one failed file a.bin, the list gains an entry whose
            // MessageArgs is a.bin, and State becomes "InstallFailed". With "Staged" the list is
            // passed on as it was.
            if (!failed.isEmpty() && same(requestStatus, QStringLiteral("Activated"))) {
                const QString failedId = messageIdName(int(MessageId::FailedDependencyComponent));
                HSharedPtr entry(new CHIntent());
                entry->setString(kMessageID, failedId);
                entry->setStringList(QStringLiteral("MessageArgs"), failed);
                messages.append(entry);
                // Replaces the MessageID and State set further up, so these two lines have to stay
                // after those.
                report->setString(kMessageID, failedId);
                report->setString(QStringLiteral("State"), QStringLiteral("InstallFailed"));
            }
            report->setHIntentList(kAdditionalMessageIDs, messages, true);
        }
        if (cachedState->hasMember(QStringLiteral("InstallOrStageOccurredViaMode")))
            report->setString(QStringLiteral("InstallOrStageOccurredViaMode"), via);
    }
    QString etag;
    // Taken once, before the rewrite loop: a repeated write sends the same report with the same
    // timestamp.
    report->setString(QStringLiteral("InstalledStateTimestamp"), getVelmDateTime(etag));

    if (!wholeResource)
        return setHIntent(kServerSettings, kInstallState, report, etag);

    const QString uri = QString::fromLatin1(serverSettingsResourceUri());
    HSharedPtr resource;
    return rewriteConditionally(
        [&] { return m_adapter->getResource(uri, resource, etag); },
        [&] {
            // The old InstallState is removed as a whole, so members that the report does not
            // carry do not survive the write.
            resource->removeMember(kInstallState);
            resource->setHIntent(kInstallState, report, true);
            return true;
        },
        [&](const QString &ifMatch) { return m_adapter->putResource(resource, uri, etag, ifMatch); },
        RestResultCode::Success);
}

// Compares a fresh read of the central manager's settings with the cached m_serverSettingsNS. When
// they agree, the agent's progress is reported and Success returned, whatever the report itself
// gave. When they differ, the running step is marked as failed in the agent's Settings, that state
// is reported, and StateChangedInServerSettings tells the caller that the request was changed.
int CMOXInterface::repairPLStateMismatch(QString &etag, bool stateOnly, bool wholeResource)
{
    readNamespace(kSettings, etag, false);
    const QString requestStatus = m_settingsNS.getString(QStringLiteral("RequestStatus"));
    readNamespace(kAgent, etag, false);
    bool present = false;
    const QString requestor = m_agentNS.getString(QStringLiteral("OperationRequestor"), &present);
    // A request from anyone else has nothing to synchronise. That counts as Success, so
    // setAdditionalMessageIDs() does not take it for a failure.
    if (!present || !same(requestor, kCentralManager)) {
        VEK_LOG(LogLevel::Info, QStringLiteral("Operation requestor is not PL; skipping update to PL namespace"));
        return RestResultCode::Success;
    }
    COperatingSystemSettingsNS fresh;
    if (!m_adapter || m_adapter->getBaselineSettings(fresh, etag) != RestResultCode::Success) {
        VEK_LOG(LogLevel::Info, QStringLiteral("Failed to read OS Settings name space"));
        return RestResultCode::Failure;
    }
    if (compareInstallStates(fresh, m_serverSettingsNS) == 0) {
        VEK_LOG(LogLevel::Info, QStringLiteral("No state mismatch in PL"));
        // The short report leaves out State, the full one carries RequestStatus as State.
        if (isVelmQueuedUpdateState() || stateOnly)
            pushInstallStateToPL(fresh);
        else
            pushInventoryToPL(fresh, false, wholeResource);
        return RestResultCode::Success;
    }
    VEK_LOG(LogLevel::Info, QStringLiteral("State mismatch in PL detected"));
    QString failedState;
    // Each running or finished step maps to its own failure: "staged" gives StageFailed,
    // "installedpendingreboot" gives InstallFailed, "activated" gives ActivateFailed. Others, such
    // as "Pending" or an already failed state, leave the text empty.
    if (same(requestStatus, QStringLiteral("staging")) || same(requestStatus, QStringLiteral("staged")))
        failedState = QStringLiteral("StageFailed");
    else if (same(requestStatus, QStringLiteral("installing"))
             || same(requestStatus, QStringLiteral("installedpendingreboot")))
        failedState = QStringLiteral("InstallFailed");
    else if (same(requestStatus, QStringLiteral("activating")) || same(requestStatus, QStringLiteral("activated")))
        failedState = QStringLiteral("ActivateFailed");
    // There is no step to fail, so RequestStatus stays as it is. The caller still learns of the
    // mismatch through the return value.
    if (failedState.isEmpty()) {
        pushInventoryToPL(fresh, false, wholeResource);
        return MessageId::StateChangedInServerSettings;
    }
    // The failed state has to be stored before the report, because pushInventoryToPL() takes
    // RequestStatus from m_settingsNS. The code is kept in rc, so the second setting below is
    // attempted even when this one fails.
    const int rc = setString(kSettings, QStringLiteral("RequestStatus"), failedState, etag);
    if (rc == RestResultCode::Success)
        VEK_LOG_AUDIT(LogLevel::Info,
                      QStringLiteral("Successfully set the requestStatus in VEK settings to %1").arg(failedState),
                      kStateAuditKind);
    const QString ignore = QStringLiteral("Ignore");
    if (setString(kSettings, QStringLiteral("UpdateSubOperationAllowed"), ignore, etag) == RestResultCode::Success)
        VEK_LOG_AUDIT(LogLevel::Info,
                      QStringLiteral("Successfully set the Update sub Operation allowed in VEK settings to %1").arg(ignore),
                      kStateAuditKind);
    // Only the RequestStatus write counts here; a failure of the second one goes no further.
    // Without a stored failed state no report is made.
    if (rc != RestResultCode::Success)
        return rc;
    pushInventoryToPL(fresh, false, wholeResource);
    return MessageId::StateChangedInServerSettings;
}

// Up to two rewrites: first the agent's Settings, then, if centralManager is set and the cached
// OperationRequestor names the central manager, its InstallState. The second rewrite runs even
// when the first one's write failed, provided the Settings could be read.
int CMOXInterface::clearAdditionalMessageIDs(bool centralManager)
{
    QString etag;
    CTALVToolsSettingsNS settings;
    bool settingsRead = false;
    const int rc = rewriteConditionally(
        [&] {
            const int read = m_adapter->getVEKSettings(settings, etag);
            // Set anew on each try: a read that fails after a refused write counts as no read, and
            // the function then ends with that read's code.
            settingsRead = read == RestResultCode::Success;
            if (settingsRead)
                m_settingsNS = settings;
            return read;
        },
        [&] {
            // Returns true even if there was nothing to remove, so each successful read is
            // followed by a write.
            settings.removeMember(kAdditionalMessageIDs);
            return true;
        },
        [&](const QString &ifMatch) {
            const int written = m_adapter->putVEKSettings(settings, etag, ifMatch);
            // The cache takes the shortened settings only once the controller has accepted them.
            if (written == RestResultCode::Success)
                m_settingsNS = settings;
            return written;
        },
        RestResultCode::Success);
    // Without a successful read nothing is written: the cached object may be stale.
    if (!settingsRead)
        return rc;

    bool present = false;
    const QString requestor = m_agentNS.getString(QStringLiteral("OperationRequestor"), &present);
    if (!centralManager || !present
        || !(same(requestor, kCentralManager) || same(requestor, QStringLiteral("TALVE Palisar"))))
        return rc;
    // A resource that cannot be read, or holds no InstallState, is left alone.
    const QString uri = QString::fromLatin1(serverSettingsResourceUri());
    HSharedPtr resource;
    bool resourceRead = false;
    const int cleared = rewriteConditionally(
        [&] {
            const int read = m_adapter->getResource(uri, resource, etag);
            resourceRead = read == RestResultCode::Success;
            return read;
        },
        [&] {
            // Returning false makes rewriteConditionally() hand back rc, the result of the first
            // rewrite, and nothing is written.
            const HSharedPtr state = resource->getHIntent(kInstallState);
            if (!state)
                return false;
            state->removeMember(kAdditionalMessageIDs);
            resource->setHIntent(kInstallState, state, true);
            return true;
        },
        [&](const QString &ifMatch) { return m_adapter->putResource(resource, uri, etag, ifMatch); }, rc);
    // The result of the second rewrite counts only if its last read worked; otherwise the caller
    // gets the result for the agent's own Settings.
    return resourceRead ? cleared : rc;
}

// The list has ten entries whatever the input. With split, the arguments "a,,b" become the three
// texts "a", "" and "b"; without it they stay the single text "a,,b". Empty arguments add no
// MessageArgs member.
HIntentList CMOXInterface::buildAdditionalMessageIDs(const QString &messageId, const QString &messageArgs, bool split)
{
    HIntentList list;
    HSharedPtr first(new CHIntent());
    first->setString(kMessageID, messageId);
    if (!messageArgs.isEmpty())
        first->setStringList(QStringLiteral("MessageArgs"),
                             split ? messageArgs.split(QLatin1Char(','), Qt::KeepEmptyParts) : QStringList{messageArgs});
    list.append(first);
    for (int i = 1; i < kMessageIdEntries; ++i) {
        HSharedPtr empty(new CHIntent());
        empty->setString(kMessageID, QString());
        list.append(empty);
    }
    return list;
}

// Clears the old list, stores the new one in Settings, then carries it over to the central
// manager. The last step reads Settings, so it must come after the write.
int CMOXInterface::setAdditionalMessageIDs(const QString &messageId, const QString &messageArgs, bool split)
{
    const HIntentList list = buildAdditionalMessageIDs(messageId, messageArgs, split);
    // False limits this to the agent's Settings; the central manager's copy is handled by
    // repairPLStateMismatch() below.
    clearAdditionalMessageIDs(false);
    VEK_LOG(LogLevel::Info, QStringLiteral("Additional Messsage id is = %1").arg(messageId));
    QString etag;
    const int rc = setHIntentList(kSettings, kAdditionalMessageIDs, list, etag);
    if (rc != RestResultCode::Success) {
        VEK_LOG(LogLevel::Info, QStringLiteral("Failed to set additional message\n"));
        return rc;
    }
    // The list is already stored at this point. A result other than Success, including
    // StateChangedInServerSettings after a mismatch, concerns the central manager's side alone.
    const int synced = repairPLStateMismatch(etag, false, true);
    if (synced != RestResultCode::Success) {
        VEK_LOG(LogLevel::Info, QStringLiteral("Failed to sync data from VEK namespace to PL namespace\n"));
        return synced;
    }
    return RestResultCode::Success;
}
