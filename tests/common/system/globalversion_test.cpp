#include "global.h"
#include "standintest.h"

#include <QDir>

class GlobalVersionTest : public StandInTest
{
protected:
    void SetUp() override
    {
        StandInTest::SetUp();
        g_tempDirectory = QDir(root->path("/opt/vek/tmp"));
        g_logDirectory = QDir(root->path("/opt/vek/tmp"));
        // The kept build answer outlives a single test, so it is dropped on the way in as well as
        // on the way out.
        CGlobal::resetBuildCheckCache();
    }
    void TearDown() override
    {
        // BootTimeFromTheUptime installs a clock that lives on its own stack, so the pointer has
        // to be gone before later code asks for the time.
        CClock::install(nullptr);
        g_tempDirectory = QDir(QString());
        g_logDirectory = QDir(QString());
        // The platform tests set this flag to false and let a probe change it; later tests must
        // start from true again.
        g_isSupportedPlatform = true;
        CGlobal::resetBuildCheckCache();
        StandInTest::TearDown();
    }
    // Sets the two values the rpm query asks for, version and release. The build number compared
    // later is the leading number of the release, 12 in "12.vmw".
    void installed(const QByteArray &version, const QByteArray &release)
    {
        fixture("rpm_version", version);
        fixture("rpm_release", release);
    }
};

TEST_F(GlobalVersionTest, VersionRules)
{
    struct Row
    {
        const char *version;
        bool newer;
        bool same;
    };
    // The rows compare against release 4.6.0. A missing part counts as zero ("4.6" is the same), a
    // build suffix is ignored, and parts compare as numbers, so 4.10.0 is newer although "1" sorts
    // before "6". Text that does not parse is neither newer nor the same, just like an older
    // version.
    const Row rows[] = {{"4.6.0", false, true},  {"4.6.1", true, false},  {"4.6.0-99", false, true},
                        {"4.6.0-7", false, true}, {"4.6", false, true},    {"4.7", true, false},
                        {"4.10.0", true, false}, {"5", true, false},      {"3.9.9", false, false},
                        {"", false, false},      {"v5.0.0", false, false}, {"4.5.9", false, false}};
    for (const Row &r : rows) {
        EXPECT_EQ(CGlobal::isVersionNewerThanRelease(r.version), r.newer) << r.version;
        EXPECT_EQ(CGlobal::isVersionSameAsRelease(r.version), r.same) << r.version;
    }
    EXPECT_TRUE(logged("major = 4 minor=10 submajor=0"));
}

TEST_F(GlobalVersionTest, BuildComparisonAgainstTheInstalledPackage)
{
    const QString package = "/opt/vek/tmp/vek-4.6.0-20.linux.x86_64.rpm";
    struct Row
    {
        QByteArray release;
        bool newer;
    };
    // The package name offers build 20: it is newer than 12, but not newer than an equal 20 or a
    // higher 25.
    for (const Row &r : {Row{"12.vmw", true}, Row{"20.vmw", false}, Row{"25.vmw", false}}) {
        // Without this reset the second and third rows would get the true kept from the first.
        CGlobal::resetBuildCheckCache();
        installed("4.6.0", r.release);
        EXPECT_EQ(CGlobal::compareComponentBuild(package), r.newer) << r.release.constData();
    }
    EXPECT_TRUE(logged("Component version is 4.6.0-20 and available Build is 20"));
    EXPECT_TRUE(logged("Current Component version is 4.6.0 and current Build is 25"));
    EXPECT_EQ(calls("rpm").last(), "-q --qf %{VERSION} %{RELEASE}  vek");

    // Another release of the agent is never "the same release, newer build".
    CGlobal::resetBuildCheckCache();
    installed("4.6.0", "12.vmw");
    // Build 30 is higher than 12, so only the differing version, 4.7.0 against 4.6.0, can make
    // this false.
    EXPECT_FALSE(CGlobal::compareComponentBuild("vek-4.7.0-30.linux.x86_64.rpm"));
}

TEST_F(GlobalVersionTest, BuildComparisonKeepsItsAnswerUntilReset)
{
    installed("4.6.0", "12.vmw");
    ASSERT_TRUE(CGlobal::compareComponentBuild("vek-4.6.0-20.linux.x86_64.rpm"));
    // Build 25 would turn the answer to false if the package were queried again.
    installed("4.6.0", "25.vmw");
    const int queries = calls("rpm").size();
    // This name holds no version or build, so true can only be the kept answer; the unchanged call
    // count confirms it.
    EXPECT_TRUE(CGlobal::compareComponentBuild("anything-else.rpm"));
    EXPECT_EQ(calls("rpm").size(), queries);
    CGlobal::resetBuildCheckCache();
    EXPECT_FALSE(CGlobal::compareComponentBuild("vek-4.6.0-20.linux.x86_64.rpm"));
}

