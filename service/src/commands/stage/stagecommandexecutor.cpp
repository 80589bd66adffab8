/*
 * Runs one stage of a baseline, from admission to its recorded outcome, while holding the workflow
 * lock. After the admission check, runStage goes through preparation, staging, the hand-back of a
 * mounted image and log collection, with a StageRun carrying the result and the mounter from step
 * to step. The state that outlives a step sits in the settings namespace as the request status and
 * message ids. setStageStatus records an outcome there together with the failed dependencies that
 * setFailedDependencies stored beforehand. The staging directory is cleared before "Staging" is
 * recorded, and no baseline is staged until that record is confirmed.
 */
#include "stagecommandexecutor.h"

#include "talvdornadapter.h"

#include "clearstagingdirectorycommandexecutor.h"
#include "clock.h"
#include "constants.h"
#include "global.h"
#include "globalsstage.h"
#include "loggatherer.h"
#include "logger.h"
#include "messageid.h"
#include "moxinterface.h"
#include "securityutility.h"
#include "vekmetadatainterface.h"
#include "executorsupport.h"
#include "workflowadmission.h"
#include "workflowlock.h"

#include <QFileInfo>

#include <exception>

namespace {

const QString kRequestStatus = QStringLiteral("RequestStatus");
const QString kStageFailed = QStringLiteral("StageFailed");
const QString kDvd = QStringLiteral("DVD");

bool sameText(const QString &a, const char *b)
{
    return a.compare(QLatin1String(b), Qt::CaseInsensitive) == 0;
}

}  // namespace

CStageCommandExecutor::CStageCommandExecutor(bool silent, bool noConsole, CMOXAdapter *adapter,
                                             CVEKMetadataInterface *metadataInterface,
                                             const QSharedPointer<CClearStagingDirectoryCommandExecutor> &clearStagingExecutor,
                                             const QSharedPointer<CSecurityUtility> &securityUtility,
                                             bool offlineEnvironment, bool queuedUpdateMode)
    : CCommandExecutor(silent, noConsole, metadataInterface),
      m_adapter(adapter),
      m_offlineEnvironment(offlineEnvironment),
      m_queuedUpdateMode(queuedUpdateMode),
      m_clearStagingExecutor(clearStagingExecutor),
      m_securityUtility(securityUtility)
{
}

CStageCommandExecutor::~CStageCommandExecutor() = default;

// Three gates in order: the environment must match the operation mode, the request status must
// admit a stage, and in an automatic mode the central manager must have allowed it. The first gate
// that fails ends the check.
bool CStageCommandExecutor::isCommandAllowed()
{
    const QString requestStatus = m_metadataInterface->getString(SETTINGS_NAMESPACE, kRequestStatus);
    const QString operationMode = m_metadataInterface->getString(SETTINGS_NAMESPACE, QStringLiteral("OperationMode"));
    if (!WorkflowAdmission::environmentMatchesMode(*this, sameText(operationMode, "Offline"), m_offlineEnvironment,
                                                   QStringLiteral("Stage")))
        return false;
    // A server already "Staged" may be staged again, and case is ignored, so "pending" passes;
    // "StageFailed" does not, because the whole text is compared.
    const bool admitted =
        sameText(requestStatus, "Pending") || sameText(requestStatus, "Staged") || sameText(requestStatus, "Scheduled");
    if (!WorkflowAdmission::requestAdmitted(*this, requestStatus, admitted, QStringLiteral("Staging")))
        return false;
    const QString mode = m_metadataInterface->getString(AGENT_NAMESPACE, QStringLiteral("Mode"));
    const QString allowed = m_metadataInterface->getString(SETTINGS_NAMESPACE, QStringLiteral("UpdateSubOperationAllowed"));
    // These are substring tests: with a mode containing "Auto", an allowed value of
    // "StageAndDeploy" passes because it contains "Stage", while an empty one is refused. Without
    // "Auto" in the mode the allowed value plays no part.
    if (mode.contains(QLatin1String("Auto"), Qt::CaseInsensitive) &&
        !allowed.contains(QLatin1String("Ignore"), Qt::CaseInsensitive) &&
        !allowed.contains(QLatin1String("Stage"), Qt::CaseInsensitive)) {
        // The central manager has not allowed a stage: the request waits for its instruction.
        QList<int> ids;
        QList<QStringList> argLists;
        // The status read above is handed back as the state to record, so this refusal brings in
        // no new state, only the waiting message.
        setStatusFromReturnCode(requestStatus, MessageId::WaitingForUpdateManagerInstruction, ids, false, argLists,
                                QString());
        return false;
    }
    return true;
}

