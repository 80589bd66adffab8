// CMOXAdapter's provider registration against the controller simulator: the whole order of
// requests, the second call, the undo, the recovery file, the uploads, the deregistration on
// both controller generations; and the provider search over documents alone.
#include "moxadapter.h"

#include "registrationsimfixture.h"

#ifdef VEK_TESTBED

#include <QFile>
#include <QMap>

#include "ctalvtoolssysteminventoryns.h"
#include "ctasksettingsns.h"

namespace {

// A bare file name: writeRecovery() puts /opt/vek/data/ in front of it, while recoveryExists()
// goes through dataFile(). Both must end at the same place below the test root, or the checks for
// a missing file would pass for nothing.
const QString kRecovery = QStringLiteral("VEKRegisterSequence.json");
// Spelled in lower case with the closing slash, because the first test compares this text exactly
// with the href stored in the provider entry. It also serves as the path for scripted answers and
// for reading the resource back.
const std::string kAgentRoot = "/redfish/v1/systems/1/talvvek/";
const std::string kSettings = "/redfish/v1/systems/1/talvvek/settings/";

// Adds to the simulator fixture one call that runs a whole registration, and the means to plant
// the recovery file and to see whether it is there. The tests then judge the adapter by its result
// code, the controller's request log and the log text.
class RegistrationTest : public RegistrationSimTest
{
protected:
    // Builds the three documents anew for each call, so a repeated call in one test starts from
    // the same input and any difference comes from the adapter or the controller. The adapter's
    // result code is passed on: 0 for success, 21 after a scripted 400, 18 after a 500.
    int registerOnce(CMOXAdapter &adapter, bool force = false)
    {
        CTALVToolsNS agent = validAgent();
        CTALVToolsSettingsNS settings = validSettings();
        CTALVToolsSystemInventoryNS inventory;
        return adapter.registerProvider(agent, settings, inventory, force);
    }
    // Plants the file an earlier failed run would have left; step 5 gives {"RegisterSequence":5}.
    // It has to be called before recoverRegistration(), which reads it.
    void writeRecovery(int step)
    {
        root->writeFile(QStringLiteral("/opt/vek/data/") + kRecovery,
                        QStringLiteral("{\"RegisterSequence\":%1}").arg(step).toUtf8());
    }
    bool recoveryExists() const { return QFile::exists(dataFile(kRecovery)); }
};

// The order counts, since the first test compares the list as one text: English comes before
// Japanese for the registries, but Japanese before English for each schema. The 2 registries and 8
// schemas are the numbers the recovery tests count, so a change here concerns them too.
const QStringList kUploads = {
    QStringLiteral("PUT /redfish/v1/registrystore/registries/en/vekreg.v4_6_0.vekreg/"),
    QStringLiteral("PUT /redfish/v1/registrystore/registries/jp/vekreg.v4_6_0.vekreg/"),
    QStringLiteral("PUT /redfish/v1/schemastore/jp/VEK.v4_6_0.json/"),
    QStringLiteral("PUT /redfish/v1/schemastore/en/VEK.v4_6_0.json/"),
    QStringLiteral("PUT /redfish/v1/schemastore/jp/VEKSettings.v4_6_0.json/"),
    QStringLiteral("PUT /redfish/v1/schemastore/en/VEKSettings.v4_6_0.json/"),
    QStringLiteral("PUT /redfish/v1/schemastore/jp/VEKTaskSettings.v4_6_0.json/"),
    QStringLiteral("PUT /redfish/v1/schemastore/en/VEKTaskSettings.v4_6_0.json/"),
    QStringLiteral("PUT /redfish/v1/schemastore/jp/VEKSystemInventory.v4_6_0.json/"),
    QStringLiteral("PUT /redfish/v1/schemastore/en/VEKSystemInventory.v4_6_0.json/"),
};

TEST_F(RegistrationTest, RegistersTheProviderItsNamespacesRegistriesAndSchemasInOrder)
{
    CMOXAdapter adapter(QString(), false, true);
    // An assertion, not an expectation: everything below reads what a successful registration left
    // behind.
    ASSERT_EQ(registerOnce(adapter), 0);
    EXPECT_TRUE(adapter.registrationDone());
    const Json::Value requests = restLog();
    // The provider entry must come first and the agent namespace before those below it. With the
    // ten uploads this makes 15 writes.
    const QStringList expected = QStringList{QStringLiteral("POST /redfish/v1/Providers/"),
                                             QStringLiteral("PUT /redfish/v1/systems/1/talvvek/"),
                                             QStringLiteral("PUT /redfish/v1/systems/1/talvvek/settings/"),
                                             QStringLiteral("PUT /redfish/v1/systems/1/talvvek/systeminventory/"),
                                             QStringLiteral("PUT /redfish/v1/systems/1/talvvek/tasksettings/")}
        + kUploads;
    // Joined to one text, so a failure shows both whole sequences and not just the first
    // difference. writes() leaves out the reads, which the adapter may make in between.
    EXPECT_EQ(writes(requests).join(QLatin1Char('\n')).toStdString(), expected.join(QLatin1Char('\n')).toStdString());
    // The provider document as the data file has it, the agent namespace filled in.
    EXPECT_EQ(resource("/redfish/v1/Providers/1")["Resources"][0]["href"].asString(), kAgentRoot);
    const Json::Value agent = resource(kAgentRoot);
    // Without a local agent document the agent's own default, below the test root.
    EXPECT_EQ(agent["StagingDirectory"].asString(), root->path(QStringLiteral("/opt/vek/tmp/stagingdirectory")).toStdString());
    EXPECT_EQ(agent["ServiceVersion"].asString(), "4.6.0.");
    EXPECT_EQ(resource(kSettings)["RequestStatus"].asString(), "Idle");
    // Every upload was unpacked by the controller.
    EXPECT_EQ(resource("/redfish/v1/registrystore/registries/en/vekreg.v4_6_0.vekreg/")["Language"].asString(), "en");
    EXPECT_EQ(resource("/redfish/v1/registrystore/registries/jp/vekreg.v4_6_0.vekreg/")["Language"].asString(), "jp");
    // Looks inside the stored schema: the property can be found only if the compressed upload was
    // unpacked and parsed, not merely accepted.
    EXPECT_TRUE(resource("/redfish/v1/schemastore/en/VEKSystemInventory.v4_6_0.json/")["properties"].isMember(
        "ComponentInventory"));
    EXPECT_TRUE(log->contains(QStringLiteral("Namespace path=/redfish/v1/systems/1/talvvek/")));
    EXPECT_FALSE(recoveryExists());

    // Once registered, a second call without force sends nothing.
    restLog(true);
    // The log was emptied just before, so the size of 0 below covers reads as well: the adapter
    // does not even look for its entry again.
    EXPECT_EQ(registerOnce(adapter), 0);
    EXPECT_EQ(restLog().size(), 0u);
}

TEST_F(RegistrationTest, ARefusedSettingsNamespaceRemovesTheProviderAndReportsTheFailure)
{
    CMOXAdapter adapter(QString(), false, true);
    // The settings namespace comes after the provider entry and the agent namespace, so when this
    // 400 arrives there is already something on the controller to undo.
    answer("PUT", kSettings, 400);
    EXPECT_EQ(registerOnce(adapter), 21);
    EXPECT_FALSE(adapter.registrationDone());
    const Json::Value requests = restLog();
    // The path given is that of the collection although the entry deleted is a member of it, so
    // the count covers whichever number the entry got. No registry upload may appear, because the
    // uploads follow the namespaces.
    EXPECT_EQ(count(requests, "DELETE", QStringLiteral("/redfish/v1/Providers/")), 1);
    EXPECT_EQ(count(requests, "PUT", QStringLiteral("/redfish/v1/registrystore")), 0);
    EXPECT_TRUE(log->contains(QStringLiteral("VEK provider deregistered successfully")));
    EXPECT_FALSE(recoveryExists());
    // The provider is gone, and with it its namespaces.
    EXPECT_EQ(sim(R"({"cmd":"restProviders"})")["providers"].size(), 0u);
}

TEST_F(RegistrationTest, AnUndoThatFailsLeavesARecoveryFileThatIsUsedAtOnce)
{
    CMOXAdapter adapter(QString(), false, true);
    // Two failures are needed: the 500 on the agent namespace starts the undo, and the 500 on the
    // DELETE makes the undo fail. Only then is a recovery file written.
    answer("PUT", kAgentRoot, 500);
    answer("DELETE", "/redfish/v1/Providers/1", 500);
    EXPECT_EQ(registerOnce(adapter), 18);
    EXPECT_FALSE(adapter.registrationDone());
    // The file is created and removed again within the one registerProvider() call, so this log
    // line is the only trace that it existed. The check at the end sees only that it is gone.
    EXPECT_TRUE(log->contains(QStringLiteral("/opt/vek/bin/../data/VEKRegisterSequence.json is created")));
    EXPECT_TRUE(log->contains(QStringLiteral("VEK Message Catalog or schema registration is success during recovery attempt")));
    // The recovery uploaded registries and schemas to the provider that stayed, and went.
    const Json::Value requests = restLog();
    EXPECT_EQ(count(requests, "PUT", QStringLiteral("/redfish/v1/registrystore")), 2);
    EXPECT_EQ(count(requests, "PUT", QStringLiteral("/redfish/v1/schemastore")), 8);
    EXPECT_FALSE(recoveryExists());
}

TEST_F(RegistrationTest, TheRecoveryFileChoosesWhatIsUploaded)
{
    // Steps 5 and 2 upload the registries and the schemas, step 1 the schemas alone; the 8 schema
    // uploads are the same in each case.
    const struct
    {
        int step;
        int registries;
    } cases[] = {{5, 2}, {2, 2}, {1, 0}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.step);
        // A new adapter for each case, so nothing remembered from the previous recovery can decide
        // what is sent. restLog(true) below returns the log and empties it, which keeps the counts
        // per case.
        CMOXAdapter adapter(QString(), false, true);
        writeRecovery(c.step);
        adapter.recoverRegistration();
        const Json::Value requests = restLog(true);
        EXPECT_EQ(count(requests, "PUT", QStringLiteral("/redfish/v1/registrystore")), c.registries);
        EXPECT_EQ(count(requests, "PUT", QStringLiteral("/redfish/v1/schemastore")), 8);
        EXPECT_FALSE(recoveryExists());
    }
    // A failed registry upload keeps the file for the next run.
    CMOXAdapter adapter(QString(), false, true);
    writeRecovery(5);
    // One refused registry is enough to keep the file, even though the remaining uploads are not
    // refused by this script.
    answer("PUT", "/redfish/v1/registrystore/registries/en/vekreg.v4_6_0.vekreg/", 500, 1);
    adapter.recoverRegistration();
    EXPECT_TRUE(recoveryExists());
    EXPECT_TRUE(log->contains(QStringLiteral("VEK Message Catalog registration failed")));
    // An unreadable file stays too.
    sim(R"({"cmd":"restClearScripts"})");
    // Without a readable step the adapter cannot tell what is due, so it sends nothing and leaves
    // the file. The scripted 500 was cleared first, so it plays no part in this outcome.
    root->writeFile(QStringLiteral("/opt/vek/data/") + kRecovery, "not json");
    restLog(true);
    adapter.recoverRegistration();
    EXPECT_TRUE(recoveryExists());
    EXPECT_EQ(restLog().size(), 0u);
    EXPECT_TRUE(log->contains(QStringLiteral("Failed to read from file ../data/VEKRegisterSequence.json")));
}

