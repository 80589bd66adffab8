/*
 * Exercises the CGlobal calls that list CD-ROM drives, recognise the controller's virtual drive,
 * mount and unmount it, and ask df for free space. Their input is planted beforehand, as /proc and
 * /sys files under the test root and as fixtures that set what df, mount and umount answer. The
 * checks then compare return values, in-out arguments, log text and the argument lines the
 * commands received. Return conventions differ: finding and mounting give 0 for success and 1 for
 * failure, while unmounting and the free space query give a bool.
 */
#include "global.h"
#include "standintest.h"

#include <QDir>
#include <QFileInfo>

class GlobalMountTest : public StandInTest
{
protected:
    // The full path inside the test root. Tests pass the bare /media name to unmountVirtualMedia,
    // while the mount and umount commands are expected to receive this one.
    QString mountPoint() const { return root->path("/media/talvvekvmediaiso"); }
    void drive(const QString &name, const QByteArray &vendor, const QByteArray &model)
    {
        root->writeFile("/sys/block/" + name + "/device/vendor", vendor);
        root->writeFile("/sys/block/" + name + "/device/model", model);
    }
    // Only the Available column varies. Size and Used hold other numbers, so reading the wrong
    // column shows up as a wrong result.
    void dfReports(const QByteArray &freeBlocks)
    {
        fixture("df.txt", "Filesystem     1024-blocks       Used  Available Capacity Mounted on\n"
                          "/dev/sdb1        999999999          5  " + freeBlocks + "      1% /vmfs\n");
    }
};

TEST_F(GlobalMountTest, DriveNamesFromTheCdromTable)
{
    root->writeFile("/proc/sys/dev/cdrom/info",
                    "CD-ROM information, Id: cdrom.c 3.20 2003/12/17\n\n"
                    "drive name:\t\tsr1\tsr0\n"
                    "drive speed:\t\t24\t24\n");
    // The old entry must vanish: the list is replaced, not appended to.
    QStringList names = {"stale"};
    CGlobal::countCdromDevices(names);
    EXPECT_EQ(names, QStringList({"sr1", "sr0"}));
    EXPECT_TRUE(logged("Found [2] number of CDROm devices"));

    root->writeFile("/proc/sys/dev/cdrom/info", "DRIVE NAME:\n");
    CGlobal::countCdromDevices(names);
    // A heading without names gives one empty string, not an empty list. That the two earlier
    // names are gone also shows the upper-case heading was recognised.
    EXPECT_EQ(names, QStringList({""}));

    QFile::remove(root->path("/proc/sys/dev/cdrom/info"));
    names = QStringList({"kept"});
    // Counted beforehand because the log still holds the earlier reports; an unreadable table must
    // add none and leave the list alone.
    const int reports = log->text().count("number of CDROm devices");
    CGlobal::countCdromDevices(names);
    EXPECT_EQ(names, QStringList({"kept"}));
    EXPECT_EQ(log->text().count("number of CDROm devices"), reports);
}

TEST_F(GlobalMountTest, RecognisesOnlyTheControllersVirtualDrive)
{
    struct Row
    {
        QByteArray vendor;
        QByteArray model;
        int result;
    };
    // Padding and line ends around the values are ignored, but the rest must match whole and in
    // case: "TALVE   " passes, while "talve" and "Virtual DVD-ROM X" do not.
    const Row rows[] = {
        {"TALVE   \n", "Virtual DVD-ROM\n", 0}, {"Velm\n", "Virtual DVD-ROM", 0},
        {"BMC\n", "Virtual DVD-ROM\n", 0},      {"talve\n", "Virtual DVD-ROM\n", 1},
        {"TALV\n", "Virtual dvd-rom\n", 1},     {"TALV\n", "Virtual DVD-ROM X\n", 1},
        {"Other\n", "Virtual DVD-ROM\n", 1},
    };
    for (const Row &r : rows) {
        drive("sr0", r.vendor, r.model);
        QString name = "sr0";
        EXPECT_EQ(CGlobal::findVirtualMediaDevice(name), r.result) << r.vendor.constData();
        // The name is rewritten to a device path only on a match, so each row needs a fresh one.
        EXPECT_EQ(name, r.result == 0 ? "/dev/sr0" : "sr0");
    }
    EXPECT_TRUE(logged("Found Velm virtual media created device at /dev/sr0"));
    EXPECT_TRUE(logged("Mounted devices does not match Velm virtual media"));

    QString missing = "sr7";
    EXPECT_EQ(CGlobal::findVirtualMediaDevice(missing), 1);
    EXPECT_EQ(missing, "sr7");
    // Seen from /sys/block, "../block/x" leads to this planted entry, so its files can be found; a
    // name with a path in it is refused all the same and stays as given.
    drive("x", "TALV", "Virtual DVD-ROM");
    QString outside = "../block/x";
    EXPECT_EQ(CGlobal::findVirtualMediaDevice(outside), 1);
    EXPECT_EQ(outside, "../block/x");
}

