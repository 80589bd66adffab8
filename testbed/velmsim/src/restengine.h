#pragma once
// The simulator's small REST service: HTTP/1.1 request text in, HTTP/1.1 response text out.
// It serves a tree of JSON resources (a fixture tree to start with), keeps an ETag per
// resource, answers GET, PATCH, PUT, POST and DELETE, plays scripted answers, and logs every
// request. Whatever carries the text (BLOB operation 7 over the channel, or a socket) hands it
// to the same engine and names itself as the request's transport. See README.md.
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include <json/value.h>

namespace velmsim {

class Simulator;

struct HttpHeader
{
    std::string name;
    std::string value;
};

struct HttpRequest
{
    std::string method;   // as sent
    std::string target;   // as sent: path and query
    std::string version;  // "HTTP/1.1"
    std::vector<HttpHeader> headers;  // in the order sent
    std::string body;
    std::string transport;  // "inline" or "blob" for operation 7, "https" or "http" for the listeners
    int connection = -1;    // the device (or connection) it came on
    // The subject of the client certificate that the HTTPS listener verified on this connection;
    // empty: none.
    std::string clientCertificate;

    // The first header of that name (letter case ignored), or null.
    const std::string *Header(const std::string &name) const;
    // The target without its query.
    std::string Path() const;
};

// Request line, header lines up to the empty line, then a body of Content-Length bytes (none
// without the header). False with a reason for anything else.
bool ParseHttpRequest(const std::string &text, HttpRequest *out, std::string *error);

struct HttpResponse
{
    int status = 200;
    std::string reason;  // empty: the usual phrase of the status
    std::vector<HttpHeader> headers;
    std::string body;
    // Sent byte for byte instead of the fields above.
    bool isRaw = false;
    std::string raw;

    // Replaces the first header of that name, or adds it.
    void SetHeader(const std::string &name, const std::string &value);
    const std::string *Header(const std::string &name) const;
};

// The status line, the headers, Content-Length (unless a header gives it), the empty line and
// the body; a raw response as it stands.
std::string FormatHttpResponse(const HttpResponse &response);
std::string ReasonPhrase(int status);

// The text with the value of every "Password" member (any letter case) replaced by
// "<********>"; everything else byte for byte. For request logs.
std::string MaskPasswords(const std::string &text);
// The same for a whole request text: its body only.
std::string MaskRequestPasswords(const std::string &text);

// Paths are matched without regard to letter case, without the query and with or without a
// trailing slash: the key of a path.
std::string ResourceKey(const std::string &path);

class RestEngine
{
public:
    // A hook sees each request before scripts and the tree; true means it answered.
    using Hook = std::function<bool(const HttpRequest &request, HttpResponse *response)>;

    struct Script
    {
        std::string method;  // empty or "*": any (letter case ignored)
        std::string path;    // empty or "*": any
        std::string query;   // empty: any; else the request's query (after "?") must be this
        std::string bodyContains;  // empty: any; else the request's body must hold this text
        // The request is served first (a write is applied), then this answer replaces the
        // one it got.
        bool afterServe = false;
        std::uint64_t count = 1;  // answers left; 0: every time
        HttpResponse response;
    };

    // What the engine asks of the channel security (security.h) for its sessions.
    struct Authority
    {
        // Whether a user name and password name an account; called from any thread.
        std::function<bool(const std::string &user, const std::string &password)> checkAccount;
        // The session key of a device's logged-in channel session, empty without one.
        std::function<std::string(int device)> channelSessionKey;
    };

    // The session policies (control command restPolicy).
    struct Policies
    {
        // Every request but the logins needs a live session's X-Auth-Token (over the channel:
        // or the connection's channel session key).
        bool tokenRequired = false;
        // A login with empty user name and password is taken.
        bool openHostInterface = false;
        // Session Locations are absolute URLs "https://<Host>/...".
        bool absoluteLocation = false;
    };

    // An open session (created by a login, ended by a DELETE of its path).
    struct Session
    {
        std::string id;
        std::string path;   // the Location path, "/redfish/v1/SessionService/Sessions/<id>/"
        std::string token;  // X-Auth-Token
        std::string user;   // the user name, or the certificate's subject
        std::string transport;
        bool certificate = false;
    };

    RestEngine();

    void SetAuthority(Authority authority);
    void SetPolicies(const Policies &policies);
    Policies GetPolicies();
    // The open sessions, by path key.
    std::vector<Session> Sessions();

    // The tree. Putting a resource gives it a new ETag (returned).
    std::string PutResource(const std::string &path, const Json::Value &document);
    bool RemoveResource(const std::string &path);
    // As a DELETE would: the resource goes and every collection drops its link to it.
    bool DeleteResource(const std::string &path);
    const Json::Value *Resource(const std::string &path) const;
    std::string ETagOf(const std::string &path) const;
    // Back to the fixture tree (without sessions), without scripts, log or hooks' effects on the tree.
    void ResetTree();

