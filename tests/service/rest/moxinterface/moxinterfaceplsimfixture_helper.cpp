/*
 * Puts a registered provider and its documents into the simulator and builds the adapter and
 * interface under test on top. SetUp registers the provider through a first adapter, then
 * makeInterface replaces that adapter, chooses the paths of the controller's generation, stores
 * the agent and Settings documents and empties the request log. Tests may call makeInterface again
 * to change generation. The put functions rely on the paths it sets, and the server settings
 * document is left for the test to put.
 */
#include "moxinterfaceplsimfixture.h"

#ifdef VEK_TESTBED

#include <json/writer.h>

const char MOXInterfacePLSimTest::kClockPath[] = "/redfish/v1/Managers/1/DateTime/";

namespace {

// Objects merge member by member, null removes, anything else replaces.
void merge(Json::Value &target, const Json::Value &members)
{
    // The put functions default to a null value, which ends here and leaves the defaults
    // unchanged.
    if (!members.isObject())
        return;
    // Nested objects keep the members that are not named: {"RebootOptions":{"Action":"X"}} changes
    // Action and leaves DelaySeconds and RebootMessage alone. A null is the way to take a default
    // out of a document.
    for (const std::string &name : members.getMemberNames()) {
        if (members[name].isNull())
            target.removeMember(name);
        else if (members[name].isObject() && target[name].isObject())
            merge(target[name], members[name]);
        else
            target[name] = members[name];
    }
}

}  // namespace

void MOXInterfacePLSimTest::SetUp()
{
    MOXAdapterSimTest::SetUp();
    if (HasFatalFailure())
        return;
    // The provider whose namespace roots the agent reads and writes.
    Json::Value post;
    post["Name"] = "VEK";
    // The roots of both generations are registered at once, so makeInterface can switch between
    // them without another registration. The redfish paths end in a slash and the rest ones do
    // not.
    post["Resources"][0]["href"] = "/redfish/v1/systems/1/talvvek/";
    post["Resources"][1]["href"] = "/redfish/v1/systems/1/talvserversettings/";
    post["Resources"][2]["href"] = "/rest/v1/systems/1/talvvek";
    post["Resources"][3]["href"] = "/rest/v1/systems/1/talvserversettings";
    adapter = std::make_unique<CMOXAdapter>(QString(), false, true);
    QByteArray response;
    // The operation takes a CHIntent, so the JSON value is written out as text and parsed back
    // into one.
    const HSharedPtr parsed = CHIntent::fromJSONString(QString::fromStdString(Json::writeString(Json::StreamWriterBuilder(), post)));
    ASSERT_TRUE(parsed);
    ASSERT_EQ(adapter->performOperation(QStringLiteral("rawpost"), QStringLiteral("/redfish/v1/Providers/"), response,
                                        etag, *parsed),
              0);
    makeInterface();
}

void MOXInterfacePLSimTest::TearDown()
{
    mox.reset();
    adapter.reset();
    MOXAdapterSimTest::TearDown();
}

void MOXInterfacePLSimTest::makeInterface(bool tier10, bool deploymentImage)
{
    // The old interface refers to the old adapter, so it is dropped before the adapter is
    // replaced.
    mox.reset();
    adapter = std::make_unique<CMOXAdapter>(QString(), false, tier10);
    mox = std::make_unique<CMOXInterface>(adapter.get(), deploymentImage, false);
    agentPath = tier10 ? "/redfish/v1/systems/1/talvvek/" : "/rest/v1/systems/1/talvvek";
    settingsPath = tier10 ? "/redfish/v1/systems/1/talvvek/settings/" : "/rest/v1/systems/1/talvvek/settings";
    serverSettingsPath = tier10 ? "/redfish/v1/systems/1/talvserversettings/firmwaredriverbaselinesettings/"
                                : "/rest/v1/systems/1/talvserversettings/firmwaredriverbaselinesettings";
    putAgent();
    putSettings();
    restLog(true);
}

void MOXInterfacePLSimTest::putAgent(const Json::Value &members)
{
    Json::Value d;
    d["PollingIntervalInMinutes"] = 60;
    d["StagingDirectory"] = "/scratch/stagingdirectory";
    d["Mode"] = "ondemand";
    d["OperationRequestor"] = "TALVPalisar";
    d["IsSelfUpdate"] = false;
    merge(d, members);
    putResource(agentPath, d);
}

void MOXInterfacePLSimTest::putSettings(const Json::Value &members)
{
    Json::Value d;
    d["UriBaseline"] = "None";
    d["AdditionalBaseline"] = "None";
    d["RequestStatus"] = "Idle";
    d["OperationMode"] = "Online";
    d["RebootAllowed"] = false;
    d["RebootOptions"]["DelaySeconds"] = 60;
    d["RebootOptions"]["RebootMessage"] = "Rebooting";
    d["RebootOptions"]["Action"] = "Never";
    d["MessageID"] = "";
    d["Schedule"]["DateTime"] = "";
    d["Schedule"]["ScheduleStatus"] = "Idle";
    merge(d, members);
    putResource(settingsPath, d);
}

void MOXInterfacePLSimTest::putServerSettings(const std::string &state, const Json::Value &members)
{
    Json::Value d;
    d["InstallState"]["State"] = state;
    d["InstallType"] = "FirmwareOnly";
    // Merged last, so a test can override even the state given, or remove InstallState by passing
    // null for it.
    merge(d, members);
    putResource(serverSettingsPath, d);
}

Json::Value MOXInterfacePLSimTest::requestsTo(const Json::Value &log, const std::string &method, const char *path)
{
    Json::Value out(Json::arrayValue);
    for (const Json::Value &r : log) {
        // The path is compared exactly, so a request that differs just in its trailing slash is
        // not counted.
        if (r["method"].asString() == method && r["path"].asString() == path)
            out.append(r);
    }
    return out;
}

std::string MOXInterfacePLSimTest::memberNames(const Json::Value &requests)
{
    std::string names;
    for (const Json::Value &r : requests) {
        // Names are joined with single spaces: bodies {"A":1} and {"B":2,"C":3} give "A B C".
        // Within one body jsoncpp returns the names sorted, so the order of sending shows between
        // requests, not inside one.
        for (const std::string &name : body(r).getMemberNames())
            names += (names.empty() ? "" : " ") + name;
    }
    return names;
}

COperatingSystemSettingsNS MOXInterfacePLSimTest::readServerSettings()
{
    COperatingSystemSettingsNS fresh;
    // A failed read is recorded without ending the test, and the caller still gets the object,
    // possibly unfilled.
    EXPECT_EQ(adapter->getBaselineSettings(fresh, etag), 0);
    return fresh;
}

#endif  // VEK_TESTBED
