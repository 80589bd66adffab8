#pragma once
// Mounts and virtual-media devices: static operations of CGlobal.
//
// The controller presents a baseline image as a virtual DVD-ROM drive: the ISO mounter
// lists the CD-ROM drives, recognises the controller's drive by vendor and model, mounts it
// at VIRTUAL_MEDIA_MOUNT_POINT and unmounts it again. mount, umount and df run with argument
// lists, never through a shell.
#include <QString>
#include <QStringList>
#include <QtGlobal>

inline const char VIRTUAL_MEDIA_MOUNT_POINT[] = "/media/talvvekvmediaiso";

class CGlobalMount
{
public:
    CGlobalMount() = delete;

    // The drive names of the "drive name:" line of "/proc/sys/dev/cdrom/info" (replacing the
    // list's content); the list stays as it was when the table cannot be read.
    static void countCdromDevices(QStringList &driveNames);
    // 0, with `drive` turned into its device path ("sr0" into "/dev/sr0"), when the drive's
    // vendor and model are those of the controller's virtual DVD-ROM; 1 otherwise (also for
    // a name that is not a bare drive name), `drive` unchanged.
    static int findVirtualMediaDevice(QString &drive);
    // Mounts the device at the mount point, which is created first. 1 only when the mount
    // point cannot be created; a failed mount returns 0 too, leaving no mount point behind.
    static int mountVirtualMedia(const QString &devicePath);
    // Unmounts and removes the mount point (and the parent directories the mount created,
    // when left empty). False when umount fails (the mount point stays) or it cannot be
    // removed.
    static bool unmountVirtualMedia(const QString &mountPoint);
    // Free bytes of the file system holding `path` ("df -P": free 1024-byte blocks, read as
    // a 64-bit count). False, freeBytes unchanged, when df fails.
    static bool getFreeDiskSpace(const QString &path, quint64 &freeBytes);
};
