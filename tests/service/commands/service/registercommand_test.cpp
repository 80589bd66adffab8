// REGISTER, the provider-registration step and DEREGISTER against the controller simulator
// with a scripted service manager: the ondemand rule, installation and start, the state
// rules, the staging directory created only when it passes the check, the waits, the
// provider removal with the three namespaces reset, and the installer's lock files.
#include "deregistercommandexecutor.h"
#include "registercommandexecutor.h"
#include "registerprovidercommandexecutor.h"
#include "startcommandexecutor.h"
#include "stopcommandexecutor.h"

#include "servicecommandtest.h"

#ifdef VEK_TESTBED

#include <QFile>
#include <QFileInfo>

#include <sys/stat.h>
#include <unistd.h>

#include "globals.h"

namespace {

const QString kAgent = QStringLiteral("CVEKData");
const QString kApplication = QStringLiteral("/opt/vek/bin/vek");

// Adds a staging path and two builders to the service-control fixture. SetUp only writes the path
// into the agent's document; the directory itself does not exist yet, so a test that finds it
// there knows the command made it.
class RegisterTest : public ServiceControlTest
{
protected:
    void SetUp() override
    {
        ServiceControlTest::SetUp();
        // A fatal assertion in the base SetUp returns only from that function, so without this
        // check the lines below would run on a fixture that is half set up.
        if (HasFatalFailure())
            return;
        staging = root->path(QStringLiteral("/staging/new"));
        setLocal(kAgent, QStringLiteral("StagingDirectory"), staging);
    }
    // Builds the command the way a chain needs it: the start executor and the register executor
    // hold the same manager, so both take their answers from one list of statuses. With {11, 10,
    // 9} the register step reads 11 and the start step reads 10 and then 9. Each call replaces
    // `scripted`, so a result such as registerResult cannot be set beforehand; tests that need one
    // build the executors themselves.
    int registerCommand(QList<int> statuses, std::string *console = nullptr, bool anyMode = false,
                        bool skipStart = false)
    {
        const CTALVToolsServiceManagerSharedPtr m = manager(std::move(statuses));
        QSharedPointer<CStartCommandExecutor> start(
            new CStartCommandExecutor(false, false, m, metadata, &objects->adapter, false));
        CRegisterCommandExecutor executor(false, false, m, start, kApplication, metadata, anyMode, skipStart);
        return run(executor, console);
    }
    // Works like registerCommand: the stop executor shares the manager, and `scripted` afterwards
    // points at the manager of this call, so its recorded calls can be checked.
    int deregister(QList<int> statuses, bool removeProvider, bool deleteLockFiles, std::string *console = nullptr)
    {
        const CTALVToolsServiceManagerSharedPtr m = manager(std::move(statuses));
        QSharedPointer<CStopCommandExecutor> stop(new CStopCommandExecutor(false, false, m, &objects->adapter, metadata));
        CDeregisterCommandExecutor executor(false, false, m, stop, &objects->adapter, metadata, removeProvider,
                                            deleteLockFiles);
        return run(executor, console);
    }

