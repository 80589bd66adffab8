#pragma once
#ifdef VEK_TESTBED
// CMOXInterface's exchange with the central manager against the controller simulator: a
// registered provider, the agent's namespace, its Settings and the central manager's server
// settings as documents of the simulator, and the requests the agent sent to them.
#include <memory>
#include <string>

#include "moxadapter.h"
#include "moxadaptersimfixture.h"
#include "moxinterface.h"

class MOXInterfacePLSimTest : public MOXAdapterSimTest
{
protected:
    static const char kClockPath[];

    void SetUp() override;
    void TearDown() override;

    // A new adapter (generation Tier10 or older) and interface on it; the agent's and the
    // Settings documents are put again.
    void makeInterface(bool tier10 = true, bool deploymentImage = false);
    // The agent's and the Settings documents: valid defaults with `members` merged over them.
    void putAgent(const Json::Value &members = Json::Value());
    void putSettings(const Json::Value &members = Json::Value());
    // The central manager's server settings with an InstallState holding `state`.
    void putServerSettings(const std::string &state, const Json::Value &members = Json::Value());
    // The requests of `method` to `path` in the log.
    static Json::Value requestsTo(const Json::Value &log, const std::string &method, const char *path);
    // The member names of the bodies of those requests, in order.
    static std::string memberNames(const Json::Value &requests);
    static Json::Value body(const Json::Value &request) { return parseJson(request["body"].asString()); }
    // The interface's fresh view of the server settings, as the report reads it.
    COperatingSystemSettingsNS readServerSettings();

    // The resources of the controller's generation.
    const char *agentPath = nullptr;
    const char *settingsPath = nullptr;
    const char *serverSettingsPath = nullptr;
    std::unique_ptr<CMOXAdapter> adapter;
    std::unique_ptr<CMOXInterface> mox;
    QString etag;
};

#endif  // VEK_TESTBED
