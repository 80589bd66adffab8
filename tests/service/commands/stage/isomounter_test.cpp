// CIsoMounter against the controller simulator as a process, by each road the host takes to
// show the inserted image (its own mount, a new CD-ROM drive, nothing), with the faults of the
// listing and the mount; the listing parsers and the USB mount-point search on their own.
#include "isomounter.h"

#include "moxadapter.h"
#include "testroot.h"
#include "virtualmediasimfixture.h"

#ifdef VEK_TESTBED

#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>


namespace {

const QString kDvd = QStringLiteral("DVD");

class IsoMounterTest : public VirtualMediaSimTest
{
protected:
    int mountBase(CIsoMounter &mounter, QStringList &paths)
    {
        return mounter.mountISO(imageUrl(QStringLiteral("base.iso")), paths, kDvd);
    }
    // Drops the mount-table lines that contain `text`.
    void dropMountLines(const QByteArray &text)
    {
        QList<QByteArray> kept;
        for (const QByteArray &line : mountTable().split('\n'))
            if (!line.isEmpty() && !line.contains(text))
                kept.append(line);
        fixture(QStringLiteral("mtab"), kept.isEmpty() ? QByteArray() : kept.join('\n') + '\n');
    }
    int logCount(const QString &text) const { return log->text().count(text); }
    // Hooked clock waits only: the adapter's own retries sleep too.
    QList<int> hostWaits() const
    {
        QList<int> waits;
        for (int ms : hookedClock.sleeps())
            if (ms == 15000 || ms == 5000)
                waits.append(ms);
        return waits;
    }

    void SetUp() override
    {
        VirtualMediaSimTest::SetUp();
        if (objects)
            adapter = &objects->adapter;
    }

