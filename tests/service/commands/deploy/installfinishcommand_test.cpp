// DEPLOYFINISH against the controller simulator and a signed staging tree whose engine is the
// stand-in: the choice by request state, the hand-over in update mode 88, the wait for the
// engine named by TALVDORNPID (a live stand-in, a foreign process, an ended one, the time
// limits), the lock of an older staging directory, the self-update's result and the workflow
// lock. The deploy, verify, reboot, register and register-provider steps are counting
// executors; the imports, SET and the queued update are recorded through the factory's seam.
#include "installfinishcommandexecutor.h"

#include "commandexecutorfactory.h"
#include "commandindex.h"
#include "consolecapture.h"
#include "constants.h"
#include "ctalvtoolssysteminventoryns.h"
#include "dornenginefixture.h"
#include "globals.h"
#include "stepexecutor.h"
#include "workflowlock.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QProcessEnvironment>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <functional>
#include <memory>

#ifdef VEK_TESTBED

namespace {

// These paths are as seen inside the test root; checks on the real file system must map them
// through root->path() first.
const QString kRecoveryFile = QStringLiteral("/usr/local/vek/vek_recovery.dat");
const QString kBackupConfig = QStringLiteral("/usr/local/vek/vek_cfg_bkp.dat");
const QString kUserConfig = QStringLiteral("/usr/local/vek/vek_cfg.dat");
const QString kOldStaging = QStringLiteral("/opt/talv/talvvek/stagingdirectory");
// The version in this name matches the agent's VersionInBaseline in inventory(), which a
// successful self-update must take over as the installed version.
const QString kAgentPackage = QStringLiteral("VEK-4.7.0.zip");

// A virtual clock that runs `onSleep` after each sleep, with the number of sleeps so far.
class HookedClock : public CVirtualClock
{
public:
    void sleepMs(int ms) override
    {
        // The base call comes first so that the sleep is already recorded when the hook runs; the
        // count it receives therefore includes the present sleep.
        CVirtualClock::sleepMs(ms);
        if (onSleep)
            onSleep(sleeps().size());
    }
    // May stay empty, in which case the clock behaves like its base class. A hook can change the
    // surroundings in the middle of a wait, such as ending the engine after a given poll.
    std::function<void(int)> onSleep;
};

// What one recorded factory row saw.
struct RowCall
{
    // Taken from the factory when the row is built, so it tells in which mode the command was
    // requested.
    bool queued = false;
    QStringList parameters;  // "name=value"
};

// Tests seed the request state, the self-update flags and the engine's pid, then run the executor
// through finish() or call one of its steps directly. Results are read back from metadata, the
// log, the files under the test root, the executors' counters and the calls recorded for the
// replaced factory rows.
class InstallFinishTest : public DornOperationTest
{
protected:
    void SetUp() override
    {
        DornOperationTest::SetUp();
        if (HasFatalFailure())
            return;
        root->mkdir(QStringLiteral("/opt/vek/tmp/logs"));
        root->mkdir(QStringLiteral("/usr/local/vek"));
        g_logDirectory = QDir(root->path(QStringLiteral("/opt/vek/tmp")));
        reboot = QSharedPointer<StepExecutor>::create(metadata);
        // Registration and the provider step are given result 0; the remaining executors keep the
        // default result of StepExecutor.
        registration = QSharedPointer<StepExecutor>::create(metadata, 0);
        verifier = QSharedPointer<StepExecutor>::create(metadata);
        provider = QSharedPointer<StepExecutor>::create(metadata, 0);
        install = QSharedPointer<StepExecutor>::create(metadata);
        set(AGENT_NAMESPACE, "StagingDirectory", stage());
        set(AGENT_NAMESPACE, "Mode", "ondemand");
        set(AGENT_NAMESPACE, "Verify", "autoVerify");
        // Log gathering is off unless a test turns it on, so the tests that count gathered logs
        // know where the calls come from.
        metadata->setBool(SETTINGS_NAMESPACE, QStringLiteral("SaveLogs"), false);
        for (int row : {int(CommandIndex::ImportConfig), int(CommandIndex::Set), int(CommandIndex::VelmQueuedUpdate)})
            recordRow(row, 0);
    }
    void TearDown() override
    {
        // The builders are kept by the factory beyond the test and capture this fixture, so they
        // have to be removed before it is destroyed.
        for (int row : {int(CommandIndex::ImportConfig), int(CommandIndex::Set), int(CommandIndex::VelmQueuedUpdate)})
            CCommandExecutorFactory::clearTestBuilder(row);
        if (engineProcess) {
            engineProcess->kill();
            engineProcess->waitForFinished(5000);
            engineProcess.reset();
        }
        if (hooked) {
            // The fixture's own clock is put back before the hooked one is destroyed, so the clock
            // seam does not keep a pointer to a dead object.
            CClock::install(&virtualClock);
            hooked.reset();
        }
        g_logDirectory = QDir(QString());
        DornOperationTest::TearDown();
    }

