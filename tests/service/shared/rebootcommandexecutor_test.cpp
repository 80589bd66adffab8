// The reboot executor against the controller simulator and the esxcli stand-in: the reset of a
// ResetServer item (settings overridden), the accepted reboot actions, a failed reboot command
// with the maintenance-mode query, and the permission rules of the request state.
#include "rebootcommandexecutor.h"

#include "constants.h"
#include "queuedsimfixture.h"

#ifdef VEK_TESTBED

namespace {

class RebootExecutorTest : public QueuedSimTest
{
protected:
    void SetUp() override
    {
        QueuedSimTest::SetUp();
        if (HasFatalFailure())
            return;
        registerFirstRun();
    }
    // The reboot options, locally and on the controller (the executor synchronises first).
    void action(const char *value, const char *message = "Rebooting this server")
    {
        HSharedPtr options(new CHIntent());
        options->setString("Action", value);
        options->setInt("DelaySeconds", 600);
        options->setString("RebootMessage", message);
        ASSERT_EQ(objects->jsonInterface.setHIntent("CVEKSettingsData", "RebootOptions", options, QString(), false), 0);
        Json::Value settings = resource(settingsPath.c_str());
        settings["RebootOptions"]["Action"] = value;
        settings["RebootOptions"]["DelaySeconds"] = 600;
        settings["RebootOptions"]["RebootMessage"] = message;
        putResource(settingsPath.c_str(), settings);
    }
    QStringList reboots() const { return esxcliCalls().filter("system shutdown reboot"); }
};

}  // namespace

TEST_F(RebootExecutorTest, AnOverriddenExecutorRebootsInAnyStateWithTheMessageAsOneArgument)
{
    setLocal("CVEKSettingsData", "RequestStatus", "Idle");
    action("No", "it's \"time\"; $(reboot) now");
    CRebootCommandExecutor e(true, true, metadata, false, true);
    e.overrideSettings(true);
    EXPECT_EQ(e.execute(), 34);
    const QStringList calls = reboots();
    ASSERT_EQ(calls.size(), 1);
    EXPECT_TRUE(calls.first().startsWith("system shutdown reboot -d 10 -r ")) << calls.first().toStdString();
    EXPECT_EQ(root->readFile("/testbed/esxcli_reboot_message"), QByteArray("it's \"time\"; $(reboot) now"));
    EXPECT_TRUE(logged("System is going to be rebooted in 10 seconds"));
    EXPECT_TRUE(logged("Overriding the present VEK settings to perform reboot action due to reset server task"));
    EXPECT_EQ(metadata->getString(SETTINGS_NAMESPACE, "RequestStatus"), "Idle") << "an automatic executor writes no state";
}

TEST_F(RebootExecutorTest, OnlyTheFourActionsInTheirOwnCaseReboot)
{
    for (const char *value : {"always", "Never", ""}) {
        action(value);
        CRebootCommandExecutor e(true, true, metadata, false, true);
        e.overrideSettings(true);
        EXPECT_EQ(e.execute(), 1) << value;
    }
    EXPECT_TRUE(reboots().isEmpty());
    EXPECT_TRUE(logged("Manual reboot is required as Operation requestor requested a manual reboot"));
}

