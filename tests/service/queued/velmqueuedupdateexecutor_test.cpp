// The queued update executor: what construction leaves in it, what it holds and releases,
// and its admission check over the settings in the local documents, the environment and the
// deployment engine (played by the ps stand-in).
#include "velmqueuedupdateexecutor.h"

#include "commandexecutorfactory.h"
#include "commandindex.h"
#include "consolecapture.h"
#include "cryptotestroot.h"
#include "executortest.h"
#include "install.h"
#include "rebootcommandexecutor.h"
#include "metadatasimfixture.h"
#include "securityutilitylinux.h"
#include "standinenvironment.h"
#include "velmupdatetask.h"

#ifdef VEK_TESTBED

#include <QByteArray>

#include <memory>

namespace {

// The expected texts keep their closing line break because the tests compare the whole captured
// standard output for equality, so one extra or missing line fails the row.
const char kOnlineButOffline[] =
    "Deploy Command, Mode is recognised as Online but Environment is Offline. Command will not proceed\n";
const char kOfflineButOnline[] =
    "Deploy Command, Mode is recognised as Offline, but the Environment is Online. Command will not proceed\n";
const char kEngineRunning[] = "An instance of DORN is already running. Deployment not allowed\n";
const char kMiniLine[] = "MINISOCINDRA flag is enabled";
// The two process lists differ only in the listed process and its ID. A change in the verdict
// between them therefore comes from the engine's name being present, not from an empty or
// malformed list.
const char kPsWithEngine[] = "  PID TTY          TIME CMD\n 4242 ?        00:00:01 dorn_service_x86\n";
const char kPsWithoutEngine[] = "  PID TTY          TIME CMD\n 4243 ?        00:00:00 sshd\n";

// Fixture for the admission tests. Each test starts with the environment variable unset, no engine
// in the process list and the local documents initialised. A test then changes just the inputs it
// is about, through settings(), engine() and the flags of executor().
class QueuedUpdateExecutorTest : public MetadataSimTest
{
protected:
    void SetUp() override
    {
        MetadataSimTest::SetUp();
        // A fatal assertion in the base SetUp only returns from that function. Without this check
        // the code below would go on to use root and objects although their setup had failed.
        if (HasFatalFailure())
            return;
        // Whether the variable was set is kept apart from its value, because qgetenv returns an
        // empty array both for an unset variable and for one set to nothing. TearDown needs the
        // difference to restore the right one.
        m_hadMini = qEnvironmentVariableIsSet("MINISOCINDRA");
        m_savedMini = qgetenv("MINISOCINDRA");
        qunsetenv("MINISOCINDRA");
        environment = std::make_unique<StandInEnvironment>(root->path());
        engine(false);
        objects->jsonInterface.initVEKDataDB();
        objects->jsonInterface.initVEKSettingsDataDB();
    }
    void TearDown() override
    {
        // Taken down in the reverse order of SetUp: this object was built on the path of the base
        // fixture's root, so it goes before the base class cleans up.
        environment.reset();
        if (m_hadMini)
            qputenv("MINISOCINDRA", m_savedMini);
        else
            qunsetenv("MINISOCINDRA");
        MetadataSimTest::TearDown();
    }

    // Rewrites the process list that the ps program prints. It can be called again at any time
    // before a check, as the admission table does for each row.
    void engine(bool running)
    {
        root->writeFile(QStringLiteral("/testbed/ps.txt"), running ? kPsWithEngine : kPsWithoutEngine);
    }
    // Sets the three inputs of the admission check. Mode and request status go into
    // CVEKSettingsData, the requestor into CVEKData, so a test that writes only one document
    // leaves the other input at its old value. A failing ASSERT ends this helper, not the calling
    // test.
    void settings(const QString &mode, const QString &requestor, const QString &requestStatus)
    {
        CJsonInterface &local = objects->jsonInterface;
        ASSERT_EQ(local.setString(QStringLiteral("CVEKSettingsData"), QStringLiteral("OperationMode"), mode, QString(), false), 0);
        ASSERT_EQ(local.setString(QStringLiteral("CVEKSettingsData"), QStringLiteral("RequestStatus"), requestStatus,
                                  QString(), false), 0);
        ASSERT_EQ(local.setString(QStringLiteral("CVEKData"), QStringLiteral("OperationRequestor"), requestor, QString(),
                                  false), 0);
    }
    // Builds an executor with null clear-staging and reboot steps, which is enough for tests that
    // stop at the admission check. Reboots are not allowed and the return code is empty. A test
    // that needs the real steps obtains its executor from the factory instead.
    std::unique_ptr<CVELMQueuedUpdateExecutor> executor(bool deploymentImageMode, bool silent = false)
    {
        return std::make_unique<CVELMQueuedUpdateExecutor>(
            silent, false, metadata, &objects->adapter, QSharedPointer<CClearStagingDirectoryCommandExecutor>(),
            QSharedPointer<CRebootCommandExecutor>(), QSharedPointer<CSecurityUtility>(new CSecurityUtilityLinux()),
            false, deploymentImageMode, QString());
    }
    // The answer of the check and what it printed.
    bool allowed(CCommandExecutor &e, std::string &shown)
    {
        // The call goes through the base class reference, so the helper serves executors built
        // here as well as those the factory hands out. The captured text replaces what was in
        // shown before.
        bool answer = false;
        shown = captureStdout([&] { answer = e.isCommandAllowed(); });
        return answer;
    }