// Returns `code` once the outcome is recorded, even when `code` stands for a failure, so a caller
// can return this result directly. If the record itself fails, the result is the record's error or
// 1. `state` is in and out: a waiting schedule turns it into "Scheduled".
int CStageCommandExecutor::setStageStatus(QString &state, const QString &message, int code, bool suppressDependencies,
                                          int granularId, const QStringList &granularArguments, const QString &extraId)
{
    // ids and argLists are matched by position: the arguments of the id at index 1 must be the
    // list at index 1.
    QList<int> ids;
    QList<QStringList> argLists;
    // While a schedule waits, the outcome is recorded as the schedule's state ("Activated"
    // compared exactly).
    if (m_metadataInterface->isScheduleWaiting() && state != QLatin1String("Activated") &&
        sameText(m_metadataInterface->getScheduleStatusDisplayName(), "Waiting")) {
        // Must run before `state` is overwritten below, since it asks whether the stage failed.
        if (sameText(m_metadataInterface->getScheduleOption(), "StageImmediatelyAndRetryAtDeployTime") &&
            sameText(state, "StageFailed")) {
            ids.append(MessageId::RetryStageAtScheduleTime);
            // Keeps the granular id's arguments at its own position.
            if (granularId != NoGranularId)
                argLists.append(QStringList());
        }
        state = QStringLiteral("Scheduled");
    }
    // A waiting schedule has already changed `state` to "Scheduled", so this block is skipped
    // then, and the retry id and the dependency id never occur together.
    if (m_hasFailedDependencies && sameText(state, "StageFailed")) {
        QStringList names;
        // All names go into one argument: components "a.rpm" and "b.rpm" give "a.rpm,b.rpm". A
        // null component adds an empty name, not a crash.
        for (const HSharedPtr &component : qAsConst(m_failedDependencyComponents))
            names.append(component ? component->getString(QStringLiteral("ComponentFileName")) : QString());
        ids.append(MessageId::FailedDependencyComponent);
        argLists.append(QStringList{names.join(QLatin1Char(','))});
    }
    if (granularId != NoGranularId) {
        ids.append(granularId);
        argLists.append(granularArguments);
    }
    const QStringList outcome{kRequestStatus, QStringLiteral("MessageID"), QStringLiteral("AdditionalMessageIDs")};
    // Taken before the record is written, so that the earlier values can be put back if the
    // controller does not take the new ones.
    const CVEKMetadataInterface::MemberSnapshot beforeRecord =
        m_metadataInterface->snapshotMembers(SETTINGS_NAMESPACE, outcome);
    const int recorded = setStatusFromReturnCode(state, code, ids, suppressDependencies, argLists, extraId);
    // Only "Staged" is checked this way; a failed or "Scheduled" outcome goes straight to the test
    // of `recorded` below.
    if (sameText(state, "Staged") && !m_metadataInterface->holdsTakenValue(SETTINGS_NAMESPACE, kRequestStatus, state)) {
        // Results the controller did not take are no staged request: the stage failed, and
        // that is what waits to be recorded once the controller answers again.
        m_metadataInterface->restoreUntakenMembers(beforeRecord);
        // The snapshot also covers MessageID and RequestStatus, so the restore has to come before
        // these two writes; done afterwards it could undo them.
        m_metadataInterface->setUnsyncedString(SETTINGS_NAMESPACE, QStringLiteral("MessageID"),
                                             messageIdName(MessageId::RecoveryStageFailed));
        m_metadataInterface->setUnsyncedString(SETTINGS_NAMESPACE, kRequestStatus, kStageFailed);
        displayMessage(QStringLiteral("Velm did not take the results of the stage; the stage failed and is recorded as "
                                      "StageFailed once Velm answers"),
                       true, true, MessageKind::Error, 0);
        // Neither 0 nor MessageId::Success may leave here, as both read as success further up;
        // either becomes 1, and any other error is passed on.
        return recorded != 0 && recorded != MessageId::Success ? recorded : 1;
    }
    if (recorded != 0) {
        // A record that did not reach the settings is never a success of the stage.
        return recorded == MessageId::Success ? 1 : recorded;
    }
    displayMessage(message, true, true, MessageKind::Info, 0);
    return code;
}

