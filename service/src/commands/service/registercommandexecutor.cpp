/*
 * Registers the service with the host unless it is already there, then hands over to the start
 * executor if starting is wanted. execute stores in m_velmAccessible whether the firmware check
 * succeeded; isCommandAllowed, the mode test and the staging directory step all depend on it, so
 * it must be set first. The result of the installation or of the start decides the message and the
 * audit entry. The staging directory is handled last and cannot change that result.
 */
#include "registercommandexecutor.h"

#include "constants.h"
#include "executorsupport.h"
#include "logger.h"
#include "startcommandexecutor.h"
#include "vekmetadatainterface.h"

#include <QFileInfo>

#include <stdexcept>

using ExecutorSupport::sameText;

namespace {

constexpr int kRegisterWaitMs = 5000;

}  // namespace

CRegisterCommandExecutor::CRegisterCommandExecutor(bool silent, bool noConsole,
                                                   const CTALVToolsServiceManagerSharedPtr &serviceManager,
                                                   const QSharedPointer<CStartCommandExecutor> &startExecutor,
                                                   const QString &applicationFilePath,
                                                   CVEKMetadataInterface *metadataInterface, bool registerInAnyMode,
                                                   bool skipStart)
    : CCommandExecutor(silent, noConsole, metadataInterface),
      m_serviceManager(serviceManager),
      m_startExecutor(startExecutor),
      m_applicationFilePath(applicationFilePath),
      m_metadata(metadataInterface),
      m_registerInAnyMode(registerInAnyMode),
      m_skipStart(skipStart)
{
    // Only the service manager is required; a missing start executor is accepted here and turns
    // into a failed start in runStart.
    if (!m_serviceManager)
        throw std::runtime_error("Uninitialized pointer of type CTALVToolsServiceManagerSharedPtr");
}

CRegisterCommandExecutor::~CRegisterCommandExecutor() = default;

bool CRegisterCommandExecutor::isCommandAllowed()
{
    // The flag is false until execute has run its firmware check, so a call made before that is
    // allowed without reading any state.
    if (!m_velmAccessible)
        return true;
    const QString status = m_metadata->getString(SETTINGS_NAMESPACE, QStringLiteral("RequestStatus"));
    const bool selfUpdate = m_metadata->getBool(AGENT_NAMESPACE, QStringLiteral("IsSelfUpdate"));
    // "Pending" is named because it ends in "ing" and would otherwise count as busy. For example,
    // "Installing" passes with IsSelfUpdate set and is refused without it, which makes execute
    // return 15.
    if ((selfUpdate && sameText(status, QStringLiteral("Installing"))) || sameText(status, QStringLiteral("Pending"))
        || !ExecutorSupport::isBusyState(status))
        return true;
    displayMessage(QStringLiteral("Current deploy status is %1. Register command is not allowed").arg(status), true,
                   true, MessageKind::Info, 0);
    return false;
}

int CRegisterCommandExecutor::runStart()
{
    // Without a start executor the result is 1, so a registration that needed a start is reported
    // as failed.
    const int result = m_startExecutor ? m_startExecutor->execute() : 1;
    VEK_LOG(LogLevel::Info, QStringLiteral("start command retCode is = %1").arg(result));
    return result;
}

int CRegisterCommandExecutor::execute()
{
    m_velmAccessible = m_metadata->checkVelmFirmwareVersion() == 0;
    if (!isCommandAllowed())
        return 15;
    VEK_LOG(LogLevel::Info, QStringLiteral("Velm Accessibility = %1").arg(m_velmAccessible ? 1 : 0));
    // The mode is read only from a reachable controller; otherwise it stays empty, and the next
    // test lets the registration through on the reachability flag alone.
    const QString mode = m_velmAccessible ? m_metadata->getString(AGENT_NAMESPACE, QStringLiteral("Mode")) : QString();

    int result = 0;
    if (m_registerInAnyMode || !m_velmAccessible || ExecutorSupport::containsText(mode, QStringLiteral("auto"))) {
        const int status = m_serviceManager->getServiceStatus();
        // Both states prove that the host knows the service, so it is not installed a second time.
        // It is still started unless m_skipStart is set, and the start's result then becomes the
        // result of the registration.
        if (status == SERVICE_STATUS_RUNNING || status == SERVICE_STATUS_STOPPED) {
            displayMessage(QStringLiteral("Service already registered"), true, true, MessageKind::Info, 0);
            if (!m_skipStart)
                result = runStart();
        } else {
            result = m_serviceManager->registerService(m_applicationFilePath);
            // The host gets five seconds between the registration and the start, with events still
            // processed. The wait also happens when the registration failed or no start follows.
            ExecutorSupport::sleepProcessingEvents(kRegisterWaitMs);
            VEK_LOG(LogLevel::Info, QStringLiteral("installService status is = %1").arg(result));
            if (result == 0 && !m_skipStart)
                result = runStart();
        }
    }

    // A result still at 0 because the mode called for no installation takes the success branch as
    // well.
    if (result != 0) {
        displayMessage(QStringLiteral("Registration failed"), true, true, MessageKind::Error, 7);
        ExecutorSupport::writeAuditEvent(QStringLiteral("VEK service registration failed"));
    } else {
        displayMessage(QStringLiteral("Registration successful"), true, true, MessageKind::Info, 7);
        ExecutorSupport::writeAuditEvent(QStringLiteral("VEK service is registered successfully"));
    }

    if (m_velmAccessible) {
        // The path comes from the controller: only a directory that passes the staging check
        // is created (owner-only, never behind a link).
        const QString staging = m_metadata->getString(AGENT_NAMESPACE, QStringLiteral("StagingDirectory"));
        // The check, which also creates the directory, runs only when the path is not a directory
        // yet. A refusal is logged and leaves the result alone.
        if (!QFileInfo(staging).isDir()
            && !CVEKMetadataInterface::isSafeStagingDirectory(staging,
                                                              CVEKMetadataInterface::StagingCheck::CreateMissing))
            VEK_LOG(LogLevel::Error, QStringLiteral("Staging directory %1 is not created: it fails the staging "
                                                    "directory check")
                                         .arg(staging));
    }
    return result;
}
