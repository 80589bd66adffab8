/*
 * Serves the insert and eject requests for virtual media drives kept as resources in the engine's
 * tree, and mirrors a DVD drive's image onto m_host. Serve classifies the request path, checks the
 * body and passes every change of Image to SetImage, which applies the connection limit, stores
 * the drive and then tells the host. The stored documents are the record of what is inserted:
 * Connected and Control scan them afresh, so no counter has to be kept in step. Reset puts the
 * starting documents in place, and both control commands hold the engine's mutex while they work.
 */
#include "virtualmediasim.h"

#include <mutex>

#include "controlutil.h"
#include "simulator.h"

namespace velmsim {

namespace {

const char kManager[] = "/redfish/v1/Managers/1/";
const char kCollection[] = "/redfish/v1/Managers/1/VirtualMedia/";
// Collection keys of both trees; a member is one segment below.
const char *const kCollectionKeys[] = {"/redfish/v1/managers/1/virtualmedia", "/rest/v1/managers/1/virtualmedia"};
// Compared with the tail of a key, so both are lower case with no slash at either end, unlike the
// mixed-case targets that Medium publishes.
const char kInsertAction[] = "actions/oem/talve/talvevelmvirtualmedia.insertvirtualmedia";
const char kEjectAction[] = "actions/oem/talve/talvevelmvirtualmedia.ejectvirtualmedia";

enum class Target { None, Member, Insert, Eject };

// What a key names: a member (its key in *member), one of its actions, or nothing of ours.
Target Classify(const std::string &key, std::string *member)
{
    for (const std::string collection : kCollectionKeys) {
        // The slash is part of the comparison, so a longer last segment such as "virtualmediax"
        // does not match.
        if (key.compare(0, collection.size() + 1, collection + "/") != 0)
            continue;
        // A key ending in
        // "virtualmedia/2/actions/oem/talve/talvevelmvirtualmedia.ejectvirtualmedia" leaves
        // "2/actions/..." here: the slash is at 1, *member ends in "/2" and the result is Eject.
        const std::string rest = key.substr(collection.size() + 1);
        const std::size_t slash = rest.find('/');
        *member = collection + "/" + rest.substr(0, slash);
        // An empty rest is the collection with a trailing slash, not a member. *member has been
        // written by then, so it means something only when the result is not None.
        if (slash == std::string::npos)
            return rest.empty() ? Target::None : Target::Member;
        const std::string action = rest.substr(slash + 1);
        if (action == kInsertAction)
            return Target::Insert;
        if (action == kEjectAction)
            return Target::Eject;
    }
    return Target::None;
}

// The media types decide behaviour too: SetImage shows an image on the host only for a drive that
// lists "DVD", which of the two drives made in Reset is drive 2.
Json::Value Medium(const std::string &id, const std::string &name, const char *first, const char *second)
{
    const std::string path = std::string(kCollection) + id + "/";
    Json::Value doc;
    doc["@odata.id"] = path;
    doc["Id"] = id;
    doc["Name"] = name;
    doc["MediaTypes"].append(first);
    doc["MediaTypes"].append(second);
    doc["Image"] = Json::Value();
    doc["Inserted"] = false;
    Json::Value &oem = doc["Actions"]["Oem"];
    oem["#TalveVelmVirtualMedia.InsertVirtualMedia"]["target"] =
        path + "Actions/Oem/Talve/TalveVelmVirtualMedia.InsertVirtualMedia/";
    oem["#TalveVelmVirtualMedia.EjectVirtualMedia"]["target"] =
        path + "Actions/Oem/Talve/TalveVelmVirtualMedia.EjectVirtualMedia/";
    return doc;
}

// Leaves the status at HttpResponse's default. Serve also uses it for a GET of an action, keeping
// the headers and replacing the body.
HttpResponse Success()
{
    Json::Value body;
    Json::Value info;
    info["MessageId"] = "Base.1.0.Success";
    body["@Message.ExtendedInfo"].append(info);
    HttpResponse r;
    r.SetHeader("Content-Type", "application/json");
    r.SetHeader("OData-Version", "4.0");
    r.body = control::Compact(body);
    return r;
}

}  // namespace

// Before C++17 a static constexpr array needs this definition outside the class, because its
// address is taken when it is turned into a Json::Value.
constexpr char VirtualMediaSim::kFullMessage[];

void VirtualMediaSim::Reset()
{
    // With just the two drives below, a limit of 2 refuses nothing, since at most one other drive
    // can be connected. A refusal takes a third member or a lower maxConnections.
    m_maxConnections = 2;
    m_host.Reset();
    Json::Value collection;
    collection["@odata.id"] = kCollection;
    collection["Name"] = "Virtual Media Services";
    for (const char *id : {"1", "2"}) {
        Json::Value link;
        link["@odata.id"] = std::string(kCollection) + id + "/";
        collection["Members"].append(link);
    }
    collection["Members@odata.count"] = 2;
    m_engine->PutResource(kCollection, collection);
    m_engine->PutResource(std::string(kCollection) + "1/", Medium("1", "Virtual Removable Media", "Floppy", "USBStick"));
    m_engine->PutResource(std::string(kCollection) + "2/", Medium("2", "Virtual CD", "CD", "DVD"));
    // The manager names its virtual media, as the lookup by media type expects.
    if (const Json::Value *manager = m_engine->Resource(kManager)) {
        // Resource gives a pointer to const, so the link is added to a copy that is put back.
        // Without a manager in the tree at this point the link is left out.
        Json::Value doc = *manager;
        doc["VirtualMedia"]["@odata.id"] = kCollection;
        m_engine->PutResource(kManager, doc);
    }
}

// Counts the members of both trees together. SetImage excludes the drive being changed; Control
// passes an empty key, which excludes nothing.
int VirtualMediaSim::Connected(const std::string &exceptKey) const
{
    int count = 0;
    for (const std::string &path : m_engine->ResourcePaths()) {
        std::string member;
        const std::string key = ResourceKey(path);
        if (key == exceptKey || Classify(key, &member) != Target::Member)
            continue;
        const Json::Value *doc = m_engine->Resource(path);
        // Inserted may be absent or of another type in a document put from elsewhere; such a drive
        // counts as not connected. The object test comes first because looking up a name in a
        // non-object is an error in jsoncpp.
        if (doc && doc->isObject() && (*doc)["Inserted"].isBool() && (*doc)["Inserted"].asBool())
            ++count;
    }
    return count;
}

// The member must exist, as its document is dereferenced unchecked; Serve makes sure of that.
// Whatever is not a string counts as a disconnect, so callers check the type first.
bool VirtualMediaSim::SetImage(const std::string &member, const Json::Value &image, HttpResponse *response)
{
    Json::Value doc = *m_engine->Resource(member);
    if (image.isString()) {
        // The limit concerns newly connected drives, so a connected one can change its image even
        // at the limit. With a limit of 1 and drive 1 connected, an insert into drive 2 finds 1 >=
        // 1 and is refused, while a new image for drive 1 goes through. A refusal stores nothing,
        // since doc is a copy.
        if (!(doc["Inserted"].isBool() && doc["Inserted"].asBool()) && Connected(member) >= m_maxConnections) {
            Json::Value body;
            body["error"]["code"] = "Base.1.0.GeneralError";
            body["error"]["message"] = kFullMessage;
            Json::Value info;
            info["MessageId"] = "TalveVelm.1.0.MaxVirtualMediaConnectionEstablished";
            info["Message"] = kFullMessage;
            body["error"]["@Message.ExtendedInfo"].append(info);
            *response = HttpResponse();
            response->status = 400;
            response->SetHeader("Content-Type", "application/json");
            response->SetHeader("OData-Version", "4.0");
            response->body = control::Compact(body);
            return false;
        }
        doc["Image"] = image;
        doc["Inserted"] = true;
    } else {
        doc["Image"] = Json::Value();
        doc["Inserted"] = false;
    }
    m_engine->PutResource(member, doc);
    bool dvd = false;
    for (const Json::Value &type : doc["MediaTypes"])
        dvd = dvd || (type.isString() && type.asString() == "DVD");
    // Disconnect also runs for a drive without "DVD" that has just received an image, so m_host
    // gets it for keys it was never asked to connect.
    if (dvd && image.isString())
        m_host.Connect(ResourceKey(member), image.asString());
    else
        m_host.Disconnect(ResourceKey(member));
    return true;
}

// True means *response holds the answer; false leaves the request to the tree's own handling, as
// for a GET of a member.
bool VirtualMediaSim::Serve(const HttpRequest &request, HttpResponse *response)
{
    std::string member;
    const Target target = Classify(ResourceKey(request.Path()), &member);
    // Also turns away a well-formed path such as member 7 that is not in the tree. The later
    // dereferences of Resource(member) rely on this test.
    if (target == Target::None || !m_engine->Resource(member))
        return false;
    if (target != Target::Member && request.method == "GET") {
        Json::Value action;
        action["@odata.id"] = request.Path();
        action["Name"] = target == Target::Insert ? "InsertVirtualMedia" : "EjectVirtualMedia";
        *response = Success();
        response->body = control::Compact(action);
        return true;
    }
    if (request.method != "POST" && request.method != "PATCH")
        return false;
    if (target == Target::Member && request.method == "PATCH") {
        // An If-Match that differs: the tree's answer (412).
        const std::string *ifMatch = request.Header("If-Match");
        if (ifMatch && *ifMatch != "*" && *ifMatch != m_engine->ETagOf(member))
            return false;
    }
    Json::Value body;
    // An empty body counts as {}, so an eject action needs no body, while an insert action goes on
    // to the missing Image answer.
    const bool parsed = control::ParseJson(request.body.empty() ? "{}" : request.body, &body, nullptr) && body.isObject();
    if (!parsed) {
        *response = ErrorResponse(400, "Base.1.0.MalformedJSON", "the body is not a JSON object");
        return true;
    }
    if (request.method == "PATCH") {
        if (target != Target::Member)
            return false;
        // Must come before SetImage, which would take a number here for a disconnect.
        if (body.isMember("Image") && !body["Image"].isString() && !body["Image"].isNull()) {
            *response = ErrorResponse(400, "Base.1.0.PropertyValueTypeError", "Image is a text or null");
            return true;
        }
        // Image goes first, so a refusal by the limit ends the PATCH before any other property is
        // merged.
        if (body.isMember("Image") && !SetImage(member, body["Image"], response))
            return true;
        // Read again after SetImage, because merging into an earlier copy would put the old Image
        // and Inserted back.
        Json::Value doc = *m_engine->Resource(member);
        // SetImage alone decides these two, so a PATCH that names just Inserted changes neither.
        body.removeMember("Image");
        body.removeMember("Inserted");
        MergePatch(doc, body);
        m_engine->PutResource(member, doc);
        *response = m_engine->ResourceResponse(200, member);
        return true;
    }
    // POST: an action URI, or the member with the older body.
    Target action = target;
    // The older body names the action itself: "Action" of "EjectVirtualMedia" with a "Target"
    // starting with "/Oem/" continues as Eject. Any other Target is left to the tree.
    if (target == Target::Member) {
        const std::string name = body.get("Action", "").asString();
        if (!body["Target"].isString() || body["Target"].asString().compare(0, 5, "/Oem/") != 0)
            return false;
        action = name == "InsertVirtualMedia" ? Target::Insert : name == "EjectVirtualMedia" ? Target::Eject : Target::None;
        if (action == Target::None) {
            *response = ErrorResponse(400, "Base.1.0.ActionNotSupported", "unknown action: " + name);
            return true;
        }
    }
    // A null Image is refused as well; passed on, it would eject the drive.
    if (action == Target::Insert && !body["Image"].isString()) {
        *response = ErrorResponse(400, "Base.1.0.ActionParameterMissing", "InsertVirtualMedia needs Image");
        return true;
    }
    // An eject passes null whatever Image the body holds, and succeeds on an empty drive too.
    if (!SetImage(member, action == Target::Insert ? body["Image"] : Json::Value(), response))
        return true;
    *response = Success();
    return true;
}

// The handlers capture this, so the object must live as long as the simulator can call them. The
// host command locks here, whereas Control takes the lock itself.
void VirtualMediaSim::RegisterControls(Simulator &simulator)
{
    simulator.RegisterControl("restVirtualMedia", [this](const Json::Value &c) { return Control(c); });
    simulator.RegisterControl("restVirtualMediaHost", [this](const Json::Value &c) {
        std::lock_guard<std::recursive_mutex> lock(m_engine->Mutex());
        return m_host.Control(c);
    });
}

Json::Value VirtualMediaSim::Control(const Json::Value &c)
{
    std::lock_guard<std::recursive_mutex> lock(m_engine->Mutex());
    // Without maxConnections the command is a plain query. Lowering the limit disconnects nothing:
    // 0 keeps the connected drives and refuses each new one.
    if (c.isMember("maxConnections")) {
        std::uint64_t n = 0;
        if (!control::NumberOf(c, "maxConnections", 0, 64, &n))
            return control::Fail("\"maxConnections\" is 0 to 64");
        m_maxConnections = static_cast<int>(n);
    }
    Json::Value r = control::Ok();
    r["maxConnections"] = m_maxConnections;
    r["connected"] = Connected(std::string());
    r["media"] = Json::Value(Json::arrayValue);
    for (const std::string &path : m_engine->ResourcePaths()) {
        std::string member;
        if (Classify(ResourceKey(path), &member) != Target::Member)
            continue;
        const Json::Value &doc = *m_engine->Resource(path);
        Json::Value v;
        v["path"] = path;
        v["image"] = doc["Image"];
        v["inserted"] = doc["Inserted"].isBool() && doc["Inserted"].asBool();
        r["media"].append(v);
    }
    return r;
}

}  // namespace velmsim
