// CMOXInterface: the central manager's request taken over into the agent's Settings, its
// installation options, and the agent's task list copied to the central manager.
#include "moxinterface.h"

#include "globals.h"
#include "logger.h"
#include "moxadapter.h"
#include "restresultcode.h"

namespace {

// Carries a central manager's request from the cached server settings into the agent's Settings
// namespace, one member at a time through the typed setters. syncFromPL first decides whether the
// request is to be taken over, copies status, baseline, messages, options and mode if so, and then
// writes the schedule whether or not it was. The server settings must already be cached, since
// syncFromPL works on that object and gives up when it is marked absent. applyInstallType turns
// the install type into four option flags, and syncPLTaskSettings copies tasks in the opposite
// direction.
const QString kSettings = QStringLiteral("Settings");
const QString kServerSettings = QStringLiteral("TalvServerSettings");
const QString kEnableQueued = QStringLiteral("EnableVelmQueuedUpdates");
constexpr int kSyncAuditKind = 7;

bool same(const QString &a, const char *b) { return a.compare(QLatin1String(b), Qt::CaseInsensitive) == 0; }

// The offline variant counts as firmware only too; where the two differ, callers compare the name
// themselves.
bool isFirmwareOnly(const QString &installType)
{
    return same(installType, "FirmwareOnly") || same(installType, "FirmwareOnlyOffline");
}

// Flushes the logger when the sync ends, whichever way.
struct LogFlush
{
    // The deleted copy constructor below suppresses the implicit default constructor, so it has to
    // be asked for.
    LogFlush() = default;
    LogFlush(const LogFlush &) = delete;
    LogFlush &operator=(const LogFlush &) = delete;
    ~LogFlush()
    {
        if (g_logger)
            g_logger->flush();
    }
};

// Logs a failed write of the sync at ERROR with its result.
void logFailure(int rc, const char *text)
{
    if (rc != RestResultCode::Success)
        VEK_LOG(LogLevel::Error, QString::fromLatin1(text).arg(rc));
}

}  // namespace

// Derives the four flags and writes all of them, false ones included, so no earlier value stays in
// options. With ForceInstall and FirmwareOnly, Rewrite, Downgrade and FirmwareOnly become true and
// SoftwareOnly false.
void CMOXInterface::applyInstallType(const CHIntent &serverSettings, bool forceOptions, CHIntent &options)
{
    const QString installType = serverSettings.getString(QStringLiteral("InstallType"));
    const bool force = serverSettings.getBool(QStringLiteral("ForceInstall"));
    bool rewrite = false;
    bool downgrade = false;
    bool firmwareOnly = false;
    bool softwareOnly = false;
    // Explicit Downgrade and Rewrite members take precedence: ForceInstall is then ignored and the
    // two flags are copied as given.
    if (forceOptions) {
        downgrade = serverSettings.getBool(QStringLiteral("Downgrade"));
        rewrite = serverSettings.getBool(QStringLiteral("Rewrite"));
        // SoftwareOnly stays false on this path, even for FirmwareAndOSDrivers.
        firmwareOnly = isFirmwareOnly(installType);
    } else if (!force) {
        // Without force nothing is rewritten or downgraded; FirmwareAndOSDrivers leaves all four
        // flags false here.
        firmwareOnly = isFirmwareOnly(installType);
    } else if (isFirmwareOnly(installType)) {
        rewrite = downgrade = firmwareOnly = true;
    } else if (same(installType, "FirmwareAndOSDrivers")) {
        // Firmware and drivers together are expressed by setting both "only" flags.
        rewrite = downgrade = firmwareOnly = softwareOnly = true;
    }
    options.setBool(QStringLiteral("Rewrite"), rewrite);
    options.setBool(QStringLiteral("Downgrade"), downgrade);
    options.setBool(QStringLiteral("FirmwareOnly"), firmwareOnly);
    options.setBool(QStringLiteral("SoftwareOnly"), softwareOnly);
}

int CMOXInterface::applyPLInstallType(const CHIntent &serverSettings, CHIntent &options)
{
    applyInstallType(serverSettings, getPLForceOptions(), options);
    return 0;
}

// Asks whether the members exist, not what they hold: Downgrade and Rewrite both present but false
// still give true. One of them alone is not enough.
bool CMOXInterface::getPLForceOptions()
{
    QString etag;
    if (hasMember(kServerSettings, QStringLiteral("Downgrade"), etag)
        && hasMember(kServerSettings, QStringLiteral("Rewrite"), etag))
        return true;
    VEK_LOG(LogLevel::Debug, QStringLiteral("Downgrade or Rewrite or both parameters are not members of PL"));
    return false;
}