    std::unique_ptr<StandInEnvironment> environment;

private:
    bool m_hadMini = false;
    QByteArray m_savedMini;
};

}  // namespace

TEST_F(QueuedUpdateExecutorTest, ConstructionFillsTheMembersAndPerformsNoIo)
{
    // The later expectation of zero requests is meant for the constructor alone, so the request
    // log is read and reset here, after the fixture's own traffic.
    restLog(true);
    // A weak pointer watches the utility without keeping it alive. The only strong reference in
    // the test ends with the inner block, so a live object after it proves that the executor
    // shares ownership.
    QWeakPointer<CSecurityUtility> security;
    std::unique_ptr<CVELMQueuedUpdateExecutor> e;
    {
        const QSharedPointer<CSecurityUtility> held(new CSecurityUtilityLinux());
        security = held;
        e = std::make_unique<CVELMQueuedUpdateExecutor>(
            true, false, metadata, &objects->adapter, QSharedPointer<CClearStagingDirectoryCommandExecutor>(),
            QSharedPointer<CRebootCommandExecutor>(), held, true, true, QStringLiteral("7"));
        EXPECT_EQ(e->securityUtility(), held);
    }
    EXPECT_FALSE(security.isNull()) << "the executor holds the security utility";
    EXPECT_TRUE(e->isSilent());
    EXPECT_FALSE(e->hasNoConsole());
    EXPECT_EQ(e->metadataInterface(), metadata);
    EXPECT_EQ(e->moxAdapter(), &objects->adapter);
    ASSERT_NE(e->updateTask(), nullptr);
    EXPECT_EQ(e->updateTask()->adapter(), &objects->adapter);
    // The adapter is a member of objects and is passed by address. The update task must therefore
    // not own it, or it would be deleted although it was never allocated on its own.
    EXPECT_FALSE(e->updateTask()->ownsAdapter());
    EXPECT_NE(e->installer(), nullptr);
    ASSERT_TRUE(e->updateTaskPatch());
    // The patch exists from the start but is empty, so that later steps can fill it without
    // checking for null. The deploy tests read their state and result from this same object.
    EXPECT_FALSE(e->updateTaskPatch()->hasMembers());
    EXPECT_EQ(e->updateTaskPatch()->className(), QStringLiteral("CHIntent"));
    EXPECT_TRUE(e->stagingDirectory().isEmpty());
    EXPECT_TRUE(e->rebootAllowed());
    EXPECT_FALSE(e->cumulativeReboot());
    EXPECT_FALSE(e->cumulativeFailure());
    EXPECT_TRUE(e->deploymentImageMode());
    EXPECT_EQ(e->returnCode(), QStringLiteral("7"));
    EXPECT_EQ(e->queuedUpdateStatus(), 1);
    EXPECT_EQ(restLog().size(), 0u);

    // Kept weak for the same reason as the security utility: the patch must expire with the
    // executor, which shows that no other object, such as the update task, still holds it.
    const QWeakPointer<CHIntent> patch = e->updateTaskPatch();
    e.reset();
    EXPECT_TRUE(security.isNull()) << "released with the executor";
    EXPECT_TRUE(patch.isNull());
}