    CMOXAdapter *adapter = nullptr;
};

TEST_F(IsoMounterTest, BusyVirtualMediaListsNothingAfterTheRefusal)
{
    ASSERT_TRUE(m_sim->RestVirtualMediaLimit(0));
    hostRoads({QStringLiteral("mount")});
    image(QStringLiteral("base.iso"), {QStringLiteral("packages")});
    CIsoMounter mounter(adapter);
    QStringList paths = {QStringLiteral("stale")};
    EXPECT_EQ(mountBase(mounter, paths), 29);
    EXPECT_TRUE(paths.isEmpty());
    EXPECT_EQ(logCount(QStringLiteral("Velm Virtual Media is busy")), 1);
    EXPECT_EQ(calls(QStringLiteral("mount")), QStringList({QString()})) << "only the listing before the insert";
    EXPECT_TRUE(hostWaits().isEmpty()) << "no wait for the host";
    EXPECT_FALSE(mounter.isMounted());
}

TEST_F(IsoMounterTest, HostMountHoldingTheBaselineIsUsedAsItStands)
{
    hostRoads({QStringLiteral("mount"), QStringLiteral("cdrom")});
    fixture(QStringLiteral("mtab"), "/dev/sda1 on /boot type ext4 (rw)\n");
    // Either content marker of a baseline image.
    for (const QString &marker : {QStringLiteral("packages"), QStringLiteral("talv/swpackages")}) {
        SCOPED_TRACE(marker.toStdString());
        const QString name = QString(marker).replace(QLatin1Char('/'), QLatin1Char('-')) + QStringLiteral(".iso");
        const QString folder = image(name, {marker});
        const int sleeps = hostWaits().size();
        CIsoMounter mounter(adapter);
        QStringList paths;
        ASSERT_EQ(mounter.mountISO(imageUrl(name), paths, kDvd), 0);
        EXPECT_EQ(paths, QStringList({folder}));
        EXPECT_FALSE(mounter.isMounted());
        EXPECT_EQ(hostWaits().mid(sleeps), QList<int>({15000}));
        EXPECT_EQ(logCount(QStringLiteral("No new mount points found")), 0) << "no CD-ROM drive is looked at";
        EXPECT_EQ(calls(QStringLiteral("mount")).filter(QStringLiteral("/dev/")), QStringList());

        EXPECT_EQ(mounter.unmountISO(kDvd), 0);
        EXPECT_TRUE(calls(QStringLiteral("umount")).isEmpty()) << "only the medium is released";
        EXPECT_TRUE(dvdImage().isNull());
        EXPECT_FALSE(mountTable().contains(folder.toUtf8()));
    }
}

TEST_F(IsoMounterTest, PathWithoutMarkersThenTheControllersDrive)
{
    // A floppy-like image: the host mounts it, but it holds no package directory.
    hostRoads({QStringLiteral("mount"), QStringLiteral("cdrom")});
    const QString folder = image(QStringLiteral("base.iso"), {QStringLiteral("docs")});
    CIsoMounter mounter(adapter);
    QStringList paths;
    ASSERT_EQ(mountBase(mounter, paths), 0);
    EXPECT_EQ(paths, QStringList({folder, mountPoint()}));
    EXPECT_TRUE(mounter.isMounted());
    EXPECT_EQ(hostWaits(), QList<int>({15000, 5000}));
    EXPECT_EQ(calls(QStringLiteral("mount")).filter(QStringLiteral("/dev/")),
              QStringList({QStringLiteral("/dev/sr0 ") + mountPoint()}));
    EXPECT_TRUE(QFileInfo(mountPoint() + QStringLiteral("/bundle.xml")).isFile()) << "the medium shows at the mount point";
    EXPECT_TRUE(log->contains(QStringLiteral("Mounted /dev/sr0 at ") + mountPoint() + QStringLiteral(" successfully")));

    EXPECT_EQ(mounter.unmountISO(kDvd), 0);
    EXPECT_EQ(calls(QStringLiteral("umount")), QStringList({mountPoint()}));
    EXPECT_FALSE(QFileInfo::exists(mountPoint()));
    EXPECT_FALSE(mounter.isMounted());
}

TEST_F(IsoMounterTest, EqualCountsGoToTheCdromCheck)
{
    hostRoads({QStringLiteral("mount"), QStringLiteral("cdrom")});
    image(QStringLiteral("base.iso"), {QStringLiteral("packages")});
    fixture(QStringLiteral("mtab"), "/dev/sdb1 on /mnt/gone type vfat (rw)\n");
    // While the agent waits for the host, another mount goes away.
    hookedClock.onSleep = [this](int ms) {
        if (ms == 15000)
            dropMountLines("/mnt/gone");
    };
    CIsoMounter mounter(adapter);
    QStringList paths;
    ASSERT_EQ(mountBase(mounter, paths), 0);
    EXPECT_EQ(paths, QStringList({mountPoint()})) << "no path was compared";
    EXPECT_EQ(logCount(QStringLiteral("Checking whether")), 0);
    EXPECT_TRUE(mounter.isMounted());
    EXPECT_EQ(mounter.unmountISO(kDvd), 0);
}

TEST_F(IsoMounterTest, SecondOfTwoNewDrivesIsMounted)
{
    root->writeFile(QStringLiteral("/proc/sys/dev/cdrom/info"), "CD-ROM information\n\ndrive name:\t\tsr0\n");
    Json::Value drives;
    drives[0]["name"] = "sr1";
    drives[0]["vendor"] = "HL-DT-ST";
    drives[0]["model"] = "DVDRAM GUD0N";
    drives[1]["name"] = "sr2";
    hostRoads({QStringLiteral("cdrom")}, drives);
    image(QStringLiteral("base.iso"), {QStringLiteral("packages")});
    CIsoMounter mounter(adapter);
    QStringList paths;
    ASSERT_EQ(mountBase(mounter, paths), 0);
    EXPECT_EQ(paths, QStringList({mountPoint()}));
    EXPECT_TRUE(log->contains(QStringLiteral("Device sr1 is not an Velm virtual device")));
    EXPECT_EQ(logCount(QStringLiteral("is not an Velm virtual device")), 1);
    EXPECT_EQ(calls(QStringLiteral("mount")).filter(QStringLiteral("/dev/")),
              QStringList({QStringLiteral("/dev/sr2 ") + mountPoint()}));
    EXPECT_EQ(mounter.unmountISO(kDvd), 0);
}

TEST_F(IsoMounterTest, FailuresAfterTheInsertReleaseTheMedium)
{
    struct Case
    {
        const char *name;
        QStringList roads;
        Json::Value drives;
        const char *logLine;
    };
    Json::Value foreign;
    foreign[0]["name"] = "sr1";
    foreign[0]["vendor"] = "HL-DT-ST";
    const Case cases[] = {
        {"nothing shows", {}, Json::Value(), "No new Virtual DVD-ROM devices are created"},
        {"no drive of the controller's", {QStringLiteral("cdrom")}, foreign, "Device sr1 is not an Velm virtual device"},
    };
    image(QStringLiteral("base.iso"), {QStringLiteral("packages")});
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        hostRoads(c.roads, c.drives.isNull() ? Json::Value() : c.drives);
        CIsoMounter mounter(adapter);
        QStringList paths;
        EXPECT_EQ(mountBase(mounter, paths), 1);
        EXPECT_TRUE(paths.isEmpty());
        EXPECT_TRUE(log->contains(QString::fromLatin1(c.logLine)));
        EXPECT_TRUE(dvdImage().isNull()) << "the medium was released";
        EXPECT_FALSE(mounter.isMounted());
        EXPECT_FALSE(QFileInfo::exists(mountPoint()));
    }
}

