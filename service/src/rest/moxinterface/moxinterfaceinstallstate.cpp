// CMOXInterface: who requested the current operation, when the last operation ran, the reset of
// the request status, and the install states of the agent and of the central manager.
#include "moxinterface.h"

#include "clock.h"
#include "logger.h"
#include "moxadapter.h"
#include "restresultcode.h"

namespace {

// Derives the requestor of the agent's operation from the central manager's install state, and
// stamps, resets and compares the state that goes with it. refreshFromVelm drives the update:
// queue read first, then setOperationRequestor, then the operation time. The values pass through
// the cached namespaces, and the setters send a changed member to the controller. An install state
// that turns "Uninitialized" hands the request back to the administrator and clears the request
// fields in Settings. The comparison helpers work on objects passed in, so they can set a fresh
// request against an older one.
const QString kAgent = QStringLiteral("TALVVEK");
const QString kSettings = QStringLiteral("Settings");
const QString kServerSettings = QStringLiteral("TalvServerSettings");
const QString kRequestor = QStringLiteral("OperationRequestor");
const QString kCentralManager = QStringLiteral("TALVPalisar");
const QString kAdministrator = QStringLiteral("OS Administrator");
const QString kInstallState = QStringLiteral("InstallState");
const QString kState = QStringLiteral("State");

bool sameText(const QString &a, const QString &b) { return a.compare(b, Qt::CaseInsensitive) == 0; }

}  // namespace

bool CMOXInterface::readInstallState(const CHIntent &object, QString &state)
{
    bool ok = false;
    const HSharedPtr installState = object.getHIntent(kInstallState, &ok);
    // The flag and the pointer are both tested because the pointer is dereferenced next.
    if (!ok || !installState)
        return false;
    const QString text = installState->getString(kState, &ok);
    if (!ok)
        return false;
    state = text;
    return true;
}

// "Pending" selects the central manager whatever the current requestor is. "Uninitialized" takes
// the role away only if the central manager holds it. Any other state, such as "Completed",
// selects the central manager when EnableVelmQueuedUpdates is set and otherwise changes nothing.
// The first read raises when OperationRequestor is missing.
int CMOXInterface::setOperationRequestor(QString &etag)
{
    const QString current = getString(kAgent, kRequestor, etag);
    // Without server settings the central manager cannot stay requestor. With another requestor
    // the code goes on to the cached object and ends with 0 if that holds no InstallState.
    if (!hasServerSettings() && sameText(current, kCentralManager))
        return setString(kAgent, kRequestor, kAdministrator, etag);

    bool ok = false;
    const HSharedPtr installState = m_serverSettingsNS.getHIntent(kInstallState, &ok);
    if (!ok || !installState) {
        VEK_LOG(LogLevel::Info, QStringLiteral("Unable to read from talvserversettings"));
        return RestResultCode::Success;
    }
    const bool enabled = m_serverSettingsNS.getBool(QStringLiteral("EnableVelmQueuedUpdates"));
    const QString state = installState->getString(kState);
    VEK_LOG(LogLevel::Info, QStringLiteral("state is  %1").arg(state));

    if (sameText(state, QStringLiteral("Pending")))
        return setString(kAgent, kRequestor, kCentralManager, etag);
    if (sameText(state, QStringLiteral("Uninitialized"))) {
        if (!sameText(current, kCentralManager))
            return RestResultCode::Success;
        // The requestor write alone decides the result; a failed reset of the request fields is
        // not passed on. The reset runs even when this write fails.
        const int rc = setString(kAgent, kRequestor, kAdministrator, etag);
        resetRequestStatus(etag);
        return rc;
    }
    return enabled ? setString(kAgent, kRequestor, kCentralManager, etag) : RestResultCode::Success;
}

// A failed queue read does not stop the requestor and time updates, and their failures appear only
// in the log, not in the result.
int CMOXInterface::refreshFromVelm(bool readTaskQueue, bool updateRequestor, QString &etag)
{
    int result = RestResultCode::Success;
    if (readTaskQueue)
        result = m_adapter ? m_adapter->getVelmTaskQueue(m_taskQueueNS, etag) : RestResultCode::Failure;
    if (!updateRequestor)
        return result;
    if (setOperationRequestor(etag) != RestResultCode::Success)
        VEK_LOG(LogLevel::Error, QStringLiteral("Failed to set the operation requestor"));
    else
        VEK_LOG(LogLevel::Info, QStringLiteral("Successfully set the Operation Requestor to %1")
                                    .arg(getString(kAgent, kRequestor, etag)));
    setLastOperationTime(etag);
    return result;
}

int CMOXInterface::setLastOperationTime(QString &etag)
{
    // The quoted Z is literal text, so it is true only because of toUTC() before it: 14:05:09 at
    // UTC+2 becomes 12:05:09Z.
    const QString now =
        CClock::instance().now().toUTC().toString(QStringLiteral("yyyy-MM-dd'T'HH:mm:ss'Z'"));
    const int rc = setString(kAgent, QStringLiteral("LastOperationTime"), now, etag);
    if (rc == RestResultCode::Success)
        VEK_LOG(LogLevel::Info, QStringLiteral("Last Operation Time is set to %1").arg(now));
    else
        VEK_LOG(LogLevel::Warn, QStringLiteral("Setting Last Operation Time is failed"));
    return rc;
}

