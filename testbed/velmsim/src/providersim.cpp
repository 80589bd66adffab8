/*
 * Keeps a registry of providers on top of the REST engine's resource tree and makes four namespace
 * roots come and go with them. A POST to the current Providers collection creates a member;
 * Answered then reads its Resources and records the roots in m_providers, and from then on Serve
 * lets requests at or below those roots through instead of answering 404. Drop undoes this for a
 * DELETE or a control command, and clears a root once no provider names it. m_older selects which
 * of two collections exists, and the paths and link shape in use follow it.
 */
#include "providersim.h"

#include <algorithm>
#include <mutex>

#include <zlib.h>

#include "controlutil.h"
#include "simulator.h"

namespace velmsim {

namespace {

const char kProviders[] = "/redfish/v1/Providers/";
const char kOlderProviders[] = "/rest/v1/Providers";
// The namespace roots of the agent and of the central manager, both generations (keys).
const char *const kRoots[] = {"/redfish/v1/systems/1/talvvek", "/redfish/v1/systems/1/talvserversettings",
                              "/rest/v1/systems/1/talvvek", "/rest/v1/systems/1/talvserversettings"};
// The registry and schema stores (key prefixes).
const char *const kStores[] = {"/redfish/v1/registrystore/", "/redfish/v1/schemastore/", "/rest/v1/registrystore/",
                               "/rest/v1/schemastore/"};
constexpr std::size_t kMaxUnpacked = 64u * 1024 * 1024;

// Both arguments are in ResourceKey form, lower case without a trailing slash. The test for '/'
// keeps out names that merely begin alike: the root "/a/b" takes "/a/b" and "/a/b/c" but not
// "/a/bc".
bool AtOrBelow(const std::string &key, const std::string &root)
{
    return key == root || (key.size() > root.size() && key.compare(0, root.size(), root) == 0 && key[root.size()] == '/');
}

// A gzip stream unpacked whole; false for anything else (or more than kMaxUnpacked bytes).
bool Gunzip(const std::string &in, std::string *out)
{
    z_stream s{};
    // Window bits 15 is zlib's largest window, and adding 16 makes it accept the gzip wrapper
    // only, so a bare zlib or deflate stream fails in the first inflate call.
    if (inflateInit2(&s, 15 + 16) != Z_OK)
        return false;
    s.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(in.data()));
    s.avail_in = static_cast<uInt>(in.size());
    char buffer[16384];
    int rc = Z_OK;
    bool ok = true;
    do {
        s.next_out = reinterpret_cast<Bytef *>(buffer);
        s.avail_out = sizeof(buffer);
        // An empty or cut-off stream ends here too: once the input is used up and nothing more can
        // be written, inflate returns Z_BUF_ERROR, which is neither of the two accepted codes.
        rc = inflate(&s, Z_NO_FLUSH);
        if (rc != Z_OK && rc != Z_STREAM_END) {
            ok = false;
            break;
        }
        out->append(buffer, sizeof(buffer) - s.avail_out);
        if (out->size() > kMaxUnpacked) {
            ok = false;
            break;
        }
    } while (rc != Z_STREAM_END);
    inflateEnd(&s);
    // Bytes left after the end of the stream, a second gzip member included, make the whole body
    // invalid.
    return ok && s.avail_in == 0;
}

void Answer204(HttpResponse *response)
{
    *response = HttpResponse();
    response->status = 204;
    response->SetHeader("OData-Version", "4.0");
}

}  // namespace

// The engine's ResetTree loads the fixture tree first, and that has no Providers collection, so
// one is put back here. m_olderCounter runs on, so member numbers do not start again.
void ProviderSim::Reset()
{
    m_providers.clear();
    m_older = false;
    m_deleteStatus = 200;
    PutCollection();
}

void ProviderSim::PutCollection()
{
    m_engine->RemoveResource(kProviders);
    m_engine->RemoveResource(kOlderProviders);
    Json::Value doc;
    if (m_older) {
        doc["Name"] = "Providers";
        doc["Type"] = "Collection.1.0.0";
        doc["links"]["self"]["href"] = kOlderProviders;
        doc["links"]["Member"] = Json::Value(Json::arrayValue);
        doc["Total"] = 0;
        m_engine->PutResource(kOlderProviders, doc);
    } else {
        doc["@odata.id"] = kProviders;
        doc["Name"] = "Providers";
        doc["Members"] = Json::Value(Json::arrayValue);
        doc["Members@odata.count"] = 0;
        m_engine->PutResource(kProviders, doc);
    }
}

std::string ProviderSim::RootOf(const std::string &key)
{
    for (const char *root : kRoots) {
        if (AtOrBelow(key, root))
            return root;
    }
    return std::string();
}

