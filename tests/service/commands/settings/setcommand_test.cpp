// SET against the controller simulator: the key table (texts, stored members, result), the
// baseline rules with the new-baseline write-back, the state rules of single keys, the
// write-back order with REGISTER, DEREGISTER and the settings backup, and the mode changes.
#include "setcommandexecutor.h"

#include "setcommandtest.h"

#ifdef VEK_TESTBED

#include "commandindex.h"
#include "constants.h"
#include "executortest.h"
#include "consolecapture.h"
#include "globals.h"

#include <utility>
#include <vector>

namespace {

const QString kAgent = QStringLiteral("CVEKData");
const QString kSettings = QStringLiteral("CVEKSettingsData");

struct Preset
{
    const char *className;  // "a" agent, "s" settings
    const char *member;
    const char *value;  // "true"/"false" are written as bools
};

struct KeyCase
{
    const char *name;
    const char *arguments;
    std::vector<Preset> presets;
    int result;
    std::vector<const char *> shown;     // parts of the console output
    std::vector<const char *> notShown;  // never on the console
    std::vector<std::pair<const char *, const char *>> stored;  // "a:Member" / "s:Child.Member" -> text
    bool backup;
};

class SetKeyTest : public SetCommandTest
{
protected:
    void preset(const Preset &p)
    {
        const QString cls = QLatin1String(p.className) == QLatin1String("a") ? kAgent : kSettings;
        const QString value = QLatin1String(p.value);
        if (value == QLatin1String("true") || value == QLatin1String("false"))
            setLocal(cls, QLatin1String(p.member), value == QLatin1String("true"));
        else
            setLocal(cls, QLatin1String(p.member), value);
    }
    QString storedAt(const char *where)
    {
        const QString text = QLatin1String(where);
        return stored(text.startsWith(QLatin1String("a:")) ? kAgent : kSettings, text.mid(2));
    }
};

TEST_F(SetKeyTest, KeysGiveTheirTextsStoredMembersAndResults)
{
    const std::vector<KeyCase> cases = {
        {"polling interval low end", "pollingintervalinminutes=2", {}, 0,
         {"Set PollingIntervalInMinutes : 2"}, {}, {{"a:PollingIntervalInMinutes", "2"}}, true},
        {"polling interval high end", "pollingintervalinminutes=1440", {}, 0,
         {"Set PollingIntervalInMinutes : 1440"}, {}, {{"a:PollingIntervalInMinutes", "1440"}}, true},
        {"force accumulates its words", "force=software force=firmware", {}, 0,
         {"Set ForceOptions: firmware\nForce options will take effect during next stage/deploy operation"}, {},
         {{"s:InstallationOptions.SoftwareOnly", "true"}, {"s:InstallationOptions.FirmwareOnly", "true"},
          {"s:InstallationOptions.Downgrade", "false"}, {"s:InstallationOptions.Rewrite", "false"}},
         true},
        {"force with all sets all four", "force=downgrade,all", {}, 0, {"Set ForceOptions: ALL"}, {},
         {{"s:InstallationOptions.SoftwareOnly", "true"}, {"s:InstallationOptions.FirmwareOnly", "true"},
          {"s:InstallationOptions.Downgrade", "true"}, {"s:InstallationOptions.Rewrite", "true"}},
         true},
        {"force none clears all four", "force=all force=None", {{"s", "RequestStatus", "staged"}}, 0,
         {"Set ForceOptions: None\nCurrent deploy status is staged. For force options to take effect reissue the "
          "stage command"},
         {}, {{"s:InstallationOptions.Downgrade", "false"}, {"s:InstallationOptions.SoftwareOnly", "false"}}, true},
        {"force refused while staging", "force=all", {{"s", "RequestStatus", "Staging"}}, 15,
         {"Failed to set ForceOptions: ForceOptions cannot be set in the Staging state"}, {"Set ForceOptions"},
         {{"s:InstallationOptions.Downgrade", "false"}}, false},
        {"a refused key beside an accepted one", "force=all pollingintervalinminutes=7",
         {{"s", "RequestStatus", "Staging"}}, 15, {"Set PollingIntervalInMinutes : 7", "Settings not applied: FORCE"}, {},
         {{"a:PollingIntervalInMinutes", "7"}, {"s:InstallationOptions.Downgrade", "false"}}, true},
        {"optional components", "optionalcomponents=snmp,wbem", {{"s", "RequestStatus", "Pending"}}, 0,
         {"Set OptionalComponents: snmp,wbem\n"}, {"take effect"},
         {{"s:OptionalComponents.SNMP", "true"}, {"s:OptionalComponents.WBEM", "true"},
          {"s:OptionalComponents.WOLK", "false"}},
         true},
        {"save logs", "savelogs=TRUE tpmbypassflag=false", {}, 0,
         {"Set SaveLogs: True\n", "Set TpmByPassFlag: False\n"}, {}, {{"s:SaveLogs", "true"}, {"s:TpmByPassFlag", "false"}},
         true},
        {"reboot allowed yes", "rebootallowed=yes", {{"s", "RebootAllowed", "false"}}, 0,
         {"Successfully set reboot allowed flag to : true"}, {}, {{"s:RebootAllowed", "true"}}, true},
        {"stage retry count", "stageretrycount=10", {}, 0, {"Set StageRetryCount: 10"}, {},
         {{"s:StageRetryCount", "10"}}, true},
        {"stage retry count refused silently while staging", "stageretrycount=3", {{"s", "RequestStatus", "Staging"}},
         15, {}, {"StageRetryCount"}, {}, false},
        {"queued updates on Tier10 reset the baseline", "enablevelmqueuedupdates=true",
         {{"s", "UriBaseline", "https://host/b.iso"}, {"s", "EnableVelmQueuedUpdates", "false"}}, 0,
         {"Successfully set Enable Velm queued update to : true\nSet Baseline URI: None\n"}, {},
         {{"s:EnableVelmQueuedUpdates", "true"}, {"s:UriBaseline", "None"}, {"s:UpdateSubOperationAllowed", "Ignore"},
          {"s:RequestStatus", "Idle"}},
         true},
        {"queued updates refused while pending", "enablevelmqueuedupdates=true", {{"s", "RequestStatus", "pending"}},
         15, {"Setting enable Velm queued update flag is not allowed in state pending"}, {},
         {{"s:EnableVelmQueuedUpdates", "false"}}, false},
        {"queued updates under Palisar control", "enablevelmqueuedupdates=true",
         {{"a", "OperationRequestor", "TALVE Palisar"}}, 15,
         {"Setting enable Velm queued update flag is not allowed when system is under TALVE Palisar control. Contact "
          "your Palisar administrator to change the flag"},
         {}, {}, false},
        {"queued updates with another requestor", "enablevelmqueuedupdates=true", {{"a", "OperationRequestor", "Gathra"}},
         15, {"Setting enable Velm queued update flag is not allowed in state Idle"}, {}, {}, false},
        {"baseline with credentials: shown masked, stored whole, a new baseline",
         "baselineuri=https://admin:s3cr@t@host/path/b.iso",
         {{"s", "UriBaselineVersion", "1.2.3"}, {"s", "DirectDeploy", "true"}, {"a", "OperationRequestor", "Gathra"}}, 0,
         {"Set Baseline URI: https://<********>host/path/b.iso\n",
          "Issue stage/deploy/deployreboot command for the new baseline setting to take effect"},
         {"s3cr"},
         {{"s:UriBaseline", "https://admin:s3cr@t@host/path/b.iso"}, {"s:RequestStatus", "Pending"},
          {"s:UriBaselineVersion", ""}, {"a:OperationRequestor", "OS Administrator"}, {"s:DirectDeploy", "false"},
          {"s:UpdateSubOperationAllowed", "Ignore"}},
         true},
        {"baseline while pending turns queued updates off", "baselineuri=http://host/b.iso",
         {{"s", "RequestStatus", "PENDING"}, {"s", "UriBaselineVersion", "1.2.3"},
          {"s", "EnableVelmQueuedUpdates", "true"}, {"a", "Mode", "AutoStage"}, {"a", "OperationRequestor", "OS Administrator"}},
         0, {"Set Baseline URI: http://host/b.iso"}, {"Issue stage", "The Mode is already"},
         {{"s:UriBaseline", "http://host/b.iso"}, {"s:RequestStatus", "PENDING"}, {"s:UriBaselineVersion", "1.2.3"},
          {"s:EnableVelmQueuedUpdates", "false"}},
         true},
        {"baseline none keeps queued updates on", "baselineuri=None", {{"s", "EnableVelmQueuedUpdates", "true"},
         {"a", "Mode", "autodeploy"}},
         0, {"The Mode is already set to Auto. Service will pick up the new baseline setting automatically"}, {},
         {{"s:UriBaseline", "None"}, {"s:EnableVelmQueuedUpdates", "true"}}, true},
        {"baseline under Palisar control", "baselineuri=https://host/b.iso",
         {{"s", "UriBaseline", "https://old/a.iso"}, {"a", "OperationRequestor", "TALVPalisar"}}, 15,
         {"Failed to set Baseline URI: Server is under Palisar control, Baseline URI cannot be changed. Contact your "
          "Palisar administrator to change baseline"},
         {}, {{"s:UriBaseline", "https://old/a.iso"}, {"s:RequestStatus", "Idle"}}, false},
        {"baseline while staging", "baselineuri=https://host/b.iso", {{"s", "RequestStatus", "staging"}}, 15,
         {"Failed to set Baseline URI: Baseline URI cannot be set in the staging state"}, {}, {}, false},
        {"certificate alone is refused", "velmcertificate=/x/cert.pem", {}, 15, {}, {}, {}, false},
        {"credentials alone", "velmusername=admin velmpassword=pw", {}, 0, {}, {}, {}, true},
        {"installation mode refused while installing", "installstageoccurredmode=StagedInAutoMode",
         {{"s", "RequestStatus", "Installing"}, {"s", "InstallOrStageOccurredViaMode", "None"}}, 15, {}, {},
         {{"s:InstallOrStageOccurredViaMode", "None"}}, false},
    };
    for (const KeyCase &c : cases) {
        SCOPED_TRACE(c.name);
        setRequestStatus(QStringLiteral("Idle"));
        setLocal(kAgent, QStringLiteral("OperationRequestor"), QStringLiteral("OS Administrator"));
        setLocal(kAgent, QStringLiteral("Mode"), QStringLiteral("ondemand"));
        setLocal(kSettings, QStringLiteral("EnableVelmQueuedUpdates"), false);
        for (const char *member : {"Downgrade", "Rewrite", "FirmwareOnly", "SoftwareOnly"})
            setChildBool(QStringLiteral("InstallationOptions"), QLatin1String(member), false);
        for (const char *member : {"WOLK", "SNMP", "WBEM"})
            setChildBool(QStringLiteral("OptionalComponents"), QLatin1String(member), false);
        for (const Preset &p : c.presets)
            preset(p);
        std::string console;
        EXPECT_EQ(set(QLatin1String(c.arguments), &console), c.result) << console;
        for (const char *text : c.shown)
            EXPECT_NE(console.find(text), std::string::npos) << text << "\n" << console;
        for (const char *text : c.notShown)
            EXPECT_EQ(console.find(text), std::string::npos) << text << "\n" << console;
        for (const auto &member : c.stored)
            EXPECT_EQ(storedAt(member.first).toStdString(), member.second) << member.first;
        EXPECT_EQ(backupProbe->runs, c.backup ? 1 : 0);
        EXPECT_EQ(registerProbe->runs + deregisterProbe->runs, 0);
    }
}

TEST_F(SetKeyTest, RebootDelayAloneChangesOnlyTheDelay)
{
    HSharedPtr options = objects->jsonInterface.getHIntent(kSettings, QStringLiteral("RebootOptions"));
    ASSERT_TRUE(options);
    options->setString(QStringLiteral("Action"), QStringLiteral("Always"));
    options->setString(QStringLiteral("RebootMessage"), QStringLiteral("going down"));
    ASSERT_EQ(objects->jsonInterface.setHIntent(kSettings, QStringLiteral("RebootOptions"), options, QString(), true), 0);
    std::string console;
    ASSERT_EQ(set(QStringLiteral("rebootdelay=120"), &console), 0);
    EXPECT_NE(console.find("Set RebootDelay: 120\nRebootOptions settings will take effect during the next activation "
                           "operation"),
              std::string::npos)
        << console;
    EXPECT_EQ(console.find("RebootAction"), std::string::npos);
    EXPECT_EQ(settings(QStringLiteral("RebootOptions.DelaySeconds")), QStringLiteral("120"));
    EXPECT_EQ(settings(QStringLiteral("RebootOptions.Action")), QStringLiteral("Always"));
    EXPECT_EQ(settings(QStringLiteral("RebootOptions.RebootMessage")), QStringLiteral("going down"));
    // The controller holds the written settings too.
    EXPECT_EQ(resource(settingsPath)["RebootOptions"]["DelaySeconds"].asInt(), 120);
}

TEST_F(SetKeyTest, QueuedUpdatesBelowTier10AreRefusedAndTheBaselineStays)
{
    useTier10(false);
    setLocal(kSettings, QStringLiteral("UriBaseline"), QStringLiteral("https://host/keep.iso"));
    setLocal(kSettings, QStringLiteral("EnableVelmQueuedUpdates"), false);
    std::string console;
    // An earlier settings key changes the settings: the refused flag still leaves the baseline,
    // and the command says it was not applied.
    EXPECT_EQ(set(QStringLiteral("savelogs=true enablevelmqueuedupdates=true"), &console), 16);
    EXPECT_NE(console.find("Settings not applied: ENABLEVELMQUEUEDUPDATES"), std::string::npos) << console;
    EXPECT_EQ(settings(QStringLiteral("SaveLogs")), QStringLiteral("true"));
    EXPECT_NE(console.find("Set enable Velm queued flag is valid only on systems Tier10 and above"), std::string::npos)
        << console;
    EXPECT_EQ(console.find("Set Baseline URI"), std::string::npos) << console;
    EXPECT_EQ(settings(QStringLiteral("EnableVelmQueuedUpdates")), QStringLiteral("false"));
    EXPECT_EQ(settings(QStringLiteral("UriBaseline")), QStringLiteral("https://host/keep.iso"));
}

TEST_F(SetKeyTest, BaselineWhileTheTaskQueueHoldsEntries)
{
    queuedUpdateStatus(86);
    setLocal(kSettings, QStringLiteral("EnableVelmQueuedUpdates"), false);
    std::string console;
    EXPECT_EQ(set(QStringLiteral("baselineuri=https://host/b.iso"), &console), 15);
    EXPECT_NE(console.find("Set baselineuri can be set only when Velm task queue is empty"), std::string::npos);
    // "None" passes the queue test and goes on with the state and requestor tests.
    EXPECT_EQ(set(QStringLiteral("baselineuri=None"), &console), 0) << console;
    EXPECT_EQ(settings(QStringLiteral("UriBaseline")), QStringLiteral("None"));
}

TEST_F(SetKeyTest, MalformedBaselineFromAnImportGives16AndNothingWritten)
{
    // The command line's validation refuses it; an entry built by hand reaches the check.
    const auto executor = makeSet(entries({QStringLiteral("BASELINEURI=ftp://host/b.iso")}), true);
    std::string console;
    EXPECT_EQ(run(*executor, &console), 16);
    EXPECT_NE(console.find("Argument value provided is invalid 10"), std::string::npos) << console;
    EXPECT_EQ(backupProbe->runs, 0);
}

// ---- Write-back order ---------------------------------------------------------------------

class SetWriteBackTest : public SetCommandTest
{
};

TEST_F(SetWriteBackTest, RegisterRunsAfterTheAgentWriteAndItsFailureIsTheResult)
{
    const auto executor = makeSet(parsedParameters(QStringLiteral("-set mode=autodeploy")));
    QString modeSeen;
    registerProbe->during = [&] { modeSeen = agent(QStringLiteral("Mode")); };
    registerProbe->result = 7;
    std::string console;
    EXPECT_EQ(run(*executor, &console), 7);
    EXPECT_NE(console.find("Set Mode: autodeploy\nService will be registered and started"), std::string::npos)
        << console;
    EXPECT_EQ(registerProbe->runs, 1);
    EXPECT_EQ(modeSeen, QStringLiteral("autodeploy"));
    EXPECT_EQ(deregisterProbe->runs, 0);
    EXPECT_EQ(backupProbe->runs, 0);
    EXPECT_TRUE(g_isService);
    EXPECT_TRUE(audit.events.contains(QStringLiteral("VEK's mode of operation is changing from OnDemand to Automatic")));
    EXPECT_TRUE(logged(QStringLiteral("VEK's mode of operation is changing from OnDemand to Automatic")));
}

TEST_F(SetWriteBackTest, SuccessfulRegisterIsFollowedByTheBackup)
{
    const auto executor = makeSet(parsedParameters(QStringLiteral("-set mode=autostage pollingintervalinminutes=2")));
    EXPECT_EQ(run(*executor), 0);
    EXPECT_EQ(registerProbe->runs, 1);
    EXPECT_EQ(backupProbe->runs, 1);
    EXPECT_EQ(agent(QStringLiteral("Mode")), QStringLiteral("autostage"));
    EXPECT_EQ(QString::fromStdString(resource(agentPath)["Mode"].asString()), QStringLiteral("autostage"));
}

TEST_F(SetWriteBackTest, AutomaticToOnDemandRunsDeregister)
{
    setMode(QStringLiteral("AutoDeploy"));
    g_isService = true;
    const auto executor = makeSet(parsedParameters(QStringLiteral("-set mode=ondemand")));
    std::string console;
    EXPECT_EQ(run(*executor, &console), 0);
    EXPECT_NE(console.find("Service will be stopped and unregistered"), std::string::npos) << console;
    EXPECT_EQ(deregisterProbe->runs, 1);
    EXPECT_EQ(registerProbe->runs, 0);
    EXPECT_FALSE(g_isService);
}

TEST_F(SetWriteBackTest, SameAutomaticModeRegistersOnlyADisabledService)
{
    setMode(QStringLiteral("autostage"));
    std::string console;
    EXPECT_EQ(set(QStringLiteral("mode=AutoStage"), &console), 0);
    EXPECT_NE(console.find("Mode already set to AutoStage"), std::string::npos) << console;
    EXPECT_EQ(registerProbe->runs, 0);

    // Disabled: no text, the agent namespace written, REGISTER run, on an ESXi 7.0.0 host too.
    for (const bool esxi700 : {false, true}) {
        SCOPED_TRACE(esxi700);
        g_isEsxi700 = esxi700;
        setLocal(kAgent, QStringLiteral("ServiceState"), QStringLiteral("Disabled"));
        EXPECT_EQ(set(QStringLiteral("mode=autostage"), &console), 0);
        EXPECT_EQ(console.find("Mode"), std::string::npos) << console;
        EXPECT_EQ(registerProbe->runs, 1);
        EXPECT_TRUE(g_isService);
        EXPECT_EQ(agent(QStringLiteral("ServiceState")), esxi700 ? QStringLiteral("Running") : QStringLiteral("Disabled"));
    }
}

TEST_F(SetWriteBackTest, OnEsxi700TheModeSetsTheServiceStateAndNoExecutorRuns)
{
    g_isEsxi700 = true;
    std::string console;
    EXPECT_EQ(set(QStringLiteral("mode=autostage"), &console), 0);
    EXPECT_NE(console.find("Set Mode: autostage\n"), std::string::npos);
    EXPECT_EQ(console.find("Service will"), std::string::npos) << console;
    EXPECT_EQ(registerProbe->runs + deregisterProbe->runs, 0);
    EXPECT_EQ(agent(QStringLiteral("ServiceState")), QStringLiteral("Running"));
    EXPECT_EQ(set(QStringLiteral("mode=ondemand"), &console), 0);
    EXPECT_EQ(registerProbe->runs + deregisterProbe->runs, 0);
    EXPECT_EQ(agent(QStringLiteral("ServiceState")), QStringLiteral("Disabled"));
}

TEST_F(SetWriteBackTest, ARefusedModeChangeWritesNothing)
{
    setMode(QStringLiteral("autodeploy"));
    setRequestStatus(QStringLiteral("Staged"));
    std::string console;
    EXPECT_EQ(set(QStringLiteral("mode=ondemand"), &console), 15);
    EXPECT_NE(console.find("Mode cannot be set from autodeploy to ondemand in the Staged state"), std::string::npos)
        << console;
    EXPECT_EQ(agent(QStringLiteral("Mode")), QStringLiteral("autodeploy"));
    EXPECT_EQ(deregisterProbe->runs + backupProbe->runs, 0);
}

// ---- Mode-change rules --------------------------------------------------------------------

struct ModeCase
{
    const char *current;
    const char *next;
    const char *state;
    bool selfUpdate;
    bool allowed;
};

TEST_F(SetCommandTest, ModeChangeMatrix)
{
    const ModeCase cases[] = {
        {"ondemand", "AUTOSTAGE", "Staged", false, true},
        {"ondemand", "AUTOSTAGE", "Pending", false, true},
        {"ondemand", "AUTOSTAGE", "Idle", false, true},
        {"ondemand", "AUTOSTAGE", "Staging", false, false},
        {"ondemand", "AUTOSTAGE", "Installing", false, false},
        {"ondemand", "AUTOSTAGE", "Installing", true, true},
        {"OnDemand", "ondemand", "Staging", false, true},
        {"autostage", "ONDEMAND", "Staging", false, false},
        {"autostage", "ONDEMAND", "Staged", false, true},
        {"autostage", "AUTODEPLOY", "Staging", false, true},
        {"autostage", "AUTODEPLOYREBOOT", "Installing", false, true},
        {"AutoStage", "AUTOSTAGE", "Staging", false, true},
        {"autodeploy", "ONDEMAND", "Staged", false, false},
        {"autodeploy", "ONDEMAND", "InstalledPendingReboot", false, true},
        {"autodeploy", "AUTOSTAGE", "ScheduleFailed", false, true},
        {"autodeploy", "AUTODEPLOYREBOOT", "Staging", false, false},
        {"autodeploy", "AUTODEPLOYREBOOT", "Installing", true, true},
        {"autodeploy", "AUTOSTAGE", "idle", false, true},
        {"autodeployreboot", "ONDEMAND", "InstalledPendingReboot", false, false},
        {"autodeployreboot", "ONDEMAND", "Activated", false, true},
        {"autodeployreboot", "AUTODEPLOY", "StageFailed", false, true},
        {"autodeployreboot", "AUTOSTAGE", "Activating", false, false},
    };
    for (const ModeCase &c : cases) {
        SCOPED_TRACE(std::string(c.current) + " -> " + c.next + " in " + c.state + (c.selfUpdate ? " (self-update)" : ""));
        setMode(QLatin1String(c.current));
        setRequestStatus(QLatin1String(c.state));
        setLocal(kAgent, QStringLiteral("IsSelfUpdate"), c.selfUpdate);
        const auto executor = makeSet(HIntentList());
        std::string console;
        bool allowed = false;
        console = captureStdout([&] { allowed = executor->isModeChangeAllowed(QLatin1String(c.next)); });
        EXPECT_EQ(allowed, c.allowed);
        EXPECT_EQ(console.find("Mode cannot be set from") != std::string::npos, !c.allowed) << console;
    }
}

// ---- What a run says after a new baseline and a mode change ------------------------------

TEST_F(SetWriteBackTest, TheBaselineAdviceSpeaksOfTheModeTheRunLeaves)
{
    struct Case
    {
        const char *stored;
        const char *arguments;
        const char *shown;
        const char *notShown;
    };
    const Case cases[] = {
        {"autostage", "mode=ondemand baselineuri=https://host/a.iso",
         "Issue stage/deploy/deployreboot command for the new baseline setting to take effect",
         "The Mode is already set to Auto"},
        {"autostage", "baselineuri=https://host/b.iso mode=ondemand",
         "Issue stage/deploy/deployreboot command for the new baseline setting to take effect",
         "The Mode is already set to Auto"},
        {"ondemand", "baselineuri=https://host/c.iso mode=autodeploy",
         "The Mode is already set to Auto. Service will pick up the new baseline setting automatically", "Issue stage"},
        {"autodeploy", "baselineuri=https://host/d.iso",
         "The Mode is already set to Auto. Service will pick up the new baseline setting automatically", "Issue stage"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.arguments);
        setMode(QLatin1String(c.stored));
        setRequestStatus(QStringLiteral("Idle"));
        setLocal(kAgent, QStringLiteral("OperationRequestor"), QStringLiteral("OS Administrator"));
        std::string console;
        EXPECT_EQ(set(QLatin1String(c.arguments), &console), 0) << console;
        EXPECT_NE(console.find(c.shown), std::string::npos) << console;
        EXPECT_EQ(console.find(c.notShown), std::string::npos) << console;
        EXPECT_EQ(settings(QStringLiteral("RequestStatus")), QStringLiteral("Pending"));
    }
}

TEST_F(SetWriteBackTest, EachKeysTextsBeginOnALineOfTheirOwn)
{
    setMode(QStringLiteral("AutoDeploy"));
    g_isService = true;
    std::string console;
    EXPECT_EQ(set(QStringLiteral("mode=ondemand pollingintervalinminutes=9"), &console), 0);
    EXPECT_NE(console.find("Service will be stopped and unregistered\nSet PollingIntervalInMinutes : 9"),
              std::string::npos)
        << console;
    EXPECT_EQ(console.find("unregisteredSet"), std::string::npos) << console;
}

TEST_F(SetWriteBackTest, ThePendingRequestOfANewBaselineTellsWhatTheControllerDidWithIt)
{
    struct Case
    {
        int status;         // the controller's answer to the settings' member writes
        int result;         // SET's
        const char *stored; // the local RequestStatus afterwards
        bool waiting;
        const char *shown;
    };
    const Case cases[] = {
        {400, 21, "Idle", false, "Velm refused the deploy state Pending (result 21)"},
        {412, 17, "Idle", false, "Velm refused the deploy state Pending (result 17)"},
        {500, 0, "Pending", true,
         "Velm has not taken the deploy state Pending yet; it is kept here and sent to Velm at the next "
         "synchronisation"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.status);
        sim(R"({"cmd":"restClearScripts"})");
        ASSERT_EQ(metadata->setString(SETTINGS_NAMESPACE, QStringLiteral("RequestStatus"), QStringLiteral("Idle")), 0);
        setMode(QStringLiteral("ondemand"));
        setLocal(kAgent, QStringLiteral("OperationRequestor"), QStringLiteral("OS Administrator"));
        answer("PATCH", settingsPath, c.status, 0);
        std::string console;
        EXPECT_EQ(set(QStringLiteral("baselineuri=https://host/new.iso"), &console), c.result) << console;
        sim(R"({"cmd":"restClearScripts"})");
        EXPECT_NE(console.find(c.shown), std::string::npos) << console;
        EXPECT_EQ(console.find("Issue stage/deploy/deployreboot") != std::string::npos, c.result == 0) << console;
        EXPECT_EQ(settings(QStringLiteral("RequestStatus")), QLatin1String(c.stored));
        EXPECT_EQ(metadata->isMemberUnsynced(SETTINGS_NAMESPACE, QStringLiteral("RequestStatus")), c.waiting);
        EXPECT_EQ(resource(settingsPath)["RequestStatus"].asString(), "Idle");
        // The baseline itself went with the whole settings.
        EXPECT_EQ(resource(settingsPath)["UriBaseline"].asString(), "https://host/new.iso");
        // The probes belong to the SET executor of this run.
        EXPECT_EQ(backupProbe->runs, c.result == 0 ? 1 : 0);
    }
}

}  // namespace

#endif  // VEK_TESTBED
