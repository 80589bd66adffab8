// The last stretch of a stage: which way fills the staging directory (the pattern copy, the
// engine's inventory, or one after the other), the engine's stage run within what is left of
// the stage allowance, the applicable copy, the self-update markers, the outcome record and
// the stage's system inventory record.
#include "stagecommandexecutor.h"

#include "clearstagingdirectorycommandexecutor.h"
#include "clock.h"
#include "constants.h"
#include "ctalvtoolssysteminventoryns.h"
#include "global.h"
#include "globalsstage.h"
#include "logger.h"
#include "messageid.h"
#include "securityutility.h"
#include "talvdornadapter.h"
#include "vekmetadatainterface.h"

#include <QDir>
#include <QFileInfo>

namespace {

const QString kStageFailed = QStringLiteral("StageFailed");
const QString kActivated = QStringLiteral("Activated");
const QString kStaged = QStringLiteral("Staged");
const QString kSignatureFailureText = QStringLiteral("Signature verification of components failed; Staging Failed");
// The engine is started only with more than this left of the stage allowance.
constexpr int kMinimumEngineTimeMs = 300000;
constexpr int kAuditStage = 7;

}  // namespace

// The route follows from the engine, the environment and the discovery list. With a new engine or
// offline, only DirectDeploy starts with the pattern copy. Online with an older engine the copy is
// skipped only when the baseline database is used, the self-discovery list is empty and
// DirectDeploy is off; one name in that list is enough to bring the copy back.
int CStageCommandExecutor::selectComponents(StageRun &run)
{
    run.directDeploy = metadataInterface()->getBool(SETTINGS_NAMESPACE, QStringLiteral("DirectDeploy"));
    run.installSet.clear();
    bool nothingToStage = false;

    bool patternRoute = run.directDeploy;
    if (!run.newEngine && !m_offlineEnvironment)
        patternRoute = !(run.baselineDatabaseUsed && run.selfDiscoveryList.isEmpty() && !run.directDeploy);
    if (!patternRoute)
        return runEngineRoute(run);

    const int copied = copyComponentPackages(run.bundleDirectory, run.stagingDirectory, run.installSet,
                                             run.selfDiscoveryList, run.directDeploy, run.newEngine, nothingToStage);
    // Starts as not verified, so only an explicit 0 leads from here to the engine route after the
    // cleanup. For an older engine online verifyComponents supplies it; the other branch sets it
    // without a check at this point.
    int verified = 1;
    if (copied == MessageId::Success && !nothingToStage) {
        if (run.newEngine || m_offlineEnvironment) {
            if (run.selfDiscoveryList.isEmpty())
                return runEngineRoute(run);
            verified = 0;
        } else {
            verified = m_securityUtility->verifyComponents(run.stagingDirectory);
        }
    }
    // Runs after a failed copy or verification too, so the self-discovery files are dealt with
    // before each return below and before the engine route starts.
    if (!run.selfDiscoveryList.isEmpty())
        cleanSelfDiscoveryFiles(run);
    if (copied != MessageId::Success)
        return copied;
    if (nothingToStage)
        return MessageId::Success;
    if (verified == 0)
        return runEngineRoute(run);
    return componentSignatureFailure(run);
}

