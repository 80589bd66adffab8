// The application object in virtual time against the controller simulator: members and waits,
// the automatic modes, the start-up initialisation and its helpers.
#include "applicationtest.h"

#ifdef VEK_TESTBED

#include <QFile>

#include <csignal>

#include "clock.h"
#include "commandindex.h"
#include "constants.h"
#include "globals.h"
#include "systempath.h"

namespace {

using ApplicationTest = ApplicationSimTest;

// The virtual clock, with a signal raised at the first sleep.
class SignallingClock : public CVirtualClock
{
public:
    // The handler runs inside raise(), so the stop is already requested when the first sleep
    // returns. Later sleeps leave the count above 1 and raise nothing more.
    void sleepMs(int ms) override
    {
        // The base call comes first because it records the sleep. With the check ahead of it, the
        // list would still be empty on the first call and the signal would arrive one slice late.
        CVirtualClock::sleepMs(ms);
        if (sleeps().size() == 1)
            ::raise(SIGTERM);
    }
};

// Declaration order is read off the addresses: members of the same access are laid out at rising
// addresses. The comparison therefore has meaning only while these accessors point into the
// application object itself.
TEST_F(ApplicationTest, MembersInConstructionOrderAndTheLockDirectory)
{
    // Declaration order is construction order (and reverse destruction order).
    const auto *a = reinterpret_cast<const char *>(app->moxAdapter());
    const auto *m = reinterpret_cast<const char *>(app->metadataInterface());
    const auto *x = reinterpret_cast<const char *>(app->moxInterface());
    const auto *j = reinterpret_cast<const char *>(app->jsonInterface());
    EXPECT_LT(a, m);
    EXPECT_LT(m, x);
    EXPECT_LT(x, j);
    EXPECT_EQ(CTALVTOOLSApplication::instance(), app.get());
    EXPECT_EQ(g_lockDirectory.path(), root->path(QStringLiteral("/opt/vek/bin")));
    EXPECT_EQ(app->argc(), 2);
    // The list starts with an entry so that a parseArguments which appended, rather than replaced
    // the contents, would fail here.
    QStringList arguments{QStringLiteral("stale")};
    app->parseArguments(arguments);
    EXPECT_EQ(arguments, (QStringList{QStringLiteral("vek "), QStringLiteral("/svc")}));
    // Destroying the object has to reset the static instance pointer as well, or later callers of
    // instance() would be handed a dangling one.
    dropApplication();
    EXPECT_EQ(CTALVTOOLSApplication::instance(), nullptr);
}

TEST_F(ApplicationTest, AStopSignalEndsTheWaitAfterTheSlice)
{
    SignallingClock clock;
    // The clock is installed by address and lives on this test's stack, so the fixture's clock
    // must be put back before the test ends.
    CClock::install(&clock);
    // The handlers must be in place before the wait, because the default action of SIGTERM would
    // end the whole test process.
    CTALVTOOLSApplication::installSignalHandlers();
    EXPECT_FALSE(CTALVTOOLSApplication::isStopRequested());
    // A full day would take 86400 / 5 = 17280 slices of 5000 ms. The stop raised in the first one
    // must leave exactly one entry in the list.
    CTALVTOOLSApplication::waitSeconds(86400);
    CClock::install(&virtualClock);
    EXPECT_TRUE(CTALVTOOLSApplication::isStopRequested());
    EXPECT_EQ(clock.sleeps(), QList<int>{5000});
}

TEST_F(ApplicationTest, AStopBeforeTheSleepBeginsEndsTheWaitWithoutSleeping)
{
    CTALVTOOLSApplication::installSignalHandlers();
    // The signal arrives while the wait hands out pending events, before its sleep begins.
    QMetaObject::invokeMethod(app.get(), [] { ::raise(SIGTERM); }, Qt::QueuedConnection);
    // The count is taken just before the wait, so that only sleeps made by this wait are compared.
    const int before = virtualClock.sleeps().size();
    CTALVTOOLSApplication::waitSeconds(86400);
    EXPECT_TRUE(CTALVTOOLSApplication::isStopRequested());
    // This holds only if the stop is checked again between handing out the events and sleeping. A
    // check made solely at the top of the slice would still sleep 5000 ms.
    EXPECT_EQ(virtualClock.sleeps().size(), before);
}

TEST_F(ApplicationTest, TheStartsWindowEndsTheControllerWaitsOnceItHasPassedUntilItIsClosed)
{
    ASSERT_FALSE(CTALVTOOLSApplication::isStopRequested());
    EXPECT_FALSE(CTALVTOOLSApplication::controllerWaitsEnd());
    // The window is 1000 ms of virtual time from this call. Before it, with no window open, the
    // waits are not ended.
    app->writeWindows().beginStart(1000);
    virtualClock.advance(999);
    EXPECT_FALSE(CTALVTOOLSApplication::controllerWaitsEnd()) << "within the window";
    // This brings the total to exactly 1000 ms, so the limit itself already counts as passed while
    // 999 did not.
    virtualClock.advance(1);
    EXPECT_TRUE(CTALVTOOLSApplication::controllerWaitsEnd()) << "the window has passed";
    // A passed window does not lapse by itself: a minute later it still ends the waits, and only
    // endStart() lifts that.
    virtualClock.advance(60000);
    EXPECT_TRUE(CTALVTOOLSApplication::controllerWaitsEnd());
    app->writeWindows().endStart();
    EXPECT_FALSE(CTALVTOOLSApplication::controllerWaitsEnd()) << "closed: the service's waits are its own again";
}

TEST_F(ApplicationTest, ANewApplicationStartsWithItsWriteWindowsClosed)
{
    // A window left open (and passed) by one application is not the next one's.
    app->writeWindows().beginStart(1000);
    virtualClock.advance(5000);
    // This makes sure there really is a passed window to lose; otherwise the final check would
    // prove nothing.
    ASSERT_TRUE(CTALVTOOLSApplication::controllerWaitsEnd());
    dropApplication();
    makeApplication();
    EXPECT_FALSE(CTALVTOOLSApplication::controllerWaitsEnd());
}

// The expected counts fit a wait of one thousandth of the interval, rounded up to whole 5000 ms
// slices. 2 minutes give 0.12 s and 83 give 4.98 s, one slice each; 1440 give 86.4 s, which is
// 17.28 slices and so 18.
TEST_F(ApplicationTest, TheWaitFollowsThePollingInterval)
{
    app->initializeDatabaseDefaults();
    const struct
    {
        int minutes;
        int slices;
    } cases[] = {{2, 1}, {83, 1}, {1440, 18}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.minutes);
        // The interval is changed between waits on the same application object, so each wait has
        // to pick up the current value.
        setLocal(QStringLiteral("CVEKData"), QStringLiteral("PollingIntervalInMinutes"), c.minutes);
        const int before = virtualClock.sleeps().size();
        app->waitForPollingInterval();
        EXPECT_EQ(virtualClock.sleeps().size() - before, c.slices);
        // The final slice is a full 5000 ms too: the remainder is rounded up, not slept as a
        // shorter piece.
        EXPECT_EQ(virtualClock.sleeps().last(), 5000);
    }
    const int before = virtualClock.sleeps().size();
    CTALVTOOLSApplication::sleepProcessingEvents(0);
    CTALVTOOLSApplication::sleepProcessingEvents(2500);
    // A direct call makes one sleep of the given length, without cutting it to slices, and even a
    // length of 0 reaches the clock.
    EXPECT_EQ(virtualClock.sleeps().mid(before), (QList<int>{0, 2500}));
}

