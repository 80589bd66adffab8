#pragma once
// Brings an image that the controller reaches by URL (a baseline ISO on the virtual DVD, a
// configuration floppy) onto the host through the controller's virtual media, finds where the
// host shows its content, and takes it away again; also finds the host's USB mount points and
// the one among them that holds given files.
//
// After the insert the host either mounts the medium itself (a new path in the mount listing)
// or only shows a new CD-ROM drive, which the mounter then mounts at its own mount point
// "/media/talvvekvmediaiso". A caller builds one object for one piece of work and uses the same
// object for mountISO and unmountISO; the destructor releases nothing.
#include <QByteArray>
#include <QString>
#include <QStringList>

class CMOXAdapter;

class CIsoMounter
{
public:
    explicit CIsoMounter(CMOXAdapter *adapter);
    ~CIsoMounter();
    CIsoMounter(const CIsoMounter &) = delete;
    CIsoMounter &operator=(const CIsoMounter &) = delete;

    // Inserts the image into the controller's drive of `mediaType` ("DVD", "Floppy") and fills
    // `mountPaths` with where the host shows it. 0 success; 29 the controller's virtual media
    // is busy (nothing inserted); 1 any other failure. Every failure after the insert releases
    // the medium again (and unmounts what this object mounted).
    int mountISO(const QString &imageUrl, QStringList &mountPaths, const QString &mediaType);
    // Unmounts the mount point when this object mounted it, then releases the controller's
    // medium: the release's result (0 success).
    int unmountISO(const QString &mediaType);
    // Appends the mount paths of the current mount listing to `paths`; `count` is the number
    // of this listing alone (0, `paths` unchanged, when `mount` cannot be run).
    void getMountedPaths(int &count, QStringList &paths);
    // The mount paths of the listing's lines that name "usb" and show a block device mounted
    // by root (parseUsbMountPaths), each followed by one blank ("" when none, or when `mount`
    // cannot be run).
    QString getFloppyDeviceLocation();
    // False with an empty `result` when the host has no USB mount point; otherwise true with
    // `result` the first USB mount point holding a file that matches one of `fileNames`
    // (wildcards, case ignored), "" when none does.
    bool getUSBMountPoints(QString &result, const QStringList &fileNames);
    // The first of `directories` holding a file (not a directory, not hidden) that matches one
    // of the patterns in `fileNames`, case ignored; "" when none does.
    QString findMountPointWithFiles(const QStringList &directories, const QStringList &fileNames);

    // The mount listing's text parsed (bytes up to the first NUL, Latin-1, lines split at CR
    // and LF): the third blank-separated field of every line that has a non-empty one.
    static QStringList parseMountPaths(const QByteArray &listing);
    // The third blank-separated field of every line holding "usb" whose source is a kernel
    // block device ("/dev/<name>", "<name>" under "/sys/class/block") that root mounted (no
    // FUSE file system of a user, no "user=" or "user_id=" other than 0 among the options),
    // each followed by one blank. Other "usb" lines are logged and left out.
    static QString parseUsbMountPaths(const QByteArray &listing);

    bool isMounted() const { return m_isMounted; }

private:
    // Runs `mount` without arguments, standard error merged; false when it does not start or
    // finish in time.
    static bool listMounts(QByteArray &listing);
    // A new mount path holding a baseline image's package directory.
    static bool holdsBaselineImage(const QString &path);
    void releaseMedium(const QString &mediaType);
    // The CD-ROM road: the controller's new drive mounted at the mount point.
    int mountNewDrive(const QStringList &drivesBefore, QStringList &mountPaths, const QString &mediaType);

    CMOXAdapter *m_adapter;
    int m_driveCountBeforeMount = 0;
    int m_driveCountAfterMount = 0;
    QStringList m_drivesBeforeMount;
    QStringList m_drivesAfterMount;
    bool m_isMounted = false;
};
