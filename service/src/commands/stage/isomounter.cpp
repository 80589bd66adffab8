#include "isomounter.h"

#include "executorsupport.h"
#include "global.h"
#include "logger.h"
#include "logtext.h"
#include "moxadapter.h"
#include "restresultcode.h"
#include "systempath.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>

#include <pwd.h>

namespace {

const int kMountListingTimeoutMs = 300000;
const int kInsertWaitMs = 15000;
const int kDeviceMountWaitMs = 5000;


// The lines of a mount listing: the bytes up to the first NUL as Latin-1, split at every CR
// and LF, empty lines dropped.
QStringList listingLines(const QByteArray &listing)
{
    const int nul = listing.indexOf('\0');
    const QString text = QString::fromLatin1(nul < 0 ? listing : listing.left(nul));
    return text.split(QRegularExpression(QStringLiteral("[\r\n]")), Qt::SkipEmptyParts);
}

// The mount path of a listing line ("device on path type fs (options)"): its third field
// split at single blanks; "" when it has fewer.
QString thirdField(const QString &line)
{
    const QStringList fields = line.split(QLatin1Char(' '));
    return fields.size() >= 3 ? fields.at(2) : QString();
}

// Whether a numeric option such as "uid=1000" names an account other than root.
bool namesAnotherAccount(const QString &option, const QLatin1String &key)
{
    return option.startsWith(key) && option.mid(key.size()) != QLatin1String("0");
}

// Whether the mount path lies in a user's own place of the desktop's mount helper
// ("/media/<user>/..." or "/run/media/<user>/...", <user> an account other than root).
bool belowAUsersMediaDirectory(const QString &path)
{
    for (const char *base : {"/media/", "/run/media/"}) {
        for (const QString &prefix : {QString::fromLatin1(base), sysPath(QString::fromLatin1(base))}) {
            if (!path.startsWith(prefix))
                continue;
            const QString rest = path.mid(prefix.size());
            const int slash = rest.indexOf(QLatin1Char('/'));
            if (slash <= 0)
                continue;
            struct passwd entry;
            struct passwd *found = nullptr;
            char buffer[16384];
            const QByteArray name = QFile::encodeName(rest.left(slash));
            if (::getpwnam_r(name.constData(), &entry, buffer, sizeof buffer, &found) == 0 && found
                && found->pw_uid != 0)
                return true;
        }
    }
    return false;
}

// Whether a listing line shows a block device that root mounted: the source is a kernel block
// device ("/dev/<name>" with "<name>" under "/sys/class/block"), not a loop device (whose
// backing file is whatever its maker chose), and nothing in the line says a user mounted it: a
// FUSE file system without "user_id=0", a "user=" or a "user_id=" other than 0, a "uid=" or
// "gid=" other than 0, the desktop's mount helper ("uhelper=udisks..."), or a mount path below
// a user's own media directory. The source of a FUSE mount is whatever text its user chose.
bool isRootBlockDeviceMount(const QString &line)
{
    const QStringList fields = line.split(QLatin1Char(' '));
    if (fields.size() < 6 || fields.at(1) != QLatin1String("on") || fields.at(3) != QLatin1String("type"))
        return false;
    const QString &device = fields.at(0);
    const QString name = device.mid(5);
    if (!device.startsWith(QLatin1String("/dev/")) || name.isEmpty() || name.contains(QLatin1Char('/'))
        || name == QLatin1String(".") || name == QLatin1String("..") || name.startsWith(QLatin1String("loop")))
        return false;
    if (belowAUsersMediaDirectory(fields.at(2)))
        return false;
    const QString type = fields.at(4);
    QString options = fields.at(5);
    if (!options.startsWith(QLatin1Char('(')) || !options.endsWith(QLatin1Char(')')))
        return false;
    options = options.mid(1, options.size() - 2);
    bool rootFuse = false;
    for (const QString &option : options.split(QLatin1Char(','))) {
        if (option.startsWith(QLatin1String("user=")) || option == QLatin1String("user")
            || option.startsWith(QLatin1String("uhelper=udisks")) || namesAnotherAccount(option, QLatin1String("uid="))
            || namesAnotherAccount(option, QLatin1String("gid=")))
            return false;
        if (option.startsWith(QLatin1String("user_id="))) {
            if (option != QLatin1String("user_id=0"))
                return false;
            rootFuse = true;
        }
    }
    if ((type == QLatin1String("fuse") || type.startsWith(QLatin1String("fuse.")) || type == QLatin1String("fuseblk"))
        && !rootFuse)
        return false;
    return QFileInfo(sysPath(QStringLiteral("/sys/class/block/") + name)).exists();
}

QString mountPoint()
{
    return sysPath(QString::fromLatin1(VIRTUAL_MEDIA_MOUNT_POINT));
}

}  // namespace

