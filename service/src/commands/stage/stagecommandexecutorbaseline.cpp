// The first stretch of a stage: the baseline image. The URI is checked, the image brought
// onto the host through the controller's virtual media (retried as the settings say) or, in
// the offline deployment image, taken from its boot medium "/mnt/boot"; then the bundle
// directory, the engine generation, the baseline database and the directory the engine's
// source is taken from are decided, and the engine adapter is built.
//
// The URI may carry a user and password: only its masked form is shown, logged or stored;
// the mounter alone gets it whole.
#include "stagecommandexecutor.h"

#include "constants.h"
#include "controllertime.h"
#include "global.h"
#include "globalsstage.h"
#include "logger.h"
#include "messageid.h"
#include "restresultcode.h"
#include "stagingdirectory.h"
#include "systempath.h"
#include "talvdornadapter.h"
#include "vekmetadatainterface.h"

#include <QDir>
#include <QFileInfo>


namespace {

const QString kDvd = QStringLiteral("DVD");
const QString kOfflineBootMedium = QStringLiteral("/mnt/boot");
const QString kBaselineDatabase = QStringLiteral("BaselineDB.pdb");

bool isBaselineUri(const QString &uri)
{
    return (uri.startsWith(QLatin1String("http://"), Qt::CaseInsensitive) ||
            uri.startsWith(QLatin1String("https://"), Qt::CaseInsensitive)) &&
           uri.endsWith(QLatin1String(".iso"), Qt::CaseInsensitive);
}

// The first mounted path's "packages", else its "talv/swpackages"; "" when none has either.
QString findBundleDirectory(const QStringList &mountedPaths)
{
    for (const QString &mounted : mountedPaths) {
        const QString path = sysPath(mounted);
        if (QFileInfo(path + QStringLiteral("/packages")).isDir())
            return path + QStringLiteral("/packages");
        if (QFileInfo(path + QStringLiteral("/talv/swpackages")).isDir())
            return path + QStringLiteral("/talv/swpackages");
    }
    return QString();
}

// The retry delay comes with the settings from the controller: within the bound of controller
// times.
int sleepTimeMs(int seconds)
{
    return static_cast<int>(ControllerTime::boundedMs(seconds));
}

}  // namespace

