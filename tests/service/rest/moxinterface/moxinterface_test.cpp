// CMOXInterface against the controller simulator, with the agent registered: the read-once
// cache, the creation of an empty namespace, the central manager's stop rules, the copies out,
// the whole-namespace writes, and the typed member reads and writes.
#include "moxinterface.h"

#include "registrationsimfixture.h"

#ifdef VEK_TESTBED

#include <QMetaType>

#include <json/reader.h>

#include <memory>
#include <stdexcept>

#include "moxadapter.h"

namespace {

// These paths need their final slash: requests() cuts off the last character unseen, so a path
// without one would lose a letter and match nothing. Their lower case is harmless, since both
// counting helpers ignore case.
const std::string kAgent = "/redfish/v1/systems/1/talvvek/";
const std::string kSettings = "/redfish/v1/systems/1/talvvek/settings/";
const std::string kInventory = "/redfish/v1/systems/1/talvvek/systeminventory/";
const std::string kServerSettings = "/redfish/v1/systems/1/talvserversettings/firmwaredriverbaselinesettings/";

// Each test starts with the agent registered and an empty request log, builds its own
// CMOXInterface on the shared adapter, and judges the cache by the requests that reach the
// simulator as well as by the values returned.
class MOXInterfaceTest : public RegistrationSimTest
{
protected:
    void SetUp() override
    {
        RegistrationSimTest::SetUp();
        if (HasFatalFailure())
            return;
        // The last argument is what the task queue test varies: its second adapter passes false
        // and gets no queue reads.
        adapter = std::make_unique<CMOXAdapter>(QString(), false, true);
        CTALVToolsNS agent = validAgent();
        CTALVToolsSettingsNS settings = validSettings();
        CTALVToolsSystemInventoryNS inventory;
        ASSERT_EQ(adapter->registerProvider(agent, settings, inventory, false), 0);
        // Drops the requests of the registration itself, so that the counts in the tests start
        // from zero.
        restLog(true);
    }
    void TearDown() override
    {
        // The adapter goes before the base fixture takes down the environment it was built in, the
        // reverse of SetUp.
        adapter.reset();
        RegistrationSimTest::TearDown();
    }
    // Counts by prefix, so gets(kAgent) would include the settings and inventory reads below it.
    // Use requests() where only the one resource is meant.
    int gets(const std::string &path) { return count(restLog(), "GET", QString::fromStdString(path)); }
    // The requests of that method on exactly that path (letter case ignored, slash optional).
    int requests(const std::string &method, const std::string &path)
    {
        // Both sides lose their final slash before the comparison, so ".../talvvek" and
        // ".../TalvVek/" both match kAgent while ".../talvvek/settings/" does not.
        const QString wanted = QString::fromStdString(path).chopped(1);
        int n = 0;
        for (const Json::Value &r : ofMethod(restLog(), method)) {
            QString p = QString::fromStdString(r["path"].asString());
            if (p.endsWith(QLatin1Char('/')))
                p.chop(1);
            n += p.compare(wanted, Qt::CaseInsensitive) == 0;
        }
        return n;
    }
    // Gives the body of the latest request of that method, or null when the log has none.
    Json::Value lastBody(const std::string &method)
    {
        const Json::Value of = ofMethod(restLog(), method);
        Json::Value body;
        if (!of.empty())
            body = of[of.size() - 1]["body"];
        // A body logged as text is parsed, so that callers can index its members in either case.
        if (body.isString()) {
            Json::Value parsed;
            const std::string text = body.asString();
            const std::unique_ptr<Json::CharReader> reader(Json::CharReaderBuilder().newCharReader());
            reader->parse(text.data(), text.data() + text.size(), &parsed, nullptr);
            return parsed;
        }
        return body;
    }
    std::unique_ptr<CMOXAdapter> adapter;
    // Handed to the cache's calls as their ETag argument; no test here checks its value.
    QString etag;
};

TEST_F(MOXInterfaceTest, ANamespaceIsReadOnceUntilInvalidated)
{
    // The GET count tells the three cases apart: two plain reads cost one, the read after an
    // invalidation makes it two, and the forced read makes it three although the namespace is
    // cached.
    CMOXInterface cache(adapter.get(), false, false);
    EXPECT_EQ(cache.readNamespace(QStringLiteral("Settings"), etag, false), 0);
    EXPECT_EQ(cache.readNamespace(QStringLiteral("Settings"), etag, false), 0);
    EXPECT_EQ(gets(kSettings), 1);
    cache.invalidateNamespace(QStringLiteral("Settings"));
    EXPECT_EQ(cache.readNamespace(QStringLiteral("Settings"), etag, false), 0);
    EXPECT_EQ(gets(kSettings), 2);
    EXPECT_EQ(cache.readNamespace(QStringLiteral("Settings"), etag, true), 0);
    EXPECT_EQ(gets(kSettings), 3);
    EXPECT_EQ(cache.getCachedNamespace(QStringLiteral("Settings")).getString(QStringLiteral("RequestStatus")),
              QStringLiteral("Idle"));
    // Other keys: nothing cached, nothing read.
    const CHIntent other = cache.getCachedNamespace(QStringLiteral("DeployResults"));
    EXPECT_EQ(other.memberCount(), 0);
    restLog(true);
    // The result is 0 even though nothing was fetched, so a caller cannot take 0 as proof that a
    // document is cached.
    EXPECT_EQ(cache.readNamespace(QStringLiteral("DeployResults"), etag, false), 0);
    EXPECT_EQ(restLog().size(), 0u);
}

TEST_F(MOXInterfaceTest, AnEmptyAgentNamespaceIsCreatedFromTheCache)
{
    CMOXInterface cache(adapter.get(), false, false);
    CTALVToolsNS agent = validAgent();
    // Differs from the default directory on purpose: the body checked below shows that the
    // creation does not send this value back.
    agent.setString(QStringLiteral("StagingDirectory"), QStringLiteral("/tmp/stagingdirectory"));
    ASSERT_EQ(cache.setTALVToolsNS(agent, etag), 0);
    // Only one GET gets the empty answer; a later one would see the simulator's own document
    // again.
    answer("GET", kAgent, 204, 1);
    restLog(true);
    EXPECT_EQ(cache.readNamespace(QStringLiteral("TALVVEK"), etag, false), 0);
    EXPECT_EQ(requests("PUT", kAgent), 1);
    const Json::Value body = lastBody("PUT");
    // No local agent document: the agent's own default staging directory, below the test root.
    EXPECT_EQ(body["StagingDirectory"].asString(), root->path(QStringLiteral("/opt/vek/tmp/stagingdirectory")).toStdString());
    // validAgent() does not set this member, so its presence shows that it was filled in on the
    // way to the controller.
    EXPECT_EQ(body["ServiceVersion"].asString(), "4.6.0.");
    restLog(true);
    EXPECT_EQ(cache.readNamespace(QStringLiteral("TALVVEK"), etag, false), 0);
    EXPECT_EQ(restLog().size(), 0u) << "counts as read";
}

TEST_F(MOXInterfaceTest, AFailedServerSettingsReadIsNotRepeatedWithoutForce)
{
    CMOXInterface cache(adapter.get(), false, false);
    answer("GET", kServerSettings, 500);
    EXPECT_EQ(cache.readNamespace(QStringLiteral("TalvServerSettings"), etag, false), 18);
    EXPECT_TRUE(cache.isServerSettingsRead());
    // The two flags differ here: a read was attempted, but it brought no document.
    EXPECT_FALSE(cache.isServerSettingsPresent());
    // The count is taken as found because a failing call may be sent more than once. What matters
    // is that it does not grow afterwards.
    const int first = gets(kServerSettings);
    EXPECT_GT(first, 0);
    // The failed attempt counts as the one read, so this returns 0 without a request, and
    // hasMember below finds nothing.
    EXPECT_EQ(cache.readNamespace(QStringLiteral("TalvServerSettings"), etag, false), 0);
    EXPECT_EQ(gets(kServerSettings), first);
    EXPECT_FALSE(cache.hasMember(QStringLiteral("TalvServerSettings"), QStringLiteral("InstallState"), etag));
    // Invalidation clears both flags and reads again.
    sim(R"({"cmd":"restClearScripts"})");
    // With the script cleared, the next GET reaches this document, which holds the member that
    // hasMember looks for.
    Json::Value put;
    put["cmd"] = "restResource";
    put["path"] = kServerSettings;
    put["document"]["InstallState"]["State"] = "Pending";
    simJson(put);
    // Without this the earlier failure would still count as read and the new document would stay
    // unseen.
    cache.invalidateNamespace(QStringLiteral("TalvServerSettings"));
    EXPECT_FALSE(cache.isServerSettingsRead());
    // hasMember does the read itself: the read flag was still false on the line before.
    EXPECT_TRUE(cache.hasMember(QStringLiteral("TalvServerSettings"), QStringLiteral("InstallState"), etag));
    EXPECT_TRUE(cache.isServerSettingsPresent());
}

TEST_F(MOXInterfaceTest, TheMiniImageStopsTheCentralManagerSync)
{
    // The last constructor argument selects the mini image; the other tests pass false.
    CMOXInterface cache(adapter.get(), false, true);
    // The stop is reported as success, so only the log line and the flags tell it from a real
    // read.
    EXPECT_EQ(cache.readNamespace(QStringLiteral("TalvServerSettings"), etag, false), 0);
    EXPECT_TRUE(log->contains(QStringLiteral(" In miniiso, PL sync stopped")));
    // Without a final slash this prefix covers the baseline settings and the task settings alike.
    EXPECT_EQ(gets("/redfish/v1/systems/1/talvserversettings"), 0);
    // Unlike a failed read, a stopped one does not mark the namespace as read.
    EXPECT_FALSE(cache.isServerSettingsRead());
    EXPECT_EQ(cache.readNamespace(QStringLiteral("pltasksettings"), etag, false), 0);
    EXPECT_FALSE(cache.isPLTaskSettingsManaged());
}

TEST_F(MOXInterfaceTest, TheCentralManagersTaskListIsReadOnceItManagesTheServer)
{
    const std::string tasks = "/redfish/v1/systems/1/talvserversettings/tasksettings/";
    Json::Value document;
    // A reference into the document, so the members set through it are part of what putResource
    // sends.
    Json::Value &task = document["TaskSettings"][0]["Properties"];
    task["BaselineSettings"]["Type"] = "bios";
    task["BaselineSettings"]["Order"] = 1;
    task["TaskResults"]["TaskState"] = "Running";
    putResource(tasks.c_str(), document);
    CMOXInterface cache(adapter.get(), false, false);
    // Not the central manager's server: nothing to fetch.
    EXPECT_TRUE(cache.getHIntentList(QStringLiteral("pltasksettings"), QStringLiteral("TaskSettings"), etag).isEmpty());
    EXPECT_EQ(gets(tasks), 0);
    EXPECT_FALSE(cache.isPLTaskSettingsManaged());

    // The service root is read, changed and put back, so its other members survive. The cache
    // built earlier notices the new manager, which shows that the decision is not fixed at
    // construction or by the first read.
    Json::Value serviceRoot = resource("/redfish/v1/");
    serviceRoot["Oem"]["Talve"]["Manager"][0]["ExternalManager"] = "TALVE Palisar";
    putResource("/redfish/v1/", serviceRoot);
    // A failed read is tried again by the next one.
    answer("GET", tasks, 500);
    // Here a failure does not count as read, in contrast to the server settings: the next call
    // goes to the controller again.
    EXPECT_EQ(cache.readNamespace(QStringLiteral("pltasksettings"), etag, false), 18);
    EXPECT_FALSE(cache.isPLTaskSettingsManaged());
    sim(R"({"cmd":"restClearScripts"})");
    // The failed requests are the base line; the list read may add exactly one GET to it, and the
    // repeated read none.
    const int failed = gets(tasks);
    EXPECT_GT(failed, 0);
    const HIntentList list =
        cache.getHIntentList(QStringLiteral("pltasksettings"), QStringLiteral("TaskSettings"), etag);
    // Fatal, because first() on an empty list is not allowed; the check on the properties pointer
    // guards its later use in the same way.
    ASSERT_EQ(list.size(), 1);
    const HSharedPtr properties = list.first()->getHIntent(QStringLiteral("Properties"));
    ASSERT_TRUE(properties);
    EXPECT_EQ(properties->getHIntent(QStringLiteral("BaselineSettings"))->getString(QStringLiteral("Type")),
              QStringLiteral("bios"));
    EXPECT_EQ(properties->getHIntent(QStringLiteral("TaskResults"))->getString(QStringLiteral("TaskState")),
              QStringLiteral("Running"));
    EXPECT_TRUE(cache.isPLTaskSettingsManaged());
    EXPECT_EQ(gets(tasks), failed + 1);
    // Read once: later reads come from the cache.
    cache.getHIntentList(QStringLiteral("pltasksettings"), QStringLiteral("TaskSettings"), etag);
    EXPECT_EQ(gets(tasks), failed + 1);
}

TEST_F(MOXInterfaceTest, CopiesOutAndWholeWrites)
{
    CMOXInterface cache(adapter.get(), false, false);
    // The inventory getter before a read that worked: 1, its argument untouched.
    answer("GET", kInventory, 500);
    CTALVToolsSystemInventoryNS inventory;
    // The marker reveals what the getter does to its argument: it survives the failed call, and it
    // vanishes with the successful one because the content is replaced, not merged.
    inventory.setString(QStringLiteral("Marker"), QStringLiteral("kept"));
    EXPECT_EQ(cache.getTALVToolsSystemInventoryNS(inventory, etag, false), 1);
    EXPECT_EQ(inventory.getString(QStringLiteral("Marker")), QStringLiteral("kept"));
    sim(R"({"cmd":"restClearScripts"})");
    EXPECT_EQ(cache.getTALVToolsSystemInventoryNS(inventory, etag, false), 0);
    EXPECT_FALSE(inventory.hasMember(QStringLiteral("Marker")));

    CTALVToolsNS agent;
    ASSERT_EQ(cache.getTALVToolsNS(agent, etag, false), 0);
    EXPECT_EQ(agent.getString(QStringLiteral("ServiceVersion")), QStringLiteral("4.6.0."));
    // A refused write leaves the cache as the controller has it.
    CTALVToolsNS changed = agent;
    changed.setString(QStringLiteral("Mode"), QStringLiteral("autostage"));
    // This is the real change, from 5 to 60; the mode already had its value from the registration.
    changed.setInt(QStringLiteral("PollingIntervalInMinutes"), 60);
    answer("PUT", kAgent, 400);
    EXPECT_EQ(cache.setTALVToolsNS(changed, etag), 21);
    // The cache still holds 5 after the refused PUT. Had it taken 60 early, readers would see a
    // value the controller never accepted.
    EXPECT_EQ(cache.getCachedNamespace(QStringLiteral("TALVVEK")).getInt(QStringLiteral("PollingIntervalInMinutes")), 5);
    sim(R"({"cmd":"restClearScripts"})");
    EXPECT_EQ(cache.setTALVToolsNS(changed, etag), 0);
    CTALVToolsNS after;
    EXPECT_EQ(cache.getTALVToolsNS(after, etag, false), 0);
    EXPECT_EQ(after.getInt(QStringLiteral("PollingIntervalInMinutes")), 60);
    // A settings object that fails the check is not sent.
    restLog(true);
    // A default-constructed object lacks the members that validSettings() fills in, so the check
    // fails with 1 before a request is made.
    EXPECT_EQ(cache.setTALVToolsSettingsNS(CTALVToolsSettingsNS(), etag), 1);
    EXPECT_EQ(requests("PUT", kSettings), 0);
    // Clearing is a write as well: the inventory goes to the controller in one PUT.
    EXPECT_EQ(cache.clearSystemInventory(), 0);
    EXPECT_EQ(requests("PUT", kInventory), 1);
}

TEST_F(MOXInterfaceTest, TheTaskQueueIsReadEveryTimeOnlyOnTier10)
{
    CMOXInterface cache(adapter.get(), false, false);
    cache.readNamespace(QStringLiteral("updatetaskqueue"), etag, false);
    // Neither call forces a read, yet both send a GET, so the queue never comes from the cache on
    // this adapter.
    cache.readNamespace(QStringLiteral("updatetaskqueue"), etag, false);
    EXPECT_EQ(gets("/redfish/v1/updateService/updatetaskqueue"), 2);
    CMOXAdapter older(QString(), false, false);
    CMOXInterface olderCache(&older, false, false);
    // Cleared after the second adapter is built, so that nothing its construction may have sent is
    // counted.
    restLog(true);
    EXPECT_EQ(olderCache.readNamespace(QStringLiteral("updatetaskqueue"), etag, false), 0);
    EXPECT_EQ(restLog().size(), 0u);
}

TEST_F(MOXInterfaceTest, TypedReadsRaiseTheirTexts)
{
    CMOXInterface cache(adapter.get(), false, false);
    EXPECT_EQ(cache.getString(QStringLiteral("TALVVEK"), QStringLiteral("Mode"), etag), QStringLiteral("autostage"));
    EXPECT_EQ(cache.getInteger(QStringLiteral("TALVVEK"), QStringLiteral("PollingIntervalInMinutes"), etag), 5);
    EXPECT_FALSE(cache.getBool(QStringLiteral("Settings"), QStringLiteral("RebootAllowed"), etag));
    // Counted with requests(), since the read of Settings just above lies below the agent's path
    // and gets() would include it.
    EXPECT_EQ(requests("GET", kAgent), 1) << "one GET for both agent reads";
    // Turns the outcome of a read into text, so that exceptions and their absence are compared in
    // the same way. An exception not derived from std::runtime_error would pass through and fail
    // the test.
    const auto text = [&](auto read) -> std::string {
        try {
            read();
        } catch (const std::runtime_error &e) {
            return e.what();
        }
        return "no exception";
    };
    // Mode holds the string "autostage", so asking for an integer finds the member but not the
    // type.
    EXPECT_EQ(text([&] { cache.getInteger(QStringLiteral("TALVVEK"), QStringLiteral("Mode"), etag); }),
              "Type mismatch when reading field Mode from Velm");
    EXPECT_EQ(text([&] { cache.getDouble(QStringLiteral("TALVVEK"), QStringLiteral("Absent"), etag); }),
              "Field Absent is missing while reading from Velm");
    CHIntent object;
    object.setString(QStringLiteral("S"), QStringLiteral("x"));
    EXPECT_EQ(text([&] { CMOXInterface::readField(object, QStringLiteral("S"), QMetaType::QString); }), "no exception");
    // Absent objects and lists come back as null or empty, while an absent scalar, as with
    // getDouble above, raises an exception.
    EXPECT_FALSE(cache.getHIntent(QStringLiteral("Settings"), QStringLiteral("Absent"), etag));
    EXPECT_TRUE(cache.getHIntent(QStringLiteral("Settings"), QStringLiteral("RebootOptions"), etag));
    EXPECT_TRUE(cache.getStringList(QStringLiteral("Settings"), QStringLiteral("Absent"), etag).isEmpty());

    // An unreachable namespace gives the default without an exception.
    CMOXInterface fresh(adapter.get(), false, false);
    // The providers are dropped after the new cache is built but before its first read. The older
    // cache would not do here, as it already holds both namespaces.
    sim(R"({"cmd":"restProviders","drop":true})");
    EXPECT_EQ(text([&] { EXPECT_FALSE(fresh.getBool(QStringLiteral("Settings"), QStringLiteral("Absent"), etag)); }),
              "no exception");
    // Mode would raise a type mismatch if the namespace had been read, so the 0 shows that the
    // failed read is handled before the member is looked at.
    EXPECT_EQ(fresh.getInteger(QStringLiteral("TALVVEK"), QStringLiteral("Mode"), etag), 0);
    EXPECT_TRUE(fresh.getHIntentList(QStringLiteral("TALVVEK"), QStringLiteral("Mode"), etag).isEmpty());
}

TEST_F(MOXInterfaceTest, MemberWritesSkipUnchangedScalarsAndRoutePerNamespace)
{
    CMOXInterface cache(adapter.get(), false, false);
    // Both namespaces are read first, so that the writes have cached values to compare with and
    // these GETs are cleared from the log.
    ASSERT_EQ(cache.readNamespace(QStringLiteral("Settings"), etag, false), 0);
    ASSERT_EQ(cache.readNamespace(QStringLiteral("SystemInventory"), etag, false), 0);
    restLog(true);
    EXPECT_EQ(cache.setString(QStringLiteral("Settings"), QStringLiteral("RequestStatus"), QStringLiteral("Idle"), etag), 0);
    // An absent member compares as its type's default: false and 0 count as unchanged, so nothing
    // is sent and the members are not created.
    EXPECT_EQ(cache.setBool(QStringLiteral("Settings"), QStringLiteral("AbsentFlag"), false, etag), 0);
    EXPECT_EQ(cache.setInteger(QStringLiteral("Settings"), QStringLiteral("AbsentCount"), 0, etag), 0);
    EXPECT_EQ(cache.setString(QStringLiteral("updatetaskqueue"), QStringLiteral("X"), QStringLiteral("y"), etag), 0);
    // (The task queue is read, never written.)
    EXPECT_TRUE(writes(restLog()).isEmpty()) << writes(restLog()).join(QLatin1Char(' ')).toStdString();

    EXPECT_EQ(cache.setString(QStringLiteral("Settings"), QStringLiteral("RequestStatus"), QStringLiteral("Pending"), etag), 0);
    EXPECT_EQ(requests("PATCH", kSettings), 1);
    Json::Value patch = lastBody("PATCH");
    // Only the changed member travels, so the PATCH leaves the rest of the settings alone.
    EXPECT_EQ(patch.size(), 1u);
    EXPECT_EQ(patch["RequestStatus"].asString(), "Pending");
    EXPECT_EQ(resource(kSettings)["RequestStatus"].asString(), "Pending");

    restLog(true);
    // The same call takes another route for the inventory: a PUT instead of a PATCH.
    EXPECT_EQ(cache.setString(QStringLiteral("SystemInventory"), QStringLiteral("NodeStatus"), QStringLiteral("Ok"), etag), 0);
    EXPECT_EQ(requests("PUT", kInventory), 1);
    EXPECT_EQ(requests("PATCH", kInventory), 0);
    EXPECT_EQ(resource(kInventory)["NodeStatus"].asString(), "Ok");

    // Objects are always sent.
    restLog(true);
    HSharedPtr options(new CHIntent);
    options->setBool(QStringLiteral("Rewrite"), true);
    EXPECT_EQ(cache.setHIntent(QStringLiteral("Settings"), QStringLiteral("InstallationOptions"), options, etag), 0);
    // The second call passes the very same object and still sends a PATCH, which makes two; a
    // scalar would have been skipped.
    EXPECT_EQ(cache.setHIntent(QStringLiteral("Settings"), QStringLiteral("InstallationOptions"), options, etag), 0);
    EXPECT_EQ(requests("PATCH", kSettings), 2);
    EXPECT_TRUE(lastBody("PATCH")["InstallationOptions"]["Rewrite"].asBool());
}

TEST_F(MOXInterfaceTest, AFailedMemberWriteIsSentAgain)
{
    CMOXInterface cache(adapter.get(), false, false);
    // The first write has to use up all three refusals. Were one left over, the later write would
    // meet it and need more than the single PATCH expected.
    answer("PATCH", kSettings, 400, 3);
    EXPECT_EQ(cache.setString(QStringLiteral("Settings"), QStringLiteral("RequestStatus"), QStringLiteral("Pending"), etag), 21);
    // The refused value must not stay in the cache. If "Pending" were kept, the next setString
    // would look unchanged and be skipped, and the controller would stay on "Idle".
    EXPECT_EQ(cache.getString(QStringLiteral("Settings"), QStringLiteral("RequestStatus"), etag), QStringLiteral("Idle"));
    restLog(true);
    EXPECT_EQ(cache.setString(QStringLiteral("Settings"), QStringLiteral("RequestStatus"), QStringLiteral("Pending"), etag), 0);
    EXPECT_EQ(requests("PATCH", kSettings), 1);
    EXPECT_EQ(resource(kSettings)["RequestStatus"].asString(), "Pending");
}

}  // namespace

#endif  // VEK_TESTBED
