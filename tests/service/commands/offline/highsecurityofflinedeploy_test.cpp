// The offline high-security deploy against the testbed's mount listing, a USB directory and a
// boot-medium tree under the test root: the install-set item rules, the copy from "packages"
// or its fallback into a staging directory made afresh for every run, the deploy in document
// order through CInstall (an unsigned firmware never runs) with one console line per listed
// component and success only when all were deployed, the waits on the virtual clock with
// their cap, every failure before the components only logged with result 1, and the
// factory's row.
#include "highsecurityofflinedeploycommandexecutor.h"

#include "standintest.h"

#ifdef VEK_TESTBED

#include "clock.h"
#include "commandexecutorfactory.h"
#include "commandindex.h"
#include "consolecapture.h"
#include "executortest.h"
#include "globals.h"
#include "logentries.h"
#include "globals.h"
#include "logger.h"
#include "standinenvironment.h"
#include "systempath.h"
#include "zipwriter.h"

#include <QDir>
#include <QFileInfo>

#include <stdexcept>

namespace {

using Executor = CHighSecurityOfflineDeployCommandExecutor;

class HighSecurityOfflineDeployTest : public StandInTest
{
protected:
    void SetUp() override
    {
        StandInTest::SetUp();
        CClock::install(&clock);
        root->mkdir(QStringLiteral("/media/usb0"));
        root->mkdir(QStringLiteral("/mnt/boot/packages"));
        usbMounted(true);
    }
    void TearDown() override
    {
        CClock::install(nullptr);
        StandInTest::TearDown();
    }
    void usbMounted(bool mounted)
    {
        fixture(QStringLiteral("mtab"), mounted ? QStringLiteral("/dev/sda1 on /boot type ext4 (rw)\n/dev/sdb1 on %1 type vfat (rw,usb)\n")
                                                      .arg(root->path(QStringLiteral("/media/usb0")))
                                                      .toUtf8()
                                                : QByteArray("/dev/sda1 on /boot type ext4 (rw)\n"));
    }
    void installSet(const QByteArray &json) { root->writeFile(QStringLiteral("/media/usb0/installset.json"), json); }
    static QByteArray item(const char *fileName, const char *parameters = "", const char *wait = "0")
    {
        return QByteArray(R"({"UpdatableBy":["RuntimeAgent"],"Command":"ApplyUpdate","Filename":")") + fileName
               + R"(","ExecutionParameters":")" + parameters + R"(","WaitTimeSeconds":)" + wait + "}";
    }
    static QByteArray sequence(const QList<QByteArray> &items) { return "{\"Sequence\":[" + items.toVector().toList().join(',') + "]}"; }
    int run(bool offline = true)
    {
        Executor executor(false, false, nullptr, offline);
        int result = -1;
        console = withConsole(QByteArray(), [&] { result = executor.execute(); });
        return result;
    }
    QString staging() const { return sysPath(Executor::STAGING_DIRECTORY); }
    QStringList messages(int level) const
    {
        QStringList found;
        for (const LogEntry &entry : parseLogEntries(log->text()))
            if (entry.level == level)
                found.append(entry.message);
        return found;
    }
    // The waits of 10 s and more since the `from`th sleep (the tools' short retries left out).
    QList<int> longWaits(int from) const
    {
        QList<int> waits;
        for (int ms : clock.sleeps().mid(from))
            if (ms >= 10000)
                waits.append(ms);
        return waits;
    }
    QStringList deployLines() const { return messages(LogLevel::Info).filter(QStringLiteral("Deploying component (")); }

    CVirtualClock clock;
    std::string console;
};

}  // namespace

