// The deploy command's own steps: the stage decision, the self-update hand-over, the staged
// files, the engine version failure, the journal files, the settings backup, the engine run
// and the log collection.
#include "installcommandexecutor.h"

#include "constants.h"
#include "ctalvtoolssysteminventoryns.h"
#include "executorsupport.h"
#include "exportconfigcommandexecutor.h"
#include "global.h"
#include "globals.h"
#include "logger.h"
#include "messageid.h"
#include "securityutility.h"
#include "storedstagingdirectory.h"
#include "talvdornadapter.h"
#include "vekmetadatainterface.h"

#include <QDir>
#include <QFileInfo>

using ExecutorSupport::sameText;

// "Scheduled" alone does not stage again, since such a request may already be staged; only the
// retry-stage ID among its messages asks for it. "Scheduled" without that ID gives false,
// "Pending" gives true whatever the IDs are.
bool CInstallCommandExecutor::isStageRequired(const QString &requestStatus, const QStringList &messageIds)
{
    if (sameText(requestStatus, QStringLiteral("Pending")))
        return true;
    if (!sameText(requestStatus, QStringLiteral("Scheduled")))
        return false;
    QString retryStage;
    CGlobal::buildMessageId(MessageId::RetryStageAtScheduleTime, retryStage);
    return messageIds.contains(retryStage, Qt::CaseInsensitive);
}

int CInstallCommandExecutor::stageIfRequired(const QString &requestStatus, const QStringList &messageIds)
{
    // A skipped stage gives the same 34 as a successful one, so the caller needs a single test to
    // go on.
    if (!isStageRequired(requestStatus, messageIds))
        return MessageId::Success;
    setGranularStatus(MessageId::PendingRequestAccepted, QString(), false);
    // A missing stage executor gives 1, which is not Success, so the deploy cannot go on as if the
    // files had been staged.
    const int result = m_stageExecutor ? m_stageExecutor->execute() : 1;
    VEK_LOG(LogLevel::Info, QStringLiteral("In CInstallCommandExecutor::execute(); After stage retCode=%1").arg(result));
    return result;
}

// The checks run from cheap to costly: status, package name, directory, signature. Each failure
// returns before SelfUpdateStatus is written, so it stays "Pending". A return of 0 covers both
// "handed over" and "nothing to do", so a caller that must tell them apart has to look at the
// status.
int CInstallCommandExecutor::handleSelfUpdate(const QString &stagingDirectory)
{
    if (!sameText(m_metadataInterface->getString(AGENT_NAMESPACE, QStringLiteral("SelfUpdateStatus")),
                  QStringLiteral("Pending"))) {
        VEK_LOG(LogLevel::Info, QStringLiteral("Self-update is in progress; doing nothing"));
        return 0;
    }
    // The name comes from the engine's report: only a bare file name of the staging directory.
    const QString packageName = m_metadataInterface->getString(AGENT_NAMESPACE, QStringLiteral("VEKCompName"));
    if (!CGlobal::isPlainFileName(packageName)) {
        VEK_LOG(LogLevel::Error, QStringLiteral("The agent's package name is not a plain file name"));
        return AgentPackageCheckFailed;
    }
    // The directory is opened through the checked type, and the package path below is built from
    // its path and not from the raw argument.
    const CStoredStagingDirectory staging = CStoredStagingDirectory::open(stagingDirectory);
    if (!staging.isOpen()) {
        VEK_LOG(LogLevel::Error, QStringLiteral("%1; the agent's package is not checked").arg(staging.refusal()));
        return AgentPackageCheckFailed;
    }
    // Without the security utility the signature cannot be checked, and that counts as a failed
    // check.
    if (!m_securityUtility ||
        m_securityUtility->verifyRpmChecksig(QDir(staging.path()).filePath(packageName)) != 0)
        return AgentPackageCheckFailed;
    CGlobal::resetBuildCheckCache();
    m_metadataInterface->setString(AGENT_NAMESPACE, QStringLiteral("SelfUpdateStatus"), QStringLiteral("InProgress"));
    displayMessage(QStringLiteral("Another version of VEK is about to get deployed. VEK will now exit for "
                                  "self-update. Use status command after sometime to know the deployment status"),
                   true, true, MessageKind::Info, 0);
    return 0;
}

bool CInstallCommandExecutor::checkStagedFiles(CTALVDORNAdapter &adapter)
{
    setGranularStatus(MessageId::VerifyStagedFiles, QString(), false);
    // The two comparisons report in opposite styles: this one returns true when the engine files
    // differ, hence the negation, while compareComponents returns 0 when nothing is missing.
    const bool engineComplete = !adapter.compareTALVDORNFiles();
    if (m_metadataInterface->getBool(SETTINGS_NAMESPACE, QStringLiteral("DirectDeploy")))
        return engineComplete;
    CTALVToolsSystemInventoryNS inventory;
    // With no inventory there is no list of chosen components to compare, so the staged files
    // count as incomplete.
    if (m_metadataInterface->getSystemInventory(inventory) != 0)
        return false;
    QStringList exclusions;
    // Once the self-update has completed, the agent's own package is no longer something this
    // deploy has to find in the staging directory.
    if (sameText(m_metadataInterface->getString(AGENT_NAMESPACE, QStringLiteral("SelfUpdateStatus")),
                 QStringLiteral("Completed")))
        exclusions.append(m_metadataInterface->getString(AGENT_NAMESPACE, QStringLiteral("VEKCompName")));
    const bool componentsComplete = adapter.compareComponents(inventory, exclusions) == 0;
    return engineComplete && componentsComplete;
}

