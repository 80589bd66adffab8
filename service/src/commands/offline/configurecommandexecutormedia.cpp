// CONFIGURE: the staging run. The floppy image of the task settings is found on the host's USB
// mounts or brought in through the controller's virtual media (three attempts, a minute apart),
// and its top-level files are copied into the signature folder.
#include "configurecommandexecutor.h"

#include "clock.h"
#include "constants.h"
#include "global.h"
#include "globals.h"
#include "isomounter.h"
#include "logger.h"
#include "moxadapter.h"
#include "systempath.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

namespace {

// Fills the signature folder from a floppy image, preferring a medium the host already sees over
// one fetched by URI. runStaging looks at the USB mounts first, goes through dismountFloppy and
// mountFloppyAndLocate only when that gives no mount point, and hands the path found to
// copyFloppyContents. An empty mount point is the signal for failure between these steps. They
// share m_mounter, created by whichever method needs it first, and m_floppyInserted, which tells
// the failure path that an image has to be taken away again.
const QString kFloppy = QStringLiteral("Floppy");

QStringList floppySignatureFiles() { return {BIOS_ACTUATOR_SIGNATURE, LOCAL_STORAGE_ACTUATOR_SIGNATURE}; }

}  // namespace

QString CConfigureCommandExecutor::getStagingDirectoryPath() const
{
    return g_logDirectory.path() + QLatin1Char('/') + QStringLiteral("stagingdirectory");
}

QString CConfigureCommandExecutor::getFloppyUri()
{
    const HIntentList tasks = readTaskSettings();
    // The first task with a non-empty SourceUri decides the image, whatever its type; later tasks
    // are not looked at. A null task, or one without Properties or BaselineSettings, gives an
    // empty URI and is passed over.
    for (const HSharedPtr &task : tasks) {
        const HSharedPtr properties = task ? task->getHIntent(QStringLiteral("Properties")) : HSharedPtr();
        const HSharedPtr settings = properties ? properties->getHIntent(QStringLiteral("BaselineSettings")) : HSharedPtr();
        const QString uri = settings ? settings->getString(QStringLiteral("SourceUri")) : QString();
        if (!uri.isEmpty()) {
            // The URI may carry credentials: logged masked.
            QString shown = uri;
            CGlobal::maskUriCredentials(shown);
            VEK_LOG(LogLevel::Info, QStringLiteral("Floppy URI found = [%1]").arg(shown));
            return uri;
        }
    }
    VEK_LOG(LogLevel::Error, QStringLiteral("Floppy URI not found in TaskSettings."));
    return QString();
}

int CConfigureCommandExecutor::mountFloppy()
{
    const QString uri = getFloppyUri();
    if (uri.isEmpty())
        return 1;
    const bool web = uri.startsWith(QLatin1String("http://"), Qt::CaseInsensitive) ||
                     uri.startsWith(QLatin1String("https://"), Qt::CaseInsensitive);
    // Both tests ignore case, so a name ending in ".IMG" passes, but "a.img?x=1" does not end in
    // ".img" and is refused before any attempt or wait.
    if (!web || !uri.endsWith(QLatin1String(".img"), Qt::CaseInsensitive))
        return 1;
    QString shown = uri;
    CGlobal::maskUriCredentials(shown);
    if (!m_mounter)
        m_mounter = std::make_unique<CIsoMounter>(m_moxAdapter);
    // Every non-zero result is retried alike; 29 only adds a log line. With three attempts the
    // wait falls after the first and the second, so a complete failure costs two minutes on top of
    // the attempts themselves.
    for (int attempt = 1; attempt <= MountAttempts; ++attempt) {
        VEK_LOG(LogLevel::Info, QStringLiteral("Floppy URI [%1] mount attempt %2 retry count %3\n")
                                    .arg(shown)
                                    .arg(attempt)
                                    .arg(MountAttempts));
        QStringList mountPaths;
        const int result = m_mounter->mountISO(uri, mountPaths, kFloppy);
        if (result == 0) {
            VEK_LOG(LogLevel::Info, QStringLiteral("Successfully mounted the floppy drive."));
            m_floppyInserted = true;
            return 0;
        }
        if (result == 29)
            VEK_LOG(LogLevel::Info, QStringLiteral("Velm Virtual Media is busy."));
        if (attempt == MountAttempts)
            break;
        VEK_LOG(LogLevel::Info, QStringLiteral("Mount attempt failed sleeping for %1 seconds before retry %2 out of "
                                               "total %3 retries.")
                                    .arg(MountRetryWaitMs / 1000)
                                    .arg(attempt + 1)
                                    .arg(MountAttempts));
        CGlobal::sleepMilliseconds(MountRetryWaitMs);
    }
    return 1;
}

QString CConfigureCommandExecutor::mountFloppyAndLocate()
{
    if (mountFloppy() != 0)
        return QString();
    QString mountPoint;
    // A successful insert gives no path, so the USB mounts are searched again for the signature
    // files. The return value is not needed here: a mountPoint left empty already means failure to
    // runStaging.
    m_mounter->getUSBMountPoints(mountPoint, floppySignatureFiles());
    return mountPoint;
}

int CConfigureCommandExecutor::dismountFloppy()
{
    if (!m_mounter)
        m_mounter = std::make_unique<CIsoMounter>(m_moxAdapter);
    // The mounter is asked first because it may also hold a mount on the host. Only when it fails
    // is the image ejected directly through the controller, and the result is then that of the
    // eject.
    int result = m_mounter->unmountISO(kFloppy);
    if (result != 0) {
        QString etag;
        result = m_moxAdapter->ejectVirtualMedia(kFloppy, etag);
    }
    return result;
}

