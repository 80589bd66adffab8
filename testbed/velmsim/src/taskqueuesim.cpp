/*
 * Changes the simulated server's update resources the way another updater, the firmware or a
 * package repository would. Control commands queue scripts in m_scripts or add repository entries,
 * GET requests count the scripts down in Answered, and a reboot completes pending firmware items
 * in Boot. The documents live in m_engine, so each edit copies one, alters the copy and puts it
 * back. RegisterControls must run first, or neither the commands nor the reboot hook reach this
 * object.
 */
#include "taskqueuesim.h"

#include <fstream>
#include <json/writer.h>
#include <mutex>
#include <sys/stat.h>

#include "controlutil.h"
#include "wire.h"
#include "simulator.h"

namespace velmsim {

namespace {

const char kTaskQueue[] = "/redfish/v1/UpdateService/UpdateTaskQueue/";
// The trailing slash is needed: ControlRepositoryEntry appends the id directly, so the id "tools"
// gives ".../ComponentRepository/tools/".
const char kRepository[] = "/redfish/v1/UpdateService/ComponentRepository/";
// The agent's own package as the repository names it.
const char kAgentName[] = "Tessara Tools";

// Turns three bytes into four characters of six bits each. The casts to unsigned char keep bytes
// above 127 from sign-extending over the other bits of v.
std::string Base64(const std::string &bytes)
{
    static const char table[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    std::size_t i = 0;
    for (; i + 2 < bytes.size(); i += 3) {
        const unsigned v = (unsigned char)bytes[i] << 16 | (unsigned char)bytes[i + 1] << 8 | (unsigned char)bytes[i + 2];
        out += table[v >> 18];
        out += table[(v >> 12) & 63];
        out += table[(v >> 6) & 63];
        out += table[v & 63];
    }
    // One or two bytes are left over and the missing ones count as zero bits. "{}" is 7B 7D, so v
    // is 7B7D00, the indexes are 30, 55 and 52, and the result is "e30="; a single byte ends in
    // "==".
    if (i < bytes.size()) {
        unsigned v = (unsigned char)bytes[i] << 16;
        if (i + 1 < bytes.size())
            v |= (unsigned char)bytes[i + 1] << 8;
        out += table[v >> 18];
        out += table[(v >> 12) & 63];
        out += i + 1 < bytes.size() ? table[(v >> 6) & 63] : '=';
        out += '=';
    }
    return out;
}

// Ids and file names become one component of a path, so a slash, "." and ".." are refused: they
// would lead to another place than the intended one.
bool BareName(const std::string &name)
{
    return !name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos;
}

// Whether "UpdatableBy" (a text or a list) names "Uefi" and nothing else, ignoring case.
bool OnlyUefi(const Json::Value &updatableBy)
{
    // A one-element list is treated like the bare text. "uefi" and ["UEFI"] pass; an empty list,
    // ["Uefi","RuntimeAgent"] and a missing value, which reads as null, do not.
    const Json::Value *only = &updatableBy;
    if (updatableBy.isArray()) {
        if (updatableBy.size() != 1)
            return false;
        only = &updatableBy[0];
    }
    return only->isString() && control::Lower(only->asString()) == "uefi";
}

}  // namespace

// Drops only the waiting scripts; package files already written below the test root stay.
void TaskQueueSim::Reset() { m_scripts.clear(); }

// Touches neither request nor response: this class acts in Answered, at a reboot and through its
// control commands.
bool TaskQueueSim::Serve(const HttpRequest &, HttpResponse *) { return false; }

// Counts a GET against every script for the same resource and applies those that reach zero. Other
// methods do not count as reads.
void TaskQueueSim::Answered(const HttpRequest &request, HttpResponse *)
{
    if (request.method != "GET")
        return;
    const std::string key = ResourceKey(request.Path());
    for (auto it = m_scripts.begin(); it != m_scripts.end();) {
        // The order of the two tests matters, because the decrement runs only for a matching path.
        // With readsLeft 2 the first GET leaves 1 and keeps the script, the second reaches 0 and
        // falls through to the change.
        if (ResourceKey(it->path) != key || --it->readsLeft > 0) {
            ++it;
            continue;
        }
        // A null set stands for deletion, which is why ControlItemScript accepts only an object as
        // "set". If the resource is gone by now, a merge is skipped and the script is still used
        // up.
        if (it->set.isNull()) {
            m_engine->DeleteResource(it->path);
        } else if (const Json::Value *doc = m_engine->Resource(it->path)) {
            Json::Value changed = *doc;
            MergePatch(changed, it->set);
            m_engine->PutResource(it->path, changed);
        }
        // erase returns the next element, so the loop must not advance the iterator here as well.
        it = m_scripts.erase(it);
    }
}

// Plays the firmware's turn during a reboot; an absent queue or one without a member list means
// there is nothing to do.
void TaskQueueSim::Boot()
{
    std::lock_guard<std::recursive_mutex> lock(m_engine->Mutex());
    const Json::Value *queue = m_engine->Resource(kTaskQueue);
    if (!queue || !(*queue)["Members"].isArray())
        return;
    // A copy, so the loop does not walk a document held by the engine while PutResource changes
    // its resources.
    const Json::Value members = (*queue)["Members"];
    for (const Json::Value &m : members) {
        if (!m.isObject() || !m["@odata.id"].isString())
            continue;
        const std::string path = m["@odata.id"].asString();
        const Json::Value *item = m_engine->Resource(path);
        // Items that the agent may also update, or that are in another state, keep their document
        // unchanged. The state is compared without regard to case.
        if (!item || !item->isObject() || !(*item)["State"].isString()
            || control::Lower((*item)["State"].asString()) != "pending" || !OnlyUefi((*item)["UpdatableBy"]))
            continue;
        Json::Value done = *item;
        done["State"] = "Complete";
        // Starts from a new object, so fields of an earlier Result do not survive.
        done["Result"] = Json::Value(Json::objectValue);
        done["Result"]["MessageId"] = "Success";
        m_engine->PutResource(path, done);
    }
}

void TaskQueueSim::RegisterControls(Simulator &simulator)
{
    // The lambdas hold a plain this pointer, so this object has to outlive the simulator's use of
    // them.
    simulator.RegisterControl("restItemScript", [this](const Json::Value &c) { return ControlItemScript(c); });
    simulator.RegisterControl("repositoryEntry", [this](const Json::Value &c) { return ControlRepositoryEntry(c); });
    simulator.AddRebootHook([this] { Boot(); });
}

Json::Value TaskQueueSim::ControlRepositoryEntry(const Json::Value &c)
{
    const std::string id = c.get("id", "").asString();
    const std::string fileName = c.get("fileName", "").asString();
    if (!BareName(id) || fileName.empty())
        return control::Fail("repositoryEntry needs a bare \"id\" and a \"fileName\"");
    std::string package;
    // Being present is what counts: an empty "packageText" still writes an empty file and gives
    // SizeBytes 0. Without either key only the entry is made. "packageHex" wins if both are given.
    const bool withPackage = c.isMember("packageHex") || c.isMember("packageText");
    if (c.isMember("packageHex")) {
        Bytes bytes;
        if (!FromHex(c["packageHex"].asString(), &bytes))
            return control::Fail("repositoryEntry: \"packageHex\" is no hexadecimal text");
        package.assign(bytes.begin(), bytes.end());
    } else {
        package = c.get("packageText", "").asString();
    }
    if (withPackage && !BareName(fileName))
        return control::Fail("repositoryEntry: a package needs a bare \"fileName\"");

    Json::Value entry = c.get("document", Json::Value(Json::objectValue));
    if (!entry.isObject())
        return control::Fail("repositoryEntry: \"document\" must be an object");
    const std::string path = std::string(kRepository) + id + "/";
    entry["@odata.id"] = path;
    entry["Filename"] = fileName;
    // Defaults fill only what "document" leaves out, so a test can set its own UpdatableBy, Name
    // or SizeBytes, even a size that differs from the package.
    if (!entry.isMember("UpdatableBy")) {
        entry["UpdatableBy"] = Json::Value(Json::arrayValue);
        entry["UpdatableBy"].append("RuntimeAgent");
    }
    // "agentVersion" is the exception: it overwrites Name and Version even when the document has
    // them.
    if (c.isMember("agentVersion")) {
        entry["Name"] = kAgentName;
        entry["Version"] = c["agentVersion"];
    } else if (!entry.isMember("Name")) {
        entry["Name"] = id;
    }
    if (withPackage && !entry.isMember("SizeBytes"))
        entry["SizeBytes"] = static_cast<Json::UInt64>(package.size());
    // An object is written as compact JSON and encoded, so {} becomes "e30=". A string is taken as
    // it stands, which lets a test supply text that is not valid Base64.
    if (c["configuration"].isObject()) {
        Json::StreamWriterBuilder writer;
        writer["indentation"] = "";
        entry["Configuration"] = Base64(Json::writeString(writer, c["configuration"]));
    } else if (c["configuration"].isString()) {
        entry["Configuration"] = c["configuration"];
    }

    std::lock_guard<std::recursive_mutex> lock(m_engine->Mutex());
    // The package is written before the entry is stored, so a failure reported here leaves the
    // engine's resources as they were.
    if (withPackage) {
        const std::string dir = m_root + "/velmsim/repository";
        ::mkdir((m_root + "/velmsim").c_str(), 0755);
        ::mkdir(dir.c_str(), 0755);
        std::ofstream out(dir + "/" + fileName, std::ios::binary | std::ios::trunc);
        out.write(package.data(), static_cast<std::streamsize>(package.size()));
        if (!out)
            return control::Fail("repositoryEntry: the package could not be written");
    }
    m_engine->PutResource(path, entry);
    Json::Value collection = m_engine->Resource(kRepository) ? *m_engine->Resource(kRepository) : Json::Value();
    if (!collection.isObject()) {
        collection = Json::Value(Json::objectValue);
        collection["Name"] = "Component Repository";
    }
    if (!collection["Members"].isArray())
        collection["Members"] = Json::Value(Json::arrayValue);
    bool linked = false;
    // Sending the same id again replaces the entry but must not add a second link, which would
    // also raise the member count.
    for (const Json::Value &m : collection["Members"])
        linked = linked || (m.isObject() && m["@odata.id"].asString() == path);
    if (!linked) {
        Json::Value link;
        link["@odata.id"] = path;
        collection["Members"].append(link);
    }
    collection["Members@odata.count"] = collection["Members"].size();
    m_engine->PutResource(kRepository, collection);
    Json::Value r = control::Ok();
    r["path"] = path;
    r["entry"] = entry;
    return r;
}

Json::Value TaskQueueSim::ControlItemScript(const Json::Value &c)
{
    std::lock_guard<std::recursive_mutex> lock(m_engine->Mutex());
    // "clear" takes precedence over "path"; with neither key the command only lists the waiting
    // scripts.
    if (c.get("clear", false).asBool()) {
        m_scripts.clear();
    } else if (c.isMember("path")) {
        Script script;
        script.path = c["path"].asString();
        std::uint64_t reads = 1;
        // Zero must be refused because Answered decrements the unsigned counter before testing it,
        // and 0 would wrap to a huge number.
        if (script.path.empty() || !control::NumberOf(c, "reads", 1, UINT32_MAX, &reads) || reads == 0)
            return control::Fail("restItemScript needs a \"path\" and \"reads\" of at least 1");
        script.readsLeft = reads;
        const bool remove = c.get("delete", false).asBool();
        // The first test catches both wrong cases at once: "delete" together with "set", and
        // neither of them.
        if (remove == c.isMember("set") || (!remove && !c["set"].isObject()))
            return control::Fail("restItemScript needs either \"delete\":true or a \"set\" object");
        if (!remove)
            script.set = c["set"];
        m_scripts.push_back(script);
    }
    Json::Value r = control::Ok();
    r["scripts"] = Json::Value(Json::arrayValue);
    // Lists the scripts in the order they were added, which is also the order in which scripts due
    // at the same read are applied.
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
