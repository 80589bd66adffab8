// The recover command against the controller simulator and the host's stand-ins: which request
// states it repairs and into what, the release of a baseline image left inserted, the guards
// that keep it away from live work of another process (agent processes, the workflow lock, a
// running engine), and the interrupted deploy completed from the engine's report.
#include "recovercommandexecutor.h"
#include "verifycommandexecutor.h"

#include "virtualmediasimfixture.h"

#ifdef VEK_TESTBED

#include <QCoreApplication>
#include <QDir>
#include <QFile>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include "commandexecutorfactory.h"
#include "commandindex.h"
#include "constants.h"
#include "ctalvtoolssysteminventoryns.h"
#include "globals.h"
#include "isomounter.h"
#include "consolecapture.h"
#include "stepexecutor.h"
#include "systempath.h"
#include "stagingdirectory.h"

namespace {

// The schedule option that, with a waiting schedule, lets an interrupted stage end as Scheduled
// rather than ScheduleFailed.
const char kRetry[] = "StageImmediatelyAndRetryAtDeployTime";
// On its own this is a listing without any agent process; tests append rows to it to add one.
const char kPsHeader[] = "UID PID PPID C STIME TTY TIME CMD\n";
const char kOlderReport[] = "/var/talv/log/localhost/TALVDORN_InstallDetails.xml";

// Sets up a host on which nothing stands in the way of a repair: no engine listed, no agent
// process but this one, the workflow lock free. Each test then sets RequestStatus, changes one of
// these conditions and compares the result code: 57 for a repaired stage, 58 for a deploy marked
// failed, 28 for everything else. A deploy completed from its report also gives 28, so that code
// alone does not prove that nothing was written.
class RecoverCommandTest : public VirtualMediaSimTest
{
protected:
    void SetUp() override
    {
        VirtualMediaSimTest::SetUp();
        // A fatal assertion in the base SetUp() only returns from that function, so without this
        // check the setup would go on with objects that may not exist.
        if (HasFatalFailure())
            return;
        root->mkdir(QStringLiteral("/opt/vek/tmp/logs"));
        // The workflow lock file that a later test holds lies in this same directory.
        g_logDirectory = QDir(sysPath(QStringLiteral("/opt/vek/tmp")));
        registerFirstRun();
        root->mkdir(QStringLiteral("/staging"));
        ASSERT_TRUE(CStagingDirectory::mark(root->path(QStringLiteral("/staging"))));
        set(AGENT_NAMESPACE, "StagingDirectory", root->path(QStringLiteral("/staging")));
        set(AGENT_NAMESPACE, "Mode", "ondemand");
        noEngine();
        // Only this process of the agent (its own line is never counted).
        fixture(QStringLiteral("ps_fC.txt"),
                QByteArray(kPsHeader) + "root " + QByteArray::number(QCoreApplication::applicationPid()) +
                    " 1 0 10:00 ? 00:00:01 /opt/vek/bin/vek -stage\n");
        // New step executors for each test, so the run counts checked later belong to that test
        // alone. They are shared pointers because the test still reads them after the executor
        // that used them is gone.
        deployFinish = QSharedPointer<StepExecutor>::create(metadata);
        verifier = QSharedPointer<StepExecutor>::create(metadata);
        reboot = QSharedPointer<StepExecutor>::create(metadata);
        registration = QSharedPointer<StepExecutor>::create(metadata, 0);
    }