// Each known code keeps its number and gets its own text; the state is recorded before the text is
// shown. An unknown code, say 5 with the newer engine, is recorded and returned as 103, and the 5
// appears only in the log.
int CInstallCommandExecutor::handleEngineVersionError(int code, bool newEngine)
{
    QString text;
    int recordedCode = code;
    switch (code) {
    case MessageId::TALVDORNVersionMismatch:
        text = QStringLiteral("Version of DORN in the baseline ISO is lower than 7.4; Deploy Failed");
        break;
    case MessageId::DORNVersionMismatchInHighSecurityMode:
        text = QStringLiteral("Version of DORN in the baseline ISO is lower than 8.1.0; in higher security modes, the "
                              "minimum required version of DORN is 8.1.0; Deploy Failed");
        break;
    case MessageId::TALVDORNExecutionError:
    case MessageId::DORNExecutionError:
        text = QStringLiteral("Unable to execute DORN to verify DORN version; Deploy Failed");
        break;
    case MessageId::DORNSecurityVerficationFailed:
        // The staged engine failed its re-verification before the version query.
        text = QStringLiteral("Signature verification of DORN files failed; Deploy Failed");
        break;
    default:
        // Never left "Installing": an unknown failure of the query fails the deploy.
        recordedCode = newEngine ? MessageId::DORNDeploymentFailed : MessageId::TALVDORNDeploymentFailed;
        text = QStringLiteral("Deployment Failed");
        VEK_LOG(LogLevel::Error, QStringLiteral("DORN version query failed with %1").arg(code));
        break;
    }
    const int recorded = recordRequestStatus(QStringLiteral("InstallFailed"), recordedCode);
    if (recorded != 0)
        return recorded;
    displayMessage(text, true, true, MessageKind::Error, 0);
    return recordedCode;
}

void CInstallCommandExecutor::removeEngineJournalFiles(const QString &stagingDirectory, CTALVDORNAdapter &adapter)
{
    // Without the baseline database in the staging directory the journal files are left alone.
    if (!QFileInfo::exists(QDir(stagingDirectory).filePath(QStringLiteral("db/BaselineDB.pdb"))))
        return;
    QString workDirectory;
    adapter.getDORNWorkDirectory(workDirectory);
    if (!adapter.removeDatabaseJournalFiles(workDirectory))
        VEK_LOG(LogLevel::Info, QStringLiteral("Unable to remove .db and .shm files\n"));
}

int CInstallCommandExecutor::writeSettingsBackup()
{
    // The directory is made the owner's only before the export writes into it, so the backup is
    // never created in a directory open to others.
    if (!prepareSettingsBackupDirectory())
        return 1;
    const CCommandExecutorSharedPtr backup = CExportConfigCommandExecutor::createBackupExecutor(
        m_silent, true, CExportConfigCommandExecutor::installingBackupName(), m_metadataInterface, true);
    return backup->execute() == 0 ? 0 : 1;
}

// The engine's return value is only logged here. The completion reads the outcome from the
// engine's report, and it runs whatever install() returned, so the saved settings are put back
// after a failed run too.
int CInstallCommandExecutor::runDeployment(CTALVDORNAdapter &adapter)
{
    VEK_LOG(LogLevel::Info, QStringLiteral("Calling install() in talvdorn adapter\n"));
    setGranularStatus(MessageId::LaunchDORNInstall, QString(), false);
    const int installed = adapter.install();
    VEK_LOG_AUDIT(LogLevel::Info, QStringLiteral("install() returned retCode=%1\n").arg(installed), 7);
    return completeDeployment(*this, m_metadataInterface, m_moxAdapter, m_moxInterface, m_offlineEnvironment, m_silent,
                              m_rebootAfterDeploy, m_registerExecutor, m_rebootExecutor, m_verifyExecutor);
}

void CInstallCommandExecutor::saveDeployLogs(bool newEngine)
{
    const bool saveLogs = m_metadataInterface->getBool(SETTINGS_NAMESPACE, QStringLiteral("SaveLogs"));
    const QString stagingDirectory = m_metadataInterface->getString(AGENT_NAMESPACE, QStringLiteral("StagingDirectory"));
    const bool selfUpdate = m_metadataInterface->getBool(AGENT_NAMESPACE, QStringLiteral("IsSelfUpdate"));
    // Any one of the three conditions is enough to skip the collection.
    if (m_offlineEnvironment || selfUpdate || !saveLogs)
        return;
    QString archive;
    CTALVDORNAdapter::gatherlogs(QStringLiteral("Deploy"), true, true, stagingDirectory, archive, false, newEngine);
}

void CInstallCommandExecutor::resetVerifyMarker()
{
    if (m_offlineEnvironment)
        return;
    const QString verify = QStringLiteral("Verify");
    const QString marker = m_metadataInterface->getString(AGENT_NAMESPACE, verify);
    // Only a user's own choice is kept. A leftover "noVerify" would otherwise make
    // registerServiceForAutoVerify skip the registration, and the deploy would not be verified
    // after its reboot.
    if (sameText(marker, QStringLiteral("autoVerify")) || sameText(marker, QStringLiteral("noAutoVerify")))
        return;
    const QString value = QStringLiteral("autoVerify");
    // A failed write is only logged and the deploy goes on with the old marker.
    if (m_metadataInterface->setString(AGENT_NAMESPACE, verify, value) == 0)
        VEK_LOG(LogLevel::Info, QStringLiteral("successfully set verify field to %1\n").arg(value));
    else
        VEK_LOG(LogLevel::Error, QStringLiteral("Failed to set verify field to %1").arg(value));
}