TEST_F(RegistrationTest, AMissingEnglishRegistryEndsTheRegistryUpload)
{
    CMOXAdapter adapter(QString(), false, true);
    // Only the English file is removed. The Japanese one is still there, yet no request goes out,
    // because the missing first file ends the upload with 1.
    ASSERT_TRUE(QFile::remove(dataFile(QStringLiteral("VEKRegistryEN_Redfish_zipped.json_gz"))));
    EXPECT_EQ(adapter.registerMessageRegistries(), 1);
    EXPECT_EQ(restLog().size(), 0u);
    // Registration still succeeds without the registries.
    EXPECT_EQ(registerOnce(adapter), 0);
    EXPECT_TRUE(log->contains(QStringLiteral(
        "Failed to PUT values to /redfish/v1/registrystore/registries/en/vekreg.v4_6_0.vekreg/ registries")));
}

TEST_F(RegistrationTest, AProviderEntryThatCannotBeReadOrCreatedStopsRegistration)
{
    CMOXAdapter adapter(QString(), false, true);
    answer("POST", "/redfish/v1/Providers/", 400);
    EXPECT_EQ(registerOnce(adapter), 21);
    EXPECT_TRUE(log->contains(QStringLiteral("Failed to register VEK as external provider")));
    // The path "/" matches every request, so this proves that no namespace and no upload was sent
    // after the refused POST.
    EXPECT_EQ(count(restLog(), "PUT", QStringLiteral("/")), 0);
    sim(R"({"cmd":"restClearScripts"})");
    // With the script cleared, the 1 below comes from the missing data file and not from a
    // controller answer, which gave 21 above. The file is needed to build the POST, so none is
    // sent.
    ASSERT_TRUE(QFile::remove(dataFile(QStringLiteral("VEKProvider_Tier10.json"))));
    restLog(true);
    QString etag;
    EXPECT_EQ(adapter.createProviderEntry(etag), 1);
    EXPECT_EQ(ofMethod(restLog(), "POST").size(), 0u);
}