TEST_F(QueuedUpdateExecutorTest, AdmissionFollowsEnvironmentModeEngineAndRequestState)
{
    // One combination of inputs with its expected verdict. A null shown means that the wording is
    // not compared in full; the output must then only contain "not starting deployment".
    struct Row
    {
        const char *mini;  // nullptr: unset
        bool image;
        const char *mode;
        const char *requestor;
        const char *state;
        bool engineRunning;
        bool allowed;
        const char *shown;
    };
    // Example: with the variable unset and image true the environment is offline. The mode
    // "offline" is not equal to "Offline", so it counts as online and is refused with
    // kOnlineButOffline; with image false the same mode passes. Values other than "1", such as
    // "yes" or an empty one, leave the environment to the image flag. Requestor and request state,
    // in contrast, match in either letter case.
    const Row rows[] = {
        // The mini image: "1" makes the environment offline and lets every mode pass.
        {"1", false, "Online", "TALVPalisar", "Staged", false, true, ""},
        {"1", false, "Offline", "TALVPalisar", "Installing", false, true, ""},
        {"1", true, "online", "OS Administrator", "Idle", false, true, ""},
        {"1", false, "Online", "TALVPalisar", "Idle", false, false, nullptr},
        {"1", false, "Online", "OS Administrator", "Idle", true, false, kEngineRunning},
        {nullptr, false, "Online", "OS Administrator", "Idle", false, true, ""},
        {"", true, "Online", "OS Administrator", "Idle", false, false, kOnlineButOffline},
        {"yes", true, "Online", "OS Administrator", "Idle", false, false, kOnlineButOffline},
        {"2", true, "Online", "OS Administrator", "Idle", false, false, kOnlineButOffline},
        // "Offline" compares with letter case.
        {nullptr, true, "offline", "OS Administrator", "Idle", false, false, kOnlineButOffline},
        {nullptr, false, "offline", "OS Administrator", "Idle", false, true, ""},
        {nullptr, true, "Offline", "OS Administrator", "Idle", false, true, ""},
        {nullptr, false, "Offline", "OS Administrator", "Idle", false, false, kOfflineButOnline},
        // The engine refuses everyone; a failing mode check speaks first.
        {nullptr, false, "Online", "OS Administrator", "Idle", true, false, kEngineRunning},
        {nullptr, false, "Offline", "OS Administrator", "Idle", true, false, kOfflineButOnline},
        // The requestor and the request state.
        {nullptr, false, "Online", "os administrator", "Idle", false, true, ""},
        {nullptr, false, "Online", "TALVPalisar", "staged", false, true, ""},
        {nullptr, false, "Online", "TALVPalisar", "INSTALLING", false, true, ""},
        {nullptr, false, "Online", "TALVPalisar", "InstalledPendingReboot", false, true, ""},
        {nullptr, false, "Online", "TALVPalisar", "scheduled", false, true, ""},
        {nullptr, false, "Online", "TALVPalisar", "Staging", false, false, nullptr},
        {nullptr, false, "Online", "TALVPalisar", "Idle", false, false,
         "Operation Requestor is TALVPalisar and Request state is Idle, not starting deployment until staged or "
         "installing or scheduled state is reached\n"},
    };
    for (const Row &r : rows) {
        // Names the row in each failure message, since one loop runs all combinations and the line
        // number alone would not tell them apart.
        const std::string where = std::string(r.mini ? r.mini : "<unset>") + (r.image ? " image " : " online ") + r.mode
            + " / " + r.requestor + " / " + r.state + (r.engineRunning ? " / engine" : "");
        // Every row sets or clears the variable itself, because the value of the row before would
        // otherwise still be in the process environment.
        if (r.mini)
            qputenv("MINISOCINDRA", r.mini);
        else
            qunsetenv("MINISOCINDRA");
        settings(QString::fromUtf8(r.mode), QString::fromUtf8(r.requestor), QString::fromUtf8(r.state));
        engine(r.engineRunning);
        // The log grows over the whole test, so the mini line is counted before the executor is
        // built and compared afterwards. This covers construction and check together.
        const int miniLines = log->text().count(QLatin1String(kMiniLine));
        const auto e = executor(r.image);
        std::string shown;
        EXPECT_EQ(allowed(*e, shown), r.allowed) << where;
        if (r.shown) {
            EXPECT_EQ(shown, r.shown) << where;
        } else {
            EXPECT_NE(shown.find("not starting deployment"), std::string::npos) << where << ": " << shown;
        }
        // Only the exact value "1" switches the mini image on. The log must then gain one line,
        // and for "", "yes", "2" or an unset variable none.
        const bool miniOn = r.mini && std::string(r.mini) == "1";
        EXPECT_EQ(log->text().count(QLatin1String(kMiniLine)), miniLines + (miniOn ? 1 : 0)) << where;
    }
}

