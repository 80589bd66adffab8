// The deploy command's frame: admission, the workflow lock and the course from the settings
// read to the engine's completion and the log collection.
#include "installcommandexecutor.h"

#include "clock.h"
#include "constants.h"
#include "ctalvtoolssysteminventoryns.h"
#include "executorsupport.h"
#include "global.h"
#include "globals.h"
#include "logger.h"
#include "logtext.h"
#include "messageid.h"
#include "securityutility.h"
#include "storedstagingdirectory.h"
#include "talvdornadapter.h"
#include "vekmetadatainterface.h"
#include "workflowadmission.h"
#include "workflowlock.h"

#include <QDir>
#include <QFileInfo>

using ExecutorSupport::containsText;
using ExecutorSupport::sameText;

namespace {

// Year first and a 24-hour clock: fourteen digits whose text order is also their time order.
const QString kTimeFormat = QStringLiteral("yyyyMMddhhmmss");

// The settings members a state record writes.
QStringList recordMembers()
{
    // Must cover what setStatusFromReturnCode writes for "Installing"; a member left out would not
    // be restored when the controller does not take the state. The permission is absent because
    // "Installing" is not a final state and leaves it alone.
    return {QStringLiteral("RequestStatus"), QStringLiteral("MessageID"), QStringLiteral("InstallOrStageOccurredViaMode")};
}

// Accepts the engine's own success results as well as the message number Success. An update that
// is already in place counts as success too; deploy() then decides by the request status whether
// anything is left to install.
bool isStageSuccess(int result)
{
    return result == CTALVDORNAdapter::RunSuccess || result == CTALVDORNAdapter::RunSuccessRebootRequired ||
           result == CTALVDORNAdapter::RunAlreadyUpToDate || result == MessageId::Success;
}

}  // namespace

CInstallCommandExecutor::CInstallCommandExecutor(bool silent, bool noConsole, CVEKMetadataInterface *metadataInterface,
                                                 CMOXAdapter *moxAdapter, CMOXInterface *moxInterface,
                                                 const CCommandExecutorSharedPtr &stageExecutor,
                                                 const CCommandExecutorSharedPtr &rebootExecutor,
                                                 const CCommandExecutorSharedPtr &registerExecutor,
                                                 const CCommandExecutorSharedPtr &verifyExecutor,
                                                 const QSharedPointer<CSecurityUtility> &securityUtility,
                                                 bool rebootAfterDeploy, bool offlineEnvironment)
    : CCommandExecutor(silent, noConsole, metadataInterface),
      m_moxAdapter(moxAdapter),
      m_moxInterface(moxInterface),
      m_stageExecutor(stageExecutor),
      m_rebootExecutor(rebootExecutor),
      m_registerExecutor(registerExecutor),
      m_verifyExecutor(verifyExecutor),
      m_securityUtility(securityUtility),
      m_rebootAfterDeploy(rebootAfterDeploy),
      m_offlineEnvironment(offlineEnvironment)
{
}

CInstallCommandExecutor::~CInstallCommandExecutor() = default;

