// CMOXAdapter's namespace resources: the key-to-URI table of both generations, the one-member
// PATCH objects, and against the controller simulator the class-checked reads, the whole and
// one-member writes, the update task queue and the virtual-media lookup.
#include "moxadapter.h"

#include "moxadaptersimfixture.h"

#ifdef VEK_TESTBED

#include "constants.h"
#include "ctalvtoolsns.h"
#include "ctalvtoolssettingsns.h"
#include "cvelmtaskqueuens.h"

#include <QMap>

namespace {

HSharedPtr parsed(const char *json)
{
    return CHIntent::fromJSONString(QString::fromUtf8(json));
}

// A valid agent namespace document.
const char kAgentDocument[] =
    R"({"PollingIntervalInMinutes":60,"StagingDirectory":"/scratch","Mode":"ondemand","OperationRequestor":"OS Administrator"})";

class MOXAdapterNamespacesTest : public MOXAdapterSimTest
{
protected:
    // A provider that owns both namespace roots of the Tier10 tree, posted through the adapter.
    void registerProvider(CMOXAdapter &adapter)
    {
        const HSharedPtr provider = parsed(R"({"Name":"VEK","Resources":[{"href":"/redfish/v1/systems/1/talvvek/"},)"
                                           R"({"href":"/redfish/v1/systems/1/talvserversettings/"}]})");
        ASSERT_TRUE(provider);
        QByteArray response;
        QString etag;
        ASSERT_EQ(adapter.performOperation(QStringLiteral("rawpost"), QStringLiteral("/redfish/v1/Providers/"), response,
                                           etag, *provider),
                  0);
    }
};

// An adapter takes its lock file beside the application: under a test root like every other.
class MOXAdapterNamespaceUris : public VekTest
{
};

TEST_F(MOXAdapterNamespaceUris, EveryKeyOnBothSets)
{
    const CMOXAdapter tier10(QString(), false, true);
    const CMOXAdapter older(QString(), false, false);
    const struct
    {
        const char *key;
        const char *settingsKey;
        const char *tier10;
        const char *older;
    } cases[] = {
        {"", "", "/redfish/v1/systems/1/talvvek/", "/rest/v1/systems/1/talvvek"},
        {"settings", "", "/redfish/v1/systems/1/talvvek/settings/", "/rest/v1/systems/1/talvvek/settings"},
        {"tasksettings", "", "/redfish/v1/systems/1/talvvek/tasksettings/", "/rest/v1/systems/1/talvvek/tasksettings"},
        {"systeminventory", "", "/redfish/v1/systems/1/talvvek/systeminventory/",
         "/rest/v1/systems/1/talvvek/systeminventory"},
        {"talvserversettings", "", "/redfish/v1/systems/1/talvserversettings/", "/rest/v1/systems/1/talvserversettings"},
        {"talvserversettings", "firmwaredriverbaselinesettings",
         "/redfish/v1/systems/1/talvserversettings/firmwaredriverbaselinesettings/",
         "/rest/v1/systems/1/talvserversettings/firmwaredriverbaselinesettings"},
        {"talvserversettings", "pltasksettings", "/redfish/v1/systems/1/talvserversettings/tasksettings/",
         "/rest/v1/systems/1/talvserversettings/tasksettings"},
        {"talvserversettings", "PLTaskSettings", "/redfish/v1/systems/1/talvserversettings/tasksettings/",
         "/rest/v1/systems/1/talvserversettings/tasksettings"},
        {"talvserversettings", "other", "/redfish/v1/systems/1/talvserversettings/other/",
         "/rest/v1/systems/1/talvserversettings/other"},
        {"updatetaskqueue", "", "/redfish/v1/updateService/updatetaskqueue/", "/redfish/v1/updateService/updatetaskqueue/"},
        {"deployresult", "ignored", "/redfish/v1/systems/1/talvvek/deployresult/", "/rest/v1/systems/1/talvvek/deployresult"},
        // Keys are compared with their letter case: the capitalised words are plain segments.
        {"Settings", "", "/redfish/v1/systems/1/talvvek/Settings/", "/rest/v1/systems/1/talvvek/Settings"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(std::string(c.key) + " " + c.settingsKey);
        EXPECT_EQ(tier10.namespaceUri(QLatin1String(c.key), QLatin1String(c.settingsKey)), QLatin1String(c.tier10));
        EXPECT_EQ(older.namespaceUri(QLatin1String(c.key), QLatin1String(c.settingsKey)), QLatin1String(c.older));
    }
}

TEST(MOXAdapterPatchObject, OneMemberOfEachKind)
{
    CHIntent source;
    source.setBool(QStringLiteral("B"), true);
    source.setInt(QStringLiteral("I"), 7);
    source.setDouble(QStringLiteral("D"), 2.5);
    source.setString(QStringLiteral("S"), QStringLiteral("text"));
    source.setLongLong(QStringLiteral("L"), 1LL << 40);
    HSharedPtr child(new CHIntent(QStringLiteral("CVEKSchedule")));
    child->enableActiveRecord();
    child->setLongLong(QLatin1String(CHIntent::IdMember), 5);
    child->setString(QStringLiteral("DateTime"), QStringLiteral("x"));
    source.setHIntent(QStringLiteral("O"), child, false);
    source.setHIntentList(QStringLiteral("OL"), HIntentList{child}, false);
    ASSERT_EQ(source.getHIntent(QStringLiteral("O"))->getLongLong(QLatin1String(CHIntent::IdMember)), 5);

    const struct
    {
        const char *member;
        PatchValueKind kind;
    } cases[] = {{"B", PatchBool},     {"I", PatchInt},      {"D", PatchDouble},        {"S", PatchString},
                 {"L", PatchLongLong}, {"O", PatchObject}, {"OL", PatchObjectList}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.member);
        CHIntent target;
        ASSERT_TRUE(CMOXAdapter::buildPatchObject(source, target, QLatin1String(c.member), c.kind));
        EXPECT_EQ(target.memberNames(), QStringList{QLatin1String(c.member)});
        EXPECT_EQ(target.getStringValue(QLatin1String(c.member)), source.getStringValue(QLatin1String(c.member)));
    }
    CHIntent target;
    ASSERT_TRUE(CMOXAdapter::buildPatchObject(source, target, QStringLiteral("O"), PatchObject));
    EXPECT_EQ(target.getHIntent(QStringLiteral("O"))->getString(QStringLiteral("DateTime")), QStringLiteral("x"));
    EXPECT_EQ(target.getHIntent(QStringLiteral("O"))->getLongLong(QLatin1String(CHIntent::IdMember)), -1)
        << "a copy with reset ids";
    EXPECT_EQ(source.getHIntent(QStringLiteral("O"))->getLongLong(QLatin1String(CHIntent::IdMember)), 5);
    ASSERT_TRUE(CMOXAdapter::buildPatchObject(source, target, QStringLiteral("OL"), PatchObjectList));
    EXPECT_EQ(target.getHIntentList(QStringLiteral("OL")).first()->getLongLong(QLatin1String(CHIntent::IdMember)), -1);

    CHIntent untouched;
    EXPECT_FALSE(CMOXAdapter::buildPatchObject(source, untouched, QStringLiteral("absent"), PatchString));
    EXPECT_FALSE(CMOXAdapter::buildPatchObject(source, untouched, QStringLiteral("S"), static_cast<PatchValueKind>(7)));
    EXPECT_FALSE(untouched.hasMembers());
}

TEST_F(MOXAdapterNamespacesTest, ClassCheckedReads)
{
    CMOXAdapter adapter(QString(), false, true);
    CTALVToolsNS agent;
    agent.setString(QStringLiteral("Marker"), QStringLiteral("mine"));
    QString etag;
    // No provider owns the agent root yet: 404.
    EXPECT_EQ(adapter.getVEKNamespace(agent, etag), 72);
    EXPECT_TRUE(log->contains(QStringLiteral("Failed to get data from vek name space")));
    EXPECT_FALSE(adapter.fetchVEKNamespace(etag));
    CTALVToolsSettingsNS settings;
    EXPECT_EQ(adapter.getVEKSettings(settings, etag), 1) << "404 on the settings is a plain failure";
    EXPECT_TRUE(log->contains(QStringLiteral("Failed to get data from vek settings name space")));

    // Registered: the namespace exists and holds nothing yet (204).
    registerProvider(adapter);
    EXPECT_EQ(adapter.getVEKNamespace(agent, etag), 20);
    EXPECT_EQ(adapter.getVEKSettings(settings, etag), 20);
    EXPECT_EQ(agent.getString(QStringLiteral("Marker")), QStringLiteral("mine"));

    // A whole write that fails the class check sends nothing.
    restLog(true);
    CTALVToolsNS invalid;
    EXPECT_EQ(adapter.putVEKNamespace(invalid, etag), 1);
    EXPECT_TRUE(log->contains(QStringLiteral("Failed to put into talvvek name space")));
    EXPECT_EQ(restLog().size(), 0u);

    // A valid one is written, read back, and read as the class.
    CTALVToolsNS valid;
    valid = *parsed(kAgentDocument);
    etag.clear();
    EXPECT_EQ(adapter.putVEKNamespace(valid, etag), 0);
    EXPECT_FALSE(etag.isEmpty());
    const Json::Value log = restLog();
    ASSERT_EQ(log.size(), 2u);
    EXPECT_EQ(log[0]["method"].asString(), "PUT");
    EXPECT_EQ(log[0]["path"].asString(), "/redfish/v1/systems/1/talvvek/");
    EXPECT_EQ(log[1]["method"].asString(), "GET");
    EXPECT_EQ(adapter.getVEKNamespace(agent, etag), 0);
    EXPECT_EQ(agent.getString(QStringLiteral("Mode")), QStringLiteral("ondemand"));
    EXPECT_FALSE(agent.hasMember(QStringLiteral("Marker")));
    EXPECT_TRUE(adapter.fetchVEKNamespace(etag));

    // A document that fails the check: 1, the caller's object as it was.
    putResource("/redfish/v1/systems/1/talvvek/", parseJson(R"({"PollingIntervalInMinutes":1})"));
    EXPECT_EQ(adapter.getVEKNamespace(agent, etag), 1);
    EXPECT_EQ(agent.getString(QStringLiteral("Mode")), QStringLiteral("ondemand"));
}

TEST_F(MOXAdapterNamespacesTest, OneMemberWrites)
{
    CMOXAdapter adapter(QString(), false, true);
    registerProvider(adapter);
    CTALVToolsSettingsNS source;
    HSharedPtr schedule(new CHIntent(QStringLiteral("CVEKSchedule")));
    schedule->enableActiveRecord();
    schedule->setLongLong(QLatin1String(CHIntent::IdMember), 9);
    schedule->setString(QStringLiteral("DateTime"), QStringLiteral("2026-12-27T10:00:00"));
    source.setHIntent(QStringLiteral("Schedule"), schedule, false);
    source.setString(QStringLiteral("RequestStatus"), QStringLiteral("Staging"));

    restLog(true);
    QString etag;
    EXPECT_EQ(adapter.patchVEKSettingsMember(source, QStringLiteral("Absent"), PatchString, etag), 1);
    EXPECT_EQ(adapter.patchVEKSettingsMember(source, QStringLiteral("RequestStatus"), static_cast<PatchValueKind>(7), etag),
              1);
    EXPECT_EQ(restLog().size(), 0u) << "nothing sent";

    EXPECT_EQ(adapter.patchVEKSettingsMember(source, QStringLiteral("Schedule"), PatchObject, etag), 0);
    Json::Value patches = ofMethod(restLog(true), "PATCH");
    ASSERT_EQ(patches.size(), 1u);
    EXPECT_EQ(patches[0]["path"].asString(), "/redfish/v1/systems/1/talvvek/settings/");
    EXPECT_EQ(patches[0]["body"].asString(), R"({"Schedule":{"DateTime":"2026-12-27T10:00:00"}})");
    EXPECT_EQ(resource("/redfish/v1/systems/1/talvvek/settings/")["Schedule"]["DateTime"].asString(),
              "2026-12-27T10:00:00");

    // The central manager's resources: the baseline settings and the task settings.
    EXPECT_EQ(adapter.patchBaselineSettingsMember(source, QStringLiteral("RequestStatus"), PatchString, etag), 0);
    EXPECT_EQ(adapter.patchPLTaskSettings(source, etag), 0);
    patches = ofMethod(restLog(), "PATCH");
    ASSERT_EQ(patches.size(), 2u);
    EXPECT_EQ(patches[0]["path"].asString(), "/redfish/v1/systems/1/talvserversettings/firmwaredriverbaselinesettings/");
    EXPECT_EQ(patches[1]["path"].asString(), "/redfish/v1/systems/1/talvserversettings/tasksettings/");
    CHIntent baseline;
    EXPECT_EQ(adapter.getBaselineSettings(baseline, etag), 0);
    EXPECT_EQ(baseline.getString(QStringLiteral("RequestStatus")), QStringLiteral("Staging"));
    CHIntent tasks;
    EXPECT_EQ(adapter.getPLTaskSettings(tasks, etag), 0);
    EXPECT_TRUE(tasks.hasMember(QStringLiteral("Schedule")));
    CHIntent inventory;
    EXPECT_EQ(adapter.getSystemInventory(inventory, etag), 20) << "empty until written";
    EXPECT_TRUE(log->contains(QStringLiteral("Reading from SystemInventory MOX")));
}

TEST_F(MOXAdapterNamespacesTest, UpdateTaskQueue)
{
    CVELMTaskQueueNS queue;
    queue.setString(QStringLiteral("Marker"), QStringLiteral("mine"));
    QString etag;
    {
        CMOXAdapter older(QString(), false, false);
        restLog(true);
        EXPECT_EQ(older.getVelmTaskQueue(queue, etag), 0);
        EXPECT_EQ(restLog().size(), 0u);
        EXPECT_TRUE(log->contains(QStringLiteral("Skip reading Velm Task Queue as system is not a Tier10 system")));
        EXPECT_EQ(queue.getString(QStringLiteral("Marker")), QStringLiteral("mine"));
    }
    CMOXAdapter adapter(QString(), false, true);
    EXPECT_EQ(adapter.getVelmTaskQueue(queue, etag), 0);
    EXPECT_EQ(queue.getInt(JSON_MEMBERS_COUNT), 0);
    EXPECT_FALSE(queue.hasMember(QStringLiteral("Marker")));

    const HSharedPtr entry = parsed(R"({"Name":"fw","State":"Pending"})");
    QByteArray response;
    ASSERT_EQ(adapter.performOperation(QStringLiteral("rawpost"), QStringLiteral("/redfish/v1/UpdateService/UpdateTaskQueue/"),
                                       response, etag, *entry),
              0);
    EXPECT_EQ(adapter.getVelmTaskQueue(queue, etag), 0);
    EXPECT_EQ(queue.getInt(JSON_MEMBERS_COUNT), 1);
    HSharedPtr expanded;
    ASSERT_EQ(adapter.getResource(QStringLiteral("/redfish/v1/UpdateService/UpdateTaskQueue/?$expand=."), expanded, etag), 0);
    expanded->convertToList(QStringLiteral("Members"));
    const HIntentList members = expanded->getHIntentList(QStringLiteral("Members"));
    ASSERT_EQ(members.size(), 1);
    EXPECT_EQ(members.first()->getString(QStringLiteral("State")), QStringLiteral("Pending"));

    answerAlways("GET", "/redfish/v1/updateService/updatetaskqueue/", 500);
    EXPECT_EQ(adapter.getVelmTaskQueue(queue, etag), 18);
    EXPECT_TRUE(log->contains(QStringLiteral("Failed to get data from velm task queue name space")));
    EXPECT_EQ(queue.getInt(JSON_MEMBERS_COUNT), 1);
}

TEST_F(MOXAdapterNamespacesTest, VirtualMediaLookupPerMediaType)
{
    CMOXAdapter adapter(QString(), false, true);
    QString uri;
    EXPECT_EQ(adapter.getVirtualMediaUri(uri, QStringLiteral("dvd")), 0);
    EXPECT_EQ(uri, QStringLiteral("/redfish/v1/Managers/1/VirtualMedia/2/"));
    EXPECT_EQ(adapter.getVirtualMediaUri(uri, QStringLiteral("Floppy")), 0);
    EXPECT_EQ(uri, QStringLiteral("/redfish/v1/Managers/1/VirtualMedia/1/")) << "another drive for another type";

    restLog(true);
    EXPECT_EQ(adapter.getVirtualMediaUri(uri, QStringLiteral("DVD")), 0);
    EXPECT_EQ(uri, QStringLiteral("/redfish/v1/Managers/1/VirtualMedia/2/"));
    EXPECT_EQ(restLog().size(), 0u) << "kept for the process";

    // No drive takes the type: 1, the URI as it was.
    QString none;
    EXPECT_EQ(adapter.getVirtualMediaUri(none, QStringLiteral("Tape")), 1);
    EXPECT_TRUE(none.isEmpty());

    // A failed GET skips only its resource; a failed Managers GET is the result.
    CMOXAdapter other(QString(), false, true);
    answerAlways("GET", "/redfish/v1/Managers/1/VirtualMedia/1/", 500);
    EXPECT_EQ(other.getVirtualMediaUri(uri, QStringLiteral("cd")), 0);
    EXPECT_EQ(uri, QStringLiteral("/redfish/v1/Managers/1/VirtualMedia/2/"));
    EXPECT_EQ(other.getVirtualMediaUri(none, QStringLiteral("floppy")), 1) << "the drive that failed is skipped";
    answerAlways("GET", "/redfish/v1/Managers/", 404);
    EXPECT_EQ(other.getVirtualMediaUri(none, QStringLiteral("usbstick")), 72);
    EXPECT_TRUE(none.isEmpty());
}

TEST(MOXAdapterVirtualMediaWalk, DocumentsWithoutTheLinks)
{
    // Managers with a single member object, one without "@odata.id", one without VirtualMedia.
    const HSharedPtr managers = parsed(R"({"Members":{"@odata.id":"/m/1"}})");
    QMap<QString, HSharedPtr> tree;
    tree.insert(QStringLiteral("/m/1"), parsed(R"({"VirtualMedia":{"@odata.id":"/m/1/vm"}})"));
    tree.insert(QStringLiteral("/m/1/vm"), parsed(R"({"Members":[{"x":1},{"@odata.id":"/m/1/vm/a"}]})"));
    tree.insert(QStringLiteral("/m/1/vm/a"), parsed(R"({"MediaTypes":["CD","dVd"]})"));
    QStringList reads;
    const CMOXAdapter::ResourceReader read = [&](const QString &uri, HSharedPtr &document) {
        reads.append(uri);
        if (!tree.contains(uri))
            return 72;
        document = tree.value(uri);
        return 0;
    };
    QString found;
    EXPECT_EQ(CMOXAdapter::walkVirtualMedia(managers, QStringLiteral("DVD"), read, found), 0);
    EXPECT_EQ(found, QStringLiteral("/m/1/vm/a"));
    EXPECT_EQ(reads, (QStringList{"/m/1", "/m/1/vm", "/m/1/vm/a"}));

    found.clear();
    tree.insert(QStringLiteral("/m/1"), parsed(R"({"Name":"no media"})"));
    EXPECT_EQ(CMOXAdapter::walkVirtualMedia(managers, QStringLiteral("DVD"), read, found), 0);
    EXPECT_TRUE(found.isEmpty());
    EXPECT_EQ(CMOXAdapter::walkVirtualMedia(HSharedPtr(), QStringLiteral("DVD"), read, found), 0);
    EXPECT_EQ(CMOXAdapter::walkVirtualMedia(parsed(R"({"Members":[{"@odata.id":"/gone"}]})"), QStringLiteral("DVD"),
                                            read, found),
              72);
}

}  // namespace

#endif  // VEK_TESTBED
