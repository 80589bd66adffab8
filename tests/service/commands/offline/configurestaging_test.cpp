// CONFIGURE's staging run against the controller simulator's virtual media and the host's
// mount stand-ins: a USB floppy that holds the signature files, USB storage without them with
// and without an image in the floppy drive, the drive busy on every attempt, a URI that is no
// floppy image.
#include "configuretest.h"

#ifdef VEK_TESTBED

#include <QDir>
#include <QFile>

#include <gtest/gtest.h>

namespace {

// floppyImage() reads this resource and the replacement test writes a changed document back to it,
// so both work on the same drive.
const std::string kFloppyDrive = "/redfish/v1/Managers/1/VirtualMedia/1/";

class ConfigureStagingTest : public ConfigureSimTest
{
protected:
    // A failed ASSERT in the base leaves only the base's own function, so the failure is looked up
    // before root and the simulator are used.
    void SetUp() override
    {
        ConfigureSimTest::SetUp();
        if (HasFatalFailure())
            return;
        // Old content of the signature folder goes at every staging run.
        root->writeFile(QStringLiteral("/opt/vek/signature_files/old.pub"), "old");
        // The bios task stands second in the list although its Order is 1, which is why the tests
        // read agentTasks()[1]. It alone has a SourceUri, and that ends in ".IMG": the mounting
        // tests pass only if letter case in the extension does not matter.
        Json::Value tasks(Json::arrayValue);
        tasks.append(task("storage", 2, "Pending", "/tmp/localStorageActuatorZIP", ""));
        tasks.append(task("bios", 1, "Pending", "/tmp/biosActuatorZIP", "https://repo.example/floppy/config.IMG"));
        putTasks(tasks);
        // The host shows an inserted floppy image: a USB mount of its own and the controller's
        // virtual drive, which the mounter mounts at its mount point.
        hookedClock.onSleep = [this](int ms) {
            // Kept in call order and in milliseconds, so that a test can count the waits of one
            // length.
            sleeps.append(ms);
            // The length is compared first, so other sleeps cost no request to the simulator.
            // Without the shown flag a second 15 s sleep would add the same mount line again.
            if (ms == 15000 && !floppyImage().isNull() && !shown) {
                shown = true;
                floppyFiles(QStringLiteral("/media/floppyusb"));
                floppyFiles(QStringLiteral("/velmsim/floppy"));
                addMount(QStringLiteral("/dev/sdc"), QStringLiteral("/media/floppyusb"));
                root->writeFile(QStringLiteral("/proc/sys/dev/cdrom/info"), "drive name:\tsr5\n");
                root->writeFile(QStringLiteral("/sys/block/sr5/device/vendor"), "TALVE\n");
                root->writeFile(QStringLiteral("/sys/block/sr5/device/model"), "Virtual DVD-ROM\n");
                root->mkdir(QStringLiteral("/dev"));
                // QFile::link takes the existing target first and the new link second. The device
                // path thus leads to a folder that already holds the signature files.
                QFile::link(root->path(QStringLiteral("/velmsim/floppy")), root->path(QStringLiteral("/dev/sr5")));
            }
        };
    }
    // Applies to each test of the fixture, the failing runs included: whatever staging put into
    // the drive must be out again. The drive can be asked only while the simulator runs, so this
    // comes before the base's part.
    void TearDown() override
    {
        if (m_sim && m_sim->Running()) {
            EXPECT_TRUE(floppyImage().isNull()) << "the floppy drive still holds an image";
        }
        ConfigureSimTest::TearDown();
    }
    // "[ab].pub" is a literal name that would match a.pub or b.pub if the copy took it for a
    // pattern, and then be missed itself. "sub/inner.pub" shows whether the copy goes into
    // subfolders.
    void floppyFiles(const QString &folder)
    {
        root->writeFile(folder + QStringLiteral("/biosActuatorZIP.sig"), "sig");
        root->writeFile(folder + QStringLiteral("/[ab].pub"), "key");
        root->writeFile(folder + QStringLiteral("/sub/inner.pub"), "inner");
    }
    // The new line goes behind the present table, so the order of calls is the order in which
    // staging meets the mounts.
    void addMount(const QString &device, const QString &folder)
    {
        root->mkdir(folder);
        const QByteArray table = mountTable();
        fixture(QStringLiteral("mtab"), table + (device + QStringLiteral(" on ") + root->path(folder) +
                                                 QStringLiteral(" type vfat (rw,nosuid,uhelper=usb)\n"))
                                                    .toUtf8());
    }
    // Null stands for an empty drive.
    Json::Value floppyImage() { return resource(kFloppyDrive)["Image"]; }
    // Folders are listed too, so a copied "sub" would make the comparisons fail. The names come
    // sorted, with "[" ahead of the lower-case letters.
    QStringList signatureFolder() const
    {
        return QDir(root->path(QStringLiteral("/opt/vek/signature_files"))).entryList(QDir::Files | QDir::Dirs |
                                                                                       QDir::NoDotAndDotDot);
    }
    // Counts over the whole log, which fits tests that run the command once.
    int attemptLines() const { return log->text().count(QStringLiteral("mount attempt")); }

    QList<int> sleeps;
    bool shown = false;
};

}  // namespace