    QString staging;
};

TEST_F(RegisterTest, OnDemandReportsSuccessAndStartsNothing)
{
    // Overrides the AutoDeploy mode from SetUp. The statuses 10 and 9 would lead to a start in
    // that mode; here they are not even asked for, which the empty call list proves.
    setMode(QStringLiteral("OnDemand"));
    std::string console;
    EXPECT_EQ(registerCommand({10, 9}, &console), 0);
    EXPECT_EQ(console, "Registration successful\n");
    EXPECT_TRUE(scripted->calls.isEmpty());
    EXPECT_TRUE(logged(QStringLiteral("Velm Accessibility = 1")));
    struct stat st;
    ASSERT_EQ(::lstat(QFile::encodeName(staging).constData(), &st), 0) << "the staging directory is created";
    // The mask keeps only the permission bits, so the owner must have full access and group and
    // others none.
    EXPECT_EQ(st.st_mode & 0777, 0700u);
}

// Walks through the paths of installation and start in AutoDeploy mode. A status of 11 leads to an
// installation, 10 skips it but still needs a start, and 9 needs neither. First row: 11 registers
// the application, 10 triggers the start, 9 confirms it, which gives three status calls around one
// register and one start.
TEST_F(RegisterTest, InstallsAndStarts)
{
    struct Case
    {
        QList<int> statuses;
        int registerResult;
        bool anyMode;
        bool skipStart;
        int result;
        std::string console;
        QStringList calls;
        // The 5000 goes with the registration, even one that fails (the row with result 3), and
        // the 20000 with the start. A row that needs neither has no waits.
        QList<int> waits;
    };
    const QString reg = QStringLiteral("register ") + kApplication;
    // The last status of a list repeats, so a row with only 11 still reads as not registered after
    // the installation, and the start step gives up without calling start. In the two rows with
    // skipStart there is no second status call, because the start step does not run at all.
    const Case cases[] = {
        {{11, 10, 9}, 0, false, false, 0, "VEK Service started successfully\nRegistration successful\n",
         {"status", reg, "status", "start", "status"}, {5000, 20000}},
        {{9}, 0, false, false, 0, "Service already registered\nVEK Service is already running\nRegistration successful\n",
         {"status", "status"}, {}},
        {{10, 10, 9}, 0, false, false, 0,
         "Service already registered\nVEK Service started successfully\nRegistration successful\n",
         {"status", "status", "start", "status"}, {20000}},
        {{11}, 0, false, false, 1,
         "Failed to get details of VEK Service; VEK may not be registered as a service\nRegistration failed\n",
         {"status", reg, "status"}, {5000}},
        {{11}, 3, false, false, 3, "Registration failed\n", {"status", reg}, {5000}},
        {{11}, 0, true, true, 0, "Registration successful\n", {"status", reg}, {5000}},
        {{10}, 0, true, true, 0, "Service already registered\nRegistration successful\n", {"status"}, {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.console);
        // The clock's list of sleeps grows across the rows, so each row compares only what was
        // added after this point.
        const int before = sleeps().size();
        // The manager has to exist before registerResult is set, because manager() points
        // `scripted` at a new object whose results are all 0.
        const CTALVToolsServiceManagerSharedPtr m = manager(c.statuses);
        scripted->registerResult = c.registerResult;
        QSharedPointer<CStartCommandExecutor> start(
            new CStartCommandExecutor(false, false, m, metadata, &objects->adapter, false));
        CRegisterCommandExecutor executor(false, false, m, start, kApplication, metadata, c.anyMode, c.skipStart);
        std::string console;
        EXPECT_EQ(run(executor, &console), c.result);
        EXPECT_EQ(console, c.console);
        EXPECT_EQ(scripted->calls, c.calls);
        EXPECT_EQ(sleeps().mid(before), c.waits);
    }
}

// Checks which request states refuse the command. Installing is the one state tried with both
// values of IsSelfUpdate: refused with 15 when it is false, accepted when it is true.
TEST_F(RegisterTest, StateRules)
{
    struct Case
    {
        const char *status;
        bool selfUpdate;
        bool allowed;
    };
    const Case cases[] = {
        {"Staging", false, false},   {"Activating", false, false}, {"Installing", false, false},
        {"Installing", true, true},  {"Pending", false, true},     {"Staged", false, true},
        {"Scheduled", false, true},  {"InstallFailed", false, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.status);
        setRequestStatus(QString::fromLatin1(c.status));
        // Written for every row, also when false; otherwise the true of the self-update row would
        // stay in the document for the rows after it.
        setLocal(kAgent, QStringLiteral("IsSelfUpdate"), c.selfUpdate);
        std::string console;
        // Status 9 keeps the accepted rows short: the service counts as registered and running, so
        // 0 comes back without an installation or a start.
        EXPECT_EQ(registerCommand({9}, &console), c.allowed ? 0 : 15);
        if (!c.allowed) {
            EXPECT_EQ(console, "Current deploy status is " + std::string(c.status) + ". Register command is not allowed\n");
            // The refusal comes before the first status query, so the service manager is left
            // untouched.
            EXPECT_TRUE(scripted->calls.isEmpty());
        }
    }
}

// Sets both conditions that hold the command back when the controller answers: OnDemand mode,
// which would start nothing, and the Activating state, which would return 15. Neither has an
// effect here, and the full sequence of installation and start runs.
TEST_F(RegisterTest, AnUnreachableControllerInstallsInAnyStateAndLeavesStagingAlone)
{
    controllerReachable(false);
    setMode(QStringLiteral("OnDemand"));
    setRequestStatus(QStringLiteral("Activating"));
    std::string console;
    EXPECT_EQ(registerCommand({11, 10, 9}, &console), 0);
    EXPECT_EQ(console, "VEK Service started successfully\nRegistration successful\n");
    EXPECT_FALSE(QFileInfo::exists(staging));
    EXPECT_TRUE(logged(QStringLiteral("Velm Accessibility = 0")));
}

// Tries three kinds of path: one outside the test root, one with a parent step in it, and the
// application's own directory. The command returns 0 for each, so a rejected staging path does not
// make the registration fail.
TEST_F(RegisterTest, AStagingPathThatFailsTheCheckIsNotCreated)
{
    setMode(QStringLiteral("OnDemand"));
    for (const QString &path : {QStringLiteral("/etc/vek-register-test"), root->path(QStringLiteral("/a/../b")),
                                root->path(QStringLiteral("/opt/vek"))}) {
        SCOPED_TRACE(path.toStdString());
        setLocal(kAgent, QStringLiteral("StagingDirectory"), path);
        EXPECT_EQ(registerCommand({9}), 0);
    }
    EXPECT_FALSE(QFileInfo::exists(QStringLiteral("/etc/vek-register-test")));
    EXPECT_FALSE(QFileInfo::exists(root->path(QStringLiteral("/b"))));
    // The path /a/../b could leave traces in two places, /b as its target and /a as the part
    // walked through, so both are checked. The third path gets no check for absence because the
    // fixture creates /opt/vek itself.
    EXPECT_FALSE(QFileInfo::exists(root->path(QStringLiteral("/a"))));
}

TEST_F(RegisterTest, RegisterProviderForcesTheRegistration)
{
    CRegisterProviderCommandExecutor executor(false, false, metadata);
    std::string console;
    // The controller lost the entry.
    sim(R"({"cmd":"restProviders","drop":true})");
    // The same executor object runs twice in this test, so its second run must look at the
    // controller's entry afresh and not rely on the first result.
    EXPECT_EQ(run(executor, &console), 0);
    EXPECT_EQ(console, "");
    EXPECT_TRUE(logged(QStringLiteral("Performing provider registration")));
    EXPECT_EQ(count(restLog(), "POST", QStringLiteral("/redfish/v1/Providers")), 1) << "registered again";
    // With the entry there, nothing more.
    restLog(true);
    // The count of 0 below can hold only if the POST of the first run is no longer in the log, so
    // the log has to be emptied before this run.
    EXPECT_EQ(run(executor, &console), 0);
    EXPECT_EQ(count(restLog(), "POST", QStringLiteral("/redfish/v1/Providers")), 0);
}

// Follows a running service (status 9) through the whole removal: one status query, the stop, the
// wait, the unregistration, and then the provider. The status is not asked again after the stop.
TEST_F(RegisterTest, DeregisterStopsUnregistersAndRemovesTheProvider)
{
    const int before = sleeps().size();
    std::string console;
    EXPECT_EQ(deregister({9}, true, false, &console), 0);
    EXPECT_EQ(console, "Service deregistration successful\nSuccessfully removed VEK MOX Provider\n");
    EXPECT_EQ(scripted->calls, (QStringList{"status", "stop", "unregister"}));
    // The wait of 60000 passes on the virtual clock. It belongs to a stop that worked;
    // DeregisterFailures shows none after a failed one.
    EXPECT_EQ(sleeps().mid(before), QList<int>{60000});
    EXPECT_GE(count(restLog(), "DELETE", QStringLiteral("/redfish/v1/Providers/")), 1) << "the provider entry is removed";
    EXPECT_FALSE(root->exists(QStringLiteral("/opt/vek/vital/CVEKData.json")));
    EXPECT_FALSE(root->exists(QStringLiteral("/opt/vek/vital/CVEKSettingsData.json")));
    EXPECT_FALSE(root->exists(QStringLiteral("/opt/vek/vital/CSystemInventory.json")));
}

TEST_F(RegisterTest, DeregisterFailures)
{
    // The stop request fails: no wait, no unregistration, and a removed provider still
    // makes the command succeed.
    {
        const int before = sleeps().size();
        const CTALVToolsServiceManagerSharedPtr m = manager({9});
        scripted->stopResult = 1;
        // The stop executor is null here, yet "stop" appears among the calls: the command can send
        // the stop through its own manager.
        CDeregisterCommandExecutor executor(false, false, m, QSharedPointer<CStopCommandExecutor>(), &objects->adapter,
                                            metadata, true, false);
        std::string console;
        EXPECT_EQ(run(executor, &console), 0);
        EXPECT_EQ(console, "Failed to stop service. Service deregistration failed\nSuccessfully removed VEK MOX Provider\n");
        EXPECT_EQ(scripted->calls, (QStringList{"status", "stop"}));
        EXPECT_TRUE(sleeps().mid(before).isEmpty());
    }
    // Without provider removal the service manager's result stays.
    {
        // Status 10 means there is nothing to stop, so the command goes straight to the
        // unregistration, whose 4 is returned unchanged.
        const CTALVToolsServiceManagerSharedPtr m = manager({10});
        scripted->unregisterResult = 4;
        CDeregisterCommandExecutor executor(false, false, m, QSharedPointer<CStopCommandExecutor>(), &objects->adapter,
                                            metadata, false, false);
        std::string console;
        EXPECT_EQ(run(executor, &console), 4);
        EXPECT_EQ(console, "VEK is not running as a service\nService deregistration failed\n");
    }
}

TEST_F(RegisterTest, TheInstallerDeletesOnlyLockFilesThatExist)
{
    // This lock lies in the log directory, while the other two belong to g_lockDirectory, so both
    // globals matter to the deletion.
    const QString restLock = g_logDirectory.absoluteFilePath(QStringLiteral("velmrest.lock"));
    root->mkdir(QStringLiteral("/opt/vek/bin"));
    g_lockDirectory = QDir(root->path(QStringLiteral("/opt/vek/bin")));
    root->writeFile(QStringLiteral("/opt/vek/bin/service.lock"), "1");
    root->writeFile(QStringLiteral("/kept"), "kept");
    // Plants a link under a lock file's name that points at a file outside the lock directory.
    // Deleting through the link would destroy /kept.
    ASSERT_EQ(::symlink(QFile::encodeName(root->path(QStringLiteral("/kept"))).constData(),
                        QFile::encodeName(root->path(QStringLiteral("/opt/vek/bin/ondemand.lock"))).constData()),
              0);
    // The test does not create this file itself. If it were missing, the later check that it is
    // gone would prove nothing.
    ASSERT_TRUE(QFileInfo::exists(restLock));

    EXPECT_EQ(deregister({10}, false, false), 0);
    EXPECT_TRUE(QFileInfo::exists(restLock)) << "without the installer switch nothing is deleted";
    EXPECT_TRUE(root->exists(QStringLiteral("/opt/vek/bin/service.lock")));

    EXPECT_EQ(deregister({10}, false, true), 0);
    EXPECT_FALSE(QFileInfo::exists(restLock));
    EXPECT_FALSE(root->exists(QStringLiteral("/opt/vek/bin/service.lock")));
    // isSymLink looks at the entry itself, whereas exists would follow the link and report on its
    // target.
    EXPECT_FALSE(QFileInfo(root->path(QStringLiteral("/opt/vek/bin/ondemand.lock"))).isSymLink());
    EXPECT_EQ(root->readFile(QStringLiteral("/kept")), QByteArray("kept")) << "a link is removed, not followed";
    EXPECT_TRUE(logged(QStringLiteral("Deleted %1").arg(restLock)));
    EXPECT_TRUE(logged(QStringLiteral("Deleted %1").arg(root->path(QStringLiteral("/opt/vek/bin/service.lock")))));

    // Run again: nothing left to delete, nothing logged as failed.
    EXPECT_EQ(deregister({10}, false, true), 0);
    EXPECT_FALSE(logged(QStringLiteral("Failed to delete")));
    // The global outlives this test, so it must stop pointing into the test's own directory tree.
    g_lockDirectory = QDir(QString());
}

}  // namespace

#endif  // VEK_TESTBED

#ifdef VEK_TESTBED
namespace {

TEST_F(RegisterTest, AuditEventsNameTheAgentService)
{
    // A register whose start works, one whose installation fails, a stop and a deregistration.
    EXPECT_EQ(registerCommand({11, 10, 9}), 0);
    const CTALVToolsServiceManagerSharedPtr m = manager({11});
    scripted->registerResult = 1;
    // A null start executor is enough, since a failed installation ends the command before the
    // start step.
    CRegisterCommandExecutor failing(false, false, m, QSharedPointer<CStartCommandExecutor>(), kApplication, metadata,
                                     false, false);
    EXPECT_EQ(run(failing), 1);
    // The manager is made while this line runs, so the startResult set next belongs to the manager
    // this executor holds.
    CStartCommandExecutor start(false, false, manager({10}), metadata, &objects->adapter, false);
    scripted->startResult = 1;
    EXPECT_EQ(run(start), 1);
    CStopCommandExecutor stop(false, false, manager({10}), &objects->adapter, metadata);
    EXPECT_EQ(run(stop), 0);
    EXPECT_EQ(deregister({10}, false, false), 0);
    CDeregisterCommandExecutor deregisterFailing(false, false, manager({9}), QSharedPointer<CStopCommandExecutor>(),
                                                 &objects->adapter, metadata, false, false);
    scripted->stopResult = 1;
    EXPECT_EQ(run(deregisterFailing), 1);
    // The whole list is compared, so order and number both count. The first register command
    // writes two events, the start before the registration, and the six commands after it write
    // one each except none for a step skipped, in the order they ran.
    EXPECT_EQ(audit.events, (QList<QString>{"VEK Service started successfully", "VEK service is registered successfully",
                                            "VEK service registration failed", "VEK failed to start its service",
                                            "VEK Service stopped successfully", "VEK service deregistration successful",
                                            "VEK failed to stop its service. Service deregistration failed"}));
}

}  // namespace
#endif  // VEK_TESTBED
