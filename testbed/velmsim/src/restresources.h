#pragma once
// Stateful resources of the REST engine's tree beside the fixture tree: resources marked empty
// (GET 204 until written), the update task queue, "?$expand=." on every collection, the
// manager's clock and certificate authentication, and the central manager's play (a change
// queued to happen right after a matching request has been answered). Control commands
// restEmpty, restClock and restChangeAfter. See README.md.
#include <map>
#include <string>
#include <vector>

#include <json/value.h>

#include "restengine.h"
#include "restextension.h"

namespace velmsim {

class Simulator;

class RestResources : public RestExtension
{
public:
    void RegisterControls(Simulator &simulator);

    // The clock's text: the set one, or the host's time (UTC, "2026-01-31T12:00:00+00:00").
    std::string DateTime() const;

private:
    struct Change
    {
        std::string method;  // empty or "*": any
        std::string path;    // the request's path
        std::string changePath;
        Json::Value document;
        bool before = false;  // applied just before the request is served, not after its answer
    };
    // The first queued change of that timing that matches the request is applied (and gone).
    void ApplyChange(const HttpRequest &request, bool before);

    void Reset() override;
    bool Serve(const HttpRequest &request, HttpResponse *response) override;
    void Answered(const HttpRequest &request, HttpResponse *response) override;
    bool Expand(const HttpRequest &request, HttpResponse *response);
    Json::Value ControlEmpty(const Json::Value &c);
    Json::Value ControlClock(const Json::Value &c);
    Json::Value ControlChangeAfter(const Json::Value &c);

    // Resources marked empty, by key, with their ETag when marked: any write gives a new ETag
    // and so fills the resource.
    std::map<std::string, std::string> m_empty;
    bool m_clockSet = false;
    std::string m_clock;
    std::vector<Change> m_changes;
};

}  // namespace velmsim
