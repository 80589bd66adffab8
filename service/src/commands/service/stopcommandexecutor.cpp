/*
 * Stops the service under the REST lock, then watches its status until it has gone or a time limit
 * ends the wait. execute reads the mode and the reachability flag first, lets isCommandAllowed
 * decide from the deployment and queued-update state, and only then looks at the host service. The
 * paths that return 0 go through finish, which brings the local store up to date before it writes
 * ServiceState. The outcome is taken from status queries and not from the return value of the stop
 * call.
 */
#include "stopcommandexecutor.h"

#include "clock.h"
#include "constants.h"
#include "executorsupport.h"
#include "global.h"
#include "logger.h"
#include "moxadapter.h"
#include "vekmetadatainterface.h"

#include <stdexcept>

using ExecutorSupport::containsText;
using ExecutorSupport::sameText;

namespace {

constexpr int kStopWaitMs = 20000;
constexpr int kStopPollMs = 10000;
// The limit works with the 10 second poll: after 29 polls about 290000 ms have passed and the loop
// goes on, after 30 polls 300000 ms exceed 299999 and it ends. A limit of 300000 could allow one
// more poll.
constexpr qint64 kStopLimitMs = 299999;
constexpr int kQueuedUpdateUndecided = 85;
constexpr int kQueuedUpdateInProgress = 88;
const QString kStopped = QStringLiteral("VEK Service stopped successfully");
const QString kNotStopped = QStringLiteral("VEK Service could not be stopped");
const QString kOnDemand = QStringLiteral("onDemand");

}  // namespace

CStopCommandExecutor::CStopCommandExecutor(bool silent, bool noConsole,
                                           const CTALVToolsServiceManagerSharedPtr &serviceManager,
                                           CMOXAdapter *moxAdapter, CVEKMetadataInterface *metadataInterface)
    : CCommandExecutor(silent, noConsole, metadataInterface),
      m_serviceManager(serviceManager),
      m_moxAdapter(moxAdapter),
      m_metadata(metadataInterface)
{
    // The service manager is the only required pointer; the adapter may be null and is tested
    // before each use.
    if (!m_serviceManager)
        throw std::runtime_error("Uninitialized pointer of type CTALVToolsServiceManagerSharedPtr");
}

CStopCommandExecutor::~CStopCommandExecutor() = default;

bool CStopCommandExecutor::isCommandAllowed()
{
    QString etag;
    // The fetch serves only as a test that the agent namespace exists, and its etag is not used.
    // Without the namespace there is no state to judge, so the stop is allowed.
    if (!m_velmAccessible || !m_moxAdapter || !m_moxAdapter->fetchVEKNamespace(etag))
        return true;
    const QString status = m_metadata->getString(SETTINGS_NAMESPACE, QStringLiteral("RequestStatus"));
    const int queued = m_metadata->getQueuedUpdateStatus();
    const QString requestor = m_metadata->getString(AGENT_NAMESPACE, QStringLiteral("OperationRequestor"));
    const bool selfUpdate = m_metadata->getBool(AGENT_NAMESPACE, QStringLiteral("IsSelfUpdate"));

    // A queued update in progress that was requested by "OS Administrator" is decided here alone:
    // a self-update may stop the service, anything else is refused. The deployment status is not
    // looked at in this case.
    if (queued == kQueuedUpdateInProgress && sameText(requestor, QStringLiteral("OS Administrator"))) {
        if (selfUpdate)
            return true;
        displayMessage(QStringLiteral("Stop command is not allowed when Velm queued update is in progress"), true, true,
                       MessageKind::Info, 0);
        return false;
    }
    // "Pending" and "Activating" are named because their ending would make them count as busy.
    bool allowed = sameText(status, QStringLiteral("Pending")) || sameText(status, QStringLiteral("Activating"))
                   || !ExecutorSupport::isBusyState(status);
    // A busy status blocks the stop only together with one of the two queued-update values. For
    // example, "Downloading" with value 88 and another requestor is refused, while the same status
    // with value 0 is allowed. "Installing" during a self-update passes with either value.
    if (!allowed)
        allowed = (sameText(status, QStringLiteral("Installing")) && selfUpdate)
                  || (queued != kQueuedUpdateUndecided && queued != kQueuedUpdateInProgress);
    if (!allowed) {
        displayMessage(QStringLiteral("Current deploy status is %1. stop command is not allowed").arg(status), true,
                       true, MessageKind::Info, 0);
        return false;
    }
    // "Scheduled" is not a busy state, so the stop goes ahead; the user is only warned that the
    // planned deploy will not run meanwhile.
    if (sameText(status, QStringLiteral("Scheduled")))
        displayMessage(QStringLiteral("A deploy request has been Scheduled at %1. Scheduled deploy request will not be "
                                      "processed when the service is stopped.")
                           .arg(m_metadata->getScheduledDateTime()),
                       true, true, MessageKind::Info, 0);
    displayMessage(QStringLiteral("VEK Service accepted the stop request successfully"), true, true, MessageKind::Info,
                   0);
    return true;
}

