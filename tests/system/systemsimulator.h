#pragma once
// The controller simulator (a child process) for a system test's agent root, taking the
// agent's login without credentials, and the fixture of a test with both.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "agenttestroot.h"
#include "harness.h"

inline void startSystemSimulator(const AgentTestRoot &root, std::unique_ptr<velmsim::Harness> &sim)
{
    velmsim::Options options;
    options.root = root.path().toStdString();
    options.devices = {0, 1, 2, 3};
    sim = std::make_unique<velmsim::Harness>(options);
    std::string error;
    ASSERT_TRUE(sim->Start(velmsim::Harness::Mode::Process, &error)) << error;
    sim->Command(R"({"cmd":"restPolicy","openHostInterface":true})");
}

// Checks that no controller session was left open, stops the simulator (it must stop cleanly)
// and drops it; nothing when none runs.
inline void stopSystemSimulator(std::unique_ptr<velmsim::Harness> &sim)
{
    if (sim) {
        EXPECT_EQ(sim->RestSessionCount(), 0) << "a controller session was left open";
        std::string problem;
        EXPECT_TRUE(sim->Stop(&problem)) << problem;
    }
    sim.reset();
}

// The simulator's REST resource at `path`, and a document put in its place (true when taken).
inline Json::Value simResource(velmsim::Harness &sim, const std::string &path)
{
    Json::Value c;
    c["cmd"] = "restResource";
    c["path"] = path;
    return sim.Send(c)["document"];
}
inline bool putSimResource(velmsim::Harness &sim, const std::string &path, const Json::Value &document)
{
    Json::Value c;
    c["cmd"] = "restResource";
    c["path"] = path;
    c["document"] = document;
    return sim.Send(c)["ok"].asBool();
}

// A fresh agent root with the simulator running beside it. Tear-down checks that no
// controller session was left open and that the simulator stops cleanly.
class SystemSimulatorTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        root = std::make_unique<AgentTestRoot>();
        startSystemSimulator(*root, sim);
    }
    void TearDown() override
    {
        stopSystemSimulator(sim);
        root.reset();
    }

    std::unique_ptr<AgentTestRoot> root;
    std::unique_ptr<velmsim::Harness> sim;
};
