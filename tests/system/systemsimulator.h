#pragma once
// The controller simulator (a child process) for a system test's agent root, taking the
// agent's login without credentials.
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