    void set(const QString &ns, const char *member, const QString &value)
    {
        ASSERT_EQ(metadata->setString(ns, QLatin1String(member), value), 0) << member;
    }
    QString get(const QString &ns, const char *member) { return metadata->getString(ns, QLatin1String(member)); }
    // The row of `command` records its calls and gives `result`; `resultFor` maps a FILENAME
    // value to another result.
    void recordRow(int command, int result, QMap<QString, int> resultFor = {})
    {
        // The lambda copies `result` and `resultFor`, since it runs after this helper has
        // returned. A later call for the same command replaces the row.
        CCommandExecutorFactory::setTestBuilder(
            command, [this, command, result, resultFor](const CCommandExecutorFactory &factory,
                                                       const CCommandExecutorFactory::Request &request) {
                RowCall call;
                call.queued = factory.queuedUpdateMode();
                int answer = result;
                for (const HSharedPtr &p : request.parameters) {
                    const QString value = p->getString(QStringLiteral("parameter_value"));
                    call.parameters << p->getString(QStringLiteral("parameter_name")) + QLatin1Char('=') + value;
                    // The answer so far is the fallback, so a value missing from the map changes
                    // nothing. With a default of 0 and the backup path mapped to 1, importing the
                    // backup gives 1 and importing the user file gives 0.
                    answer = resultFor.value(value, answer);
                }
                rowCalls[command].append(call);
                // A new executor is made for each request, so calls to these rows are counted
                // through rowCalls and not through an `executed` counter.
                return CCommandExecutorSharedPtr(new StepExecutor(metadata, answer));
            });
    }
    std::unique_ptr<CInstallFinishCommandExecutor> executor(const QString &code = QStringLiteral("1"),
                                                            bool initialise = false, bool offline = false,
                                                            bool silent = false, CMOXAdapter *adapter = nullptr)
    {
        // The five step executors share one pointer type, so their order must follow the
        // constructor; a mix-up would compile. A null adapter stands for the simulator's own.
        return std::make_unique<CInstallFinishCommandExecutor>(
            silent, false, metadata, adapter ? adapter : &objects->adapter, &objects->moxInterface, reboot,
            registration, verifier, provider, install, code, initialise, false, offline);
    }
    int finish(std::string *console = nullptr, const QString &code = QStringLiteral("1"), bool initialise = false,
               bool offline = false)
    {
        const auto e = executor(code, initialise, offline);
        // The start value -1 is not a result any test expects, so it would show if execute() had
        // not returned one.
        int result = -1;
        const std::string text = withConsole(QByteArray(), [&] { result = e->execute(); });
        if (console)
            *console = text;
        return result;
    }
    // The stand-in engine started from the staging tree, running until killed.
    qint64 startEngine()
    {
        // With `hang` set, the version call does not finish by itself, which turns a short command
        // into a long-running engine process.
        engine.writeScenario(QJsonObject{
            {QStringLiteral("version"), QJsonObject{{QStringLiteral("text"), versionText}, {QStringLiteral("hang"), true}}}});
        engineProcess = std::make_unique<QProcess>();
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        // The child process needs the test root in its environment, because it shares no memory
        // with the test that wrote the scenario.
        env.insert(QStringLiteral("VEK_TEST_ROOT"), root->path());
        engineProcess->setProcessEnvironment(env);
        // The program is started by its path in the staging tree. The wait accepts this process as
        // the engine, while the test's own pid is rejected as foreign.
        engineProcess->start(stage() + QStringLiteral("/x64/dorn_bin_x64"), {QStringLiteral("-v")});
        EXPECT_TRUE(engineProcess->waitForStarted(5000));
        return engineProcess->processId();
    }
    void stopEngine()
    {
        engineProcess->kill();
        // Waiting also reaps the child, so its pid does not linger as a zombie that could still
        // look like a running process.
        engineProcess->waitForFinished(5000);
    }
    HookedClock &hookClock()
    {
        // A new clock starts with an empty sleep list, so polls can be counted from zero. The
        // returned reference is valid until the next call or TearDown.
        hooked = std::make_unique<HookedClock>();
        CClock::install(hooked.get());
        return *hooked;
    }
    // The agent namespace's self-update state.
    void selfUpdate(const char *status, bool flag)
    {
        set(AGENT_NAMESPACE, "SelfUpdateStatus", QLatin1String(status));
        // Status and flag are set separately because they can part: in update mode 88 the status
        // becomes "Completed" while the flag stays set.
        metadata->setBool(AGENT_NAMESPACE, QStringLiteral("IsSelfUpdate"), flag);
    }
    // The inventory with the agent's package and one firmware component.
    void inventory(const QString &agentInstalled)
    {
        CTALVToolsSystemInventoryNS inv;
        HIntentList entries;
        // The order is relied on elsewhere: component(0, ...) is the firmware and component(1,
        // ...) the agent's package.
        for (const QString &file : {QStringLiteral("fw.zip"), kAgentPackage}) {
            HSharedPtr entry(new CHIntent());
            entry->setString(QStringLiteral("ComponentFileName"), file);
            entry->setString(QStringLiteral("InstalledVersion"), file == kAgentPackage ? agentInstalled : "1.0");
            entry->setString(QStringLiteral("VersionInBaseline"), file == kAgentPackage ? "4.7.0" : "2.0");
            // The marker "old" makes it visible whether a run has replaced the previous version or
            // left it alone.
            entry->setString(QStringLiteral("PreviousInstalledVersion"), QStringLiteral("old"));
            entries.append(entry);
        }
        inv.setHIntentList(QStringLiteral("ComponentInventory"), entries, true);
        ASSERT_EQ(metadata->setTALVToolsSystemInventoryNS(inv), 0);
    }
    // A member of inventory entry `index`.
    QString component(int index, const char *member)
    {
        // The inventory is read again from metadata on each call, so the tests see what was stored
        // and not a copy they hold.
        CTALVToolsSystemInventoryNS inv;
        EXPECT_EQ(metadata->getSystemInventory(inv), 0);
        const HSharedPtr entry = inv.getHIntentList(QStringLiteral("ComponentInventory")).value(index);
        return entry ? entry->getString(QLatin1String(member)) : QStringLiteral("<none>");
    }
    bool exists(const QString &path) const { return QFileInfo::exists(root->path(path)); }
    void handOver(std::initializer_list<QString> files)
    {
        // The tests look at whether these files exist and which are imported; the imports are
        // recorded rather than run, so the content does not matter.
        for (const QString &file : files)
            root->writeFile(file, QByteArrayLiteral("[VEK]\n"));
    }