// A failed deletion is logged and the cleanup goes on; the caller is told nothing, so leftovers do
// not change the result it returns.
void CStageCommandExecutor::cleanSelfDiscoveryFiles(const StageRun &run)
{
    const QDir staging(run.stagingDirectory);
    const QStringList bundles =
        staging.entryList({QStringLiteral("bp*.xml")}, QDir::Files | QDir::NoDotAndDotDot, QDir::Name | QDir::IgnoreCase);
    if (!bundles.isEmpty() && !CGlobal::deleteFile(staging.filePath(bundles.first())))
        VEK_LOG(LogLevel::Error, QStringLiteral("Failed to delete %1.").arg(QStringLiteral("bp*.xml")));
    const QString database = staging.filePath(QStringLiteral("db"));
    if (QFileInfo(database).isDir() && !CGlobal::removeDirectoryRecursively(database))
        VEK_LOG(LogLevel::Error, QStringLiteral("Failed to delete %1.").arg(database));
    for (const QString &name : run.selfDiscoveryList) {
        // The short circuit keeps a name that isPlainFileName rejects away from deleteFile; it is
        // logged as a failure, and its _conf directory is left alone as well.
        if (!CGlobal::isPlainFileName(name) || !CGlobal::deleteFile(staging.filePath(name)))
            VEK_LOG(LogLevel::Error, QStringLiteral("Failed to delete %1.").arg(name));
        // The text before the first dot counts: cp0123.exe gives cp0123_conf, and a.b.rpm gives
        // a_conf.
        const QString configuration = staging.filePath(name.section(QLatin1Char('.'), 0, 0) + QStringLiteral("_conf"));
        if (CGlobal::isPlainFileName(name) && QFileInfo(configuration).isDir() &&
            !CGlobal::removeDirectoryRecursively(configuration))
            VEK_LOG(LogLevel::Error, QStringLiteral("Failed to delete %1.").arg(configuration));
    }
}

void CStageCommandExecutor::clearStagingAfterSignatureFailure()
{
    if (m_clearStagingExecutor->execute() == 0)
        VEK_LOG(LogLevel::Info,
                QStringLiteral("Successfully cleared staging directory after component signature verify failure\n"));
    else
        VEK_LOG(LogLevel::Info, QStringLiteral("Could not clear the staging directory after stage failure\n"));
}

// The status record comes first. If it cannot be written, its non-zero result is returned instead
// of the signature failure, no message is shown and the staging directory is not cleared.
int CStageCommandExecutor::componentSignatureFailure(StageRun &run)
{
    QList<int> ids;
    QList<QStringList> arguments;
    const int recorded = setStatusFromReturnCode(kStageFailed, MessageId::CompSecurityVerficationFailed, ids, false,
                                                 arguments, QString());
    run.engineStaged = false;
    if (recorded != 0)
        return recorded;
    displayMessage(kSignatureFailureText, false, true, MessageKind::Error, 0);
    clearStagingAfterSignatureFailure();
    return MessageId::CompSecurityVerficationFailed;
}

