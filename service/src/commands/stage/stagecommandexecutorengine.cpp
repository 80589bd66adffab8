// The second stretch of a stage: the deployment engine. The image must carry the engine; the
// staging directory is made and checked for room; the engine is copied out of the image within
// the stage allowance and verified; only then is the staged copy asked for its version, and
// engines that are too old are refused. The stage's middle ends with component selection.
#include "stagecommandexecutor.h"

#include "clearstagingdirectorycommandexecutor.h"
#include "global.h"
#include "globalsstage.h"
#include "logger.h"
#include "messageid.h"
#include "securityutility.h"
#include "securityutilitylinux.h"
#include "stagingdirectory.h"
#include "talvdornadapter.h"
#include "vekmetadatainterface.h"

#include <QDir>
#include <QFileInfo>

namespace {

const QString kStageFailed = QStringLiteral("StageFailed");
const QString kCatalogue = QStringLiteral("DORNRegistryEN.json");

}  // namespace

int CStageCommandExecutor::stageBaseline(StageRun &run)
{
    if (!acquireBaselineImage(run) || !prepareEngine(run))
        return run.result;
    return selectComponents(run);
}

bool CStageCommandExecutor::prepareEngine(StageRun &run)
{
    QString state = kStageFailed;
    const auto stop = [&run](int recorded) {
        run.engineStaged = false;
        run.result = recorded;
        return false;
    };
    // A copy that failed: within the allowance a copy error, beyond it the stage's time-out.
    const auto copyFailed = [&] {
        const int elapsed = g_stageTimer.elapsed();
        if (elapsed <= STAGE_TIME_ALLOWANCE_MS)
            return stop(setStageStatus(state, QStringLiteral("DORN could not be copied to staging directory; Staging Failed"),
                                       MessageId::FileCopyError, false, NoGranularId));
        VEK_LOG(LogLevel::Error, QStringLiteral("TimeOut occured; total time elapsed = %1 minutes, staging allowed time = "
                                                "120 minutes")
                                     .arg(elapsed / 60000));
        return stop(setStageStatus(state, QStringLiteral("DORN could not be copied to staging directory in the alloted "
                                                         "time for Staging; Staging Failed"),
                                   MessageId::StagingTimeOutOccurred, false, NoGranularId));
    };
    // Verification failed: nothing of the engine stays in the staging directory.
    const auto unverified = [&] {
        const int recorded = setStageStatus(state, QStringLiteral("Signature verification of DORN files failed; Staging Failed"),
                                            MessageId::DORNSecurityVerficationFailed, false, NoGranularId);
        if (recorded == MessageId::DORNSecurityVerficationFailed) {
            if (m_clearStagingExecutor->execute() == 0)
                VEK_LOG(LogLevel::Info,
                        QStringLiteral("Successfully cleared staging directory after DORN signature verify failure\n"));
            else
                VEK_LOG(LogLevel::Info, QStringLiteral("Could not clear the staging directory after stage failure\n"));
        }
        return stop(recorded);
    };

    const QString executable =
        run.bundleDirectory + QStringLiteral("/x64/") + CTALVDORNAdapter::executableName(run.newEngine);
    if (!QFileInfo(executable).isFile())
        return stop(setStageStatus(state, QStringLiteral("Mounted QUORL does not contain DORN; Staging Failed"),
                                   MessageId::TALVDORNExecutionError, false, NoGranularId));

    // A missing staging directory is created by the staging rule alone (owner-only, marked as
    // the agent's own); an existing one must be the agent's.
    QString stagingDirectory;
    QString stagingReason;
    const CStagingDirectory::Outcome staging = CStagingDirectory::prepare(
        run.stagingDirectory, CStagingDirectory::Use::CreateOrTakeOver, stagingDirectory, stagingReason);
    if (staging == CStagingDirectory::Outcome::Ready)
        run.stagingDirectory = stagingDirectory;
    else
        displayMessage(staging == CStagingDirectory::Outcome::NotOurs
                           ? CStagingDirectory::notOursText(run.stagingDirectory)
                           : CStagingDirectory::refusedText(run.stagingDirectory, stagingReason),
                       true, true, MessageKind::Error, 0);
    if (staging != CStagingDirectory::Outcome::Ready)
        return stop(setStageStatus(state, QStringLiteral("Staging directory creation failed; stage failed"),
                                   MessageId::StagingDirectoryCreationFailed, false,
                                   MessageId::StagingDirectoryCreationFailedDetail, {run.stagingDirectory}));

    const QStringList coreFiles = coreEngineFiles(run.newEngine);
    const QStringList restFiles = restToolFiles(run.newEngine);
    const QStringList remainingFiles = remainingEngineFiles();

    const QString catalogue = run.bundleDirectory + QStringLiteral("/assets/") + kCatalogue;
    if (QFileInfo::exists(catalogue) &&
        !CGlobal::copyFileWithRetry(catalogue, run.stagingDirectory + QLatin1Char('/') + kCatalogue, false))
        VEK_LOG(LogLevel::Info, QStringLiteral("Failed to copy DORNRegistryEN.json to staging directory"));

    qint64 requiredBytes = 0;
    if (!hasDiskSpaceForDORN(run.bundleDirectory, coreFiles + remainingFiles, run.stagingDirectory, requiredBytes))
        return stop(setStageStatus(state, QStringLiteral("Insufficient available disk space to copy DORN files; Staging "
                                                         "Failed"),
                                   MessageId::InsufficientDiskSpace, false, MessageId::InsufficientDiskSpaceDetail,
                                   {run.stagingDirectory, QString::number(requiredBytes)}));
    run.engineStaged = true;

    if (copyDORNFiles(run.bundleDirectory, run.stagingDirectory, run.newEngine, coreFiles, restFiles) != 0)
        return copyFailed();
    if (m_securityUtility->verifyDORNFiles(run.stagingDirectory) != 0)
        return unverified();

    const int version = run.engine->getDORNVersion();
    switch (version) {
    case 0:
        break;
    case MessageId::DORNSecurityVerficationFailed:
        // The adapter checks the staged engine again before it starts it.
        return unverified();
    case MessageId::TALVDORNVersionMismatch:
        return stop(setStageStatus(state, QStringLiteral("Version of DORN in the baseline ISO is lower than 7.4; Staging "
                                                         "Failed"),
                                   version, false, NoGranularId));
    case MessageId::DORNVersionMismatchInHighSecurityMode:
        return stop(setStageStatus(state, QStringLiteral("Version of DORN in the baseline ISO is lower than 8.1.0; in "
                                                         "higher security modes, the minimum required version of DORN "
                                                         "is 8.1.0; Staging Failed"),
                                   version, false, NoGranularId));
    default:
        return stop(setStageStatus(state, QStringLiteral("Unable to execute DORN to verify DORN version; Staging Failed"),
                                   version, false, NoGranularId));
    }

    if (copyRemainingDORNFiles(run.bundleDirectory, run.stagingDirectory, run.newEngine, remainingFiles) != 0)
        return copyFailed();
    // The engine's REST tool, its channel library and the driver files are run or loaded by the
    // engine too: those the signed aggregate names must match it.
    if (CSecurityUtilityLinux::verifyEngineCompanions(run.stagingDirectory, run.newEngine) != 0)
        return unverified();
    return true;
}