TEST_F(RegistrationTest, AnEntryOfThisAgentOrALookThatFailsRegistersNothing)
{
    // Registers through one adapter and then asks through another, whose own state knows nothing
    // of it. Only the entry on the controller can stop the second registration.
    CMOXAdapter registered(QString(), false, true);
    ASSERT_EQ(registerOnce(registered), 0);
    // Another process (or a later call) finds the entry: nothing is sent.
    CMOXAdapter adapter(QString(), false, true);
    restLog(true);
    // Force is set, and still nothing is written: it does not override an entry found on the
    // controller.
    EXPECT_EQ(registerOnce(adapter, true), 0);
    EXPECT_EQ(writes(restLog()).size(), 0);
    EXPECT_EQ(sim(R"({"cmd":"restProviders"})")["providers"].size(), 1u);
    // The look itself fails: nothing is sent either, and the failure is the result.
    sim(R"({"cmd":"restProviders","drop":true})");
    // The entry was dropped first, so a registration wrongly started despite the failed look would
    // show as a new provider in the last check.
    answer("GET", "/redfish/v1/Providers/", 500, 0);
    restLog(true);
    EXPECT_EQ(registerOnce(adapter, true), 18);
    EXPECT_EQ(writes(restLog()).size(), 0);
    EXPECT_EQ(sim(R"({"cmd":"restProviders"})")["providers"].size(), 0u);
}