int CMOXInterface::resetRequestStatus(QString &etag)
{
    // Every write is made; the first failure is the answer, so a refused reset is not
    // reported as done.
    int first = RestResultCode::Success;
    // Keeps the first non-zero code: results 0, 17, 0, 1, 0 give 17.
    const auto keep = [&first](int rc) {
        if (first == RestResultCode::Success)
            first = rc;
    };
    keep(setString(kSettings, QStringLiteral("RequestStatus"), QStringLiteral("Idle"), etag));
    keep(setString(kSettings, QStringLiteral("MessageID"), QString(), etag));
    keep(clearAdditionalMessageIds(etag));
    keep(setString(kSettings, QStringLiteral("UriBaseline"), QStringLiteral("None"), etag));
    keep(setString(kSettings, QStringLiteral("UriBaselineVersion"), QString(), etag));
    return first;
}

int CMOXInterface::clearAdditionalMessageIds(QString &etag)
{
    // An empty list on the controller reads as an empty text list, which an object list
    // cannot replace: that member goes first, and comes back when the write fails.
    const QString name = QStringLiteral("AdditionalMessageIDs");
    // The copy is taken before the member is removed, since a cache restored by the failed write
    // itself would still lack that member.
    const CTALVToolsSettingsNS before(m_settingsNS);
    const bool dropped = m_settingsRead && m_settingsNS.hasMember(name)
                         && m_settingsNS.memberKind(name) != HIntentMemberType::HINTENTLIST;
    if (dropped)
        m_settingsNS.removeMember(name);
    const int rc = setHIntentList(kSettings, name, HIntentList(), etag);
    if (rc != RestResultCode::Success && dropped)
        m_settingsNS = before;
    return rc;
}

// Null entries and entries with an empty id are skipped; duplicates stay.
QStringList CMOXInterface::readMessageId(const HIntentList &messages)
{
    QStringList ids;
    for (const HSharedPtr &message : messages) {
        const QString id = message ? message->getString(QStringLiteral("MessageID")) : QString();
        if (!id.isEmpty())
            ids.append(id);
    }
    return ids;
}

// "Completed" passes whatever the reference holds, while "Pending" against a reference of
// "Completed" does not. A readable but empty state passes too.
bool CMOXInterface::getInstallState(const CHIntent &object, const CHIntent &reference)
{
    bool ok = false;
    const HSharedPtr installState = object.getHIntent(kInstallState, &ok);
    if (!ok || !installState)
        return false;
    const QString state = installState->getString(kState, &ok);
    VEK_LOG(LogLevel::Info, QStringLiteral("stateStr=%1\n").arg(state));
    if (!ok)
        return false;
    if (!sameText(state, QStringLiteral("Pending")))
        return !sameText(state, QStringLiteral("Uninitialized"));
    const HSharedPtr referenceState = reference.getHIntent(kInstallState, &ok);
    const QString oldState = ok && referenceState ? referenceState->getString(kState, &ok) : QString();
    VEK_LOG(LogLevel::Info, QStringLiteral("oldStateStr=%1\n").arg(oldState));
    // A reference without a readable install state counts as not pending, so a "Pending" object is
    // then refused.
    return ok && referenceState && sameText(oldState, QStringLiteral("Pending"));
}

// Only zero against non-zero is meaningful to a caller: a negative result can come from text order
// as well as from an unreadable state.
int CMOXInterface::compareInstallStates(const CHIntent &object, const CHIntent &other) const
{
    if (isVelmQueuedUpdateState())
        return 0;
    QString state;
    QString otherState;
    if (!readInstallState(object, state) || !readInstallState(other, otherState))
        return -1;
    return state.compare(otherState, Qt::CaseInsensitive);
}

bool CMOXInterface::hasServerSettings()
{
    // A local ETag keeps this check from overwriting one the caller holds.
    QString etag;
    readNamespace(kServerSettings, etag, false);
    return m_serverSettingsPresent;
}

// The mode comes from the cached object even after a failed read, so the result and the mode have
// to be judged separately.
int CMOXInterface::getOperationMode(QString &mode)
{
    QString etag;
    const int rc = readNamespace(kSettings, etag, false);
    bool ok = false;
    mode = m_settingsNS.getString(QStringLiteral("OperationMode"), &ok);
    if (!ok) {
        VEK_LOG(LogLevel::Info, QStringLiteral("operationMode is empty"));
        mode.clear();
    }
    return rc;
}

int CMOXInterface::getProviderType(QString &type, QString &etag)
{
    const int rc = readNamespace(kAgent, etag, false);
    // Without an adapter the tier counts as older and "Type" is read.
    const bool tier10 = m_adapter && m_adapter->isTier10OrHigher();
    type = m_agentNS.getString(tier10 ? QStringLiteral("@odata.type") : QStringLiteral("Type"));
    return rc;
}
