#include "taskqueuesim.h"

#include <mutex>

#include "controlutil.h"
#include "simulator.h"

namespace velmsim {

namespace {

const char kTaskQueue[] = "/redfish/v1/UpdateService/UpdateTaskQueue/";

// Whether "UpdatableBy" (a text or a list) names "Uefi" and nothing else, ignoring case.
bool OnlyUefi(const Json::Value &updatableBy)
{
    const Json::Value *only = &updatableBy;
    if (updatableBy.isArray()) {
        if (updatableBy.size() != 1)
            return false;
        only = &updatableBy[0];
    }
    return only->isString() && control::Lower(only->asString()) == "uefi";
}

}  // namespace

void TaskQueueSim::Reset() { m_scripts.clear(); }

bool TaskQueueSim::Serve(const HttpRequest &, HttpResponse *) { return false; }

void TaskQueueSim::Answered(const HttpRequest &request, HttpResponse *)
{
    if (request.method != "GET")
        return;
    const std::string key = ResourceKey(request.Path());
    for (auto it = m_scripts.begin(); it != m_scripts.end();) {
        if (ResourceKey(it->path) != key || --it->readsLeft > 0) {
            ++it;
            continue;
        }
        if (it->set.isNull()) {
            m_engine->DeleteResource(it->path);
        } else if (const Json::Value *doc = m_engine->Resource(it->path)) {
            Json::Value changed = *doc;
            MergePatch(changed, it->set);
            m_engine->PutResource(it->path, changed);
        }
        it = m_scripts.erase(it);
    }
}

void TaskQueueSim::Boot()
{
    std::lock_guard<std::recursive_mutex> lock(m_engine->Mutex());
    const Json::Value *queue = m_engine->Resource(kTaskQueue);
    if (!queue || !(*queue)["Members"].isArray())
        return;
    const Json::Value members = (*queue)["Members"];
    for (const Json::Value &m : members) {
        if (!m.isObject() || !m["@odata.id"].isString())
            continue;
        const std::string path = m["@odata.id"].asString();
        const Json::Value *item = m_engine->Resource(path);
        if (!item || !item->isObject() || !(*item)["State"].isString()
            || control::Lower((*item)["State"].asString()) != "pending" || !OnlyUefi((*item)["UpdatableBy"]))
            continue;
        Json::Value done = *item;
        done["State"] = "Complete";
        done["Result"] = Json::Value(Json::objectValue);
        done["Result"]["MessageId"] = "Success";
        m_engine->PutResource(path, done);
    }
}

void TaskQueueSim::RegisterControls(Simulator &simulator)
{
    simulator.RegisterControl("restItemScript", [this](const Json::Value &c) { return ControlItemScript(c); });
    simulator.AddRebootHook([this] { Boot(); });
}

Json::Value TaskQueueSim::ControlItemScript(const Json::Value &c)
{
    std::lock_guard<std::recursive_mutex> lock(m_engine->Mutex());
    if (c.get("clear", false).asBool()) {
        m_scripts.clear();
    } else if (c.isMember("path")) {
        Script script;
        script.path = c["path"].asString();
        std::uint64_t reads = 1;
        if (script.path.empty() || !control::NumberOf(c, "reads", 1, UINT32_MAX, &reads) || reads == 0)
            return control::Fail("restItemScript needs a \"path\" and \"reads\" of at least 1");
        script.readsLeft = reads;
        const bool remove = c.get("delete", false).asBool();
        if (remove == c.isMember("set") || (!remove && !c["set"].isObject()))
            return control::Fail("restItemScript needs either \"delete\":true or a \"set\" object");
        if (!remove)
            script.set = c["set"];
        m_scripts.push_back(script);
    }
    Json::Value r = control::Ok();
    r["scripts"] = Json::Value(Json::arrayValue);
    for (const Script &script : m_scripts) {
        Json::Value v;
        v["path"] = script.path;
        v["readsLeft"] = static_cast<Json::UInt64>(script.readsLeft);
        if (script.set.isNull())
            v["delete"] = true;
        else
            v["set"] = script.set;
        r["scripts"].append(v);
    }
    return r;
}

}  // namespace velmsim
