#pragma once
// STAGE as its own process under a test root, against the controller simulator (a child
// process): the agent registered by a first command, its staging directory (holding one old
// file) and "Pending" request on the controller, and the controller's task queue holding an
// entry that cannot be read, so that the baseline stage is the update mode. The agent's fixed
// waits run with the clock seam's time scale.
#include <gtest/gtest.h>

#include <QString>

#include <memory>
#include <string>

#include <json/value.h>

#include "agenttestroot.h"
#include "harness.h"

class StageProcessFixture : public ::testing::Test
{
protected:
    static constexpr const char *kTimeScale = "VEK_TEST_TIME_SCALE=60";
    static constexpr const char *kSettingsPath = "/redfish/v1/systems/1/talvvek/settings/";
    static constexpr const char *kAgentPath = "/redfish/v1/systems/1/talvvek/";

    void SetUp() override;
    void TearDown() override;

    // A simulator command that must succeed; its answer.
    Json::Value simOk(const Json::Value &command);
    Json::Value simOk(const char *json) { return simOk(parse(json)); }
    static Json::Value parse(const std::string &text);
    Json::Value resource(const char *path);
    // One member of a controller resource changed, the rest kept.
    void merge(const char *path, const char *member, const Json::Value &value);
    // The controller answers the next `count` writes of the agent's settings (0: every one)
    // with `status`.
    void scriptSettingsWrites(int status, int count);
    // Nothing queued on the controller (and no scripted answers): the baseline request is the
    // update mode.
    void emptyTaskQueue();
    // The baseline URI names the image `imageName`, which the simulator's virtual DVD shows
    // through the host's own mount; the engine's signing keys lie in `resources`; no log
    // collection.
    void useBaselineImage(const char *imageName);

    std::unique_ptr<AgentTestRoot> root;
    std::unique_ptr<velmsim::Harness> sim;
    QString staging;
    QString resources;
};