TEST_F(IsoMounterTest, StaleMountPointDoesNotCountAsAMount)
{
    hostRoads({QStringLiteral("cdrom")});
    image(QStringLiteral("base.iso"), {QStringLiteral("packages")});
    // A mount point left mounted by an earlier run; this mount fails, and the stale entry is
    // gone by the time the agent looks again.
    fixture(QStringLiteral("mtab"), "/dev/sr9 on " + mountPoint().toUtf8() + " type iso9660 (ro)\n");
    fixture(QStringLiteral("mount_exit"), "32");
    hookedClock.onSleep = [this](int ms) {
        if (ms == 5000)
            dropMountLines(mountPoint().toUtf8());
    };
    CIsoMounter mounter(adapter);
    QStringList paths;
    EXPECT_EQ(mountBase(mounter, paths), 1);
    EXPECT_TRUE(paths.isEmpty());
    EXPECT_TRUE(log->contains(QStringLiteral("Error while mounting the Velm virtual device /dev/sr0 at ") + mountPoint()));
    EXPECT_FALSE(mounter.isMounted());
    EXPECT_TRUE(dvdImage().isNull());
}

TEST_F(IsoMounterTest, OnlyTheListingAfterTheMountCounts)
{
    hostRoads({QStringLiteral("cdrom")});
    image(QStringLiteral("base.iso"), {QStringLiteral("packages")});
    // The first listing names the mount point (a stale entry); the mount works, but the host's
    // listing after it does not show it.
    fixture(QStringLiteral("mtab"), "/dev/sr9 on " + mountPoint().toUtf8() + " type iso9660 (ro)\n");
    hookedClock.onSleep = [this](int ms) {
        if (ms == 5000)
            fixture(QStringLiteral("mount_list_exit"), "0");
    };
    CIsoMounter mounter(adapter);
    QStringList paths;
    EXPECT_EQ(mountBase(mounter, paths), 1);
    EXPECT_TRUE(paths.isEmpty());
    EXPECT_FALSE(mounter.isMounted());
    EXPECT_EQ(calls(QStringLiteral("umount")), QStringList({mountPoint()})) << "what was mounted is unmounted";
    EXPECT_TRUE(dvdImage().isNull());
    QFile::remove(root->path(QStringLiteral("/testbed/mount_list_exit")));
}