// Runs the engine, or in direct deploy takes over the stored self-update values, then settles the
// components and writes the inventory record. A timeout or a failed engine run returns before
// those last two steps, so neither writes an inventory record.
int CStageCommandExecutor::runEngineRoute(StageRun &run)
{
    displayMessage(QStringLiteral("Analyzing applicable components..."), false, true, MessageKind::Info, 0);
    QString version;
    const bool versionRead = run.engine->getQUORLVersion(version) == 0;
    // An unreadable version stays empty in the run, and so in the inventory's BundleVersion, while
    // the settings get the text Unknown.
    run.bundleVersion = versionRead ? version : QString();
    metadataInterface()->setString(SETTINGS_NAMESPACE, QStringLiteral("UriBaselineVersion"),
                                   versionRead ? version : QStringLiteral("Unknown"));

    if (QFileInfo(run.stagingDirectory + QStringLiteral("/db/BaselineDB.pdb")).isFile()) {
        QString workDirectory;
        if (!run.engine->getDORNWorkDirectory(workDirectory) || !run.engine->removeDatabaseJournalFiles(workDirectory))
            VEK_LOG(LogLevel::Info, QStringLiteral("Unable to remove .pdb-wal and .pdb-shm files\n"));
    }

    run.selfUpdate = false;
    run.higherVersion = true;
    run.agentComponentName.clear();
    const int remaining = STAGE_TIME_ALLOWANCE_MS - g_stageTimer.elapsed();
    VEK_LOG(LogLevel::Info, QStringLiteral("Remaining time = %1").arg(remaining));

    // Preset to the timeout, so a skipped start falls into the timeout branch below, in direct
    // deploy as well. With an allowance of 120 minutes and 116 elapsed, 240000 ms remain, which is
    // not more than 300000, so the engine is not started; exactly 300000 is also too little.
    int engineResult = MessageId::StagingTimeOutOccurred;
    if (remaining > kMinimumEngineTimeMs) {
        if (!run.directDeploy) {
            setGranularStatus(MessageId::LaunchDORNStaging, QString(), false);
            engineResult = run.engine->stage(run.installSet, run.selfUpdate, run.agentComponentName, remaining);
            VEK_LOG(LogLevel::Info, QStringLiteral("selfupdateflag=%1 vekcomponentname=%2")
                                        .arg(run.selfUpdate)
                                        .arg(run.agentComponentName));
            const bool failed = run.engine->hasFailedDependencies();
            setFailedDependencies(failed, failed ? run.engine->getFailedDependencyComponents() : m_failedDependencyComponents);
        } else {
            // Direct deploy does not call the engine's stage: the self-update values come from the
            // agent's metadata, the install set stays as the pattern copy left it, and RunSuccess
            // passes the check below.
            run.selfUpdate = metadataInterface()->getBool(AGENT_NAMESPACE, QStringLiteral("IsSelfUpdate"));
            run.agentComponentName = metadataInterface()->getString(AGENT_NAMESPACE, QStringLiteral("VEKCompName"));
            VEK_LOG(LogLevel::Info,
                    QStringLiteral("ISSELFUPDATE=%1 VEKCOMPNAME=%2").arg(run.selfUpdate).arg(run.agentComponentName));
            engineResult = CTALVDORNAdapter::RunSuccess;
        }
    }
    VEK_LOG_AUDIT(LogLevel::Info, QStringLiteral("stage() returned retCode=%1").arg(engineResult), kAuditStage);

    if (engineResult != CTALVDORNAdapter::RunSuccess && engineResult != CTALVDORNAdapter::RunSuccessRebootRequired &&
        engineResult != CTALVDORNAdapter::RunAlreadyUpToDate) {
        // A local copy, because setStageStatus takes the state by reference and may rewrite it to
        // Scheduled.
        QString state = kStageFailed;
        const int elapsed = g_stageTimer.elapsed();
        // Once the allowance is used up, any failing result is reported as a timeout, whatever the
        // engine answered. A successful result does not get here, so finishing late is not a
        // failure by itself. The logged minutes are rounded down: 7259999 ms gives 120.
        if (engineResult == MessageId::StagingTimeOutOccurred || elapsed > STAGE_TIME_ALLOWANCE_MS) {
            VEK_LOG(LogLevel::Error, QStringLiteral("TimeOut occured; total time elapsed = %1 minutes, staging allowed "
                                                    "time = 120 minutes")
                                         .arg(elapsed / 60000));
            return setStageStatus(state, QStringLiteral("DORN Inventory could not be completed successfully because of "
                                                        "time out occured; Staging Failed"),
                                  MessageId::StagingTimeOutOccurred, false, NoGranularId);
        }
        return setStageStatus(state, QStringLiteral("DORN Inventory could not be completed successfully; Staging Failed"),
                              run.newEngine ? MessageId::DORNInventoryFailed : MessageId::TALVDORNInventoryFailed, false,
                              NoGranularId, QStringList(), run.engine->parseLastRunExecutionDetails());
    }
    // The settling is evaluated first as an argument, so the stage outcome is recorded before the
    // inventory is read. The inventory step follows a failed settling too and can still replace
    // the result.
    return writeInventoryRecord(run, settleStagedComponents(run));
}

