// CMOXInterface's decision on updates queued on the controller, against the simulator's update
// task queue: the decision table, the source of the settings, an unreadable expanded queue,
// and the classification of queue documents.
#include "moxinterface.h"

#include "moxinterfacestatesimfixture.h"

#ifdef VEK_TESTBED

#include <stdexcept>

namespace {

using MOXInterfaceQueueTest = MOXInterfaceStateSimTest;

// Pins the status that checkUpdateMode works out from the agent's settings, the central manager's
// cached settings and the controller's queue, and that getQueuedUpdateStatus hands out afterwards.
// 84 stands for switched off or empty, 85 for no decision, 86 for a pending entry found first, 88
// for one in progress found first, 87 and 89 for neither, and 1 for a queue that could not be
// read. The interface keeps settings and status between calls, so the tests prepare the simulator
// first and then make a fresh interface.
TEST_F(MOXInterfaceQueueTest, DecisionTable)
{
    struct Case
    {
        const char *name;
        bool enabled;                     // the agent's switch
        const char *messageId;            // the agent's MessageID
        // Any state here except Uninitialized makes the central manager's settings count instead
        // of the agent's: Staged with its switch off gives 84 although the agent's is on, and
        // Activated gives 89 although the agent's MessageID is None.
        const char *central;              // the central manager's State; nullptr: no settings
        bool centralEnabled;
        // Read in order, and the first entry that is pending or in progress decides: Complete,
        // Pending, InProgress gives 86, because Complete is passed over.
        std::vector<std::string> entries;
        int expected;
    };
    const Case cases[] = {
        {"switched off, two pending", false, "None", nullptr, false, {"Pending", "Pending"}, 84},
        {"switched on, empty queue", true, "None", nullptr, false, {}, 84},
        {"pending first", true, "None", nullptr, false, {"Complete", "Pending", "InProgress"}, 86},
        {"in progress before pending", true, "None", nullptr, false, {"InProgress", "Pending"}, 88},
        {"none pending, completed", true, "VelmQueuedUpdateCompleted", nullptr, false,
         {"Complete", "Expired", "Exception"}, 89},
        {"none pending, not marked completed", true, "None", nullptr, false, {"Complete"}, 87},
        {"central manager pending reboot", false, "VelmQueuedUpdateCompleted", "InstalledPendingReboot", true,
         {"Complete"}, 87},
        {"central manager activated", false, "None", "Activated", true, {"Complete"}, 89},
        {"central manager switched off", true, "None", "Staged", false, {"Pending"}, 84},
        {"central manager uninitialized: the agent's settings", true, "None", "Uninitialized", false,
         {"pending"}, 86},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        putSettings([&] {
            Json::Value m;
            m["EnableVelmQueuedUpdates"] = c.enabled;
            m["MessageID"] = c.messageId;
            return m;
        }());
        putServerSettings(c.central ? centralManagerSettings(c.central, c.centralEnabled) : Json::Value());
        queue(c.entries);
        // Without a new interface, the settings and status kept from the row before would reach
        // this one.
        freshInterface();
        // The central manager's settings as the synchronisation reads them.
        QString etag;
        mox->readNamespace(QStringLiteral("TalvServerSettings"), etag, false);
        restLog(true);
        EXPECT_EQ(mox->checkUpdateMode(), c.expected);
        EXPECT_EQ(mox->getQueuedUpdateStatus(), c.expected);
        // 84 is no queued-update state, even when the queue holds entries, as in the first row.
        EXPECT_EQ(mox->isVelmQueuedUpdateState(), c.expected >= 86 && c.expected <= 89);
        EXPECT_EQ(mox->hasVelmTaskQueueEntries(), !c.entries.empty());
        // The queue is read and counted even when switched off.
        EXPECT_GE(requests("GET", "/redfish/v1/updateService/updatetaskqueue/"), 1);
    }
    // The log covers all rows, so these lines need to come from only one of them; the first row,
    // for example, has two entries.
    EXPECT_TRUE(log->contains(QStringLiteral("Velm Task Queue contains 2 number of entries.")));
    EXPECT_TRUE(log->contains(QStringLiteral("Velm queued update flag is : 0 in quenby mode.")));
    EXPECT_TRUE(log->contains(QStringLiteral("Baseline URI empty is : false.")));
}

TEST_F(MOXInterfaceQueueTest, AnOlderControllerHasNoQueue)
{
    CMOXAdapter older(QString(), false, false);
    // The interface gets a pointer to the adapter, which is declared first and so outlives it.
    CMOXInterface interface(&older, false, false);
    restLog(true);
    EXPECT_EQ(interface.checkUpdateMode(), 85);
    EXPECT_FALSE(interface.isVelmQueuedUpdateState());
    EXPECT_EQ(restLog().size(), 0u);
}

// A reply of 200 whose body is not an object ends like an HTTP error: the status is 1, not a guess
// from the count.
TEST_F(MOXInterfaceQueueTest, AnUnreadableExpandedQueueGivesOne)
{
    struct Case
    {
        const char *name;
        int status;
        Json::Value body;
    };
    const Case cases[] = {
        {"not an object", 200, Json::Value("[1,2]")},
        {"server error", 500, Json::Value()},
        {"not found", 404, Json::Value()},
    };
    putSettings();
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        queue({"Complete", "Complete"});
        freshInterface();
        // The count is read; the expanded read that follows gets the answer of the case.
        Json::Value count;
        count["Members@odata.count"] = 2;
        // The 1 limits this answer to a single request, so the next GET of the same path meets the
        // script below.
        scriptAt("GET", kQueuePath, 200, 1, count);
        scriptAt("GET", kQueuePath, c.status, 0, c.body);
        EXPECT_EQ(mox->checkUpdateMode(), 1);
        EXPECT_EQ(mox->getQueuedUpdateStatus(), 1);
        // The count of 2 had already been read when the expanded read failed, so the queue still
        // counts as filled.
        EXPECT_TRUE(mox->hasVelmTaskQueueEntries());
        // The scripts would otherwise go on answering in the next case.
        sim(R"({"cmd":"restClearScripts"})");
    }
}