TEST_F(RegistrationTest, DeregistersOnBothGenerations)
{
    // The tree of the simulator and the adapter's generation flag must agree in each row. Both 200
    // and 204 count as a successful DELETE.
    const struct
    {
        const char *tree;
        bool tier10;
        int deleteStatus;
    } cases[] = {{"redfish", true, 200}, {"redfish", true, 204}, {"rest", false, 200}, {"rest", false, 204}};
    for (const auto &c : cases) {
        SCOPED_TRACE(std::string(c.tree) + " " + std::to_string(c.deleteStatus));
        Json::Value control;
        control["cmd"] = "restProviders";
        control["tree"] = c.tree;
        control["deleteStatus"] = c.deleteStatus;
        simJson(control);
        CMOXAdapter adapter(QString(), false, c.tier10);
        QString etag;
        // Nothing of ours registered: no DELETE.
        restLog(true);
        // Having nothing to remove is a success, not an error, so callers may deregister without
        // checking first.
        EXPECT_EQ(adapter.deregisterProvider(etag), 0);
        EXPECT_EQ(ofMethod(restLog(), "DELETE").size(), 0u);
        // The entry alone is enough here; namespaces and uploads are not needed for
        // deregisterProvider() to find it.
        ASSERT_EQ(adapter.createProviderEntry(etag), 0);
        ASSERT_EQ(sim(R"({"cmd":"restProviders"})")["providers"].size(), 1u);
        restLog(true);
        EXPECT_EQ(adapter.deregisterProvider(etag), 0);
        EXPECT_EQ(ofMethod(restLog(), "DELETE").size(), 1u);
        EXPECT_EQ(sim(R"({"cmd":"restProviders"})")["providers"].size(), 0u);
    }
}

