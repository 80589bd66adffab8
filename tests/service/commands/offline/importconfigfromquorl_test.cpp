// IMPORTCONFIGFROMQUORL against the controller simulator's virtual media, the host's mount
// stand-in and a baseline image from the baseline builder: the state rule, busy and failed
// mounts, the choice of package directory and configuration package, the file applied
// through SET without console output, internal keys and refused values refusing the file, a
// failing SET, the dismount on every road after a mount, and the factory's row.
#include "importconfigfromquorlcommandexecutor.h"

#include "setcommandtest.h"
#include "virtualmediasimfixture.h"

#ifdef VEK_TESTBED

#include "commandexecutorfactory.h"
#include "commandindex.h"
#include "consolecapture.h"
#include "constants.h"
#include "dornbaselineimage.h"
#include "isomounter.h"
#include "logentries.h"
#include "logger.h"
#include "setcommandexecutor.h"

#include <QDir>

namespace {

// The same name serves the URL stored as UriBaseline and the folder under /velmsim/media/, so the
// two must stay equal for the mounted image to be the one the tests build.
const QString kImageName = QStringLiteral("baseline_26.02.iso");
const QString kConfigPackage = QStringLiteral("talvvek-1.0.1-2.linux.x86_64_conf");

// Each test runs the real import executor and swaps only the SET behind it. With the probe, a test
// sees whether SET was reached and dictates its result; with realSet(), it sees what ends up in
// the metadata.
class ImportConfigFromQuorlTest : public VirtualMediaSimTest
{
protected:
    void SetUp() override
    {
        VirtualMediaSimTest::SetUp();
        // A fatal assertion in the base SetUp returns only from that function, so without this
        // check the lines below would go on with objects that may not exist.
        if (HasFatalFailure())
            return;
        registerFirstRun();
        engine = std::make_unique<DornSimFixture>(root->path());
        // This is a state in which the import is allowed. Tests that don't call selfUpdate
        // themselves rely on it.
        selfUpdate(true, QStringLiteral("Installing"));
        ASSERT_EQ(metadata->setString(SETTINGS_NAMESPACE, QStringLiteral("UriBaseline"), imageUrl(kImageName)), 0);
        // No configuration file in these tests sets 60, so reading 60 afterwards means that
        // nothing was applied.
        ASSERT_EQ(metadata->setInteger(AGENT_NAMESPACE, QStringLiteral("PollingIntervalInMinutes"), 60), 0);
        hostRoads({QStringLiteral("mount")});
        probe.reset(new ProbeExecutor(metadata));
    }
    void selfUpdate(bool on, const QString &status)
    {
        ASSERT_EQ(metadata->setBool(AGENT_NAMESPACE, QStringLiteral("IsSelfUpdate"), on), 0);
        ASSERT_EQ(metadata->setString(SETTINGS_NAMESPACE, QStringLiteral("RequestStatus"), status), 0);
    }
    // The simulator's folder of the image, laid out by the baseline builder; its bundle
    // directory.
    QString buildImage(bool swpackages = false)
    {
        DornBaselineImage::Options options;
        options.swpackages = swpackages;
        options.withDatabase = false;
        return DornBaselineImage::build(*engine, root->path(QStringLiteral("/velmsim/media/") + kImageName), options);
    }
    // A configuration package directory of the bundle directory, with its file when given.
    static void configPackage(const QString &bundle, const QString &name, const QByteArray &file)
    {
        QDir().mkpath(bundle + QLatin1Char('/') + name);
        // Null and empty differ here: a default QByteArray leaves the directory without a file,
        // while "" would write an empty one.
        if (file.isNull())
            return;
        // The file is closed when f goes out of scope, so its content is on disk before the import
        // reads it.
        QFile f(bundle + QLatin1Char('/') + name + QStringLiteral("/vek_cfg.dat"));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(file);
    }
    // Builds a fresh executor for each run over the shared metadata, so consecutive runs in a test
    // see what earlier ones stored. Console text is captured only while execute() runs.
    int runImport(const CCommandExecutorSharedPtr &setExecutor, std::string *console = nullptr)
    {
        CImportConfigFromQUORLCommandExecutor executor(false, true, metadata, &objects->adapter, &objects->moxInterface,
                                                       HIntentList(), setExecutor);
        // -1 is not a result any test expects, so a run that never sets it fails the comparison.
        int result = -1;
        const std::string text = withConsole(QByteArray(), [&] { result = executor.execute(); });
        if (console)
            *console = text;
        return result;
    }
    // A real SET built for an import, with probes in place of its sub-executors.
    CCommandExecutorSharedPtr realSet()
    {
        // These probes are separate from the fixture's probe, whose run count therefore stays
        // untouched when a real SET is used.
        return CCommandExecutorSharedPtr(new CSetCommandExecutor(false, true, metadata, HIntentList(),
                                                                 CCommandExecutorSharedPtr(new ProbeExecutor(metadata)),
                                                                 CCommandExecutorSharedPtr(new ProbeExecutor(metadata)),
                                                                 CCommandExecutorSharedPtr(new ProbeExecutor(metadata)),
                                                                 true));
    }
    int polling() { return metadata->getInteger(AGENT_NAMESPACE, QStringLiteral("PollingIntervalInMinutes")); }
    // Needs the exact level but only part of the message. The search covers the whole log of the
    // test, so an entry from an earlier run also matches; keep that in mind when asserting inside
    // a loop.
    bool loggedAt(int level, const QString &text) const
    {
        for (const LogEntry &entry : parseLogEntries(log->text()))
            if (entry.level == level && entry.message.contains(text))
                return true;
        return false;
    }
    // The total keeps growing through a test, so compare it with a value taken before the run.
    int mediaPatches() { return calls(QStringLiteral("mount")).size(); }

