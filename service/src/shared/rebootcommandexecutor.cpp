/*
 * Decides whether the host may be rebooted now and, if so, asks for it through esxcli. execute
 * first consults isCommandAllowed, then refreshes the metadata, checks the requested action, asks
 * for confirmation if wanted, records the "Activating" state and hands over to rebootSystem, whose
 * failure turns that state into "ActivateFailed". An automatic run leaves those two state writes
 * out. overrideSettings and setCommandAllowed must be called before execute to have an effect,
 * because the permission check reads their flags.
 */
#include "rebootcommandexecutor.h"

#include "boottime.h"
#include "constants.h"
#include "global.h"
#include "logger.h"
#include "messageid.h"
#include "storedstagingdirectory.h"
#include "vekmetadatainterface.h"

#include <QDir>
#include <QStringList>

#include <cstdio>

namespace {

const QString kOsAdministrator = QStringLiteral("OS Administrator");
const QString kInstalledPendingReboot = QStringLiteral("InstalledPendingReboot");
const QStringList kAcceptedActions{QStringLiteral("Always"), QStringLiteral("IfNeeded"), QStringLiteral("Yes"),
                                   QStringLiteral("No")};

// True for a value that parses as the decimal number 1. An unset variable reads as an empty
// string, fails to parse and counts as off.
bool miniImageMode()
{
    bool ok = false;
    return qEnvironmentVariable("MINISOCINDRA").toInt(&ok, 10) == 1 && ok;
}

// Builds text for log and audit entries only. The commands themselves are passed on as a program
// and an argument list, in which a reboot message with spaces stays one argument.
QString commandLine(const QString &program, const QStringList &arguments)
{
    return (QStringList{program} + arguments).join(QLatin1Char(' '));
}

}  // namespace

CRebootCommandExecutor::CRebootCommandExecutor(bool silent, bool noConsole, CVEKMetadataInterface *metadataInterface,
                                               bool askConfirmation, bool automatic)
    : CCommandExecutor(silent, noConsole, metadataInterface),
      m_askConfirmation(askConfirmation),
      m_automatic(automatic),
      m_commandAllowed(true),
      m_settingsOverridden(false),
      m_updateRequestStatus(true)
{
    setCommandAllowed(true);
}

void CRebootCommandExecutor::setCommandAllowed(bool allowed) { m_commandAllowed = allowed; }

void CRebootCommandExecutor::overrideSettings(bool overrideMode)
{
    // When true, isCommandAllowed permits the reboot whatever the request state or mode, and
    // execute adds the reason to its audit text.
    m_settingsOverridden = overrideMode;
    VEK_LOG(LogLevel::Info,
            QStringLiteral("Overriding the present VEK settings to perform reboot action due to reset server task"));
    VEK_LOG(LogLevel::Info, QStringLiteral("The present VEK mode value is (%1)")
                                .arg(m_metadataInterface->getString(AGENT_NAMESPACE, QStringLiteral("Mode"))));
    VEK_LOG(LogLevel::Info,
            QStringLiteral("The present suboperation allowed value is (%1)")
                .arg(m_metadataInterface->getString(SETTINGS_NAMESPACE, QStringLiteral("UpdateSubOperationAllowed"))));
}