TEST_F(RegistrationTest, OnAnOlderControllerTheLegacyFilesAndTreeAreUsed)
{
    // The simulator is switched to the old tree before the adapter is built with the matching
    // flag. Here the registry name has no "v" and no closing slash, and neither has the agent's
    // href.
    sim(R"({"cmd":"restProviders","tree":"rest"})");
    CMOXAdapter adapter(QString(), false, false);
    QString etag;
    ASSERT_EQ(adapter.createProviderEntry(etag), 0);
    EXPECT_EQ(adapter.registerMessageRegistries(), 0);
    EXPECT_EQ(adapter.registerSchemas(), 0);
    EXPECT_EQ(resource("/rest/v1/registrystore/registries/jp/vekreg.4.6.0")["Language"].asString(), "jp");
    EXPECT_EQ(resource("/rest/v1/Providers/1")["Resources"][0]["href"].asString(), "/rest/v1/systems/1/talvvek");
}

// The provider search over documents alone.
TEST(ProviderSearch, FindsTheAgentsProviderByItsResources)
{
    // Stands in for the controller: the reader looks each URI up here and returns 72 for an
    // unknown one, the code the adapter gives elsewhere for a 404. Changing an entry between
    // searches changes what the next one sees.
    QMap<QString, QString> documents;
    const auto reader = [&documents](const QString &uri, HSharedPtr &document) {
        if (!documents.contains(uri))
            return 72;
        document = CHIntent::fromJSONString(documents.value(uri));
        return 0;
    };
    // Builds an entry with a single resource; typed adds "Type":"x" beside the href. The search
    // requires that a Type is present, and "x" is enough.
    const auto provider = [](const char *href, bool typed) {
        return QStringLiteral(R"({"Resources":[{"href":"%1"%2}]})")
            .arg(QLatin1String(href), typed ? QStringLiteral(R"(,"Type":"x")") : QString());
    };
    documents[QStringLiteral("/P/")] =
        QStringLiteral(R"({"Members":[{"@odata.id":"/P/1"},{"@odata.id":"/P/2"},{"@odata.id":"/P/3"}]})");
    documents[QStringLiteral("/P/1")] = provider("/redfish/v1/systems/1/TALVVEK/", false);
    // The only match of the three: /P/1 has no Type and /P/3 names another namespace.
    documents[QStringLiteral("/P/2")] = provider("/redfish/v1/systems/1/talvvek/", true);
    documents[QStringLiteral("/P/3")] = provider("/redfish/v1/systems/1/talvserversettings/", true);
    QString found;
    EXPECT_EQ(CMOXAdapter::findProviderEntry(QStringLiteral("/P/"), true, reader, found), 0);
    EXPECT_EQ(found, QStringLiteral("/P/2")) << "the first has no Type";
    // Without the slash only the older generation matches.
    documents[QStringLiteral("/P/2")] = provider("/redfish/v1/systems/1/talvvek", true);
    // No match still returns 0; the empty result string is what tells the caller. It also shows
    // that the earlier /P/2 was overwritten.
    EXPECT_EQ(CMOXAdapter::findProviderEntry(QStringLiteral("/P/"), true, reader, found), 0);
    EXPECT_TRUE(found.isEmpty());
    documents[QStringLiteral("/L")] = QStringLiteral(R"({"links":{"Member":[{"href":"/P/2"}]}})");
    // The older generation lists its members under links.Member with href, not under Members with
    // @odata.id, and accepts the agent's path without the slash.
    EXPECT_EQ(CMOXAdapter::findProviderEntry(QStringLiteral("/L"), false, reader, found), 0);
    EXPECT_EQ(found, QStringLiteral("/P/2"));
    // A failing read ends the search with its code.
    documents.remove(QStringLiteral("/P/3"));
    // /P/2 lacks the slash and does not match for this generation, so the search goes on to /P/3
    // and meets the missing document. The result keeps the value from the /L search.
    EXPECT_EQ(CMOXAdapter::findProviderEntry(QStringLiteral("/P/"), true, reader, found), 72);
    EXPECT_EQ(found, QStringLiteral("/P/2")) << "unchanged by a failed search";
}

}  // namespace

#endif  // VEK_TESTBED