bool ProviderSim::Serve(const HttpRequest &request, HttpResponse *response)
{
    const std::string key = ResourceKey(request.Path());
    if (request.method == "PUT" && ServeStore(request, response))
        return true;
    // The engine's Post would refuse this collection with 405, because it holds links.Member and
    // no Members array.
    if (m_older && request.method == "POST" && key == ResourceKey(kOlderProviders))
        return PostOlder(request, response);
    const std::string root = RootOf(key);
    if (root.empty())
        return false;
    const bool provided = std::any_of(m_providers.begin(), m_providers.end(), [&root](const auto &pair) {
        return std::find(pair.second.begin(), pair.second.end(), root) != pair.second.end();
    });
    if (!provided) {
        *response = ErrorResponse(404, "Base.1.0.ResourceMissingAtURI", "no provider serves " + key);
        return true;
    }
    if (m_engine->Resource(key))
        return false;
    // A provided namespace exists, empty, until it is written.
    if (request.method == "GET") {
        Answer204(response);
        return true;
    }
    // The engine answers 404 to a PATCH of a missing resource, so an empty object is put there for
    // it to merge into. PUT needs no such help, as it creates the resource itself.
    if (request.method == "PATCH")
        m_engine->PutResource(request.Path(), Json::Value(Json::objectValue));
    return false;
}

bool ProviderSim::ServeStore(const HttpRequest &request, HttpResponse *response)
{
    // ResourceKey removed the trailing slash; putting one back lets a PUT to the store itself
    // match its prefix too, as "/redfish/v1/registrystore" becomes "/redfish/v1/registrystore/".
    const std::string key = ResourceKey(request.Path()) + "/";
    if (std::none_of(std::begin(kStores), std::end(kStores),
                     [&key](const char *store) { return key.compare(0, std::string(store).size(), store) == 0; }))
        return false;
    std::string text = request.body;
    const std::string *encoding = request.Header("Content-Encoding");
    if (encoding && control::Lower(*encoding).find("gzip") != std::string::npos) {
        text.clear();
        if (!Gunzip(request.body, &text)) {
            *response = ErrorResponse(400, "Base.1.0.MalformedJSON", "the body is no gzip stream");
            return true;
        }
    }
    Json::Value document;
    if (!control::ParseJson(text, &document, nullptr)) {
        *response = ErrorResponse(400, "Base.1.0.MalformedJSON", "the body is not JSON");
        return true;
    }
    // Must be read before PutResource, after which the resource exists in either case. A new
    // document answers 201, a replaced one 200.
    const bool replaced = m_engine->Resource(request.Path()) != nullptr;
    m_engine->PutResource(request.Path(), document);
    *response = m_engine->ResourceResponse(replaced ? 200 : 201, request.Path());
    return true;
}

bool ProviderSim::PostOlder(const HttpRequest &request, HttpResponse *response)
{
    Json::Value body;
    if (!control::ParseJson(request.body, &body, nullptr) || !body.isObject()) {
        *response = ErrorResponse(400, "Base.1.0.MalformedJSON", "the body is not a JSON object");
        return true;
    }
    std::string member;
    do
        member = std::string(kOlderProviders) + "/" + std::to_string(++m_olderCounter);
    while (m_engine->Resource(member));
    body["links"]["self"]["href"] = member;
    m_engine->PutResource(member, body);
    Json::Value collection = *m_engine->Resource(kOlderProviders);
    Json::Value link;
    link["href"] = member;
    collection["links"]["Member"].append(link);
    collection["Total"] = collection["links"]["Member"].size();
    m_engine->PutResource(kOlderProviders, collection);
    *response = m_engine->ResourceResponse(201, member);
    response->SetHeader("Location", member);
    return true;
}

void ProviderSim::Answered(const HttpRequest &request, HttpResponse *response)
{
    const std::string key = ResourceKey(request.Path());
    const std::string collection = ResourceKey(m_older ? kOlderProviders : kProviders);
    if (request.method == "POST" && key == collection && response->status == 201) {
        // Both POST paths, PostOlder and the engine's Post, set Location to the new member. A
        // scripted 201 that names no existing resource registers nothing.
        const std::string *location = response->Header("Location");
        const Json::Value *doc = location ? m_engine->Resource(*location) : nullptr;
        if (!doc)
            return;
        std::vector<std::string> roots;
        for (const Json::Value &resource : (*doc)["Resources"]) {
            const std::string href = resource.isObject() && resource["href"].isString() ? resource["href"].asString() : "";
            // Only an href that names a root itself counts, in any letter case and with or without
            // a trailing slash; one that points below a root is ignored.
            for (const char *root : kRoots) {
                if (!href.empty() && ResourceKey(href) == root)
                    roots.push_back(root);
            }
        }
        m_providers[ResourceKey(*location)] = roots;
        return;
    }
    // By now the engine has removed the member from the tree, but m_providers still holds it,
    // which is how the deleted path is known to be a provider.
    if (request.method == "DELETE" && m_providers.count(key) && response->status == 200) {
        Drop(key);
        if (m_deleteStatus == 204)
            Answer204(response);
    }
}

