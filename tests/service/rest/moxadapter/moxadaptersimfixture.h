#pragma once
#ifdef VEK_TESTBED
// The REST adapter against the controller simulator: the log directory below the test root,
// the agent's waits on a virtual clock, the open host interface of a Production controller,
// and a few builders of scripted answers.
#include "clock.h"
#include "restsimfixture.h"

class MOXAdapterSimTest : public RestSimTest
{
protected:
    MOXAdapterSimTest() { openHostInterface = true; }
    void SetUp() override;
    void TearDown() override;

    // A scripted answer to `method` on "/redfish/v1/Systems/1/".
    void script(const char *method, int status, int count, const Json::Value &body = Json::Value());
    // A Redfish error body with these "@Message.ExtendedInfo" entries.
    static Json::Value errorBody(const Json::Value &infos);
    static Json::Value messageInfo(const char *id);
    int retryLines();
    // Every request of `method` to `path` answers `status` (with `body` when given).
    void answerAlways(const char *method, const char *path, int status, const Json::Value &body = Json::Value());
    // A resource of the simulator's tree: read, or put (a new ETag).
    Json::Value resource(const char *path);
    void putResource(const char *path, const Json::Value &document);
    static Json::Value parseJson(const std::string &text);

    CVirtualClock virtualClock;
};

#endif  // VEK_TESTBED