    QSharedPointer<StepExecutor> reboot, registration, verifier, provider, install;
    // Keyed by command index. It grows over a whole test, so loops that count calls per row clear
    // it first.
    QMap<int, QList<RowCall>> rowCalls;
    std::unique_ptr<QProcess> engineProcess;
    std::unique_ptr<HookedClock> hooked;
};

}  // namespace

TEST_F(InstallFinishTest, TheRequestStateChoosesWhatIsFinished)
{
    struct Row { const char *state; const char *selfUpdate; int result; };
    // Three states end with 0 and the two waiting ones with 1. "Staged" starts nothing here
    // because its self-update is already "Completed", and "Scheduled" because it has none.
    const Row rows[] = {{"Idle", "InProgress", 0}, {"Activated", "None", 0}, {"InstallFailed", "InProgress", 0},
                        {"Staged", "Completed", 1}, {"Scheduled", "None", 1}};
    for (const Row &r : rows) {
        SCOPED_TRACE(r.state);
        set(SETTINGS_NAMESPACE, "RequestStatus", QLatin1String(r.state));
        selfUpdate(r.selfUpdate, true);
        EXPECT_EQ(finish(), r.result);
        // The flag was set to true for each row, so both checks together show that the self-update
        // state is left as it was found.
        EXPECT_EQ(get(AGENT_NAMESPACE, "SelfUpdateStatus"), QLatin1String(r.selfUpdate)) << "nothing written";
        EXPECT_TRUE(metadata->getBool(AGENT_NAMESPACE, QStringLiteral("IsSelfUpdate")));
    }
    EXPECT_EQ(install->executed, 0);
    EXPECT_EQ(verifier->executed, 0);
    EXPECT_TRUE(logged("update mode is detected as : "));
    // The lock must not stay with the process after the executors are gone, or a later operation
    // would find it taken.
    EXPECT_FALSE(CWorkflowLock::isHeldByThisProcess());
}

TEST_F(InstallFinishTest, AnInvalidEngineProcessIdFailsAndResetsTheFlags)
{
    set(SETTINGS_NAMESPACE, "RequestStatus", "Installing");
    metadata->setBool(SETTINGS_NAMESPACE, QStringLiteral("SaveLogs"), true);
    // Zero and a negative number are both refused before any process is looked up or waited for.
    for (const int pid : {0, -4}) {
        selfUpdate("InProgress", true);
        metadata->setInteger(AGENT_NAMESPACE, QStringLiteral("TALVDORNPID"), pid);
        std::string console;
        EXPECT_EQ(finish(&console), 1);
        // The whole output is compared, so a progress line in front of the message would fail the
        // test.
        EXPECT_EQ(console, "Invalid DORN pid found\n");
        EXPECT_FALSE(metadata->getBool(AGENT_NAMESPACE, QStringLiteral("IsSelfUpdate")));
        // The stored pid is cleared even when it was -4, so a bad value does not survive to the
        // next run.
        EXPECT_EQ(metadata->getInteger(AGENT_NAMESPACE, QStringLiteral("TALVDORNPID")), 0);
    }
    EXPECT_EQ(verifier->executed, 0);
    // The request keeps its state because the run stops before the completion that would record a
    // result.
    EXPECT_EQ(get(SETTINGS_NAMESPACE, "RequestStatus"), "Installing");
    // After a self-update with SaveLogs, the engine's logs are gathered each time.
    EXPECT_EQ(engine.gatherlogsCalls().size(), 2);
}