    std::unique_ptr<DornSimFixture> engine;
    // Shared with the executor under test, so its run count can still be read after that executor
    // is gone.
    QSharedPointer<ProbeExecutor> probe;
};

}  // namespace

TEST_F(ImportConfigFromQuorlTest, StateRuleAndBusyMedia)
{
    // Busy media: an allowed run gets as far as the mount and returns 29.
    ASSERT_TRUE(m_sim->RestVirtualMediaLimit(0));
    struct Case
    {
        bool selfUpdate;
        const char *status;
        int result;
    };
    // The status is compared without regard to case, and both conditions are needed: the last row
    // has an allowed status but is refused because the self-update flag is off.
    const Case cases[] = {
        {true, "installing", 29}, {true, "Installing", 29}, {true, "InstalledPendingReboot", 1},
        {true, "Staging", 1},     {false, "Installing", 1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.status);
        selfUpdate(c.selfUpdate, QLatin1String(c.status));
        // Taken anew for each row, because the allowed rows come first and may already have added
        // to the count.
        const int before = mediaPatches();
        std::string console;
        EXPECT_EQ(runImport(probe, &console), c.result);
        EXPECT_EQ(console, std::string()) << "nothing reaches the console";
        EXPECT_EQ(probe->runs, 0);
        if (c.result == 1) {
            EXPECT_TRUE(loggedAt(LogLevel::Info, QStringLiteral("Current deploy status is %1. ImportConfig command is "
                                                                "not allowed")
                                                     .arg(QLatin1String(c.status))));
            EXPECT_EQ(mediaPatches(), before) << "nothing is mounted";
        }
    }
    // Checked after the loop although the last rows are refused: the entry comes from the first
    // two and stays in the log.
    EXPECT_TRUE(loggedAt(LogLevel::Error, QStringLiteral("Unable to mount QUORL because Velm virtual media is busy")));
    EXPECT_TRUE(dvdImage().isNull());
}

TEST_F(ImportConfigFromQuorlTest, TheFirstConfigurationPackageByNameIsAppliedSilently)
{
    const QString bundle = buildImage();
    // The package that must lose is created first, so creation order cannot explain a pass. The
    // odd capitals in both names check that packages are recognised whatever their case.
    configPackage(bundle, QStringLiteral("talvvek-1.0.1-3.LINUX.x86_64_conf"), "[<POLLINGINTERVALINMINUTES>]\n30\n");
    configPackage(bundle, QStringLiteral("Talvvek-1.0.1-2.linux.x86_64_conf"), "[<POLLINGINTERVALINMINUTES>]\n45\n");
    std::string console;
    EXPECT_EQ(runImport(realSet(), &console), 0);
    EXPECT_EQ(console, std::string());
    // 45 comes from the 1.0.1-2 package; 30 would mean that 1.0.1-3 was chosen, and 60 that
    // nothing was applied.
    EXPECT_EQ(polling(), 45);
    EXPECT_TRUE(loggedAt(LogLevel::Info, QStringLiteral("Configuration settings imported successfully")));
    EXPECT_TRUE(loggedAt(LogLevel::Info, QStringLiteral("Dismounting ISO")));
    EXPECT_TRUE(dvdImage().isNull()) << "dismounted";
}

TEST_F(ImportConfigFromQuorlTest, PackagesComesBeforeTalvSwpackages)
{
    // Only "talv/swpackages": it is used.
    QString bundle = buildImage(true);
    configPackage(bundle, kConfigPackage, "[<POLLINGINTERVALINMINUTES>]\n20\n");
    EXPECT_EQ(runImport(realSet()), 0);
    EXPECT_EQ(polling(), 20);
    // Both: "packages" wins.
    const QString media = root->path(QStringLiteral("/velmsim/media/") + kImageName);
    QDir().mkpath(media + QStringLiteral("/packages"));
    // The package name is the same in both directories, so only the directory decides. The first
    // run left 20 stored, so 25 can only come from this file.
    configPackage(media + QStringLiteral("/packages"), kConfigPackage, "[<POLLINGINTERVALINMINUTES>]\n25\n");
    EXPECT_EQ(runImport(realSet()), 0);
    EXPECT_EQ(polling(), 25);
}