// Has to be called before setStageStatus records the failure it belongs to. The values stay until
// the next call replaces them, and they show up only in a "StageFailed" outcome.
void CStageCommandExecutor::setFailedDependencies(bool hasFailed, const HIntentList &components)
{
    m_hasFailedDependencies = hasFailed;
    m_failedDependencyComponents = components;
}

int CStageCommandExecutor::execute()
{
    // The catch sits inside the callback, so a standard exception becomes result 1 before it can
    // reach the code that holds the lock.
    return ExecutorSupport::runHoldingWorkflowLock(*this, QStringLiteral("Staging"), CommandRefused, [this] {
        try {
            return runStage();
        } catch (const std::exception &e) {
            VEK_LOG(LogLevel::Error, QStringLiteral("Stage failed: %1").arg(QString::fromLocal8Bit(e.what())));
            return 1;
        }
    });
}

int CStageCommandExecutor::runStage()
{
    // Tested before admission, so a queued-updates server gets this answer whatever its request
    // status. The result is 1 even when the clearing worked, because nothing was staged.
    if (m_queuedUpdateMode) {
        if (m_clearStagingExecutor->execute() != 0)
            displayMessage(QStringLiteral("Failed to clear staging directory"), true, true, MessageKind::Info, 0);
        displayMessage(QStringLiteral("Velm queued updates mode is enabled, staging operation is not required"), true,
                       true, MessageKind::Info, 0);
        return 1;
    }
    if (!isCommandAllowed()) {
        // A refusal has three results: with a deployment engine running, its message id if that id
        // could be synced and 1 if not; without one, CommandRefused.
        if (CGlobal::isDeploymentEngineRunning())
            return syncSettingsToPLNamespace({MessageId::DornRunningInstanceFound}) == 0
                       ? static_cast<int>(MessageId::DornRunningInstanceFound)
                       : 1;
        return CommandRefused;
    }
    StageRun run(m_adapter);
    run.result = prepareStage(run);
    // No image has been mounted at this point, so a failed preparation needs only its logs
    // collected.
    if (run.result != 0) {
        collectLogs(run);
        return run.result;
    }
    displayMessage(QStringLiteral("Staging in progress..."), true, true, MessageKind::Info, 0);
    run.baselineUri = m_metadataInterface->getString(SETTINGS_NAMESPACE, QStringLiteral("UriBaseline"));
    // Masking changes its argument in place, so it works on a copy and baselineUri keeps the
    // address as it was read.
    run.maskedUri = run.baselineUri;
    CGlobal::maskUriCredentials(run.maskedUri);
    run.result = stageBaseline(run);
    // Comes after run.result is set, because handBackImage reads it to decide whether offline logs
    // are gathered.
    if (run.imageMounted)
        handBackImage(run);
    collectLogs(run);
    return run.result;
}