TEST_F(MOXInterfaceQueueTest, AQueueWhoseCountCannotBeReadIsNotEmpty)
{
    putSettings();
    for (const int status : {500, 404}) {
        SCOPED_TRACE(status);
        queue({"Pending"});
        freshInterface();
        scriptAt("GET", kQueuePath, status, 0, Json::Value());
        EXPECT_EQ(mox->checkUpdateMode(), 1) << "an unread queue taken for an empty one";
        EXPECT_EQ(mox->getQueuedUpdateStatus(), 1);
        sim(R"({"cmd":"restClearScripts"})");
    }
}

// The first check gives 86, which shows that the default settings have the switch on; the later
// exception therefore comes from the removed member alone.
TEST_F(MOXInterfaceQueueTest, AMissingSwitchRaisesAndKeepsTheStatus)
{
    putSettings();
    queue({"Pending"});
    EXPECT_EQ(mox->checkUpdateMode(), 86);
    Json::Value settings = document(kSettingsPath);
    settings.removeMember("EnableVelmQueuedUpdates");
    putResource(kSettingsPath.c_str(), settings);
    freshInterface();
    EXPECT_EQ(mox->getQueuedUpdateStatus(), 85);
    EXPECT_THROW(mox->checkUpdateMode(), std::runtime_error);
    EXPECT_EQ(mox->getQueuedUpdateStatus(), 85);
}

// Needs no interface, only the parsed document. A single object in Members counts as one entry,
// and entries with no State or one that is not text are passed over. 87 does not occur here, since
// telling it from 89 takes the settings.
TEST(MOXInterfaceQueueClassification, EntriesInOrder)
{
    struct Case
    {
        const char *json;
        int expected;
    };
    const Case cases[] = {
        {R"({"Members":[{"State":"Complete"},{"State":"INPROGRESS"},{"State":"Pending"}]})", 88},
        {R"({"Members":[{"State":"Expired"},{"State":"pending"},{"State":"InProgress"}]})", 86},
        {R"({"Members":{"State":"Pending"}})", 86},
        {R"({"Members":[{"@odata.id":"/redfish/v1/UpdateService/UpdateTaskQueue/1"},{"State":7}]})", 89},
        {R"({"Members":"Pending"})", 89},
        {R"({"Name":"queue"})", 89},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.json);
        const HSharedPtr object = CHIntent::fromJSONString(QString::fromLatin1(c.json));
        // Stops here on a document that does not parse, because the pointer is dereferenced next.
        ASSERT_TRUE(object);
        EXPECT_EQ(CMOXInterface::classifyTaskQueue(*object), c.expected);
    }
}

}  // namespace

#endif  // VEK_TESTBED