TEST_F(RebootExecutorTest, AFailedRebootCommandQueriesTheMaintenanceMode)
{
    action("Always");
    root->writeFile("/testbed/esxcli_reboot_exit", "1");
    setLocal("CVEKSettingsData", "RequestStatus", "InstalledPendingReboot");
    setLocal("CVEKData", "OperationRequestor", "OS Administrator");
    setLocal("CVEKData", "LastBootUptime", bootTimeText(-2));
    CRebootCommandExecutor e(true, true, metadata, false, false);
    EXPECT_EQ(e.execute(), 56);
    EXPECT_EQ(esxcliCalls().filter("system maintenanceMode get").size(), 1);
    EXPECT_EQ(metadata->getString(SETTINGS_NAMESPACE, "MessageID"), "RebootError");
    EXPECT_EQ(metadata->getString(SETTINGS_NAMESPACE, "RequestStatus"), "ActivateFailed");
    EXPECT_TRUE(logged("Reboot Failed"));

    // An automatic executor leaves the state to its holder: the maintenance-mode message stays.
    CRebootCommandExecutor automatic(true, true, metadata, false, true);
    automatic.overrideSettings(true);
    EXPECT_EQ(automatic.execute(), 56);
    EXPECT_EQ(metadata->getString(SETTINGS_NAMESPACE, "MessageID"), "SystemNotInMaintenanceMode");
}

TEST_F(RebootExecutorTest, PermissionFollowsTheRequestStateAndTheCentralManagersInstruction)
{
    struct Row { const char *requestor; const char *state; const char *mode; const char *subOperation; bool automatic;
                 bool allowed; const char *messageId; };
    const Row rows[] = {
        {"OS Administrator", "Staged", "ondemand", "Ignore", true, true, nullptr},
        {"OS Administrator", "Staged", "ondemand", "Ignore", false, false, nullptr},
        {"TALVPalisar", "InstalledPendingReboot", "autodeploy", "Reboot", false, false, "HigherVEKModeIsNeeded"},
        {"TALVPalisar", "InstalledPendingReboot", "autodeploy", "Deploy", false, false,
         "WaitingForUpdateManagerInstruction"},
        {"TALVPalisar", "InstalledPendingReboot", "autodeployreboot", "Reboot", false, true, nullptr},
        {"TALVPalisar", "InstalledPendingReboot", "autodeploy", "Ignore", false, true, nullptr},
    };
    for (const Row &r : rows) {
        setLocal("CVEKData", "OperationRequestor", r.requestor);
        setLocal("CVEKData", "Mode", r.mode);
        setLocal("CVEKData", "LastBootUptime", bootTimeText(-2));
        setLocal("CVEKSettingsData", "RequestStatus", r.state);
        setLocal("CVEKSettingsData", "UpdateSubOperationAllowed", r.subOperation);
        setLocal("CVEKSettingsData", "MessageID", "None");
        CRebootCommandExecutor e(true, true, metadata, false, r.automatic);
        EXPECT_EQ(e.isCommandAllowed(), r.allowed) << r.requestor << " " << r.mode << " " << r.subOperation;
        EXPECT_EQ(metadata->getString(SETTINGS_NAMESPACE, "MessageID"), r.messageId ? r.messageId : "None")
            << r.requestor << " " << r.mode << " " << r.subOperation;
    }
    // A reboot since the recorded boot time is reported instead.
    setLocal("CVEKData", "LastBootUptime", bootTimeText(-6));
    CRebootCommandExecutor e(true, true, metadata, false, false);
    EXPECT_FALSE(e.isCommandAllowed());
    EXPECT_TRUE(logged("Reboot detected. Use -verify command to move the state to activated"));
    EXPECT_TRUE(logged("Current deploy status is Staged. Activation cannot be performed."));
}

#endif  // VEK_TESTBED

#ifdef VEK_TESTBED
#include "commandexecutorfactory.h"
#include "commandindex.h"
#include "consolecapture.h"