TEST_F(ImportConfigFromQuorlTest, RefusedOrMissingFilesApplyNothingAndDismount)
{
    const QString bundle = buildImage();
    // The expected messages contain this full path, so the executor must reach the file on the
    // mounted image under the path the builder returned.
    const QString file = bundle + QLatin1Char('/') + kConfigPackage + QStringLiteral("/vek_cfg.dat");
    struct Case
    {
        const char *name;
        QByteArray content;  // null: no file
        const char *logged;
        // Text the console must contain; an empty string means that nothing at all may be printed.
        const char *console;
    };
    const Case cases[] = {
        {"no file", QByteArray(), "does not exist in QUORL", ""},
        {"unlisted key", "[<NOSUCHKEY>]\nx\n", "Parameter name NOSUCHKEY is invalid", ""},
        {"refused value", "[<POLLINGINTERVALINMINUTES>]\n5000\n", "Parameter value 5000 for parameter",
         "Invalid options: Value given is out of range (2-1440)"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Clears the previous row's file, which would otherwise survive into a row that expects
        // none. On the first pass there is nothing to remove.
        QDir(bundle + QLatin1Char('/') + kConfigPackage).removeRecursively();
        configPackage(bundle, kConfigPackage, c.content);
        std::string console;
        // A missing or refused file is logged but does not fail the command: the result is still
        // 0.
        EXPECT_EQ(runImport(probe, &console), 0);
        EXPECT_EQ(probe->runs, 0) << "SET does not run";
        // The level depends on the reason, so either one is accepted here; the file's own message
        // below must be an error.
        EXPECT_TRUE(loggedAt(LogLevel::Info, QLatin1String(c.logged)) || loggedAt(LogLevel::Error, QLatin1String(c.logged)));
        if (!c.content.isNull())
            EXPECT_TRUE(loggedAt(LogLevel::Error, QStringLiteral("Error while reading config file %1").arg(file)));
        else
            EXPECT_TRUE(loggedAt(LogLevel::Error, QStringLiteral("Config file %1 does not exist in QUORL").arg(file)));
        // The message naming the parameter belongs in the log only. For 5000, outside 2-1440, just
        // the range text reaches the console.
        EXPECT_EQ(console.find("Parameter"), std::string::npos) << console;
        if (*c.console)
            EXPECT_NE(console.find(c.console), std::string::npos) << console;
        else
            EXPECT_EQ(console, std::string());
        EXPECT_TRUE(dvdImage().isNull()) << "dismounted";
    }
    EXPECT_EQ(polling(), 60);
}

TEST_F(ImportConfigFromQuorlTest, InternalKeysAreLeftOutNamedAndTheUserKeysApplied)
{
    const QString bundle = buildImage();
    // User keys stand between and after the internal ones, so leaving a key out must not end the
    // reading: SAVELOGS, the last key, still has to arrive.
    configPackage(bundle, kConfigPackage,
                  "[<ISSELFUPDATE>]\ntrue\n[<POLLINGINTERVALINMINUTES>]\n30\n[<REQUESTSTATUS>]\nIdle\n"
                  "[<TALVDORNPID>]\n4242\n[<SAVELOGS>]\ntrue\n");
    std::string console;
    EXPECT_EQ(runImport(realSet(), &console), 0);
    EXPECT_EQ(polling(), 30);
    EXPECT_TRUE(metadata->getBool(SETTINGS_NAMESPACE, QStringLiteral("SaveLogs")));
    // The agent's own state stays as it was.
    EXPECT_EQ(metadata->getString(SETTINGS_NAMESPACE, QStringLiteral("RequestStatus")), QStringLiteral("Installing"));
    EXPECT_NE(metadata->getInteger(AGENT_NAMESPACE, QStringLiteral("TALVDORNPID")), 4242);
    // ISSELFUPDATE has the same value in the file as in SetUp, so for that key the warning is what
    // shows it was left out.
    for (const char *key : {"ISSELFUPDATE", "REQUESTSTATUS", "TALVDORNPID"})
        EXPECT_TRUE(loggedAt(LogLevel::Warn, QStringLiteral("The bundle's configuration file sets %1, a state of the "
                                                            "agent's own; it is not imported")
                                                 .arg(QLatin1String(key))))
            << key;
    EXPECT_FALSE(loggedAt(LogLevel::Warn, QStringLiteral("sets POLLINGINTERVALINMINUTES")));
    EXPECT_TRUE(loggedAt(LogLevel::Info, QStringLiteral("Configuration settings imported successfully")));
    EXPECT_TRUE(dvdImage().isNull()) << "dismounted";
}

TEST_F(ImportConfigFromQuorlTest, AFileAppliedExceptForRefusedKeysCountsAsImported)
{
    const QString bundle = buildImage();
    // The staging directory cannot be created (its parent is missing); the polling interval
    // is applied.
    configPackage(bundle, kConfigPackage,
                  ("[<STAGINGDIRECTORY>]\n" + root->path(QStringLiteral("/missing/parent/dir")).toUtf8()
                   + "\n[<POLLINGINTERVALINMINUTES>]\n35\n"));
    EXPECT_EQ(runImport(realSet()), 0);
    EXPECT_EQ(polling(), 35);
    EXPECT_TRUE(loggedAt(LogLevel::Warn, QStringLiteral("Configuration settings imported except STAGINGDIRECTORY")));
    EXPECT_FALSE(loggedAt(LogLevel::Error, QStringLiteral("Failed to import configuration settings")));
    EXPECT_TRUE(dvdImage().isNull()) << "dismounted";
}

TEST_F(ImportConfigFromQuorlTest, ASetFailureIsTheResultAfterTheDismount)
{
    const QString bundle = buildImage();
    // The key and value must be acceptable, or the file would be refused before SET and the probe
    // would never run.
    configPackage(bundle, kConfigPackage, "[<MODE>]\nautostage\n");
    // An arbitrary code that the import must hand back unchanged, even though the dismount follows
    // SET.
    probe->result = 15;
    EXPECT_EQ(runImport(probe), 15);
    EXPECT_EQ(probe->runs, 1);
    EXPECT_TRUE(loggedAt(LogLevel::Error, QStringLiteral("Failed to import configuration settings")));
    EXPECT_TRUE(dvdImage().isNull());
}

TEST_F(ImportConfigFromQuorlTest, AFailingDismountAfterTheImportKeepsTheResult)
{
    const QString bundle = buildImage();
    configPackage(bundle, kConfigPackage, "[<MODE>]\nautostage\n");
    // While SET runs, the controller starts refusing every change of the virtual media.
    probe->during = [this] {
        Json::Value s;
        s["method"] = "PATCH";
        s["path"] = "*";
        s["status"] = 500;
        s["count"] = 50;
        restScript(s);
    };
    EXPECT_EQ(runImport(probe), 0);
    EXPECT_TRUE(loggedAt(LogLevel::Info, QStringLiteral("Dismounting ISO failed")));
    // The script has to go first, or the unmount below would be answered with 500 as well.
    sim(R"({"cmd":"restClearScripts"})");
    EXPECT_EQ(CIsoMounter(&objects->adapter).unmountISO(QStringLiteral("DVD")), 0);
}

TEST_F(ImportConfigFromQuorlTest, AnImageTheHostDoesNotShowIsAMountFailure)
{
    // Replaces the "mount" entry from SetUp, so the controller can attach the image but the host
    // never shows it. The result is 1, not the 29 of busy media.
    hostRoads({});
    buildImage();
    EXPECT_EQ(runImport(probe), 1);
    EXPECT_TRUE(loggedAt(LogLevel::Error, QStringLiteral("Unable to mount QUORL")));
    // Also rules out "Dismounting ISO failed", since loggedAt matches part of a message.
    EXPECT_FALSE(loggedAt(LogLevel::Info, QStringLiteral("Dismounting ISO")));
    EXPECT_EQ(probe->runs, 0);
}

TEST_F(ImportConfigFromQuorlTest, FactoryBuildsTheImportWithoutConsole)
{
    CCommandExecutorFactory factory(metadata, &objects->adapter, &objects->moxInterface, false, false, false, false);
    CCommandExecutorSharedPtr executor;
    ASSERT_TRUE(factory.createExecutor(CommandIndex::ImportConfigFromQuorl, HIntentList(), executor, false));
    auto *import = dynamic_cast<CImportConfigFromQUORLCommandExecutor *>(executor.data());
    // The cast gives null for any other executor type, so this must stop the test before import is
    // used.
    ASSERT_NE(import, nullptr);
    EXPECT_TRUE(import->hasNoConsole());
    ASSERT_TRUE(import->setExecutor());
    // The import and the SET inside it each carry their own flag, so both are checked; a SET that
    // lacked it could still print.
    EXPECT_TRUE(import->setExecutor()->hasNoConsole());
    EXPECT_TRUE(import->setExecutor().dynamicCast<CSetCommandExecutor>());
}

#endif  // VEK_TESTBED