// The rows show three outcomes. A deployment that starts returns its executor's own result, a
// deploy mode held back by requestor and state returns 1, and a mode that does not deploy returns
// 0. The administrator's deploy starts even from Idle. For TALVPalisar, autodeploy needs staged or
// Scheduled, while autodeployreboot also goes on from InstalledPendingReboot and Installing. The
// mixed spelling of modes and states shows that case does not matter.
TEST_F(ApplicationTest, AutomaticModes)
{
    app->initializeDatabaseDefaults();
    // The results 7 and 8 differ from each other and from the 0 and 1 used when nothing runs, so
    // the returned number alone tells which executor was used.
    record(CommandIndex::Deploy, 7);
    record(CommandIndex::DeployReboot, 8);
    const struct
    {
        const char *mode;
        const char *requestor;
        const char *state;
        int command;  // 0: none
        int result;
    } cases[] = {
        {"AutoDeploy", "OS Administrator", "Idle", CommandIndex::Deploy, 7},
        {"autodeploy", "TALVPalisar", "Idle", 0, 1},
        {"autodeploy", "TALVPalisar", "staged", CommandIndex::Deploy, 7},
        {"autodeploy", "TALVPalisar", "Scheduled", CommandIndex::Deploy, 7},
        {"autodeploy", "TALVPalisar", "InstalledPendingReboot", 0, 1},
        {"autodeployreboot", "TALVPalisar", "InstalledPendingReboot", CommandIndex::DeployReboot, 8},
        {"autodeployreboot", "TALVPalisar", "Installing", CommandIndex::DeployReboot, 8},
        {"autodeployreboot", "TALVPalisar", "Failed", 0, 1},
        {"autostage", "OS Administrator", "Staged", 0, 0},
        {"auto", "OS Administrator", "Staged", 0, 0},
        {"ondemand", "OS Administrator", "Staged", 0, 0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(std::string(c.mode) + " " + c.requestor + " " + c.state);
        setLocal(QStringLiteral("CVEKData"), QStringLiteral("Mode"), QString::fromLatin1(c.mode));
        setLocal(QStringLiteral("CVEKData"), QStringLiteral("OperationRequestor"), QString::fromLatin1(c.requestor));
        setLocal(QStringLiteral("CVEKSettingsData"), QStringLiteral("RequestStatus"), QString::fromLatin1(c.state));
        // Runs pile up across rows, so without this the count of one below would hold only for the
        // first deployment.
        runs.clear();
        EXPECT_EQ(app->runAutoMode(), c.result);
        if (c.command == 0) {
            EXPECT_TRUE(runs.empty());
        } else {
            // The assertion must stop the test on a wrong count, since the lines below index
            // runs[0].
            ASSERT_EQ(runs.size(), 1u);
            EXPECT_EQ(runs[0].command, c.command);
            EXPECT_TRUE(runs[0].parameters.isEmpty());
            EXPECT_TRUE(runs[0].silent);
            // The automatic mode asks for the deployment in the queued-update mode, which decides
            // which executor the factory builds for the same command.
            EXPECT_TRUE(runs[0].queuedUpdate);
        }
    }
    // The modes autostage, auto and ondemand all return 0 without a run, so only their log
    // messages tell the branches apart.
    const QString text = logText();
    EXPECT_TRUE(text.contains(QStringLiteral("Operation Requestor is TALVPalisar and Request state is Idle, not "
                                             "starting deployment")));
    EXPECT_TRUE(text.contains(QStringLiteral("auto mode is autostage : nothing to be done")));
    EXPECT_TRUE(text.contains(QStringLiteral("Unknown Auto mode : auto")));
    EXPECT_TRUE(text.contains(QStringLiteral("Mode is not auto mode, exiting")));
    EXPECT_TRUE(text.contains(QStringLiteral("Performing deployment")));
}

TEST_F(ApplicationTest, TheAutomaticModeBuildsTheQueuedDeployAndAnUnbuiltRowThrows)
{
    // No test executor is recorded in this test, so the factory builds the real ones and their own
    // results are checked.
    app->initializeDatabaseDefaults();
    setLocal(QStringLiteral("CVEKData"), QStringLiteral("Mode"), QStringLiteral("autodeploy"));
    setLocal(QStringLiteral("CVEKData"), QStringLiteral("OperationRequestor"), QStringLiteral("OS Administrator"));
    // The automatic mode asks the factory in the queued-update mode, where DEPLOY is the
    // queued update executor: its run finds no queue and answers 0.
    int result = 1;
    // The result starts at 1 so that the 0 checked next can only come from the call.
    EXPECT_NO_THROW(result = app->runAutoMode());
    EXPECT_EQ(result, 0);
    // The recovery's DEPLOYFINISH outside the queued mode is the install finish, whose
    // initialisation fails without a recovery file.
    EXPECT_EQ(app->recoverInitialisation(), 1);
    EXPECT_TRUE(logText().contains(QStringLiteral("Performing recovery of initialisation")));
    // This message shows that the 1 came from inside the install finish and not from a refusal
    // before it was started.
    EXPECT_TRUE(logText().contains(QStringLiteral("Performing the initialization related to installation")));
}

// The function is static, so no application or fixture is needed. It answers true for a version
// below 2.5. Parts are compared as numbers: 2.10.1 is not below, although as text it would sort
// before 2.5. A missing minor part, as in "2", and text that is no number, as in "x.y" or an empty
// string, count as below.
TEST(ApplicationVersion, ParseVersion)
{
    const struct
    {
        const char *text;
        bool below;
    } cases[] = {{"2.4.9", true},  {"2.4", true},   {"1.9.9", true},  {"0", true},       {"", true},
                 {"2.5.0", false}, {"2.5", false},  {"3.0.0", false}, {"2.10.1", false}, {"x.y", true},
                 {"2", true},      {"2.4.0-7", true}, {"4.6.0", false}, {"-1.9", true}};
    for (const auto &c : cases)
        EXPECT_EQ(CTALVTOOLSApplication::parseVersion(QString::fromLatin1(c.text)), c.below) << c.text;
}

TEST_F(ApplicationTest, DefaultsAreWrittenOnlyForMissingDocuments)
{
    app->initializeDatabaseDefaults();
    EXPECT_TRUE(root->exists(QStringLiteral("/opt/vek/vital/CVEKData.json")));
    EXPECT_TRUE(root->exists(QStringLiteral("/opt/vek/vital/CVEKSettingsData.json")));
    EXPECT_TRUE(root->exists(QStringLiteral("/opt/vek/vital/CSystemInventory.json")));
    EXPECT_EQ(app->jsonInterface()->getString(QStringLiteral("CVEKData"), QStringLiteral("StagingDirectory")),
              root->path(QStringLiteral("/opt/vek/tmp/stagingdirectory")));
    EXPECT_EQ(logCount(QStringLiteral("The VEK DB has been initialized with default Schema values")), 1);
    EXPECT_EQ(logCount(QStringLiteral("The VEK Settings DB has been initialized with default Schema values")), 1);
    // A changed value makes the second call meaningful: if the existing document were rewritten,
    // Mode would fall back to its default and the log message would appear twice.
    setLocal(QStringLiteral("CVEKData"), QStringLiteral("Mode"), QStringLiteral("autodeploy"));
    app->initializeDatabaseDefaults();
    EXPECT_EQ(app->jsonInterface()->getString(QStringLiteral("CVEKData"), QStringLiteral("Mode")),
              QStringLiteral("autodeploy"));
    EXPECT_EQ(logCount(QStringLiteral("The VEK DB has been initialized with default Schema values")), 1);
    CHIntent object;
    // A missing file and a malformed one give the same result, 1, so the caller cannot tell them
    // apart by it.
    EXPECT_EQ(CTALVTOOLSApplication::loadObjectFromJsonFile(root->path(QStringLiteral("/none.json")), object), 1);
    root->writeFile(QStringLiteral("/bad.json"), "{not json");
    EXPECT_EQ(CTALVTOOLSApplication::loadObjectFromJsonFile(root->path(QStringLiteral("/bad.json")), object), 1);
}

TEST_F(ApplicationTest, OnDemandModeAsksTheControllerOnlyDuringASelfUpdate)
{
    // Without a stored mode the fallback is autostage, which is not on demand, so the answer is
    // false and not an error.
    EXPECT_FALSE(app->isOnDemandMode());  // no document
    EXPECT_TRUE(logText().contains(QStringLiteral("Mode value could not be retrieved. Setting the value to autostage.")));
    registerProvider();
    setLocal(QStringLiteral("CVEKData"), QStringLiteral("Mode"), QStringLiteral("OnDemand"));
    setLocal(QStringLiteral("CVEKData"), QStringLiteral("IsSelfUpdate"), false);
    EXPECT_TRUE(app->isOnDemandMode());
    // No request at all means that outside a self-update the local document alone decides.
    EXPECT_EQ(restLog(true).size(), 0u);
    setLocal(QStringLiteral("CVEKData"), QStringLiteral("IsSelfUpdate"), true);
    EXPECT_TRUE(app->isOnDemandMode());  // the provider of this release
    EXPECT_GT(restLog(true).size(), 0u);
    // The local mode is still OnDemand here. During a self-update the provider type on the
    // controller must also match, and this one belongs to another release.
    setProviderType("#TALVVEK.v4_5_0.TALVVEK");
    EXPECT_FALSE(app->isOnDemandMode());
    setLocal(QStringLiteral("CVEKData"), QStringLiteral("Mode"), QStringLiteral("autostage"));
    EXPECT_FALSE(app->isOnDemandMode());
}

TEST_F(ApplicationTest, ABackupAppliedExceptForRefusedKeysCountsAsImported)
{
    registerProvider();
    setLocal(QStringLiteral("CVEKSettingsData"), QStringLiteral("RequestStatus"), QStringLiteral("Idle"));
    const QString backup = root->path(QStringLiteral("/opt/vek/vital/backup_cfg.dat"));
    root->writeFile(QStringLiteral("/opt/vek/vital/backup_cfg.dat"),
                    "[<STAGINGDIRECTORY>]\nrelative/staging\n[<POLLINGINTERVALINMINUTES>]\n41\n", 0600);
    // The relative staging directory is refused while the interval of 41 is taken. The import
    // carries on past the refused key and still returns 0, and the log names what was left out.
    EXPECT_EQ(CTALVTOOLSApplication::importSettingsFromBackup(true, app->metadataInterface(), app->moxAdapter(),
                                                              app->moxInterface(), false, backup, false),
              0);
    EXPECT_EQ(app->metadataInterface()->getInteger(AGENT_NAMESPACE, QStringLiteral("PollingIntervalInMinutes")), 41);
    EXPECT_TRUE(logText().contains(QStringLiteral("Imported settings from backup %1 except STAGINGDIRECTORY").arg(backup)))
        << logText().toStdString();
    EXPECT_FALSE(logText().contains(QStringLiteral("Unable to import settings from backup")));

    // A file that could not be read at all is still no import.
    root->writeFile(QStringLiteral("/opt/vek/vital/backup_cfg.dat"), "[<NOSUCHKEY>]\nx\n", 0600);
    // The file's one key is unknown, so nothing is applied and the result is not 0, unlike above,
    // where one of two keys was accepted.
    EXPECT_NE(CTALVTOOLSApplication::importSettingsFromBackup(true, app->metadataInterface(), app->moxAdapter(),
                                                              app->moxInterface(), false, backup, false),
              0);
}

TEST_F(ApplicationTest, TheInstallingBackupIsDeletedWheneverItExisted)
{
    record(CommandIndex::ImportConfig, 0);
    const QString rel = QStringLiteral("/opt/vek/config/backup_cfg_installing.dat");
    auto import = [&] {
        return CTALVTOOLSApplication::importInstallingBackup(true, app->metadataInterface(), app->moxAdapter(),
                                                             app->moxInterface(), false);
    };
    // The result 1 means that nothing was imported. It covers a missing file here and settings
    // already held by the controller further down.
    EXPECT_EQ(import(), 1);  // no file
    EXPECT_TRUE(runs.empty());
    root->writeFile(rel, "Mode=autostage\n");
    EXPECT_EQ(import(), 0);  // the controller lacks the agent namespace: imported
    EXPECT_FALSE(root->exists(rel));
    ASSERT_EQ(runs.size(), 1u);
    EXPECT_EQ(runs[0].parameters,
              (QStringList{QStringLiteral("FILENAME=") + root->path(rel),
                           QStringLiteral("importeverything")}));
    EXPECT_TRUE(runs[0].noConsole);
    registerProvider();
    root->writeFile(rel, "Mode=autostage\n");
    // The file is deleted even though it is not used, so an outdated backup cannot be imported on
    // a later start. The run count staying at 1 shows that no executor was built.
    EXPECT_EQ(import(), 1);  // the controller holds the settings
    EXPECT_FALSE(root->exists(rel));
    EXPECT_EQ(runs.size(), 1u);
    record(CommandIndex::ImportConfig, 5);
    // The builder throws in place of returning an executor, so the import fails before any command
    // has run.
    CCommandExecutorFactory::setTestBuilder(CommandIndex::ImportConfig,
                                            [](const CCommandExecutorFactory &, const CCommandExecutorFactory::Request &)
                                                -> CCommandExecutorSharedPtr { throw std::runtime_error("import"); });
    root->writeFile(rel, "Mode=autostage\n");
    // Resetting the simulator takes the settings off the controller again. Otherwise the import
    // would be skipped with 1, as just before, and the throwing builder would not be reached.
    sim(R"({"cmd":"restReset"})");
    EXPECT_THROW(import(), std::runtime_error);
    // The deletion has to happen while the exception passes through as well, not just on a normal
    // return.
    EXPECT_FALSE(root->exists(rel));
}

// The service version picks the backup file: below 2.5 the one under tmp, from 2.5.0 on the one
// under vital. The rows 2.4.3 and 2.5.0 sit on either side of that limit.
TEST_F(ApplicationTest, ProviderMigrationFollowsTheServiceVersion)
{
    record(CommandIndex::ImportConfig, 0);
    root->writeFile(QStringLiteral("/opt/vek/tmp/backup_cfg.dat"), "Mode=autostage\n");
    const struct
    {
        const char *serviceVersion;
        QString backup;
    } cases[] = {{"2.4.3", root->path(QStringLiteral("/opt/vek/tmp/backup_cfg.dat"))},
                 {"1.0.0", root->path(QStringLiteral("/opt/vek/tmp/backup_cfg.dat"))},
                 {"2.5.0", root->path(QStringLiteral("/opt/vek/vital/backup_cfg.dat"))},
                 {"3.1.0", root->path(QStringLiteral("/opt/vek/vital/backup_cfg.dat"))}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.serviceVersion);
        // Each migration removes the provider from the controller, so every row has to register it
        // anew before giving it the old type.
        registerProvider();
        setProviderType("#TALVVEK.v4_5_0.TALVVEK", c.serviceVersion);
        setLocal(QStringLiteral("CVEKData"), QStringLiteral("IsSelfUpdate"), false);
        runs.clear();
        EXPECT_EQ(app->initialize(true), 0);
        ASSERT_EQ(runs.size(), 1u);
        // The joined list is compared as a whole, so an additional parameter such as
        // importeverything would fail the test too.
        EXPECT_EQ(runs[0].parameters.join(QLatin1Char(' ')).toStdString(),
                  (QStringLiteral("FILENAME=") + c.backup).toStdString());
        EXPECT_TRUE(logText().contains(QStringLiteral("Successfully removed VEK external Provider")));
    }
    // The log covers all four rows, and only 2.4.3 and 1.0.0 lie below the limit, which makes two
    // messages.
    EXPECT_EQ(logCount(QStringLiteral("Provider version is lower than 250")), 2);
}

TEST_F(ApplicationTest, ACurrentProviderNeedsNoMigration)
{
    record(CommandIndex::ImportConfig, 0);
    // The result 1 stands for no migration done, both without a provider and with a current one.
    // The two cases differ only in the log, and neither may start an import.
    EXPECT_EQ(app->initialize(true), 1);  // no provider
    EXPECT_TRUE(logText().contains(QStringLiteral("Could not read provider type from VELM")));
    registerProvider();
    EXPECT_EQ(app->initialize(true), 1);
    EXPECT_TRUE(runs.empty());
    EXPECT_TRUE(logText().contains(QStringLiteral("The provider type from")));
}

}  // namespace

#endif  // VEK_TESTBED
