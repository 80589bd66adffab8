// STAGE against the controller simulator: admission (request state, environment, a running
// engine, the central manager's permission), the queued-update short cut, the preparation
// steps with the "Staging" record, the middle's first failure (no baseline URI), the log
// collection, the workflow lock, the factory row; and the stage status records with their
// schedule and failed-dependency rules.
#include "stagecommandexecutor.h"

#include "virtualmediasimfixture.h"

#ifdef VEK_TESTBED

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include "clearstagingdirectorycommandexecutor.h"
#include "stagingdirectory.h"
#include "commandexecutorfactory.h"
#include "commandindex.h"
#include "consolecapture.h"
#include "constants.h"
#include "globals.h"
#include "loggatherer.h"
#include "securityutilitylinux.h"
#include "systempath.h"
#include "workflowlock.h"

namespace {

// Records the log gathering the stage asks for.
class RecordingGatherer : public CLogGatherer
{
public:
    // Each flag becomes a word, with "-" or "installed" for false, so that a whole call can be
    // compared as one list of strings. Nothing is collected.
    bool gatherlogs(const QString &label, bool preferEngineScript, bool keepInLogsDirectory,
                    const QString &engineDirectory, QString &archivePath, bool addAgentLogs,
                    bool addDebugLogDir) override
    {
        calls.append(QStringList{label, preferEngineScript ? "engine" : "installed", keepInLogsDirectory ? "keep" : "-",
                                 engineDirectory, addAgentLogs ? "agent" : "-", addDebugLogDir ? "debug" : "-"});
        // Success is reported with a path to an archive that was never made, so the stage carries
        // on as after a real collection.
        archivePath = QStringLiteral("/nowhere/logs.zip");
        return true;
    }
    QList<QStringList> calls;
};

// The fixture prepares a stage that would be admitted: a pending request, no engine in the process
// list, and a marked staging directory with an old file in it. Tests spoil one of these at a time
// and look at the return code, the console, the recorded settings and whether the old file
// survived.
class StageCommandTest : public VirtualMediaSimTest
{
protected:
    void SetUp() override
    {
        VirtualMediaSimTest::SetUp();
        // A fatal failure in the base set-up only returns from that function, so it has to be
        // asked for here before its objects are used.
        if (HasFatalFailure())
            return;
        root->mkdir(QStringLiteral("/opt/vek/tmp"));
        // The temporary directory is a global of the process; it is kept here and put back in
        // TearDown, or later tests would inherit a path under this test's root.
        m_savedTemp = g_tempDirectory;
        g_tempDirectory = QDir(sysPath(QStringLiteral("/opt/vek/tmp")));
        registerFirstRun();
        staging = root->path(QStringLiteral("/staging"));
        // This file is the witness for clearing: it survives a refusal and is gone once the stage
        // has emptied the directory.
        root->writeFile(QStringLiteral("/staging/old/component.rpm"), "old");
        ::chmod(QFile::encodeName(staging).constData(), 0700);
        // The agent's own staging directory of an earlier run.
        ASSERT_TRUE(CStagingDirectory::mark(staging));
        setAgent("StagingDirectory", staging);
        setSettings("RequestStatus", "Pending");
        // This process list holds only init, so the search for a running engine finds none until
        // engineRuns() replaces it.
        fixture(QStringLiteral("ps.txt"), "  PID TTY          TIME CMD\n    1 ?        00:00:01 init\n");
        // The fixture keeps its own pointer besides the installed one, so that tests can read the
        // recorded calls.
        gatherer = std::make_shared<RecordingGatherer>();
        CLogGatherer::install(gatherer);
    }
    // The globals are put back in reverse order of SetUp, before the base class takes its own
    // objects down.
    void TearDown() override
    {
        CLogGatherer::install(nullptr);
        g_tempDirectory = m_savedTemp;
        VirtualMediaSimTest::TearDown();
    }