bool CConfigureCommandExecutor::copyFloppyContents(const QString &mountPoint)
{
    VEK_LOG(LogLevel::Info, QStringLiteral("The Floppy image has been successfully mounted on [%1]").arg(mountPoint));
    const QDir source(sysPath(mountPoint));
    const QStringList names = source.entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                                               QDir::Unsorted);
    const QString folder = sysPath(CONFIGURE_SIGNATURE_FOLDER);
    // Emptying comes before the copy because verifySignature considers each ".pub" file in this
    // folder, so keys and signatures of an earlier staging must not stay. A medium without plain
    // files still returns true and leaves the folder empty.
    if (!emptyDirectory(folder))
        return false;
    // The names are copied as they are, never read as patterns; only plain files of the top
    // level count (no sub-folders, no links).
    for (const QString &name : names) {
        const QFileInfo entry(source.absoluteFilePath(name));
        // isFile() follows links, so without the isSymLink() test a link to a file elsewhere would
        // be copied as if it were on the medium.
        if (entry.isSymLink() || !entry.isFile() || !CGlobal::isPlainFileName(name))
            continue;
        const QString target = QDir(folder).absoluteFilePath(name);
        // The first file that cannot be copied ends the copy; the files already copied stay in the
        // folder until the next staging empties it.
        if (!CGlobal::copyFileWithRetry(entry.absoluteFilePath(), target, true))
            return false;
        QFile copied(target);
        if (!copied.setPermissions(copied.permissions() | QFileDevice::ExeOwner))
            return false;
    }
    return true;
}

int CConfigureCommandExecutor::runStaging()
{
    QString mountPoint;
    if (!m_mounter)
        m_mounter = std::make_unique<CIsoMounter>(m_moxAdapter);
    // The two answers are read separately. A non-empty mountPoint means the signature files were
    // found; with an empty one, the return value separates no medium at all (mount at once) from a
    // medium without the files (clear the drive first).
    const bool usbPresent = m_mounter->getUSBMountPoints(mountPoint, floppySignatureFiles());
    bool dismountAtEnd = true;
    if (!mountPoint.isEmpty()) {
        // This medium was mounted before the run began, so it is left as it was found.
        dismountAtEnd = false;
    } else if (!usbPresent) {
        VEK_LOG(LogLevel::Info, QStringLiteral("VEK will mount the correct image available in TaskSettings."));
        mountPoint = mountFloppyAndLocate();
    } else {
        VEK_LOG(LogLevel::Info, QStringLiteral("Required files are not available at mounted location."));
        QString etag;
        // The USB medium seen by the host need not be the controller's virtual floppy. When the
        // controller reports none, there is nothing to dismount and the image can be inserted
        // directly.
        if (!m_moxAdapter->getVirtualMediaStatus(kFloppy, etag)) {
            VEK_LOG(LogLevel::Info, QStringLiteral("Velm Virtual Media USB/Floppy is not mounted, dismount not required."));
            VEK_LOG(LogLevel::Info, QStringLiteral("VEK will mount the correct image available in TaskSettings."));
            mountPoint = mountFloppyAndLocate();
        } else {
            VEK_LOG(LogLevel::Info, QStringLiteral("VEK will dismount the existing image."));
            if (dismountFloppy() == 0) {
                CGlobal::sleepMilliseconds(DismountWaitMs);
                VEK_LOG(LogLevel::Info, QStringLiteral("Floppy dismounted successfully"));
                VEK_LOG(LogLevel::Info, QStringLiteral("VEK will mount the correct image available in TaskSettings."));
                mountPoint = mountFloppyAndLocate();
            } else {
                // mountPoint stays empty here, so this case leaves through the common failure exit
                // below.
                VEK_LOG(LogLevel::Error,
                        QStringLiteral("Dismounting the existing path failed. Cannot continue with configure."));
            }
        }
    }
    if (mountPoint.isEmpty()) {
        // An image this run brought in is taken away again.
        if (m_floppyInserted)
            dismountFloppy();
        VEK_LOG(LogLevel::Error,
                QStringLiteral("Staging for configuration operation failed. The discovered floppy path is incorrect"));
        return 1;
    }
    VEK_LOG(LogLevel::Info, QStringLiteral("Floppy location = %1").arg(mountPoint));
    // From here on a failure is recorded instead of returned, so that the dismount at the end is
    // reached even after a failed copy.
    int result = 0;
    if (!QDir().mkpath(sysPath(CONFIGURE_SIGNATURE_FOLDER))) {
        VEK_LOG(LogLevel::Error,
                QStringLiteral("The creation of the signature folder failed. Cannot continue with configure."));
        result = 1;
    } else if (copyFloppyContents(mountPoint)) {
        VEK_LOG(LogLevel::Info,
                QStringLiteral("The contents of the floppy image have been copied from %1 to /opt/vek/signature_files")
                    .arg(mountPoint));
    } else {
        VEK_LOG(LogLevel::Error, QStringLiteral("The copy of signature files from [%1] failed. Signature verification "
                                                "will fail during configure.")
                                     .arg(mountPoint));
        result = 1;
    }
    if (dismountAtEnd) {
        if (dismountFloppy() == 0) {
            VEK_LOG(LogLevel::Info, QStringLiteral("Floppy dismounted successfully"));
        } else {
            VEK_LOG(LogLevel::Info, QStringLiteral("Dismounting the Floppy failed."));
            // A floppy that cannot be removed makes the run fail even when the files were copied.
            result = 1;
        }
    }
    return result;
}
