#pragma once
// The update task queue's life beside the agent: per-item scripts that play another updater
// (after k reads of an item its State and Result change, or the item is deleted and answers
// 404 from then on), and the system firmware's work at boot (on "reboot", every Pending item
// of the queue that only "Uefi" updates becomes "Complete" with the result "Success"); and the
// component repository's entries with their packages. Control commands restItemScript and
// repositoryEntry. See README.md.
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include <json/value.h>

#include "restengine.h"
#include "restextension.h"

namespace velmsim {

class Simulator;

class TaskQueueSim : public RestExtension
{
public:
    // `root`: the test root; packages go to <root>/velmsim/repository/.
    explicit TaskQueueSim(std::string root) : m_root(std::move(root)) {}
    void RegisterControls(Simulator &simulator);

private:
    struct Script
    {
        std::string path;
        std::uint64_t readsLeft = 1;
        Json::Value set;  // merged into the item; null: the item is deleted
    };

    void Reset() override;
    bool Serve(const HttpRequest &request, HttpResponse *response) override;
    void Answered(const HttpRequest &request, HttpResponse *response) override;
    void Boot();
    Json::Value ControlItemScript(const Json::Value &c);
    Json::Value ControlRepositoryEntry(const Json::Value &c);

    std::string m_root;
    std::vector<Script> m_scripts;
};

}  // namespace velmsim