TEST_F(InstallFinishTest, AnEngineThatEndedOrAForeignProcessGoesStraightToTheCompletion)
{
    QProcess ended;
    // The program `true` exits at once and serves as a process that has already ended.
    ended.start(QStringLiteral("true"), QStringList());
    ASSERT_TRUE(ended.waitForFinished(5000));
    const qint64 foreign = QCoreApplication::applicationPid();
    // Log collection is asked for: only the missing self-update keeps the logs back.
    metadata->setBool(SETTINGS_NAMESPACE, QStringLiteral("SaveLogs"), true);
    // QProcess reports pid 0 once its program has finished, and 0 would take the invalid-pid path.
    // In that case 999999 is used as the number of a process that is not the engine.
    for (const qint64 pid : {ended.processId() > 0 ? ended.processId() : qint64(999999), foreign}) {
        SCOPED_TRACE(pid);
        set(SETTINGS_NAMESPACE, "RequestStatus", "INSTALLING");
        metadata->setInteger(AGENT_NAMESPACE, QStringLiteral("TALVDORNPID"), int(pid));
        engine.writeInstallDetails(0);
        // Sleeps of 10000 ms are the polls of the engine wait. Counting from here keeps the second
        // pid's check separate from the first.
        const int sleeps = virtualClock.sleeps().size();
        std::string console;
        EXPECT_EQ(finish(&console), 34);
        EXPECT_EQ(console.find("Deployment in progress..."), std::string::npos);
        EXPECT_FALSE(virtualClock.sleeps().mid(sleeps).contains(10000));
        // The state was written in capitals and still led to the completion, so it is compared
        // without regard to case.
        EXPECT_EQ(get(SETTINGS_NAMESPACE, "RequestStatus"), "Activated");
        EXPECT_EQ(metadata->getInteger(AGENT_NAMESPACE, QStringLiteral("TALVDORNPID")), 0);
    }
    EXPECT_EQ(verifier->executed, 2);
    EXPECT_TRUE(logged("Old staging directory is not present"));
    EXPECT_TRUE(logged(QStringLiteral("Process %1 is not the deployment engine").arg(foreign)));
    EXPECT_TRUE(engine.gatherlogsCalls().isEmpty()) << "no log gathering without a self-update";
}

TEST_F(InstallFinishTest, TheWaitFollowsTheRunningEngineThenCompletes)
{
    set(SETTINGS_NAMESPACE, "RequestStatus", "Installing");
    const qint64 pid = startEngine();
    metadata->setInteger(AGENT_NAMESPACE, QStringLiteral("TALVDORNPID"), int(pid));
    // The report is written in advance, so the completion finds node code 0 as soon as the wait is
    // over.
    engine.writeInstallDetails(0);
    HookedClock &clock = hookClock();
    int pollsWhenEnded = 0;
    clock.onSleep = [&](int) {
        // The poll count stays at 3 during later sleeps of other lengths, so the pollsWhenEnded
        // guard is needed to stop the engine just once.
        if (!pollsWhenEnded && clock.sleeps().count(10000) == 3) {
            pollsWhenEnded = 3;
            stopEngine();
        }
    };
    std::string console;
    EXPECT_EQ(finish(&console), 34);
    // "Deployment in progress" has 22 characters, so 28 takes in six dots: the three of the
    // opening text and three more, matching the three polls.
    EXPECT_EQ(console.substr(0, 28), "Deployment in progress......");
    // The engine ends during the third poll, and the wait must notice it without a fourth.
    EXPECT_EQ(clock.sleeps().count(10000), 3);
    EXPECT_EQ(verifier->executed, 1);
    EXPECT_EQ(get(SETTINGS_NAMESPACE, "RequestStatus"), "Activated");
    EXPECT_TRUE(logged("Waiting for DORN to exit"));
    EXPECT_TRUE(logged("DORN process finished"));
}

TEST_F(InstallFinishTest, AnEngineStillRunningAtTheLimitFailsTheDeploy)
{
    struct Row { bool offline; int polls; };
    // With 10 seconds per poll, 360 polls make 3600 s or one hour offline, and 2160 polls make
    // 21600 s or six hours otherwise.
    for (const Row r : {Row{true, 360}, Row{false, 2160}}) {
        set(SETTINGS_NAMESPACE, "RequestStatus", "Installing");
        metadata->setInteger(AGENT_NAMESPACE, QStringLiteral("TALVDORNPID"), int(startEngine()));
        // The virtual clock lets six hours of polling pass without a real wait; no hook is set, so
        // the engine stays alive up to the limit.
        HookedClock &clock = hookClock();
        EXPECT_EQ(finish(nullptr, QStringLiteral("1"), false, r.offline), 103);
        EXPECT_EQ(clock.sleeps().count(10000), r.polls);
        EXPECT_EQ(get(SETTINGS_NAMESPACE, "RequestStatus"), "InstallFailed");
        EXPECT_EQ(get(SETTINGS_NAMESPACE, "MessageID"), "DORNDeploymentFailed");
        EXPECT_EQ(metadata->getInteger(AGENT_NAMESPACE, QStringLiteral("TALVDORNPID")), 0);
        // The wait gives up without the test's engine having ended, so it is stopped here before
        // the next row starts another.
        stopEngine();
    }
    EXPECT_EQ(verifier->executed, 0);
}