TEST_F(GlobalVersionTest, BuildComparisonRetriesAfterAFailedQuery)
{
    // No package installed: the query fails and nothing is cached.
    EXPECT_FALSE(CGlobal::compareComponentBuild("vek-4.6.0-20.linux.x86_64.rpm"));
    EXPECT_TRUE(logged("Failed to run the command rpm -q"));
    EXPECT_TRUE(logged("Could not detect the component build numbers"));
    // The flag stays false after a failure, which lets the same call below succeed without a
    // reset.
    EXPECT_FALSE(g_buildCheckDone);
    installed("4.6.0", "12.vmw");
    EXPECT_TRUE(CGlobal::compareComponentBuild("vek-4.6.0-20.linux.x86_64.rpm"));
    EXPECT_TRUE(g_buildCheckDone);
}

TEST_F(GlobalVersionTest, EngineGenerationFromBuildFiles)
{
    struct Row
    {
        QStringList files;
        QStringList versions;
        int result;
    };
    // Only the row yielding both 900 and 750 returns 77; one version or none returns 78. Text
    // before "dorn" is accepted, but the match is case-sensitive, so "DORN900_b1.txt" yields
    // nothing.
    const Row rows[] = {
        {{"dorn900_b1.txt", "talvdorn750_b2.txt"}, {"900", "750"}, 77},
        {{"dorn750_b1.txt"}, {"750"}, 78},
        {{"DORN900_b1.txt"}, {}, 78},
        {{"readme.txt"}, {}, 78},
    };
    int n = 0;
    for (const Row &r : rows) {
        // Each row gets its own directory, so files from earlier rows cannot enter its listing.
        const QString dir = QStringLiteral("/staging%1").arg(n++);
        root->mkdir(dir);
        for (const QString &f : r.files)
            root->writeFile(dir + "/" + f, "build");
        // The old entry must vanish even when no version is found: the list is replaced, not
        // appended to.
        QStringList versions = {"stale"};
        EXPECT_EQ(CGlobal::readDORNVersion(root->path(dir), versions), r.result) << dir.toStdString();
        EXPECT_EQ(versions, r.versions) << dir.toStdString();
    }
    EXPECT_TRUE(logged("fileList is [dorn900_b1.txt||talvdorn750_b2.txt]"));
    EXPECT_TRUE(logged("RetCode from readDORNVersion is: 77 "));
}

TEST_F(GlobalVersionTest, HypervisorVersionIsTheThirdWord)
{
    QString product, version = "unchanged";
    fixture("vmware_v.txt", "VMware ESXi 7.0.0 build-12345\n");
    ASSERT_TRUE(CGlobal::getHypervisorVersion(product, version));
    EXPECT_EQ(product, "VMware ESXi");
    EXPECT_EQ(version, "7.0.0");
    EXPECT_FALSE(root->exists("/opt/vek/tmp/output.txt"));
    // The answer serves the process: the tool is not asked again.
    root->writeFile("/testbed/vmware_v.txt", "VMware ESXi 8.0.1 build-1\n");
    // Cleared so that the check below proves the kept answer fills in the product as well as the
    // version.
    product.clear();
    ASSERT_TRUE(CGlobal::getHypervisorVersion(product, version));
    EXPECT_EQ(version, "7.0.0");
    EXPECT_EQ(product, "VMware ESXi");
    EXPECT_EQ(calls("vmware").size(), 1);
    // Fewer than three words is a failure and leaves the version alone. These outputs are set
    // through fixture() and are expected to be seen, while the direct writeFile() above left the
    // kept answer in force; swapping the two calls would change what is tested.
    for (const QByteArray &output : {QByteArray("VMware ESXi\n"), QByteArray(""), QByteArray("\n")}) {
        fixture("vmware_v.txt", output);
        version = "unchanged";
        EXPECT_FALSE(CGlobal::getHypervisorVersion(product, version)) << output.constData();
        EXPECT_EQ(version, "unchanged");
    }
    // A failed probe is not kept: the next call asks again.
    root->writeFile("/testbed/vmware_v.txt", "VMware ESXi 8.0.1 build-1\n");
    // The new output was written directly, so reading 8.0.1 here shows that the failure before it
    // was not kept.
    ASSERT_TRUE(CGlobal::getHypervisorVersion(product, version));
    EXPECT_EQ(version, "8.0.1");
}