namespace {

class ActivateCommandTest : public RebootExecutorTest
{
protected:
    void SetUp() override
    {
        RebootExecutorTest::SetUp();
        if (HasFatalFailure())
            return;
        action("Yes");
        // Locally and on the controller: ACTIVATE refreshes the local copies before it reboots.
        ASSERT_EQ(metadata->setString(AGENT_NAMESPACE, "OperationRequestor", "OS Administrator"), 0);
        ASSERT_EQ(metadata->setString(AGENT_NAMESPACE, "Mode", "ondemand"), 0);
        ASSERT_EQ(metadata->setString(AGENT_NAMESPACE, "LastBootUptime", bootTimeText(-4)), 0);
        ASSERT_EQ(metadata->setString(SETTINGS_NAMESPACE, "RequestStatus", "InstalledPendingReboot"), 0);
    }
    // ACTIVATE as the command line builds it, with these parameter names.
    QSharedPointer<CRebootCommandExecutor> activate(QStringList names = {}, bool queued = false)
    {
        HIntentList parameters;
        for (const QString &name : names) {
            HSharedPtr p(new CHIntent());
            p->setString("parameter_name", name);
            p->setString("parameter_value", QString());
            parameters.append(p);
        }
        CCommandExecutorFactory factory(metadata, &objects->adapter, &objects->moxInterface, false, false, true, queued);
        CCommandExecutorSharedPtr built;
        EXPECT_TRUE(factory.createExecutor(CommandIndex::Activate, parameters, built, false));
        return built.dynamicCast<CRebootCommandExecutor>();
    }
};

}  // namespace

TEST_F(ActivateCommandTest, TheCommandLineActivateAsksUnlessForced)
{
    const QSharedPointer<CRebootCommandExecutor> asking = activate();
    ASSERT_TRUE(asking);
    EXPECT_TRUE(asking->askConfirmation());
    EXPECT_FALSE(asking->isAutomatic());
    EXPECT_FALSE(activate({"FORCE"})->askConfirmation());
    EXPECT_TRUE(activate({"VELMUSERNAME", "force"})->askConfirmation()) << "only the first parameter counts";
    EXPECT_TRUE(activate({}, true)->isAutomatic());
}

TEST_F(ActivateCommandTest, OnlyALineWithYesConsents)
{
    struct Row { const char *input; int result; };
    const Row rows[] = {{"Yes\n", 34}, {"YES\n", 34}, {"oh yes please\n", 34}, {"y\n", 1}, {"\n", 1}, {"", 1}};
    int expected = 0;
    for (const Row &r : rows) {
        ASSERT_EQ(metadata->setString(SETTINGS_NAMESPACE, "RequestStatus", "InstalledPendingReboot"), 0);
        const QSharedPointer<CRebootCommandExecutor> e = activate();
        int result = -1;
        const std::string shown = withConsole(QByteArray(r.input), [&] { result = e->execute(); });
        EXPECT_EQ(result, r.result) << r.input;
        EXPECT_EQ(shown.find("Ready to activate"), std::string::npos) << "no console: the prompt is not printed";
        if (r.result == 34) {
            ++expected;
            EXPECT_EQ(metadata->getString(SETTINGS_NAMESPACE, "RequestStatus"), "Activating");
        }
    }
    EXPECT_EQ(reboots().size(), expected);
    EXPECT_TRUE(logged("Activate aborted"));
    const QStringList calls = reboots();
    ASSERT_FALSE(calls.isEmpty());
    EXPECT_EQ(calls.first(), "system shutdown reboot -d 10 -r Rebooting this server");
    EXPECT_TRUE(root->readFile("/testbed/reboots").startsWith("10 Rebooting this server\n"));
    EXPECT_TRUE(logged("System is going to be rebooted in 10 seconds"));
}

TEST_F(ActivateCommandTest, OutsideThePendingRebootOnlyTheMiniImageActivates)
{
    ASSERT_EQ(metadata->setString(SETTINGS_NAMESPACE, "RequestStatus", "Staged"), 0);
    EXPECT_EQ(activate({"force"})->execute(), 1);
    EXPECT_TRUE(logged("Current deploy status is Staged. Activation cannot be performed."));
    qputenv("MINISOCINDRA", "1");
    const int result = activate({"force"})->execute();
    qunsetenv("MINISOCINDRA");
    EXPECT_EQ(result, 34);
    EXPECT_EQ(reboots().size(), 1);
}
#endif  // VEK_TESTBED
