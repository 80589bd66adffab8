/*
 * Serves JSON documents from a map keyed by normalized path and counts a version for each, from
 * which the ETag is made. SetResource and Handle hold the same mutex for their whole run, so a
 * request sees a document and its version together.
 */
#include "fixtureresponder.h"

#include <cctype>

namespace velmsim {

namespace {

RestAnswer Json(int status, const char *reason, const std::string &body)
{
    RestAnswer a;
    a.status = status;
    a.reason = reason;
    a.headers.push_back({"Content-Type", "application/json"});
    a.body = body;
    return a;
}

std::string ETag(std::uint64_t version) { return "W/\"" + std::to_string(version) + "\""; }

}  // namespace

// Both storing and looking up go through this, so "/Redfish/v1/?x=1" and "/redfish/v1" meet at one
// key. The root "/" keeps its slash.
std::string FixtureResponder::NormalPath(const std::string &target)
{
    std::string path = target.substr(0, target.find_first_of("?#"));
    while (path.size() > 1 && path.back() == '/')
        path.pop_back();
    for (char &c : path)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return path;
}

void FixtureResponder::SetResource(const std::string &path, const std::string &json)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    Resource &r = m_resources[NormalPath(path)];
    // An entry just made by operator[] has no text and stays at version 1; replacing a document
    // raises it to 2.
    if (!r.json.empty())
        ++r.version;
    r.json = json;
}

RestAnswer FixtureResponder::Handle(const RestRequest &request)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    const std::string path = NormalPath(request.target);
    auto it = m_resources.find(path);
    const std::string &m = request.method;
    // Handled before the 404 check because writing to an unknown path creates the document. PATCH
    // is not merged: the body becomes the whole document.
    if (m == "PUT" || m == "PATCH") {
        Resource &r = m_resources[path];
        if (!r.json.empty())
            ++r.version;
        r.json = request.body;
        RestAnswer a = Json(200, "OK", r.json);
        a.headers.push_back({"ETag", ETag(r.version)});
        return a;
    }
    if (it == m_resources.end())
        return Json(404, "Not Found", "{\"error\":\"no such resource\"}");
    if (m == "GET" || m == "HEAD") {
        // HEAD gets the same status and ETag as GET, with an empty body.
        RestAnswer a = Json(200, "OK", m == "GET" ? it->second.json : std::string());
        a.headers.push_back({"ETag", ETag(it->second.version)});
        return a;
    }
    if (m == "DELETE") {
        // The version goes with the entry, so a document created again at this path starts at 1.
        m_resources.erase(it);
        RestAnswer a;
        a.status = 204;
        a.reason = "No Content";
        return a;
    }
    return Json(405, "Method Not Allowed", "{\"error\":\"method not allowed\"}");
}

}  // namespace velmsim
