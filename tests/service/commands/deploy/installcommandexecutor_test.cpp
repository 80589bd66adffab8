// DEPLOY and DEPLOYREBOOT against the controller simulator and a signed staging tree of the
// newer engine whose stand-in deploys: the admission rules, the stage decision, the
// self-update hand-over, the staged-files and engine checks and a whole engine run. The
// stage, reboot, register and verify steps are recording executors.
#include "installcommandexecutor.h"

#include "commandexecutorfactory.h"
#include "commandindex.h"
#include "consolecapture.h"
#include "constants.h"
#include "ctalvtoolssysteminventoryns.h"
#include "dornenginefixture.h"
#include "executortest.h"
#include "global.h"
#include "globals.h"
#include "messageid.h"
#include "rebootcommandexecutor.h"
#include "securityutility.h"
#include "stagecommandexecutor.h"
#include "stepexecutor.h"
#include "verifycommandexecutor.h"
#include "workflowlock.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonObject>

#include <sys/stat.h>

#ifdef VEK_TESTBED

namespace {

// The stage step: moves the request on to `after` (nothing when empty) and gives `result`.
class StageStep : public StepExecutor
{
public:
    explicit StageStep(CVEKMetadataInterface *metadata) : StepExecutor(metadata) {}
    // The request state is written before the result is returned, because the deploy goes by the
    // stored RequestStatus as well as by the step's result. Tests set the two independently to
    // make them disagree.
    int execute() override
    {
        if (!after.isEmpty())
            m_metadataInterface->setString(SETTINGS_NAMESPACE, QStringLiteral("RequestStatus"), after);
        // Has to be read during the step, since the lock is no longer held once the deploy has
        // returned.
        heldLock = CWorkflowLock::isHeldByThisProcess();
        return StepExecutor::execute();
    }
    QString after = QStringLiteral("Staged");
    bool heldLock = false;
};

// Accepts everything except what a test makes verifyRpmChecksig() refuse through result. The
// recorded paths show which package was checked and whether a check took place at all.
class PackageCheck : public CSecurityUtility
{
public:
    int verifyComponents(const QString &) override { return 0; }
    int verifyRpmChecksig(const QString &path) override
    {
        checked.append(path);
        return result;
    }
    int verifyDORNFiles(const QString &) override { return 0; }
    int importKnownKeys() override { return 0; }
    int result = 0;
    QStringList checked;
};

// Prepares a request that is ready to deploy: state "Staged", mode ondemand, online, one component
// in both the inventory and the staging directory. Each test changes just the part it is about.
// The step executors are shared by all runs of a test, so their counters add up.
class InstallCommandTest : public DornOperationTest
{
protected:
    void SetUp() override
    {
        DornOperationTest::SetUp();
        // A fatal failure in the base SetUp() doesn't stop this one, and the steps below need the
        // simulator's metadata interface.
        if (HasFatalFailure())
            return;
        root->mkdir(QStringLiteral("/opt/vek/tmp/logs"));
        g_logDirectory = QDir(root->path(QStringLiteral("/opt/vek/tmp")));
        stageStep = QSharedPointer<StageStep>::create(metadata);
        reboot = QSharedPointer<StepExecutor>::create(metadata);
        registration = QSharedPointer<StepExecutor>::create(metadata, 0);
        verifier = QSharedPointer<StepExecutor>::create(metadata);
        security = QSharedPointer<PackageCheck>::create();
        set(AGENT_NAMESPACE, "StagingDirectory", stage());
        set(AGENT_NAMESPACE, "Mode", "ondemand");
        set(SETTINGS_NAMESPACE, "RequestStatus", "Staged");
        set(SETTINGS_NAMESPACE, "OperationMode", "Online");
        set(SETTINGS_NAMESPACE, "UpdateSubOperationAllowed", "Ignore");
        // Log collection is off by default. Tests that expect no collection turn it on first, so
        // that an empty call list means something.
        setBool(SETTINGS_NAMESPACE, "SaveLogs", false);
        engine.installGatherlogs(stage());
        // The file and the inventory entry below belong together: the staged-files check looks for
        // each listed component in the staging directory, so one without the other would end the
        // deploy early.
        root->writeFile(QStringLiteral("/stage/fw.zip"), "component");
        CTALVToolsSystemInventoryNS inv;
        HSharedPtr entry(new CHIntent());
        entry->setString(QStringLiteral("ComponentFileName"), QStringLiteral("fw.zip"));
        inv.setHIntentList(QStringLiteral("ComponentInventory"), HIntentList{entry}, true);
        ASSERT_EQ(metadata->setTALVToolsSystemInventoryNS(inv), 0);
    }
    void TearDown() override
    {
        // The log directory is a global and would otherwise still point into this test's tree.
        g_logDirectory = QDir(QString());
        DornOperationTest::TearDown();
    }
    // ASSERT_EQ leaves only this helper on failure. The member name in the message tells which of
    // several calls it was.
    void set(const QString &ns, const char *member, const QString &value)
    {
        ASSERT_EQ(metadata->setString(ns, QLatin1String(member), value), 0) << member;
    }
    void setBool(const QString &ns, const char *member, bool value)
    {
        ASSERT_EQ(metadata->setBool(ns, QLatin1String(member), value), 0) << member;
    }
    QString get(const QString &ns, const char *member) { return metadata->getString(ns, QLatin1String(member)); }
    // Hands the fixture's steps to a new executor, so a test can set results before the run and
    // read the counters after it. The two flags select DEPLOYREBOOT and the offline environment.
    CInstallCommandExecutor deployer(bool rebootAfterDeploy = false, bool offline = false)
    {
        return CInstallCommandExecutor(false, false, metadata, &objects->adapter, &objects->moxInterface, stageStep,
                                       reboot, registration, verifier, security, rebootAfterDeploy, offline);
    }
    int run(bool rebootAfterDeploy = false, bool offline = false)
    {
        CInstallCommandExecutor executor = deployer(rebootAfterDeploy, offline);
        // None of the tests expects -1, so an execute() that never assigned its result can't look
        // like a valid outcome.
        int result = -1;
        // Replaces the text of the previous run, so shown() speaks only about the latest one.
        console = withConsole(QByteArray(), [&] { result = executor.execute(); });
        return result;
    }
    // Counts the engine runs whose operation is "deploy" and passes over the others. The number
    // covers the whole test, so later steps compare with 2 or with a count taken before.
    int deployRuns() const
    {
        int n = 0;
        for (const QJsonObject &record : engine.runs())
            n += record.value(QStringLiteral("operation")).toString() == QStringLiteral("deploy");
        return n;
    }
    bool shown(const std::string &text) const { return console.find(text) != std::string::npos; }
    // The names of the additional message IDs, without the registry's prefix and release, with
    // their arguments.
    QStringList additional()
    {
        // An ID such as "VEK.4.6.0.DornRunningInstanceFound" becomes "DornRunningInstanceFound",
        // and arguments follow in brackets, as in "Name(a,b)". Entries with an empty ID are the
        // list's filler and are skipped.
        QStringList names;
        for (const HSharedPtr &entry : metadata->getHIntentList(SETTINGS_NAMESPACE, QStringLiteral("AdditionalMessageIDs"))) {
            const QString id = entry->getString(QStringLiteral("MessageID"));
            const QStringList args = entry->getStringList(QStringLiteral("MessageArgs"));
            if (!id.isEmpty())
                names.append(id.mid(id.lastIndexOf(QLatin1Char('.')) + 1) +
                             (args.isEmpty() ? QString() : QLatin1Char('(') + args.join(QLatin1Char(',')) + QLatin1Char(')')));
        }
        return names;
    }
    void deployScenario(const QJsonObject &deploy) { scenario(QJsonObject{{QStringLiteral("deploy"), deploy}}); }