// Checks in turn the environment, the request state and, in automatic modes only, the permission
// from the update manager. It is more than a query: it can switch off verification and record a
// reason for the refusal.
bool CInstallCommandExecutor::isCommandAllowed()
{
    const QString operationMode = m_metadataInterface->getString(SETTINGS_NAMESPACE, QStringLiteral("OperationMode"));
    // The comparison with "Offline" is exact.
    if (!WorkflowAdmission::environmentMatchesMode(*this, operationMode == QLatin1String("Offline"),
                                                   m_offlineEnvironment, QStringLiteral("Deploy")))
        return false;
    // Done only after the environment has matched the operation mode, so a refused command does
    // not change the setting. A failed write does not refuse the deploy.
    if (m_offlineEnvironment &&
        m_metadataInterface->setString(AGENT_NAMESPACE, QStringLiteral("Verify"), QStringLiteral("noVerify")) == 0)
        VEK_LOG(LogLevel::Info, QStringLiteral("successfully set verify field to noverify\n"));

    const QString state = m_metadataInterface->getString(SETTINGS_NAMESPACE, QStringLiteral("RequestStatus"));
    // "InstalledPendingReboot" is admitted only for the variant that reboots, since all that
    // remains in that state is the restart, which deploy() then performs directly.
    const bool admitted = sameText(state, QStringLiteral("Pending")) || sameText(state, QStringLiteral("Staged")) ||
                          sameText(state, QStringLiteral("Scheduled")) ||
                          (m_rebootAfterDeploy && sameText(state, QStringLiteral("InstalledPendingReboot")));
    if (!WorkflowAdmission::requestAdmitted(*this, state, admitted, QStringLiteral("Deployment")))
        return false;

    const QString mode = m_metadataInterface->getString(AGENT_NAMESPACE, QStringLiteral("Mode"));
    // Outside the automatic modes the permission is not examined here; deploy() tests it again
    // after staging.
    if (!containsText(mode, QStringLiteral("Auto")))
        return true;
    const QString permission =
        m_metadataInterface->getString(SETTINGS_NAMESPACE, QStringLiteral("UpdateSubOperationAllowed"));
    if (containsText(permission, QStringLiteral("Ignore")))
        return true;
    // These are substring tests, so "StageDeploy" satisfies both. A permission of "Stage" alone is
    // enough to be admitted, because the staging part may run; deploy() stops before the
    // installation.
    if (containsText(permission, QStringLiteral("Deploy")) || containsText(permission, QStringLiteral("Stage"))) {
        if (containsText(mode, QStringLiteral("Deploy")))
            return true;
        // The state is recorded unchanged and only the message is new. The request therefore stays
        // admissible for a later attempt.
        recordRequestStatus(state, MessageId::HigherVEKModeIsNeeded);
        return false;
    }
    recordRequestStatus(state, MessageId::WaitingForUpdateManagerInstruction);
    return false;
}

// Admission is tested inside the function run under the lock, so the state that was admitted and
// the deploy that follows belong to the same hold.
int CInstallCommandExecutor::execute()
{
    return ExecutorSupport::runHoldingWorkflowLock(*this, QStringLiteral("Deployment"), CommandRefused,
                                                   [this] { return runDeploy(); });
}

// Log collection follows every admitted run, failed ones included, unless deploy() turns it off. A
// refused command returns before it.
int CInstallCommandExecutor::runDeploy()
{
    if (!isCommandAllowed()) {
        // When an engine is already running, the refusal is reported with its own message ID. The
        // number of that message is returned only if the settings were handed over; otherwise the
        // result is 1.
        if (CGlobal::isDeploymentEngineRunning())
            return syncSettingsToPLNamespace({MessageId::DornRunningInstanceFound}) == 0
                       ? static_cast<int>(MessageId::DornRunningInstanceFound)
                       : 1;
        return CommandRefused;
    }
    // Set by deployStaged() through the reference once the staging directory has been opened; it
    // stays false when the course ends earlier.
    bool newEngine = false;
    bool collectLogs = true;
    const int result = deploy(newEngine, collectLogs);
    if (collectLogs)
        saveDeployLogs(newEngine);
    return result;
}

