#pragma once
#ifdef VEK_TESTBED
// Controller commands against the simulator as a process: a holder with an open channel, the
// channel's waits on a clock ten times faster, and control commands that must succeed.
#include <memory>
#include <string>

#include <json/value.h>

#include "../channel/scaledclock.h"
#include "../libraryroot.h"
#include "harness.h"
#include "talvsrv/korm.h"

class SimTest : public LibraryTest
{
protected:
    void SetUp() override;
    void TearDown() override;
    // A control command that must succeed; its answer.
    Json::Value Sim(const std::string &json);
    Json::Value SimJson(const Json::Value &command);
    // The BLOBs of one namespace as the simulator holds them (an object: key to entry).
    Json::Value Blobs(const std::string &ns);

    std::unique_ptr<ScaledClock> clock;
    std::unique_ptr<velmsim::Harness> sim;
    KORM::Channel holder;
    bool initialised = false;
};

#endif  // VEK_TESTBED