int CStopCommandExecutor::execute()
{
    m_velmAccessible = m_moxAdapter && m_moxAdapter->checkVelmFirmwareVersion() == 0;
    // The mode is read before the stop and handed to finish, so the final ServiceState follows the
    // mode that applied when the command began.
    const QString mode = m_metadata->getString(AGENT_NAMESPACE, QStringLiteral("Mode"));
    if (!isCommandAllowed())
        return 15;

    int status = m_serviceManager->getServiceStatus();
    if (status == SERVICE_STATUS_RUNNING) {
        // A service's controller calls take the same lock: the stop is never asked for in the
        // middle of one.
        const bool locked = m_moxAdapter && m_moxAdapter->lock() == 0;
        if (!locked)
            VEK_LOG(LogLevel::Error, QStringLiteral("Unable to lock velmrest.lock"));
        displayMessage(QStringLiteral("VEK Service is running; stopping it"), true, true, MessageKind::Info, 0);
        // The return value is not used; the status queries below decide whether the stop worked.
        m_serviceManager->stopService();
        // Released only if this command obtained it, and before the wait, because the ending
        // service needs the same lock for its own last controller calls.
        if (locked)
            m_moxAdapter->unlock();
        ExecutorSupport::sleepProcessingEvents(kStopWaitMs);
        status = m_serviceManager->getServiceStatus();
        if (status == SERVICE_STATUS_STOPPED) {
            displayMessage(kStopped, true, true, MessageKind::Info, 0);
            return finish(mode);
        }
        // Only a pending stop is worth waiting for. A service that is still running after 20
        // seconds, or in some other state, is reported as not stopped.
        if (status != SERVICE_STATUS_STOP_PENDING) {
            displayMessage(kNotStopped, true, true, MessageKind::Info, 0);
            return 1;
        }
        CClock &clock = CClock::instance();
        // A monotonic clock keeps the limit correct when the system time is changed during the
        // wait.
        const qint64 start = clock.monotonicMs();
        displayMessage(QStringLiteral("Waiting for VEK Service to stop"), true, true, MessageKind::Info, 0);
        qint64 elapsed = 0;
        // The status is read after each sleep, so at least one further poll takes place, and
        // leaving the pending state ends the loop before the limit.
        do {
            CGlobal::sleepMilliseconds(kStopPollMs);
            status = m_serviceManager->getServiceStatus();
            elapsed = clock.monotonicMs() - start;
        } while (status == SERVICE_STATUS_STOP_PENDING && elapsed <= kStopLimitMs);
        if (status == SERVICE_STATUS_STOP_PENDING) {
            displayMessage(QStringLiteral("VEK Service is performing an operation, Check the service status after the "
                                          "operation is completed"),
                           true, true, MessageKind::Info, 0);
            return finish(mode);
        }
        if (status == SERVICE_STATUS_STOPPED) {
            displayMessage(kStopped, true, true, MessageKind::Info, 0);
            return finish(mode);
        }
        // The service left the pending state without reaching stopped, for example because it is
        // running again.
        displayMessage(kNotStopped, true, true, MessageKind::Info, 0);
        return 1;
    }
    // A service that was already stopped still passes through finish, so ServiceState is written
    // in this case too.
    if (status == SERVICE_STATUS_STOPPED) {
        displayMessage(QStringLiteral("VEK is not running as a service"), true, true, MessageKind::Info, 0);
        return finish(mode);
    }
    // An unregistered service only adds a log line here and then falls through to the common
    // return of 1.
    if (status == SERVICE_STATUS_NOT_REGISTERED)
        VEK_LOG(LogLevel::Warn,
                QStringLiteral("Failed to get details of VEK Service; VEK may not be registered as a service\n"));
    if (containsText(mode, kOnDemand))
        displayMessage(QStringLiteral("This operation is not allowed as the mode is onDemand"), true, true,
                       MessageKind::Info, 0);
    return 1;
}

int CStopCommandExecutor::finish(const QString &mode)
{
    // The ending service wrote its own state after this command read the agent namespace: the
    // final write is judged against what the controller holds now.
    if (m_velmAccessible)
        m_metadata->syncFromMOXToDB(true, false);
    // The sync above has to come first, since this write is compared with the freshly read values.
    // A mode containing "onDemand" gives "Disabled"; any other mode, an empty one included, gives
    // "Stopped".
    m_metadata->setString(AGENT_NAMESPACE, QStringLiteral("ServiceState"),
                          containsText(mode, kOnDemand) ? QStringLiteral("Disabled") : QStringLiteral("Stopped"));
    VEK_LOG_AUDIT(LogLevel::Info, kStopped, 7);
    // The stop's own record has the short window its first reach for the log store had.
    ExecutorSupport::writeAuditEventWithinWindow(kStopped);
    return 0;
}
