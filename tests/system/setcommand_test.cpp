// `vek -set` and `vek -importconfig` as their own processes under a test root, against the
// controller simulator: a refused key fails the command after the others were applied, and
// the "Pending" request of a new baseline is either refused (the command fails with the
// controller's code and nothing is left waiting) or waits here until the next command's
// synchronisation sends it with one PATCH.
#include "stageprocessfixture.h"

#include <QFile>

#include <string>

namespace {

// Each test runs vek as a separate process and then compares what it printed and returned with two
// stores: the JSON documents under the test root and the simulator's resources and request log.
// SetUp first brings both stores to the same Idle state, so a difference seen later can be traced
// to the command under test.
class SetCommandSystemTest : public StageProcessFixture
{
protected:
    void SetUp() override
    {
        StageProcessFixture::SetUp();
        // A fatal assertion in the base SetUp returns only from that function. Without this check
        // the lines below would go on working with a fixture that is not fully set up.
        if (HasFatalFailure())
            return;
        // Nothing queued: a baseline may be set.
        emptyTaskQueue();
        // These values are put on the controller only; the local documents get them through the
        // synchronisation of the -status run below.
        merge(kSettingsPath, "RequestStatus", "Idle");
        merge(kAgentPath, "OperationRequestor", "OS Administrator");
        // The next command reads these back.
        ASSERT_EQ(vek({QStringLiteral("-status")}).exitCode, 0);
    }
    void TearDown() override
    {
        // The sessions are counted before the base TearDown, while the simulator can still be
        // asked. The pointer is tested because TearDown also runs after a SetUp that failed early.
        if (sim) {
            EXPECT_EQ(sim->RestSessionCount(), 0) << "a controller session was left open";
        }
        StageProcessFixture::TearDown();
    }
    // A run that does not finish is recorded as a non-fatal failure, so the caller still receives
    // the result and goes on to its own checks.
    AgentTestRoot::Run vek(const QStringList &arguments)
    {
        const AgentTestRoot::Run run = root->run(arguments, {QString::fromLatin1(kTimeScale)}, 120000);
        EXPECT_TRUE(run.finished) << arguments.join(QLatin1Char(' ')).toStdString();
        return run;
    }
    // Tests call this with true just before a command and ignore the answer; the call with false
    // after the command then holds that command's requests and not those of the set-up.
    Json::Value restLog(bool clear)
    {
        return simOk(clear ? R"({"cmd":"restLog","clear":true})" : R"({"cmd":"restLog"})")["requests"];
    }
    // Method and path must match exactly, so a request for a sub-resource, or for the same path
    // without its final slash, is not counted.
    static int count(const Json::Value &log, const char *method, const char *path)
    {
        int n = 0;
        for (const Json::Value &r : log)
            if (r["method"].asString() == method && r["path"].asString() == path)
                ++n;
        return n;
    }
    // The file is read again on every call, so the result is what the last vek process left there.
    // A missing member gives an empty string, which is how the tests see that nothing is recorded
    // under "unsyncedMembers".
    QString localSettings(const char *member)
    {
        const Json::Value document = parse(root->readFile(QStringLiteral("/opt/vek/vital/CVEKSettingsData.json")).toStdString());
        return QString::fromStdString(document[member].asString());
    }
};

TEST_F(SetCommandSystemTest, ARefusedStagingDirectoryFailsTheCommandAfterTheOtherKeysAreApplied)
{
    // An absolute path whose parents are missing and a relative path are refused for different
    // reasons, and the text shows which check refused the value.
    const struct
    {
        QString value;
        const char *text;
    } cases[] = {
        {root->path(QStringLiteral("/missing/parent/dir")),
         "Failed to set StagingDirectory: Target directory could not be created"},
        {QStringLiteral("relative/staging"), "Failed to set StagingDirectory: Target directory is not allowed"},
    };
    // Each case sends an interval of its own, 21 and then 22, so the check on the controller
    // cannot pass on the value the previous case left there.
    int polling = 20;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.value.toStdString());
        ++polling;
        const AgentTestRoot::Run run = vek({QStringLiteral("-set"), QStringLiteral("stagingdirectory=") + c.value,
                                            QStringLiteral("pollingintervalinminutes=%1").arg(polling)});
        EXPECT_NE(run.exitCode, 0) << run.out.toStdString();
        EXPECT_TRUE(run.out.contains(c.text)) << run.out.toStdString();
        EXPECT_TRUE(run.out.contains("Settings not applied: STAGINGDIRECTORY")) << run.out.toStdString();
        EXPECT_EQ(resource(kAgentPath)["PollingIntervalInMinutes"].asInt(), polling);
        // The refused directory must not have reached the controller, which still names the
        // fixture's staging directory.
        EXPECT_EQ(resource(kAgentPath)["StagingDirectory"].asString(), staging.toStdString());
    }

    // The same entries from a settings file.
    root->writeFile(QStringLiteral("/import.cfg"),
                    ("[<STAGINGDIRECTORY>]\n" + root->path(QStringLiteral("/missing/parent/dir")).toUtf8()
                     + "\n[<POLLINGINTERVALINMINUTES>]\n33\n"),
                    0600);
    const AgentTestRoot::Run imported = vek({QStringLiteral("-importconfig"), root->path(QStringLiteral("/import.cfg"))});
    EXPECT_NE(imported.exitCode, 0) << imported.out.toStdString();
    EXPECT_TRUE(imported.out.contains("Configuration settings imported except STAGINGDIRECTORY")) << imported.out.toStdString();
    // The refused key stands first in the file, so finding 33 here, after 22 from the loop, shows
    // that the import went on past the refusal.
    EXPECT_EQ(resource(kAgentPath)["PollingIntervalInMinutes"].asInt(), 33);
}