bool CStageCommandExecutor::acquireBaselineImage(StageRun &run)
{
    QString failed = QStringLiteral("StageFailed");
    if (!isBaselineUri(run.baselineUri)) {
        run.result = setStageStatus(failed, QStringLiteral("Invalid baselineuri provided. Staging failed"),
                                    MessageId::InvalidBaselineUri, false, MessageId::InvalidBaselineUriDetail,
                                    {run.maskedUri});
        return false;
    }

    const int retries = qMax(m_metadataInterface->getInteger(SETTINGS_NAMESPACE, QStringLiteral("StageRetryCount")), 0);
    const int delaySeconds = m_metadataInterface->getInteger(SETTINGS_NAMESPACE, QStringLiteral("StageRetryDelay"));
    int mounted = 0;
    if (!m_offlineEnvironment) {
        int remaining = retries;
        for (int attempt = 1;; ++attempt) {
            displayMessage(QStringLiteral("Mounting Baseline URI %1...").arg(run.maskedUri), true, true,
                           MessageKind::Info, 0);
            VEK_LOG_AUDIT(LogLevel::Info, QStringLiteral("Baseline URI [%1] mount attempt %2 retry count %3\n")
                                              .arg(CGlobal::lastPathComponent(run.maskedUri))
                                              .arg(attempt)
                                              .arg(remaining),
                          7);
            run.mountedPaths.clear();
            mounted = run.mounter.mountISO(run.baselineUri, run.mountedPaths, kDvd);
            if (mounted == RestResultCode::MediaConnectionsTaken)
                displayMessage(QStringLiteral("Velm Virtual Media is busy"), true, true, MessageKind::Info, 0);
            if (mounted == 0 || remaining == 0)
                break;
            setGranularStatus(MessageId::VirtualMediaMountRetry, QString(), true);
            displayMessage(QStringLiteral("Mount attempt failed sleeping for %1 seconds before retry %2 out of total %3 "
                                          "retries.")
                               .arg(delaySeconds)
                               .arg(attempt)
                               .arg(retries),
                           true, true, MessageKind::Info, 0);
            --remaining;
            CGlobal::sleepMilliseconds(sleepTimeMs(delaySeconds));
        }
    } else {
        VEK_LOG(LogLevel::Info, QStringLiteral("Staging operation being performed in Offline Mode. Mounting of ISO will be "
                                               "skipped"));
        run.mountedPaths = QStringList{kOfflineBootMedium};
    }
    setGranularStatus(MessageId::VirtualMediaMountSuccesfull, QString(), true);
    if (mounted != 0) {
        run.result = setStageStatus(failed, QStringLiteral("ISO Mounting failed; Staging Failed"),
                                    mounted == RestResultCode::MediaConnectionsTaken ? MessageId::VirtualMediaBusy
                                                                                : MessageId::VirtualMediaMountingFailed,
                                    false, NoGranularId);
        return false;
    }
    run.imageMounted = true;
    if (m_offlineEnvironment)
        VEK_LOG_AUDIT(LogLevel::Info, QStringLiteral("ISO already mounted in Offline Mode."), 7);
    else
        VEK_LOG_AUDIT(LogLevel::Info,
                      QStringLiteral("Mounting ISO successful; mounted at %1\n").arg(run.mountedPaths.value(0)), 7);

    run.bundleDirectory = findBundleDirectory(run.mountedPaths);
    run.stagingDirectory = m_metadataInterface->getString(AGENT_NAMESPACE, QStringLiteral("StagingDirectory"));
    // The staging directory is resolved once and made (or taken over) only by the staging rule;
    // the stage then works on the resolved directory. One the rule refuses is left as it is
    // here, and the engine's preparation ends the stage for it.
    QString resolvedStaging;
    QString stagingReason;
    const bool stagingReady = CStagingDirectory::prepare(run.stagingDirectory, CStagingDirectory::Use::CreateOrTakeOver,
                                                         resolvedStaging, stagingReason)
                              == CStagingDirectory::Outcome::Ready;
    if (stagingReady)
        run.stagingDirectory = resolvedStaging;
    // Without a bundle directory there is no build file to read (and no directory to list).
    run.newEngine = !run.bundleDirectory.isEmpty() && CTALVDORNAdapter::isDORNBuildFileValid(run.bundleDirectory);

    const QString imageDb = run.bundleDirectory + QStringLiteral("/db");
    if (stagingReady && !run.bundleDirectory.isEmpty() && QFileInfo(imageDb).isDir() && !run.newEngine
        && !m_offlineEnvironment) {
        const QString stagingDb = run.stagingDirectory + QStringLiteral("/db");
        if (!CGlobal::copyDirectory(imageDb, stagingDb, {kBaselineDatabase}, false, false, false, QStringList(),
                                    STAGE_TIME_ALLOWANCE_MS)) {
            VEK_LOG(LogLevel::Error, QStringLiteral("Copying BaselineDB.pdb file to staging directory failed."));
        } else if (QFileInfo(stagingDb + QLatin1Char('/') + kBaselineDatabase).isFile()) {
            if (readSelfDiscoveryComponents(run.selfDiscoveryList, stagingDb + QLatin1Char('/') + kBaselineDatabase,
                                            run.bundleDirectory) == 0) {
                run.baselineDatabaseUsed = true;
            } else {
                run.selfDiscoveryList.clear();
                VEK_LOG(LogLevel::Info, QStringLiteral("Unable to read self discovery components from BaselineDB.pdb, "
                                                       "all components will be downloaded."));
            }
        }
    }
    // The engine's source: the image, except for an older engine staged online without its
    // baseline database, whose components are copied into the staging directory first.
    const bool sourceInImage = run.newEngine || run.baselineDatabaseUsed || m_offlineEnvironment;
    run.engineDirectory = sourceInImage ? run.bundleDirectory : run.stagingDirectory;
    run.runFromBundle = run.newEngine || run.baselineDatabaseUsed;

    // Only the verified copy in the staging directory ever runs; the image is the source.
    run.engine = std::make_shared<CTALVDORNAdapter>(run.stagingDirectory, run.engineDirectory, m_metadataInterface,
                                                    m_offlineEnvironment, run.newEngine);
    VEK_LOG(LogLevel::Info, QStringLiteral("talvdornPath=%1").arg(run.bundleDirectory));
    if (run.bundleDirectory.isEmpty() || run.engine->isValidQUORLISO(run.bundleDirectory) != 0) {
        if (run.bundleDirectory.isEmpty())
            VEK_LOG(LogLevel::Error, QStringLiteral("Bundle XML file is not found in this ISO; ISO is not a valid QUORL"));
        run.result = setStageStatus(failed, QStringLiteral("Mounted ISO is not an QUORL image\nStaging Failed"),
                                    MessageId::BaselineUriIsNotAnQUORL, false, MessageId::BaselineUriIsNotAnQUORLDetail,
                                    {run.maskedUri});
        return false;
    }
    return true;
}