    QSharedPointer<StageStep> stageStep;
    QSharedPointer<StepExecutor> reboot, registration, verifier;
    QSharedPointer<PackageCheck> security;
    std::string console;
};

}  // namespace

// Each row breaks one admission rule and must end with 15, the request state as it was, and no
// step started.
TEST_F(InstallCommandTest, AdmissionRules)
{
    struct Row
    {
        const char *name;
        const char *state;
        bool rebootAfterDeploy;
        const char *mode;
        const char *permission;
        bool offline;
        const char *operationMode;
        int result;
        // An empty text stands for no change: the row sets MessageID to "None" first and expects
        // to find that again.
        const char *messageId;  // "" unchanged
        const char *text;
    };
    // "Installing" is tried with DEPLOYREBOOT because that command is let through only for a
    // pending reboot, not for a running installation. The next two rows differ in their reason:
    // autostage is too low a mode to deploy at all, while autodeploy could deploy but has only the
    // permission "Reboot". In the last row the setting is compared with exact case, so "offline"
    // counts as online and clashes with the offline environment.
    const Row rows[] = {
        {"reboot pending, DEPLOY", "InstalledPendingReboot", false, "ondemand", "Ignore", false, "Online", 15, "",
         "Current deploy status is InstalledPendingReboot. Deployment not allowed"},
        {"installing", "Installing", true, "ondemand", "Ignore", false, "Online", 15, "",
         "Current deploy status is Installing. Deployment not allowed"},
        {"autostage asked to deploy", "Staged", false, "autostage", "Deploy", false, "Online", 15,
         "HigherVEKModeIsNeeded", nullptr},
        {"no instruction", "Staged", false, "autodeploy", "Reboot", false, "Online", 15,
         "WaitingForUpdateManagerInstruction", nullptr},
        {"offline setting online", "Staged", false, "ondemand", "Ignore", false, "Offline", 15, "",
         "Mode is recognised as Offline, but the Environment is Online. Command will not proceed"},
        {"lower-case offline is online", "Staged", false, "ondemand", "Ignore", true, "offline", 15, "",
         "Mode is recognised as Online but Environment is Offline. Command will not proceed"},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.name);
        set(SETTINGS_NAMESPACE, "RequestStatus", QLatin1String(r.state));
        set(SETTINGS_NAMESPACE, "MessageID", "None");
        set(AGENT_NAMESPACE, "Mode", QLatin1String(r.mode));
        set(SETTINGS_NAMESPACE, "UpdateSubOperationAllowed", QLatin1String(r.permission));
        set(SETTINGS_NAMESPACE, "OperationMode", QLatin1String(r.operationMode));
        EXPECT_EQ(run(r.rebootAfterDeploy, r.offline), r.result);
        // A refusal must leave the state alone, or the refused command would disturb the request
        // that is waiting or running.
        EXPECT_EQ(get(SETTINGS_NAMESPACE, "RequestStatus"), QLatin1String(r.state));
        EXPECT_EQ(get(SETTINGS_NAMESPACE, "MessageID"), QLatin1String(*r.messageId ? r.messageId : "None"));
        if (r.text) {
            EXPECT_TRUE(shown(r.text)) << console;
        }
    }
    // Summed over all rows: not one of them reached the stage, the reboot or the engine.
    EXPECT_EQ(stageStep->executed + reboot->executed + deployRuns(), 0);

    // The offline environment writes "noVerify" even when a later rule refuses the command.
    set(AGENT_NAMESPACE, "Verify", "autoVerify");
    set(SETTINGS_NAMESPACE, "OperationMode", "Offline");
    set(SETTINGS_NAMESPACE, "RequestStatus", "Idle");
    // "Idle" can't be deployed, so the command ends with 15, but the Verify member has already
    // been rewritten by then.
    EXPECT_EQ(run(false, true), 15);
    EXPECT_EQ(get(AGENT_NAMESPACE, "Verify"), "noVerify");
}