// Silent mode suppresses the console text only. The refusal still has to reach the log, and the
// check must stay read-only: no PATCH or PUT goes out and the stored request status remains
// "Idle".
TEST_F(QueuedUpdateExecutorTest, ARefusalIsLoggedEvenWhenNothingIsPrintedAndWritesNoSetting)
{
    settings(QStringLiteral("Online"), QStringLiteral("TALVPalisar"), QStringLiteral("Idle"));
    restLog(true);
    // The first argument is the image flag, the second is silent. The environment is thus online
    // and matches the mode, which leaves the requestor and request state as the reason for the
    // refusal.
    const auto e = executor(false, true);
    std::string shown;
    EXPECT_FALSE(allowed(*e, shown));
    EXPECT_EQ(shown, "");
    EXPECT_TRUE(log->contains(QStringLiteral("Operation Requestor is TALVPalisar and Request state is Idle")));
    EXPECT_EQ(ofMethod(restLog(), "PATCH").size() + ofMethod(restLog(), "PUT").size(), 0u);
    EXPECT_EQ(document(QStringLiteral("CVEKSettingsData"))["RequestStatus"].asString(), "Idle");
}

TEST_F(QueuedUpdateExecutorTest, TheFactorysQueuedRoutesPassTheirFlags)
{
    // "Offline" matters only for the two admission checks at the end of the test. The table before
    // them inspects how the executors were built and does not ask for admission.
    settings(QStringLiteral("Offline"), QStringLiteral("OS Administrator"), QStringLiteral("Idle"));
    struct Row
    {
        int command;
        QStringList parameters;
        bool rebootAllowed;
        bool image;
        QString returnCode;
    };
    // Only DeployReboot allows a reboot, and only Deploy turns on image mode. DeployFinish falls
    // back to return code "1", VelmQueuedUpdate to an empty one. The key matches in either letter
    // case and the value is trimmed, so "VEKRETURNCODE= 7 " gives "7". Behind "force" the key is
    // not picked up, and "1" stays.
    const Row rows[] = {
        {CommandIndex::Deploy, {}, false, true, QString()},
        {CommandIndex::DeployReboot, {}, true, false, QString()},
        {CommandIndex::DeployFinish, {}, false, false, QStringLiteral("1")},
        {CommandIndex::DeployFinish, {"VEKRETURNCODE= 7 "}, false, false, QStringLiteral("7")},
        {CommandIndex::DeployFinish, {"force", "vekreturncode=5"}, false, false, QStringLiteral("1")},
        {CommandIndex::VelmQueuedUpdate, {}, false, false, QString()},
        {CommandIndex::VelmQueuedUpdate, {"vekreturncode=3"}, false, false, QStringLiteral("3")},
    };
    for (const bool silent : {false, true}) {
        // The no-console flag is passed as the opposite of silent, so a factory that mixed up the
        // two would fail in both rounds of the loop.
        CCommandExecutorFactory factory(metadata, &objects->adapter, &objects->moxInterface, silent, true, !silent, true);
        for (const Row &r : rows) {
            const std::string where = std::to_string(r.command) + " " + r.parameters.join(' ').toStdString();
            CCommandExecutorSharedPtr built;
            ASSERT_TRUE(factory.createExecutor(r.command, makeParameters(r.parameters), built, false)) << where;
            // The factory returns the base type. The cast proves that the command was routed to
            // the queued executor, and it has to succeed before the accessors below can be used.
            const auto e = built.dynamicCast<CVELMQueuedUpdateExecutor>();
            ASSERT_TRUE(e) << where;
            EXPECT_EQ(e->isSilent(), silent) << where;
            EXPECT_EQ(e->hasNoConsole(), !silent) << where;
            EXPECT_EQ(e->metadataInterface(), metadata) << where;
            EXPECT_EQ(e->moxAdapter(), &objects->adapter) << where;
            EXPECT_EQ(e->rebootAllowed(), r.rebootAllowed) << where;
            EXPECT_EQ(e->deploymentImageMode(), r.image) << where;
            EXPECT_EQ(e->returnCode(), r.returnCode) << where;
            EXPECT_TRUE(e->securityUtility().dynamicCast<CSecurityUtilityLinux>()) << where;
            // The reboot step never asks and is built for the queued mode; the staging directory
            // is emptied by a clear-staging step of its own.
            ASSERT_TRUE(e->rebootExecutor()) << where;
            EXPECT_FALSE(e->rebootExecutor()->askConfirmation()) << where;
            EXPECT_TRUE(e->rebootExecutor()->isAutomatic()) << where;
            EXPECT_TRUE(e->clearStagingExecutor()) << where;
            EXPECT_EQ(e->rebootExecutor()->isSilent(), silent) << where;
        }
    }

    // DEPLOYREBOOT in the deployment image counts the environment as online, so "Offline"
    // is refused there; DEPLOY in the same image accepts it.
    CCommandExecutorFactory factory(metadata, &objects->adapter, &objects->moxInterface, false, true, false, true);
    CCommandExecutorSharedPtr reboot;
    ASSERT_TRUE(factory.createExecutor(CommandIndex::DeployReboot, {}, reboot, false));
    std::string shown;
    EXPECT_FALSE(allowed(*reboot, shown));
    EXPECT_EQ(shown, kOfflineButOnline);
    CCommandExecutorSharedPtr deploy;
    ASSERT_TRUE(factory.createExecutor(CommandIndex::Deploy, {}, deploy, false));
    EXPECT_TRUE(allowed(*deploy, shown));
}