void ProviderSim::Drop(std::string providerKey)
{
    // Copied out because the entry is erased next, and erased before the stillNamed test so that
    // the provider being dropped does not count as naming its own roots.
    const std::vector<std::string> roots = m_providers[providerKey];
    m_providers.erase(providerKey);
    m_engine->RemoveResource(providerKey);
    // The collection forgets the member (a DELETE through the tree did that already for the
    // Tier10 collection).
    const char *collectionPath = m_older ? kOlderProviders : kProviders;
    if (const Json::Value *doc = m_engine->Resource(collectionPath)) {
        Json::Value collection = *doc;
        Json::Value &list = m_older ? collection["links"]["Member"] : collection["Members"];
        Json::Value kept(Json::arrayValue);
        for (const Json::Value &m : list) {
            const Json::Value &href = m_older ? m["href"] : m["@odata.id"];
            if (!href.isString() || ResourceKey(href.asString()) != providerKey)
                kept.append(m);
        }
        // Written back only when a link was removed, so the collection's ETag does not change a
        // second time after a DELETE through the engine.
        if (kept.size() != list.size()) {
            list = kept;
            collection[m_older ? "Total" : "Members@odata.count"] = kept.size();
            m_engine->PutResource(collectionPath, collection);
        }
    }
    for (const std::string &root : roots) {
        const bool stillNamed = std::any_of(m_providers.begin(), m_providers.end(), [&root](const auto &pair) {
            return std::find(pair.second.begin(), pair.second.end(), root) != pair.second.end();
        });
        if (stillNamed)
            continue;
        // ResourcePaths returns a copy, so removing resources inside the loop is allowed.
        for (const std::string &path : m_engine->ResourcePaths()) {
            if (AtOrBelow(ResourceKey(path), root))
                m_engine->RemoveResource(path);
        }
    }
}

void ProviderSim::RegisterControls(Simulator &simulator)
{
    simulator.RegisterControl("restProviders", [this](const Json::Value &c) { return Control(c); });
}

// The keys take effect in the order tree, deleteStatus, drop, and a refusal at one leaves the
// changes of those before it in place. Without any of them the command just reports the state.
Json::Value ProviderSim::Control(const Json::Value &c)
{
    std::lock_guard<std::recursive_mutex> lock(m_engine->Mutex());
    if (c.isMember("tree")) {
        const std::string tree = c["tree"].asString();
        if (tree != "redfish" && tree != "rest")
            return control::Fail("\"tree\" is \"redfish\" or \"rest\"");
        // Drop edits the collection that m_older selects, so the providers must go before the
        // switch. This also runs when the tree named is already the current one.
        while (!m_providers.empty())
            Drop(m_providers.begin()->first);
        m_older = tree == "rest";
        PutCollection();
    }
    if (c.isMember("deleteStatus")) {
        const int status = c["deleteStatus"].isInt() ? c["deleteStatus"].asInt() : 0;
        if (status != 200 && status != 204)
            return control::Fail("\"deleteStatus\" is 200 or 204");
        m_deleteStatus = status;
    }
    if (c.isMember("drop")) {
        if (c["drop"].isBool() && c["drop"].asBool()) {
            while (!m_providers.empty())
                Drop(m_providers.begin()->first);
        } else if (c["drop"].isString()) {
            const std::string key = ResourceKey(c["drop"].asString());
            if (!m_providers.count(key))
                return control::Fail("no provider at " + c["drop"].asString());
            Drop(key);
        } else {
            return control::Fail("\"drop\" is a provider's path or true");
        }
    }
    Json::Value r = control::Ok();
    r["tree"] = m_older ? "rest" : "redfish";
    r["deleteStatus"] = m_deleteStatus;
    r["providers"] = Json::Value(Json::arrayValue);
    for (const auto &pair : m_providers) {
        Json::Value v;
        v["path"] = pair.first;
        v["roots"] = Json::Value(Json::arrayValue);
        for (const std::string &root : pair.second)
            v["roots"].append(root);
        r["providers"].append(v);
    }
    return r;
}

}  // namespace velmsim
