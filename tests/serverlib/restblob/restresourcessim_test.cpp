// The simulator's stateful REST resources end to end, over BLOB operation 7 as the agent sends
// them: empty resources, the update task queue (its members stamped by every PATCH) and expanded
// collections, virtual media, the manager's clock and certificate authentication, providers with
// their namespace roots, the registry and schema stores, the central manager's queued change,
// and keyed BLOB faults.
#include "restsimfixture.h"

#ifdef VEK_TESTBED

#include <ctime>
#include <string>
#include <utility>
#include <vector>

#include <json/value.h>
#include <zlib.h>

#include "talvsrv/restblob.h"

namespace blob = Velm::BLOB;

namespace {

// A provider that names kAgentRoot opens kSettings too, because it lies below that root.
// kServerSettings is a root of its own and has to be named separately.
const char kAgentRoot[] = "/redfish/v1/systems/1/talvvek/";
const char kSettings[] = "/redfish/v1/systems/1/talvvek/settings/";
const char kServerSettings[] = "/redfish/v1/systems/1/talvserversettings/";
// Member 1 is the floppy drive and member 2 the DVD drive, as the media test checks before it
// connects anything.
const char kMedia1[] = "/redfish/v1/Managers/1/VirtualMedia/1/";
const char kMedia2[] = "/redfish/v1/Managers/1/VirtualMedia/2/";
const char kFull[] = "Maximum number of connections are already established";

// Compresses the text in a single deflate call, for bodies sent with Content-Encoding gzip.
std::string Gzip(const std::string &text)
{
    z_stream s{};
    // 15 is the largest window, and adding 16 makes zlib write a gzip header and trailer instead
    // of its own.
    EXPECT_EQ(deflateInit2(&s, Z_DEFAULT_COMPRESSION, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY), Z_OK);
    // deflateBound gives the worst case for this stream, so one Z_FINISH call has room to reach
    // Z_STREAM_END without a loop.
    std::string out(deflateBound(&s, text.size()) + 32, '\0');
    // The cast is there because next_in may be declared without const; deflate only reads the
    // input.
    s.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(text.data()));
    s.avail_in = static_cast<uInt>(text.size());
    s.next_out = reinterpret_cast<Bytef *>(&out[0]);
    s.avail_out = static_cast<uInt>(out.size());
    EXPECT_EQ(deflate(&s, Z_FINISH), Z_STREAM_END);
    // The buffer was sized for the worst case, so it is cut to the bytes written. That comes
    // before deflateEnd, while the stream's counters still stand.
    out.resize(s.total_out);
    deflateEnd(&s);
    return out;
}

// Names two roots, the first with a Type and the second without. The paths are pasted into the
// JSON unescaped, so they must not contain quotes or backslashes.
std::string ProviderDocument(const char *agentRoot, const char *settingsRoot)
{
    return std::string(R"({"Name":"VEK","Resources":[{"href":")") + agentRoot + R"(","Type":"VEK"},{"href":")"
        + settingsRoot + R"("}]})";
}

class RestResourcesSimTest : public RestSimTest
{
protected:
    // Asks with a GET each time, so it sees the state after the last request. A missing Inserted
    // member reads as false as well.
    bool Inserted(const std::string &path) { return Parse(Call("GET", path).body)["Inserted"].asBool(); }
};

}  // namespace

