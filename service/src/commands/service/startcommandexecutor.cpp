/*
 * Requests a start from the service manager and then judges it by a second status query after a
 * fixed wait, because an accepted request does not yet mean a running service. execute first
 * records in m_velmAccessible whether the controller can be used; the state check and the mode
 * check rely on that flag and are both passed when it is false. Only a stopped service is started,
 * and the other states are answered at once. The result is 0 or 1, whatever code the service
 * manager gave.
 */
#include "startcommandexecutor.h"

#include "constants.h"
#include "executorsupport.h"
#include "logger.h"
#include "moxadapter.h"
#include "vekmetadatainterface.h"

#include <stdexcept>

using ExecutorSupport::containsText;
using ExecutorSupport::sameText;

namespace {

constexpr int kStartWaitMs = 20000;
// These two texts serve both failures: a start request the service manager rejects, and a request
// it took after which the service is neither running nor starting.
const QString kStartFailed = QStringLiteral("Failed to start VEK Service");
const QString kStartFailedAudit = QStringLiteral("VEK failed to start its service");

}  // namespace

CStartCommandExecutor::CStartCommandExecutor(bool silent, bool noConsole,
                                             const CTALVToolsServiceManagerSharedPtr &serviceManager,
                                             CVEKMetadataInterface *metadataInterface, CMOXAdapter *moxAdapter,
                                             bool allowInBusyState)
    : CCommandExecutor(silent, noConsole, metadataInterface),
      m_serviceManager(serviceManager),
      m_moxAdapter(moxAdapter),
      m_metadata(metadataInterface),
      m_allowInBusyState(allowInBusyState)
{
    // Nothing below tests the service manager again, so construction fails without one.
    if (!m_serviceManager)
        throw std::runtime_error("Uninitialized pointer of type CTALVToolsServiceManagerSharedPtr");
}

CStartCommandExecutor::~CStartCommandExecutor() = default;

bool CStartCommandExecutor::isCommandAllowed()
{
    // execute sets this flag just before the check; a direct call on a fresh object finds it false
    // and is allowed.
    if (!m_velmAccessible)
        return true;
    const QString status = m_metadata->getString(SETTINGS_NAMESPACE, QStringLiteral("RequestStatus"));
    const bool selfUpdate = m_metadata->getBool(AGENT_NAMESPACE, QStringLiteral("IsSelfUpdate"));
    // "Pending" and "Activating" end in "ing" like the busy states, so they have to be let through
    // by name.
    if (sameText(status, QStringLiteral("Pending")) || sameText(status, QStringLiteral("Activating"))
        || !ExecutorSupport::isBusyState(status))
        return true;
    // With status "Installing", the start passes during a self-update or with m_allowInBusyState.
    // If both are false, the refusal is shown and execute returns 1.
    if ((sameText(status, QStringLiteral("Installing")) && selfUpdate) || m_allowInBusyState)
        return true;
    displayMessage(QStringLiteral("Current deploy status is %1. start command is not allowed").arg(status), true, true,
                   MessageKind::Info, 0);
    return false;
}

int CStartCommandExecutor::execute()
{
    // A missing adapter counts as an unreachable controller, which skips the state and mode checks
    // instead of failing the start.
    m_velmAccessible = m_moxAdapter && m_moxAdapter->checkVelmFirmwareVersion() == 0;
    if (!isCommandAllowed())
        return 1;
    const QString mode = m_velmAccessible ? m_metadata->getString(AGENT_NAMESPACE, QStringLiteral("Mode")) : QString();
    // With a reachable controller, a mode without "auto" in it ends the command here, before the
    // host service is touched.
    if (m_velmAccessible && !containsText(mode, QStringLiteral("auto"))) {
        displayMessage(QStringLiteral("This operation is not allowed as the mode is onDemand"), true, true,
                       MessageKind::Info, 0);
        return 1;
    }

    switch (m_serviceManager->getServiceStatus()) {
    case SERVICE_STATUS_STOPPED: {
        if (m_serviceManager->startService() != 0) {
            displayMessage(kStartFailed, true, true, MessageKind::Error, 7);
            ExecutorSupport::writeAuditEvent(kStartFailedAudit);
            return 1;
        }
        // The service gets 20 seconds to come up before its state is read again. The wait is not
        // cut short, so even a quick start takes this long.
        ExecutorSupport::sleepProcessingEvents(kStartWaitMs);
        // Failure is the preset outcome; only the two states handled below replace it, so an
        // unexpected state is reported as a failed start.
        QString shown = kStartFailed;
        QString audit = kStartFailedAudit;
        int result = 1;
        switch (m_serviceManager->getServiceStatus()) {
        case SERVICE_STATUS_RUNNING:
            shown = audit = QStringLiteral("VEK Service started successfully");
            result = 0;
            break;
        // A service that is still starting after the wait counts as success, and the text tells
        // the user to look again later.
        case SERVICE_STATUS_START_PENDING:
            shown = audit = QStringLiteral(
                "VEK Service accepted the start request successfully\nCheck the service status after some time");
            result = 0;
            break;
        default:
            break;
        }
        displayMessage(shown, true, true, MessageKind::Info, 7);
        ExecutorSupport::writeAuditEvent(audit);
        return result;
    }
    case SERVICE_STATUS_RUNNING:
        displayMessage(QStringLiteral("VEK Service is already running"), true, true, MessageKind::Info, 0);
        return 0;
    case SERVICE_STATUS_NOT_REGISTERED:
        displayMessage(QStringLiteral("Failed to get details of VEK Service; VEK may not be registered as a service"),
                       true, true, MessageKind::Info, 0);
        return 1;
    // The remaining states, a pending start or stop among them, return 1 without a message.
    default:
        return 1;
    }
}