TEST_F(InstallCommandTest, ARunningEngineRefusesTheDeployWithItsOwnMessageId)
{
    // Supplies the process list the deploy looks at, with an engine process in it.
    root->writeFile(QStringLiteral("/testbed/ps.txt"), "  PID TTY TIME CMD\n 4242 ? 00:00:09 dorn_service_x64\n");
    // A running engine has its own code, 50, and unlike the admission rules it adds an additional
    // message while the request stays "Staged".
    EXPECT_EQ(run(), 50);
    EXPECT_TRUE(shown("An instance of DORN is already running. Deployment not allowed")) << console;
    EXPECT_EQ(additional(), QStringList{QStringLiteral("DornRunningInstanceFound")});
    EXPECT_EQ(get(SETTINGS_NAMESPACE, "RequestStatus"), "Staged");
    EXPECT_EQ(deployRuns(), 0);
}

TEST_F(InstallCommandTest, DeployRebootInAPendingRebootOnlyReboots)
{
    set(SETTINGS_NAMESPACE, "RequestStatus", "InstalledPendingReboot");
    // The result of the reboot step is passed through as the result of the whole command.
    reboot->result = 56;
    EXPECT_EQ(run(true), 56);
    EXPECT_EQ(reboot->executed, 1);
    EXPECT_EQ(stageStep->executed, 0);
    EXPECT_EQ(deployRuns(), 0);
}

TEST_F(InstallCommandTest, TheStageRunsOnlyForAPendingOrARetryingScheduledRequest)
{
    // The retry marker is compared as a full message ID, so it is built from its number just as
    // the product code builds it.
    QString retry;
    CGlobal::buildMessageId(MessageId::RetryStageAtScheduleTime, retry);
    // "pending" alone is enough, in any case. "Scheduled" needs the retry ID among the additional
    // messages, and that match ignores case too. For "Staged" the ID makes no difference.
    EXPECT_TRUE(CInstallCommandExecutor::isStageRequired(QStringLiteral("pending"), {}));
    EXPECT_FALSE(CInstallCommandExecutor::isStageRequired(QStringLiteral("Staged"), {retry}));
    EXPECT_FALSE(CInstallCommandExecutor::isStageRequired(QStringLiteral("Scheduled"), {}));
    EXPECT_TRUE(CInstallCommandExecutor::isStageRequired(QStringLiteral("Scheduled"), {retry.toLower()}));

    // A failed stage stops the deploy with its result.
    set(SETTINGS_NAMESPACE, "RequestStatus", "Pending");
    stageStep->after = QStringLiteral("StageFailed");
    // 45 is not turned into a general deploy error: the caller gets the stage's own code.
    stageStep->result = 45;
    EXPECT_EQ(run(), 45);
    EXPECT_TRUE(shown("Staging failed; could not proceed to deploy")) << console;
    EXPECT_TRUE(stageStep->heldLock) << "the stage shares the deploy's hold of the workflow lock";
    // The hold must end with the command even when the stage failed, or the next command would
    // find the lock taken.
    EXPECT_FALSE(CWorkflowLock::isHeldByThisProcess());

    // Nothing applicable: "Activated", the start time written, no engine run.
    set(SETTINGS_NAMESPACE, "RequestStatus", "Pending");
    stageStep->after = QStringLiteral("Activated");
    stageStep->result = 34;
    // The stage's 34 is returned as it is. The state "Activated" tells the deploy that there is
    // nothing left to install.
    EXPECT_EQ(run(), 34);
    EXPECT_FALSE(document(QLatin1String(CJsonInterface::SystemInventoryClass))["DeployStartTime"].asString().empty());
    EXPECT_EQ(deployRuns(), 0);

    // A stage that reported success but whose record never arrived is no deploy.
    set(SETTINGS_NAMESPACE, "RequestStatus", "Pending");
    // With an empty text the step writes no state but still returns 34 from before. The deploy
    // reads "Pending" instead of "Staged" and gives 1, so a good result without the matching
    // record is not enough to go on.
    stageStep->after.clear();
    EXPECT_EQ(run(), 1);
    EXPECT_EQ(deployRuns(), 0);
    EXPECT_EQ(get(SETTINGS_NAMESPACE, "RequestStatus"), "Pending");
}