// Returns 0 only when "Staging" has been recorded and confirmed; any other value ends the run.
// Results of earlier runs are cleared first, so they cannot be mistaken for this one's.
int CStageCommandExecutor::prepareStage(StageRun &run)
{
    if (!m_silent && m_metadataInterface->isScheduleWaiting())
        displayMessage(QStringLiteral("There is a schedule deploy pending. Schedule deploy will be ignored and OnDemand "
                                      "stage will start"),
                       true, true, MessageKind::Info, 0);

    VEK_LOG(LogLevel::Info, QStringLiteral("Clearing existing system inventory and deploy results in VEK namespace\n"));
    m_metadataInterface->clearSystemInventory();
    VEK_LOG(LogLevel::Info, QStringLiteral("Clearing previous Additional Message ID's from VEK Settings \n"));
    m_metadataInterface->moxInterface()->clearAdditionalMessageIDs(false);

    m_metadataInterface->setString(AGENT_NAMESPACE, QStringLiteral("LastBootUptime"), QStringLiteral("None"));

    const HSharedPtr rebootOptions = m_metadataInterface->getHIntent(SETTINGS_NAMESPACE, QStringLiteral("RebootOptions"));
    if (rebootOptions) {
        const QString action = rebootOptions->getString(QStringLiteral("Action"));
        // The comparison is exact, so "ifneeded" is replaced as well. "IfNeeded" and "No" keep
        // their own delay and message; anything else, an empty action included, becomes "IfNeeded"
        // with a delay of 60 seconds and the standard message.
        if (action != QLatin1String("IfNeeded") && action != QLatin1String("No")) {
            rebootOptions->setString(QStringLiteral("Action"), QStringLiteral("IfNeeded"));
            rebootOptions->setInt(QStringLiteral("DelaySeconds"), 60);
            rebootOptions->setString(QStringLiteral("RebootMessage"), QStringLiteral("Rebooting this server"));
            m_metadataInterface->setHIntent(SETTINGS_NAMESPACE, QStringLiteral("RebootOptions"), rebootOptions);
        }
    } else {
        VEK_LOG(LogLevel::Warn, QStringLiteral("No reboot options in VEK settings"));
    }

    // The namespace is validated only for this requestor; for others the second half of the
    // condition is not evaluated.
    if (sameText(m_metadataInterface->getString(AGENT_NAMESPACE, QStringLiteral("OperationRequestor")), "TALVPalisar") &&
        m_metadataInterface->validatePLNamespace() != 0) {
        // setStageStatus takes the state by non-const reference and may rewrite it, hence a local
        // variable and not the constant.
        QString state = kStageFailed;
        return setStageStatus(state,
                              QStringLiteral("VEK could not understand request received from TALVE Palisar. Staging failed"),
                              MessageId::UnknownDataInTALVServerSettings, false, NoGranularId);
    }
    // Unlike in queued-updates mode, a failed clearing is fatal here: the stage must not start on
    // top of old content.
    if (m_clearStagingExecutor->execute() != 0) {
        QString state = kStageFailed;
        return setStageStatus(state, QStringLiteral("Could not clear the staging directory. Staging failed"),
                              MessageId::ClearStagingFailed, false, NoGranularId);
    }

    const QString debugLogDirectory = g_tempDirectory.absolutePath() + QStringLiteral("/dorn");
    VEK_LOG_AUDIT(LogLevel::Info, QStringLiteral("DORN debugLogDir is %1").arg(debugLogDirectory), 7);
    if (QFileInfo(debugLogDirectory).isDir()) {
        VEK_LOG(LogLevel::Info, QStringLiteral("Removing DORN debugLogDir before the update"));
        // Leftover debug logs do not stop a stage: a failed removal is only logged, and the same
        // holds for the engine's temporary directories below.
        if (CGlobal::removeDirectoryRecursively(debugLogDirectory))
            VEK_LOG(LogLevel::Info, QStringLiteral("Successfully removed DORN debug log dir folder"));
        else
            VEK_LOG(LogLevel::Warn, QStringLiteral("Failed to remove DORN debug log dir folder"));
    }
    if (!CGlobal::cleanEngineTempDirectories(m_silent))
        VEK_LOG(LogLevel::Info, QStringLiteral("Failed to remove TALVDORN directory."));

    // Timing starts here, so the cleanup above does not count towards the stage's duration.
    g_stageTimer.restart();
    run.startTime = CClock::instance().now();

    // "Staging" says the stage runs. Until the controller holds it, it is no state of this
    // server: what the record left here is given up, never sent later. Once the controller
    // holds it, only the stage's run makes it true: the stage goes on.
    const CVEKMetadataInterface::MemberSnapshot beforeRecord = m_metadataInterface->snapshotMembers(
        SETTINGS_NAMESPACE, {kRequestStatus, QStringLiteral("MessageID"), QStringLiteral("InstallOrStageOccurredViaMode")});
    QList<int> ids;
    QList<QStringList> argLists;
    int recorded = setStatusFromReturnCode(QStringLiteral("Staging"), MessageId::Success, ids, false, argLists,
                                           QString());
    // Without a confirmed record the run stops here with 1, before runStage announces that staging
    // is in progress.
    if (!confirmRunningRecord(beforeRecord, QStringLiteral("Staging"), recorded,
                              QStringLiteral("the stage was not started"))) {
        VEK_LOG(LogLevel::Error, QStringLiteral("Failed to update OS Settings name space"));
        return 1;
    }
    if (recorded == 0)
        return 0;
    // Only a request changed by someone else in the meantime is shown to the user; other record
    // errors go to the log alone.
    if (recorded == MessageId::StateChangedInServerSettings)
        displayMessage(QStringLiteral("Operation request was changed unexpectedly while processing previous request. "
                                      "stage failed"),
                       true, true, MessageKind::Info, 0);
    else
        VEK_LOG(LogLevel::Error, QStringLiteral("Failed to update OS Settings name space"));
    // A stage that recorded nothing never ends as a success.
    return recorded == MessageId::Success ? 1 : recorded;
}

