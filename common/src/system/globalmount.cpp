#include "globalmount.h"

#include "globalfiles.h"
#include "globalprocess.h"
#include "logger.h"
#include "systempath.h"

#include <QDir>
#include <QFileInfo>
#include <QMutex>
#include <QMutexLocker>

#include <limits>

namespace {

const char CDROM_TABLE[] = "/proc/sys/dev/cdrom/info";
const char DRIVE_NAME_PREFIX[] = "drive name:";
const char VIRTUAL_DRIVE_MODEL[] = "Virtual DVD-ROM";
const char *const VIRTUAL_DRIVE_VENDORS[] = {"TALV", "TALVE", "Velm", "BMC"};
constexpr quint64 BLOCK_BYTES = 1024;

// Parent directories of the mount point that a mount of this process created, deepest
// first: only these are removed again.
QMutex s_mutex;
QStringList s_createdParents;

QString mountPointPath()
{
    return sysPath(QString::fromLatin1(VIRTUAL_MEDIA_MOUNT_POINT));
}

QString shownCommand(const QString &program, const QStringList &arguments)
{
    return (QStringList() << program << arguments).join(QLatin1Char(' '));
}

// The missing directories on the way to `path`, deepest first.
QStringList missingDirectories(const QString &path)
{
    QStringList missing;
    QString p = QDir::cleanPath(path);
    while (!p.isEmpty() && p != QLatin1String("/") && !QFileInfo::exists(p)) {
        missing.append(p);
        p = QFileInfo(p).path();
    }
    return missing;
}

// Removes the parent directories this process created for the mount point, when empty.
void removeCreatedParents()
{
    QMutexLocker lock(&s_mutex);
    QStringList kept;
    for (const QString &dir : qAsConst(s_createdParents)) {
        if (QFileInfo(dir).isDir() && !QDir().rmdir(dir))
            kept.append(dir);
    }
    s_createdParents = kept;
}

// Removes the mount point and the parents the mount created; false (logged) when the mount
// point stays.
bool removeMountPoint()
{
    const QString mountPoint = mountPointPath();
    if (!QDir().rmdir(mountPoint)) {
        VEK_LOG(LogLevel::Info, QStringLiteral("Removing path [%1] failed").arg(mountPoint));
        return false;
    }
    removeCreatedParents();
    return true;
}

}  // namespace

void CGlobalMount::countCdromDevices(QStringList &driveNames)
{
    const QString table = sysPath(QString::fromLatin1(CDROM_TABLE));
    QStringList lines;
    if (CGlobalFiles::readFileLines(table, lines) != 0)
        return;
    VEK_LOG(LogLevel::Info, QStringLiteral("Searching file [%1] contents").arg(table));
    for (const QString &line : qAsConst(lines)) {
        VEK_LOG(LogLevel::Info, QStringLiteral("Line %1").arg(line));
        if (!line.startsWith(QLatin1String(DRIVE_NAME_PREFIX), Qt::CaseInsensitive))
            continue;
        const QString names = line.section(QLatin1Char(':'), 1, 1).simplified();
        driveNames = names.split(QLatin1Char(' '));
        break;
    }
    VEK_LOG(LogLevel::Info, QStringLiteral("Found [%1] number of CDROm devices").arg(driveNames.size()));
}