int CStageCommandExecutor::recordNothingApplicable()
{
    VEK_LOG(LogLevel::Info,
            QStringLiteral("Components are not applicable/up to date; moving the deploy status to activated\n"));
    displayMessage(QStringLiteral("No applicable components found"), false, true, MessageKind::Info, 0);
    QString state = kActivated;
    return setStageStatus(state, QStringLiteral("Moving the firmware Install state to activated as the server is "
                                                "up-to-date"),
                          MessageId::Success, true, NoGranularId);
}

// The step depends on where the packages are. For a bundle run or offline they are copied into
// staging; otherwise, online with an older engine and no database, the pattern copy already put
// them there, so the inapplicable ones are deleted. Direct deploy only handles a self-update
// component. The install set is tested again after these steps, because an empty set must end as
// Activated, not Staged.
int CStageCommandExecutor::settleStagedComponents(StageRun &run)
{
    if (run.installSet.isEmpty())
        return recordNothingApplicable();
    const bool olderOnlineWithoutDatabase = !run.newEngine && !m_offlineEnvironment && !run.baselineDatabaseUsed;
    // The packages of the pattern copy were checked before the engine ran.
    bool verify = true;
    if (!run.directDeploy && (run.runFromBundle || m_offlineEnvironment)) {
        const int copied = copyApplicableComponents(run.installSet, run.stagingDirectory, run.engineDirectory,
                                                    run.agentComponentName, run.selfUpdate, run.higherVersion);
        // Tested before the copy result, so an empty set ends as nothing applicable even when the
        // copy reported an error.
        if (run.installSet.isEmpty())
            return recordNothingApplicable();
        if (copied != 0) {
            QString state = kStageFailed;
            return setStageStatus(state, QStringLiteral("Components could not be copied to staging "
                                                        "directory/swpackages; Staging Failed"),
                                  MessageId::FileCopyError, false, NoGranularId);
        }
    } else if (!run.directDeploy && olderOnlineWithoutDatabase) {
        if (deleteInapplicableComponents(run.stagingDirectory, run.installSet) != 0)
            VEK_LOG(LogLevel::Info, QStringLiteral("Failed to delete inapplicable components"));
        if (run.selfUpdate)
            handleSelfUpdateComponent(run.selfUpdate, run.agentComponentName, run.installSet, run.stagingDirectory,
                                      run.higherVersion);
        if (run.installSet.isEmpty())
            return recordNothingApplicable();
        verify = false;
    } else if (run.directDeploy && run.selfUpdate) {
        handleSelfUpdateComponent(run.selfUpdate, run.agentComponentName, run.installSet, run.stagingDirectory,
                                  run.higherVersion);
        if (run.installSet.isEmpty())
            return recordNothingApplicable();
    }

    // Covers only an older engine with a baseline database. In the other cases a signature failure
    // can still come from getInventoryResults in writeInventoryRecord.
    if (verify && !run.newEngine && run.baselineDatabaseUsed && m_securityUtility->verifyComponents(run.stagingDirectory) != 0)
        return componentSignatureFailure(run);

    const QString text =
        QStringLiteral("Staged %1 components to [%2]").arg(run.installSet.size()).arg(run.stagingDirectory);
    VEK_LOG_AUDIT(LogLevel::Info, text, kAuditStage);
    // In direct deploy IsSelfUpdate is an input, read in runEngineRoute, so it is not written
    // back. Otherwise it is written each time, false included, which replaces the value of an
    // earlier stage.
    if (!metadataInterface()->getBool(SETTINGS_NAMESPACE, QStringLiteral("DirectDeploy")))
        metadataInterface()->setBool(AGENT_NAMESPACE, QStringLiteral("IsSelfUpdate"), run.selfUpdate);
    if (run.selfUpdate && run.higherVersion) {
        metadataInterface()->setString(AGENT_NAMESPACE, QStringLiteral("VEKCompName"), run.agentComponentName);
        metadataInterface()->setString(AGENT_NAMESPACE, QStringLiteral("SelfUpdateStatus"), QStringLiteral("Pending"));
    }
    const QString allowed = metadataInterface()->getString(SETTINGS_NAMESPACE, QStringLiteral("UpdateSubOperationAllowed"));
    const QString mode = metadataInterface()->getString(AGENT_NAMESPACE, QStringLiteral("Mode"));
    QString state = kStaged;
    // The state passed is Staged either way; only the message ID differs. With Mode AutoStage and
    // the allowed operations Stage,Deploy, both tests ignoring case, the code is
    // HigherVEKModeIsNeeded instead of Success.
    if (mode.compare(QStringLiteral("autostage"), Qt::CaseInsensitive) == 0 &&
        allowed.contains(QStringLiteral("Deploy"), Qt::CaseInsensitive)) {
        VEK_LOG(LogLevel::Info, QStringLiteral("Higher VEK mode is needed to proceed to deployment"));
        return setStageStatus(state, text, MessageId::HigherVEKModeIsNeeded, false, NoGranularId);
    }
    return setStageStatus(state, text, MessageId::Success, false, NoGranularId);
}