// Stages first if needed, then reads the state again, checks the permission, and either takes the
// self-update path or records "Installing" and starts the engine. Each early return carries the
// code that becomes the command's result.
int CInstallCommandExecutor::deploy(bool &newEngine, bool &collectLogs)
{
    // State and message IDs are read before staging because the stage rewrites them;
    // isStageRequired and stageIfRequired must judge the same values.
    const QString state = m_metadataInterface->getString(SETTINGS_NAMESPACE, QStringLiteral("RequestStatus"));
    const QStringList messageIds = CVEKMetadataInterface::getMessageID(
        m_metadataInterface->getHIntentList(SETTINGS_NAMESPACE, QStringLiteral("AdditionalMessageIDs")));
    const QString stagingDirectory = m_metadataInterface->getString(AGENT_NAMESPACE, QStringLiteral("StagingDirectory"));

    // The installation is already done here. Without a reboot request or a reboot executor the
    // result is 1.
    if (sameText(state, QStringLiteral("InstalledPendingReboot")))
        return m_rebootAfterDeploy && m_rebootExecutor ? m_rebootExecutor->execute() : 1;

    // Remembered for the check further down, where a state other than "Staged" means something
    // different depending on whether a stage was due in this run.
    const bool staged = isStageRequired(state, messageIds);
    const int stageResult = stageIfRequired(state, messageIds);
    if (!isStageSuccess(stageResult)) {
        displayMessage(QStringLiteral("Staging failed; could not proceed to deploy"), true, true, MessageKind::Error, 0);
        return stageResult;
    }

    // Read after the stage, so that writing the inventory back keeps what the stage put there. A
    // failure to store the start time is logged and does not stop the deploy.
    CTALVToolsSystemInventoryNS inventory;
    m_metadataInterface->getSystemInventory(inventory);
    const QString start = CClock::instance().now().toString(kTimeFormat);
    VEK_LOG(LogLevel::Info, QStringLiteral("Deploy Start time - %1").arg(start));
    inventory.setString(QStringLiteral("DeployStartTime"), start);
    if (m_metadataInterface->setTALVToolsSystemInventoryNS(inventory) != 0)
        VEK_LOG(LogLevel::Error, QStringLiteral("Updating inventory results to systeminventory failed"));

    // Read again, since the value from the start of the method no longer holds after a stage.
    const QString current = m_metadataInterface->getString(SETTINGS_NAMESPACE, QStringLiteral("RequestStatus"));
    if (!sameText(current, QStringLiteral("Staged")) && !sameText(current, QStringLiteral("Scheduled"))) {
        // Nothing applied ("Activated"), or the request moved on meanwhile. A stage that
        // reported success but left its own record unwritten is no success of the deploy.
        if (staged && !sameText(current, QStringLiteral("Activated"))) {
            VEK_LOG(LogLevel::Error,
                    QStringLiteral("The stage's outcome was not recorded (request status %1); deploy failed").arg(current));
            return 1;
        }
        return stageResult;
    }

    const QString permission =
        m_metadataInterface->getString(SETTINGS_NAMESPACE, QStringLiteral("UpdateSubOperationAllowed"));
    // Example: mode "autodeploy" with permission "Stage" passes isCommandAllowed, stages, and
    // stops here. The state is kept with the waiting message, and the successful stage result is
    // returned because staging was all that was permitted.
    if (!containsText(permission, QStringLiteral("Ignore")) && !containsText(permission, QStringLiteral("Deploy"))) {
        VEK_LOG(LogLevel::Info,
                QStringLiteral("Deploy is not performed since the updatesuboperationallowed is %1").arg(permission));
        recordRequestStatus(current, MessageId::WaitingForUpdateManagerInstruction);
        // The engine was not started for an installation, so there are no deploy logs to collect;
        // this is the one place that switches the collection off.
        collectLogs = false;
        return stageResult;
    }

    // Silent runs skip the notice; it is meant for a user who starts a deploy by hand ahead of the
    // schedule.
    if (!m_silent && m_metadataInterface->isScheduleWaiting())
        displayMessage(QStringLiteral("There is a schedule deploy pending. Schedule deploy will be ignored and OnDemand "
                                      "deploy will start."),
                       true, true, MessageKind::Info, 0);

    if (m_metadataInterface->getBool(AGENT_NAMESPACE, QStringLiteral("IsSelfUpdate"))) {
        const int result = handleSelfUpdate(stagingDirectory);
        // Only a failed package check is recorded here. Any other result, success or failure, is
        // passed on as the final one and the normal engine run is skipped.
        if (result != AgentPackageCheckFailed)
            return result;
        const int recorded = recordRequestStatus(QStringLiteral("InstallFailed"), MessageId::CompSecurityVerficationFailed);
        // A record that was not handed over takes precedence over the verification code, so the
        // caller learns that the failure is not known to the central manager.
        if (recorded != 0)
            return recorded;
        displayMessage(QStringLiteral("Signature verification of components failed; Staging Failed"), true, true,
                       MessageKind::Error, 0);
        return MessageId::CompSecurityVerficationFailed;
    }

    // "Installing" says the engine runs. Until the controller holds it, it is no state of this
    // server: what the record left here is given up, never sent later. Once the controller
    // holds it, only the engine's run makes it true: the deploy goes on.
    const CVEKMetadataInterface::MemberSnapshot beforeRecord =
        m_metadataInterface->snapshotMembers(SETTINGS_NAMESPACE, recordMembers());
    int installing = recordRequestStatus(QStringLiteral("Installing"), MessageId::Success);
    if (!confirmRunningRecord(beforeRecord, QStringLiteral("Installing"), installing,
                              QStringLiteral("the deployment was not started")))
        return 1;
    // confirmRunningRecord has already turned a mere write failure into 0. What remains is a code
    // such as 17 for a changed request, and the engine must not start for a request that is no
    // longer current.
    if (installing != 0)
        return installing;
    resetVerifyMarker();
    displayMessage(QStringLiteral("Deploying using baseline %1")
                       .arg(m_metadataInterface->getString(SETTINGS_NAMESPACE, QStringLiteral("UriBaselineVersion"))),
                   true, true, MessageKind::Info, 0);
    return deployStaged(stagingDirectory, newEngine);
}