TEST_F(InstallFinishTest, TheOlderStagingDirectoryLockIsRemovedWithinItsLimit)
{
    root->mkdir(kOldStaging);
    const QString logFile = QStringLiteral("/testbed/chattr.log");
    // Calls the one step directly, so neither the request state nor the workflow lock plays a
    // part.
    const auto executorRun = [&] {
        executor()->removeOldStagingDirectoryLock();
    };
    executorRun();
    // Comparing the whole trimmed log shows that chattr was called once, with these arguments and
    // on the path inside the test root.
    EXPECT_EQ(QString::fromUtf8(root->readFile(logFile)).trimmed(), "-R -i " + root->path(kOldStaging));
    EXPECT_TRUE(logged("Removing the lock created on talvvek staging directory using chattr -R -i " +
                       root->path(kOldStaging)));
    EXPECT_TRUE(logged("talvvek staging directory lock successfully removed"));

    root->writeFile(QStringLiteral("/testbed/chattr_exit"), "1");
    executorRun();
    EXPECT_TRUE(logged("Could not remove talvvek staging directory lock"));

    // A chattr that never answers is stopped at 300,000 ms on the clock seam.
    root->writeFile(QStringLiteral("/testbed/chattr_hang"), "");
    // The clock is replaced so that the 300,000 ms limit is reached without waiting five minutes
    // in real time.
    stepping = std::make_unique<SteppingClock>(100000);
    CClock::install(stepping.get());
    executorRun();
    EXPECT_TRUE(logged("Timeout occurred = 300000"));
    // One log line for each of the three runs: the failed and the hanging call were not tried
    // again.
    EXPECT_EQ(root->readFile(logFile).count('\n'), 3);
}

TEST_F(InstallFinishTest, UpdateMode88HandsOverToTheQueuedUpdateWithoutWaiting)
{
    queuedUpdateStatus(88);
    set(SETTINGS_NAMESPACE, "RequestStatus", "Installing");
    // The test's own pid is a live process and must still be there afterwards, which shows that
    // this path neither checks nor clears it.
    metadata->setInteger(AGENT_NAMESPACE, QStringLiteral("TALVDORNPID"), int(QCoreApplication::applicationPid()));
    // The value 7 is not used by other outcomes here, so seeing it as the final result proves it
    // came from the queued update.
    recordRow(CommandIndex::VelmQueuedUpdate, 7);
    EXPECT_EQ(finish(nullptr, QStringLiteral("2")), 7);
    ASSERT_EQ(rowCalls[CommandIndex::VelmQueuedUpdate].size(), 1);
    EXPECT_TRUE(rowCalls[CommandIndex::VelmQueuedUpdate][0].queued);
    // The installer's code is passed on as given: finish() got "2", so the parameter is
    // vekreturncode=2.
    EXPECT_EQ(rowCalls[CommandIndex::VelmQueuedUpdate][0].parameters, QStringList{"vekreturncode=2"});
    EXPECT_EQ(verifier->executed, 0);
    EXPECT_EQ(metadata->getInteger(AGENT_NAMESPACE, QStringLiteral("TALVDORNPID")),
              int(QCoreApplication::applicationPid()));

    // The queued update cannot be built: 1.
    CCommandExecutorFactory::setTestBuilder(CommandIndex::VelmQueuedUpdate,
                                            [](const CCommandExecutorFactory &, const CCommandExecutorFactory::Request &) {
                                                // A null executor stands for a command the factory
                                                // cannot build.
                                                return CCommandExecutorSharedPtr();
                                            });
    EXPECT_EQ(finish(), 1);
}