bool CRebootCommandExecutor::isCommandAllowed()
{
    const QString requestor = m_metadataInterface->getString(AGENT_NAMESPACE, QStringLiteral("OperationRequestor"));
    if (m_settingsOverridden)
        return true;
    const bool miniImage = miniImageMode();
    if (miniImage)
        VEK_LOG(LogLevel::Info, QStringLiteral("MINISOCINDRA flag is enabled\n"));
    const QString requestStatus = m_metadataInterface->getString(SETTINGS_NAMESPACE, QStringLiteral("RequestStatus"));
    const QString lastBoot = m_metadataInterface->getString(AGENT_NAMESPACE, QStringLiteral("LastBootUptime"));
    const QString subOperation =
        m_metadataInterface->getString(SETTINGS_NAMESPACE, QStringLiteral("UpdateSubOperationAllowed"));
    const QString mode = m_metadataInterface->getString(AGENT_NAMESPACE, QStringLiteral("Mode"));
    const QDateTime bootTime = CBootTime::current();

    // Must come before the request-state tests: an automatic run for this requestor gets the
    // caller's answer even when the status is not "InstalledPendingReboot". In mini image mode
    // this shortcut is off and the tests below apply.
    if (requestor.compare(kOsAdministrator, Qt::CaseInsensitive) == 0 && !miniImage && m_automatic)
        return m_commandAllowed;
    if (requestStatus.compare(kInstalledPendingReboot, Qt::CaseInsensitive) == 0) {
        // If a reboot has already happened since the stored boot time, a second one is refused and
        // the user is pointed to -verify.
        if (CBootTime::isRebootedSince(lastBoot, bootTime)) {
            displayMessage(QStringLiteral("Reboot detected. Use -verify command to move the state to activated"), true,
                           true, MessageKind::Info, 7);
            return false;
        }
        // In an automatic mode, both the mode and the allowed sub-operation must contain "Reboot".
        // A sub-operation without it gives WaitingForUpdateManagerInstruction; one with it, under
        // a mode that lacks it, gives HigherVEKModeIsNeeded. A mode without "Auto", or a
        // sub-operation containing "Ignore", skips this block and permits the reboot.
        if (mode.contains(QLatin1String("Auto"), Qt::CaseInsensitive)
            && !subOperation.contains(QLatin1String("Ignore"), Qt::CaseInsensitive)) {
            const bool rebootNamed = subOperation.contains(QLatin1String("Reboot"), Qt::CaseInsensitive);
            if (rebootNamed && mode.contains(QLatin1String("Reboot"), Qt::CaseInsensitive))
                return true;
            recordRequestStatus(requestStatus, rebootNamed ? EMessageId::HigherVEKModeIsNeeded
                                                           : EMessageId::WaitingForUpdateManagerInstruction);
            return false;
        }
        return true;
    }
    // Lets the mini image reboot from another state, for example "Staged"; elsewhere the refusal
    // below follows.
    if (miniImage) {
        VEK_LOG(LogLevel::Info, QStringLiteral("MINISOCINDRA flag is enabled\n"));
        return true;
    }
    displayMessage(QStringLiteral("Current deploy status is %1. Activation cannot be performed.").arg(requestStatus),
                   true, true, MessageKind::Info, 0);
    return false;
}

int CRebootCommandExecutor::execute()
{
    if (!isCommandAllowed())
        return 1;
    // Comes before RebootOptions is read, so that the action and message below are taken after the
    // sync.
    m_metadataInterface->syncFromMOX(true, false, false, true);
    const HSharedPtr options = m_metadataInterface->getHIntent(SETTINGS_NAMESPACE, QStringLiteral("RebootOptions"));
    const QString action = options ? options->getString(QStringLiteral("Action")) : QString();
    m_updateRequestStatus = !m_automatic;
    // Without RebootOptions the action is empty and is refused here. Letter case matters: "always"
    // is refused although "Always" is accepted.
    if (!kAcceptedActions.contains(action, Qt::CaseSensitive)) {
        displayMessage(QStringLiteral("Manual reboot is required as Operation requestor requested a manual reboot"),
                       true, true, MessageKind::Error, 0);
        return 1;
    }
    if (m_askConfirmation && !m_silent) {
        displayMessage(QStringLiteral("Ready to activate\nneed to reboot the server\nproceed with reboot?[yes/no]:"),
                       true, false, MessageKind::Info, 0);
        char line[256] = {0};
        // End of input counts as a refusal. Otherwise a line containing "yes" in any letter case
        // is enough, so "YES" passes and "y" does not.
        const bool read = std::fgets(line, sizeof line, stdin) != nullptr;
        if (!read || !QString::fromLocal8Bit(line).contains(QLatin1String("yes"), Qt::CaseInsensitive)) {
            displayMessage(QStringLiteral("Activate aborted"), true, true, MessageKind::Error, 0);
            return 1;
        }
    }
    // Recorded before the command is issued, since the host goes down soon after it. If the write
    // fails, its code is returned and no reboot is requested.
    if (m_updateRequestStatus) {
        const int rc = recordRequestStatus(QStringLiteral("Activating"), EMessageId::Success);
        if (rc != 0)
            return rc;
    }
    QString text = QStringLiteral("VEK is requesting system reboot");
    if (m_settingsOverridden)
        text += QStringLiteral(" in order to perform reset server task");
    audit(text);
    // Flushed before the reboot is requested, so that pending log entries go out while the process
    // is still running.
    if (g_logger)
        g_logger->flush();
    const QString rebootMessage = options ? options->getString(QStringLiteral("RebootMessage")) : QString();
    if (rebootSystem(rebootMessage)) {
        displayMessage(QStringLiteral("System is going to be rebooted in %1 seconds").arg(REBOOT_DELAY_SECONDS), true,
                       true, MessageKind::Info, 0);
        return EMessageId::Success;
    }
    // Replaces "Activating" after a failed command. If this write fails too, its code is returned
    // instead of RebootError and "Reboot Failed" is not shown.
    if (m_updateRequestStatus) {
        const int rc =
            recordRequestStatus(QStringLiteral("ActivateFailed"), EMessageId::RebootError);
        if (rc != 0)
            return rc;
    }
    displayMessage(QStringLiteral("Reboot Failed"), true, true, MessageKind::Error, 0);
    return EMessageId::RebootError;
}

