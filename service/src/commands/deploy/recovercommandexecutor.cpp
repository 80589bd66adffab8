#include "recovercommandexecutor.h"

#include "constants.h"
#include "installcommandexecutor.h"
#include "executorsupport.h"
#include "global.h"
#include "isomounter.h"
#include "logger.h"
#include "messageid.h"
#include "storedstagingdirectory.h"
#include "systempath.h"
#include "talvdornadapter.h"
#include "vekmetadatainterface.h"
#include "workflowlock.h"
#include "workflowroutines.h"

#include <QCoreApplication>
#include <QFileInfo>

#include <utility>

using ExecutorSupport::sameText;

namespace {

const QString kStaging = QStringLiteral("Staging");
const QString kInstalling = QStringLiteral("Installing");
const QString kRequestStatus = QStringLiteral("RequestStatus");
const QString kRetryOption = QStringLiteral("StageImmediatelyAndRetryAtDeployTime");

bool isInterrupted(const QString &requestStatus)
{
    return sameText(requestStatus, kStaging) || sameText(requestStatus, kInstalling);
}

}  // namespace

CRecoverCommandExecutor::CRecoverCommandExecutor(bool silent, bool noConsole, CVEKMetadataInterface *metadataInterface,
                                                 CMOXAdapter *restAdapter,
                                                 CCommandExecutorSharedPtr deployFinishExecutor,
                                                 CompletionSteps completionSteps)
    : CCommandExecutor(silent, noConsole, metadataInterface),
      m_restAdapter(restAdapter),
      m_deployFinishExecutor(std::move(deployFinishExecutor)),
      m_completionSteps(std::move(completionSteps))
{
}

CRecoverCommandExecutor::~CRecoverCommandExecutor() = default;

bool CRecoverCommandExecutor::isCommandAllowed()
{
    return true;
}

bool CRecoverCommandExecutor::isServiceRunningElsewhere() const
{
    int services = 0;
    int commands = 0;
    if (!CGlobal::countVekProcesses(services, commands, QCoreApplication::applicationPid())) {
        // Without a process list a running service cannot be ruled out.
        VEK_LOG(LogLevel::Warn, QStringLiteral("Unable to list the agent's processes; no recovery attempted"));
        return true;
    }
    if (services == 0)
        return false;
    VEK_LOG(LogLevel::Info, QStringLiteral("The VEK service is running in another process; no recovery needed"));
    return true;
}

int CRecoverCommandExecutor::execute()
{
    if (!isCommandAllowed())
        return 1;
    if (!isInterrupted(m_metadataInterface->getString(SETTINGS_NAMESPACE, kRequestStatus)))
        return NothingRepaired;
    if (m_silent && CGlobal::isUpgradeInProgress()) {
        VEK_LOG(LogLevel::Info, QStringLiteral("VEK upgrade is in progress; no recovery needed"));
        return NothingRepaired;
    }

    // Held while the state is judged and written: a stage or deploy of another process that
    // starts meanwhile is refused, and one that runs already holds it.
    const CWorkflowLock lock;
    if (!lock.isHeld()) {
        VEK_LOG(LogLevel::Info, QStringLiteral("The update operation lock is held or unusable; no recovery needed"));
        return NothingRepaired;
    }
    if (!m_silent && isServiceRunningElsewhere())
        return NothingRepaired;

    // Read again under the lock: the process that ran the operation may have recorded its
    // outcome in the meantime.
    const QString requestStatus = m_metadataInterface->getString(SETTINGS_NAMESPACE, kRequestStatus);
    const bool selfUpdate = m_metadataInterface->getBool(AGENT_NAMESPACE, QStringLiteral("IsSelfUpdate"));
    const QString stagingDirectory = m_metadataInterface->getString(AGENT_NAMESPACE, QStringLiteral("StagingDirectory"));
    if (sameText(requestStatus, kStaging))
        return recoverStage();
    if (sameText(requestStatus, kInstalling))
        return recoverDeploy(selfUpdate, stagingDirectory);
    return NothingRepaired;
}

void CRecoverCommandExecutor::releaseBaselineImage()
{
    CIsoMounter mounter(m_restAdapter);
    int count = 0;
    QStringList paths;
    mounter.getMountedPaths(count, paths);
    const QString mountPoint = sysPath(QString::fromLatin1(VIRTUAL_MEDIA_MOUNT_POINT));
    if (paths.contains(mountPoint) && !CGlobal::unmountVirtualMedia(QString::fromLatin1(VIRTUAL_MEDIA_MOUNT_POINT)))
        VEK_LOG(LogLevel::Error, QStringLiteral("Unable to unmount %1").arg(mountPoint));
    if (mounter.unmountISO(QStringLiteral("DVD")) == 0)
        VEK_LOG(LogLevel::Info, QStringLiteral("Dismounting ISO Success\n"));
    else
        VEK_LOG(LogLevel::Error, QStringLiteral("Dismounting ISO failed\n"));
}