TEST_F(RestResourcesSimTest, EmptyResourceAnswers204UntilWritten)
{
    // Marked with capitals and closing slash, read in lower case without one: both name the same
    // resource.
    ASSERT_TRUE(sim->RestMarkEmpty("/redfish/v1/Systems/1/Oem/"));
    EXPECT_EQ(Call("GET", "/redfish/v1/systems/1/oem").status, 204);
    // A write to an empty resource answers 200 and takes the mark away, so the next GET has a
    // document to give.
    EXPECT_EQ(Call("PATCH", "/redfish/v1/Systems/1/Oem/", R"({"A":1})").status, 200);
    const Answer filled = Call("GET", "/redfish/v1/Systems/1/Oem/");
    EXPECT_EQ(filled.status, 200);
    EXPECT_EQ(Parse(filled.body)["A"].asInt(), 1);

    ASSERT_TRUE(sim->RestMarkEmpty("/redfish/v1/Systems/1/"));
    EXPECT_EQ(Call("GET", "/redfish/v1/Systems/1/").status, 204);
    EXPECT_EQ(Call("PUT", "/redfish/v1/Systems/1/", R"({"B":2})").status, 200);
    EXPECT_EQ(Parse(Call("GET", "/redfish/v1/Systems/1/").body)["B"].asInt(), 2);
    // Sent without a path, the command only lists the marks; both are gone after the PATCH and the
    // PUT.
    EXPECT_TRUE(Sim(R"({"cmd":"restEmpty"})")["empty"].empty());
}

TEST_F(RestResourcesSimTest, TaskQueueTakesEntriesAndCollectionsExpand)
{
    // The queue is asked for in another letter case and has to be there before anything was
    // posted.
    const Json::Value empty = Parse(Call("GET", "/redfish/v1/updateService/updatetaskqueue/").body);
    EXPECT_EQ(empty["Members@odata.count"].asInt(), 0);
    EXPECT_EQ(Call("POST", "/redfish/v1/UpdateService/UpdateTaskQueue/", R"({"Name":"a","State":"Pending"})").status,
              201);
    EXPECT_EQ(Call("POST", "/redfish/v1/UpdateService/UpdateTaskQueue/", R"({"Name":"b","State":"Running"})").status,
              201);
    const Answer plain = Call("GET", "/redfish/v1/UpdateService/UpdateTaskQueue/");
    // Without $expand the members do not show their content, so a caller has to fetch each one or
    // ask for the expanded form.
    EXPECT_FALSE(Parse(plain.body)["Members"][0].isMember("State"));
    const Answer expanded = Call("GET", "/redfish/v1/UpdateService/UpdateTaskQueue/?$expand=.");
    ASSERT_EQ(expanded.status, 200);
    // Expanding changes only how the collection is shown, so its ETag stays the same and can still
    // serve as a precondition.
    EXPECT_EQ(expanded.headers.at("etag"), plain.headers.at("etag"));
    const Json::Value queue = Parse(expanded.body);
    EXPECT_EQ(queue["Members@odata.count"].asInt(), 2);
    ASSERT_EQ(queue["Members"].size(), 2u);
    // The members come in the order in which they were posted.
    EXPECT_EQ(queue["Members"][0]["State"].asString(), "Pending");
    EXPECT_EQ(queue["Members"][1]["State"].asString(), "Running");
    // Any collection expands; a resource that is none answers as it is.
    EXPECT_EQ(Parse(Call("GET", "/redfish/v1/Systems/?$expand=.").body)["Members"][0]["SerialNumber"].asString(),
              "SIM0001");
    EXPECT_EQ(Call("GET", "/redfish/v1/Systems/1/?$expand=.").status, 200);
}