void CRebootCommandExecutor::audit(const QString &text)
{
    if (g_logger)
        g_logger->logAuditEvent(text, 0, QString(), false, 3, 1);
}

// Success means that the command returned 0, not that the host is down. When the command fails,
// its log and the host's maintenance mode are gathered for diagnosis, but the result stays false
// whatever they show.
bool CRebootCommandExecutor::rebootSystem(const QString &rebootMessage)
{
    setGranularStatus(EMessageId::RebootingSystem, QString(), false);
    const QString program = QStringLiteral("esxcli");
    const QStringList arguments{QStringLiteral("system"), QStringLiteral("shutdown"),  QStringLiteral("reboot"),
                                QStringLiteral("-d"),     QString::number(REBOOT_DELAY_SECONDS), QStringLiteral("-r"),
                                rebootMessage};
    // The command's output goes only into the agent's own staging directory; without one the
    // command does not run, as when its log file cannot be opened.
    const CStoredStagingDirectory checked = CStoredStagingDirectory::open(*m_metadataInterface);
    if (!checked.isOpen()) {
        const QString failed = QStringLiteral("Rebooting the system using command (%1) failed: %2")
                                   .arg(commandLine(program, arguments), checked.refusal());
        VEK_LOG(LogLevel::Error, failed);
        audit(failed);
        return false;
    }
    const QDir staging(checked.path());
    const QString rebootLog = staging.filePath(QStringLiteral("veksystemreboot.log"));
    VEK_LOG(LogLevel::Info, QStringLiteral("Rebooting the system using command (%1)").arg(commandLine(program, arguments)));
    if (CGlobal::runSystemCommand(program, arguments, rebootLog, true, false) == 0)
        return true;

    const QString failed = QStringLiteral("Rebooting the system using command (%1) failed").arg(commandLine(program, arguments));
    VEK_LOG(LogLevel::Error, failed);
    audit(failed);
    QString content;
    if (CGlobal::readFileContents(&content, rebootLog)) {
        const QString shown = QStringLiteral("Console log content for the command is : [%1]").arg(content);
        VEK_LOG(LogLevel::Info, shown);
        audit(shown);
    }
    const QStringList query{QStringLiteral("system"), QStringLiteral("maintenanceMode"), QStringLiteral("get")};
    const QString modeLog = staging.filePath(QStringLiteral("vekmaintenancemode.log"));
    // The return code is not used; what can be read from the output file decides the rest.
    CGlobal::runSystemCommand(program, query, modeLog, true, false);
    QString mode;
    if (CGlobal::readFileContents(&mode, modeLog)) {
        VEK_LOG(LogLevel::Info, QStringLiteral("Console log content for the command (%1) is : %2")
                                    .arg(commandLine(program, query), mode));
        // A host outside maintenance mode is reported through MessageID. A failed sync of that
        // information is only logged.
        if (mode.contains(QLatin1String("Disabled"), Qt::CaseInsensitive)) {
            m_metadataInterface->setString(SETTINGS_NAMESPACE, QStringLiteral("MessageID"),
                                           messageIdName(EMessageId::SystemNotInMaintenanceMode));
            if (m_metadataInterface->syncTALVToolsToPL(true, false) != 0)
                VEK_LOG(LogLevel::Error, QStringLiteral("Failed to patch Maintenance mode information to PL"));
        }
    }
    return false;
}