int CRecoverCommandExecutor::recoverStage()
{
    QString newState = QStringLiteral("StageFailed");
    QList<int> ids;
    // A service that starts again after its stage was cut short knows no schedule yet.
    m_metadataInterface->deriveScheduleStatusBeforeSync(kStaging);
    if (m_metadataInterface->isScheduleWaiting()) {
        const QString displayName = m_metadataInterface->getScheduleStatusDisplayName();
        if (sameText(displayName, QStringLiteral("Waiting"))) {
            if (sameText(m_metadataInterface->getScheduleOption(), kRetryOption)) {
                newState = QStringLiteral("Scheduled");
                ids << MessageId::RetryStageAtScheduleTime;
            } else {
                newState = QStringLiteral("ScheduleFailed");
                ids << MessageId::ScheduleMissed;
            }
        }
    }
    // Whatever the stage had inserted stays inserted when its process ended: release it
    // before the new state lets a new stage insert the image again.
    releaseBaselineImage();
    QList<QStringList> argLists;
    const int rc = setStatusFromReturnCode(newState, MessageId::RecoveryStageFailed, ids, false, argLists, QString());
    if (rc != 0)
        return rc;
    VEK_LOG(LogLevel::Info, QStringLiteral("Successfully recovered from staging; state set to StageFailed"));
    displayMessage(QStringLiteral("The interrupted staging was marked failed; request status set to %1").arg(newState),
                   true, true, MessageKind::Info, 0);
    return MessageId::RecoveryStageFailed;
}

int CRecoverCommandExecutor::recoverDeploy(bool selfUpdate, const QString &stagingDirectory)
{
    // Nothing of a staging directory that is not the agent's own is read: the engine's report
    // cannot be told from there, and the interrupted deploy is marked failed.
    const CStoredStagingDirectory staging = CStoredStagingDirectory::open(stagingDirectory);
    if (!staging.isOpen()) {
        if (CGlobal::isDeploymentEngineRunning()) {
            VEK_LOG(LogLevel::Info, QStringLiteral("DORN is running; no recovery needed\n"));
            return NothingRepaired;
        }
        VEK_LOG(LogLevel::Error, staging.refusal());
        displayMessage(QStringLiteral("The results of the interrupted deploy cannot be read: the staging directory could "
                                      "not be used (%1)")
                           .arg(staging.reason()),
                       true, true, MessageKind::Error, 0);
        return markDeployFailed(selfUpdate);
    }
    const bool newEngine = CTALVDORNAdapter::isDORNBuildFileValid(staging.path());
    const bool reportPresent = QFileInfo::exists(sysPath(CTALVDORNAdapter::getDORNInstallDetailsFilePath(newEngine)));

    // The agent updated itself during the deploy: its deploy finish completes it.
    if (selfUpdate && reportPresent) {
        VEK_LOG(LogLevel::Info,
                QStringLiteral("DORN_InstallDetails.xml exists; running deploy finish as part of recovery\n"));
        if (m_deployFinishExecutor)
            m_deployFinishExecutor->execute();
        else
            VEK_LOG(LogLevel::Error, QStringLiteral("No deploy finish is available; the deployment stays Installing"));
        return NothingRepaired;
    }
    // An engine that outlived the agent may still be installing.
    if (CGlobal::isDeploymentEngineRunning()) {
        VEK_LOG(LogLevel::Info, QStringLiteral("DORN is running; no recovery needed\n"));
        return NothingRepaired;
    }
    // The engine finished and wrote its report: the deployment's results are there.
    if (reportPresent) {
        VEK_LOG(LogLevel::Info,
                QStringLiteral("The engine's install report exists; completing the deployment as part of recovery\n"));
        displayMessage(QStringLiteral("The interrupted deploy is completed from the results DORN left"), true, true,
                       MessageKind::Info, 0);
        // A recovery never reboots the host by itself: a deploy that needs the reboot stays
        // "InstalledPendingReboot".
        const int rc = CInstallCommandExecutor::completeDeployment(
            *this, m_metadataInterface, m_restAdapter, m_completionSteps.moxInterface, false, m_silent, false,
            m_completionSteps.registerExecutor, m_completionSteps.rebootExecutor, m_completionSteps.verifyExecutor);
        VEK_LOG(LogLevel::Info, QStringLiteral("Deployment completed as part of recovery; retCode=%1").arg(rc));
        return NothingRepaired;
    }
    return markDeployFailed(selfUpdate);
}

int CRecoverCommandExecutor::markDeployFailed(bool selfUpdate)
{
    // The settings saved before the engine ran come back, as after any deploy.
    CWorkflowRoutines::importInstallingBackup(m_silent, m_metadataInterface, m_restAdapter,
                                              m_completionSteps.moxInterface, false);
    const int rc = recordRequestStatus(QStringLiteral("InstallFailed"), MessageId::RecoveryDeployFailed);
    if (rc != 0)
        return rc;
    VEK_LOG(LogLevel::Info, QStringLiteral("Successfully recovered from installing; state set to InstallFailed"));
    displayMessage(QStringLiteral("The interrupted deploy was marked failed; request status set to InstallFailed"), true,
                   true, MessageKind::Info, 0);
    if (selfUpdate)
        m_metadataInterface->setBool(AGENT_NAMESPACE, QStringLiteral("IsSelfUpdate"), false);
    return MessageId::RecoveryDeployFailed;
}