CIsoMounter::CIsoMounter(CMOXAdapter *adapter) : m_adapter(adapter) {}

CIsoMounter::~CIsoMounter() = default;

QStringList CIsoMounter::parseMountPaths(const QByteArray &listing)
{
    QStringList paths;
    for (const QString &line : listingLines(listing)) {
        const QString path = thirdField(line);
        if (!path.isEmpty())
            paths.append(path);
    }
    return paths;
}

QString CIsoMounter::parseUsbMountPaths(const QByteArray &listing)
{
    QString result;
    for (const QString &line : listingLines(listing)) {
        if (!line.contains(QLatin1String("usb")))
            continue;
        if (!isRootBlockDeviceMount(line)) {
            VEK_LOG(LogLevel::Info, QStringLiteral("The mount %1 is not taken as a medium: it is not a block device "
                                                   "mounted by root")
                                        .arg(CLogText::printable(line)));
            continue;
        }
        result += thirdField(line) + QLatin1Char(' ');
    }
    return result;
}

bool CIsoMounter::listMounts(QByteArray &listing)
{
    QByteArray errorText;
    return CGlobal::runProcessMergedOutput(QString(), QStringLiteral("mount"), QStringList(), listing, errorText,
                                           kMountListingTimeoutMs);
}

void CIsoMounter::getMountedPaths(int &count, QStringList &paths)
{
    count = 0;
    QByteArray listing;
    if (!listMounts(listing)) {
        VEK_LOG(LogLevel::Info, QStringLiteral("Failed to execute mount command"));
        return;
    }
    for (const QString &path : parseMountPaths(listing)) {
        VEK_LOG(LogLevel::Info, QStringLiteral("Inserting mountPath=%1").arg(path));
        paths.append(path);
        ++count;
    }
}

QString CIsoMounter::getFloppyDeviceLocation()
{
    VEK_LOG(LogLevel::Info, QStringLiteral("Determining the mounted floppy device location"));
    QByteArray listing;
    if (!listMounts(listing)) {
        VEK_LOG(LogLevel::Error, QStringLiteral("Mount Command error, the floppy device path could not be found. "
                                                "Configure Staging will fail."));
        return QString();
    }
    return parseUsbMountPaths(listing);
}

bool CIsoMounter::getUSBMountPoints(QString &result, const QStringList &fileNames)
{
    result = getFloppyDeviceLocation().trimmed();
    if (result.isEmpty()) {
        VEK_LOG(LogLevel::Info, QStringLiteral("No mount points available for usb"));
        return false;
    }
    VEK_LOG(LogLevel::Info, QStringLiteral("Available mount points for usb are %1").arg(result));
    // A line without a mount path leaves an empty field: it names no directory.
    const QStringList candidates = result.split(QLatin1Char(' '), Qt::SkipEmptyParts);
    result = findMountPointWithFiles(candidates, fileNames);
    return true;
}

QString CIsoMounter::findMountPointWithFiles(const QStringList &directories, const QStringList &fileNames)
{
    for (const QString &directory : directories) {
        if (directory.isEmpty())
            continue;
        // Hidden entries are left out; name patterns ignore case unless asked otherwise.
        const QDir dir(sysPath(directory));
        if (!dir.entryList(fileNames, QDir::Files).isEmpty())
            return directory;
    }
    return QString();
}

bool CIsoMounter::holdsBaselineImage(const QString &path)
{
    const QString resolved = sysPath(path);
    return QFileInfo(resolved + QStringLiteral("/packages")).isDir() ||
           QFileInfo(resolved + QStringLiteral("/talv/swpackages")).isDir();
}

void CIsoMounter::releaseMedium(const QString &mediaType)
{
    m_adapter->unmountVirtualMedia(mediaType);
}