TEST_F(InstallCommandTest, AStageOnlyPermissionStopsAfterTheStageWithoutLogs)
{
    set(AGENT_NAMESPACE, "Mode", "autodeploy");
    set(SETTINGS_NAMESPACE, "UpdateSubOperationAllowed", "Stage");
    // Turned on so that the empty gatherlogs list below shows that this path skips the collection.
    setBool(SETTINGS_NAMESPACE, "SaveLogs", true);
    // 34 is reported because the stage part is done. The message names the missing instruction,
    // and the state stays "Staged" so that a later deploy can pick it up.
    EXPECT_EQ(run(), 34);
    EXPECT_EQ(get(SETTINGS_NAMESPACE, "MessageID"), "WaitingForUpdateManagerInstruction");
    EXPECT_EQ(get(SETTINGS_NAMESPACE, "RequestStatus"), "Staged");
    EXPECT_EQ(deployRuns(), 0);
    EXPECT_TRUE(engine.gatherlogsCalls().isEmpty());
}

TEST_F(InstallCommandTest, TheSelfUpdateIsHandedOverWithoutAnEngineRun)
{
    // This flag together with the status "Pending" and the package name leads the command into the
    // hand-over instead of the engine run.
    setBool(AGENT_NAMESPACE, "IsSelfUpdate", true);
    set(AGENT_NAMESPACE, "SelfUpdateStatus", "Pending");
    set(AGENT_NAMESPACE, "VEKCompName", "vek-4.6.1-1.linux.x86_64.rpm");
    setBool(SETTINGS_NAMESPACE, "SaveLogs", true);
    // The hand-over gives 0, not the 34 of a finished deploy, and leaves the request "Staged"
    // because its components are still to be installed.
    EXPECT_EQ(run(), 0);
    EXPECT_EQ(get(AGENT_NAMESPACE, "SelfUpdateStatus"), "InProgress");
    // The path is the staging directory plus VEKCompName, and it is checked before the hand-over
    // counts as under way.
    EXPECT_EQ(security->checked, QStringList{stage() + QStringLiteral("/vek-4.6.1-1.linux.x86_64.rpm")});
    EXPECT_TRUE(shown("VEK will now exit for self-update")) << console;
    EXPECT_EQ(get(SETTINGS_NAMESPACE, "RequestStatus"), "Staged");
    EXPECT_EQ(deployRuns(), 0);
    EXPECT_TRUE(engine.gatherlogsCalls().isEmpty());

    // Already under way: nothing changes.
    EXPECT_EQ(run(), 0);
    // With "InProgress" the signature is not checked a second time, so the count stays at 1.
    EXPECT_EQ(security->checked.size(), 1);
    EXPECT_EQ(get(AGENT_NAMESPACE, "SelfUpdateStatus"), "InProgress");

    // A name that is no plain file name fails the check without looking at any file; a
    // failed signature check fails alike.
    for (const char *name : {"../vek-4.6.1-1.linux.x86_64.rpm", "", "sub/vek.rpm"}) {
        SCOPED_TRACE(name);
        set(AGENT_NAMESPACE, "SelfUpdateStatus", "Pending");
        set(AGENT_NAMESPACE, "VEKCompName", QLatin1String(name));
        set(SETTINGS_NAMESPACE, "RequestStatus", "Staged");
        // Each run needs "Staged" again because the one before left "InstallFailed".
        // SelfUpdateStatus stays "Pending" in these failures, since no hand-over took place.
        EXPECT_EQ(run(), 80);
        EXPECT_EQ(get(SETTINGS_NAMESPACE, "RequestStatus"), "InstallFailed");
        EXPECT_EQ(get(SETTINGS_NAMESPACE, "MessageID"), "CompSecurityVerficationFailed");
        EXPECT_EQ(get(AGENT_NAMESPACE, "SelfUpdateStatus"), "Pending");
    }
    // Still the single check from the first run: a name with a directory part or no text is
    // refused before a path is made from it.
    EXPECT_EQ(security->checked.size(), 1);
    // From here on the package name is valid and only the signature check fails. The result is the
    // same 80.
    security->result = 1;
    set(AGENT_NAMESPACE, "VEKCompName", "vek-4.6.1-1.linux.x86_64.rpm");
    set(SETTINGS_NAMESPACE, "RequestStatus", "Staged");
    EXPECT_EQ(run(), 80);
    EXPECT_TRUE(shown("Signature verification of components failed; Staging Failed")) << console;
    EXPECT_EQ(deployRuns(), 0);
}