TEST_F(HighSecurityOfflineDeployTest, InstallSetItemRules)
{
    struct Case
    {
        const char *item;
        bool taken;
        const char *fileName;
        int wait;
    };
    const Case cases[] = {
        {R"({"UpdatableBy":["runtimeagent"],"Command":"applyupdate","Filename":"a.bin","ExecutionParameters":"-s"})", true, "a.bin", 0},
        {R"({"UpdatableBy":["RuntimeAgent","Other"],"Command":"ApplyUpdate","Filename":"a.bin","ExecutionParameters":""})", false, "", 0},
        {R"({"UpdatableBy":"RuntimeAgent","Command":"ApplyUpdate","Filename":"a.bin","ExecutionParameters":""})", false, "", 0},
        {R"({"UpdatableBy":["Other"],"Command":"ApplyUpdate","Filename":"a.bin","ExecutionParameters":""})", false, "", 0},
        {R"({"UpdatableBy":["RuntimeAgent"],"Filename":"a.bin","ExecutionParameters":""})", false, "", 0},
        {R"({"UpdatableBy":["RuntimeAgent"],"Command":"Install","Filename":"a.bin","ExecutionParameters":""})", false, "", 0},
        {R"({"UpdatableBy":["RuntimeAgent"],"Command":"ApplyUpdate","Filename":"a.bin"})", false, "", 0},
        {R"({"UpdatableBy":["RuntimeAgent"],"Command":"ApplyUpdate","ExecutionParameters":""})", false, "", 0},
        {R"({"UpdatableBy":["RuntimeAgent"],"Command":"ApplyUpdate","Filename":7,"ExecutionParameters":""})", true, "7", 0},
        // WaitTimeSeconds forms.
        {R"({"UpdatableBy":["RuntimeAgent"],"Command":"ApplyUpdate","Filename":"w","ExecutionParameters":"","WaitTimeSeconds":30})", true, "w", 30},
        {R"({"UpdatableBy":["RuntimeAgent"],"Command":"ApplyUpdate","Filename":"w","ExecutionParameters":"","WaitTimeSeconds":"30"})", true, "w", 30},
        {R"({"UpdatableBy":["RuntimeAgent"],"Command":"ApplyUpdate","Filename":"w","ExecutionParameters":"","WaitTimeSeconds":"30s"})", true, "w", 0},
        {R"({"UpdatableBy":["RuntimeAgent"],"Command":"ApplyUpdate","Filename":"w","ExecutionParameters":"","WaitTimeSeconds":"1e9"})", true, "w", 0},
        {R"({"UpdatableBy":["RuntimeAgent"],"Command":"ApplyUpdate","Filename":"w","ExecutionParameters":"","WaitTimeSeconds":-5})", true, "w", -5},
        {R"({"UpdatableBy":["RuntimeAgent"],"Command":"ApplyUpdate","Filename":"w","ExecutionParameters":""})", true, "w", 0},
        // Names from the medium are plain file names without wildcards.
        {R"({"UpdatableBy":["RuntimeAgent"],"Command":"ApplyUpdate","Filename":"*","ExecutionParameters":""})", false, "", 0},
        {R"({"UpdatableBy":["RuntimeAgent"],"Command":"ApplyUpdate","Filename":"../x","ExecutionParameters":""})", false, "", 0},
        {R"({"UpdatableBy":["RuntimeAgent"],"Command":"ApplyUpdate","Filename":"fw[1]?.bin","ExecutionParameters":""})", false, "", 0},
        {R"({"UpdatableBy":["RuntimeAgent"],"Command":"ApplyUpdate","Filename":"-rf","ExecutionParameters":""})", false, "", 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.item);
        QList<Executor::InstallSetEntry> entries;
        Executor::parseInstallSetText(QStringLiteral("{\"Sequence\":[%1]}").arg(QLatin1String(c.item)), entries);
        ASSERT_EQ(entries.size(), c.taken ? 1 : 0);
        if (c.taken) {
            EXPECT_EQ(entries.first().fileName, QLatin1String(c.fileName));
            EXPECT_EQ(entries.first().waitTimeSeconds, c.wait);
        }
    }
    // Documents without a sequence of objects.
    for (const char *text : {"", "[]", R"({"Sequence":{}})", R"({"Sequence":"x"})", R"({"Sequence":[]})", "{\"Seq"}) {
        QList<Executor::InstallSetEntry> entries;
        Executor::parseInstallSetText(QLatin1String(text), entries);
        EXPECT_TRUE(entries.isEmpty()) << text;
    }
}

