/*
 * Puts the four interface objects on top of the base fixture's simulator and installation tree,
 * and lets a test compare both sides of a write: the local JSON document and the controller's
 * resource. SetUp only builds the objects; a test that needs the local documents calls
 * registerFirstRun, which also empties the request log so that later counts cover the test's own
 * calls. Controller answers and resources are set through the simulator, and the remaining scripts
 * are cleared when the test ends.
 */
#include "metadatasimfixture.h"

#ifdef VEK_TESTBED

#include <json/reader.h>

#include <memory>

const std::string MetadataSimTest::agentPath = "/redfish/v1/systems/1/talvvek/";
const std::string MetadataSimTest::settingsPath = "/redfish/v1/systems/1/talvvek/settings/";
const std::string MetadataSimTest::inventoryPath = "/redfish/v1/systems/1/talvvek/systeminventory/";
const std::string MetadataSimTest::serverSettingsPath =
    "/redfish/v1/systems/1/talvserversettings/firmwaredriverbaselinesettings/";

void MetadataSimTest::SetUp()
{
    RegistrationSimTest::SetUp();
    // A fatal assertion in the base SetUp only returns from that function, so it is checked here
    // before the adapter is built.
    if (HasFatalFailure())
        return;
    objects = std::make_unique<MetadataObjects>();
    metadata = &objects->metadata;
}

void MetadataSimTest::TearDown()
{
    // The adapter's logout at destruction must reach the controller.
    if (m_sim)
        sim(R"({"cmd":"restClearScripts"})");
    // The pointer leads into objects, so it goes first; the base fixture comes down last.
    metadata = nullptr;
    objects.reset();
    RegistrationSimTest::TearDown();
}

void MetadataSimTest::registerFirstRun()
{
    ASSERT_EQ(metadata->ensureProviderRegistered(true), 0);
    restLog(true);
}

Json::Value MetadataSimTest::document(const QString &className)
{
    const QByteArray bytes = root->readFile(QStringLiteral("/opt/vek/vital/") + className + QStringLiteral(".json"));
    Json::Value value;
    std::string errors;
    const std::unique_ptr<Json::CharReader> reader(Json::CharReaderBuilder().newCharReader());
    // A missing, empty or unparsable file gives null, and a member read from it as a string is
    // then empty.
    if (bytes.isEmpty() || !reader->parse(bytes.constData(), bytes.constData() + bytes.size(), &value, &errors))
        return Json::Value();
    return value;
}

std::string MetadataSimTest::etagOf(const std::string &path)
{
    Json::Value c;
    c["cmd"] = "restResource";
    c["path"] = path;
    return simJson(c)["etag"].asString();
}

bool MetadataSimTest::sameEtag(const std::string &local, const std::string &controller)
{
    // An empty local ETag matches nothing; a local abc matches the controller's W/"abc".
    return !local.empty() && (local == controller || "W/\"" + local + "\"" == controller);
}

void MetadataSimTest::controllerFails(int count)
{
    Json::Value s;
    s["method"] = "*";
    s["path"] = "*";
    s["status"] = 500;
    s["count"] = count;
    restScript(s);
}

void MetadataSimTest::queuedUpdateStatus(int status)
{
    if (status == 85)
        return;
    Json::Value settings = resource(settingsPath);
    settings["EnableVelmQueuedUpdates"] = true;
    putResource(settingsPath.c_str(), settings);
    const char *queuePath = "/redfish/v1/UpdateService/UpdateTaskQueue/";
    Json::Value empty;
    empty["@odata.id"] = queuePath;
    empty["Members"] = Json::Value(Json::arrayValue);
    empty["Members@odata.count"] = 0;
    putResource(queuePath, empty);
    if (status != 84) {
        CHIntent entry;
        entry.setString(QStringLiteral("State"), status == 88 ? QStringLiteral("InProgress") : QStringLiteral("Pending"));
        QByteArray response;
        QString etag;
        ASSERT_EQ(objects->adapter.performOperation(QStringLiteral("rawpost"), QString::fromLatin1(queuePath),
                                                    response, etag, entry),
                  0);
    }
    QString etag;
    objects->moxInterface.readNamespace(QStringLiteral("Settings"), etag, true);
    ASSERT_EQ(objects->moxInterface.checkUpdateMode(), status);
}

#endif  // VEK_TESTBED
