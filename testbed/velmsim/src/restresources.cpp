/*
 * Keeps a few REST resources whose answers depend on state: marks, a clock and a queue of changes.
 * For each request Serve first applies a queued "before" change, then either answers a GET itself
 * or returns false and leaves it to the engine. Answered runs on the finished answer and applies a
 * queued "after" change, which that answer therefore doesn't show. The control commands edit the
 * same marks, clock and queue under the engine's mutex, and Reset clears all three before it puts
 * the documents back.
 */
#include "restresources.h"

#include <ctime>
#include <mutex>

#include "controlutil.h"
#include "simulator.h"

namespace velmsim {

namespace {

const char kUpdateService[] = "/redfish/v1/UpdateService/";
const char kTaskQueue[] = "/redfish/v1/UpdateService/UpdateTaskQueue/";
const char kSecurityService[] = "/redfish/v1/Managers/1/SecurityService/";
const char kCertificateAuthentication[] = "/redfish/v1/Managers/1/SecurityService/CertificateAuthentication/";
// The manager's clock, and the older tree's, which tests put with restResource.
const char *const kDateTimePaths[] = {"/redfish/v1/Managers/1/DateTime/", "/rest/v1/Managers/1/DateTime"};

Json::Value Link(const std::string &path)
{
    Json::Value link;
    link["@odata.id"] = path;
    return link;
}

// Case is ignored, so a change queued for "patch" also matches a PATCH request.
bool MethodMatches(const std::string &wanted, const std::string &method)
{
    return wanted.empty() || wanted == "*" || control::Lower(wanted) == control::Lower(method);
}

// Whether the query of a target holds "$expand=." (also with "$" written as "%24").
bool WantsExpand(const std::string &target)
{
    // For "/x?a=1&$expand=." the loop compares "a=1", then "$expand=.", and returns true. A target
    // without "?" has no query, and the last item is the one with no "&" after it.
    const std::size_t q = target.find('?');
    if (q == std::string::npos)
        return false;
    std::string query = target.substr(q + 1);
    std::size_t start = 0;
    for (;;) {
        const std::size_t end = query.find('&', start);
        const std::string item = query.substr(start, end == std::string::npos ? std::string::npos : end - start);
        if (item == "$expand=." || control::Lower(item) == "%24expand=.")
            return true;
        if (end == std::string::npos)
            return false;
        start = end + 1;
    }
}

}  // namespace

// The clock has to be back on the host's time before the DateTime document is built below, because
// DateTime() reads m_clockSet. Only the first of the two clock paths gets a document here.
void RestResources::Reset()
{
    m_empty.clear();
    m_clockSet = false;
    m_clock.clear();
    m_changes.clear();
    // Each document with its @odata.id and Id.
    const auto put = [this](const char *path, const char *id, Json::Value doc) {
        doc["@odata.id"] = path;
        doc["Id"] = id;
        m_engine->PutResource(path, doc);
    };
    Json::Value update;
    update["Name"] = "Update Service";
    update["UpdateTaskQueue"] = Link(kTaskQueue);
    put(kUpdateService, "UpdateService", update);
    Json::Value queue;
    queue["Name"] = "Update Task Queue";
    queue["Members"] = Json::Value(Json::arrayValue);
    queue["Members@odata.count"] = 0;
    put(kTaskQueue, "UpdateTaskQueue", queue);
    Json::Value clock;
    clock["DateTime"] = DateTime();
    clock["DateTimeLocalOffset"] = "+00:00";
    put(kDateTimePaths[0], "DateTime", clock);
    Json::Value security;
    security["CertificateAuthentication"] = Link(kCertificateAuthentication);
    put(kSecurityService, "SecurityService", security);
    Json::Value authentication;
    authentication["CertificateLoginEnabled"] = false;
    authentication["StrictCACModeEnabled"] = false;
    put(kCertificateAuthentication, "CertificateAuthentication", authentication);
}

// A set clock stands still: the same text comes back until restClock changes it or Reset drops it.
// The host's time goes through gmtime_r, which is what makes the fixed "+00:00" at the end true.
// The text takes 25 characters and the closing zero, so 40 bytes are enough.
std::string RestResources::DateTime() const
{
    if (m_clockSet)
        return m_clock;
    const std::time_t now = std::time(nullptr);
    std::tm utc{};
    gmtime_r(&now, &utc);
    char text[40];
    std::strftime(text, sizeof(text), "%Y-%m-%dT%H:%M:%S+00:00", &utc);
    return text;
}

bool RestResources::Serve(const HttpRequest &request, HttpResponse *response)
{
    // This comes before the method check and the lookups, so a PATCH can trigger a change too, and
    // a GET already sees the changed document.
    ApplyChange(request, true);
    const std::string key = ResourceKey(request.Path());
    if (request.method != "GET")
        return false;
    for (const char *path : kDateTimePaths) {
        if (key != ResourceKey(path))
            continue;
        // The stored time is as old as the last write, so it is renewed just before the engine
        // reads the document. A path without a document is left alone, and the copy keeps the
        // other fields as they were.
        if (const Json::Value *doc = m_engine->Resource(path)) {
            Json::Value now = *doc;
            now["DateTime"] = DateTime();
            m_engine->PutResource(path, now);
        }
    }
    // A mark counts only while the resource exists and still has the ETag noted with the mark. A
    // write needs no code here to lift it: the new ETag no longer equals the noted one, and the
    // GET goes on to the normal answer.
    const auto empty = m_empty.find(key);
    if (empty != m_empty.end() && m_engine->Resource(key) && m_engine->ETagOf(key) == empty->second) {
        response->status = 204;
        response->SetHeader("OData-Version", "4.0");
        response->SetHeader("ETag", empty->second);
        return true;
    }
    return Expand(request, response);
}

// Replaces each link in "Members" by the document it points to, one level deep: links inside those
// documents stay links. Returns false, which leaves the request to the engine, when the query
// doesn't ask for it or the resource is no collection.
bool RestResources::Expand(const HttpRequest &request, HttpResponse *response)
{
    if (!WantsExpand(request.target))
        return false;
    const Json::Value *doc = m_engine->Resource(request.Path());
    if (!doc || !doc->isObject() || !(*doc)["Members"].isArray())
        return false;
    Json::Value expanded = *doc;
    Json::Value members(Json::arrayValue);
    for (const Json::Value &m : (*doc)["Members"]) {
        // A member that is no link, or whose target isn't in the tree, stays in the list as it is,
        // so the expanded list is as long as the stored one.
        const Json::Value *member = m.isObject() && m["@odata.id"].isString()
            ? m_engine->Resource(m["@odata.id"].asString())
            : nullptr;
        members.append(member ? *member : m);
    }
    expanded["Members"] = members;
    *response = m_engine->ResourceResponse(200, request.Path());
    // The engine's normal response supplies the status and headers, and only its body is
    // exchanged. The stored document keeps its links.
    response->body = control::Compact(expanded);
    return true;
}

namespace {

// Whether `key` names a member of the update task queue (one path step below it).
bool IsQueueItem(const std::string &key)
{
    // With the "/" at its end the prefix matches whole path steps only. The prefix followed by "7"
    // is an item; the prefix alone is too short, and "7/x" has a further step.
    const std::string queue = ResourceKey(kTaskQueue) + "/";
    return key.size() > queue.size() && key.compare(0, queue.size(), queue) == 0
        && key.find('/', queue.size()) == std::string::npos;
}

}  // namespace

void RestResources::Answered(const HttpRequest &request, HttpResponse *response)
{
    const std::string key = ResourceKey(request.Path());
    // The controller stamps every queue item it takes a PATCH for with its clock's time.
    if (control::Lower(request.method) == "patch" && response->status == 200 && IsQueueItem(key)) {
        // The response is built again after the stamp, so the client gets the document with the
        // new "Modified" and not the one from before it.
        if (const Json::Value *doc = m_engine->Resource(key)) {
            Json::Value stamped = *doc;
            stamped["Modified"] = DateTime();
            m_engine->PutResource(key, stamped);
            *response = m_engine->ResourceResponse(200, key);
        }
    }
    // Runs after the stamp, so a queued change to the same item is merged over the stamped
    // document and can set its own "Modified".
    ApplyChange(request, false);
}

// Applies at most one change per call, the oldest that fits. Two equal changes therefore take two
// matching requests, one each.
void RestResources::ApplyChange(const HttpRequest &request, bool before)
{
    const std::string key = ResourceKey(request.Path());
    for (auto it = m_changes.begin(); it != m_changes.end(); ++it) {
        if (it->before != before || !MethodMatches(it->method, request.method) || ResourceKey(it->path) != key)
            continue;
        // The patch is merged into a copy, or into an empty object when changePath has no document
        // yet, so a change can also create a resource.
        const Json::Value *doc = m_engine->Resource(it->changePath);
        Json::Value changed = doc ? *doc : Json::Value(Json::objectValue);
        MergePatch(changed, it->document);
        m_engine->PutResource(it->changePath, changed);
        // The erase makes the iterator invalid, so the loop has to end here.
        m_changes.erase(it);
        return;
    }
}

void RestResources::RegisterControls(Simulator &simulator)
{
    simulator.RegisterControl("restEmpty", [this](const Json::Value &c) { return ControlEmpty(c); });
    simulator.RegisterControl("restClock", [this](const Json::Value &c) { return ControlClock(c); });
    simulator.RegisterControl("restChangeAfter", [this](const Json::Value &c) { return ControlChangeAfter(c); });
}

// Marks or unmarks "path" and lists the marks in force. Without "path" it only lists, and "path"
// alone marks, since "empty" is true by default.
Json::Value RestResources::ControlEmpty(const Json::Value &c)
{
    std::lock_guard<std::recursive_mutex> lock(m_engine->Mutex());
    const std::string path = c.get("path", "").asString();
    if (!path.empty()) {
        if (!c.get("empty", true).isBool())
            return control::Fail("\"empty\" is true or false");
        if (c.get("empty", true).asBool()) {
            // A mark needs an ETag to compare with, so a missing resource is first created as an
            // empty object.
            if (!m_engine->Resource(path))
                m_engine->PutResource(path, Json::Value(Json::objectValue));
            m_empty[ResourceKey(path)] = m_engine->ETagOf(path);
        } else {
            m_empty.erase(ResourceKey(path));
        }
    }
    Json::Value r = control::Ok();
    r["empty"] = Json::Value(Json::arrayValue);
    for (const auto &pair : m_empty) {
        // Marks that a write has outdated stay in the map but are left out of the list, by the
        // same test that Serve makes.
        if (m_engine->Resource(pair.first) && m_engine->ETagOf(pair.first) == pair.second)
            r["empty"].append(pair.first);
    }
    return r;
}

// Without "dateTime" this only reports the clock. Null returns to the host's time, and a text is
// kept as given without being parsed, so a test can also serve a malformed time. A value of
// another type changes nothing.
Json::Value RestResources::ControlClock(const Json::Value &c)
{
    std::lock_guard<std::recursive_mutex> lock(m_engine->Mutex());
    if (c.isMember("dateTime")) {
        if (c["dateTime"].isNull()) {
            m_clockSet = false;
            m_clock.clear();
        } else if (c["dateTime"].isString()) {
            m_clockSet = true;
            m_clock = c["dateTime"].asString();
        } else {
            return control::Fail("\"dateTime\" is a text or null");
        }
    }
    Json::Value r = control::Ok();
    r["dateTime"] = DateTime();
    r["host"] = !m_clockSet;
    return r;
}

// Queues a change when "document" is given; otherwise "clear" empties the queue. Either way the
// answer lists what is still pending, in the order in which it will be tried.
Json::Value RestResources::ControlChangeAfter(const Json::Value &c)
{
    std::lock_guard<std::recursive_mutex> lock(m_engine->Mutex());
    if (c.isMember("document")) {
        Change change;
        change.method = c.get("method", "").asString();
        change.path = c.get("path", "").asString();
        // By default the document that changes is the one requested.
        change.changePath = c.get("changePath", change.path).asString();
        change.document = c["document"];
        if (!c.get("before", false).isBool())
            return control::Fail("\"before\" is true or false");
        change.before = c.get("before", false).asBool();
        // Checked before the push, so a refused command leaves the queue as it was.
        if (change.path.empty() || change.changePath.empty() || !change.document.isObject())
            return control::Fail("restChangeAfter needs \"path\" and a \"document\" object");
        m_changes.push_back(change);
    } else if (c.get("clear", false).asBool()) {
        m_changes.clear();
    }
    Json::Value r = control::Ok();
    r["pending"] = Json::Value(Json::arrayValue);
    for (const Change &change : m_changes) {
        Json::Value v;
        v["method"] = change.method;
        v["path"] = change.path;
        v["changePath"] = change.changePath;
        v["document"] = change.document;
        v["before"] = change.before;
        r["pending"].append(v);
    }
    return r;
}

}  // namespace velmsim