TEST_F(HighSecurityOfflineDeployTest, OutsideTheDeploymentImageOnlyLogs)
{
    installSet(sequence({item("a.bin")}));
    EXPECT_EQ(run(false), 1);
    EXPECT_EQ(console, std::string());
    EXPECT_EQ(messages(LogLevel::Info),
              QStringList({QStringLiteral("This command is not supported; it is supported only in offline mode")}));
    EXPECT_FALSE(QFileInfo::exists(staging()));
}

TEST_F(HighSecurityOfflineDeployTest, ComponentsRunInOrderAndASecondRunDeploysAgain)
{
    root->writeFile(QStringLiteral("/mnt/boot/packages/first.bin"), "one");
    root->writeFile(QStringLiteral("/mnt/boot/packages/third.bin"), "three");
    root->writeFile(QStringLiteral("/mnt/boot/packages/UPPER.BIN"), "upper");
    root->writeFile(QStringLiteral("/mnt/boot/talv/swpackages/missing.bin"), "fallback is not used");
    installSet(sequence({item("third.bin", "a  b", "\"30\""), item("missing.bin", "", "40"), item("upper.bin"),
                         item("first.bin", "-s", "0")}));
    for (int pass = 0; pass < 2; ++pass) {
        SCOPED_TRACE(pass);
        const int before = deployLines().size();
        const int sleepsBefore = clock.sleeps().size();
        EXPECT_EQ(run(), 1) << "two listed components were not deployed";
        // One line per listed component, in order; neither of the two plain files is a
        // component that CInstall deploys.
        EXPECT_EQ(console, "Component third.bin was not deployed (96)\n"
                           "Component missing.bin was not deployed (not found on the boot medium)\n"
                           "Component upper.bin was not deployed (not found on the boot medium)\n"
                           "Component first.bin was not deployed (96)\n");
        EXPECT_EQ(deployLines().mid(before),
                  QStringList({QStringLiteral("Deploying component (third.bin) with parameters (a  b)"),
                               QStringLiteral("Deploying component (first.bin) with parameters (-s)")}));
        const QStringList errors = messages(LogLevel::Error);
        EXPECT_TRUE(errors.contains(QStringLiteral("Component missing.bin do not exist in the staging directory")));
        EXPECT_TRUE(errors.contains(QStringLiteral("Component upper.bin do not exist in the staging directory")));
        EXPECT_TRUE(errors.filter(QStringLiteral("Unable to copy folder")).isEmpty());
        EXPECT_EQ(longWaits(sleepsBefore), QList<int>({30000})) << "only a deployed entry waits";
    }
    EXPECT_TRUE(messages(LogLevel::Info).contains(QStringLiteral("Floppy mounted at ") + root->path(QStringLiteral("/media/usb0"))));
    EXPECT_EQ(QFileInfo(staging()).permissions() & (QFile::ReadGroup | QFile::WriteOther), QFile::Permissions());
    EXPECT_TRUE(QFileInfo::exists(staging() + QStringLiteral("/UPPER.BIN"))) << "patterns ignore letter case";
}

