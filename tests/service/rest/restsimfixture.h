#pragma once
#ifdef VEK_TESTBED
// The controller REST layer against the controller simulator (on a thread of the test
// process): the agent's test root, the library's paths below it, the channel layers' fixed
// waits in virtual time, and after every test the check that no REST session was left open.
#include <QString>

#include <memory>
#include <string>

#include <json/value.h>

#include "harness.h"
#include "talvsrv/seams.h"
#include "testroot.h"

// The library's sleeps pass at once (a virtual clock counts them), its device waits are cut
// tenfold.
class VirtualChannelClock
{
public:
    VirtualChannelClock();
    ~VirtualChannelClock();
    VirtualChannelClock(const VirtualChannelClock &) = delete;
    VirtualChannelClock &operator=(const VirtualChannelClock &) = delete;
    // The milliseconds slept so far.
    std::int64_t sleptMs() const { return m_sleptMs; }

private:
    static void sleep(void *context, std::uint32_t ms);
    static std::int64_t now(void *context);
    static std::int32_t wait(void *context, std::int32_t ms);

    std::int64_t m_sleptMs = 0;
    std::int64_t m_startMs = 0;
    talvsrv::TimeHook m_hook;
};

class RestSimTest : public VekTest
{
protected:
    void SetUp() override;
    void TearDown() override;

    // A control command that must succeed; its answer.
    Json::Value sim(const std::string &json);
    Json::Value simJson(const Json::Value &command);
    // The REST engine's request log (cleared with `clear`).
    Json::Value restLog(bool clear = false);
    int sessions() { return m_sim->RestSessionCount(); }
    // The status commands the controller answered so far.
    int statusRequests();
    // A scripted REST answer (the members of restScript).
    void restScript(const Json::Value &members);
    // The BLOBs of one namespace (key to entry).
    Json::Value blobs(const std::string &nameSpace);
    // The requests of a log with that method.
    static Json::Value ofMethod(const Json::Value &log, const std::string &method);
    // The value of the first header of that name in a logged request ("" when none; `found`
    // tells them apart).
    static std::string header(const Json::Value &request, const std::string &name, bool *found = nullptr);
    // The whole agent log.
    QString logText() const;

    // Set before SetUp: the simulator also makes its TLS material (a client certificate under
    // <root>/velmsim/tls/) and listens for HTTPS.
    bool withHttp = false;
    // Set before SetUp: the controller takes the empty login (a Production host interface).
    bool openHostInterface = false;
    // Set before SetUp: the simulator runs as a child process instead of on a thread.
    bool simulatorProcess = false;
    std::unique_ptr<VirtualChannelClock> clock;
    std::unique_ptr<velmsim::Harness> m_sim;
};

#endif  // VEK_TESTBED