int CIsoMounter::mountISO(const QString &imageUrl, QStringList &mountPaths, const QString &mediaType)
{
    m_driveCountBeforeMount = 0;
    m_driveCountAfterMount = 0;
    m_drivesBeforeMount.clear();
    m_drivesAfterMount.clear();
    mountPaths.clear();

    getMountedPaths(m_driveCountBeforeMount, m_drivesBeforeMount);
    VEK_LOG(LogLevel::Info, QStringLiteral("driveCountBeforeMount=%1").arg(m_driveCountBeforeMount));
    QStringList drivesBefore;
    CGlobal::countCdromDevices(drivesBefore);

    QString etag;
    const int inserted = m_adapter->mountVirtualMedia(imageUrl, mediaType, etag);
    if (inserted == RestResultCode::MediaConnectionsTaken) {
        VEK_LOG(LogLevel::Error, QStringLiteral("Velm Virtual Media is busy\n"));
        return RestResultCode::MediaConnectionsTaken;
    }
    if (inserted != 0) {
        VEK_LOG(LogLevel::Info, QStringLiteral("Failed to mount iso\n"));
        return 1;
    }
    VEK_LOG(LogLevel::Info, QStringLiteral("Waiting 15s for the OS to detect the mounted device"));
    ExecutorSupport::sleepProcessingEvents(kInsertWaitMs);
    VEK_LOG(LogLevel::Info, QStringLiteral("ISO Mounted successfully\n"));

    getMountedPaths(m_driveCountAfterMount, m_drivesAfterMount);
    VEK_LOG(LogLevel::Info, QStringLiteral("driveCountAfterMount=%1").arg(m_driveCountAfterMount));

    QStringList found;
    // Only more paths than before are looked at: one path added and another gone during the
    // wait leaves the decision to the CD-ROM check.
    if (m_driveCountAfterMount > m_driveCountBeforeMount) {
        for (const QString &path : qAsConst(m_drivesAfterMount)) {
            VEK_LOG(LogLevel::Info, QStringLiteral("Checking whether %1 is there in drivesBeforeMount").arg(path));
            if (!m_drivesBeforeMount.contains(path)) {
                VEK_LOG(LogLevel::Info, QStringLiteral("Found a new path"));
                found.append(path);
            } else {
                VEK_LOG(LogLevel::Info, QStringLiteral("It was present before mount"));
            }
        }
        if (found.isEmpty())
            VEK_LOG(LogLevel::Info, QStringLiteral("Error in getting drive letter\n"));
        for (const QString &path : qAsConst(found)) {
            if (holdsBaselineImage(path)) {
                mountPaths = found;
                return 0;
            }
        }
    }
    const int result = mountNewDrive(drivesBefore, found, mediaType);
    if (result == 0)
        mountPaths = found;
    return result;
}

int CIsoMounter::mountNewDrive(const QStringList &drivesBefore, QStringList &mountPaths, const QString &mediaType)
{
    VEK_LOG(LogLevel::Info,
            QStringLiteral("No new mount points found, checking whether any new Virtual DVD-ROM device is created\n"));
    QStringList drivesAfter;
    CGlobal::countCdromDevices(drivesAfter);
    for (const QString &name : drivesBefore)
        drivesAfter.removeAll(name);
    if (drivesAfter.isEmpty()) {
        VEK_LOG(LogLevel::Info, QStringLiteral("No new Virtual DVD-ROM devices are created"));
        releaseMedium(mediaType);
        return 1;
    }
    for (QString device : qAsConst(drivesAfter)) {
        const QString name = device;
        if (CGlobal::findVirtualMediaDevice(device) != 0) {
            VEK_LOG(LogLevel::Info, QStringLiteral("Device %1 is not an Velm virtual device\n").arg(name));
            continue;
        }
        if (CGlobal::mountVirtualMedia(device) != 0) {
            releaseMedium(mediaType);
            return 1;
        }
        ExecutorSupport::sleepProcessingEvents(kDeviceMountWaitMs);
        // Only the listing taken after this mount counts: a mount point listed before it (a
        // stale mount) does not show that this mount worked. A failed mount also leaves no
        // mount point directory behind.
        m_drivesAfterMount.clear();
        getMountedPaths(m_driveCountAfterMount, m_drivesAfterMount);
        const QString target = mountPoint();
        if (!m_drivesAfterMount.contains(target) || !QFileInfo(target).isDir()) {
            VEK_LOG(LogLevel::Info,
                    QStringLiteral("Error while mounting the Velm virtual device %1 at %2\n").arg(device, target));
            CGlobal::unmountVirtualMedia(QString::fromLatin1(VIRTUAL_MEDIA_MOUNT_POINT));
            releaseMedium(mediaType);
            return 1;
        }
        VEK_LOG(LogLevel::Info, QStringLiteral("Mounted %1 at %2 successfully").arg(device, target));
        mountPaths.append(target);
        m_isMounted = true;
        return 0;
    }
    // None of the new drives is the controller's: the inserted medium is of no use.
    releaseMedium(mediaType);
    return 1;
}

int CIsoMounter::unmountISO(const QString &mediaType)
{
    if (m_isMounted && CGlobal::unmountVirtualMedia(QString::fromLatin1(VIRTUAL_MEDIA_MOUNT_POINT)))
        m_isMounted = false;
    return m_adapter->unmountVirtualMedia(mediaType);
}
