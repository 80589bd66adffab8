// DEPLOYFINISH: construction and the choice of what is to be finished.
#include "installfinishcommandexecutor.h"

#include "constants.h"
#include "executorsupport.h"
#include "globals.h"
#include "logger.h"
#include "vekmetadatainterface.h"
#include "workflowlock.h"
#include "workflowroutines.h"

namespace {

using ExecutorSupport::sameText;

// The result for a run that could not take the workflow lock. It differs from the 0 and 1 that
// finish() returns as its own literals.
constexpr int kRefused = 15;

}  // namespace

CInstallFinishCommandExecutor::CInstallFinishCommandExecutor(
    bool silent, bool noConsole, CVEKMetadataInterface *metadataInterface, CMOXAdapter *restAdapter,
    CMOXInterface *moxInterface, const CCommandExecutorSharedPtr &rebootExecutor,
    const CCommandExecutorSharedPtr &registerExecutor, const CCommandExecutorSharedPtr &verifyExecutor,
    const CCommandExecutorSharedPtr &registerProviderExecutor, const CCommandExecutorSharedPtr &installExecutor,
    const QString &returnCodeText, bool performInitialisation, bool rebootAfterDeploy, bool offlineEnvironment)
    : CCommandExecutor(silent, noConsole, metadataInterface),
      m_restAdapter(restAdapter),
      m_moxInterface(moxInterface),
      m_rebootExecutor(rebootExecutor),
      m_registerProviderExecutor(registerProviderExecutor),
      m_verifyExecutor(verifyExecutor),
      m_registerExecutor(registerExecutor),
      m_installExecutor(installExecutor),
      m_returnCodeText(returnCodeText),
      m_performInitialisation(performInitialisation),
      m_rebootAfterDeploy(rebootAfterDeploy),
      m_offlineEnvironment(offlineEnvironment)
{
}

CInstallFinishCommandExecutor::~CInstallFinishCommandExecutor() = default;

bool CInstallFinishCommandExecutor::isCommandAllowed()
{
    return true;
}

int CInstallFinishCommandExecutor::execute()
{
    // finish() runs as a callback inside the lock, so the states it reads and the steps it chooses
    // from them belong to one locked run.
    return ExecutorSupport::runHoldingWorkflowLock(*this, QStringLiteral("Deploy finish"), kRefused,
                                                   [this] { return finish(); });
}

int CInstallFinishCommandExecutor::finish()
{
    if (!isCommandAllowed())
        return 1;
    // This comes before any state is read, because the set-up imports settings through the same
    // metadata interface that the decisions below query. If it fails, the run ends here with 1 and
    // an interrupted deployment or self-update is not touched.
    if (m_performInitialisation && !performInstallInitialisation())
        return 1;

    const int updateMode = m_metadataInterface->checkUpdateMode();
    VEK_LOG(LogLevel::Info, QStringLiteral("update mode is detected as : %1").arg(updateMode));
    // The queue takes precedence over the request status: in this mode neither the engine wait nor
    // the self-update branch below is reached.
    if (updateMode == QueuedUpdateInProgress)
        return CWorkflowRoutines::createQueuedUpdateExecutor(true, m_metadataInterface, m_restAdapter,
                                                             m_moxInterface, m_offlineEnvironment,
                                                             m_returnCodeText);

    const QString viaMode =
        m_metadataInterface->getString(SETTINGS_NAMESPACE, QStringLiteral("InstallOrStageOccurredViaMode"));
    const QString requestStatus = m_metadataInterface->getString(SETTINGS_NAMESPACE, QStringLiteral("RequestStatus"));

    if (sameText(requestStatus, QStringLiteral("Installing"))) {
        // The sync comes first because waitForDORNAndComplete() reads the engine's process id and
        // the staging directory through the same interface.
        m_metadataInterface->syncFromMOX(true, true, true, true);
        return waitForDORNAndComplete();
    }

    if (sameText(requestStatus, QStringLiteral("Staged")) || sameText(requestStatus, QStringLiteral("Scheduled"))) {
        const QString selfUpdate = m_metadataInterface->getString(AGENT_NAMESPACE, QStringLiteral("SelfUpdateStatus"));
        if (sameText(selfUpdate, QStringLiteral("InProgress"))) {
            m_metadataInterface->syncFromMOX(true, true, true, true);
            // This sets SelfUpdateStatus to "Completed", so a later finish no longer finds
            // "InProgress" and does not start the deployment below a second time.
            updateSelfUpdateResult();
            const QString mode = m_metadataInterface->getString(AGENT_NAMESPACE, QStringLiteral("Mode"));
            // One match of the three is enough. With Mode "autostage" and a stored
            // "DeployedInOnDemandMode", for example, the deployment still runs. Mode is read after
            // the sync, while viaMode still holds the value from before it.
            if (sameText(mode, QStringLiteral("ondemand")) ||
                sameText(viaMode, QStringLiteral("DeployedInOnDemandVelmQueuedMode")) ||
                sameText(viaMode, QStringLiteral("DeployedInOnDemandMode"))) {
                // The new agent deploys the rest of the baseline; its outcome is recorded by
                // the deploy command itself.
                if (m_installExecutor)
                    m_installExecutor->execute();
            } else {
                VEK_LOG(LogLevel::Info, QStringLiteral("Mode is not ondemand; so exiting"));
            }
        }
        // The result of the install executor is not passed on: a staged or scheduled request ends
        // with 1 whether that deployment ran, failed or was not asked for.
        return 1;
    }
    // A request status other than the three above leaves nothing to finish.
    return 0;
}