TEST_F(InstallCommandTest, ARemovedStagingDirectoryFailsWithItsName)
{
    // The path lies inside the test's root but is never created, so the setting points to a
    // directory that does not exist.
    const QString gone = root->path(QStringLiteral("/gone"));
    set(AGENT_NAMESPACE, "StagingDirectory", gone);
    EXPECT_EQ(run(), 51);
    EXPECT_EQ(get(SETTINGS_NAMESPACE, "RequestStatus"), "InstallFailed");
    EXPECT_EQ(get(SETTINGS_NAMESPACE, "MessageID"), "StagingDirectoryValidationFailed");
    // The additional message carries the configured path as its argument, so the user learns which
    // directory was looked for.
    EXPECT_TRUE(additional().contains(QStringLiteral("StagingDirectoryValidationFailedDetail(") + gone + ')'))
        << additional().join(' ').toStdString();
    EXPECT_TRUE(shown("Staging directory does not exists; deploy failed")) << console;
}

TEST_F(InstallCommandTest, TheStagedFilesCheck)
{
    // A missing component stops the deploy, unless the deploy is direct or the component is
    // the agent's own package after its self-update.
    ASSERT_TRUE(QFile::remove(stage() + QStringLiteral("/fw.zip")));
    // The inventory still lists fw.zip, so its absence stops the deploy with 79 before any engine
    // run.
    EXPECT_EQ(run(), 79);
    EXPECT_EQ(get(SETTINGS_NAMESPACE, "RequestStatus"), "InstallFailed");
    EXPECT_TRUE(shown("Deployment failed due to missing DORN files/components in the staging directory")) << console;
    EXPECT_EQ(deployRuns(), 0);

    set(AGENT_NAMESPACE, "SelfUpdateStatus", "Completed");
    set(AGENT_NAMESPACE, "VEKCompName", "fw.zip");
    // The engine now has to run, so it gets a scenario with exit code 0, which the deploy turns
    // into 34.
    deployScenario(QJsonObject{{QStringLiteral("exit"), 0}});
    set(SETTINGS_NAMESPACE, "RequestStatus", "Staged");
    // fw.zip is still missing. It is excused only because VEKCompName names it and the self-update
    // is "Completed".
    EXPECT_EQ(run(), 34);
    EXPECT_EQ(deployRuns(), 1);

    set(AGENT_NAMESPACE, "SelfUpdateStatus", "None");
    // The status is back to "None", so the exemption for the agent's package no longer applies and
    // the direct deploy alone must excuse the missing file.
    setBool(SETTINGS_NAMESPACE, "DirectDeploy", true);
    set(SETTINGS_NAMESPACE, "RequestStatus", "Staged");
    EXPECT_EQ(run(), 34);
    EXPECT_EQ(deployRuns(), 2);

    // The engine files count in every case.
    ASSERT_TRUE(QFile::remove(stage() + QStringLiteral("/x64/") + engine.executableName(Generation::Newer)));
    set(SETTINGS_NAMESPACE, "RequestStatus", "Staged");
    // DirectDeploy is still on and the missing component is still excused; the missing engine
    // executable is what gives 79.
    EXPECT_EQ(run(), 79);
}