    // An ASSERT works only in a function returning void, and a failure leaves just this helper:
    // the calling test runs on, though it is marked as failed.
    void setSettings(const char *member, const QString &value)
    {
        ASSERT_EQ(metadata->setString(SETTINGS_NAMESPACE, QString::fromLatin1(member), value), 0) << member;
    }
    void setAgent(const char *member, const QString &value)
    {
        ASSERT_EQ(metadata->setString(AGENT_NAMESPACE, QString::fromLatin1(member), value), 0) << member;
    }
    QString settingsValue(const char *member) { return metadata->getString(SETTINGS_NAMESPACE, QString::fromLatin1(member)); }
    void engineRuns() { fixture(QStringLiteral("ps.txt"), "  PID TTY TIME CMD\n 4242 ? 00:00:09 dorn_service_x64\n"); }

    // Builds a fresh executor for each run. The queued flag goes both to the stage and to the
    // executor that clears the directory, so the two work in the same mode.
    std::unique_ptr<CStageCommandExecutor> stage(bool offline = false, bool queued = false, bool silent = false)
    {
        return std::make_unique<CStageCommandExecutor>(
            silent, false, &objects->adapter, metadata,
            QSharedPointer<CClearStagingDirectoryCommandExecutor>(
                new CClearStagingDirectoryCommandExecutor(silent, false, metadata, true, queued)),
            QSharedPointer<CSecurityUtility>(new CSecurityUtilityLinux()), offline, queued);
    }
    int run(CCommandExecutor &executor, std::string *console = nullptr)
    {
        // The start value -1 is none of the codes expected here, so a run that never set the
        // result cannot pass for one that did.
        int result = -1;
        const std::string text = withConsole(QByteArray(), [&] { result = executor.execute(); });
        if (console)
            *console = text;
        return result;
    }
    // The directory itself has to remain; a missing one counts as not emptied. Hidden entries are
    // not looked at, since QDir::AllEntries leaves them out unless QDir::Hidden is added.
    bool stagingEmptied() const
    {
        return QFileInfo(staging).isDir() && QDir(staging).entryList(QDir::AllEntries | QDir::NoDotAndDotDot).isEmpty();
    }
    // A PATCH to the virtual media resources is how an image would be inserted, so a count of 0
    // shows that the stage stopped before that.
    int mediaWrites() { return count(restLog(), "PATCH", QStringLiteral("/redfish/v1/Managers/1/VirtualMedia")); }