TEST_F(InstallFinishTest, ASelfUpdateRecordsItsResultAndDeploysTheRestOnDemand)
{
    struct Row { const char *code; bool success; };
    // "1" is the one code that counts as success. Other numbers and text that is no number, such
    // as "abc", are recorded as a failed installation.
    const Row rows[] = {{"1", true}, {"0", false}, {"2", false}, {"abc", false}};
    for (const Row &r : rows) {
        SCOPED_TRACE(r.code);
        set(SETTINGS_NAMESPACE, "RequestStatus", "Staged");
        selfUpdate("InProgress", true);
        set(AGENT_NAMESPACE, "VEKCompName", kAgentPackage);
        // The package must be in the staging directory beforehand, or its absence at the end would
        // prove nothing.
        root->writeFile(QDir(QStringLiteral("/stage")).filePath(kAgentPackage), "pkg");
        inventory(QString());
        const int installs = install->executed;
        // The result is 1 for successful and failed self-updates alike, so the difference has to
        // be read from the inventory.
        EXPECT_EQ(finish(nullptr, QLatin1String(r.code)), 1);
        EXPECT_EQ(install->executed, installs + 1);
        EXPECT_EQ(get(AGENT_NAMESPACE, "SelfUpdateStatus"), "Completed");
        EXPECT_FALSE(metadata->getBool(AGENT_NAMESPACE, QStringLiteral("IsSelfUpdate")));
        EXPECT_FALSE(exists(QStringLiteral("/stage/") + kAgentPackage));
        // On success the agent's InstalledVersion becomes its VersionInBaseline, 4.7.0, and the
        // empty version before it turns into "NotInstalled". On failure the result is marked and
        // both versions keep their values, "" and "old".
        EXPECT_EQ(component(1, "DeploymentResult"), r.success ? "Success" : "Failed");
        EXPECT_EQ(component(1, "InstalledVersion"), r.success ? "4.7.0" : "");
        EXPECT_EQ(component(1, "PreviousInstalledVersion"), r.success ? "NotInstalled" : "old");
        EXPECT_EQ(component(0, "InstalledVersion"), "1.0") << "other components stay";
        EXPECT_EQ(component(0, "DeploymentResult"), "");
    }
    EXPECT_TRUE(logged("VEK installation failed"));

    // A version installed before becomes the previous one.
    set(SETTINGS_NAMESPACE, "RequestStatus", "Scheduled");
    selfUpdate("InProgress", true);
    // With 4.6.0 installed before, a successful update moves that version to
    // PreviousInstalledVersion in place of "NotInstalled".
    inventory(QStringLiteral("4.6.0"));
    EXPECT_EQ(finish(), 1);
    EXPECT_EQ(component(1, "PreviousInstalledVersion"), "4.6.0");
}

TEST_F(InstallFinishTest, TheRestIsDeployedAgainOnlyForAnOnDemandDeployment)
{
    struct Row { const char *mode; const char *via; bool deploys; };
    // Either the stored mode or the way the staging came about is enough: the second and third
    // rows deploy although the mode is "autodeploy". Letter case does not matter, as the
    // lower-case third row shows. The last row has neither and deploys nothing.
    const Row rows[] = {{"OnDemand", "DeployedInAutoMode", true},
                        {"autodeploy", "DeployedInOnDemandMode", true},
                        {"autodeploy", "deployedinondemandvelmqueuedmode", true},
                        {"autodeploy", "DeployedInAutoMode", false}};
    set(AGENT_NAMESPACE, "VEKCompName", kAgentPackage);
    for (const Row &r : rows) {
        SCOPED_TRACE(r.mode + std::string(" ") + r.via);
        set(SETTINGS_NAMESPACE, "RequestStatus", "Staged");
        set(SETTINGS_NAMESPACE, "InstallOrStageOccurredViaMode", QLatin1String(r.via));
        set(AGENT_NAMESPACE, "Mode", QLatin1String(r.mode));
        selfUpdate("InProgress", true);
        const int installs = install->executed;
        EXPECT_EQ(finish(), 1);
        // The counter runs on through the loop, so the difference to the value saved before the
        // run is compared.
        EXPECT_EQ(install->executed - installs, r.deploys ? 1 : 0);
    }
    EXPECT_TRUE(logged("Mode is not ondemand; so exiting"));
}

TEST_F(InstallFinishTest, TheAgentsPackageNameMustBeAPlainFileNameAndMayNotBeEmpty)
{
    // This file lies beside the staging directory, where both names with ".." would lead:
    // /stage/../precious.zip is /precious.zip.
    root->writeFile(QStringLiteral("/precious.zip"), "keep");
    root->writeFile(QStringLiteral("/stage/") + kAgentPackage, "pkg");
    // This name is a real file in the staging directory, but a command could read it as an option,
    // so it must be refused as well.
    root->writeFile(QStringLiteral("/stage/-rf"), "keep");
    // An empty name is dangerous in its own way: joined to the staging path it would mean the
    // directory itself.
    for (const QString &name : {QStringLiteral("../precious.zip"), QStringLiteral("x64/../../precious.zip"),
                                QStringLiteral("-rf"), QString()}) {
        SCOPED_TRACE(name.toStdString());
        set(SETTINGS_NAMESPACE, "RequestStatus", "Staged");
        selfUpdate("InProgress", true);
        set(AGENT_NAMESPACE, "VEKCompName", name);
        inventory(QStringLiteral("4.6.0"));
        EXPECT_EQ(finish(), 1);
        // A refused name stops the removal but not the bookkeeping; the self-update still ends as
        // "Completed".
        EXPECT_EQ(get(AGENT_NAMESPACE, "SelfUpdateStatus"), "Completed");
        EXPECT_TRUE(exists(QStringLiteral("/precious.zip")));
        EXPECT_TRUE(exists(QStringLiteral("/stage/") + kAgentPackage));
        EXPECT_TRUE(exists(QStringLiteral("/stage/-rf")));
        EXPECT_TRUE(logged(QStringLiteral("VEK component name \"%1\" is not a plain file name; the VEK package is not "
                                          "removed")
                               .arg(name)));
    }
    // The empty name marks no component.
    EXPECT_EQ(component(0, "DeploymentResult"), "");
    // The inventory is written anew in each pass, so these values come from the last one, the
    // empty name.
    EXPECT_EQ(component(1, "DeploymentResult"), "");
    EXPECT_EQ(component(1, "InstalledVersion"), "4.6.0");
    EXPECT_TRUE(logged("VEK component name is empty; no component is marked"));
}