    void set(const QString &ns, const char *member, const QString &value)
    {
        // A failure here ends only this helper; the calling test carries on, which is why the
        // member name is added to the message.
        ASSERT_EQ(metadata->setString(ns, QLatin1String(member), value), 0) << member;
    }
    QString get(const QString &ns, const char *member) { return metadata->getString(ns, QLatin1String(member)); }
    // A schedule has two halves: the option is stored in the metadata, the status is what the
    // controller interface reports. The date is the same for every case, so only option and status
    // can make the outcomes differ.
    void schedule(const char *option, int status)
    {
        HSharedPtr s(new CHIntent());
        s->setString(QStringLiteral("DateTime"), QStringLiteral("2030-01-01T00:00:00Z"));
        s->setString(QStringLiteral("ScheduleOptions"), QString::fromLatin1(option));
        ASSERT_EQ(metadata->setHIntent(SETTINGS_NAMESPACE, QStringLiteral("Schedule"), s), 0);
        objects->jsonInterface.setScheduleStatus(status);
    }
    // The engine is looked up in this listing and agent processes in ps_fC.txt, so a test can
    // change one without the other.
    void noEngine() { fixture(QStringLiteral("ps.txt"), "  PID TTY TIME CMD\n    1 ? 00:00:01 init\n"); }
    void engineRuns() { fixture(QStringLiteral("ps.txt"), "  PID TTY TIME CMD\n 4242 ? 00:00:09 dorn_service_x64\n"); }
    // The older engine's install report (the staging directory holds no build file).
    void installReport(int nodeReturnCode)
    {
        // Only the node return code varies. With the installer marked successful, 0 leads to
        // Activated and 1 to InstalledPendingReboot. A second call replaces the earlier report.
        root->writeFile(QLatin1String(kOlderReport),
                        QStringLiteral("<InstallDetails><NodeReturnCode>%1</NodeReturnCode>"
                                       "<IsInstallerSuccess>true</IsInstallerSuccess>"
                                       "<ComponentCount>0</ComponentCount></InstallDetails>")
                            .arg(nodeReturnCode)
                            .toUtf8());
    }
    // An interrupted stage's image: inserted and mounted at the agent's mount point by a
    // mounter whose process then ended.
    void imageLeftInserted()
    {
        hostRoads({QStringLiteral("cdrom")});
        image(QStringLiteral("base.iso"), {QStringLiteral("packages")});
        // The mounter is local to this helper, so the recovery later gets no object that knows of
        // the mount and has to work from the mount table and the controller.
        CIsoMounter mounter(&objects->adapter);
        QStringList paths;
        ASSERT_EQ(mounter.mountISO(imageUrl(QStringLiteral("base.iso")), paths, QStringLiteral("DVD")), 0);
        ASSERT_FALSE(dvdImage().isNull());
        ASSERT_TRUE(mountTable().contains(mountPoint().toUtf8()));
        restLog(true);
    }

    // Hands the executor the fixture's own steps, so a test can tell which of them a recovery ran.
    CRecoverCommandExecutor recover(bool silent = true)
    {
        CRecoverCommandExecutor::CompletionSteps steps;
        steps.moxInterface = &objects->moxInterface;
        steps.registerExecutor = registration;
        steps.rebootExecutor = reboot;
        steps.verifyExecutor = verifier;
        return CRecoverCommandExecutor(silent, false, metadata, &objects->adapter, deployFinish, steps);
    }
    // Builds a new executor for every run, as a newly started process would; whatever carries over
    // between two runs is in the metadata, the controller or the host files. The silent default
    // matters beyond the console: a run that is not silent gives way to a listed service.
    int run(bool silent = true)
    {
        CRecoverCommandExecutor executor = recover(silent);
        return executor.execute();
    }