TEST_F(RestResourcesSimTest, EveryPatchTakenForAQueueItemStampsItWithTheManagersClock)
{
    const std::string queue = "/redfish/v1/UpdateService/UpdateTaskQueue/";
    // A fixed clock lets the stamps be compared as exact texts.
    ASSERT_TRUE(sim->RestSetClock("2030-01-02T03:04:05+00:00"));
    // The posted time is older than the clock, so the check below can tell a kept value from a
    // stamp.
    const Answer posted = Call("POST", queue, R"({"State":"Pending","Modified":"2029-12-31T00:00:00+00:00"})");
    ASSERT_EQ(posted.status, 201);
    const std::string item = posted.headers.at("location");
    EXPECT_EQ(Parse(Call("GET", item).body)["Modified"].asString(), "2029-12-31T00:00:00+00:00")
        << "only a PATCH stamps";

    // The rows build on one another: they run in order against the same item, and the refused
    // third row expects the stamp left by the second.
    struct Case
    {
        const char *clock;
        std::string path;
        std::vector<std::pair<std::string, std::string>> headers;
        int status;
        const char *modified;  // the item's afterwards
    };
    // The second row takes the item's location after the queue's path and appends it to another
    // spelling of the queue. This needs a location that begins with the text of queue.
    const Case cases[] = {
        {"2030-01-02T03:05:00+00:00", item, {}, 200, "2030-01-02T03:05:00+00:00"},
        // In either spelling of the queue, the second PATCH with the clock moved on.
        {"2030-01-02T03:06:30+00:00", "/redfish/v1/updateService/updatetaskqueue/" + item.substr(queue.size()), {},
         200, "2030-01-02T03:06:30+00:00"},
        // A PATCH not taken leaves the stamp as it was.
        {"2030-01-02T03:07:00+00:00", item, {{"If-Match", "\"stale\""}}, 412, "2030-01-02T03:06:30+00:00"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.clock);
        // Moved on before each PATCH, also the refused one, so a stamp set by mistake would show
        // as 03:07:00.
        ASSERT_TRUE(sim->RestSetClock(c.clock));
        const Answer patched = Call("PATCH", c.path, R"({"State":"InProgress"})", c.headers);
        EXPECT_EQ(patched.status, c.status);
        // Read back after the refused PATCH too. InProgress is then what the earlier rows wrote.
        const Answer read = Call("GET", item);
        const Json::Value doc = Parse(read.body);
        EXPECT_EQ(doc["Modified"].asString(), c.modified);
        EXPECT_EQ(doc["State"].asString(), "InProgress");
        if (c.status == 200) {
            // The answer is the stamped document with the ETag it now has.
            EXPECT_EQ(Parse(patched.body)["Modified"].asString(), c.modified);
            EXPECT_EQ(patched.headers.at("etag"), read.headers.at("etag"));
        }
    }
    // Only the queue's members are stamped: not the queue, nor another resource.
    EXPECT_EQ(Call("PATCH", queue, R"({"Name":"Queue"})").status, 200);
    // The collection itself took the PATCH with 200, yet gets no Modified member.
    EXPECT_FALSE(Parse(Call("GET", queue).body).isMember("Modified"));
    EXPECT_EQ(Call("PATCH", "/redfish/v1/UpdateService/", R"({"Name":"U"})").status, 200);
    EXPECT_FALSE(Parse(Call("GET", "/redfish/v1/UpdateService/").body).isMember("Modified"));
}