TEST_F(SetCommandSystemTest, AValueTheControllerDoesNotTakeIsKeptHereAndTheCommandSaysSo)
{
    const char kNotTaken[] = "Velm has not taken the new settings yet; they are kept here and sent to Velm at the "
                             "next synchronisation";
    // Taken: nothing to say.
    const AgentTestRoot::Run taken = vek({QStringLiteral("-set"), QStringLiteral("pollingintervalinminutes=51")});
    EXPECT_EQ(taken.exitCode, 0) << taken.out.toStdString();
    EXPECT_FALSE(taken.out.contains(kNotTaken)) << taken.out.toStdString();
    // This makes 51 the controller's known value; after the failing run, 52 in the local file
    // against 51 here shows which side took the new setting.
    EXPECT_EQ(resource(kAgentPath)["PollingIntervalInMinutes"].asInt(), 51);

    // A server error on every write of the agent namespace, whole or by member.
    for (const char *method : {"PUT", "PATCH"}) {
        Json::Value script;
        script["cmd"] = "restScript";
        script["method"] = method;
        script["path"] = kAgentPath;
        script["status"] = 500;
        script["count"] = 0;
        simOk(script);
    }
    const AgentTestRoot::Run run = vek({QStringLiteral("-set"), QStringLiteral("pollingintervalinminutes=52")});
    // A server error counts as a delay and not as a refusal: the value stays here and the command
    // still succeeds.
    EXPECT_EQ(run.exitCode, 0) << run.out.toStdString();
    EXPECT_EQ(run.out.count(kNotTaken), 1) << run.out.toStdString();
    // The controller did answer, though with an error, so the output must not call it unreachable.
    EXPECT_FALSE(run.out.contains("cannot be reached")) << run.out.toStdString();
    EXPECT_EQ(parse(root->readFile(QStringLiteral("/opt/vek/vital/CVEKData.json")).toStdString())["PollingIntervalInMinutes"]
                  .asInt(),
              52);
    EXPECT_EQ(resource(kAgentPath)["PollingIntervalInMinutes"].asInt(), 51);
    simOk(R"({"cmd":"restClearScripts"})");
}

TEST_F(SetCommandSystemTest, APendingRequestTheControllerRefusesFailsTheCommandAndIsNotKept)
{
    // An answer of 400 is taken as a final refusal, unlike the 500 in the next test: the command
    // fails and the local state goes back to Idle.
    scriptSettingsWrites(400, 0);
    const AgentTestRoot::Run run = vek({QStringLiteral("-set"), QStringLiteral("baselineuri=https://repo.example/b1.iso")});
    EXPECT_NE(run.exitCode, 0) << run.out.toStdString();
    EXPECT_TRUE(run.out.contains("Velm refused the deploy state Pending (result 21)")) << run.out.toStdString();
    EXPECT_FALSE(run.out.contains("Issue stage/deploy/deployreboot")) << run.out.toStdString();
    EXPECT_EQ(localSettings("RequestStatus"), QStringLiteral("Idle"));
    // A member still listed here would make the next synchronisation send the refused request
    // again.
    EXPECT_EQ(localSettings("unsyncedMembers"), QString());
    // The scripted refusal is lifted before the next command, so a Pending wrongly kept here would
    // now be accepted and show up in the log and in the resource.
    simOk(R"({"cmd":"restClearScripts"})");

    // The next command finds both sides agreeing: nothing to send, nothing registered again.
    restLog(true);
    ASSERT_EQ(vek({QStringLiteral("-status")}).exitCode, 0);
    const Json::Value requests = restLog(false);
    EXPECT_EQ(count(requests, "PATCH", kSettingsPath), 0);
    EXPECT_EQ(count(requests, "POST", "/redfish/v1/Providers/"), 0);
    EXPECT_EQ(resource(kSettingsPath)["RequestStatus"].asString(), "Idle");
}

