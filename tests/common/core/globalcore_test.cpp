/*
 * Checks the process-level helpers of CGlobal: the pid file, the version directory, the stripping
 * of enclosing tokens and a set of fixed answers. The tests that touch files use the fixture,
 * whose root resolves the absolute paths and whose log shows the messages written. The others are
 * plain tests without it.
 */
#include "global.h"
#include "testroot.h"

#include <QDir>
#include <QFile>

#include <unistd.h>

class GlobalCoreTest : public VekTest {};

TEST_F(GlobalCoreTest, PidFileHoldsOnlyThePidAfterALongerOldValue)
{
    // The old value has 30 digits, longer than a pid, so a write that did not truncate the file
    // would leave a tail.
    root->writeFile("/var/run/vmware/daemon-vek-vek.pid", "123456789012345678901234567890");
    ASSERT_TRUE(CGlobal::writeLinuxServicePidToFile());
    EXPECT_EQ(root->readFile("/var/run/vmware/daemon-vek-vek.pid"), QByteArray::number(::getpid()));
    EXPECT_TRUE(log->contains("TALVTools: writeLinuxServicePidToFile"));
    CGlobal::deleteLinuxServicePidFile();
    EXPECT_FALSE(root->exists("/var/run/vmware/daemon-vek-vek.pid"));
    CGlobal::deleteLinuxServicePidFile();  // missing: silent
}

TEST_F(GlobalCoreTest, PidFileUnwritableGivesFalse)
{
    QDir(root->path("/var/run/vmware")).removeRecursively();
    EXPECT_FALSE(CGlobal::writeLinuxServicePidToFile());
}

TEST_F(GlobalCoreTest, VersionDirectoryBesideTheExecutableDirectory)
{
    EXPECT_EQ(CGlobal::createVersionDirectory(), 0);
    EXPECT_TRUE(QDir(root->path("/opt/vek/4_6_0_")).exists());
    EXPECT_EQ(CGlobal::createVersionDirectory(), 0);  // exists already
    EXPECT_TRUE(log->contains("Dir created"));
    QDir(root->path("/opt/vek/4_6_0_")).removeRecursively();
    // A plain file under the same name makes the creation fail even for root, whom permissions
    // would not stop.
    root->writeFile("/opt/vek/4_6_0_", "a file in the way");
    EXPECT_EQ(CGlobal::createVersionDirectory(), 1);
    EXPECT_TRUE(log->contains("Dir not created"));
}

TEST(GlobalCore, StripEnclosingTokens)
{
    struct Row { const char *in; const char *out; bool nonEmpty; };
    // One token goes from each end, then the blanks around the rest: "[< a >] >]" loses only its
    // last ">]" and gives "a >]". The answer is false when nothing is left.
    const Row rows[] = {{"[<  abc  >]", "abc", true}, {"[<>]", "", false}, {"[<   >]", "", false},
                        {"[< a >] >]", "a >]", true}, {"[<a b>]", "a b", true}};
    for (const Row &r : rows) {
        QString text = r.in;
        EXPECT_EQ(CGlobal::stripEnclosingTokens(text, "[<", ">]"), r.nonEmpty) << r.in;
        EXPECT_EQ(text.toStdString(), std::string(r.out)) << r.in;
        EXPECT_EQ(CGlobal::withoutEnclosingTokens(r.in, "[<", ">]").toStdString(), std::string(r.out));
    }
}

TEST(GlobalCore, FixedAnswers)
{
    QString tmp;
    EXPECT_TRUE(CGlobal::getTempPath(tmp));
    EXPECT_EQ(tmp, "/tmp");
    EXPECT_FALSE(CGlobal::isUpgradeInProgress());
    EXPECT_FALSE(CGlobal::isAnotherInstanceRunning(false));
    EXPECT_FALSE(CGlobal::isAnotherInstanceRunning(true));
    EXPECT_EQ(CGlobal::releaseOnDemandLock(true), 0);
    EXPECT_EQ(CGlobal::releaseOnDemandLock(false), 0);
    EXPECT_TRUE(CGlobal::closeStandardFds());
    // The flag is global to the process, so it is put back for later tests.
    g_isService = true;
    EXPECT_TRUE(CGlobal::isService());
    g_isService = false;
    EXPECT_EQ(g_legacyInstallDirectory.path(), "/opt/talv/talvvek");
    EXPECT_TRUE(g_isSupportedPlatform);
}