TEST_F(GlobalVersionTest, TheStartUpProbesAnswerTheLaterHypervisorQuestion)
{
    // Starts from false so that the true below must come from the probe.
    g_isSupportedPlatform = false;
    fixture("vmware_version", "8.0.2");
    CGlobal::detectPlatformWithHypervisor();
    EXPECT_TRUE(g_isSupportedPlatform);
    EXPECT_EQ(calls("lspci"), QStringList({"-p"}));
    EXPECT_EQ(calls("vmware"), QStringList({"-v"}));
    QString product, version;
    ASSERT_TRUE(CGlobal::getHypervisorVersion(product, version));
    EXPECT_EQ(version, "8.0.2");
    // Still one call: the version found during start-up detection is reused.
    EXPECT_EQ(calls("vmware").size(), 1);
}

TEST_F(GlobalVersionTest, PlatformProbeFollowsTheListing)
{
    g_isSupportedPlatform = false;
    CGlobal::detectSupportedPlatform();  // the stand-in's own listing is a supported server
    EXPECT_TRUE(g_isSupportedPlatform);
    EXPECT_EQ(calls("lspci"), QStringList({"-p"}));
    fixture("lspci_p.txt", "0000:03:00.0 0880: fe11:a702 (rev 01) Subsystem: fe11:5a13\n"
                           "0000:04:00.0 0200: 14e4:165f Subsystem: fe11:5a03\n");
    CGlobal::detectSupportedPlatform();
    // The flag was true from the first probe, so this shows that a probe also clears it. The next
    // listing turns it back on, so the result follows the current listing each time.
    EXPECT_FALSE(g_isSupportedPlatform);
    fixture("lspci_p.txt", "0000:05:00.0 0880: fe11:a700 (rev 02) Subsystem: fe11:5a09\n");
    CGlobal::detectSupportedPlatform();
    EXPECT_TRUE(g_isSupportedPlatform);
}

TEST_F(GlobalVersionTest, ControllerDriverPackageCheck)
{
    EXPECT_TRUE(CGlobal::isControllerVibInstalled());
    EXPECT_EQ(calls("esxcli").last(), "software vib get -n velm");
    // Only the exit status changes here, and that alone turns the answer to false.
    fixture("esxcli_vib_exit", "1");
    EXPECT_FALSE(CGlobal::isControllerVibInstalled());
    EXPECT_TRUE(log->contains("The operation return code is : (1)"));
}

TEST_F(GlobalVersionTest, BootTimeFromTheUptime)
{
    CVirtualClock clock;
    CClock::install(&clock);
    const QDateTime now = clock.now();
    struct Row
    {
        QByteArray uptime;
        bool result;
        qint64 secondsAgo;
    };
    // The uptime is in microseconds: 3600000000 gives a boot time 3600 seconds ago. Surrounding
    // blanks are accepted, but less than one whole second, such as 500000, fails like text does.
    // In both failing rows the boot time is still set, to the current time.
    const Row rows[] = {{"3600000000\n", true, 3600}, {"  1000000 ", true, 1},
                        {"500000", false, 0},         {"not a number", false, 0}};
    for (const Row &r : rows) {
        fixture("esxcli_uptime", r.uptime);
        QDateTime boot;
        EXPECT_EQ(CGlobal::getSystemUptime(boot), r.result) << r.uptime.constData();
        EXPECT_EQ(boot, now.addSecs(-r.secondsAgo)) << r.uptime.constData();
    }
    EXPECT_EQ(calls("esxcli").first(), "system stats uptime get");
    EXPECT_TRUE(logged("Executing the command esxcli system stats uptime get >& " +
                       root->path("/opt/vek/tmp/uptime.txt")));

    // The query itself fails: false, the boot time unchanged.
    qputenv("PATH", QFile::encodeName(root->path("/opt/vek/bin")) + ":/usr/bin:/bin");
    // Three days back differs from the current time, so an untouched value can be told from the
    // one set when the output cannot be used.
    QDateTime boot = now.addDays(-3);
    EXPECT_FALSE(CGlobal::getSystemUptime(boot));
    EXPECT_EQ(boot, now.addDays(-3));
    EXPECT_TRUE(logged("system call failed to execute"));
}
