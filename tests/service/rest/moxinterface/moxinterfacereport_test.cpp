// CMOXInterface's report to the central manager against the controller simulator: the
// mismatch repair, the report of failed dependency components, the conditional rewrite of
// the whole server-settings resource, the additional message ids.
#include "moxinterfaceplsimfixture.h"

#ifdef VEK_TESTBED

#include <QDir>
#include <QFile>

#include "systempath.h"

namespace {

// Checks what the agent reports back to the central manager and how it writes it. A test stores
// the agent's Settings and the request, lets the interface cache both, may then change the request
// on the simulator, and calls repairPLStateMismatch or pushInventoryToPL, which work with the
// cached copy and the controller's present one. The stored resources and the request log then show
// which side was changed, and whether by a PATCH of one member or a PUT of the whole resource.
// PUTs carry the ETag of the read before them, so the order of reads and writes matters
// throughout. The last tests cover the additional message ids.
Json::Value settingsWith(const char *status, const char *messageId)
{
    Json::Value m;
    m["RequestStatus"] = status;
    m["MessageID"] = messageId;
    return m;
}

// The agent's Settings and the central manager's request as the agent cached them at the
// start of the operation.
void cacheServerSettings(CMOXInterface &mox, QString &etag)
{
    // A failed ASSERT leaves only this helper, not the calling test, which goes on with whatever
    // was cached.
    ASSERT_EQ(mox.readNamespace(QStringLiteral("Settings"), etag, true), 0);
    ASSERT_EQ(mox.readNamespace(QStringLiteral("TalvServerSettings"), etag, true), 0);
}

// Adds the common starting point in which the cached request and the fresh one agree on Staged, so
// that a test can concentrate on the write itself.
class MOXInterfaceReportTest : public MOXInterfacePLSimTest
{
protected:
    // The agent works on a request the central manager holds as "Staged": the cached
    // settings, and the fresh copy of the central manager's request.
    COperatingSystemSettingsNS startStaged(const char *agentStatus, const char *messageId)
    {
        putSettings(settingsWith(agentStatus, messageId));
        putServerSettings("Staged");
        // Has to follow both puts, since it caches what the simulator holds at this moment.
        cacheServerSettings(*mox, etag);
        return readServerSettings();
    }
};

// A mismatch means that the request's state has changed since it was cached. The result is 17 in
// each row, whether or not the agent's own state had to be ended as failed.
TEST_F(MOXInterfaceReportTest, StateMismatchCases)
{
    const struct
    {
        const char *cached;
        const char *fresh;
        const char *agent;
        // Staging and Staged both end as StageFailed; Pending has no failed form here and stays as
        // it is.
        const char *agentAfter;  // RequestStatus on the controller afterwards
        // With a fresh Pending the central manager's state is not overwritten. With a fresh
        // Scheduled it receives the agent's state, after that has been ended where needed:
        // StageFailed in the second row, Pending in the third.
        const char *reported;    // the central manager's State afterwards
    } cases[] = {
        // A new request: the agent's ends as failed, the request is left alone.
        {"Staged", "Pending", "Staging", "StageFailed", "Pending"},
        {"Staged", "Scheduled", "Staged", "StageFailed", "StageFailed"},
        // No state to end: the agent's state is reported.
        {"Pending", "Scheduled", "Pending", "Pending", "Pending"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(std::string(c.cached) + " -> " + c.fresh);
        makeInterface();
        putSettings(settingsWith(c.agent, "Msg1"));
        putServerSettings(c.cached, Json::Value());
        cacheServerSettings(*mox, etag);
        // Changes the request after it was cached; this difference is the mismatch under test.
        putServerSettings(c.fresh, Json::Value());
        EXPECT_EQ(mox->repairPLStateMismatch(etag, false, true), 17);
        EXPECT_EQ(resource(settingsPath)["RequestStatus"].asString(), c.agentAfter);
        // Only an agent state that was ended also gets its sub-operation set to Ignore.
        if (std::string(c.agentAfter) != c.agent) {
            EXPECT_EQ(resource(settingsPath)["UpdateSubOperationAllowed"].asString(), "Ignore");
        }
        EXPECT_EQ(resource(serverSettingsPath)["InstallState"]["State"].asString(), c.reported);
    }
}

// The request goes from Staged to Scheduled here as well, which would give 17 in the table above.
// With a queue status of 86 the repair returns 0 and leaves the agent's Installing alone.
TEST_F(MOXInterfaceReportTest, AQueuedUpdateIsNeverAMismatch)
{
    putSettings(settingsWith("Installing", "Msg8"));
    Json::Value members;
    members["EnableVelmQueuedUpdates"] = true;
    members["BaselineUri"] = "https://manager.example/b.quorl";
    putServerSettings("Staged", members);
    // One pending entry in the controller's update task queue.
    const char *queuePath = "/redfish/v1/UpdateService/UpdateTaskQueue/";
    CHIntent entry;
    entry.setString(QStringLiteral("State"), QStringLiteral("Pending"));
    QByteArray response;
    // A raw POST puts the entry straight into the queue, past the interface under test.
    ASSERT_EQ(adapter->performOperation(QStringLiteral("rawpost"), QString::fromLatin1(queuePath), response, etag, entry),
              0);
    cacheServerSettings(*mox, etag);
    // Has to run before the repair, because it is this call that gives the interface its queue
    // status.
    ASSERT_EQ(mox->checkUpdateMode(), 86);
    putServerSettings("Scheduled", members);
    restLog(true);
    EXPECT_EQ(mox->repairPLStateMismatch(etag, false, true), 0);
    // Checked before the local log below hides the fixture's member of the same name.
    EXPECT_TRUE(log->contains(QStringLiteral("No state mismatch in PL")));
    EXPECT_EQ(resource(settingsPath)["RequestStatus"].asString(), "Installing");
    // Only the message id and the time go to the central manager, as one member.
    const Json::Value log = restLog();
    EXPECT_EQ(requestsTo(log, "PUT", serverSettingsPath).size(), 0u);
    const Json::Value patches = requestsTo(log, "PATCH", serverSettingsPath);
    ASSERT_EQ(patches.size(), 1u);
    EXPECT_EQ(memberNames(patches), "InstallState");
    const Json::Value state = body(patches[0])["InstallState"];
    EXPECT_EQ(state["MessageID"].asString(), "Msg8");
    // The agent's state is held back: the central manager gets Msg8 and a time, but no State.
    EXPECT_FALSE(state.isMember("State"));
    EXPECT_FALSE(state["InstalledStateTimestamp"].asString().empty());
}

// With no queue in play the report carries the agent's state too, and goes out as one PUT of the
// whole resource instead of a PATCH.
TEST_F(MOXInterfaceReportTest, NoMismatchReportsTheAgentsState)
{
    putSettings(settingsWith("Staging", "Msg2"));
    putServerSettings("Staged");
    cacheServerSettings(*mox, etag);
    restLog(true);
    EXPECT_EQ(mox->repairPLStateMismatch(etag, false, true), 0);
    EXPECT_TRUE(log->contains(QStringLiteral("No state mismatch in PL")));
    const Json::Value state = resource(serverSettingsPath)["InstallState"];
    EXPECT_EQ(state["State"].asString(), "Staging");
    EXPECT_EQ(state["MessageID"].asString(), "Msg2");
    EXPECT_FALSE(state["InstalledStateTimestamp"].asString().empty());
    EXPECT_EQ(requestsTo(restLog(), "PUT", serverSettingsPath).size(), 1u);
}

// The requestor decides before anything else: the central manager's resource is neither read nor
// written, and the skipped report still counts as success.
TEST_F(MOXInterfaceReportTest, OperatingSystemAdministratorIsNotReported)
{
    Json::Value agent;
    agent["OperationRequestor"] = "OS Administrator";
    putAgent(agent);
    putServerSettings("Staged");
    restLog(true);
    EXPECT_EQ(mox->repairPLStateMismatch(etag, false, true), 0);
    EXPECT_TRUE(log->contains(QStringLiteral("Operation requestor is not PL; skipping update to PL namespace")));
    for (const Json::Value &r : restLog())
        EXPECT_EQ(r["path"].asString().find("talvserversettings"), std::string::npos) << r["path"].asString();
}

// The failed components are reported only if the central manager's InstallState already has an
// AdditionalMessageIDs list, even an empty one. Without the list, Activated is reported unchanged
// and no list is added.
TEST_F(MOXInterfaceReportTest, FailedDependencyComponentsTurnActivatedIntoInstallFailed)
{
    // The local inventory with two components whose dependencies failed.
    QDir().mkpath(sysPath(QStringLiteral("/opt/vek/vital")));
    QFile inventory(sysPath(QStringLiteral("/opt/vek/vital/CSystemInventory.json")));
    // Also catches a directory that could not be made, as mkpath's result is not looked at.
    ASSERT_TRUE(inventory.open(QIODevice::WriteOnly));
    // The middle entry has no ComponentFileName and is skipped, which is why three entries give
    // two message arguments.
    inventory.write(R"({"ComponentInventory":[],"FailedDependencyComponents":[)"
                    R"({"ComponentFileName":"one.exe"},{"Other":1},{"ComponentFileName":"two.exe"}]})");
    // Closing flushes the buffered text to disk before the interface reads the file.
    inventory.close();
    for (const bool withList : {true, false}) {
        SCOPED_TRACE(withList);
        makeInterface();
        Json::Value settings = settingsWith("Activated", "Msg3");
        settings["AdditionalMessageIDs"][0]["MessageID"] = "First";
        putSettings(settings);
        Json::Value members;
        if (withList)
            members["InstallState"]["AdditionalMessageIDs"] = Json::Value(Json::arrayValue);
        putServerSettings("Activated", members);
        cacheServerSettings(*mox, etag);
        // Taken after caching, as the copy of the request that pushInventoryToPL expects from its
        // caller.
        const COperatingSystemSettingsNS fresh = readServerSettings();
        EXPECT_EQ(mox->pushInventoryToPL(fresh, false, true), 0);
        const Json::Value state = resource(serverSettingsPath)["InstallState"];
        if (withList) {
            EXPECT_EQ(state["State"].asString(), "InstallFailed");
            EXPECT_EQ(state["MessageID"].asString(), "FailedDependencyComponent");
            const Json::Value list = state["AdditionalMessageIDs"];
            ASSERT_EQ(list.size(), 2u);
            // The agent's own entry stays in front, and the one for the components is appended
            // after it.
            EXPECT_EQ(list[0]["MessageID"].asString(), "First");
            EXPECT_EQ(list[1]["MessageID"].asString(), "FailedDependencyComponent");
            ASSERT_EQ(list[1]["MessageArgs"].size(), 2u);
            EXPECT_EQ(list[1]["MessageArgs"][0].asString(), "one.exe");
            EXPECT_EQ(list[1]["MessageArgs"][1].asString(), "two.exe");
        } else {
            EXPECT_EQ(state["State"].asString(), "Activated");
            EXPECT_FALSE(state.isMember("AdditionalMessageIDs"));
        }
    }
}

// The PUT replaces the whole resource, so without a readable original there is nothing to build it
// from; the result is 21 and the state stays unreported.
TEST_F(MOXInterfaceReportTest, UnreadableWholeResourceIsNotWritten)
{
    // Has to come before the 400 is set up, because it reads the same path.
    const COperatingSystemSettingsNS fresh = startStaged("Staging", "Msg4");
    answerAlways("GET", serverSettingsPath, 400);
    restLog(true);
    EXPECT_EQ(mox->pushInventoryToPL(fresh, false, true), 21);
    EXPECT_EQ(requestsTo(restLog(), "PUT", serverSettingsPath).size(), 0u);
}

// The refused write is not simply repeated: the resource is read again and the agent's values are
// put into the new copy, so the other side's BaselineUri and the agent's state both end up stored.
TEST_F(MOXInterfaceReportTest, ACentralManagerChangeBetweenReadAndWriteSurvives)
{
    const COperatingSystemSettingsNS fresh = startStaged("Staging", "Msg5");
    // The central manager writes right after the agent's read of the whole resource.
    Json::Value change;
    change["BaselineUri"] = "https://manager.example/new";
    ASSERT_TRUE(m_sim->RestChangeAfter("GET", serverSettingsPath, serverSettingsPath, change));
    restLog(true);
    EXPECT_EQ(mox->pushInventoryToPL(fresh, false, true), 0);

    const Json::Value requests = restLog();
    Json::Value exchange(Json::arrayValue);
    for (const Json::Value &r : requests) {
        // Keeps only requests for this exact path, so that the positions below are not shifted by
        // requests to other resources.
        if (r["path"].asString() == serverSettingsPath)
            exchange.append(r);
    }
    // GET, PUT refused, GET again, PUT with the new ETag (and the adapter's read-back).
    ASSERT_GE(exchange.size(), 4u);
    EXPECT_EQ(exchange[0]["method"].asString(), "GET");
    EXPECT_EQ(exchange[1]["method"].asString(), "PUT");
    EXPECT_EQ(exchange[2]["method"].asString(), "GET");
    EXPECT_EQ(exchange[3]["method"].asString(), "PUT");
    const std::string first = header(exchange[1], "If-Match");
    const std::string second = header(exchange[3], "If-Match");
    // W/ and a quote open a weak ETag, which shows that the header carries the controller's tag
    // and not a wildcard.
    EXPECT_EQ(first.substr(0, 3), "W/\"");
    EXPECT_NE(first, second);
    // The condition goes with the write it was given to only.
    for (const Json::Value &r : requests) {
        bool conditional = false;
        header(r, "If-Match", &conditional);
        // Compares both ways: each PUT has to carry the condition, and no other request may.
        EXPECT_EQ(conditional, r["method"].asString() == "PUT") << r["method"].asString() << " " << r["path"].asString();
    }
    EXPECT_EQ(requestsTo(requests, "PUT", serverSettingsPath).size(), 2u);
    EXPECT_TRUE(log->contains(QStringLiteral("HTTP status: 412")));

    const Json::Value stored = resource(serverSettingsPath);
    EXPECT_EQ(stored["BaselineUri"].asString(), "https://manager.example/new");
    EXPECT_EQ(stored["InstallState"]["State"].asString(), "Staging");
    EXPECT_EQ(stored["InstallState"]["MessageID"].asString(), "Msg5");
}

// Three attempts are the limit. After the third refusal the result is 17, the same as for a state
// mismatch, and the central manager's Staged remains.
TEST_F(MOXInterfaceReportTest, ARewriteThatKeepsBeingRefusedEndsWithStateChanged)
{
    const COperatingSystemSettingsNS fresh = startStaged("Staging", "Msg6");
    Json::Value change;
    for (int i = 0; i < 3; ++i) {
        // A different value each time makes every change a real one, so that the ETag just read is
        // out of date again.
        change["Modified"] = "x" + std::to_string(i);
        ASSERT_TRUE(m_sim->RestChangeAfter("GET", serverSettingsPath, serverSettingsPath, change));
    }
    restLog(true);
    EXPECT_EQ(mox->pushInventoryToPL(fresh, false, true), 17);
    EXPECT_EQ(requestsTo(restLog(), "PUT", serverSettingsPath).size(), 3u);
    EXPECT_EQ(resource(serverSettingsPath)["InstallState"]["State"].asString(), "Staged");
}

// Neither side is written when the agent's Settings cannot be read, so the central manager's list
// stays as well.
TEST_F(MOXInterfaceReportTest, ClearingAfterAFailedSettingsReadWritesNothing)
{
    answerAlways("GET", settingsPath, 500);
    EXPECT_EQ(mox->clearAdditionalMessageIDs(true), 1);
    const Json::Value log = restLog();
    // Shows that the read was really tried; otherwise the absence of writes would prove little.
    EXPECT_GT(requestsTo(log, "GET", settingsPath).size(), 0u);
    EXPECT_EQ(ofMethod(log, "PUT").size() + ofMethod(log, "PATCH").size(), 0u);
}

// The lists are removed by writing each resource back without them, one PUT apiece, so everything
// else in it has to come through unchanged, such as the message id Kept.
TEST_F(MOXInterfaceReportTest, ClearingRemovesTheListsConditionally)
{
    Json::Value settings = settingsWith("Staging", "Msg7");
    settings["AdditionalMessageIDs"][0]["MessageID"] = "Old";
    putSettings(settings);
    Json::Value members;
    members["InstallState"]["AdditionalMessageIDs"][0]["MessageID"] = "Old";
    members["InstallState"]["MessageID"] = "Kept";
    putServerSettings("Staged", members);
    ASSERT_EQ(mox->readNamespace(QStringLiteral("TALVVEK"), etag, false), 0);
    restLog(true);
    EXPECT_EQ(mox->clearAdditionalMessageIDs(true), 0);
    EXPECT_FALSE(resource(settingsPath).isMember("AdditionalMessageIDs"));
    EXPECT_FALSE(resource(serverSettingsPath)["InstallState"].isMember("AdditionalMessageIDs"));
    EXPECT_EQ(resource(serverSettingsPath)["InstallState"]["MessageID"].asString(), "Kept");
    const Json::Value log = restLog();
    for (const char *path : {settingsPath, serverSettingsPath}) {
        const Json::Value puts = requestsTo(log, "PUT", path);
        ASSERT_EQ(puts.size(), 1u) << path;
        // The condition keeps this full replacement from overwriting a change made since the read.
        EXPECT_EQ(header(puts[0], "If-Match").substr(0, 3), "W/\"") << path;
    }
}

// The list has ten entries however few are used: the first carries the id and its arguments, the
// other nine are blank and have no MessageArgs.
TEST_F(MOXInterfaceReportTest, AdditionalMessageIdsAreTenEntries)
{
    Json::Value agent;
    agent["OperationRequestor"] = "OS Administrator";
    putAgent(agent);
    EXPECT_EQ(mox->setAdditionalMessageIDs(QStringLiteral("Id1"), QStringLiteral("a,,b"), true), 0);
    const Json::Value list = resource(settingsPath)["AdditionalMessageIDs"];
    ASSERT_EQ(list.size(), 10u);
    EXPECT_EQ(list[0]["MessageID"].asString(), "Id1");
    // The text is split at each comma and the gap between the two commas keeps its place, so b is
    // the third argument, not the second.
    ASSERT_EQ(list[0]["MessageArgs"].size(), 3u);
    EXPECT_EQ(list[0]["MessageArgs"][0].asString(), "a");
    EXPECT_EQ(list[0]["MessageArgs"][1].asString(), "");
    EXPECT_EQ(list[0]["MessageArgs"][2].asString(), "b");
    for (Json::ArrayIndex i = 1; i < 10; ++i) {
        EXPECT_EQ(list[i]["MessageID"].asString(), "");
        EXPECT_FALSE(list[i].isMember("MessageArgs"));
    }
}

// Tests the building of the list alone, without the simulator. Unsplit, a,,b stays one argument
// with its commas; split, it gives three.
TEST(MOXInterfaceMessageIds, ArgumentsSplitOrWhole)
{
    const struct
    {
        const char *args;
        bool split;
        int count;  // -1: no MessageArgs
    } cases[] = {{"a,,b", true, 3}, {"a,,b", false, 1}, {"", true, -1}, {"one", true, 1}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.args);
        const HIntentList list =
            CMOXInterface::buildAdditionalMessageIDs(QStringLiteral("Id"), QString::fromLatin1(c.args), c.split);
        ASSERT_EQ(list.size(), 10);
        EXPECT_EQ(list[0]->hasMember(QStringLiteral("MessageArgs")), c.count >= 0);
        // The arguments are read only in rows that expect them, since the member is absent in the
        // others.
        if (c.count >= 0) {
            EXPECT_EQ(list[0]->getStringList(QStringLiteral("MessageArgs")).size(), c.count);
        }
    }
}

}  // namespace

#endif  // VEK_TESTBED
