/*
 * Wraps the simulator's JSON control commands as fixture helpers. Each helper sends a command
 * through Sim or SimJson, and the log helpers read the requests member of what comes back. The
 * library's debug log is opened after the base set-up and reset before the base tear-down, so it
 * is open only while the simulator fixture stands.
 */
#include "redfishsimfixture.h"

#ifdef VEK_TESTBED

#include "talvsrv/debuglog.h"

void RedfishSimTest::SetUp()
{
    SimTest::SetUp();
    // A skip or fatal failure in the base set-up only returns from that function, so it has to be
    // asked for here.
    if (IsSkipped() || HasFatalFailure())
        return;
    talvsrv::DebugLogOpen(nullptr, nullptr, nullptr);
}

void RedfishSimTest::TearDown()
{
    talvsrv::DebugLogReset();
    SimTest::TearDown();
}

Json::Value RedfishSimTest::RestLog(bool clear)
{
    return Sim(clear ? R"({"cmd":"restLog","clear":true})" : R"({"cmd":"restLog"})")["requests"];
}

Json::Value RedfishSimTest::LastRequest()
{
    const Json::Value log = RestLog();
    return log.empty() ? Json::Value() : log[log.size() - 1];
}

HeaderPairs RedfishSimTest::Headers(const Json::Value &request)
{
    HeaderPairs out;
    for (const Json::Value &h : request["headers"])
        out.emplace_back(h[0].asString(), h[1].asString());
    return out;
}

void RedfishSimTest::Account(const std::string &user, const std::string &password)
{
    Json::Value c;
    c["cmd"] = "security";
    c["accounts"][0]["user"] = user;
    c["accounts"][0]["password"] = password;
    SimJson(c);
}

void RedfishSimTest::RestScript(const Json::Value &members)
{
    Json::Value c = members;
    // Set after the copy, so a member named cmd in the argument cannot change the command.
    c["cmd"] = "restScript";
    SimJson(c);
}

std::string RedfishSimTest::debugLog() const { return root->readFile("/tmp/server.debug.log"); }

#endif  // VEK_TESTBED