TEST_F(SetCommandSystemTest, APendingRequestTheControllerHasNotTakenReachesItWithTheNextCommand)
{
    scriptSettingsWrites(500, 0);
    const AgentTestRoot::Run run = vek({QStringLiteral("-set"), QStringLiteral("baselineuri=https://repo.example/b2.iso")});
    EXPECT_EQ(run.exitCode, 0) << run.out.toStdString();
    EXPECT_TRUE(run.out.contains("Velm has not taken the deploy state Pending yet; it is kept here and sent to Velm at "
                                 "the next synchronisation"))
        << run.out.toStdString();
    // The two sides now differ on purpose: Pending here, Idle on the controller. The next
    // synchronisation has to settle this in favour of the local value.
    EXPECT_EQ(localSettings("RequestStatus"), QStringLiteral("Pending"));
    EXPECT_EQ(resource(kSettingsPath)["RequestStatus"].asString(), "Idle");
    simOk(R"({"cmd":"restClearScripts"})");

    // Another command: its synchronisation sends the request with one PATCH and registers
    // nothing; the controller's Idle never comes back over it.
    restLog(true);
    const AgentTestRoot::Run status = vek({QStringLiteral("-status")});
    ASSERT_EQ(status.exitCode, 0) << status.out.toStdString();
    const Json::Value requests = restLog(false);
    EXPECT_EQ(count(requests, "POST", "/redfish/v1/Providers/"), 0);
    EXPECT_EQ(resource(kSettingsPath)["RequestStatus"].asString(), "Pending");
    EXPECT_EQ(localSettings("RequestStatus"), QStringLiteral("Pending"));
    EXPECT_EQ(localSettings("unsyncedMembers"), QString());
    // The list of members still to be sent is the agent's own bookkeeping and must not end up in
    // the controller's document.
    EXPECT_FALSE(resource(kSettingsPath).isMember("unsyncedMembers"));
    // count() does not look at bodies, so this loop picks out the PATCH requests that carry the
    // quoted value "Pending"; other writes to the same resource may occur without failing the
    // test.
    int patches = 0;
    for (const Json::Value &r : requests)
        if (r["method"].asString() == "PATCH" && r["path"].asString() == kSettingsPath
            && r["body"].asString().find("\"Pending\"") != std::string::npos)
            ++patches;
    EXPECT_EQ(patches, 1);

    // And the command after that sends nothing more.
    restLog(true);
    ASSERT_EQ(vek({QStringLiteral("-status")}).exitCode, 0);
    EXPECT_EQ(count(restLog(false), "POST", "/redfish/v1/Providers/"), 0);
}

TEST_F(SetCommandSystemTest, ACentralManagersWriteAfterTheLastReadOfTheSetSurvives)
{
    // The central manager asks for a deploy just before the SET's write reaches the controller.
    Json::Value change;
    // The change is tied to the PUT of the settings and applied ahead of it, when vek has already
    // done its last read. Its copy still says Idle, so writing that copy back whole would wipe out
    // the manager's Pending.
    change["cmd"] = "restChangeAfter";
    change["method"] = "PUT";
    change["path"] = kSettingsPath;
    change["before"] = true;
    change["document"]["RequestStatus"] = "Pending";
    simOk(change);
    // The reboot delay has nothing to do with RequestStatus, so both writes can survive side by
    // side in one document.
    const AgentTestRoot::Run run = vek({QStringLiteral("-set"), QStringLiteral("rebootdelay=900")});
    EXPECT_EQ(run.exitCode, 0) << run.out.toStdString();
    // An empty list shows that the prepared change was really applied; otherwise a change that
    // never happened would look like one that was overwritten.
    EXPECT_TRUE(simOk(R"({"cmd":"restChangeAfter"})")["pending"].empty()) << "the manager's write came";
    const Json::Value settings = resource(kSettingsPath);
    EXPECT_EQ(settings["RequestStatus"].asString(), "Pending");
    EXPECT_EQ(settings["RebootOptions"]["DelaySeconds"].asInt(), 900);
    // The next command takes the manager's request here too.
    ASSERT_EQ(vek({QStringLiteral("-status")}).exitCode, 0);
    EXPECT_EQ(localSettings("RequestStatus"), QStringLiteral("Pending"));
}

}  // namespace