TEST_F(ConfigureStagingTest, AUsbFloppyWithTheSignatureFilesIsCopiedAndStaysMounted)
{
    // A USB stick without the files comes first in the listing.
    addMount(QStringLiteral("/dev/sdb"), QStringLiteral("/media/stick"));
    // An unrelated file makes the stick a readable mount that still must be passed over in favour
    // of the next one.
    root->writeFile(QStringLiteral("/media/stick/readme.txt"), "x");
    root->mkdir(QStringLiteral("/media/usbfloppy"));
    root->writeFile(QStringLiteral("/media/usbfloppy/localStorageActuatorZIP.sig"), "sig");
    root->writeFile(QStringLiteral("/media/usbfloppy/[ab].pub"), "key");
    root->writeFile(QStringLiteral("/media/usbfloppy/sub/inner.pub"), "inner");
    addMount(QStringLiteral("/dev/sdc"), QStringLiteral("/media/usbfloppy"));
    EXPECT_EQ(run({"stage"}), 0);
    // old.pub is gone and "sub" was not taken: just the .pub and .sig files at the top level
    // arrive.
    EXPECT_EQ(signatureFolder(), (QStringList{"[ab].pub", "localStorageActuatorZIP.sig"}));
    EXPECT_TRUE(QFileInfo(root->path(QStringLiteral("/opt/vek/signature_files/[ab].pub"))).isExecutable());
    // No attempt and no unmount show that a floppy found on the host is used as it is and left
    // mounted.
    EXPECT_EQ(attemptLines(), 0);
    EXPECT_TRUE(calls(QStringLiteral("umount")).isEmpty());
    // The tasks are not touched.
    EXPECT_EQ(agentTasks()[1]["Properties"]["TaskResults"]["TaskState"].asString(), "Pending");
}

TEST_F(ConfigureStagingTest, UsbStorageWithoutTheFilesAndAnEmptyDriveMountsTheTaskImage)
{
    addMount(QStringLiteral("/dev/sdb"), QStringLiteral("/media/stick"));
    EXPECT_EQ(run({"stage"}), 0) << log->text().toStdString();
    EXPECT_TRUE(log->contains(QStringLiteral("Velm Virtual Media USB/Floppy is not mounted, dismount not required.")));
    EXPECT_EQ(signatureFolder(), (QStringList{"[ab].pub", "biosActuatorZIP.sig"}));
    // The first attempt succeeds because the hook shows the image during the 15 s sleep that
    // follows its insertion.
    EXPECT_EQ(attemptLines(), 1);
    EXPECT_TRUE(log->contains(QStringLiteral("Floppy dismounted successfully")));
    // The drive the mounter mounted is unmounted again by the same mounter.
    EXPECT_FALSE(mountTable().contains(mountPoint().toUtf8()));
}

TEST_F(ConfigureStagingTest, UsbStorageWithoutTheFilesAndAnImageInTheDriveReplacesIt)
{
    addMount(QStringLiteral("/dev/sdb"), QStringLiteral("/media/stick"));
    Json::Value patch;
    patch["Image"] = "https://other.example/old.img";
    // The document is read whole, changed in two members and sent back, so the drive's other
    // properties stay. The entity tag belongs to the former content and is left out.
    Json::Value drive = resource(kFloppyDrive);
    drive["Image"] = patch["Image"];
    drive["Inserted"] = true;
    drive.removeMember("@odata.etag");
    Json::Value c;
    c["cmd"] = "restResource";
    c["path"] = kFloppyDrive;
    c["document"] = drive;
    simJson(c);
    EXPECT_EQ(run({"stage"}), 0) << log->text().toStdString();
    EXPECT_TRUE(log->contains(QStringLiteral("VEK will dismount the existing image.")));
    EXPECT_TRUE(sleeps.contains(15000));
    EXPECT_EQ(signatureFolder(), (QStringList{"[ab].pub", "biosActuatorZIP.sig"}));
}

TEST_F(ConfigureStagingTest, TheDriveBusyOnEveryAttempt)
{
    sim(R"({"cmd":"restVirtualMedia","maxConnections":0})");
    EXPECT_EQ(run({"stage", "options=bios"}), 1);
    EXPECT_EQ(attemptLines(), 3);
    EXPECT_EQ(log->text().count(QStringLiteral("Velm Virtual Media is busy.")), 3);
    // Three attempts have two gaps, and the minute's wait falls into these gaps, not after the
    // last attempt.
    EXPECT_EQ(sleeps.count(60000), 2);
    EXPECT_FALSE(log->contains(QStringLiteral("Successfully mounted the floppy drive.")));
    EXPECT_TRUE(log->contains(
        QStringLiteral("Staging for configuration operation failed. The discovered floppy path is incorrect")));
    // The old signature file is still there: a run that finds no floppy ends before the folder is
    // emptied.
    EXPECT_EQ(signatureFolder(), QStringList{"old.pub"});
    EXPECT_EQ(agentTasks()[1]["Properties"]["TaskResults"]["TaskState"].asString(), "Pending");
}

TEST_F(ConfigureStagingTest, AnIsoUriIsNoFloppy)
{
    // A list of one task, so no other task could supply an image in place of the .iso.
    Json::Value tasks(Json::arrayValue);
    tasks.append(task("bios", 1, "Pending", "/tmp/biosActuatorZIP", "https://repo.example/floppy/config.iso"));
    putTasks(tasks);
    EXPECT_EQ(run({"stage"}), 1);
    // The URI is turned down before the drive is tried, unlike the busy case, which uses up its
    // attempts.
    EXPECT_EQ(attemptLines(), 0);
    EXPECT_TRUE(log->contains(
        QStringLiteral("Staging for configuration operation failed. The discovered floppy path is incorrect")));
}

#endif  // VEK_TESTBED