TEST_F(InstallCommandTest, EngineVersionFailures)
{
    // Version 7.3.0 is below the required 7.4, which ends the run with 49.
    stageEngine(Generation::Newer, QStringLiteral("Tessara Manager 7.3.0"));
    // The component is written after the engine has been staged, so the files check passes and the
    // run gets as far as the version.
    root->writeFile(QStringLiteral("/stage/fw.zip"), "component");
    EXPECT_EQ(run(), 49);
    EXPECT_EQ(get(SETTINGS_NAMESPACE, "MessageID"), "TALVDORNVersionMismatch");
    EXPECT_TRUE(shown("Version of DORN in the baseline ISO is lower than 7.4; Deploy Failed")) << console;

    // The staged engine fails its re-verification: recorded, never left "Installing".
    stageEngine(Generation::Newer);
    root->writeFile(QStringLiteral("/stage/fw.zip"), "component");
    // Replaces the executable after staging. The file is present and may be executed, so the files
    // check passes, but it no longer matches the signed tree.
    root->writeFile(QStringLiteral("/stage/x64/") + engine.executableName(Generation::Newer), "#!/bin/sh\n", 0755);
    set(SETTINGS_NAMESPACE, "RequestStatus", "Staged");
    // 73 stands for the failed engine verification, apart from the 79 of a missing file and the 49
    // of a low version.
    EXPECT_EQ(run(), 73);
    EXPECT_EQ(get(SETTINGS_NAMESPACE, "RequestStatus"), "InstallFailed");
    EXPECT_EQ(get(SETTINGS_NAMESPACE, "MessageID"), "DORNSecurityVerficationFailed");
    EXPECT_EQ(deployRuns(), 0);

    // Any code the table does not know fails the deploy with the engine's failure.
    CInstallCommandExecutor executor = deployer();
    // Code 5 is unknown, so the result depends on the engine generation: 103 for the newer one and
    // 48 for the other. The state starts as "Installing" to show that it is moved on to
    // "InstallFailed" in both cases.
    for (const bool newEngine : {true, false}) {
        set(SETTINGS_NAMESPACE, "RequestStatus", "Installing");
        EXPECT_EQ(executor.handleEngineVersionError(5, newEngine), newEngine ? 103 : 48);
        EXPECT_EQ(get(SETTINGS_NAMESPACE, "RequestStatus"), "InstallFailed");
    }
    // A code the table knows is returned as it is, here 101, and selects its own message.
    EXPECT_EQ(executor.handleEngineVersionError(101, true), 101);
    EXPECT_EQ(get(SETTINGS_NAMESPACE, "MessageID"), "DORNExecutionError");
}

TEST_F(InstallCommandTest, ADeployRunsTheEngineBehindABackupAndCompletes)
{
    deployScenario(QJsonObject{{QStringLiteral("exit"), 0}});
    setBool(SETTINGS_NAMESPACE, "SaveLogs", true);
    // Exit code 0 of the engine becomes 34 for the command and "Activated" for the request.
    EXPECT_EQ(run(), 34);
    EXPECT_EQ(stageStep->executed, 0) << "a staged request is not staged again";
    EXPECT_EQ(deployRuns(), 1);
    // The verify step follows the finished deploy without a command of its own.
    EXPECT_EQ(verifier->executed, 1);
    EXPECT_EQ(get(SETTINGS_NAMESPACE, "RequestStatus"), "Activated");
    EXPECT_EQ(get(SETTINGS_NAMESPACE, "InstallOrStageOccurredViaMode"), "DeployedInOnDemandMode");
    EXPECT_TRUE(shown("Deployment successful")) << console;
    const Json::Value inv = document(QLatin1String(CJsonInterface::SystemInventoryClass));
    EXPECT_FALSE(inv["DeployStartTime"].asString().empty());
    EXPECT_FALSE(inv["DeployEndTime"].asString().empty());
    // The backup was written to its one private place before the engine ran and consumed after.
    const QString backup = CInstallCommandExecutor::settingsBackupPath();
    EXPECT_EQ(backup, root->path(QStringLiteral("/opt/vek/config/backup_cfg_installing.dat")));
    // The backup is gone when the run ends, so this log line is the evidence that it was written.
    EXPECT_TRUE(logged(QStringLiteral("Exported to %1 successfully").arg(backup)));
    EXPECT_FALSE(QFileInfo::exists(backup));
    struct stat info {};
    ASSERT_EQ(::stat(QFile::encodeName(QFileInfo(backup).absolutePath()).constData(), &info), 0);
    // The mask keeps only the permission bits of st_mode. 0700 means that the directory holding
    // the backup is open to its owner alone.
    EXPECT_EQ(info.st_mode & 0777, 0700u);
    ASSERT_EQ(engine.gatherlogsCalls().size(), 1);

    // A reboot-required deploy with DEPLOYREBOOT: pending, then the reboot.
    deployScenario(QJsonObject{{QStringLiteral("exit"), 1}});
    set(SETTINGS_NAMESPACE, "RequestStatus", "Staged");
    // Exit code 1 means installed but waiting for a restart. The command still gives 34, and with
    // DEPLOYREBOOT the reboot step runs once.
    EXPECT_EQ(run(true), 34);
    EXPECT_EQ(get(SETTINGS_NAMESPACE, "RequestStatus"), "InstalledPendingReboot");
    EXPECT_EQ(reboot->executed, 1);
}

