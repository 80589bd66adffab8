// The built vek runs "-deploy offlinehighsecurity" under a test root: in the deployment image
// it reads the install set from the USB mount of the testbed's mount listing, copies the
// components from the boot medium and deploys them, printing one line per component; the
// exit status is 0 only when every listed component was deployed. Outside the image it only
// logs its refusal, with exit status 1.
#include <gtest/gtest.h>

#include <QFile>
#include <QRegularExpression>

#include <memory>

#include <sys/stat.h>
#include <unistd.h>

#include "agenttestroot.h"
#include "harness.h"
#include "systemsimulator.h"
#include "zipwriter.h"

namespace {

// The fixture lays out the whole path of a deployment: the mount listing names the USB directory,
// that directory holds the install set, and the set names a file in the packages directory of the
// boot medium. A test replaces the one piece it is about and leaves the rest in place.
class OfflineDeployTest : public SystemSimulatorTest
{
protected:
    void SetUp() override
    {
        SystemSimulatorTest::SetUp();
        if (HasFatalFailure())
            return;
        root->mkdir(QStringLiteral("/media/usb0"));
        // The shared temporary directory as a host has it.
        root->mkdir(QStringLiteral("/var/tmp"));
        ::chmod(QFile::encodeName(root->path(QStringLiteral("/var/tmp"))).constData(), 01777);
        // The mount point is written with the test root's path in front, since the run takes it
        // from this listing as it stands and logs it in its "Floppy mounted at" line.
        root->writeFile(QStringLiteral("/testbed/mtab"), QStringLiteral("/dev/sdb1 on %1 type vfat (rw,usb)\n")
                                                            .arg(root->path(QStringLiteral("/media/usb0")))
                                                            .toUtf8());
        // One item for fw.bin. Its ExecutionParameters value "-s" comes back in the log line that
        // the first test looks for, so the two have to change together.
        root->writeFile(QStringLiteral("/media/usb0/installset.json"),
                        R"({"Sequence":[{"UpdatableBy":["RuntimeAgent"],"Command":"ApplyUpdate","Filename":"fw.bin",)"
                        R"("ExecutionParameters":"-s","WaitTimeSeconds":0}]})");
        // The content is plain text and no zip archive: the file can be found and copied, but
        // there is no bundle in it to install.
        root->writeFile(QStringLiteral("/mnt/boot/packages/fw.bin"), "component");
    }
};

}  // namespace

// Runs on the fixture's set unchanged. The file exists on the boot medium, so the run gets as far
// as starting the deployment and fails there, not at the search for the file.
TEST_F(OfflineDeployTest, InTheDeploymentImageAComponentThatIsNoBundleFailsWithItsLine)
{
    // CINDRA=1 in the environment is what makes the run count as one in the deployment image; the
    // last test gives the same command without it and is refused.
    const AgentTestRoot::Run run =
        root->run({QStringLiteral("-deploy"), QStringLiteral("offlinehighsecurity")}, {QStringLiteral("CINDRA=1")});
    ASSERT_TRUE(run.finished);
    EXPECT_EQ(run.exitCode, 1);
    // The start of a deployment belongs in the log, where it is expected below; the console gets
    // the result line alone.
    EXPECT_FALSE(run.out.contains("Deploying component")) << run.out.toStdString();
    EXPECT_TRUE(run.out.contains("Component fw.bin was not deployed")) << run.out.toStdString();
    const QString log = root->logText(QStringLiteral("vek"));
    EXPECT_TRUE(log.contains(QStringLiteral("Floppy mounted at ") + root->path(QStringLiteral("/media/usb0"))));
    EXPECT_TRUE(log.contains(QStringLiteral("Deploying component (fw.bin) with parameters (-s)"))) << log.toStdString();
}