TEST_F(InstallFinishTest, AnEmptyInventoryAndUpdateMode88LeaveTheInventoryAlone)
{
    set(AGENT_NAMESPACE, "VEKCompName", kAgentPackage);
    CTALVToolsSystemInventoryNS empty;
    // An empty list is stored on purpose, so the step finds an inventory without entries.
    empty.setHIntentList(QStringLiteral("ComponentInventory"), HIntentList(), true);
    ASSERT_EQ(metadata->setTALVToolsSystemInventoryNS(empty), 0);
    selfUpdate("InProgress", true);
    // The step is called directly, without the request state, the engine wait or the deploy of the
    // rest.
    executor()->updateSelfUpdateResult();
    EXPECT_TRUE(logged("Component inventory is empty"));
    EXPECT_EQ(get(AGENT_NAMESPACE, "SelfUpdateStatus"), "Completed");
    EXPECT_FALSE(metadata->getBool(AGENT_NAMESPACE, QStringLiteral("IsSelfUpdate")));

    // From here on mode 88 applies: the component is not marked and the flag stays set, yet the
    // status is completed and the package removed.
    queuedUpdateStatus(88);
    inventory(QString());
    root->writeFile(QStringLiteral("/stage/") + kAgentPackage, "pkg");
    // The first half ended with the flag cleared and the status "Completed", so both are set
    // again.
    selfUpdate("InProgress", true);
    executor()->updateSelfUpdateResult();
    EXPECT_TRUE(logged("VEK is in quenby mode, not setting self-update flag to false"));
    EXPECT_EQ(component(1, "DeploymentResult"), "");
    EXPECT_EQ(get(AGENT_NAMESPACE, "SelfUpdateStatus"), "Completed");
    EXPECT_TRUE(metadata->getBool(AGENT_NAMESPACE, QStringLiteral("IsSelfUpdate")));
    EXPECT_FALSE(exists(QStringLiteral("/stage/") + kAgentPackage));
}

TEST_F(InstallFinishTest, TheInitialisationOutcomes)
{
    // The first three members say which files exist, the next two what their imports return, and
    // the last four the expected result and the files left behind.
    struct Row { bool backup; bool user; bool recovery; int backupResult; int userResult; bool result;
                 bool backupLeft; bool userLeft; bool recoveryLeft; };
    // A file is deleted once its import succeeds. In the fifth row the backup import gives 0 and
    // its file goes, while the user import gives 1, so that file and the recovery file stay and
    // the result is false. The third row has no recovery file and fails too.
    const Row rows[] = {
        {false, false, true, 0, 0, true, false, false, false},
        {true, true, true, 0, 0, true, false, false, false},
        {false, false, false, 0, 0, false, false, false, false},
        {true, false, true, 1, 0, false, true, false, true},
        {true, true, true, 0, 1, false, false, true, true},
        {true, true, true, 1, 1, false, true, true, true},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(testing::Message() << r.backup << r.user << r.recovery << r.backupResult << r.userResult);
        // Failed rows leave files behind, which would otherwise be imported again in the next row.
        for (const QString &f : {kBackupConfig, kUserConfig, kRecoveryFile})
            QFile::remove(root->path(f));
        if (r.backup)
            handOver({kBackupConfig});
        if (r.user)
            handOver({kUserConfig});
        if (r.recovery)
            handOver({kRecoveryFile});
        rowCalls.clear();
        // The keys are full paths inside the test root, because that is what the FILENAME
        // parameter carries.
        recordRow(CommandIndex::ImportConfig, 0,
                  {{root->path(kBackupConfig), r.backupResult}, {root->path(kUserConfig), r.userResult}});
        const int registrations = provider->executed;
        EXPECT_EQ(executor()->performInstallInitialisation(), r.result);
        // The provider is registered once per call, also in the rows where the initialisation
        // fails.
        EXPECT_EQ(provider->executed, registrations + 1);
        QStringList imported;
        for (const RowCall &call : rowCalls[CommandIndex::ImportConfig]) {
            EXPECT_FALSE(call.queued);
            // A call's whole parameter list is appended, so an extra parameter on an import would
            // break the comparison below.
            imported << call.parameters;
        }
        QStringList expected;
        if (r.backup)
            expected << "FILENAME=" + root->path(kBackupConfig);
        if (r.user)
            expected << "FILENAME=" + root->path(kUserConfig);
        // Both files are expected whenever both exist, so a failed backup import does not keep the
        // user file from being tried, as in the last row.
        EXPECT_EQ(imported, expected) << "the backup first, never with importeverything";
        EXPECT_EQ(exists(kBackupConfig), r.backupLeft);
        EXPECT_EQ(exists(kUserConfig), r.userLeft);
        EXPECT_EQ(exists(kRecoveryFile), r.recoveryLeft);
    }
    EXPECT_TRUE(logged("Backup config file successfully deleted after import"));
    EXPECT_TRUE(logged("User config file successfully deleted after import"));
    EXPECT_TRUE(logged("Recovery file successfully deleted after initialisation"));

    // A failed initialisation ends DEPLOYFINISH at once, even in a state with nothing to do.
    set(SETTINGS_NAMESPACE, "RequestStatus", "Idle");
    // The last row left its three files in place with both imports failing, so the initialisation
    // fails again here and "Idle" is not even looked at.
    EXPECT_EQ(finish(nullptr, QStringLiteral("1"), true), 1);
    EXPECT_FALSE(logged("update mode is detected as : "));
    QFile::remove(root->path(kBackupConfig));
    QFile::remove(root->path(kUserConfig));
    // Now only the recovery file is left, which is the successful first row, so the run goes on
    // and "Idle" gives 0.
    EXPECT_EQ(finish(nullptr, QStringLiteral("1"), true), 0);
}