TEST_F(RestResourcesSimTest, VirtualMediaConnectsUpToTheLimit)
{
    // The lookup's walk: the manager names the collection, the members their media types.
    const Json::Value manager = Parse(Call("GET", "/redfish/v1/Managers/1/").body);
    EXPECT_EQ(manager["VirtualMedia"]["@odata.id"].asString(), "/redfish/v1/Managers/1/VirtualMedia/");
    EXPECT_EQ(Parse(Call("GET", kMedia2).body)["MediaTypes"][1].asString(), "DVD");
    EXPECT_EQ(Parse(Call("GET", kMedia1).body)["MediaTypes"][0].asString(), "Floppy");

    // Setting Image is what connects the media; Inserted turns true without being sent. The Oem
    // member is stored by the same PATCH.
    const Answer mounted = Call("PATCH", kMedia2,
                                R"({"Image":"http://h/a.iso","Oem":{"Talve":{"BootOnNextServerReset":false}}})");
    ASSERT_EQ(mounted.status, 200);
    const Json::Value doc = Parse(mounted.body);
    EXPECT_TRUE(doc["Inserted"].asBool());
    EXPECT_EQ(doc["Image"].asString(), "http://h/a.iso");
    EXPECT_FALSE(doc["Oem"]["Talve"]["BootOnNextServerReset"].asBool());

    // The limit is set while member 2 is connected, and that connection counts, so the next one is
    // already too many.
    ASSERT_TRUE(sim->RestVirtualMediaLimit(1));
    const Answer full = Call("PATCH", kMedia1, R"({"Image":"http://h/b.img"})");
    EXPECT_EQ(full.status, 400);
    EXPECT_NE(full.body.find(kFull), std::string::npos) << full.body;
    EXPECT_FALSE(Inserted(kMedia1));
    const std::string insert = std::string(kMedia1) + "Actions/Oem/Talve/TalveVelmVirtualMedia.InsertVirtualMedia/";
    // The insert action meets the same limit as the PATCH, so there is no way round it.
    EXPECT_EQ(Call("POST", insert, R"({"Image":"http://h/b.img"})").status, 400);

    // A null Image disconnects and frees the one place, which lets the action that was just
    // refused succeed.
    EXPECT_EQ(Call("PATCH", kMedia2, R"({"Image":null})").status, 200);
    EXPECT_FALSE(Inserted(kMedia2));
    EXPECT_EQ(Call("POST", insert, R"({"Image":"http://h/b.img"})").status, 200);
    EXPECT_TRUE(Inserted(kMedia1));
    // The action's path can be read as well and gives an object, so a client may look whether the
    // action exists before it posts.
    const Answer action = Call("GET", insert);
    EXPECT_EQ(action.status, 200);
    EXPECT_TRUE(Parse(action.body).isObject());
    const std::string eject = std::string(kMedia1) + "Actions/Oem/Talve/TalveVelmVirtualMedia.EjectVirtualMedia/";
    EXPECT_EQ(Call("POST", eject, "{}").status, 200);
    EXPECT_FALSE(Inserted(kMedia1));

    // The older bodies, also on a member of the older tree that the test puts.
    EXPECT_EQ(Call("POST", kMedia2, R"({"Action":"InsertVirtualMedia","Target":"/Oem/Talv","Image":"http://h/c"})")
                  .status,
              200);
    // Member 2 holds the only place again, which is why the insert in the older tree below is
    // refused at first.
    EXPECT_TRUE(Inserted(kMedia2));
    // Puts a member that starts out disconnected. Its connections count against the same limit as
    // those of the newer tree.
    Sim(R"({"cmd":"restResource","path":"/rest/v1/Managers/1/VirtualMedia/1","document":{"Image":null,"Inserted":false}})");
    EXPECT_EQ(Call("POST", "/rest/v1/Managers/1/VirtualMedia/1",
                   R"({"Action":"InsertVirtualMedia","Target":"/Oem/Talv","Image":"http://h/d"})")
                  .status,
              400);  // still one at most
    EXPECT_EQ(Call("POST", kMedia2, R"({"Action":"EjectVirtualMedia","Target":"/Oem/Talv"})").status, 200);
    EXPECT_EQ(Call("POST", "/rest/v1/Managers/1/VirtualMedia/1",
                   R"({"Action":"InsertVirtualMedia","Target":"/Oem/Talv","Image":"http://h/d"})")
                  .status,
              200);
    EXPECT_TRUE(Inserted("/rest/v1/Managers/1/VirtualMedia/1"));
    // The count covers both trees: member 2 was ejected, and only the older tree's member is left.
    EXPECT_EQ(Sim(R"({"cmd":"restVirtualMedia"})")["connected"].asInt(), 1);
}

TEST_F(RestResourcesSimTest, ClockAndCertificateAuthentication)
{
    // Taken before the request, since without a clock set the manager gives the host's time. Five
    // seconds of difference allow for a slow run.
    const std::time_t before = std::time(nullptr);
    const std::string host = Parse(Call("GET", "/redfish/v1/Managers/1/DateTime/").body)["DateTime"].asString();
    // Zeroed first, because strptime fills only the fields its format names.
    std::tm parsed{};
    ASSERT_NE(strptime(host.c_str(), "%Y-%m-%dT%H:%M:%S+00:00", &parsed), nullptr) << host;
    // The text is in UTC, so timegm is needed; mktime would read it as local time and be off by
    // the zone.
    EXPECT_LE(std::abs(static_cast<long>(timegm(&parsed) - before)), 5L) << host;

    ASSERT_TRUE(sim->RestSetClock("2030-01-02T03:04:05Z"));
    // The set text comes back unchanged, here with its Z, while the host's time is written with
    // +00:00.
    EXPECT_EQ(Parse(Call("GET", "/redfish/v1/Managers/1/DateTime/").body)["DateTime"].asString(),
              "2030-01-02T03:04:05Z");
    ASSERT_TRUE(sim->RestSetClock(""));
    EXPECT_NE(Parse(Call("GET", "/redfish/v1/Managers/1/DateTime/").body)["DateTime"].asString(),
              "2030-01-02T03:04:05Z");

    const Json::Value auth =
        Parse(Call("GET", "/redfish/v1/Managers/1/SecurityService/CertificateAuthentication/").body);
    // The type is checked first, because asBool gives false for a missing member too and would
    // hide its absence.
    ASSERT_TRUE(auth["CertificateLoginEnabled"].isBool());
    EXPECT_FALSE(auth["CertificateLoginEnabled"].asBool());
    ASSERT_TRUE(auth["StrictCACModeEnabled"].isBool());
    EXPECT_FALSE(auth["StrictCACModeEnabled"].asBool());
}

TEST_F(RestResourcesSimTest, NamespaceRootsExistWhileAProviderNamesThem)
{
    // Only PUT and PATCH begin with a P and get a body. With no provider, even a PUT cannot create
    // the resource.
    for (const char *method : {"GET", "PUT", "PATCH", "DELETE"})
        EXPECT_EQ(Call(method, kSettings, method[0] == 'P' ? "{}" : "").status, 404) << method;
    const Answer created = Call("POST", "/redfish/v1/Providers/", ProviderDocument(kAgentRoot, kServerSettings));
    ASSERT_EQ(created.status, 201);
    const std::string provider = created.headers.at("location");
    EXPECT_EQ(Parse(Call("GET", "/redfish/v1/Providers/").body)["Members@odata.count"].asInt(), 1);

    // Named roots exist at once but hold nothing yet, hence 204 and not 404.
    EXPECT_EQ(Call("GET", kAgentRoot).status, 204);
    EXPECT_EQ(Call("GET", kSettings).status, 204);
    // Anything below a named root exists as well, though the provider did not list tasksettings.
    EXPECT_EQ(Call("GET", "/redfish/v1/systems/1/talvserversettings/tasksettings/").status, 204);
    EXPECT_EQ(Call("GET", "/rest/v1/systems/1/talvvek").status, 404);  // not named
    // The first PUT into an empty namespace resource counts as creating it, 201, while the PATCH
    // of an empty one further down answers 200.
    EXPECT_EQ(Call("PUT", kSettings, R"({"RequestStatus":"Idle"})").status, 201);
    EXPECT_EQ(Parse(Call("GET", kSettings).body)["RequestStatus"].asString(), "Idle");
    EXPECT_EQ(Call("PATCH", "/redfish/v1/systems/1/talvserversettings/tasksettings/", R"({"A":1})").status, 200);
    // Scripts answer before the namespaces: a namespace PUT refused once.
    Sim(R"({"cmd":"restScript","method":"PUT","path":"/redfish/v1/systems/1/talvvek/settings/","status":500})");
    EXPECT_EQ(Call("PUT", kSettings, R"({"RequestStatus":"Lost"})").status, 500);
    // The refused PUT left the earlier content in place: Idle, not Lost.
    EXPECT_EQ(Parse(Call("GET", kSettings).body)["RequestStatus"].asString(), "Idle");

    // Deleting the provider forgets the namespaces and their contents.
    EXPECT_EQ(Call("DELETE", provider).status, 200);
    EXPECT_EQ(Call("GET", kSettings).status, 404);
    EXPECT_EQ(Parse(Call("GET", "/redfish/v1/Providers/").body)["Members@odata.count"].asInt(), 0);
    const std::string again =
        Call("POST", "/redfish/v1/Providers/", ProviderDocument(kAgentRoot, kServerSettings)).headers.at("location");
    // 204 again: registering the same roots anew does not bring back the content from before the
    // DELETE.
    EXPECT_EQ(Call("GET", kSettings).status, 204);

    // The policy answers the DELETE with 204; the control drops a provider as well.
    Sim(R"({"cmd":"restProviders","deleteStatus":204})");
    const Answer deleted = Call("DELETE", again);
    EXPECT_EQ(deleted.status, 204);
    EXPECT_TRUE(deleted.body.empty());
    EXPECT_EQ(Call("GET", kAgentRoot).status, 404);
    Call("POST", "/redfish/v1/Providers/", ProviderDocument(kAgentRoot, kServerSettings));
    // Shows that the provider posted just above is in force, so the 404 after the drop means
    // something.
    EXPECT_EQ(Call("PUT", kSettings, "{}").status, 201);
    ASSERT_TRUE(sim->RestDropProviders());
    EXPECT_EQ(Call("GET", kSettings).status, 404);
    // Dropping the providers empties the collection, but the collection itself stays and still
    // answers.
    EXPECT_EQ(Parse(Call("GET", "/redfish/v1/Providers/").body)["Members"].size(), 0u);

    // restReset brings the defaults back.
    Sim(R"({"cmd":"restReset"})");
    // Sent without settings, the command reports the current ones: the 204 set earlier is back to
    // 200.
    EXPECT_EQ(Sim(R"({"cmd":"restProviders"})")["deleteStatus"].asInt(), 200);
    EXPECT_EQ(Call("GET", "/redfish/v1/Providers/").status, 200);
}

TEST_F(RestResourcesSimTest, OlderProvidersTreeLinksMembersWithoutSlash)
{
    // The collection now lives below /rest/v1 only; the newer path is gone, not a second name for
    // it.
    Sim(R"({"cmd":"restProviders","tree":"rest"})");
    EXPECT_EQ(Call("GET", "/redfish/v1/Providers/").status, 404);
    const Answer created = Call("POST", "/rest/v1/Providers",
                                ProviderDocument("/rest/v1/systems/1/talvvek", "/rest/v1/systems/1/talvserversettings"));
    ASSERT_EQ(created.status, 201);
    const std::string provider = created.headers.at("location");
    // The member's location ends with its number, without the closing slash used in the newer
    // tree.
    EXPECT_EQ(provider.back(), '1');
    const Json::Value collection = Parse(Call("GET", "/rest/v1/Providers").body);
    // This tree lists its members under links and Member with href, so code that reads Members
    // would find nothing here.
    ASSERT_EQ(collection["links"]["Member"].size(), 1u);
    EXPECT_EQ(collection["links"]["Member"][0]["href"].asString(), provider);
    EXPECT_EQ(Call("GET", "/rest/v1/systems/1/talvvek/settings").status, 204);
    // Opening a root in the older tree does not open the same path below /redfish/v1.
    EXPECT_EQ(Call("GET", kSettings).status, 404);

    EXPECT_EQ(Call("DELETE", provider).status, 200);
    EXPECT_TRUE(Parse(Call("GET", "/rest/v1/Providers").body)["links"]["Member"].empty());
    EXPECT_EQ(Call("GET", "/rest/v1/systems/1/talvvek/settings").status, 404);
}

TEST_F(RestResourcesSimTest, StoresTakeGzipCompressedJson)
{
    const char registry[] = "/redfish/v1/registrystore/registries/en/vekreg.v4_6_0.vekreg/";
    const std::vector<std::pair<std::string, std::string>> gzip = {{"Content-Encoding", "gzip"}};
    EXPECT_EQ(Call("GET", registry).status, 404);
    // The store unpacks the body before keeping it. The first PUT creates, 201, and the second
    // replaces, 200.
    EXPECT_EQ(Call("PUT", registry, Gzip(R"({"Id":"vekreg","V":1})"), gzip).status, 201);
    EXPECT_EQ(Call("PUT", registry, Gzip(R"({"Id":"vekreg","V":2})"), gzip).status, 200);
    const Answer stored = Call("GET", registry);
    EXPECT_EQ(stored.status, 200);
    EXPECT_EQ(Parse(stored.body)["V"].asInt(), 2);

    const char schema[] = "/redfish/v1/schemastore/en/VEKTaskSettings.4.6.0";
    EXPECT_EQ(Call("PUT", schema, Gzip("not json"), gzip).status, 400);
    // Refused while unpacking, whereas the body before it unpacked well but was not JSON; both
    // give 400.
    EXPECT_EQ(Call("PUT", schema, "not gzip at all", gzip).status, 400);
    // A gzip header takes 10 bytes, so 12 leave a valid start with only two bytes of data behind
    // it.
    EXPECT_EQ(Call("PUT", schema, Gzip(R"({"a":1})").substr(0, 12), gzip).status, 400);  // cut short
    // None of the three refused bodies left anything behind.
    EXPECT_EQ(Call("GET", schema).status, 404);
    // Without Content-Encoding the body is taken as plain JSON, and the older tree has a store
    // too.
    EXPECT_EQ(Call("PUT", "/rest/v1/schemastore/jp/vek.4.6.0", R"({"plain":true})").status, 201);
}

TEST_F(RestResourcesSimTest, QueuedChangeFollowsTheMatchingAnswer)
{
    const std::string path = "/redfish/v1/Systems/1/";
    Json::Value change;
    change["InstallState"]["State"] = "Requested";
    // The method and the first path say which request sets the change off, the second path which
    // resource it alters. Here they are the same resource.
    ASSERT_TRUE(sim->RestChangeAfter("GET", path, path, change));
    EXPECT_EQ(Call("PATCH", path, R"({"X":1})").status, 200);  // another method: not yet
    const Answer read = Call("GET", path);
    EXPECT_FALSE(Parse(read.body).isMember("InstallState"));  // answered before the change
    // The change is merged into the document: the X from the PATCH is still there beside
    // InstallState.
    const Json::Value now = Resource(path);
    EXPECT_EQ(now["document"]["InstallState"]["State"].asString(), "Requested");
    EXPECT_EQ(now["document"]["X"].asInt(), 1);
    EXPECT_NE(now["etag"].asString(), read.headers.at("etag"));
    // The tag was good when the GET was answered and is stale now, although this client wrote
    // nothing since. A writer relying on its last read gets 412 and has to read again.
    EXPECT_EQ(Call("PUT", path, "{}", {{"If-Match", read.headers.at("etag")}}).status, 412);
    EXPECT_TRUE(Sim(R"({"cmd":"restChangeAfter"})")["pending"].empty());  // one-shot
}

TEST_F(RestResourcesSimTest, BlobFaultsMatchAKeyAndSkip)
{
    // Operation 2 is the write. With skip 1 the first matching write passes and the second is
    // refused, and 228 comes back as 28.
    Sim(R"({"cmd":"blobFault","kind":"status","operation":2,"key":"chunk2","skip":1,"status":228})");
    const std::string data = "chunk bytes";
    for (const char *key : {"chunk1", "chunk2"}) {
        ASSERT_EQ(blob::Create(&holder, "tmp", key), blob::kSuccess);
        EXPECT_EQ(blob::Write(&holder, "tmp", key, data.data(), data.size()), blob::kSuccess) << key;
    }
    // A second write too, but of another key: it is not refused and does not use up the fault.
    EXPECT_EQ(blob::Write(&holder, "tmp", "chunk1", data.data(), data.size()), blob::kSuccess);
    EXPECT_EQ(blob::Write(&holder, "tmp", "chunk2", data.data(), data.size()), 28u);  // the second write of chunk2
    EXPECT_EQ(blob::Write(&holder, "tmp", "chunk2", "other", 5), blob::kSuccess);     // used up
    std::string stored;
    ASSERT_TRUE(sim->BlobBytes("tmp", "chunk2", &stored));
    // The write starts at offset 0 and does not shorten the BLOB: five bytes replace "chunk", and
    // " bytes" stays behind them.
    EXPECT_EQ(stored, "other bytes");  // written over the start
    ASSERT_TRUE(sim->BlobBytes("tmp", "chunk1", &stored));
    EXPECT_EQ(stored, data);
    EXPECT_FALSE(sim->BlobBytes("tmp", "none", &stored));
    for (const char *key : {"chunk1", "chunk2"})
        EXPECT_EQ(blob::Delete(&holder, "tmp", key), blob::kSuccess);
}

#endif  // VEK_TESTBED