// The marker is written while the factory creates the executor; nothing is executed here. The
// tests therefore look at the controller directly after createExecutor.
TEST_F(QueuedUpdateExecutorTest, TheQueuedDeployRoutesWriteTheVerifyMarker)
{
    settings(QStringLiteral("Online"), QStringLiteral("OS Administrator"), QStringLiteral("Idle"));
    registerFirstRun();
    struct Row
    {
        int command;
        QStringList parameters;
        const char *marker;  // the controller's Verify afterwards
        const char *logLine; // what the write logs, or nullptr
    };
    // "noautoverify" is found in either letter case and also behind another parameter. With
    // "offlinehighsecurity" or a "VELMUSERNAME=" parameter the marker is left alone, as it is for
    // DeployFinish. The DeployReboot route logs the value in lower case although it writes the
    // same mixed-case marker as Deploy.
    const Row rows[] = {
        {CommandIndex::Deploy, {}, "autoVerify", "successfully set verify field to autoVerify"},
        {CommandIndex::Deploy, {"simulate", "NOAUTOVERIFY"}, "noAutoVerify",
         "successfully set verify field to noAutoVerify"},
        {CommandIndex::Deploy, {"noautoverify", "offlinehighsecurity"}, "untouched", nullptr},
        {CommandIndex::DeployReboot, {}, "autoVerify", "successfully set verify field to autoverify"},
        {CommandIndex::DeployReboot, {"NoAutoVerify"}, "noAutoVerify", "successfully set verify field to noautoverify"},
        {CommandIndex::DeployReboot, {"VELMUSERNAME=admin", "noautoverify"}, "untouched", nullptr},
        {CommandIndex::DeployFinish, {"noautoverify"}, "untouched", nullptr},
    };
    CCommandExecutorFactory factory(metadata, &objects->adapter, &objects->moxInterface, true, false, true, true);
    for (const Row &r : rows) {
        const std::string where = std::to_string(r.command) + " " + r.parameters.join(' ').toStdString();
        // Put back before each row, so that a marker left by the previous row cannot pass for a
        // fresh write and "untouched" really means that nothing was written.
        ASSERT_EQ(metadata->setString(QStringLiteral("TALVVEK"), QStringLiteral("Verify"), QStringLiteral("untouched")),
                  0);
        // The count is taken first because the log is shared by all rows; the route must add
        // exactly one such line.
        const int before = r.logLine ? logCount(log, QString::fromLatin1(r.logLine)) : 0;
        CCommandExecutorSharedPtr built;
        ASSERT_TRUE(factory.createExecutor(r.command, makeParameters(r.parameters), built, false)) << where;
        EXPECT_EQ(resource(agentPath)["Verify"].asString(), r.marker) << where;
        if (r.logLine) {
            EXPECT_EQ(logCount(log, QString::fromLatin1(r.logLine)), before + 1) << where;
        }
    }
}

TEST_F(QueuedUpdateExecutorTest, ARunThatIsNotAdmittedTouchesNothing)
{
    // This requestor together with "Idle" is refused by the admission check, so execute() has to
    // stop before any of its later steps.
    settings(QStringLiteral("Online"), QStringLiteral("TALVPalisar"), QStringLiteral("Idle"));
    // A recognisable boot time is stored so that the last expectation can tell whether the refused
    // run updated it.
    ASSERT_EQ(objects->jsonInterface.setString(QStringLiteral("CVEKData"), QStringLiteral("LastBootUptime"),
                                               QStringLiteral("20260101000000"), QString(), false),
              0);
    const auto e = executor(false);
    restLog(true);
    int result = 0;
    // The refusal text is captured and dropped, since only the return value and the absence of
    // side effects matter here.
    captureStdout([&] { result = e->execute(); });
    EXPECT_EQ(result, 15);
    EXPECT_EQ(ofMethod(restLog(), "PATCH").size(), 0u);
    EXPECT_EQ(metadata->getString(QStringLiteral("TALVVEK"), QStringLiteral("LastBootUptime")), "20260101000000");
}

#endif  // VEK_TESTBED