TEST_F(InstallFinishTest, TheAutostageServiceReturnsOnlyForTheStoredAutostageMode)
{
    struct Row { const char *mode; const char *state; bool offline; bool tier10; bool sets; };
    // The first row meets the conditions, with letter case ignored. Each later row breaks one of
    // them: the service state, the mode, the offline run and the older controller.
    const Row rows[] = {{"AutoStage", "disabled", false, true, true},
                        {"autostage", "Running", false, true, false},
                        {"autodeploy", "Disabled", false, true, false},
                        {"autostage", "Disabled", true, true, false},
                        {"autostage", "Disabled", false, false, false}};
    // This adapter takes the place of the simulator's where `tier10` is false; the constructor's
    // second and third arguments make it the older controller.
    CMOXAdapter olderController(QString(), false, false);
    for (const Row &r : rows) {
        SCOPED_TRACE(r.mode + std::string(" ") + r.state);
        set(AGENT_NAMESPACE, "Mode", QLatin1String(r.mode));
        set(AGENT_NAMESPACE, "ServiceState", QLatin1String(r.state));
        rowCalls.clear();
        // The result is not checked, as this test is concerned with whether SET is requested.
        executor(QStringLiteral("1"), true, r.offline, false, r.tier10 ? nullptr : &olderController)
            ->performInstallInitialisation();
        // value() gives an empty list when SET was not called, without adding an entry to the map.
        const QList<RowCall> calls = rowCalls.value(CommandIndex::Set);
        ASSERT_EQ(calls.size(), r.sets ? 1 : 0);
        if (r.sets) {
            // SET is requested in queued mode, unlike the imports, which must not be.
            EXPECT_TRUE(calls[0].queued);
            // Joining the list also proves that there is no second parameter; the comparison
            // leaves the letter case open.
            EXPECT_EQ(calls[0].parameters.join(QString()).toLower(), "mode=autostage");
        }
    }
    EXPECT_TRUE(logged("Current Mode is AutoStage current service state  is disabled"));
    EXPECT_TRUE(logged("Mode is offline or system is not Tier10 or above"));
}

TEST_F(InstallFinishTest, AnotherProcessHoldingTheWorkflowLockRefusesTheFinish)
{
    set(SETTINGS_NAMESPACE, "RequestStatus", "Installing");
    // If the initialisation ran in spite of the lock, this file would be deleted, so it serves as
    // a witness below.
    handOver({kRecoveryFile});
    const QString path = CWorkflowLock::lockFilePath();
    ASSERT_FALSE(path.isEmpty());
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    ASSERT_GE(fd, 0);
    // A flock lock belongs to the open file description, so this separate open() conflicts with
    // the executor's own attempt just as a lock held by another process would.
    ASSERT_EQ(::flock(fd, LOCK_EX | LOCK_NB), 0);
    std::string console;
    // The initialisation is asked for, yet 15 comes back first: the lock is checked before
    // anything is imported, registered or deleted.
    EXPECT_EQ(finish(&console, QStringLiteral("1"), true), 15);
    ::close(fd);
    EXPECT_NE(console.find("Another update operation is in progress. Deploy finish not allowed"), std::string::npos);
    EXPECT_EQ(provider->executed, 0);
    EXPECT_TRUE(exists(kRecoveryFile));
    // A refused run must leave the request as it was, since the holder of the lock may still be
    // working on it.
    EXPECT_EQ(get(SETTINGS_NAMESPACE, "RequestStatus"), "Installing");
}

#endif  // VEK_TESTBED