// Adds times and versions to the engine's inventory and stores it. A signature failure reported by
// the read overrides the incoming result, even when Staged was recorded just before. After any
// other read failure nothing is stored and the incoming result is returned unchanged.
int CStageCommandExecutor::writeInventoryRecord(StageRun &run, int result)
{
    CTALVToolsSystemInventoryNS inventory;
    const int read = run.engine->getInventoryResults(inventory);
    const QDateTime endTime = CClock::instance().now();

    int generation = 0;
    float firmware = 0;
    QString velmVersion;
    // A failed read leaves VelmVersion empty. Generation 5 with firmware 2.1 gives "Velm5 2.10".
    if (metadataInterface()->getVelmFirmwareVersion(generation, firmware, false) == 0)
        velmVersion = QStringLiteral("Velm%1 %2").arg(generation).arg(double(firmware), 0, 'f', 2);
    QString productName;
    QString productVersion;
    CGlobal::getHypervisorVersion(productName, productVersion);

    // Integer division drops the part below a second: 90999 ms gives 90.
    const qint64 seconds = run.startTime.msecsTo(endTime) / 1000;
    const QString format = QStringLiteral("yyyyMMddHHmmss");
    inventory.setLongLong(QStringLiteral("TotalStageTimeInSecs"), seconds);
    inventory.setString(QStringLiteral("StageStartTime"), run.startTime.toString(format));
    inventory.setString(QStringLiteral("StageEndTime"), endTime.toString(format));
    inventory.setString(QStringLiteral("BundleVersion"), run.bundleVersion);
    inventory.setString(QStringLiteral("VelmVersion"), velmVersion);
    inventory.setString(QStringLiteral("OSVersion"), productName + QLatin1Char(' ') + productVersion);
    VEK_LOG_AUDIT(LogLevel::Info, QStringLiteral("Total stage time - %1").arg(seconds), kAuditStage);

    if (read == 0) {
        VEK_LOG(LogLevel::Info, QStringLiteral("Updating inventory results to systeminventory"));
        if (metadataInterface()->setTALVToolsSystemInventoryNS(inventory) != 0)
            VEK_LOG(LogLevel::Error, QStringLiteral("Updating inventory results to systeminventory failed"));
    } else if (read == MessageId::CompSecurityVerficationFailed) {
        VEK_LOG(LogLevel::Error,
                QStringLiteral("Inventory Results reported signature verification failures, Staging will fail"));
        QList<int> ids;
        QList<QStringList> arguments;
        // Unlike in componentSignatureFailure, the result of this record is not looked at: the
        // message, the clearing and the failure code follow in any case.
        setStatusFromReturnCode(kStageFailed, MessageId::CompSecurityVerficationFailed, ids, false, arguments, QString());
        displayMessage(kSignatureFailureText, false, true, MessageKind::Error, 0);
        clearStagingAfterSignatureFailure();
        return MessageId::CompSecurityVerficationFailed;
    }
    return result;
}
