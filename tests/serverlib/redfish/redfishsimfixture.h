#pragma once
#ifdef VEK_TESTBED
// The Redfish client over the channel against the simulator (as a process): the library's debug
// log on below the test root and the simulator's REST log at hand (the harness checks at the
// end of every test that no REST session was left open).
#include <string>
#include <utility>
#include <vector>

#include <json/value.h>

#include "../korm/simfixture.h"

using HeaderPairs = std::vector<std::pair<std::string, std::string>>;

class RedfishSimTest : public SimTest
{
protected:
    void SetUp() override;
    void TearDown() override;

    // The REST engine's request log (cleared with `clear`) and its last entry.
    Json::Value RestLog(bool clear = false);
    Json::Value LastRequest();
    static HeaderPairs Headers(const Json::Value &request);
    // One account of the simulator's security layer, for password logins.
    void Account(const std::string &user, const std::string &password);
    // A scripted REST answer (the members of restScript, as JSON).
    void RestScript(const Json::Value &members);
    std::string debugLog() const;
    int sessions() { return sim->RestSessionCount(); }
};

#endif  // VEK_TESTBED