// The index only has to point into the agent's list; the whole list is then copied, not just that
// task. With 3 tasks, indexes 0 to 2 pass, while 3 or -1 copies nothing.
int CMOXInterface::syncPLTaskSettings(int index)
{
    CTaskSettingsNS agent;
    QString etag;
    const int rc = getTaskSettingsNS(agent, etag);
    if (!agent.validate()) {
        VEK_LOG(LogLevel::Error, QStringLiteral("Invalid data found in talvvek/tasksettings"));
        return rc;
    }
    bool ok = false;
    const HIntentList tasks = agent.getHIntentList(QStringLiteral("TaskSettings"), &ok);
    if (ok && index >= 0 && index < tasks.size())
        return setHIntentList(QStringLiteral("pltasksettings"), QStringLiteral("TaskSettings"), tasks, etag);
    VEK_LOG(LogLevel::Error, QStringLiteral("Nothing to sync"));
    return rc;
}

// Returns Failure without writing when the server settings or their InstallState are missing.
// Inside the takeover most failed writes are logged and the next one still runs, so the result
// does not report them.
int CMOXInterface::syncFromPL(QString &etag, bool service)
{
    // Declared first so that its destructor covers the early returns and exceptions as well.
    const LogFlush flush;
    if (!m_serverSettingsPresent)
        return RestResultCode::Failure;
    const HSharedPtr installState = m_serverSettingsNS.getHIntent(QStringLiteral("InstallState"));
    if (!installState) {
        VEK_LOG(LogLevel::Warn, QStringLiteral("Could not get Install state from PL namespace"));
        return RestResultCode::Failure;
    }
    const QString state = installState->getString(QStringLiteral("State"));
    // Read before the takeover overwrites RequestStatus, because the decision below compares the
    // old status with the requested state.
    const QString agentStatus = getString(kSettings, QStringLiteral("RequestStatus"), etag);

    // Whether the request is taken over; the schedule is written in any case.
    const auto takeOver = [&] {
        if (same(state, "Uninitialized"))
            return false;
        // Tells an absent InstallType from an empty one; it is consulted only on the path without
        // the queued-update switch.
        bool typeRead = false;
        const QString installType = m_serverSettingsNS.getString(QStringLiteral("InstallType"), &typeRead);
        bool allowed = true;
        // An offline request is for the deployment image alone. The refusal is noted in a flag
        // rather than returned, so the checks that follow can still log their own reasons.
        if (same(installType, "FirmwareOnlyOffline") && !m_isDeploymentImage) {
            VEK_LOG(LogLevel::Error, QStringLiteral("Not syncing the values from PL, as Environment is Online but the "
                                                    "request is Offline"));
            allowed = false;
        }
        // In service mode an equal status means there is nothing new, for example Staged on both
        // sides. Outside service mode an equal status does not block the request.
        if (service && agentStatus.compare(state, Qt::CaseInsensitive) == 0) {
            VEK_LOG(LogLevel::Info, QStringLiteral("Not syncing the values from PL, as the State in VEK Settings and PL "
                                                   "namespace are same."));
            allowed = false;
        }
        // Here the queued-update switch must be present and true; an absent switch refuses the
        // request without a log entry.
        if (service || (m_adapter && m_adapter->isTier10OrHigher())) {
            bool present = false;
            const bool enabled = m_serverSettingsNS.getBool(kEnableQueued, &present);
            if (present && !enabled) {
                VEK_LOG(LogLevel::Info, QStringLiteral("Not syncing the values from PL, as enable velm queued update "
                                                       "value is false in Quenby Mode in PL namespace."));
                return false;
            }
            if (!allowed || !present)
                return false;
            // Only true can reach this line. It is written before the state is examined, so the
            // switch is set in Settings even if the state then refuses the takeover.
            setBool(kSettings, kEnableQueued, enabled, etag);
        } else if (!allowed || !typeRead) {
            return false;
        }
        // Pending is taken over in both modes once the earlier checks have passed.
        if (same(state, "Pending"))
            return true;
        // Outside service mode any state but Pending ends here. In service mode just Idle does, so
        // a change from Pending to Staged is still copied.
        if (!service || same(state, "Idle")) {
            VEK_LOG(LogLevel::Warn, QStringLiteral("Could not sync the values as OS Settings State is: %1").arg(state));
            return false;
        }
        return true;
    };

    if (takeOver()) {
        const QString installType = m_serverSettingsNS.getString(QStringLiteral("InstallType"));
        const HIntentList messages = installState->getHIntentList(QStringLiteral("AdditionalMessageIDs"));
        int rc = setString(kSettings, QStringLiteral("RequestStatus"), state, etag);
        if (rc == RestResultCode::Success)
            VEK_LOG_AUDIT(LogLevel::Info,
                          QStringLiteral("Successfully set the requestStatus in VEK settings to %1").arg(state),
                          kSyncAuditKind);
        logFailure(rc, "Setting requestStatus in VEK settings failed and retCode = %1");
        logFailure(setBool(kSettings, QStringLiteral("IgnoreWarnings"), true, etag),
                   "Setting ignoreWarnings in VEK settings failed and retCode = %1");
        // In service mode the state and messages are mirrored and the baseline is cleared;
        // otherwise a new request begins, which brings its own baseline and resets MessageID.
        if (service) {
            logFailure(setString(kSettings, QStringLiteral("UriBaseline"), QStringLiteral("None"), etag),
                       "Clearing UriBaseline in VEK settings failed and retCode = %1");
            logFailure(setString(kSettings, QStringLiteral("UriBaselineVersion"), QString(), etag),
                       "Clearing UriBaselineVersion in VEK settings failed and retCode = %1");
            logFailure(setString(kSettings, QStringLiteral("MessageID"),
                                 installState->getString(QStringLiteral("MessageID")), etag),
                       "Syncing MessageID to VEK settings failed and retCode = %1");
            logFailure(setHIntentList(kSettings, QStringLiteral("AdditionalMessageIDs"), messages, etag),
                       "Syncing Additional MessageIDs to VEK settings failed and retCode = %1");
        } else {
            QString baseline = m_serverSettingsNS.getString(QStringLiteral("BaselineUri"));
            // Both an empty value and the literal text "null" mean no baseline, which Settings
            // expresses as "None".
            if (baseline.isEmpty() || same(baseline, "null"))
                baseline = QStringLiteral("None");
            logFailure(setString(kSettings, QStringLiteral("UriBaseline"), baseline, etag),
                       "Setting UriBaseline in talvvek settings failed and retCode = %1");
            logFailure(setString(kSettings, QStringLiteral("UriBaselineVersion"), QString(), etag),
                       "Resetting UriBaselineVersion in VEK settings failed and retCode = %1");
            logFailure(setString(kSettings, QStringLiteral("MessageID"), QString(), etag),
                       "Resetting MessageID in VEK settings failed and retCode = %1");
            setHIntentList(kSettings, QStringLiteral("AdditionalMessageIDs"), messages, etag);
            setString(kSettings, QStringLiteral("InstallOrStageOccurredViaMode"), QString(), etag);
        }
        // A fresh object, so options from an earlier request are replaced as a whole rather than
        // merged.
        HSharedPtr options(new CHIntent());
        applyPLInstallType(m_serverSettingsNS, *options);
        logFailure(setHIntent(kSettings, QStringLiteral("InstallationOptions"), options, etag),
                   "Setting InstallationOptions in VEK settings failed and retCode = %1");
        if (m_isDeploymentImage) {
            bool ok = false;
            const int wait = m_serverSettingsNS.getInt(QStringLiteral("WaitTimeInSeconds"), &ok);
            // An absent wait time is stored as 0, so a value from an earlier request does not
            // carry over.
            rc = setInteger(kSettings, QStringLiteral("WaitTimeInSeconds"), ok ? wait : 0, etag);
            if (ok && rc != RestResultCode::Success)
                VEK_LOG(LogLevel::Error, QStringLiteral("Failed to set WAITTIMEINSECONDS in VEK settings"));
        }
        // Of the install types only FirmwareOnlyOffline selects Offline; an empty or unknown type
        // ends up as Online.
        const bool offline = same(installType, "FirmwareOnlyOffline");
        rc = setString(kSettings, QStringLiteral("OperationMode"),
                       offline ? QStringLiteral("Offline") : QStringLiteral("Online"), etag);
        logFailure(rc, offline ? "Setting OperationMode to offline in VEK settings failed and retCode = %1"
                               : "Setting OperationMode to online in VEK settings failed and retCode = %1");
        VEK_LOG_AUDIT(LogLevel::Info,
                      offline ? QStringLiteral("Velm Interface : Set the Operation mode to Offline")
                              : QStringLiteral("Velm Interface : Set the Operation mode to Online"),
                      kSyncAuditKind);
    }

    // Reached also when the takeover was refused, so a changed schedule gets through while the
    // request itself is left alone.
    HSharedPtr schedule(new CHIntent());
    evaluateSchedule(state, m_serverSettingsNS, *schedule, etag);
    int result = setHIntent(kSettings, QStringLiteral("Schedule"), schedule, etag);
    const QString subOperation = installState->getString(QStringLiteral("UpdateSubOperationAllowed"));
    // An empty value leaves the agent's current setting as it is instead of clearing it.
    if (!subOperation.isEmpty())
        result = setString(kSettings, QStringLiteral("UpdateSubOperationAllowed"), subOperation, etag);
    return result;
}
