/*
 * Sets up a simulated controller for state tests by sending it JSON commands directly:
 * restResource stores or reads a document, and restRemove deletes one. SetUp posts a provider for
 * both namespace roots through the adapter before it creates the interface, and TearDown releases
 * the interface before the adapter it points to. The agent and settings documents start from the
 * JSON of the product's data classes with the test's members laid over it. Queue entries go
 * through the adapter as real posts, and requests are counted from the simulator's log.
 */
#include "moxinterfacestatesimfixture.h"

#ifdef VEK_TESTBED

#include <json/reader.h>

#include "cvekdata.h"
#include "cveksettingsdata.h"

namespace {

// Goes through a UTF-8 copy held in a local variable, because the reader takes begin and end
// pointers that must stay valid while it parses.
Json::Value parse(const QString &text)
{
    Json::Value value;
    Json::CharReaderBuilder builder;
    std::string errors;
    const std::string utf8 = text.toStdString();
    std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
    reader->parse(utf8.data(), utf8.data() + utf8.size(), &value, &errors);
    return value;
}

// Lays members over a copy of base, one top-level name at a time: a given object replaces the
// default object as a whole. With the default null argument nothing is overlaid, but the two
// removed names are gone in either case.
Json::Value merged(Json::Value base, const Json::Value &members)
{
    base.removeMember("etag");
    base.removeMember("isWriteSynced");
    if (members.isObject()) {
        for (const std::string &name : members.getMemberNames())
            base[name] = members[name];
    }
    return base;
}

// Compares byte by byte, so it folds plain ASCII letters such as those in resource paths. The size
// check comes first because the loop uses one index for both strings.
bool sameIgnoringCase(std::string a, std::string b)
{
    if (a.size() != b.size())
        return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        // std::tolower is undefined for negative values, which a plain char can hold, hence the
        // casts.
        if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i])))
            return false;
    }
    return true;
}

}  // namespace

const std::string MOXInterfaceStateSimTest::kAgentPath = "/redfish/v1/systems/1/talvvek/";
const std::string MOXInterfaceStateSimTest::kSettingsPath = "/redfish/v1/systems/1/talvvek/settings/";
const std::string MOXInterfaceStateSimTest::kServerSettingsPath =
    "/redfish/v1/systems/1/talvserversettings/firmwaredriverbaselinesettings/";
const std::string MOXInterfaceStateSimTest::kQueuePath = "/redfish/v1/UpdateService/UpdateTaskQueue/";

void MOXInterfaceStateSimTest::SetUp()
{
    MOXAdapterSimTest::SetUp();
    // Without this check the test would go on with a base fixture that failed to start.
    if (HasFatalFailure())
        return;
    adapter = std::make_unique<CMOXAdapter>(QString(), false, tier10);
    // A provider that serves both namespace roots.
    const HSharedPtr provider = CHIntent::fromJSONString(QStringLiteral(
        R"({"Name":"vek","Resources":[{"href":"/redfish/v1/systems/1/talvvek/"},)"
        R"({"href":"/redfish/v1/systems/1/talvserversettings/"}]})"));
    // The provider is dereferenced in the post below, so a null pointer has to end SetUp here.
    ASSERT_TRUE(provider);
    QByteArray response;
    QString etag;
    ASSERT_EQ(adapter->performOperation(QStringLiteral("rawpost"), QStringLiteral("/redfish/v1/Providers/"), response,
                                        etag, *provider),
              0);
    freshInterface();
}

void MOXInterfaceStateSimTest::TearDown()
{
    // The order matters: the interface was given the adapter's raw pointer.
    mox.reset();
    adapter.reset();
    MOXAdapterSimTest::TearDown();
}

// Replaces the interface but keeps the adapter, so the registered provider and the stored
// documents stay in place.
void MOXInterfaceStateSimTest::freshInterface() { mox = std::make_unique<CMOXInterface>(adapter.get(), false, false); }

void MOXInterfaceStateSimTest::putAgent(const Json::Value &members)
{
    Json::Value c;
    c["cmd"] = "restResource";
    c["path"] = kAgentPath;
    c["document"] = merged(parse(CVEKData().toJSON()), members);
    simJson(c);
}

void MOXInterfaceStateSimTest::putSettings(const Json::Value &members)
{
    Json::Value c;
    c["cmd"] = "restResource";
    c["path"] = kSettingsPath;
    c["document"] = merged(parse(CVEKSettingsData().toJSON()), members);
    simJson(c);
}

void MOXInterfaceStateSimTest::putServerSettings(const Json::Value &document)
{
    Json::Value c;
    c["path"] = kServerSettingsPath;
    c["cmd"] = "restResource";
    // Null means removal, but an empty object is stored first so that the path exists when it is
    // removed.
    c["document"] = document.isNull() ? Json::Value(Json::objectValue) : document;
    simJson(c);
    if (document.isNull()) {
        // Reuses the same command: the path stays, the verb changes, and the document is dropped
        // because removal takes none.
        c["cmd"] = "restRemove";
        c.removeMember("document");
        simJson(c);
    }
}

void MOXInterfaceStateSimTest::queue(const std::vector<std::string> &states)
{
    Json::Value c;
    c["cmd"] = "restResource";
    c["path"] = kQueuePath;
    c["document"]["@odata.id"] = kQueuePath;
    // An explicit empty array, since an untouched JsonCpp value would be null and not a list.
    c["document"]["Members"] = Json::Value(Json::arrayValue);
    c["document"]["Members@odata.count"] = 0;
    simJson(c);
    for (const std::string &state : states) {
        CHIntent entry;
        entry.setString(QStringLiteral("State"), QString::fromStdString(state));
        QByteArray response;
        QString etag;
        // A queue that was not filled completely would make the test's result meaningless, so the
        // first failed post ends the function.
        ASSERT_EQ(adapter->performOperation(QStringLiteral("rawpost"), QString::fromStdString(kQueuePath), response,
                                            etag, entry),
                  0);
    }
}

Json::Value MOXInterfaceStateSimTest::document(const std::string &path)
{
    // Without a document member the command stores nothing; the reply carries the document held at
    // the path.
    Json::Value c;
    c["cmd"] = "restResource";
    c["path"] = path;
    return simJson(c)["document"];
}

int MOXInterfaceStateSimTest::requests(const std::string &method, const std::string &path)
{
    int n = 0;
    for (const Json::Value &request : ofMethod(restLog(), method)) {
        std::string logged = request["path"].asString();
        if (sameIgnoringCase(logged, path))
            ++n;
    }
    return n;
}

void MOXInterfaceStateSimTest::scriptAt(const char *method, const std::string &path, int status, int count,
                                        const Json::Value &body)
{
    Json::Value s;
    s["method"] = method;
    s["path"] = path;
    s["status"] = status;
    s["count"] = count;
    // Leaves the member out for a null body, so the script differs from one that answers with a
    // JSON null.
    if (!body.isNull())
        s["body"] = body;
    restScript(s);
}

#endif  // VEK_TESTBED