    void AddScript(const Script &script);
    void ClearScripts();
    void AddHook(Hook hook);

    // Extension points of the stateful resources (restresources.h and the sources beside it).
    // A serve hook sees each request that passed the token check, the scripts and the logins,
    // just before the tree (true: it answered); an answered hook sees every request with the
    // answer it got (and may change it) before the answer leaves; reset runs now and after
    // every ResetTree, to put the extension's resources (back) into the tree.
    using AnsweredHook = std::function<void(const HttpRequest &request, HttpResponse *response)>;
    struct Extension
    {
        std::function<void()> reset;
        Hook serve;
        AnsweredHook answered;
    };
    void Extend(Extension extension);
    // The paths of every resource, as first put.
    std::vector<std::string> ResourcePaths() const;
    // The answer the tree gives for an existing resource: the document with its ETag.
    HttpResponse ResourceResponse(int status, const std::string &path) const;
    // The engine's lock, for extensions' control commands (the listeners' threads share the engine).
    std::recursive_mutex &Mutex() { return m_mutex; }

    // One request: logged, then hooks, scripts, the tree. Handle, HandleText and Control hold
    // the engine's lock, so the HTTP listeners' threads may call them beside the simulator's.
    HttpResponse Handle(const HttpRequest &request);
    // Parses, handles and formats; a text that does not parse is logged and answered with 400.
    std::string HandleText(const std::string &text, const std::string &transport, int connection);

    // Every request: method, path (target), headers in order, body, transport, connection; and
    // for a request given as text (HandleText) the whole text. Passwords are masked.
    const Json::Value &Log() const { return m_log; }
    void ClearLog() { m_log = Json::Value(Json::arrayValue); }

    // The control commands restResource, restRemove, restTree, restScript, restClearScripts,
    // restLog, restReset, restPolicy, restSessions and restExpireSessions.
    void RegisterControls(Simulator &simulator);
    Json::Value Control(const std::string &cmd, const Json::Value &command);

private:
    struct Entry
    {
        std::string path;  // as first put
        Json::Value document;
        std::string etag;
    };

    void LoadFixtureTree();
    std::string NewETag();
    void LogRequest(const HttpRequest &request, const std::string &parseError);
    HttpResponse HandleRequest(const HttpRequest &request);
    // What comes after the scripts: the logins, the serve hooks, the tree.
    HttpResponse ServeUnscripted(const HttpRequest &request, bool login);
    HttpResponse Serve(const HttpRequest &request);
    HttpResponse Get(const std::string &key);
    HttpResponse Update(const HttpRequest &request, const std::string &key, bool merge);
    HttpResponse Post(const HttpRequest &request, const std::string &key);
    HttpResponse Delete(const HttpRequest &request, const std::string &key);
    HttpResponse DocumentResponse(int status, const Entry &entry) const;
    bool PreconditionFails(const HttpRequest &request, const Entry &entry) const;
    void LinkMember(const std::string &collectionKey, const std::string &memberPath);
    // Every collection drops its link to that member.
    void ForgetMember(const std::string &memberKey);
    // Every open session ends as if it had timed out on the controller: the sessions and their
    // resources go, their tokens are no longer accepted.
    void ExpireSessions();

    bool IsLogin(const HttpRequest &request) const;
    bool TokenAccepted(const HttpRequest &request) const;
    HttpResponse PasswordLogin(const HttpRequest &request);
    HttpResponse CertificateLogin(const HttpRequest &request);
    // Creates a session (and its resource); the answer carries X-Auth-Token and Location.
    HttpResponse OpenSession(const HttpRequest &request, const std::string &user, bool certificate, int status);
    Json::Value ControlPolicy(const Json::Value &command);
    Json::Value ControlSessions() const;

    std::recursive_mutex m_mutex;
    std::map<std::string, Entry> m_tree;
    std::vector<Script> m_scripts;
    std::vector<Hook> m_hooks;
    std::vector<Hook> m_serveHooks;
    std::vector<AnsweredHook> m_answeredHooks;
    std::vector<std::function<void()>> m_resetHooks;
    Json::Value m_log{Json::arrayValue};
    std::uint64_t m_etagCounter = 0;
    std::uint64_t m_memberCounter = 0;
    Authority m_authority;
    Policies m_policies;
    std::map<std::string, Session> m_sessions;  // by ResourceKey of the path
};

// RFC 7396 merge: objects merge member by member, null removes, anything else replaces.
void MergePatch(Json::Value &target, const Json::Value &patch);

// A Redfish-style error answer.
HttpResponse ErrorResponse(int status, const std::string &code, const std::string &message);

}  // namespace velmsim