    QSharedPointer<StepExecutor> deployFinish, verifier, reboot, registration;
};

// StageFailed is among the states, so running the recovery again after a repair changes nothing.
TEST_F(RecoverCommandTest, StatesThatWereNotInterruptedAreLeftAlone)
{
    for (const char *state : {"Staged", "Idle", "InstalledPendingReboot", "StageFailed"}) {
        SCOPED_TRACE(state);
        set(SETTINGS_NAMESPACE, "RequestStatus", QString::fromLatin1(state));
        // Starts the request log afresh, so the writes checked below are those of the recovery and
        // not of the setup.
        restLog(true);
        EXPECT_EQ(run(), 28);
        EXPECT_TRUE(writes(restLog()).isEmpty()) << writes(restLog()).join(", ").toStdString();
        EXPECT_EQ(get(SETTINGS_NAMESPACE, "RequestStatus"), QString::fromLatin1(state));
    }
}

TEST_F(RecoverCommandTest, AnInterruptedStageBecomesItsFailureOrScheduleState)
{
    struct Case
    {
        const char *name;
        const char *state;
        const char *option;  // nullptr: no schedule
        int scheduleStatus;
        const char *stateAfter;
        std::vector<std::string> ids;
    };
    // The first row also shows that the state is matched without regard to case. Of the schedule
    // statuses, only the two waiting rows leave StageFailed: 4 with the retry option gives
    // Scheduled, 2 with another option gives ScheduleFailed, and each adds its own message ID.
    // Statuses 1, 3, 7 and 8 add none.
    const Case cases[] = {
        {"no schedule, lower case", "staging", nullptr, 1, "StageFailed", {}},
        {"scheduled deploy in progress", "Staging", kRetry, 7, "StageFailed", {}},
        {"waiting with the retry option", "Staging", kRetry, 4, "Scheduled", {"VEK.4.6.0.RetryStageAtScheduleTime"}},
        {"waiting with another option", "Staging", "StageAlongWithDeploy", 2, "ScheduleFailed",
         {"VEK.4.6.0.ScheduleMissed"}},
        {"missed", "Staging", kRetry, 3, "StageFailed", {}},
        {"completed", "Staging", kRetry, 8, "StageFailed", {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        set(SETTINGS_NAMESPACE, "RequestStatus", QString::fromLatin1(c.state));
        set(SETTINGS_NAMESPACE, "MessageID", QStringLiteral("None"));
        // Emptied, like MessageID above, so that a value left by the previous row cannot pass for
        // the result of this one.
        metadata->setHIntentList(SETTINGS_NAMESPACE, QStringLiteral("AdditionalMessageIDs"), HIntentList());
        // A row without an option sets the status but does not remove a stored schedule, so it has
        // to stay ahead of the rows that store one.
        if (c.option)
            schedule(c.option, c.scheduleStatus);
        else
            objects->jsonInterface.setScheduleStatus(1);
        // The log grows over all rows; remembering its length limits the search below to what this
        // row added.
        const int logged = log->text().size();
        EXPECT_EQ(run(), 57);
        EXPECT_EQ(get(SETTINGS_NAMESPACE, "RequestStatus"), QString::fromLatin1(c.stateAfter));
        EXPECT_TRUE(get(SETTINGS_NAMESPACE, "MessageID").endsWith(QLatin1String("RecoveryStageFailed")));
        EXPECT_EQ(additionalIds(), c.ids);
        // The line names StageFailed in every row, even where the schedule then turns the stored
        // state into Scheduled or ScheduleFailed.
        EXPECT_TRUE(log->text().mid(logged).contains(
            QStringLiteral("Successfully recovered from staging; state set to StageFailed")));
        // The checks above read the metadata; this one reads the resource held by the simulator.
        EXPECT_EQ(resource(settingsPath)["RequestStatus"].asString(), c.stateAfter) << "handed to the controller";
    }
}

TEST_F(RecoverCommandTest, TheImageOfAnInterruptedStageIsUnmountedAndReleased)
{
    imageLeftInserted();
    set(SETTINGS_NAMESPACE, "RequestStatus", QStringLiteral("Staging"));
    EXPECT_EQ(run(), 57);
    EXPECT_TRUE(calls(QStringLiteral("umount")).contains(mountPoint()));
    EXPECT_FALSE(mountTable().contains(mountPoint().toUtf8()));
    EXPECT_TRUE(dvdImage().isNull());
    EXPECT_TRUE(log->contains(QStringLiteral("Dismounting ISO Success")));

    // Nothing mounted, and a release the controller refuses: logged, the state still written.
    set(SETTINGS_NAMESPACE, "RequestStatus", QStringLiteral("Staging"));
    // Drops the record of the first run's unmount, so the check below sees only the second run.
    QFile::remove(root->path(QStringLiteral("/testbed/umount.log")));
    // The first run already emptied the drive, yet the release is requested again; the scripted
    // 500 makes it fail, and the result must still be 57.
    answer("PATCH", "/redfish/v1/Managers/1/VirtualMedia/2/", 500, 0);
    EXPECT_EQ(run(), 57);
    EXPECT_TRUE(calls(QStringLiteral("umount")).isEmpty()) << "only a listed mount point is unmounted";
    EXPECT_TRUE(log->contains(QStringLiteral("Dismounting ISO failed")));
    EXPECT_EQ(get(SETTINGS_NAMESPACE, "RequestStatus"), "StageFailed");
    sim(R"({"cmd":"restClearScripts"})");
}

TEST_F(RecoverCommandTest, LiveWorkOfAnotherProcessIsNeverTouched)
{
    // A command leaves the repair to the service that runs elsewhere; the service's own repair
    // and a command's beside another command (whose stage or deploy would hold the workflow
    // lock, below) go ahead.
    struct Case
    {
        const char *name;
        QByteArray listing;
        bool service;
    };
    const Case cases[] = {
        {"the service", QByteArray(kPsHeader) + "root 7 1 0 10:00 ? 00:00:01 /opt/vek/bin/vek /svc\n", true},
        {"another command", QByteArray(kPsHeader) + "root 8 1 0 10:00 pts/0 00:00:00 /opt/vek/bin/vek -status\n",
         false},
    };
    for (const bool silent : {true, false}) {
        for (const char *state : {"Staging", "Installing"}) {
            for (const Case &c : cases) {
                SCOPED_TRACE(std::string(c.name) + " " + state + (silent ? " silent" : ""));
                fixture(QStringLiteral("ps_fC.txt"), c.listing);
                set(SETTINGS_NAMESPACE, "RequestStatus", QString::fromLatin1(state));
                restLog(true);
                // Of the eight combinations only two are left alone: the service listed and the
                // run not silent, once for each state. The other six are repaired and must write
                // to the controller.
                const bool leftAlone = !silent && c.service;
                const int repaired = QLatin1String(state) == QLatin1String("Staging") ? 57 : 58;
                EXPECT_EQ(run(silent), leftAlone ? 28 : repaired);
                EXPECT_EQ(writes(restLog()).isEmpty(), leftAlone) << writes(restLog()).join(", ").toStdString();
            }
        }
    }

    // Another process holds the workflow lock.
    fixture(QStringLiteral("ps_fC.txt"), kPsHeader);
    // The listing now has no agent process at all, so the lock is the only thing that can hold the
    // repair back.
    const QByteArray lockFile = QFile::encodeName(root->path(QStringLiteral("/opt/vek/tmp/vekworkflow.lock")));
    // A flock lock belongs to the open file, not to the process, so this descriptor can play the
    // other process from within the test. O_CLOEXEC keeps programs started meanwhile from
    // inheriting it and holding the lock after the close below.
    const int fd = ::open(lockFile.constData(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::flock(fd, LOCK_EX | LOCK_NB), 0);
    set(SETTINGS_NAMESPACE, "RequestStatus", QStringLiteral("Staging"));
    restLog(true);
    EXPECT_EQ(run(), 28);
    EXPECT_TRUE(writes(restLog()).isEmpty());
    ::close(fd);
    // The state is not set again: the refused run left it at Staging.
    EXPECT_EQ(run(), 57) << "repaired once the lock is free";
}

TEST_F(RecoverCommandTest, AnInterruptedDeployIsMarkedFailedOnlyWhenNothingIsLeftOfIt)
{
    for (const bool selfUpdate : {false, true}) {
        SCOPED_TRACE(selfUpdate ? "self-update" : "deploy");
        ASSERT_EQ(metadata->setBool(AGENT_NAMESPACE, QStringLiteral("IsSelfUpdate"), selfUpdate), 0);
        set(SETTINGS_NAMESPACE, "RequestStatus", QStringLiteral("Installing"));

        // The engine outlived the agent: it may still be installing.
        engineRuns();
        restLog(true);
        EXPECT_EQ(run(), 28);
        EXPECT_TRUE(writes(restLog()).isEmpty());

        // The refused run wrote nothing, so the request is still Installing and only the engine's
        // absence is new.
        noEngine();
        EXPECT_EQ(run(), 58);
        EXPECT_EQ(get(SETTINGS_NAMESPACE, "RequestStatus"), "InstallFailed");
        EXPECT_TRUE(get(SETTINGS_NAMESPACE, "MessageID").endsWith(QLatin1String("RecoveryDeployFailed")));
        EXPECT_TRUE(log->contains(QStringLiteral("Successfully recovered from installing; state set to InstallFailed")));
        EXPECT_FALSE(metadata->getBool(AGENT_NAMESPACE, QStringLiteral("IsSelfUpdate")));
        // No install report exists in this test, so even the self-update pass is marked failed
        // instead of going to the deploy finish.
        EXPECT_EQ(deployFinish->executed, 0);
    }
}

TEST_F(RecoverCommandTest, ARepairOnTheCommandLineSaysWhatItMarked)
{
    const struct
    {
        const char *state;
        int result;
        const char *shown;
    } rows[] = {
        {"Staging", 57, "The interrupted staging was marked failed; request status set to StageFailed"},
        {"Installing", 58, "The interrupted deploy was marked failed; request status set to InstallFailed"},
    };
    for (const auto &r : rows) {
        SCOPED_TRACE(r.state);
        // The state is set again for each pass because the run before has changed it. Silence
        // affects only the console here: result and log entry are the same in both passes.
        for (const bool silent : {false, true}) {
            set(SETTINGS_NAMESPACE, "RequestStatus", QString::fromLatin1(r.state));
            int result = 0;
            const std::string out = withConsole(QByteArray(), [&] { result = run(silent); });
            EXPECT_EQ(result, r.result);
            EXPECT_EQ(out.find(r.shown) != std::string::npos, !silent) << out;
            EXPECT_TRUE(log->contains(QString::fromLatin1(r.shown))) << "logged either way";
        }
    }
}

TEST_F(RecoverCommandTest, ASelfUpdateWithItsReportIsFinishedByTheDeployFinish)
{
    ASSERT_EQ(metadata->setBool(AGENT_NAMESPACE, QStringLiteral("IsSelfUpdate"), true), 0);
    set(SETTINGS_NAMESPACE, "RequestStatus", QStringLiteral("Installing"));
    installReport(0);
    engineRuns();
    // A value other than the expected 28, to show that the step's result is not passed on.
    deployFinish->result = 1;
    EXPECT_EQ(run(), 28) << "whatever the deploy finish returned";
    EXPECT_EQ(deployFinish->executed, 1) << "even while an engine is listed";
    // The recovery leaves the final state to the deploy finish, and the step used here writes
    // none.
    EXPECT_EQ(get(SETTINGS_NAMESPACE, "RequestStatus"), "Installing");
    EXPECT_TRUE(log->contains(QStringLiteral("DORN_InstallDetails.xml exists; running deploy finish as part of recovery")));
}

TEST_F(RecoverCommandTest, ADeployWhoseEngineFinishedIsCompletedFromItsReport)
{
    set(SETTINGS_NAMESPACE, "RequestStatus", QStringLiteral("Installing"));
    set(AGENT_NAMESPACE, "Verify", "autoVerify");
    CTALVToolsSystemInventoryNS inventory;
    inventory.setString(QStringLiteral("DeployStartTime"), QStringLiteral("20260101000000"));
    ASSERT_EQ(metadata->setTALVToolsSystemInventoryNS(inventory), 0);

    // The engine still runs: nothing yet, whatever the report says.
    installReport(0);
    // Unlike a self-update, an ordinary deploy waits for the engine to end even when its report is
    // already there.
    engineRuns();
    EXPECT_EQ(run(), 28);
    EXPECT_EQ(get(SETTINGS_NAMESPACE, "RequestStatus"), "Installing");
    EXPECT_EQ(verifier->executed, 0);

    // Finished without a reboot: verified and "Activated", no failure recorded.
    noEngine();
    // The result is 28 although the state changes, since 57 and 58 stand for work marked failed.
    EXPECT_EQ(run(), 28);
    EXPECT_EQ(verifier->executed, 1);
    EXPECT_EQ(get(SETTINGS_NAMESPACE, "RequestStatus"), "Activated");
    EXPECT_FALSE(get(SETTINGS_NAMESPACE, "MessageID").contains(QLatin1String("Failed")));

    // Finished needing a reboot: pending, the verifying service registered, no reboot.
    set(SETTINGS_NAMESPACE, "RequestStatus", QStringLiteral("Installing"));
    // Only the return code differs from the run before; the engine is still absent.
    installReport(1);
    EXPECT_EQ(run(), 28);
    EXPECT_EQ(get(SETTINGS_NAMESPACE, "RequestStatus"), "InstalledPendingReboot");
    EXPECT_EQ(registration->executed, 1);
    EXPECT_EQ(reboot->executed, 0) << "a recovery never reboots the host";
    EXPECT_EQ(deployFinish->executed, 0);
}

TEST_F(RecoverCommandTest, TheFactoryBuildsItInBothModesWithTheFactorysFlags)
{
    for (const bool queued : {false, true}) {
        SCOPED_TRACE(queued ? "queued" : "baseline");
        CCommandExecutorFactory factory(metadata, &objects->adapter, &objects->moxInterface, true, false, true, queued);
        CCommandExecutorSharedPtr built;
        ASSERT_TRUE(factory.createExecutor(CommandIndex::Recover, HIntentList(), built, false));
        // The cast gives null if the factory built another type, so the assertion must come before
        // the first use.
        const auto recover = built.dynamicCast<CRecoverCommandExecutor>();
        ASSERT_TRUE(recover);
        // A deploy it completes from the engine's report needed no reboot when it verifies.
        const auto verify = recover->completionSteps().verifyExecutor.dynamicCast<CVerifyCommandExecutor>();
        ASSERT_TRUE(verify);
        EXPECT_TRUE(verify->skipsRebootDetection());
        EXPECT_TRUE(built->isSilent());
        EXPECT_TRUE(built->hasNoConsole());
        // Built and run: nothing to repair.
        set(SETTINGS_NAMESPACE, "RequestStatus", QStringLiteral("Idle"));
        EXPECT_EQ(built->execute(), 28);
    }
}

}  // namespace

#endif  // VEK_TESTBED