TEST_F(IsoMounterTest, MountPointMissingFromTheListingIsUnmountedBeforeTheRelease)
{
    // The device mounts, but the host's listing does not show it.
    hostRoads({QStringLiteral("cdrom")});
    image(QStringLiteral("base.iso"), {QStringLiteral("packages")});
    fixture(QStringLiteral("mount_list_exit"), "0");
    CIsoMounter mounter(adapter);
    QStringList paths;
    EXPECT_EQ(mountBase(mounter, paths), 1);
    EXPECT_EQ(calls(QStringLiteral("umount")), QStringList({mountPoint()}));
    EXPECT_FALSE(QFileInfo::exists(mountPoint()));
    EXPECT_FALSE(mounter.isMounted());
    EXPECT_TRUE(dvdImage().isNull());
    QFile::remove(root->path(QStringLiteral("/testbed/mount_list_exit")));
}

TEST_F(IsoMounterTest, UnmountOfAFreshObjectOnlyReleases)
{
    hostRoads({QStringLiteral("cdrom")});
    image(QStringLiteral("base.iso"), {QStringLiteral("packages")});
    QString etag;
    ASSERT_EQ(adapter->mountVirtualMedia(imageUrl(QStringLiteral("base.iso")), kDvd, etag), 0);
    ASSERT_EQ(dvdImage().asString(), imageUrl(QStringLiteral("base.iso")).toStdString());
    CIsoMounter mounter(adapter);
    EXPECT_EQ(mounter.unmountISO(kDvd), 0);
    EXPECT_TRUE(calls(QStringLiteral("umount")).isEmpty());
    EXPECT_FALSE(root->readFile(QStringLiteral("/proc/sys/dev/cdrom/info")).contains("sr0")) << "the drive went away";
}

TEST_F(IsoMounterTest, UsbMountPointsAndTheFilesTheyHold)
{
    CIsoMounter mounter(adapter);
    QString result = QStringLiteral("x");
    fixture(QStringLiteral("mtab"), "/dev/sda1 on /boot type ext4 (rw)\n");
    EXPECT_FALSE(mounter.getUSBMountPoints(result, {QStringLiteral("installset.json")}));
    EXPECT_TRUE(result.isEmpty());
    EXPECT_TRUE(log->contains(QStringLiteral("No mount points available for usb")));

    const QString first = root->path(QStringLiteral("/mnt/usb1"));
    const QString second = root->path(QStringLiteral("/mnt/usb2"));
    root->writeFile(QStringLiteral("/mnt/usb1/.InstallSet.json"), "{}");  // hidden: not a match
    root->mkdir(QStringLiteral("/mnt/usb1/installset.json"));              // a directory: not a match
    fixture(QStringLiteral("mtab"), "/dev/sdc1 on " + first.toUtf8() + " type vfat (rw,usb)\n/dev/sdd on " +
                                        second.toUtf8() + " type vfat (usb)\nusb short\n");
    EXPECT_TRUE(mounter.getUSBMountPoints(result, {QStringLiteral("installset.json")}));
    EXPECT_TRUE(result.isEmpty());
    EXPECT_TRUE(log->contains(QStringLiteral("Available mount points for usb are ") + first + QLatin1Char(' ') + second));

    root->writeFile(QStringLiteral("/mnt/usb2/INSTALLSET.JSON"), "{}");
    EXPECT_TRUE(mounter.getUSBMountPoints(result, {QStringLiteral("installset.json")}));
    EXPECT_EQ(result, second) << "names are matched without regard to case";
    root->writeFile(QStringLiteral("/mnt/usb1/task7.txt"), "");
    EXPECT_TRUE(mounter.getUSBMountPoints(result, {QStringLiteral("nothing"), QStringLiteral("task?.[tx]xt")}));
    EXPECT_EQ(result, first) << "the first in listing order, wildcard patterns";

    // A local user's FUSE mount named "usb", listed first and holding the file, is not taken.
    const QString fuse = root->path(QStringLiteral("/tmp/usb"));
    root->writeFile(QStringLiteral("/tmp/usb/installset.json"), "{}");
    fixture(QStringLiteral("mtab"), "usb on " + fuse.toUtf8() +
                                        " type fuse.usbfs (rw,nosuid,nodev,relatime,user_id=65534,group_id=65534)\n"
                                        "/dev/sdb1 on " + fuse.toUtf8() +
                                        " type fuse.sshfs (rw,nosuid,nodev,relatime,user_id=65534,group_id=65534)\n"
                                        "/dev/sdd on " + second.toUtf8() + " type vfat (usb)\n");
    EXPECT_TRUE(mounter.getUSBMountPoints(result, {QStringLiteral("installset.json")}));
    EXPECT_EQ(result, second);
    fixture(QStringLiteral("mtab"), "usb on " + fuse.toUtf8() + " type fuse.usbfs (rw,user_id=65534,group_id=65534)\n");
    EXPECT_FALSE(mounter.getUSBMountPoints(result, {QStringLiteral("installset.json")}));
    EXPECT_TRUE(result.isEmpty());
    // A name the host has no block device for (the stand-in shows only those listed).
    fixture(QStringLiteral("block_devices"), "sdd\n");
    fixture(QStringLiteral("mtab"), "/dev/sde1 on " + fuse.toUtf8() + " type vfat (rw,usb)\n/dev/sdd on " + second.toUtf8() +
                                        " type vfat (usb)\n");
    EXPECT_TRUE(mounter.getUSBMountPoints(result, {QStringLiteral("installset.json")}));
    EXPECT_EQ(result, second);
}