TEST_F(HighSecurityOfflineDeployTest, SuccessOnlyWhenEveryListedComponentWasDeployed)
{
    // Software bundles that the testbed's esxcli installs.
    const StandInEnvironment tools(root->path());
    fixture(QStringLiteral("esxcli_depots"), "depot.zip\n");
    root->mkdir(QStringLiteral("/opt/vek/tmp/logs"));
    const QDir savedLogs = g_logDirectory;
    g_logDirectory = QDir(root->path(QStringLiteral("/opt/vek/tmp")));
    writeZip(root->path(QStringLiteral("/mnt/boot/packages/tool_2.0.zip")), {{"depot.zip", "depot bytes"}});
    writeZip(root->path(QStringLiteral("/mnt/boot/packages/other_1.0.zip")), {{"depot.zip", "other bytes"}});
    root->writeFile(QStringLiteral("/mnt/boot/packages/plain_1.0.zip"), "no archive");
    struct Case
    {
        const char *what;
        QList<QByteArray> items;
        int result;
        std::string console;
    };
    const Case cases[] = {
        {"all deployed", {item("tool_2.0.zip"), item("other_1.0.zip")}, 0,
         "Component tool_2.0.zip deployed (Success)\nComponent other_1.0.zip deployed (Success)\n"},
        {"one missing", {item("tool_2.0.zip"), item("gone_1.0.zip")}, 1,
         "Component tool_2.0.zip deployed (Success)\n"
         "Component gone_1.0.zip was not deployed (not found on the boot medium)\n"},
        {"one refused", {item("plain_1.0.zip"), item("other_1.0.zip")}, 1,
         "Component plain_1.0.zip was not deployed (96)\nComponent other_1.0.zip deployed (Success)\n"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        installSet(sequence(c.items));
        EXPECT_EQ(run(), c.result);
        EXPECT_EQ(console, c.console);
    }
    g_logDirectory = savedLogs;
    EXPECT_TRUE(messages(LogLevel::Info).contains(
        QStringLiteral("Deployment of component tool_2.0.zip ended with result 0 (Success)")));
}

TEST_F(HighSecurityOfflineDeployTest, WhatCountsAsDeployed)
{
    struct Case
    {
        int result;
        const char *messageId;
        bool deployed;
    };
    const Case cases[] = {{0, "Success", true},          {1, "SystemResetRequired", true},
                          {2, "AlreadyUpToDate", true},  {0, "UpdateFailed", false},
                          {100, "InternalError", false}, {96, "Success", false},
                          {96, "", false},               {0, "", false},
                          {5, "UpdateCancelled", false}, {6, "UpdateDependencyFailure", false}};
    for (const Case &c : cases)
        EXPECT_EQ(Executor::isDeployed(c.result, QLatin1String(c.messageId)), c.deployed)
            << c.result << " " << c.messageId;
}

TEST_F(HighSecurityOfflineDeployTest, TheFallbackDirectoryServesOnlyWithoutPackages)
{
    QDir(root->path(QStringLiteral("/mnt/boot/packages"))).removeRecursively();
    root->writeFile(QStringLiteral("/mnt/boot/talv/swpackages/fw.bin"), "fw");
    installSet(sequence({item("fw.bin", "x")}));
    EXPECT_EQ(run(), 1);
    EXPECT_EQ(deployLines(), QStringList({QStringLiteral("Deploying component (fw.bin) with parameters (x)")}));
}

TEST_F(HighSecurityOfflineDeployTest, AnUnsignedFirmwareNeverRuns)
{
    const QByteArray program = "#!/bin/sh\ntouch \"$VEK_TEST_ROOT/firmware-ran\"\n";
    writeZip(root->path(QStringLiteral("/mnt/boot/packages/Fw_Update_1.0.zip")), {{"Fw_Update_1.0.vmexe64", program}});
    installSet(sequence({item("Fw_Update_1.0.zip", "-q")}));
    EXPECT_EQ(run(), 1);
    EXPECT_EQ(deployLines().size(), 1);
    EXPECT_FALSE(root->exists(QStringLiteral("/firmware-ran")));
    EXPECT_FALSE(messages(LogLevel::Error).filter(QStringLiteral("Deployment of component Fw_Update_1.0.zip ended")).isEmpty());
}

TEST_F(HighSecurityOfflineDeployTest, AnOptionTheInstallSetInjectsIsRefusedBeforeThePackageToolRuns)
{
    fixture(QStringLiteral("esxcli_depots"), "depot.zip\n");
    // The package tool's console logs go to the log directory.
    root->mkdir(QStringLiteral("/opt/vek/tmp"));
    g_logDirectory = QDir(root->path(QStringLiteral("/opt/vek/tmp")));
    struct LogDirectoryReset
    {
        ~LogDirectoryReset() { g_logDirectory = QDir(QString()); }
    } reset;
    writeZip(root->path(QStringLiteral("/mnt/boot/packages/Bundle_1.0.zip")), {{"depot.zip", zipBytes({{"index.xml", "x"}})}});
    installSet(sequence({item("Bundle_1.0.zip", "--maintenance-mode -d/tmp/evil.zip")}));
    EXPECT_EQ(run(), 1);
    EXPECT_TRUE(calls(QStringLiteral("esxcli")).filter(QStringLiteral("software component apply")).isEmpty());
    const QStringList errors = messages(LogLevel::Error);
    EXPECT_FALSE(errors.filter(QStringLiteral("The execution parameter [-d/tmp/evil.zip] is not an option the package "
                                              "tool may be given"))
                     .isEmpty())
        << errors.join('\n').toStdString();
    EXPECT_FALSE(errors.filter(QStringLiteral("Deployment of component Bundle_1.0.zip ended with result 96 "
                                              "(UpdateBadParameter)"))
                     .isEmpty())
        << errors.join('\n').toStdString();
}

TEST_F(HighSecurityOfflineDeployTest, AWaitIsCapped)
{
    root->writeFile(QStringLiteral("/mnt/boot/packages/a.bin"), "a");
    installSet(sequence({item("a.bin", "", "1000000000")}));
    EXPECT_EQ(run(), 1);
    EXPECT_EQ(longWaits(0), QList<int>({Executor::MAX_WAIT_SECONDS * 1000}));
    EXPECT_FALSE(messages(LogLevel::Warn).filter(QStringLiteral("is capped at 3600 seconds")).isEmpty());
}

TEST_F(HighSecurityOfflineDeployTest, FailuresAreOnlyLogged)
{
    // No USB mount at all.
    usbMounted(false);
    EXPECT_EQ(run(), 1);
    EXPECT_TRUE(messages(LogLevel::Error).contains(QStringLiteral("Unable to detect floppy mount location")));
    // A USB mount without the install set.
    usbMounted(true);
    EXPECT_EQ(run(), 1);
    EXPECT_TRUE(messages(LogLevel::Error).contains(
        QStringLiteral("Could not find the installset.json file in all available mount paths")));
    // Every item skipped: the text is logged, cut to its cap.
    const QByteArray skipped = R"({"Sequence":[{"Command":"ApplyUpdate"}],"pad":")" + QByteArray(10000, 'p') + "\"}";
    installSet(skipped);
    EXPECT_EQ(run(), 1);
    const QStringList lines = messages(LogLevel::Error).filter(QStringLiteral("No component found in installset.json"));
    ASSERT_EQ(lines.size(), 1);
    EXPECT_TRUE(lines.first().contains(QStringLiteral("{\"Sequence\":[{\"Command\":\"ApplyUpdate\"}]")));
    EXPECT_LT(lines.first().size(), Executor::MAX_LOGGED_TEXT + 200);
    EXPECT_EQ(console, std::string());
    EXPECT_FALSE(QFileInfo::exists(staging())) << "nothing was copied";
}

TEST_F(HighSecurityOfflineDeployTest, FactoryBuildsItForDeployWithTheWordWhateverTheQueuedMode)
{
    for (const bool queued : {false, true}) {
        CCommandExecutorFactory factory(fakeMetadataInterface(), nullptr, nullptr, false, true, false, queued);
        CCommandExecutorSharedPtr executor;
        ASSERT_TRUE(factory.createExecutor(CommandIndex::Deploy, makeParameters({"noautoverify", "OfflineHighSecurity"}),
                                           executor, false));
        auto *offline = dynamic_cast<Executor *>(executor.data());
        ASSERT_NE(offline, nullptr) << queued;
        EXPECT_TRUE(offline->isCommandAllowed());
    }
}

#endif  // VEK_TESTBED