    QString staging;
    std::shared_ptr<RecordingGatherer> gatherer;

private:
    QDir m_savedTemp;
};

// Without a baseline URI the middle of the stage fails at its first check.
const char kNoBaselineUri[] = "Invalid baselineuri provided. Staging failed";

TEST_F(StageCommandTest, RefusalsTouchNothing)
{
    // The first three rows are refused for the recorded state, the last two because the configured
    // mode and the real environment disagree. For example, mode "offline" with offline = false
    // means an online environment.
    struct Case
    {
        const char *name;
        const char *requestStatus;
        const char *operationMode;
        bool offline;
        const char *shown;
    };
    const Case cases[] = {
        {"idle", "Idle", "Online", false, "Current deploy status is Idle. Staging not allowed"},
        {"staging already", "Staging", "Online", false, "Current deploy status is Staging. Staging not allowed"},
        {"stage failed", "StageFailed", "Online", false, "Current deploy status is StageFailed. Staging not allowed"},
        {"offline mode online", "Pending", "offline", false,
         "Mode is recognised as Offline, but the Environment is Online. Command will not proceed"},
        {"online mode offline", "Pending", "Online", true,
         "Mode is recognised as Online but Environment is Offline. Command will not proceed"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        setSettings("RequestStatus", QString::fromLatin1(c.requestStatus));
        setSettings("OperationMode", QString::fromLatin1(c.operationMode));
        // This stands after the settings, so that the check for writes below is about the stage's
        // own run.
        restLog(true);
        std::string console;
        // All these refusals share code 15, so the text on the console is what tells them apart.
        EXPECT_EQ(run(*stage(c.offline), &console), 15);
        EXPECT_NE(console.find(c.shown), std::string::npos) << console;
        EXPECT_EQ(settingsValue("RequestStatus").toStdString(), c.requestStatus);
        // A refusal leaves no message ID and keeps the state it found, so the earlier outcome
        // stays readable.
        EXPECT_EQ(settingsValue("MessageID"), "None");
        EXPECT_TRUE(writes(restLog()).isEmpty()) << writes(restLog()).join(", ").toStdString();
        EXPECT_FALSE(stagingEmptied());
    }
}

TEST_F(StageCommandTest, CentralManagerPermissionInTheAutomaticModes)
{
    struct Case
    {
        const char *mode;
        const char *allowed;
        bool proceeds;
    };
    // Permission counts in the automatic modes only: "Deploy" stops autodeploy but not ondemand.
    // "StageDeploy" includes staging, and "Ignore" lets autodeployreboot go on.
    const Case cases[] = {
        {"autodeploy", "Deploy", false}, {"autodeploy", "StageDeploy", true}, {"autodeployreboot", "Ignore", true},
        {"ondemand", "Deploy", true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.mode) + " " + c.allowed);
        // A row that proceeds empties the directory and records StageFailed, so file, state and
        // message ID are set again for each row.
        root->writeFile(QStringLiteral("/staging/old/component.rpm"), "old");
        setSettings("RequestStatus", QStringLiteral("Pending"));
        setSettings("MessageID", QStringLiteral("None"));
        setAgent("Mode", QString::fromLatin1(c.mode));
        setSettings("UpdateSubOperationAllowed", QString::fromLatin1(c.allowed));
        std::string console;
        const int result = run(*stage(), &console);
        if (c.proceeds) {
            // Code 36 is the missing baseline URI, a check that lies behind admission; reaching it
            // proves that the permission was given.
            EXPECT_EQ(result, 36);
            EXPECT_NE(console.find("Staging in progress..."), std::string::npos);
            EXPECT_EQ(settingsValue("RequestStatus"), "StageFailed");
        } else {
            EXPECT_EQ(result, 15);
            // The wait for permission is recorded as a message ID while the request stays Pending,
            // so a later run can still be admitted.
            EXPECT_EQ(settingsValue("MessageID"), "WaitingForUpdateManagerInstruction");
            EXPECT_EQ(settingsValue("RequestStatus"), "Pending");
            EXPECT_EQ(console, "") << "the refusal shows nothing";
            EXPECT_FALSE(stagingEmptied());
        }
    }
}

TEST_F(StageCommandTest, RunningEngineRefusesWith50OrWith1)
{
    engineRuns();
    std::string console;
    EXPECT_EQ(run(*stage(), &console), 50);
    EXPECT_NE(console.find("An instance of DORN is already running. Staging not allowed"), std::string::npos);
    // The running engine is reported through the additional message IDs; the request state itself
    // stays as it was.
    EXPECT_EQ(additionalIds(), std::vector<std::string>{"VEK.4.6.0.DornRunningInstanceFound"});
    EXPECT_EQ(settingsValue("RequestStatus"), "Pending");

    // With the controller failing, the same refusal cannot deliver its message, and the result
    // changes from 50 to 1.
    controllerFails();
    EXPECT_EQ(run(*stage()), 1) << "the message could not be handed on";
    sim(R"({"cmd":"restClearScripts"})");
}

TEST_F(StageCommandTest, AdmittedStageRecordsStagingThenFailsHonestly)
{
    // A request that is already staged may be staged again, and the state is recognised in lower
    // case as well.
    setSettings("RequestStatus", QStringLiteral("staged"));
    root->writeFile(QStringLiteral("/opt/vek/tmp/dorn/debug.log"), "old engine log");
    // All three values differ from what the stage sets for "Always", so each reset can be seen:
    // Always becomes IfNeeded, 120 becomes 60, and the message is replaced.
    HSharedPtr options(new CHIntent());
    options->setString(QStringLiteral("Action"), QStringLiteral("Always"));
    options->setInt(QStringLiteral("DelaySeconds"), 120);
    options->setString(QStringLiteral("RebootMessage"), QStringLiteral("bye"));
    ASSERT_EQ(metadata->setHIntent(SETTINGS_NAMESPACE, QStringLiteral("RebootOptions"), options), 0);
    std::string console;
    EXPECT_EQ(run(*stage(), &console), 36);
    EXPECT_NE(console.find("Staging in progress..."), std::string::npos);
    EXPECT_NE(console.find(kNoBaselineUri), std::string::npos);
    EXPECT_EQ(settingsValue("RequestStatus"), "StageFailed");
    // The final state and message ID come from the failed URI check; they overwrite the Staging
    // record, which is why the next lines look for its traces elsewhere.
    EXPECT_EQ(settingsValue("MessageID"), "InvalidBaselineUri");
    EXPECT_EQ(settingsValue("InstallOrStageOccurredViaMode"), "StagedInOnDemandMode") << "Staging was recorded first";
    EXPECT_TRUE(log->contains(QStringLiteral("State successfully set to Staging")));
    EXPECT_EQ(metadata->getString(AGENT_NAMESPACE, QStringLiteral("LastBootUptime")), "None");
    const HSharedPtr after = metadata->getHIntent(SETTINGS_NAMESPACE, QStringLiteral("RebootOptions"));
    ASSERT_TRUE(after);
    EXPECT_EQ(after->getString(QStringLiteral("Action")), "IfNeeded");
    EXPECT_EQ(after->getInt(QStringLiteral("DelaySeconds")), 60);
    EXPECT_EQ(after->getString(QStringLiteral("RebootMessage")), "Rebooting this server");
    // Clearing belongs to the preparation, so the old component is gone although the stage fails
    // afterwards.
    EXPECT_TRUE(stagingEmptied());
    EXPECT_FALSE(root->exists(QStringLiteral("/opt/vek/tmp/dorn"))) << "the engine's old debug logs went";
    // Without a staged engine the agent's script collects the engine's debug logs as well.
    EXPECT_EQ(gatherer->calls, QList<QStringList>({{"Stage", "installed", "keep", staging, "-", "debug"}}));
    EXPECT_EQ(mediaWrites(), 0) << "no image was inserted";
}

TEST_F(StageCommandTest, RebootOptionsNoAndIfNeededStayAndNoArchiveWithoutSaveLogs)
{
    // With SaveLogs off, the failing stage must not ask the gatherer for anything; the check after
    // the loop covers both runs.
    ASSERT_EQ(metadata->setBool(SETTINGS_NAMESPACE, QStringLiteral("SaveLogs"), false), 0);
    // Unlike "Always", these two actions are left alone together with their delay: 120 stays 120
    // and is not set to 60.
    for (const char *action : {"No", "IfNeeded"}) {
        setSettings("RequestStatus", QStringLiteral("Pending"));
        HSharedPtr options(new CHIntent());
        options->setString(QStringLiteral("Action"), QString::fromLatin1(action));
        options->setInt(QStringLiteral("DelaySeconds"), 120);
        options->setString(QStringLiteral("RebootMessage"), QStringLiteral("bye"));
        ASSERT_EQ(metadata->setHIntent(SETTINGS_NAMESPACE, QStringLiteral("RebootOptions"), options), 0);
        EXPECT_EQ(run(*stage()), 36);
        const HSharedPtr after = metadata->getHIntent(SETTINGS_NAMESPACE, QStringLiteral("RebootOptions"));
        ASSERT_TRUE(after);
        EXPECT_EQ(after->getString(QStringLiteral("Action")), action);
        EXPECT_EQ(after->getInt(QStringLiteral("DelaySeconds")), 120);
    }
    EXPECT_TRUE(gatherer->calls.isEmpty());
}

TEST_F(StageCommandTest, QueuedUpdateModeEmptiesTheStagingDirectoryAndReturns1)
{
    // An idle request would be refused with 15 in the normal mode. Getting 1 and an emptied
    // directory instead shows that the queued mode is handled before the state is checked.
    setSettings("RequestStatus", QStringLiteral("Idle"));
    std::string console;
    EXPECT_EQ(run(*stage(false, true), &console), 1);
    EXPECT_NE(console.find("Velm queued updates mode is enabled, staging operation is not required"), std::string::npos);
    EXPECT_TRUE(stagingEmptied());
    // The short cut records nothing: no state, no message ID, no log collection.
    EXPECT_EQ(settingsValue("RequestStatus"), "Idle");
    EXPECT_EQ(settingsValue("MessageID"), "None");
    EXPECT_TRUE(gatherer->calls.isEmpty());
}

TEST_F(StageCommandTest, ClearingFailureAndAnUnreadableCentralManagerRequestFailTheStage)
{
    // The staging directory is a link: it is never cleared.
    QFile::link(root->path(QStringLiteral("/opt")), root->path(QStringLiteral("/linked")));
    // The link leads to the agent's own directory tree under the test root, which clearing through
    // it would delete.
    setAgent("StagingDirectory", root->path(QStringLiteral("/linked")));
    std::string console;
    EXPECT_EQ(run(*stage(), &console), 35);
    EXPECT_NE(console.find("Could not clear the staging directory. Staging failed"), std::string::npos);
    // Unlike a refusal, a failed clearing is recorded as the outcome of the stage, yet it comes
    // before the Staging record, so "Staging in progress..." is not shown.
    EXPECT_EQ(settingsValue("RequestStatus"), "StageFailed");
    EXPECT_EQ(settingsValue("MessageID"), "ClearStagingFailed");
    EXPECT_EQ(console.find("Staging in progress..."), std::string::npos);
    EXPECT_EQ(gatherer->calls.size(), 1) << "logs are collected from this step on";

    // The real directory is set again and still holds its old file, since the first run only dealt
    // with the link.
    setAgent("StagingDirectory", staging);
    setSettings("RequestStatus", QStringLiteral("Pending"));
    // This marks the operation as requested by the central manager, so the stage looks at that
    // manager's server settings.
    setAgent("OperationRequestor", QStringLiteral("TALVPalisar"));
    Json::Value serverSettings;
    serverSettings["BaselineUri"] = "https://palisar.example/baseline";
    serverSettings["InstallType"] = "SoftwareOnly";
    serverSettings["InstallState"]["State"] = "Pending";
    putResource(serverSettingsPath.c_str(), serverSettings);
    QString etag;
    // The request was put on the simulated controller; this read fetches it from there, and it has
    // to succeed for the refusal below to come from the stage.
    ASSERT_EQ(objects->moxInterface.readNamespace(QStringLiteral("TalvServerSettings"), etag, true), 0);
    EXPECT_EQ(run(*stage(), &console), 59);
    EXPECT_NE(console.find("VEK could not understand request received from TALVE Palisar. Staging failed"),
              std::string::npos);
    EXPECT_EQ(settingsValue("MessageID"), "UnknownDataInTALVServerSettings");
    EXPECT_FALSE(stagingEmptied()) << "refused before the staging directory is cleared";
}

TEST_F(StageCommandTest, StagingRecordThatCannotBeHandedOnEndsTheStage)
{
    controllerFails();
    std::string console;
    const int result = run(*stage(), &console);
    // The exact code is left open; what matters is that a record nobody took is not reported as
    // success.
    EXPECT_NE(result, 0);
    EXPECT_NE(result, 34);
    EXPECT_TRUE(log->contains(QStringLiteral("Failed to update OS Settings name space")));
    // The controller cannot be read back either: whether it took the record is not known.
    EXPECT_NE(console.find("Could not tell whether Velm took the deploy state Staging; the stage was not started"),
              std::string::npos)
        << console;
    EXPECT_EQ(console.find("Staging in progress..."), std::string::npos);
    // The state falls back to Pending, and the member is not left marked as unsynced, so no
    // "Staging" remains waiting to be sent for a stage that never ran.
    EXPECT_EQ(settingsValue("RequestStatus").toStdString(), "Pending");
    EXPECT_FALSE(metadata->isMemberUnsynced(SETTINGS_NAMESPACE, QStringLiteral("RequestStatus")));
    EXPECT_EQ(mediaWrites(), 0);
    sim(R"({"cmd":"restClearScripts"})");
}

TEST_F(StageCommandTest, AStagingRecordAnsweredWithNoHttpAnswerIsGivenUpBeforeAnythingRuns)
{
    // The member writes count it as not taken yet; the stage still starts nothing on it.
    Json::Value script;
    script["method"] = "PATCH";
    // Only the PATCH to the settings is scripted, so reads still work. The stage can therefore see
    // that the state was not taken and says so, instead of the "Could not tell" of the case
    // before.
    script["path"] = settingsPath;
    script["raw"] = "no answer";
    script["count"] = 0;
    restScript(script);
    std::string console;
    EXPECT_EQ(run(*stage(), &console), 1);
    EXPECT_NE(console.find("Velm did not take the deploy state Staging; the stage was not started"), std::string::npos)
        << console;
    EXPECT_EQ(console.find("Staging in progress..."), std::string::npos);
    EXPECT_EQ(settingsValue("RequestStatus").toStdString(), "Pending");
    EXPECT_FALSE(metadata->isMemberUnsynced(SETTINGS_NAMESPACE, QStringLiteral("RequestStatus")));
    EXPECT_EQ(mediaWrites(), 0);
    sim(R"({"cmd":"restClearScripts"})");
}

TEST_F(StageCommandTest, AnotherProcessHoldingTheWorkflowLockRefusesTheStage)
{
    // Another process's hold: an open file description of its own.
    const QString path = CWorkflowLock::lockFilePath();
    ASSERT_FALSE(path.isEmpty());
    // An flock lock belongs to the open file description, so this separate open conflicts with the
    // stage's own lock even though both are in one process.
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    ASSERT_GE(fd, 0);
    // LOCK_NB makes a lock that is already held fail the test at once instead of blocking it.
    ASSERT_EQ(::flock(fd, LOCK_EX | LOCK_NB), 0);
    std::string console;
    EXPECT_EQ(run(*stage(), &console), 15);
    EXPECT_NE(console.find("Another update operation is in progress. Staging not allowed"), std::string::npos);
    EXPECT_EQ(settingsValue("RequestStatus"), "Pending");
    // The lock is asked for before anything is cleared, so the other operation's files stay
    // untouched.
    EXPECT_FALSE(stagingEmptied());
    ::close(fd);

    // A workflow run of this process that holds it runs the stage inside its own hold.
    {
        // The lock can be taken again inside the process that holds it: the stage gets as far as
        // the URI check and returns 36, not 15.
        CWorkflowLock outer;
        ASSERT_TRUE(outer.isHeld());
        EXPECT_EQ(run(*stage()), 36);
        // The end of the inner stage must not let go of the outer hold; only the end of this scope
        // does.
        EXPECT_TRUE(CWorkflowLock::isHeldByThisProcess());
    }
    EXPECT_FALSE(CWorkflowLock::isHeldByThisProcess());

    // Without a log directory the lock cannot be taken: the stage is refused, saying so.
    const QDir logDirectory = g_logDirectory;
    // The global log directory is swapped just for this run and put back before the checks, so
    // that a failing check cannot leave it changed.
    g_logDirectory = QDir(root->path(QStringLiteral("/missing")));
    EXPECT_EQ(run(*stage(), &console), 15);
    g_logDirectory = logDirectory;
    // The text differs from the one for a lock held elsewhere, although both refusals return 15.
    EXPECT_NE(console.find("Unable to take the update operation lock. Staging not allowed"), std::string::npos);
    EXPECT_EQ(settingsValue("RequestStatus"), "StageFailed") << "left as the stage above recorded it";
}

TEST_F(StageCommandTest, FactoryRowBuildsTheStageWithTheFactorysFlags)
{
    // The factory is built twice because the queued flag has to reach both the stage and its
    // clearing executor; the other flags stay the same.
    for (const bool queued : {false, true}) {
        CCommandExecutorFactory factory(metadata, &objects->adapter, &objects->moxInterface, true, true, false, queued);
        CCommandExecutorSharedPtr executor;
        ASSERT_TRUE(factory.createExecutor(CommandIndex::Stage, HIntentList(), executor, false));
        // This is a plain view into the object that the shared pointer owns, valid only while
        // executor lives.
        auto *built = dynamic_cast<CStageCommandExecutor *>(executor.data());
        ASSERT_TRUE(built);
        EXPECT_TRUE(built->isSilent());
        EXPECT_TRUE(built->isOfflineEnvironment());
        EXPECT_EQ(built->isQueuedUpdateMode(), queued);
        EXPECT_EQ(built->adapter(), &objects->adapter);
        ASSERT_TRUE(built->clearStagingExecutor());
        // The clearing runs as part of the stage, so it is built as a sub-executor; it tolerates a
        // busy state only in the queued mode.
        EXPECT_TRUE(built->clearStagingExecutor()->isSubExecutor());
        EXPECT_EQ(built->clearStagingExecutor()->allowsBusyState(), queued);
        EXPECT_TRUE(dynamic_cast<CSecurityUtilityLinux *>(built->securityUtility().data()));
    }
}

// ---- Stage status records -----------------------------------------------------------------

class StageStatusTest : public StageCommandTest
{
protected:
    // The local schedule: its option and status (2, 4, 5, 6 wait; 7 is a deploy in progress).
    void schedule(const char *option, int status)
    {
        // Option and status live in different places, the option in the settings record and the
        // status in the JSON interface, so both have to be set for one schedule.
        HSharedPtr s(new CHIntent());
        s->setString(QStringLiteral("DateTime"), QStringLiteral("2030-01-01T00:00:00Z"));
        s->setString(QStringLiteral("ScheduleOptions"), QString::fromLatin1(option));
        ASSERT_EQ(metadata->setHIntent(SETTINGS_NAMESPACE, QStringLiteral("Schedule"), s), 0);
        objects->jsonInterface.setScheduleStatus(status);
    }
    void failedDependencies(CStageCommandExecutor &executor, const QStringList &names)
    {
        HIntentList components;
        for (const QString &name : names) {
            HSharedPtr c(new CHIntent());
            c->setString(QStringLiteral("ComponentFileName"), name);
            components.append(c);
        }
        // The using-declaration makes the protected method nameable from here. The member pointer
        // still has the base class's type, so it can be applied to a plain CStageCommandExecutor
        // without a cast.
        struct Exposer : CStageCommandExecutor
        {
            using CStageCommandExecutor::setFailedDependencies;
        };
        (executor.*(&Exposer::setFailedDependencies))(true, components);
    }
};

TEST_F(StageStatusTest, RecordsAsOneTable)
{
    const char *retry = "StageImmediatelyAndRetryAtDeployTime";
    // A row gives the schedule and the call's arguments first, then the state as rewritten and the
    // additional message IDs with their arguments, in the order they are recorded.
    struct Case
    {
        const char *name;
        const char *option;  // nullptr: no schedule
        int scheduleStatus;
        bool dependencies;   // failed dependencies a, b, c
        const char *state;
        int granularId;
        QStringList granularArguments;
        const char *stateAfter;
        std::vector<std::string> ids;
        std::vector<std::string> arguments;
    };
    // A waiting schedule turns Staged or StageFailed into Scheduled. The retry ID then takes the
    // place of the failed dependencies, as the second row shows. Granular id 112 adds no message
    // ID, while 45 adds FileCopyError after the others.
    const Case cases[] = {
        {"plain failure", nullptr, 1, false, "StageFailed", 112, {}, "StageFailed", {}, {}},
        {"retry option", retry, 4, true, "StageFailed", 112, {}, "Scheduled", {"VEK.4.6.0.RetryStageAtScheduleTime"}, {""}},
        {"retry with a granular id", retry, 5, false, "StageFailed", 45, {"x.rpm"}, "Scheduled",
         {"VEK.4.6.0.RetryStageAtScheduleTime", "VEK.4.6.0.FileCopyError"}, {"", "x.rpm"}},
        {"other option, staged", "StageAlongWithDeploy", 2, false, "Staged", 112, {}, "Scheduled", {}, {}},
        {"other option, failed", "StageImmediately", 2, false, "StageFailed", 112, {}, "Scheduled", {}, {}},
        {"deploy in progress", retry, 7, false, "StageFailed", 112, {}, "StageFailed", {}, {}},
        {"activated is never rewritten", retry, 4, false, "Activated", 112, {}, "Activated", {}, {}},
        {"failed dependencies", nullptr, 1, true, "StageFailed", 112, {}, "StageFailed",
         {"VEK.4.6.0.FailedDependencyComponent"}, {"a,b,c"}},
        {"dependencies and a granular id", nullptr, 1, true, "stagefailed", 117, {"p", "q"}, "stagefailed",
         {"VEK.4.6.0.FailedDependencyComponent", "VEK.4.6.0.CopyingRequiredFiles"}, {"a,b,c", "p|q"}},
        {"granular id without arguments", nullptr, 1, false, "Staged", 122, {}, "Staged",
         {"VEK.4.6.0.VerifyStagedFiles"}, {""}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // A row without an option still gets a record, with "StageImmediately"; its status 1 is
        // what keeps the state from becoming Scheduled, since the same option with status 2 does
        // change it.
        schedule(c.option ? c.option : "StageImmediately", c.scheduleStatus);
        // The list is emptied so that IDs of the row before cannot be taken for this one's.
        ASSERT_EQ(metadata->setHIntentList(SETTINGS_NAMESPACE, QStringLiteral("AdditionalMessageIDs"), {}), 0);
        auto executor = stage();
        if (c.dependencies)
            failedDependencies(*executor, {"a", "b", "c"});
        // The state is passed by reference and may be rewritten, so each row needs a copy of its
        // own.
        QString state = QString::fromLatin1(c.state);
        int result = -1;
        const std::string console = withConsole(QByteArray(), [&] {
            result = executor->setStageStatus(state, QStringLiteral("the outcome"), 45, state == "Activated",
                                              c.granularId, c.granularArguments);
        });
        // The code handed in comes back unchanged when the record succeeds, whatever became of the
        // state, so a caller can return it directly.
        EXPECT_EQ(result, 45);
        EXPECT_EQ(state.toStdString(), c.stateAfter);
        EXPECT_EQ(settingsValue("RequestStatus").toStdString(), c.stateAfter);
        // The main message ID follows the code 45, not the granular id, which goes only to the
        // additional IDs.
        EXPECT_EQ(settingsValue("MessageID"), "FileCopyError");
        std::vector<std::string> arguments;
        EXPECT_EQ(additionalIds(&arguments), c.ids);
        // Dependency names are joined with commas into one argument, "a,b,c", whereas separate
        // granular arguments are joined with a bar, "p|q".
        EXPECT_EQ(arguments, c.arguments);
        EXPECT_EQ(console, "the outcome\n");
    }
}

TEST_F(StageStatusTest, ExtraIdComesFirstAndAFailedRecordShowsNothing)
{
    auto executor = stage();
    QString state = QStringLiteral("StageFailed");
    EXPECT_EQ(executor->setStageStatus(state, QStringLiteral("shown"), 47, false, 118, {},
                                       QStringLiteral("DORN.1.0.EngineError")),
              47);
    // The engine's own ID is placed before LaunchDORNStaging, the ID that belongs to granular id
    // 118.
    EXPECT_EQ(additionalIds(), (std::vector<std::string>{"DORN.1.0.EngineError", "VEK.4.6.0.LaunchDORNStaging"}));

    controllerFails();
    int result = -1;
    const std::string console = withConsole(QByteArray(), [&] {
        result = executor->setStageStatus(state, QStringLiteral("never shown"), 45, false, 112);
    });
    // A record that fails replaces the caller's code, so 45 would wrongly suggest that the outcome
    // had been stored.
    EXPECT_NE(result, 45);
    EXPECT_NE(result, 0);
    EXPECT_NE(result, 34);
    // The text is shown only after a successful record, so the console never announces an outcome
    // that the settings do not hold.
    EXPECT_EQ(console.find("never shown"), std::string::npos);
    sim(R"({"cmd":"restClearScripts"})");
}

}  // namespace

#endif  // VEK_TESTBED
