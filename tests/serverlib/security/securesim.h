#pragma once
#ifdef VEK_TESTBED
// Secured channels against the controller simulator on a thread of the test process: the
// simulated controller is configured through its "security" control command (identity,
// accounts, certificate mode, client CA, policies), the channel's waits run on a clock ten
// times faster, and OpenSSL and the CA files stay below the test root.
#include <memory>
#include <string>
#include <vector>

#include <json/value.h>

#include "../channel/scaledclock.h"
#include "../channel/scripteddevice.h"
#include "../cryptofixture.h"
#include "harness.h"
#include "talvsrv/brel.h"
#include "talvsrv/credentials.h"

// The status of a generation-5 controller with the given firmware and security state.
std::string Generation5Status(int state, int major = 1, int minor = 40);

class SecureSimTest : public CryptoTest
{
public:
    // Notices of the security layer (level, text), in order.
    static std::vector<std::pair<int, std::string>> &Notices();

protected:
    void SetUp() override;
    void TearDown() override;

    // Starts the simulator (devices 0 to 2) with `security` given as the first security
    // command (its "status" and "certificate" members, say), then initialises the channel module.
    void Start(const std::string &security);
    // One "security" control command with these members (JSON text without braces).
    Json::Value Security(const std::string &members);
    Json::Value Sim(const std::string &json);
    // The simulator's request log (cleared with `clear`).
    Json::Value Requests(bool clear = false);
    // The simulator's session that holds an agreed key, a logged-in one first (null when none).
    Json::Value ActiveSession();
    // Writes the simulator's test CA as the controller CA file.
    void TrustSimulatorCa();

    talvsrv::HCHANNEL Open(std::uint32_t type = 0);
    void Close(talvsrv::HCHANNEL h);
    // Process credentials of type 4.
    int UsePassword(const char *user, const char *password);

    static Packet Echo(std::uint16_t sequence, std::size_t size = 40);
    static int Exchange(talvsrv::HCHANNEL h, const Packet &request, std::int32_t buffer = 4096,
                        Packet *reply = nullptr, std::int32_t timeoutMs = 5000);

    std::unique_ptr<ScaledClock> clock;
    std::unique_ptr<velmsim::Harness> sim;
    std::vector<talvsrv::HCHANNEL> channels;
    bool initialised = false;
};

#endif  // VEK_TESTBED