// Runs the checks from cheap to final: directory, files, engine version, old result files. The
// engine starts only after all of them pass, and "Installing" is already recorded at this point,
// so each failure has to replace it with a failed state.
int CInstallCommandExecutor::deployStaged(const QString &storedDirectory, bool &newEngine)
{
    // The engine runs only out of the agent's own staging directory, where it was staged.
    const CStoredStagingDirectory checked = CStoredStagingDirectory::open(storedDirectory);
    // All later steps use this path from the opened directory, not the stored text; the stored
    // text serves only for the messages.
    const QString stagingDirectory = checked.path();
    if (!checked.isOpen()) {
        VEK_LOG(LogLevel::Error, checked.refusal());
        // One id with one argument list at the same position. For "InstallFailed" the record may
        // append the failed-dependency pair, which lines up only because both lists start with
        // equal lengths.
        QList<int> ids{MessageId::StagingDirectoryValidationFailedDetail};
        QList<QStringList> arguments{QStringList{CLogText::printable(storedDirectory)}};
        const int recorded = setStatusFromReturnCode(QStringLiteral("InstallFailed"),
                                                     MessageId::StagingDirectoryValidationFailed, ids, false,
                                                     arguments, QString());
        if (recorded != 0)
            return recorded;
        displayMessage(storedDirectory.isEmpty() || !QFileInfo::exists(storedDirectory)
                           ? QStringLiteral("Staging directory does not exists; deploy failed")
                           : QStringLiteral("Staging directory cannot be used (%1); deploy failed").arg(checked.reason()),
                       true, true, MessageKind::Error, 0);
        return MessageId::StagingDirectoryValidationFailed;
    }
    // Decided by the build file in the staging directory and passed on to the adapter and the file
    // helpers, so that they all refer to the same kind of engine.
    newEngine = CTALVDORNAdapter::isDORNBuildFileValid(stagingDirectory);

    CTALVDORNAdapter adapter(stagingDirectory, stagingDirectory, m_metadataInterface, m_offlineEnvironment, newEngine);
    // Missing files are reported under their own message before the adapter is asked for the
    // engine's version.
    if (!checkStagedFiles(adapter)) {
        const int recorded = recordRequestStatus(QStringLiteral("InstallFailed"), MessageId::InstallFailedDueToMissingFiles);
        if (recorded != 0)
            return recorded;
        displayMessage(QStringLiteral("Deployment failed due to missing DORN files/components in the staging directory"),
                       true, true, MessageKind::Error, 0);
        return MessageId::InstallFailedDueToMissingFiles;
    }
    const int version = adapter.getDORNVersion();
    // Zero means the version could be determined; any other value is an error code, not a version
    // number.
    if (version != 0)
        return handleEngineVersionError(version, newEngine);

    // Both remove functions return true on failure. A leftover here is only logged, whereas an
    // install details file that cannot be removed ends the deploy below.
    if (CTALVDORNAdapter::removeExecutionDetailsFiles())
        VEK_LOG(LogLevel::Info, QStringLiteral("Failed to remove DORN_Execution_Details.xml from path %1\n")
                                    .arg(QStringLiteral("/var/log/dorn")));
    if (CTALVDORNAdapter::removeDORNInstallDetailsFile(newEngine)) {
        VEK_LOG(LogLevel::Error,
                QStringLiteral("Failed to remove %1\n").arg(CTALVDORNAdapter::getDORNInstallDetailsFilePath(newEngine)));
        // Stops before the engine starts, so an old install details file cannot be mistaken for
        // the result of this run.
        return setDeployFailed(*this, newEngine, CTALVDORNAdapter::RunFailure, QStringList());
    }
    // Clearing the journal files and writing the settings backup come last, after every check that
    // could still end the deploy without an engine run.
    removeEngineJournalFiles(stagingDirectory, adapter);
    writeSettingsBackup();
    return runDeployment(adapter);
}
