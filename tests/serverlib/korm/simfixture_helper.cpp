/*
 * Runs a simulator process for each test and connects the library to it through an open channel.
 * Setup builds up from the temporary root to the clock, the simulator, the library and the
 * channel; teardown goes back in reverse, so each layer outlives what depends on it. Tests steer
 * the simulator with JSON commands, and an answer without a true "ok" fails the test.
 */
#include "simfixture.h"

#ifdef VEK_TESTBED

#include "talvsrv/brel.h"
#include "talvsrv/brelsecurity.h"

void SimTest::SetUp()
{
    LibraryTest::SetUp();
    // The base skips without making a root, and its return does not end this function.
    if (IsSkipped())
        return;
    clock = std::make_unique<ScaledClock>(10);
    velmsim::Options options;
    options.root = root->path();
    options.devices = {0, 1};
    sim = std::make_unique<velmsim::Harness>(options);
    std::string error;
    ASSERT_TRUE(sim->Start(velmsim::Harness::Mode::Process, &error)) << error;
    talvsrv::BrelInitialize(0);
    talvsrv::BrelDisableSecurity();  // the commands, in the clear (tests/serverlib/security secures them)
    initialised = true;
    ASSERT_EQ(holder.Open(0), talvsrv::BRELERR_Success);
}

void SimTest::TearDown()
{
    // A test may have closed the channel itself and cleared the handle.
    if (holder.hChannel)
        holder.Close();
    // Stays false when the simulator did not start, as the assertion then left SetUp early.
    if (initialised)
        talvsrv::BrelTerminate();
    if (sim) {
        std::string problem;
        EXPECT_TRUE(sim->Stop(&problem)) << problem;
    }
    sim.reset();
    clock.reset();
    LibraryTest::TearDown();
}

Json::Value SimTest::Sim(const std::string &json)
{
    Json::Value r = sim->Command(json);
    EXPECT_TRUE(r["ok"].asBool()) << json << " -> " << r.toStyledString();
    return r;
}

Json::Value SimTest::SimJson(const Json::Value &command)
{
    Json::Value r = sim->Send(command);
    EXPECT_TRUE(r["ok"].asBool()) << command.toStyledString() << " -> " << r.toStyledString();
    return r;
}

Json::Value SimTest::Blobs(const std::string &ns)
{
    Json::Value c;
    c["cmd"] = "blobs";
    c["namespace"] = ns;
    const Json::Value all = SimJson(c)["namespaces"];
    // An absent namespace reads as an empty object, so callers need no check for null.
    return all.isMember(ns) ? all[ns] : Json::Value(Json::objectValue);
}

#endif  // VEK_TESTBED