TEST_F(GlobalMountTest, MountAndUnmount)
{
    ASSERT_EQ(CGlobal::mountVirtualMedia("/dev/sr0"), 0);
    EXPECT_TRUE(QFileInfo(mountPoint()).isDir());
    EXPECT_EQ(calls("mount"), QStringList({"/dev/sr0 " + mountPoint()}));
    EXPECT_TRUE(logged("Mounting virtual media using command [mount /dev/sr0 " + mountPoint() + "]"));
    QByteArray table, error;
    // Called without arguments, mount lists what is mounted, which shows the mount took effect
    // beyond its recorded call.
    ASSERT_TRUE(CGlobal::runProcessMergedOutput("", "mount", {}, table, error, 10000));
    EXPECT_TRUE(table.contains(mountPoint().toUtf8()));

    ASSERT_TRUE(CGlobal::unmountVirtualMedia("/media/talvvekvmediaiso"));
    EXPECT_EQ(calls("umount"), QStringList({mountPoint()}));
    EXPECT_FALSE(root->exists("/media/talvvekvmediaiso"));
    EXPECT_FALSE(root->exists("/media"));  // the mount created it and it is empty
    EXPECT_TRUE(logged("Unmount command returned 0"));
}

TEST_F(GlobalMountTest, UnmountKeepsParentsTheMountDidNotCreate)
{
    // Here the parent is older than the mount, so unmounting removes the mount point and stops
    // there, unlike the test above where /media goes too.
    root->mkdir("/media");
    ASSERT_EQ(CGlobal::mountVirtualMedia("/dev/sr0"), 0);
    ASSERT_TRUE(CGlobal::unmountVirtualMedia("/media/talvvekvmediaiso"));
    EXPECT_FALSE(root->exists("/media/talvvekvmediaiso"));
    EXPECT_TRUE(QFileInfo(root->path("/media")).isDir());
}

TEST_F(GlobalMountTest, FailedMountLeavesNoMountPointAndFailedUnmountKeepsIt)
{
    fixture("mount_exit", "32");
    // A mount command that fails still yields 0. The failure shows only in the log and in the
    // directories being cleared away again.
    EXPECT_EQ(CGlobal::mountVirtualMedia("/dev/sr0"), 0);
    EXPECT_FALSE(root->exists("/media/talvvekvmediaiso"));
    EXPECT_FALSE(root->exists("/media"));
    EXPECT_TRUE(logged("Mount command failed with status [32]"));

    fixture("mount_exit", "0");
    ASSERT_EQ(CGlobal::mountVirtualMedia("/dev/sr0"), 0);
    fixture("umount_exit", "1");
    EXPECT_FALSE(CGlobal::unmountVirtualMedia("/media/talvvekvmediaiso"));
    // After a failed unmount the medium may still be mounted there, so the directory has to stay.
    EXPECT_TRUE(QFileInfo(mountPoint()).isDir());
    EXPECT_TRUE(logged("Unmount command returned 1"));
}

TEST_F(GlobalMountTest, MountPointThatCannotBeCreated)
{
    // A plain file at /media makes creating the directory below it fail. That returns 1, and the
    // mount command is never run.
    root->writeFile("/media", "a file in the way");
    EXPECT_EQ(CGlobal::mountVirtualMedia("/dev/sr0"), 1);
    EXPECT_TRUE(logged("Creating path [" + mountPoint() + "] failed"));
    EXPECT_TRUE(calls("mount").isEmpty());
}

TEST_F(GlobalMountTest, FreeSpaceIsA64BitCountOfKilobyteBlocks)
{
    struct Row
    {
        QByteArray blocks;
        quint64 bytes;
    };
    // Blocks are multiplied by 1024: 4294967296 gives 4398046511104, where a 32-bit count would
    // wrap to 0. Text that is no number counts as 0 and the call still succeeds.
    const Row rows[] = {{"1000", 1024000ull},
                        {"4294967296", 4398046511104ull},
                        {"4294967295", 4398046510080ull},
                        {"lots", 0}};
    for (const Row &r : rows) {
        dfReports(r.blocks);
        quint64 bytes = 7;
        ASSERT_TRUE(CGlobal::getFreeDiskSpace("/vmfs/volumes/datastore1", bytes)) << r.blocks.constData();
        EXPECT_EQ(bytes, r.bytes) << r.blocks.constData();
    }
    EXPECT_EQ(calls("df").first(), "-P /vmfs/volumes/datastore1");
    EXPECT_TRUE(logged("space available in bytes  is 1024000"));

    fixture("df.txt", "Filesystem 1024-blocks Used Available Capacity Mounted on\n");
    // The 7 is a marker: a listing with only its heading is a failure and must not touch the
    // caller's value.
    quint64 bytes = 7;
    EXPECT_FALSE(CGlobal::getFreeDiskSpace("/x", bytes));
    EXPECT_EQ(bytes, 7u);
    QFile::remove(root->path("/testbed/df.txt"));
    // The host's df for a real directory, then for one that does not exist.
    EXPECT_TRUE(CGlobal::getFreeDiskSpace(root->path("/opt"), bytes));
    EXPECT_GT(bytes, 0u);
    bytes = 7;
    EXPECT_FALSE(CGlobal::getFreeDiskSpace(root->path("/no/such/dir"), bytes));
    EXPECT_EQ(bytes, 7u);
    EXPECT_TRUE(logged("The command df -P " + root->path("/no/such/dir") + " failed with return code (1)"));
}
