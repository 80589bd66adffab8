// CMOXInterface: the decision whether an update queued on the controller waits, runs, has
// finished or still needs a reboot, from the controller's update task queue.
#include "moxinterface.h"

#include <QMetaType>

#include "constants.h"
#include "logger.h"
#include "moxadapter.h"
#include "restresultcode.h"

namespace {

const QString kSettings = QStringLiteral("Settings");
const QString kServerSettings = QStringLiteral("TalvServerSettings");
const QString kEnabled = QStringLiteral("EnableVelmQueuedUpdates");
const QString kExpandedQueueUri = QStringLiteral("/redfish/v1/UpdateService/UpdateTaskQueue/?$expand=.");

// QueuedUpdateStatus values.
constexpr int kUnreadable = 1;
constexpr int kNothingQueued = 84;
constexpr int kOlderController = 85;
constexpr int kPending = 86;
constexpr int kRebootRequired = 87;
constexpr int kInProgress = 88;
constexpr int kCompleted = 89;

bool sameText(const QString &a, const QString &b) { return a.compare(b, Qt::CaseInsensitive) == 0; }

}  // namespace

int CMOXInterface::classifyTaskQueue(CHIntent expandedQueue)
{
    const QString members = QStringLiteral("Members");
    expandedQueue.convertToList(members);
    for (const HSharedPtr &entry : expandedQueue.getHIntentList(members)) {
        const QString state = entry ? entry->getString(QStringLiteral("State")) : QString();
        if (sameText(state, QStringLiteral("Pending")))
            return kPending;
        if (sameText(state, QStringLiteral("InProgress")))
            return kInProgress;
    }
    return kCompleted;
}

int CMOXInterface::readVelmTaskQueue()
{
    QString etag;
    const QString key = QStringLiteral("updatetaskqueue");
    // A queue that could not be read is not an empty one: nothing can be decided from it.
    m_taskQueueCountUnread = readNamespace(key, etag, false) != RestResultCode::Success;
    if (m_taskQueueCountUnread) {
        VEK_LOG(LogLevel::Error, QStringLiteral("Unable to read the Velm task queue"));
        return kUnreadable;
    }
    // The count from the copy just read (a second read would fetch the queue again); a
    // missing member raises as the typed reads do.
    const CHIntent queue = getCachedNamespace(key);
    readField(queue, JSON_MEMBERS_COUNT, QMetaType::LongLong);
    const int count = static_cast<int>(queue.getInt(JSON_MEMBERS_COUNT));
    m_taskQueueCount = count;
    if (count < 1)
        return RestResultCode::Success;
    HSharedPtr expanded(new CHIntent);
    // Without the entries nothing can be decided: a queue that cannot be read is reported as
    // such, never taken for one whose updates have all run.
    if (!m_adapter || m_adapter->getResource(kExpandedQueueUri, expanded, etag) != RestResultCode::Success)
        return kUnreadable;
    return classifyTaskQueue(*expanded);
}

int CMOXInterface::checkUpdateMode()
{
    if (!m_adapter || !m_adapter->isTier10OrHigher()) {
        m_queuedUpdateStatus = kOlderController;
        return m_queuedUpdateStatus;
    }
    VEK_LOG(LogLevel::Info, QStringLiteral("This system generation is Tier10 or Higher."));

    // The central manager's settings decide unless they are absent or its state is
    // "Uninitialized" (an InstallState without a State is not).
    QString centralState;
    const bool stateFound = readInstallState(m_serverSettingsNS, centralState);
    const bool centralSource = m_serverSettingsPresent && m_serverSettingsNS.getHIntent(QStringLiteral("InstallState"))
                               && !(stateFound && sameText(centralState, QStringLiteral("Uninitialized")));
    QString etag;
    const bool enabled = centralSource ? getBool(kServerSettings, kEnabled, etag) : getBool(kSettings, kEnabled, etag);
    const QString baseline = centralSource ? getString(kServerSettings, QStringLiteral("BaselineUri"), etag)
                                           : getString(kSettings, QStringLiteral("UriBaseline"), etag);
    const bool baselineEmpty = baseline.isEmpty() || baseline == QLatin1String("None");

    int status = readVelmTaskQueue();
    if (status == kUnreadable) {
        m_queuedUpdateStatus = status;
        return status;
    }
    if (status == kCompleted) {
        if (!centralSource) {
            if (getString(kSettings, QStringLiteral("MessageID"), etag) != QLatin1String("VelmQueuedUpdateCompleted"))
                status = kRebootRequired;
        } else {
            if (stateFound && sameText(centralState, QStringLiteral("InstalledPendingReboot")))
                status = kRebootRequired;
        }
    }

    VEK_LOG(LogLevel::Info, QStringLiteral("Velm Task Queue contains %1 number of entries.").arg(m_taskQueueCount));
    VEK_LOG(LogLevel::Info, QStringLiteral("Velm queued update flag is : %1.").arg(enabled ? 1 : 0));
    VEK_LOG(LogLevel::Info, QStringLiteral("Baseline URI empty is : %1.")
                                .arg(baselineEmpty ? QStringLiteral("true") : QStringLiteral("false")));

    if (!enabled) {
        VEK_LOG(LogLevel::Info, QStringLiteral("Velm queued update flag is : %1 in quenby mode.").arg(0));
        status = kNothingQueued;
    } else if (m_taskQueueCount <= 0) {
        status = kNothingQueued;
    }
    m_queuedUpdateStatus = status;
    return status;
}