void CStageCommandExecutor::handBackImage(StageRun &run)
{
    // Two values count as success because setStageStatus returns the code it was given, which can
    // be MessageId::Success as well as 0.
    const bool succeeded = run.result == 0 || run.result == MessageId::Success;
    if (!succeeded && m_offlineEnvironment) {
        if (m_metadataInterface->gatherOfflineLogs(run.stagingDirectory, QStringLiteral("Stage")) == 0)
            displayMessage(QStringLiteral("Successful collection of gatherlogs during offline mode"), true, true,
                           MessageKind::Info, 0);
        else
            displayMessage(QStringLiteral("Collection of gatherlogs during offline mode failed"), true, true,
                           MessageKind::Error, 0);
    }
    // The offline environment's boot medium is never dismounted.
    if (!m_offlineEnvironment) {
        VEK_LOG(LogLevel::Info, QStringLiteral("Dismounting ISO\n"));
        // Uses the run's own mounter, since that object remembers whether it mounted the drive
        // itself and must unmount it before releasing the medium. A failure is only logged and
        // leaves run.result as it was.
        if (run.mounter.unmountISO(kDvd) != 0)
            VEK_LOG(LogLevel::Info, QStringLiteral("Dismounting ISO failed\n"));
    }
}

// Does nothing unless the SaveLogs setting is on. It runs after failed and successful stages alike
// and never changes the result.
void CStageCommandExecutor::collectLogs(const StageRun &run)
{
    const QString stagingDirectory = m_metadataInterface->getString(AGENT_NAMESPACE, QStringLiteral("StagingDirectory"));
    if (!m_metadataInterface->getBool(SETTINGS_NAMESPACE, QStringLiteral("SaveLogs")))
        return;
    // The shared pointer keeps the gatherer alive during the call; it is null when none is
    // installed, which ends in the same warning as a failed collection.
    const std::shared_ptr<CLogGatherer> gatherer = CLogGatherer::installed();
    QString archive;
    // The staged engine's own script knows the debug-log directory only from the newer
    // generation on; the agent's script always collects it.
    const bool addDebugLogDir = run.engineStaged ? run.newEngine : true;
    // The debug-log directory is left out in one case only: an engine was staged and it is not of
    // the newer generation.
    if (!gatherer || !gatherer->gatherlogs(QStringLiteral("Stage"), run.engineStaged, true, stagingDirectory, archive,
                                           false, addDebugLogDir))
        VEK_LOG(LogLevel::Warn, QStringLiteral("Unable to gather the logs of the stage"));
}