int CGlobalMount::findVirtualMediaDevice(QString &drive)
{
    // The drive name is used in a path below /sys/block.
    if (!CGlobalFiles::isPlainFileName(drive)) {
        VEK_LOG(LogLevel::Error, QStringLiteral("Invalid CDROM drive name [%1]").arg(drive));
        return 1;
    }
    QStringList vendor;
    QStringList model;
    if (CGlobalFiles::readFileLines(sysPath(QStringLiteral("/sys/block/%1/device/vendor").arg(drive)),
                                    vendor) != 0 ||
        CGlobalFiles::readFileLines(sysPath(QStringLiteral("/sys/block/%1/device/model").arg(drive)),
                                    model) != 0)
        return 1;
    const QString description = QStringLiteral("CDROM device %1 vendor %2 model %3")
                                    .arg(drive, vendor.join(QLatin1Char(' ')),
                                         model.join(QLatin1Char(' ')));
    VEK_LOG(LogLevel::Info, description);
    bool knownVendor = false;
    for (const char *name : VIRTUAL_DRIVE_VENDORS)
        knownVendor = knownVendor || vendor.first() == QLatin1String(name);
    if (knownVendor && model.first() == QLatin1String(VIRTUAL_DRIVE_MODEL)) {
        drive = QStringLiteral("%1%2%3").arg(QStringLiteral("/dev"), QStringLiteral("/"), drive);
        VEK_LOG(LogLevel::Info, QStringLiteral("Found Velm virtual media created device at %1").arg(drive));
        return 0;
    }
    VEK_LOG(LogLevel::Error, QStringLiteral("Mounted devices does not match Velm virtual media"));
    VEK_LOG(LogLevel::Error, description);
    return 1;
}

int CGlobalMount::mountVirtualMedia(const QString &devicePath)
{
    const QString mountPoint = mountPointPath();
    const QStringList missing = missingDirectories(mountPoint);
    if (!QDir().mkpath(mountPoint) || !QFileInfo(mountPoint).isDir()) {
        VEK_LOG(LogLevel::Info, QStringLiteral("Creating path [%1] failed").arg(mountPoint));
        for (const QString &dir : missing)
            QDir().rmdir(dir);
        return 1;
    }
    {
        QMutexLocker lock(&s_mutex);
        for (const QString &dir : missing) {
            if (dir != mountPoint && !s_createdParents.contains(dir))
                s_createdParents.append(dir);
        }
    }
    const QStringList arguments = {devicePath, mountPoint};
    VEK_LOG(LogLevel::Info, QStringLiteral("Mounting virtual media using command [%1]")
                                .arg(shownCommand(QStringLiteral("mount"), arguments)));
    const int status = CGlobalProcess::runSystemCommand(QStringLiteral("mount"), arguments,
                                                        QStringLiteral("/dev/null"), true, true);
    if (status != 0) {
        VEK_LOG(LogLevel::Info, QStringLiteral("Mount command failed with status [%1]").arg(status));
        removeMountPoint();
    }
    return 0;
}

bool CGlobalMount::unmountVirtualMedia(const QString &mountPoint)
{
    const QStringList arguments = {sysPath(mountPoint)};
    VEK_LOG(LogLevel::Info, QStringLiteral("Unmounting virtual media using command [%1]")
                                .arg(shownCommand(QStringLiteral("umount"), arguments)));
    const int status = CGlobalProcess::runSystemCommand(QStringLiteral("umount"), arguments,
                                                        QStringLiteral("/dev/null"), true, true);
    VEK_LOG(LogLevel::Info, QStringLiteral("Unmount command returned %1").arg(status));
    if (status != 0)
        return false;
    return removeMountPoint();
}

bool CGlobalMount::getFreeDiskSpace(const QString &path, quint64 &freeBytes)
{
    const QStringList arguments = {QStringLiteral("-P"), path};
    QString output;
    if (!CGlobalProcess::executeShellCommand(QStringLiteral("df"), arguments, output))
        return false;
    const QStringList lines = output.split(QLatin1Char('\n'));
    const QStringList fields =
        lines.size() >= 2 ? lines.at(1).simplified().split(QLatin1Char(' ')) : QStringList();
    if (fields.size() < 4) {
        VEK_LOG(LogLevel::Error, QStringLiteral("The command %1 failed with return code (%2)")
                                     .arg(shownCommand(QStringLiteral("df"), arguments))
                                     .arg(0));
        return false;
    }
    bool ok = false;
    const quint64 blocks = fields.at(3).toULongLong(&ok, 10);
    const quint64 limit = std::numeric_limits<quint64>::max() / BLOCK_BYTES;
    freeBytes = !ok ? 0 : blocks > limit ? std::numeric_limits<quint64>::max() : blocks * BLOCK_BYTES;
    VEK_LOG(LogLevel::Info, QStringLiteral("space available in bytes  is %1").arg(freeBytes));
    return true;
}