TEST_F(InstallCommandTest, ADeployStartsWithTheMarkerAnEarlierVerificationLeftReset)
{
    // What a finished (or cut short) verification leaves becomes "autoVerify", as DEPLOY
    // without "noautoverify" writes it, so the verification of this deploy is not refused; a
    // user's choice stays.
    const struct
    {
        const char *before;
        const char *after;
    } rows[] = {
        {"noVerify", "autoVerify"}, {"verifying", "autoVerify"},       {"", "autoVerify"},
        {"noAutoVerify", "noAutoVerify"}, {"AutoVerify", "AutoVerify"},
    };
    // Every row runs a whole deploy, so the engine scenario and the state "Staged" are set up anew
    // each time.
    for (const auto &r : rows) {
        SCOPED_TRACE(r.before);
        deployScenario(QJsonObject{{QStringLiteral("exit"), 0}});
        set(SETTINGS_NAMESPACE, "RequestStatus", "Staged");
        set(AGENT_NAMESPACE, "Verify", r.before);
        EXPECT_EQ(run(), 34);
        // The comparison with the user's choices respects case: "AutoVerify" is kept as written
        // and not changed to "autoVerify".
        EXPECT_EQ(get(AGENT_NAMESPACE, "Verify"), QLatin1String(r.after));
        EXPECT_EQ(resource(agentPath)["Verify"].asString(), r.after) << "on the controller too";
    }
    // One run for each of the five rows. The verify step is started for "noAutoVerify" too, so the
    // marker does not keep the deploy from calling it.
    EXPECT_EQ(verifier->executed, 5);
}

TEST_F(InstallCommandTest, AnEngineEndedByASignalFailsTheDeploy)
{
    // The engine dies from signal 9 and leaves no installation details, so the deploy has neither
    // an exit code nor a report to go by.
    deployScenario(QJsonObject{{QStringLiteral("signal"), 9}, {QStringLiteral("installDetailsFault"), QStringLiteral("none")}});
    // The result is 103, the same as for an unknown error of the newer engine, and not a number
    // taken from the signal.
    EXPECT_EQ(run(), 103);
    EXPECT_EQ(get(SETTINGS_NAMESPACE, "RequestStatus"), "InstallFailed");
    EXPECT_EQ(get(SETTINGS_NAMESPACE, "MessageID"), "DORNDeploymentFailed");
    EXPECT_EQ(verifier->executed, 0);
    // The failed run must not leave a settings backup behind either.
    EXPECT_FALSE(QFileInfo::exists(CInstallCommandExecutor::settingsBackupPath()));
}

TEST_F(InstallCommandTest, AnUnrecordedInstallingStateRunsNoEngineSaysSoAndIsGivenUp)
{
    // Not taken (a server error, an answer that is no HTTP answer) or refused as wrong: either
    // way the state never came true.
    for (const int status : {500, 400, 0}) {
        SCOPED_TRACE(status);
        // Removes the scripted answer of the previous round, which would otherwise still be in
        // force.
        sim(R"({"cmd":"restClearScripts"})");
        // Read before the run, because the state must be the same again afterwards: "Installing"
        // may not survive in the local store.
        const QString before = get(SETTINGS_NAMESPACE, "RequestStatus");
        if (status != 0) {
            answer("PATCH", settingsPath, status, 0);
        } else {
            Json::Value script;
            script["method"] = "PATCH";
            script["path"] = settingsPath;
            script["raw"] = "no answer";
            script["count"] = 0;
            restScript(script);
        }
        // The record comes before the engine, so a controller that never learned of "Installing"
        // means no deploy at all.
        EXPECT_EQ(run(), 1);
        EXPECT_EQ(deployRuns(), 0);
        EXPECT_FALSE(QFileInfo::exists(CInstallCommandExecutor::settingsBackupPath()));
        EXPECT_TRUE(shown("Velm did not take the deploy state Installing; the deployment was not started\n")) << console;
        EXPECT_EQ(get(SETTINGS_NAMESPACE, "RequestStatus"), before);
        // A status change that the controller refuses normally leaves its members waiting to be
        // sent. Here the record is withdrawn, or a later synchronisation would report an
        // installation that never started.
        EXPECT_FALSE(metadata->isMemberUnsynced(SETTINGS_NAMESPACE, QStringLiteral("RequestStatus")));
        EXPECT_FALSE(metadata->isMemberUnsynced(SETTINGS_NAMESPACE, QStringLiteral("MessageID")));
    }
}

