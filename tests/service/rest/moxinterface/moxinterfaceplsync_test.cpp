// CMOXInterface's take-over of the central manager's request: the installation-option table,
// the gates of the sync with the members each case writes on the simulator, an unchanged
// request sent again, the task list copied to the central manager.
#include "moxinterfaceplsimfixture.h"

#include <gtest/gtest.h>

namespace {

// Checks how CMOXInterface turns the central manager's request into the agent's own settings. The
// first test feeds applyInstallType plain settings and needs no simulator; the others, built only
// with VEK_TESTBED, run against one. Most of them share an order: store the agent's settings and
// the request, read TalvServerSettings so that the interface caches it, empty the request log, run
// the sync, then look at the PATCH requests and the stored resource. Return code, sent members and
// log lines are checked side by side, because a request that is not taken over can still give 0.
TEST(MOXInterfaceInstallType, OptionsTable)
{
    const struct
    {
        // Chooses where Rewrite and Downgrade come from for the firmware types. When true, the
        // request's own two flags are copied; when false, both follow ForceInstall and the flags
        // are ignored, so FirmwareOnly with both flags set but no force gives 0010.
        bool forceOptions;
        bool forceInstall;
        bool downgrade;
        bool rewrite;
        // Matched without regard to case. FirmwareAndOSDrivers gives 1111 when forced without
        // forceOptions, 0000 when not forced, and leaves FirmwareOnly and SoftwareOnly off under
        // forceOptions. SoftwareOnly sets none of the four, even when forced.
        const char *type;
        const char *expected;  // Rewrite Downgrade FirmwareOnly SoftwareOnly as 0/1
    } cases[] = {
        {true, true, true, false, "FirmwareOnly", "0110"},
        {true, false, false, true, "firmwareonlyoffline", "1010"},
        {true, true, true, true, "FirmwareAndOSDrivers", "1100"},
        {false, false, true, true, "FirmwareOnly", "0010"},
        {false, false, true, true, "FirmwareAndOSDrivers", "0000"},
        {false, true, false, false, "FirmwareOnlyOffline", "1110"},
        {false, true, false, false, "FIRMWAREANDOSDRIVERS", "1111"},
        {false, true, false, false, "SoftwareOnly", "0000"},
        {false, true, false, false, "", "0000"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(std::string(c.type) + (c.forceOptions ? " options" : "") + (c.forceInstall ? " force" : ""));
        CHIntent settings;
        settings.setString(QStringLiteral("InstallType"), c.type);
        settings.setBool(QStringLiteral("ForceInstall"), c.forceInstall);
        settings.setBool(QStringLiteral("Downgrade"), c.downgrade);
        settings.setBool(QStringLiteral("Rewrite"), c.rewrite);
        CHIntent options;
        CMOXInterface::applyInstallType(settings, c.forceOptions, options);
        // One digit for each option in the order of the loop, so a failure shows all four
        // together: Downgrade and FirmwareOnly alone read 0110.
        std::string got;
        for (const char *name : {"Rewrite", "Downgrade", "FirmwareOnly", "SoftwareOnly"})
            got += options.getBool(QString::fromLatin1(name)) ? '1' : '0';
        EXPECT_EQ(got, c.expected);
        // Options that are off are written as false, not left out: the count is four for 0000 as
        // well.
        EXPECT_EQ(options.memberCount(), 4);
    }
}

#ifdef VEK_TESTBED

using MOXInterfacePLSyncTest = MOXInterfacePLSimTest;

// Builds a JSON object from name and value pairs; nested calls give nested objects. A repeated
// name keeps the last value, and a Json::Value() stays in the object as an explicit null.
Json::Value members(std::initializer_list<std::pair<const char *, Json::Value>> list)
{
    // Starting from objectValue makes an empty list give an empty object instead of null.
    Json::Value m(Json::objectValue);
    for (const auto &entry : list)
        m[entry.first] = entry.second;
    return m;
}

// A row whose list lacks RequestStatus is one where the request was not taken over. Schedule is
// still written there, and the sync returns 0 either way, so only the member list and the log line
// tell the outcomes apart.
TEST_F(MOXInterfacePLSyncTest, GatesAndTheMembersWritten)
{
    const Json::Value none;
    const struct
    {
        const char *name;
        // True for the service's run, which also takes a Staged request; false for a run on
        // demand, which stops at Staged and takes Pending. Idle is refused even for the service.
        bool service;
        bool tier10;
        bool deploymentImage;
        const char *state;
        // Compared with the request's state without regard to case: Staged against STAGED counts
        // as the same state, and nothing is taken over.
        const char *agentStatus;
        Json::Value server;
        const char *written;  // PATCHed Settings members, in order
        const char *logLine;
    } cases[] = {
        {"service takes over any state", true, true, false, "Staged", "Pending",
         members({{"EnableVelmQueuedUpdates", true}, {"InstallState", members({{"MessageID", "PLMsg"}})}}),
         "EnableVelmQueuedUpdates RequestStatus IgnoreWarnings MessageID AdditionalMessageIDs InstallationOptions "
         "Schedule",
         "Successfully set the requestStatus in VEK settings to Staged"},
        {"on demand takes only Pending", false, false, false, "Staged", "Idle", none, "Schedule",
         "Could not sync the values as OS Settings State is: Staged"},
        {"service never takes Idle", true, false, false, "Idle", "Pending",
         members({{"EnableVelmQueuedUpdates", true}}), "EnableVelmQueuedUpdates Schedule",
         "Could not sync the values as OS Settings State is: Idle"},
        {"uninitialized", true, true, false, "Uninitialized", "Pending", members({{"EnableVelmQueuedUpdates", true}}),
         "Schedule", "Schedule State reset to  Idle"},
        {"equal states in other case", true, true, false, "Staged", "STAGED",
         members({{"EnableVelmQueuedUpdates", true}}), "Schedule",
         "the State in VEK Settings and PL namespace are same."},
        {"queued updates off on Tier10", false, true, false, "Pending", "Idle",
         members({{"EnableVelmQueuedUpdates", false}}), "Schedule",
         "enable velm queued update value is false in Quenby Mode"},
        {"queued updates absent on Tier10", false, true, false, "Pending", "Idle", none, "Schedule", ""},
        {"no install type on an older controller", false, false, false, "Pending", "Idle",
         members({{"InstallType", Json::Value()}}), "Schedule", ""},
        {"offline request outside the deployment image", false, false, false, "Pending", "Idle",
         members({{"InstallType", "FirmwareOnlyOffline"}}), "Schedule",
         "as Environment is Online but the request is Offline"},
        {"offline request inside the deployment image", false, false, true, "Pending", "Idle",
         members({{"InstallType", "FirmwareOnlyOffline"}, {"WaitTimeInSeconds", 300}}),
         "RequestStatus IgnoreWarnings AdditionalMessageIDs InstallationOptions WaitTimeInSeconds OperationMode Schedule",
         "Velm Interface : Set the Operation mode to Offline"},
        {"null baseline on demand", false, false, false, "Pending", "Idle",
         members({{"BaselineUri", "NULL"}, {"InstallState", members({{"UpdateSubOperationAllowed", "Allowed"}})}}),
         "RequestStatus IgnoreWarnings AdditionalMessageIDs InstallationOptions Schedule UpdateSubOperationAllowed",
         "Velm Interface : Set the Operation mode to Online"},
        {"baseline on demand", false, false, false, "Pending", "Idle",
         members({{"BaselineUri", "https://manager.example/b.quorl"}}),
         "RequestStatus IgnoreWarnings UriBaseline AdditionalMessageIDs InstallationOptions Schedule", ""},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        makeInterface(c.tier10, c.deploymentImage);
        Json::Value agent;
        agent["RequestStatus"] = c.agentStatus;
        putSettings(agent);
        putServerSettings(c.state, c.server);
        // The sync works on the copy cached by this read, so the read has to come after the
        // request is stored.
        ASSERT_EQ(mox->readNamespace(QStringLiteral("TalvServerSettings"), etag, true), 0);
        // Drops the requests of the preparation, so that the member list below comes from the sync
        // alone.
        restLog(true);
        // The log keeps growing over the rows. Searching only from this offset stops a line logged
        // by an earlier row from satisfying this one.
        const int logged = log->text().size();
        EXPECT_EQ(mox->syncFromPL(etag, c.service), 0);
        EXPECT_EQ(memberNames(requestsTo(restLog(), "PATCH", settingsPath)), c.written);
        EXPECT_TRUE(log->text().mid(logged).contains(QString::fromLatin1(c.logLine))) << c.logLine;
    }
    // The last two: UriBaseline from the request, or "None" for the text null.
    EXPECT_EQ(resource(settingsPath)["UriBaseline"].asString(), "https://manager.example/b.quorl");
}

// A request that is not offline is also taken over inside the deployment image. This test looks at
// the values that arrive, where the table above looks at the member names.
TEST_F(MOXInterfacePLSyncTest, TakenOverValues)
{
    makeInterface(false, true);
    Json::Value server = members({{"InstallType", "FirmwareAndOSDrivers"}, {"ForceInstall", true}, {"WaitTimeInSeconds", 120}});
    server["InstallState"]["MessageID"] = "PLMsg";
    // Indexing creates the missing members on the way, and index 0 makes AdditionalMessageIDs a
    // list with one entry.
    server["InstallState"]["AdditionalMessageIDs"][0]["MessageID"] = "PLExtra";
    putServerSettings("Pending", server);
    ASSERT_EQ(mox->readNamespace(QStringLiteral("TalvServerSettings"), etag, true), 0);
    EXPECT_EQ(mox->syncFromPL(etag, false), 0);
    const Json::Value settings = resource(settingsPath);
    EXPECT_EQ(settings["RequestStatus"].asString(), "Pending");
    EXPECT_TRUE(settings["IgnoreWarnings"].asBool());
    // The request's own message id, PLMsg, is not taken over on demand, while its additional ids
    // are.
    EXPECT_EQ(settings["MessageID"].asString(), "");
    EXPECT_EQ(settings["AdditionalMessageIDs"][0]["MessageID"].asString(), "PLExtra");
    EXPECT_EQ(settings["WaitTimeInSeconds"].asInt(), 120);
    // FirmwareAndOSDrivers with ForceInstall is the 1111 row of the options table, so all four
    // have to be on.
    for (const char *name : {"Rewrite", "Downgrade", "FirmwareOnly", "SoftwareOnly"})
        EXPECT_TRUE(settings["InstallationOptions"][name].asBool()) << name;
    EXPECT_EQ(settings["Schedule"]["Recurrence"].asInt(), 1);
    EXPECT_EQ(settings["Schedule"]["ScheduleStatus"].asString(), "Idle");
}

// On the second run, plain values that already match, such as RequestStatus, are left out of the
// PATCH, while the objects and the list are sent again without a comparison.
TEST_F(MOXInterfacePLSyncTest, AnUnchangedRequestWritesOnlyObjects)
{
    makeInterface(false);
    putServerSettings("Pending");
    ASSERT_EQ(mox->readNamespace(QStringLiteral("TalvServerSettings"), etag, true), 0);
    EXPECT_EQ(mox->syncFromPL(etag, false), 0);
    restLog(true);
    EXPECT_EQ(mox->syncFromPL(etag, false), 0);
    EXPECT_EQ(memberNames(requestsTo(restLog(), "PATCH", settingsPath)),
              "AdditionalMessageIDs InstallationOptions Schedule");
}

// The index only has to lie inside the agent's list; the whole list is then sent in one PATCH, not
// just the entry it names.
TEST_F(MOXInterfacePLSyncTest, TheAgentsTaskListGoesToTheCentralManager)
{
    const char *agentTasks = "/redfish/v1/systems/1/talvvek/tasksettings/";
    const char *centralTasks = "/redfish/v1/systems/1/talvserversettings/tasksettings/";
    Json::Value tasks;
    tasks["TaskSettings"][0]["ProgramName"] = "one";
    tasks["TaskSettings"][1]["ProgramName"] = "two";
    putResource(agentTasks, tasks);
    // With two tasks the valid indexes are 0 and 1, so these two lie just outside at either end.
    // Both count as success with nothing sent.
    for (const int index : {-1, 2}) {
        restLog(true);
        EXPECT_EQ(mox->syncPLTaskSettings(index), 0);
        EXPECT_EQ(requestsTo(restLog(), "PATCH", centralTasks).size(), 0u);
    }
    EXPECT_EQ(logText().count(QStringLiteral("Nothing to sync")), 2);
    restLog(true);
    EXPECT_EQ(mox->syncPLTaskSettings(1), 0);
    const Json::Value patches = requestsTo(restLog(), "PATCH", centralTasks);
    ASSERT_EQ(patches.size(), 1u);
    const Json::Value sent = body(patches[0])["TaskSettings"];
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[1]["ProgramName"].asString(), "two");
}

// With no usable request in the cache the sync gives 1 and leaves out even the Schedule that a
// refused request still writes.
TEST_F(MOXInterfacePLSyncTest, WithoutServerSettingsNothingIsSent)
{
    answerAlways("GET", serverSettingsPath, 404);
    EXPECT_EQ(mox->readNamespace(QStringLiteral("TalvServerSettings"), etag, false), 72);
    restLog(true);
    EXPECT_EQ(mox->syncFromPL(etag, true), 1);
    // The log holds reads as well, so an empty one shows that the sync does not fetch the missing
    // settings itself.
    EXPECT_EQ(restLog().size(), 0u);
    // Server settings without an InstallState.
    putResource(serverSettingsPath, members({{"InstallType", "FirmwareOnly"}}));
    // The standing 404 has to be removed first, or the next read would fail again and the missing
    // InstallState would never be reached.
    ASSERT_EQ(sim(R"({"cmd":"restClearScripts"})")["ok"].asBool(), true);
    ASSERT_EQ(mox->readNamespace(QStringLiteral("TalvServerSettings"), etag, true), 0);
    restLog(true);
    EXPECT_EQ(mox->syncFromPL(etag, true), 1);
    EXPECT_EQ(restLog().size(), 0u);
    EXPECT_TRUE(log->contains(QStringLiteral("Could not get Install state from PL namespace")));
}

#endif  // VEK_TESTBED

}  // namespace
