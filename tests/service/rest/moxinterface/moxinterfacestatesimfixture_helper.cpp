/*
 * Prepares a simulated controller on which a test can place documents, fill the update queue and
 * script answers before it runs the interface. SetUp creates the adapter, registers a provider for
 * the two namespace roots and then builds the interface over that adapter; TearDown goes the
 * opposite way. Documents are written through the base fixture's putResource, while the provider
 * and the queue entries are posted through the adapter. What the interface sent is afterwards
 * counted from the simulator's request log.
 */
#include "moxinterfacestatesimfixture.h"

#ifdef VEK_TESTBED

#include "cvekdata.h"
#include "cveksettingsdata.h"

namespace {

// Works on its own copy of base and replaces whole top-level members, so a nested object given by
// the test is not mixed with the default one. The two names are removed first, so a test can still
// put them back through members. A null members value leaves the defaults.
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

}  // namespace

const std::string MOXInterfaceStateSimTest::kAgentPath = "/redfish/v1/systems/1/talvvek/";
const std::string MOXInterfaceStateSimTest::kSettingsPath = "/redfish/v1/systems/1/talvvek/settings/";
const std::string MOXInterfaceStateSimTest::kServerSettingsPath =
    "/redfish/v1/systems/1/talvserversettings/firmwaredriverbaselinesettings/";
const std::string MOXInterfaceStateSimTest::kQueuePath = "/redfish/v1/UpdateService/UpdateTaskQueue/";

void MOXInterfaceStateSimTest::SetUp()
{
    MOXAdapterSimTest::SetUp();
    // A failed ASSERT in the base SetUp returns from that function alone, so this one has to stop
    // by itself.
    if (HasFatalFailure())
        return;
    // tier10 is read here, so a derived test has to choose it before SetUp runs.
    adapter = std::make_unique<CMOXAdapter>(QString(), false, tier10);
    // A provider that serves both namespace roots.
    const HSharedPtr provider = CHIntent::fromJSONString(QStringLiteral(
        R"({"Name":"vek","Resources":[{"href":"/redfish/v1/systems/1/talvvek/"},)"
        R"({"href":"/redfish/v1/systems/1/talvserversettings/"}]})"));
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
    // The interface holds a plain pointer to the adapter and therefore has to go first.
    mox.reset();
    adapter.reset();
    MOXAdapterSimTest::TearDown();
}

void MOXInterfaceStateSimTest::freshInterface() { mox = std::make_unique<CMOXInterface>(adapter.get(), false, false); }

void MOXInterfaceStateSimTest::putAgent(const Json::Value &members)
{
    putResource(kAgentPath.c_str(), merged(parseJson(CVEKData().toJSON().toStdString()), members));
}

void MOXInterfaceStateSimTest::putSettings(const Json::Value &members)
{
    putResource(kSettingsPath.c_str(), merged(parseJson(CVEKSettingsData().toJSON().toStdString()), members));
}

Json::Value MOXInterfaceStateSimTest::centralManagerSettings(const char *state, bool enabled)
{
    Json::Value v;
    v["BaselineUri"] = "https://palisar.example/baseline";
    v["EnableVelmQueuedUpdates"] = enabled;
    v["InstallState"]["State"] = state;
    return v;
}

void MOXInterfaceStateSimTest::putServerSettings(const Json::Value &document)
{
    // For a null document an empty object is put first, so the path exists when restRemove runs,
    // whether or not an earlier step had filled it.
    putResource(kServerSettingsPath.c_str(), document.isNull() ? Json::Value(Json::objectValue) : document);
    if (document.isNull()) {
        Json::Value c;
        c["cmd"] = "restRemove";
        c["path"] = kServerSettingsPath;
        simJson(c);
    }
}

void MOXInterfaceStateSimTest::queue(const std::vector<std::string> &states)
{
    Json::Value empty;
    empty["@odata.id"] = kQueuePath;
    empty["Members"] = Json::Value(Json::arrayValue);
    empty["Members@odata.count"] = 0;
    // Replaces the queue with an empty collection, so entries from an earlier call do not remain;
    // the states are then posted in the given order.
    putResource(kQueuePath.c_str(), empty);
    for (const std::string &state : states) {
        CHIntent entry;
        entry.setString(QStringLiteral("State"), QString::fromStdString(state));
        QByteArray response;
        QString etag;
        ASSERT_EQ(adapter->performOperation(QStringLiteral("rawpost"), QString::fromStdString(kQueuePath), response,
                                            etag, entry),
                  0);
    }
}

int MOXInterfaceStateSimTest::requests(const std::string &method, const std::string &path)
{
    int n = 0;
    for (const Json::Value &request : ofMethod(restLog(), method)) {
        // The comparison yields 0 or 1, which is added to the count.
        n += QString::fromStdString(request["path"].asString()).compare(QString::fromStdString(path),
                                                                         Qt::CaseInsensitive) == 0;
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
    // A null body is left out of the script instead of being sent as a JSON null.
    if (!body.isNull())
        s["body"] = body;
    restScript(s);
}

#endif  // VEK_TESTBED