TEST_F(InstallCommandTest, AnInstallingRecordTheControllerMayHaveTakenIsReadBackBeforeTheEngineRuns)
{
    // The controller applies the record and answers 500; the read-back tells.
    const struct
    {
        const char *name;
        bool readable;  // the read-back works
    } cases[] = {{"read back", true}, {"read back fails", false}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        sim(R"({"cmd":"restClearScripts"})");
        set(SETTINGS_NAMESPACE, "RequestStatus", "Staged");
        // The count runs on over both cases, so each is measured against its own starting value.
        const int runsBefore = deployRuns();
        // Matches only settings writes that contain "Installing". With afterServe the controller
        // applies the write and then answers 500, so the agent sees an error although the value
        // has arrived.
        Json::Value script;
        script["method"] = "PATCH";
        script["path"] = settingsPath;
        script["bodyContains"] = "\"Installing\"";
        script["afterServe"] = true;
        script["status"] = 500;
        script["count"] = 0;
        restScript(script);
        if (!c.readable)
            answer("GET", settingsPath, 500, 0);
        // Only the read-back separates the two cases: if it works, it shows "Installing" and the
        // deploy goes on; if it fails too, the outcome stays open and the engine must not start.
        const int result = run();
        if (c.readable) {
            EXPECT_EQ(result, 34) << console;
            EXPECT_EQ(deployRuns(), runsBefore + 1);
            // The doubt was settled by the read-back, so the user sees no message about the
            // controller.
            EXPECT_FALSE(shown("Velm")) << console;
            continue;
        }
        EXPECT_EQ(result, 1);
        EXPECT_EQ(deployRuns(), runsBefore);
        EXPECT_TRUE(shown("Could not tell whether Velm took the deploy state Installing; the deployment was not "
                          "started\n"))
            << console;
        // The wording matters: the controller did take the value here, so the text may say only
        // that this could not be found out.
        EXPECT_FALSE(shown("Velm did not take")) << console;
        // Nothing of the record waits to be sent.
        EXPECT_EQ(get(SETTINGS_NAMESPACE, "RequestStatus"), "Staged");
        EXPECT_FALSE(metadata->isMemberUnsynced(SETTINGS_NAMESPACE, QStringLiteral("RequestStatus")));
    }
    sim(R"({"cmd":"restClearScripts"})");
}

TEST_F(InstallCommandTest, TheFactoryBuildsTheDeployChainsOutsideTheQueuedMode)
{
    struct Row
    {
        int command;
        QStringList parameters;
        bool image;
        bool rebootAfterDeploy;
        bool offline;
        bool askBeforeReboot;
        const char *verify;  // "" unchanged
    };
    // The rows show where the commands differ. An image makes only DEPLOY offline, and only DEPLOY
    // asks before a reboot. DEPLOY finds "noautoverify" at any position, even second and in
    // capitals as in row two. DEPLOYREBOOT takes it as its first parameter, and with "x" in front,
    // as in the last row, Verify is not written at all.
    const Row rows[] = {
        {CommandIndex::Deploy, {}, true, false, true, true, "autoVerify"},
        {CommandIndex::Deploy, {"x", "NOAUTOVERIFY"}, false, false, false, true, "noAutoVerify"},
        {CommandIndex::DeployReboot, {}, true, true, false, false, "autoVerify"},
        {CommandIndex::DeployReboot, {"noautoverify"}, false, true, false, false, "noAutoVerify"},
        {CommandIndex::DeployReboot, {"x", "noautoverify"}, false, true, false, false, ""},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.parameters.join(' ').toStdString());
        set(AGENT_NAMESPACE, "Verify", "noVerify");
        CCommandExecutorFactory factory(metadata, &objects->adapter, &objects->moxInterface, false, r.image, false,
                                        false);
        CCommandExecutorSharedPtr built;
        ASSERT_TRUE(factory.createExecutor(r.command, makeParameters(r.parameters), built, false));
        // The cast gives null for any other executor type, so it also checks what the factory
        // built. The assertion has to come before the members are used.
        const QSharedPointer<CInstallCommandExecutor> install = built.dynamicCast<CInstallCommandExecutor>();
        ASSERT_TRUE(install);
        EXPECT_EQ(install->rebootAfterDeploy(), r.rebootAfterDeploy);
        EXPECT_EQ(install->isOfflineEnvironment(), r.offline);
        const auto stageStepBuilt = install->stageExecutor().dynamicCast<CStageCommandExecutor>();
        ASSERT_TRUE(stageStepBuilt);
        // The stage step must agree with the deploy about the environment, since the two run as
        // one command.
        EXPECT_EQ(stageStepBuilt->isOfflineEnvironment(), r.offline);
        EXPECT_FALSE(stageStepBuilt->isQueuedUpdateMode());
        // Both steps share one security utility object rather than having one each.
        EXPECT_EQ(stageStepBuilt->securityUtility(), install->securityUtility());
        const auto rebootBuilt = install->rebootExecutor().dynamicCast<CRebootCommandExecutor>();
        ASSERT_TRUE(rebootBuilt);
        EXPECT_EQ(rebootBuilt->askConfirmation(), r.askBeforeReboot);
        EXPECT_TRUE(install->verifyExecutor().dynamicCast<CVerifyCommandExecutor>());
        // On the controller, where the completion reads it.
        EXPECT_EQ(resource(agentPath)["Verify"].asString(), *r.verify ? r.verify : "noVerify");
    }
}

#endif  // VEK_TESTBED
