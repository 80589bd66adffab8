#pragma once
#ifdef VEK_TESTBED
// The MOX interface's state operations against the controller simulator: a provider that
// serves the agent's and the central manager's namespaces, valid agent and settings documents,
// the central manager's server settings and the update task queue put as a test needs them.
#include <memory>
#include <string>
#include <vector>

#include "moxadapter.h"
#include "moxadaptersimfixture.h"
#include "moxinterface.h"

class MOXInterfaceStateSimTest : public MOXAdapterSimTest
{
protected:
    void SetUp() override;
    void TearDown() override;

    // A new interface (empty cache) over the adapter.
    void freshInterface();
    // The agent and settings documents: the local defaults with these members changed.
    void putAgent(const Json::Value &members = Json::Value());
    void putSettings(const Json::Value &members = Json::Value());
    // Server settings of the central manager with a baseline, the queued-update switch and
    // an install state.
    static Json::Value centralManagerSettings(const char *state, bool enabled);
    // The central manager's server settings; a null document removes them.
    void putServerSettings(const Json::Value &document);
    // The update task queue: one entry per state, nothing else.
    void queue(const std::vector<std::string> &states);
    // The document the controller holds at a path.
    Json::Value document(const std::string &path) { return resource(path.c_str()); }
    // The requests of that method to that path (letter case ignored) since the log was cleared.
    int requests(const std::string &method, const std::string &path);
    // A scripted answer to `method` on `path`.
    void scriptAt(const char *method, const std::string &path, int status, int count,
                  const Json::Value &body = Json::Value());

    static const std::string kAgentPath;
    static const std::string kSettingsPath;
    static const std::string kServerSettingsPath;
    static const std::string kQueuePath;

    bool tier10 = true;
    std::unique_ptr<CMOXAdapter> adapter;
    std::unique_ptr<CMOXInterface> mox;
};

#endif  // VEK_TESTBED