TEST_F(OfflineDeployTest, TheExitStatusIsZeroOnlyWhenEveryListedComponentWasDeployed)
{
    // Software bundles that the testbed's esxcli installs.
    root->writeFile(QStringLiteral("/testbed/esxcli_depots"), "depot.zip\n");
    // The entry inside each archive has the name listed in /testbed/esxcli_depots above, so both
    // bundles can be installed.
    writeZip(root->path(QStringLiteral("/mnt/boot/packages/tool_2.0.zip")), {{"depot.zip", "depot bytes"}});
    writeZip(root->path(QStringLiteral("/mnt/boot/packages/other_1.0.zip")), {{"depot.zip", "other bytes"}});
    // Builds one element of the Sequence array as text. The file name goes in unescaped, so it
    // must hold no quote or backslash.
    const auto item = [](const char *fileName) {
        return QByteArray(R"({"UpdatableBy":["RuntimeAgent"],"Command":"ApplyUpdate","Filename":")") + fileName
               + R"(","ExecutionParameters":"","WaitTimeSeconds":0})";
    };
    struct Case
    {
        const char *what;
        QList<QByteArray> items;
        int exitCode;
        QStringList lines;
    };
    // In the second case gone_1.0.zip is in the set but was not written to the packages directory.
    // The component before it must still be deployed and reported, while the exit status turns to
    // 1.
    const Case cases[] = {
        {"all deployed", {item("tool_2.0.zip"), item("other_1.0.zip")}, 0,
         {"Component tool_2.0.zip deployed (Success)", "Component other_1.0.zip deployed (Success)"}},
        {"one missing", {item("tool_2.0.zip"), item("gone_1.0.zip")}, 1,
         {"Component tool_2.0.zip deployed (Success)",
          "Component gone_1.0.zip was not deployed (not found on the boot medium)"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        QByteArray set = R"({"Sequence":[)";
        // The comma goes before each item but the first: two items A and B give
        // {"Sequence":[A,B]}.
        for (int i = 0; i < c.items.size(); ++i)
            set += (i ? "," : "") + c.items.at(i);
        root->writeFile(QStringLiteral("/media/usb0/installset.json"), set + "]}");
        const AgentTestRoot::Run run =
            root->run({QStringLiteral("-deploy"), QStringLiteral("offlinehighsecurity")}, {QStringLiteral("CINDRA=1")});
        ASSERT_TRUE(run.finished);
        EXPECT_EQ(run.exitCode, c.exitCode) << run.out.toStdString();
        QStringList lines;
        // The result lines are compared as a whole list, so a missing, doubled or reordered line
        // fails as well as a wrong one. Other output is left out of the comparison.
        for (const QString &line : QString::fromUtf8(run.out).split(QLatin1Char('\n')))
            if (line.startsWith(QLatin1String("Component ")))
                lines.append(line.trimmed());
        EXPECT_EQ(lines, c.lines) << run.out.toStdString();
    }
    // The log holds both runs by now. The second set does not name other_1.0.zip, so this line
    // comes from the first.
    EXPECT_TRUE(root->logText(QStringLiteral("vek"))
                    .contains(QStringLiteral("Deployment of component other_1.0.zip ended with result 0 (Success)")));
}

TEST_F(OfflineDeployTest, ALocalUsersStagingDirectoryIsRefusedBeforeAnythingIsCopied)
{
    // A local user (an existing unprivileged account) made both levels first, open to all,
    // with a file of its own inside.
    const QString vek = root->path(QStringLiteral("/var/tmp/vek"));
    const QString staging = vek + QStringLiteral("/stagingdirectory");
    root->mkdir(QStringLiteral("/var/tmp/vek/stagingdirectory"));
    root->writeFile(QStringLiteral("/var/tmp/vek/stagingdirectory/mine"), "the user's");
    // Both directory levels and the file get the user's ownership and an open mode. The chmod
    // makes the mode exact whatever the umask was when they were created.
    for (const QString &path : {vek, staging, staging + QStringLiteral("/mine")}) {
        ASSERT_EQ(::chown(QFile::encodeName(path).constData(), 65534, 65534), 0);
        ASSERT_EQ(::chmod(QFile::encodeName(path).constData(), 0777), 0);
    }
    const AgentTestRoot::Run run =
        root->run({QStringLiteral("-deploy"), QStringLiteral("offlinehighsecurity")}, {QStringLiteral("CINDRA=1")});
    ASSERT_TRUE(run.finished);
    EXPECT_EQ(run.exitCode, 1);
    // The first marker is the staging directory, the second its parent. Both belong to the user,
    // and the refusal names the upper level.
    const QString line = QStringLiteral("The staging directory %1 cannot be used: %2 is owned by nobody (uid 65534), not "
                                        "by root; nothing in it is touched")
                             .arg(staging, vek);
    EXPECT_TRUE(QString::fromUtf8(run.out).contains(line)) << run.out.toStdString();
    EXPECT_TRUE(root->logText(QStringLiteral("vek")).contains(QStringLiteral("is owned by nobody (uid 65534), not by root")));
    EXPECT_EQ(root->readFile(QStringLiteral("/var/tmp/vek/stagingdirectory/mine")), "the user's");
    EXPECT_FALSE(root->exists(QStringLiteral("/var/tmp/vek/stagingdirectory/fw.bin")));
    // The owner and mode are read again after the run: a run that took the directory over by chown
    // or chmod would fail here even if it copied nothing.
    struct stat st;
    ASSERT_EQ(::stat(QFile::encodeName(staging).constData(), &st), 0);
    EXPECT_EQ(st.st_uid, uid_t(65534));
    // The mask drops the file type bits from st_mode: a directory's 040777 becomes 0777.
    EXPECT_EQ(st.st_mode & 07777, mode_t(0777));
    EXPECT_FALSE(root->logText(QStringLiteral("vek")).contains(QStringLiteral("Deploying component (")));
}

TEST_F(OfflineDeployTest, AMountTheDesktopsHelperMadeForAUserIsNoMedium)
{
    // A local user's image, set up as a loop device and mounted for the user below its media
    // directory, holds an install set of its choosing; the kernel lists the loop device.
    root->mkdir(QStringLiteral("/sys/class/block/loop0"));
    root->mkdir(QStringLiteral("/media/nobody/usbstick"));
    // The same install set as on the fixture's USB mount, so the refusal can't come from its
    // content.
    root->writeFile(QStringLiteral("/media/nobody/usbstick/installset.json"),
                    root->readFile(QStringLiteral("/media/usb0/installset.json")));
    // The entry differs from the fixture's in its loop device and in the options uid=65534 and
    // uhelper=udisks2, which show a mount made for a user by the desktop's helper.
    const QString line = QStringLiteral("/dev/loop0 on %1 type vfat (rw,nosuid,nodev,relatime,uid=65534,gid=65534,"
                                        "fmask=0022,dmask=0022,codepage=437,iocharset=iso8859-1,shortname=mixed,"
                                        "showexec,utf8,flush,errors=remount-ro,uhelper=udisks2)")
                             .arg(root->path(QStringLiteral("/media/nobody/usbstick")));
    // Replaces the fixture's listing. The files below /media/usb0 stay, but no entry names that
    // mount any more.
    root->writeFile(QStringLiteral("/testbed/mtab"), (line + QLatin1Char('\n')).toUtf8());
    const AgentTestRoot::Run run =
        root->run({QStringLiteral("-deploy"), QStringLiteral("offlinehighsecurity")}, {QStringLiteral("CINDRA=1")});
    // Not const, because the last check strips the white space from this very string. Checks for
    // text with blanks must come before it: afterwards they could find nothing, and an
    // EXPECT_FALSE would pass for the wrong reason.
    QString log = root->logText(QStringLiteral("vek"));
    ASSERT_TRUE(run.finished);
    EXPECT_EQ(run.exitCode, 1) << run.out.toStdString() << log.right(3000).toStdString();
    EXPECT_FALSE(log.contains(QStringLiteral("Floppy mounted at"))) << log.right(3000).toStdString();
    EXPECT_FALSE(log.contains(QStringLiteral("Deploying component ("))) << log.right(3000).toStdString();
    // Long log entries are wrapped, which can put a line break inside the sentence; both sides are
    // compared without white space.
    EXPECT_TRUE(log.remove(QRegularExpression(QStringLiteral("\\s"))).contains(
        QStringLiteral("is not taken as a medium: it is not a block device mounted by root")
            .remove(QRegularExpression(QStringLiteral("\\s")))))
        << run.out.toStdString();
}

// The medium, the install set and the component are all in place from SetUp, so the absent CINDRA
// variable is what the refusal hangs on.
TEST_F(OfflineDeployTest, OutsideTheDeploymentImageItIsOnlyLogged)
{
    const AgentTestRoot::Run run = root->run({QStringLiteral("-deploy"), QStringLiteral("offlinehighsecurity")});
    ASSERT_TRUE(run.finished);
    EXPECT_EQ(run.exitCode, 1);
    const QString log = root->logText(QStringLiteral("vek"));
    EXPECT_TRUE(log.contains(QStringLiteral("This command is not supported; it is supported only in offline mode")));
    EXPECT_FALSE(log.contains(QStringLiteral("Deploying component (")));
}
