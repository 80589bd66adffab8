// CVEKMetadataInterface's provider assurance and the copy of the controller's namespaces into
// the local documents, against the controller simulator: the first run from the initial-value
// files, local changes the controller has not taken reaching it as their members (never a
// registration or a whole document over another writer's values), an invalid controller copy
// replaced by the local document, failed reads that keep the local documents, the central
// manager's settings; and the initial-value files themselves.
#include "vekmetadatainterface.h"

#include "metadatasimfixture.h"

#ifdef VEK_TESTBED

#include <QFile>

namespace {

// Each test compares three things after a call on the metadata object: the local JSON documents
// under /opt/vek/vital, the resources the simulated controller holds, and the log of requests that
// reached it. Most tests let registerFirstRun() bring both sides into step, change one side behind
// the other's back, synchronise, and then check which side won and by which kind of request.
// Scripted answers and the request log persist between steps, so a test clears them with
// restClearScripts and restLog(true) before the part it measures. Three bookkeeping members carry
// the local state: isWriteSynced marks a whole document, unsyncedMembers lists single members
// still to be sent, and etag ties the copy to the controller's.
const QString kAgentDoc = QStringLiteral("CVEKData");
const QString kSettingsDoc = QStringLiteral("CVEKSettingsData");
const QString kInventoryDoc = QStringLiteral("CSystemInventory");
const QString kServerDoc = QStringLiteral("CPLData");

class MetadataSyncTest : public MetadataSimTest
{
protected:
    // A valid copy of the settings document on the controller, with this request status.
    void putControllerSettings(const char *status)
    {
        // Starting from the resource as it stands keeps every other member valid, so a following
        // synchronisation takes the copy instead of treating it as invalid.
        Json::Value settings = resource(settingsPath);
        settings["RequestStatus"] = status;
        Json::Value c;
        c["cmd"] = "restResource";
        c["path"] = settingsPath;
        c["document"] = settings;
        simJson(c);
    }
    // Changes the controller's side without the metadata object taking part, which is how the
    // tests play another writer. A caller that wants the other members kept reads the resource
    // first, changes it and passes it back.
    void putResource(const std::string &path, const Json::Value &document)
    {
        Json::Value c;
        c["cmd"] = "restResource";
        c["path"] = path;
        c["document"] = document;
        simJson(c);
    }
    // The settings changed locally (a whole write) while every controller request failed:
    // the change waits as the member it changed, the document is not marked.
    void changeSettingsWhileTheControllerFails()
    {
        // The failure has to be in force before the write, otherwise the change would reach the
        // controller and nothing would wait. The function returns void because the ASSERT macros
        // leave it with a plain return.
        controllerFails();
        CTALVToolsSettingsNS settings = metadata->getTALVToolsSettingsNS();
        settings.setString(QStringLiteral("RequestStatus"), QStringLiteral("Staged"));
        // The result is 0 although the controller refused: storing the change locally is enough
        // for success.
        ASSERT_EQ(metadata->setTALVToolsSettingsNS(settings), 0);
        // Later requests must get normal answers again, and the requests refused here must not
        // count in the test that follows.
        sim(R"({"cmd":"restClearScripts"})");
        restLog(true);
        ASSERT_EQ(document(kSettingsDoc)["RequestStatus"].asString(), "Staged");
        ASSERT_TRUE(document(kSettingsDoc)["isWriteSynced"].asBool());
        // A whole namespace was handed over, yet just the member whose value differs is listed.
        // The document mark stays true, because a false mark stands for the whole document and is
        // handled differently at the next synchronisation.
        ASSERT_EQ(document(kSettingsDoc)["unsyncedMembers"].asString(), "RequestStatus");
    }
    // Requests of `method` to exactly `path`.
    static int exactly(const Json::Value &log, const char *method, const std::string &path)
    {
        // count() given agentPath also counts the resources below it, as the three GET requests
        // expected in the agent synchronisation test show. This helper compares the full path, and
        // each comparison adds 0 or 1.
        int n = 0;
        for (const Json::Value &r : ofMethod(log, method))
            n += r["path"].asString() == path;
        return n;
    }
};

TEST_F(MetadataSyncTest, FirstRunRegistersFromTheInitialValuesAndCreatesTheLocalDocuments)
{
    // registerFirstRun() is left out on purpose, since the first run itself is under test and has
    // to start without local documents.
    EXPECT_EQ(metadata->ensureProviderRegistered(true), 0);
    EXPECT_TRUE(log->contains(QStringLiteral("talvvekschemafile: ") + dataFile(QStringLiteral("VEK_Tier10.json"))));
    EXPECT_TRUE(log->contains(QStringLiteral("talvveksettingsschemafiles: ")
                              + dataFile(QStringLiteral("VEKSettings_Tier10.json"))));
    const Json::Value requests = restLog();
    EXPECT_EQ(count(requests, "POST", QStringLiteral("/redfish/v1/Providers/")), 1);
    EXPECT_EQ(resource(settingsPath)["UpdateSubOperationAllowed"].asString(), "Ignore");
    const Json::Value agent = document(kAgentDoc);
    EXPECT_EQ(agent["Mode"].asString(), "autostage");
    // A local copy is in step when it has the mark and also carries the etag the controller now
    // has for that resource; the mark alone would not show that the stored etag is current.
    EXPECT_TRUE(agent["isWriteSynced"].asBool());
    EXPECT_TRUE(sameEtag(agent["etag"].asString(), etagOf(agentPath)));
    EXPECT_TRUE(sameEtag(document(kSettingsDoc)["etag"].asString(), etagOf(settingsPath)));
    EXPECT_TRUE(root->exists(QStringLiteral("/opt/vek/vital/CSystemInventory.json")));
}

TEST_F(MetadataSyncTest, FirstRunWithoutTheAgentsFileRegistersNothingButWritesTheDocuments)
{
    // The controller already holds the namespaces; this installation has no local documents.
    CTALVToolsNS agent = validAgent();
    CTALVToolsSettingsNS settings = validSettings();
    CTALVToolsSystemInventoryNS inventory;
    // Registering through the adapter fills the controller but bypasses the metadata object, so no
    // local documents come into being on the way.
    ASSERT_EQ(objects->adapter.registerProvider(agent, settings, inventory, true), 0);
    // Only the agent's file goes. The settings file is still there, and the missing one must be
    // enough to prevent the registration.
    ASSERT_TRUE(QFile::remove(dataFile(QStringLiteral("VEK_Tier10.json"))));
    restLog(true);

    // The result reports the failed registration, but the local documents are written all the
    // same. The polling interval of 5 cannot come from the removed file, so it is the controller's
    // value.
    EXPECT_EQ(metadata->ensureProviderRegistered(true), 1);
    EXPECT_TRUE(log->contains(QStringLiteral("Failed to read initial values from ")
                              + dataFile(QStringLiteral("VEK_Tier10.json"))));
    const Json::Value requests = restLog();
    EXPECT_EQ(count(requests, "POST", QStringLiteral("/redfish/v1/Providers/")), 0);
    EXPECT_EQ(document(kAgentDoc)["PollingIntervalInMinutes"].asInt(), 5);
    EXPECT_EQ(document(kSettingsDoc)["RequestStatus"].asString(), "Idle");
}

TEST_F(MetadataSyncTest, AssuranceWithLocalDocumentsRegistersThemWithoutBookkeeping)
{
    registerFirstRun();
    // Written straight into the local document, so no request is sent and nothing is listed as
    // waiting. The value exists on this side alone, and finding it on the controller later proves
    // that the local document was what got registered.
    objects->jsonInterface.setString(kSettingsDoc, QStringLiteral("MessageID"), QStringLiteral("LocalOnly"), QString(),
                                     false);
    // A member that waits for the controller goes with the whole document.
    ASSERT_EQ(metadata->setUnsyncedString(QStringLiteral("TALVVEK"), QStringLiteral("ServiceState"),
                                        QStringLiteral("Stopped")),
              0);
    // While the entry stays nothing is registered and the member still waits.
    restLog(true);
    EXPECT_EQ(metadata->ensureProviderRegistered(true), 0);
    EXPECT_EQ(count(restLog(), "POST", QStringLiteral("/redfish/v1/Providers/")), 0);
    EXPECT_EQ(ofMethod(restLog(), "PUT").size(), 0u);
    EXPECT_TRUE(metadata->isMemberUnsynced(QStringLiteral("TALVVEK"), QStringLiteral("ServiceState")));
    // The controller lost the entry, and with it the namespaces.
    sim(R"({"cmd":"restProviders","drop":true})");
    restLog(true);
    EXPECT_EQ(metadata->ensureProviderRegistered(true), 0);
    EXPECT_EQ(count(restLog(), "POST", QStringLiteral("/redfish/v1/Providers/")), 1);
    EXPECT_EQ(resource(agentPath)["ServiceState"].asString(), "Stopped");
    // The registration carried the whole document, the waiting value included, so the member must
    // leave the list; otherwise the next synchronisation would send it a second time.
    EXPECT_FALSE(metadata->isMemberUnsynced(QStringLiteral("TALVVEK"), QStringLiteral("ServiceState")));
    const Json::Value puts = ofMethod(restLog(), "PUT");
    bool settingsPut = false;
    for (const Json::Value &put : puts) {
        // The mark describes the local copy and must be stripped from whatever is sent to the
        // controller.
        EXPECT_EQ(put["body"].asString().find("isWriteSynced"), std::string::npos) << put["path"].asString();
        settingsPut |= put["path"].asString() == settingsPath;
    }
    // Without this check the loop would also pass with no PUT at all, or with none for the
    // settings.
    EXPECT_TRUE(settingsPut);
    EXPECT_EQ(resource(settingsPath)["MessageID"].asString(), "LocalOnly");
}

// The loader works all or nothing. A file that is empty, cut off, missing or has an array at its
// root gives 1 and the target keeps what it had.
TEST(MetadataLoadFile, LoadsAJsonObjectAndLeavesTheObjectAloneOtherwise)
{
    TempRoot dir;
    dir.writeFile(QStringLiteral("/good.json"), R"({"Mode":"ondemand","PollingIntervalInMinutes":7})");
    dir.writeFile(QStringLiteral("/empty.json"), "");
    dir.writeFile(QStringLiteral("/broken.json"), R"({"Mode":)");
    dir.writeFile(QStringLiteral("/array.json"), R"([1,2])");
    for (const char *bad : {"/empty.json", "/broken.json", "/array.json", "/missing.json"}) {
        CTALVToolsNS object;
        object.setString(QStringLiteral("Kept"), QStringLiteral("yes"));
        EXPECT_EQ(CVEKMetadataInterface::loadNamespaceFromFile(dir.path(QLatin1String(bad)), object), 1) << bad;
        EXPECT_EQ(object.memberNames(), QStringList{QStringLiteral("Kept")}) << bad;
    }
    CTALVToolsNS object;
    object.setString(QStringLiteral("Kept"), QStringLiteral("yes"));
    ASSERT_EQ(CVEKMetadataInterface::loadNamespaceFromFile(dir.path(QStringLiteral("/good.json")), object), 0);
    // A good file replaces the content of the object rather than merging into it, so a member set
    // earlier does not survive the load.
    EXPECT_FALSE(object.hasMember(QStringLiteral("Kept")));
    EXPECT_EQ(object.getString(QStringLiteral("Mode")), QStringLiteral("ondemand"));
}

TEST(MetadataInitialValues, TheShippedFilesPassTheNamespaceValidators)
{
    CTALVToolsNS agent;
    ASSERT_EQ(CVEKMetadataInterface::loadNamespaceFromFile(QStringLiteral(VEK_SOURCE_DIR "/data/VEK_Tier10.json"), agent),
              0);
    EXPECT_TRUE(agent.validate());
    // Both settings files have to pass the same validator. The name is joined at run time because
    // QStringLiteral accepts nothing but a literal, which the loop variable is not.
    for (const char *name : {"/data/VEKSettings_Tier10.json", "/data/VEKSettings.json"}) {
        CTALVToolsSettingsNS settings;
        ASSERT_EQ(CVEKMetadataInterface::loadNamespaceFromFile(QStringLiteral(VEK_SOURCE_DIR) + QLatin1String(name),
                                                               settings),
                  0)
            << name;
        EXPECT_TRUE(settings.validate()) << name;
    }
}

TEST_F(MetadataSyncTest, AgentSyncWritesThreeDocumentsAndLeavesTheCentralManagersAndTheQueueAlone)
{
    registerFirstRun();
    putControllerSettings("Staged");
    Json::Value inventory;
    inventory["ComponentInventory"] = Json::Value(Json::arrayValue);
    inventory["ComponentInventory"].append("bios");
    putResource(inventoryPath, inventory);
    // The test does not assume whether the first run creates this document. It records the state
    // and later requires the same one.
    const bool serverDocBefore = root->exists(QStringLiteral("/opt/vek/vital/CPLData.json"));

    // With just the first argument set, the agent, settings and inventory documents are refreshed.
    // The checks on the request log make sure that the other parts are not even read, which a look
    // at the files alone would not reveal.
    EXPECT_EQ(metadata->syncFromMOX(true, false, false, false), 0);
    const Json::Value requests = restLog();
    EXPECT_EQ(count(requests, "GET", QStringLiteral("/redfish/v1/UpdateService/")), 0);
    EXPECT_EQ(count(requests, "GET", QString::fromStdString(agentPath)), 1 + 1 + 1);  // agent, settings, inventory
    EXPECT_EQ(count(requests, "GET", QStringLiteral("/redfish/v1/systems/1/talvserversettings/")), 0);
    EXPECT_EQ(document(kSettingsDoc)["RequestStatus"].asString(), "Staged");
    EXPECT_TRUE(sameEtag(document(kSettingsDoc)["etag"].asString(), etagOf(settingsPath)));
    EXPECT_EQ(document(kInventoryDoc)["ComponentInventory"][0].asString(), "bios");
    EXPECT_EQ(root->exists(QStringLiteral("/opt/vek/vital/CPLData.json")), serverDocBefore);
    EXPECT_TRUE(log->contains(QStringLiteral("In SyncFromMOXToDB(): Sync of TALVTOOLS SETTINGS NS is successful")));
}

// Comparing the raw bytes also catches a rewrite that changes nothing but an etag or a mark. Both
// lists are filled in the same document order, so they can be compared as a whole.
TEST_F(MetadataSyncTest, RefreshOnlySyncWritesNoLocalDocument)
{
    registerFirstRun();
    QList<QByteArray> before;
    for (const QString &doc : {kAgentDoc, kSettingsDoc, kInventoryDoc})
        before << root->readFile(QStringLiteral("/opt/vek/vital/") + doc + QStringLiteral(".json"));

    EXPECT_EQ(metadata->syncFromMOX(false, false, true, true), 0);
    const Json::Value requests = restLog();
    EXPECT_EQ(count(requests, "GET", QStringLiteral("/redfish/v1/UpdateService/UpdateTaskQueue/")), 1);
    // The requestor and the last operation time went to the controller only.
    EXPECT_NE(resource(agentPath)["LastOperationTime"].asString(), "None");
    QList<QByteArray> after;
    for (const QString &doc : {kAgentDoc, kSettingsDoc, kInventoryDoc})
        after << root->readFile(QStringLiteral("/opt/vek/vital/") + doc + QStringLiteral(".json"));
    EXPECT_EQ(after, before);
    EXPECT_FALSE(root->exists(QStringLiteral("/opt/vek/vital/CPLData.json")));
}

TEST_F(MetadataSyncTest, ProviderTypeAfterNotFoundRegistersAndReadsAgain)
{
    registerFirstRun();
    // The type is planted in the local agent document because the registration sends that
    // document; the read after it can then give the type back.
    objects->jsonInterface.setString(kAgentDoc, QStringLiteral("@odata.type"), QStringLiteral("#TalvVek.v1_0_0.TalvVek"),
                                     QString(), false);
    sim(R"({"cmd":"restProviders","drop":true})");
    // The namespace was already read during the first run. The interface has to forget it so that
    // the type is asked of the controller, which no longer has the resource.
    objects->moxInterface.invalidateNamespace(QStringLiteral("TALVVEK"));
    QString etag;
    EXPECT_EQ(metadata->getTALVVEKProviderType(etag).toStdString(), "#TalvVek.v1_0_0.TalvVek");
    // This code is logged for the read that finds nothing. The single POST then shows one
    // registration, and the returned type comes from the read that follows it.
    EXPECT_TRUE(log->contains(QStringLiteral("RetCode: 72")));
    EXPECT_EQ(count(restLog(), "POST", QStringLiteral("/redfish/v1/Providers/")), 1);
}

TEST_F(MetadataSyncTest, AWholeChangeNotTakenReachesTheControllerAsItsMembersBesideAnotherWritersChange)
{
    registerFirstRun();
    changeSettingsWhileTheControllerFails();
    // Meanwhile another writer changes another member of the same namespace.
    Json::Value settings = resource(settingsPath);
    // The waiting member is RequestStatus, so the two writers touch different members and neither
    // value may be lost. A whole local document sent now would put the old StageRetryCount back
    // over the 7.
    settings["StageRetryCount"] = 7;
    putResource(settingsPath, settings);

    metadata->syncFromMOXToDB(true, false);
    const Json::Value requests = restLog();
    int patched = 0;
    // A request counts when it goes to the settings, carries the waiting value and does not
    // mention the other writer's member. A PATCH holding the whole document would fail the last
    // condition and leave the sum at 0.
    for (const Json::Value &patch : ofMethod(requests, "PATCH"))
        patched += patch["path"].asString() == settingsPath
                   && patch["body"].asString().find("\"Staged\"") != std::string::npos
                   && patch["body"].asString().find("StageRetryCount") == std::string::npos;
    EXPECT_EQ(patched, 1);
    EXPECT_EQ(count(requests, "POST", QStringLiteral("/redfish/v1/Providers/")), 0);
    EXPECT_EQ(ofMethod(requests, "PUT").size(), 0u);
    const Json::Value controller = resource(settingsPath);
    EXPECT_EQ(controller["RequestStatus"].asString(), "Staged");
    EXPECT_EQ(controller["StageRetryCount"].asInt(), 7);
    const Json::Value local = document(kSettingsDoc);
    // The local document ends up with both changes: its own Staged and the controller's 7. Only
    // then is the list emptied and the new etag stored.
    EXPECT_EQ(local["RequestStatus"].asString(), "Staged");
    EXPECT_EQ(local["StageRetryCount"].asInt(), 7);
    EXPECT_EQ(local["unsyncedMembers"].asString(), "");
    EXPECT_TRUE(local["isWriteSynced"].asBool());
    EXPECT_TRUE(sameEtag(local["etag"].asString(), etagOf(settingsPath)));
}

TEST_F(MetadataSyncTest, AMemberStillNotTakenKeepsWaitingWithoutARegistration)
{
    registerFirstRun();
    changeSettingsWhileTheControllerFails();
    // A count of 0 keeps this answer in force until restClearScripts, whereas a positive count
    // ends it after that many requests. Reads still succeed here, so the synchronisation does see
    // the controller's older value.
    answer("PATCH", settingsPath, 500, 0);

    metadata->syncFromMOXToDB(true, false);
    const Json::Value requests = restLog();
    EXPECT_EQ(count(requests, "POST", QStringLiteral("/redfish/v1/Providers/")), 0);
    EXPECT_EQ(ofMethod(requests, "PUT").size(), 0u);
    const Json::Value local = document(kSettingsDoc);
    // The controller's copy was readable and holds a different RequestStatus, but a waiting member
    // must not be overwritten by it. It stays in the document and in the list for the next
    // attempt.
    EXPECT_EQ(local["RequestStatus"].asString(), "Staged");
    EXPECT_EQ(local["unsyncedMembers"].asString(), "RequestStatus");
    EXPECT_NE(resource(settingsPath)["RequestStatus"].asString(), "Staged");
}

TEST_F(MetadataSyncTest, AnUnsyncedValueWaitsWithoutARequestAndTheNextSynchronisationSendsIt)
{
    registerFirstRun();
    ASSERT_EQ(metadata->setUnsyncedString(QStringLiteral("TALVVEK"), QStringLiteral("ServiceState"),
                                        QStringLiteral("Stopped")),
              0);
    // Storing the value sends nothing, and the log is empty as registerFirstRun() leaves it.
    EXPECT_EQ(restLog().size(), 0u);
    EXPECT_TRUE(metadata->isMemberUnsynced(QStringLiteral("TALVVEK"), QStringLiteral("ServiceState")));
    EXPECT_TRUE(document(kAgentDoc)["isWriteSynced"].asBool());
    // Waiting members are not kept for the inventory namespace, so the call is refused with 1.
    EXPECT_EQ(metadata->setUnsyncedString(QStringLiteral("SystemInventory"), QStringLiteral("X"), QStringLiteral("Y")), 1);

    metadata->syncFromMOXToDB(true, false);
    const Json::Value requests = restLog();
    EXPECT_EQ(exactly(requests, "PATCH", agentPath), 1);
    EXPECT_EQ(count(requests, "POST", QStringLiteral("/redfish/v1/Providers/")), 0);
    EXPECT_EQ(ofMethod(requests, "PUT").size(), 0u);
    EXPECT_EQ(resource(agentPath)["ServiceState"].asString(), "Stopped");
    EXPECT_FALSE(metadata->isMemberUnsynced(QStringLiteral("TALVVEK"), QStringLiteral("ServiceState")));
}

TEST_F(MetadataSyncTest, DocumentsMarkedByAnEarlierReleaseTakeTheControllersCopyWithoutARegistration)
{
    // The mark is set directly with no member listed, so nothing tells which value was meant to be
    // sent. As the controller's copy is valid, it wins: 45 arrives locally, the mark returns to
    // true and no PUT goes out.
    registerFirstRun();
    // An earlier release marked the whole document for a change of its own.
    ASSERT_EQ(objects->jsonInterface.setBool(kAgentDoc, QStringLiteral("isWriteSynced"), false, QString(), false), 0);
    Json::Value agent = resource(agentPath);
    agent["PollingIntervalInMinutes"] = 45;
    putResource(agentPath, agent);

    metadata->syncFromMOXToDB(true, false);
    const Json::Value requests = restLog();
    EXPECT_EQ(count(requests, "POST", QStringLiteral("/redfish/v1/Providers/")), 0);
    EXPECT_EQ(ofMethod(requests, "PUT").size(), 0u);
    EXPECT_EQ(resource(agentPath)["PollingIntervalInMinutes"].asInt(), 45);
    const Json::Value local = document(kAgentDoc);
    EXPECT_EQ(local["PollingIntervalInMinutes"].asInt(), 45);
    EXPECT_TRUE(local["isWriteSynced"].asBool());
    EXPECT_TRUE(sameEtag(local["etag"].asString(), etagOf(agentPath)));
}

TEST_F(MetadataSyncTest, FailedReadsKeepTheLocalDocuments)
{
    registerFirstRun();
    // This makes the local settings differ from the controller's, so that an unwanted refresh
    // would show up in the byte comparison.
    objects->jsonInterface.setString(kSettingsDoc, QStringLiteral("MessageID"), QStringLiteral("LocalOnly"), QString(),
                                     false);
    const QByteArray agentBefore = root->readFile(QStringLiteral("/opt/vek/vital/CVEKData.json"));
    const QByteArray settingsBefore = root->readFile(QStringLiteral("/opt/vek/vital/CVEKSettingsData.json"));
    const QByteArray inventoryBefore = root->readFile(QStringLiteral("/opt/vek/vital/CSystemInventory.json"));
    controllerFails();

    EXPECT_NE(metadata->syncFromMOXToDB(true, false), 0);
    EXPECT_EQ(root->readFile(QStringLiteral("/opt/vek/vital/CVEKData.json")), agentBefore);
    EXPECT_EQ(root->readFile(QStringLiteral("/opt/vek/vital/CVEKSettingsData.json")), settingsBefore);
    EXPECT_EQ(root->readFile(QStringLiteral("/opt/vek/vital/CSystemInventory.json")), inventoryBefore);
    EXPECT_TRUE(log->contains(QStringLiteral("In SyncFromMOXToDB(): Unable to read TALVTOOLS NS, sync operation failed")));
}

TEST_F(MetadataSyncTest, AnInvalidControllerCopyGetsTheLocalDocumentWholeForThatNamespaceOnly)
{
    registerFirstRun();
    const Json::Value before = document(kAgentDoc);
    Json::Value agent = resource(agentPath);
    // An interval of 0 makes the controller's copy invalid while the read itself succeeds. That
    // separates this case from a failed read, where the local documents are kept and not pushed.
    agent["PollingIntervalInMinutes"] = 0;
    putResource(agentPath, agent);

    // Not taken: the document stays as it was, marked.
    answer("PUT", agentPath, 500, 0);
    metadata->syncFromMOXToDB(true, false);
    Json::Value after = document(kAgentDoc);
    EXPECT_FALSE(after["isWriteSynced"].asBool());
    // The mark is the one difference allowed. Once it is put back, the comparison covers all the
    // other members, the stored etag included.
    after["isWriteSynced"] = true;
    EXPECT_EQ(after, before);
    EXPECT_TRUE(log->contains(QStringLiteral("In SyncFromMOXToDB(): Unable to read TALVTOOLS NS, sync operation failed")));
    EXPECT_EQ(resource(agentPath)["PollingIntervalInMinutes"].asInt(), 0);

    // Taken at the next synchronisation: the controller holds the local document again.
    sim(R"({"cmd":"restClearScripts"})");
    restLog(true);
    metadata->syncFromMOXToDB(true, false);
    const Json::Value requests = restLog();
    EXPECT_EQ(exactly(requests, "PUT", agentPath), 1);
    // The total equals the count for the agent, so neither the settings nor the inventory was
    // pushed along with it.
    EXPECT_EQ(ofMethod(requests, "PUT").size(), 1u);
    EXPECT_EQ(count(requests, "POST", QStringLiteral("/redfish/v1/Providers/")), 0);
    EXPECT_EQ(resource(agentPath)["PollingIntervalInMinutes"].asInt(), before["PollingIntervalInMinutes"].asInt());
    const Json::Value local = document(kAgentDoc);
    EXPECT_TRUE(local["isWriteSynced"].asBool());
    EXPECT_TRUE(sameEtag(local["etag"].asString(), etagOf(agentPath)));
}

TEST_F(MetadataSyncTest, TheLocalDocumentInPlaceOfAnInvalidCopyNeverGoesOverAWriteMadeMeanwhile)
{
    registerFirstRun();
    Json::Value agent = resource(agentPath);
    agent["PollingIntervalInMinutes"] = 0;
    putResource(agentPath, agent);
    // Another writer repairs the copy just before the local document would replace it.
    Json::Value change;
    change["cmd"] = "restChangeAfter";
    change["method"] = "PUT";
    change["path"] = agentPath;
    // The change is applied before the PUT is handled, so the copy judged invalid is no longer the
    // one on the controller when the local document arrives.
    change["before"] = true;
    change["document"]["PollingIntervalInMinutes"] = 45;
    simJson(change);
    restLog(true);
    metadata->syncFromMOXToDB(true, false);
    // The PUT is sent once and not repeated, and the 45 survives it. The document stays marked
    // because the push did not succeed, although nothing needs to be pushed any more.
    EXPECT_EQ(exactly(restLog(), "PUT", agentPath), 1);
    EXPECT_EQ(resource(agentPath)["PollingIntervalInMinutes"].asInt(), 45);
    EXPECT_FALSE(document(kAgentDoc)["isWriteSynced"].asBool());
    // The next synchronisation takes the repaired copy.
    metadata->syncFromMOXToDB(true, false);
    EXPECT_EQ(document(kAgentDoc)["PollingIntervalInMinutes"].asInt(), 45);
}

TEST_F(MetadataSyncTest, AControllerCopyRepairedByAnotherWriterIsTakenWhileThePushWaits)
{
    registerFirstRun();
    Json::Value agent = resource(agentPath);
    agent["PollingIntervalInMinutes"] = 0;
    putResource(agentPath, agent);
    answer("PUT", agentPath, 500, 0);
    metadata->syncFromMOXToDB(true, false);
    ASSERT_FALSE(document(kAgentDoc)["isWriteSynced"].asBool());
    sim(R"({"cmd":"restClearScripts"})");
    // The variable still holds the full resource read earlier, so this one change turns the
    // invalid copy into a valid one.
    agent["PollingIntervalInMinutes"] = 30;
    putResource(agentPath, agent);

    restLog(true);
    metadata->syncFromMOXToDB(true, false);
    const Json::Value requests = restLog();
    // The document is still marked for a push, but the validity of the controller's copy is what
    // decides. Sending the local document here would undo the other writer's 30.
    EXPECT_EQ(ofMethod(requests, "PUT").size(), 0u);
    EXPECT_EQ(count(requests, "POST", QStringLiteral("/redfish/v1/Providers/")), 0);
    const Json::Value local = document(kAgentDoc);
    EXPECT_EQ(local["PollingIntervalInMinutes"].asInt(), 30);
    EXPECT_TRUE(local["isWriteSynced"].asBool());
}

TEST_F(MetadataSyncTest, FailedCentralManagerReadLeavesItsDocumentAndTheNextGoodReadIsStored)
{
    registerFirstRun();
    Json::Value server;
    server["BaselineUri"] = "http://example.com/one";
    putResource(serverSettingsPath, server);
    // The second argument selects the central manager's settings; the agent's documents are left
    // out by the false before it. The checks are fatal because the stored bytes serve as the
    // reference for the failed read below.
    ASSERT_EQ(metadata->syncFromMOXToDB(false, true), 0);
    ASSERT_EQ(document(kServerDoc)["BaselineUri"].asString(), "http://example.com/one");
    const QByteArray stored = root->readFile(QStringLiteral("/opt/vek/vital/CPLData.json"));

    answer("GET", serverSettingsPath, 500, 0);
    metadata->syncFromMOXToDB(false, true);
    EXPECT_TRUE(log->contains(QStringLiteral("In SyncFromMOXToDB(): Unable to read PL NS, sync operation failed")));
    EXPECT_EQ(root->readFile(QStringLiteral("/opt/vek/vital/CPLData.json")), stored);

    sim(R"({"cmd":"restClearScripts"})");
    server["BaselineUri"] = "http://example.com/two";
    putResource(serverSettingsPath, server);
    metadata->syncFromMOXToDB(false, true);
    EXPECT_EQ(document(kServerDoc)["BaselineUri"].asString(), "http://example.com/two");
    EXPECT_TRUE(document(kServerDoc)["isWriteSynced"].asBool());

    // A copy marked by an earlier release takes the controller's copy too.
    ASSERT_EQ(objects->jsonInterface.setBool(kServerDoc, QStringLiteral("isWriteSynced"), false, QString(), false), 0);
    server["BaselineUri"] = "http://example.com/three";
    putResource(serverSettingsPath, server);
    metadata->syncFromMOXToDB(false, true);
    EXPECT_EQ(document(kServerDoc)["BaselineUri"].asString(), "http://example.com/three");
    EXPECT_TRUE(document(kServerDoc)["isWriteSynced"].asBool());
}

TEST_F(MetadataSyncTest, CentralManagerTakeOverFailureReturnsAtOnceAndWritesNothing)
{
    registerFirstRun();
    // Both documents are recorded because a take-over that stopped halfway could have changed
    // either of them.
    const QByteArray agentBefore = root->readFile(QStringLiteral("/opt/vek/vital/CVEKData.json"));
    const QByteArray settingsBefore = root->readFile(QStringLiteral("/opt/vek/vital/CVEKSettingsData.json"));
    // The central manager's settings were never read: nothing to take over.
    EXPECT_EQ(metadata->syncPLToTALVTools(true), 1);
    EXPECT_TRUE(log->contains(QStringLiteral("Unable to sync PL to TALV Tools in MOX")));
    EXPECT_EQ(root->readFile(QStringLiteral("/opt/vek/vital/CVEKData.json")), agentBefore);
    EXPECT_EQ(root->readFile(QStringLiteral("/opt/vek/vital/CVEKSettingsData.json")), settingsBefore);
}

TEST_F(MetadataSyncTest, CentralManagerRequestReachesTheLocalSettingsWithTheControllersEtag)
{
    registerFirstRun();
    Json::Value server;
    server["InstallState"]["State"] = "Pending";
    server["InstallType"] = "FirmwareOnly";
    server["BaselineUri"] = "http://example.com/baseline.iso";
    server["EnableVelmQueuedUpdates"] = true;
    putResource(serverSettingsPath, server);
    // The take-over works from settings that were read before, as the failing case above shows, so
    // this read has to come first.
    ASSERT_EQ(metadata->syncFromMOXToDB(false, true), 0);

    EXPECT_EQ(metadata->syncPLToTALVTools(false), 0);
    const Json::Value local = document(kSettingsDoc);
    // The state nested in InstallState becomes the flat RequestStatus, and BaselineUri is stored
    // under the name UriBaseline.
    EXPECT_EQ(local["RequestStatus"].asString(), "Pending");
    EXPECT_EQ(local["UriBaseline"].asString(), "http://example.com/baseline.iso");
    // The etag is compared with the one the controller has after the take-over. An older one would
    // show that the local copy was stored without following the controller's own change.
    EXPECT_TRUE(sameEtag(local["etag"].asString(), etagOf(settingsPath)));
    EXPECT_TRUE(local["isWriteSynced"].asBool());
}

TEST_F(MetadataSyncTest, FailedMismatchRepairStillRefreshesTheCentralManagerAndSettingsDocuments)
{
    registerFirstRun();
    Json::Value agent = resource(agentPath);
    // This requestor does not fit the pending request of the central manager set up below, and
    // that disagreement is what starts the repair.
    agent["OperationRequestor"] = "TALVPalisar";
    putResource(agentPath, agent);
    Json::Value server;
    server["InstallState"]["State"] = "Pending";
    server["BaselineUri"] = "http://example.com/three";
    putResource(serverSettingsPath, server);
    putControllerSettings("Staged");
    // Brings the agent and settings documents up to date but, with the second argument false, not
    // the central manager's.
    ASSERT_EQ(metadata->syncFromMOX(true, false, false, false), 0);
    // The repair's read of the central manager's settings fails (three tries); the refresh
    // after it reads them.
    answer("GET", serverSettingsPath, 500, 3);

    // The failed repair is logged but does not turn the result into an error, and it must not stop
    // the refresh. The central manager's new address was not stored by the earlier
    // synchronisation, so finding it locally proves that the refresh ran.
    EXPECT_EQ(metadata->syncTALVToolsToPL(false, false), 0);
    EXPECT_TRUE(log->contains(QStringLiteral("Unable to sync TALV Tools to PL in Quenby mode in MOX")));
    EXPECT_EQ(document(kServerDoc)["BaselineUri"].asString(), "http://example.com/three");
    EXPECT_EQ(document(kSettingsDoc)["RequestStatus"].asString(), "Staged");
}

}  // namespace

#endif  // VEK_TESTBED