TEST(IsoMounterListingTest, MountPathsOfTheListing)
{
    struct Case
    {
        QByteArray listing;
        QStringList paths;
    };
    const Case cases[] = {
        {"a on /x type t (o)\n", {"/x"}},
        {"a on /x t\r\nb on /y\rc on /z\n\n\n", {"/x", "/y", "/z"}},
        {"short line\nx on\n on /p\n", {"/p"}},          // fewer than three fields; an empty device
        {"a  on /x\na on  /y\n", {"on"}},                 // single blanks: runs give empty fields
        {QByteArray("a on /x\0b on /y\n", 16), {"/x"}},   // nothing after a NUL
        {"d on /caf\xe9 t\n", {QString::fromLatin1("/caf\xe9")}},
        {"", {}},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(CIsoMounter::parseMountPaths(c.listing), c.paths) << c.listing.constData();
    }
}

class UsbMediumTest : public VekTest
{
protected:
    // Whether the log holds the text; the log wraps its long lines, so blanks do not count.
    bool logged(QString text) const
    {
        const QRegularExpression blanks(QStringLiteral("\\s+"));
        return log->text().remove(blanks).contains(text.remove(blanks));
    }
};

TEST_F(UsbMediumTest, OnlyABlockDeviceThatRootMountedIsAMedium)
{
    // The kernel's block devices of this host.
    for (const char *name : {"sdb1", "sdc", "sr0", "loop0"})
        root->mkdir(QStringLiteral("/sys/class/block/") + QLatin1String(name));
    struct Case
    {
        const char *line;
        bool taken;
    };
    const Case cases[] = {
        {"/dev/sdb1 on /media/usb0 type vfat (rw,usb)", true},
        {"/dev/sdc on /media/floppyusb type vfat (rw,nosuid,uhelper=usb)", true},
        {"/dev/sdb1 on /media/usb0 type fuseblk (rw,user_id=0,group_id=0,allow_other,usb)", true},
        // A user's FUSE mount: its source is any text its user chose, a real device's name too.
        {"usb on /home/u/usb type fuse.usbfs (rw,nosuid,nodev,relatime,user_id=65534,group_id=65534)", false},
        {"/dev/sdb1 on /tmp/usb type fuse.sshfs (rw,nosuid,nodev,relatime,user_id=65534,group_id=65534)", false},
        {"/dev/sdb1 on /tmp/usb type fuse (rw,nosuid,nodev,relatime)", false},
        {"/dev/sdb1 on /tmp/usb type fuseblk (rw,user_id=1000,group_id=1000)", false},
        // Mounted by a user through an entry of the file system table.
        {"/dev/sdb1 on /media/usb0 type vfat (rw,nosuid,nodev,user=guest)", false},
        {"/dev/sdb1 on /media/usb0 type vfat (rw,user)", false},
        // Not a kernel block device.
        {"/dev/sdz9 on /media/usb0 type vfat (rw,usb)", false},
        {"/dev/../sdb1 on /media/usb0 type vfat (rw,usb)", false},
        {"/dev/block/sdb1 on /media/usb0 type vfat (rw,usb)", false},
        {"/dev/ on /media/usb0 type vfat (rw,usb)", false},
        {"usbfs on /media/usb0 type vfat (rw)", false},
        {"tmpfs on /media/usb0 type tmpfs (rw)", false},
        {"/dev/sdb1 on /media/usb0", false},  // no type and options to tell
        {"usb short", false},
        {"/dev/sdb1 on /boot type ext4 (rw)", false},  // no "usb" in the line
        // Mounted for a user by the desktop's mount helper, and each of its signs alone.
        {"/dev/loop0 on /media/nobody/usbstick type vfat (rw,nosuid,nodev,relatime,uid=65534,gid=65534,fmask=0022,"
         "dmask=0022,codepage=437,iocharset=iso8859-1,shortname=mixed,showexec,utf8,flush,errors=remount-ro,"
         "uhelper=udisks2)",
         false},
        {"/dev/loop0 on /media/usb0 type iso9660 (ro,usb)", false},
        {"/dev/sdb1 on /media/usb0 type vfat (rw,uid=65534,usb)", false},
        {"/dev/sdb1 on /media/usb0 type vfat (rw,gid=1000,usb)", false},
        {"/dev/sdb1 on /media/usb0 type vfat (rw,uhelper=udisks2)", false},
        {"/dev/sdb1 on /media/nobody/usbstick type vfat (rw)", false},
        {"/dev/sdb1 on /run/media/nobody/usbstick type vfat (rw)", false},
        {"/dev/sdb1 on /media/usb0 type vfat (rw,uid=0,gid=0,usb)", true},
        {"/dev/sdb1 on /media/root/usbstick type vfat (rw)", true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.line);
        const QByteArray listing = QByteArray(c.line) + '\n';
        const QString third = QString::fromLatin1(c.line).split(QLatin1Char(' ')).value(2);
        EXPECT_EQ(CIsoMounter::parseUsbMountPaths(listing), c.taken ? third + QLatin1Char(' ') : QString());
    }
    // In listing order, the others left out and logged on one line each.
    EXPECT_EQ(CIsoMounter::parseUsbMountPaths("/dev/sdb1 on /a type vfat (usb)\nusb on /b type fuse (user_id=5)\n"
                                              "/dev/sdc on /c type vfat (usb)\n"),
              QStringLiteral("/a /c "));
    EXPECT_TRUE(logged(QStringLiteral("The mount usb on /b type fuse (user_id=5) is not taken as a medium: it is not "
                                             "a block device mounted by root")));
    CIsoMounter::parseUsbMountPaths("/dev/sdz9\ton /usb type vfat (usb)\n");
    EXPECT_TRUE(logged(QStringLiteral("The mount /dev/sdz9\\ton /usb")));
}

}  // namespace

#endif  // VEK_TESTBED
