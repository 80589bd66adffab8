/*
 * Answers HTTP requests from an in-memory tree of JSON documents, held in m_tree under the
 * lower-cased path that ResourceKey makes. HandleText parses raw text and calls Handle, where a
 * request is logged and then passes the hooks, the token check, the scripts and, at the end, a
 * login or the built-in methods; the answered hooks see the response last. An open session is both
 * a document in the tree and an entry in m_sessions under the same key, and the two must go
 * together. Handle, HandleText and Control take the recursive m_mutex; PutResource, RemoveResource
 * and AddScript do not.
 */
#include "restengine.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <random>
#include <utility>

#include "controlutil.h"
#include "simulator.h"

namespace velmsim {

namespace {

using control::Lower;

constexpr std::size_t kMaxBody = 64u * 1024 * 1024;

bool EqualsIgnoringCase(const std::string &a, const std::string &b) { return Lower(a) == Lower(b); }

std::string Trim(const std::string &s)
{
    std::size_t b = 0, e = s.size();
    while (b < e && (s[b] == ' ' || s[b] == '\t'))
        ++b;
    while (e > b && (s[e - 1] == ' ' || s[e - 1] == '\t'))
        --e;
    return s.substr(b, e - b);
}

// One line up to CRLF (or a bare LF); false at the end of the text without a line end.
bool NextLine(const std::string &text, std::size_t *pos, std::string *line)
{
    const std::size_t lf = text.find('\n', *pos);
    if (lf == std::string::npos)
        return false;
    std::size_t end = lf;
    // The test against *pos keeps an empty line from looking at a character before its own start.
    if (end > *pos && text[end - 1] == '\r')
        --end;
    *line = text.substr(*pos, end - *pos);
    *pos = lf + 1;
    return true;
}

// The characters HTTP allows in a token, used for methods and header names. An empty text is no
// token.
bool IsToken(const std::string &s)
{
    if (s.empty())
        return false;
    for (char c : s) {
        if (!std::isalnum(static_cast<unsigned char>(c)) && std::string("!#$%&'*+-.^_`|~").find(c) == std::string::npos)
            return false;
    }
    return true;
}

// Gives one slash at the seam and one at the end whether or not path ends in one: Join("/a", "3")
// and Join("/a/", "3") are both "/a/3/".
std::string Join(const std::string &path, const std::string &child)
{
    std::string p = path;
    if (p.empty() || p.back() != '/')
        p += '/';
    return p + child + "/";
}

const char kSessionsPath[] = "/redfish/v1/SessionService/Sessions/";
const char kCertificateLoginPath[] = "/html/login_cert.html";

// Texts of `length` characters drawn from `alphabet`.
std::string RandomText(std::size_t length, const std::string &alphabet)
{
    std::random_device device;
    // Both ends of the distribution are inclusive, hence size() - 1; alphabet must not be empty,
    // or the subtraction wraps.
    std::uniform_int_distribution<std::size_t> pick(0, alphabet.size() - 1);
    std::string text;
    for (std::size_t i = 0; i < length; ++i)
        text += alphabet[pick(device)];
    return text;
}

const char kUpper[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZ";
const char kLower[] = "abcdefghijklmnopqrstuvwxyz";
const char kDigits[] = "0123456789";

// A session id of mixed letter case, e.g. "KqZ7f0aB".
std::string NewSessionId()
{
    // The first two characters guarantee an upper and a lower case letter; the other six are drawn
    // from 62 characters. Ids that differ only in case give the same ResourceKey, so OpenSession
    // tests for a clash by key.
    return RandomText(1, kUpper) + RandomText(1, kLower) + RandomText(6, std::string(kUpper) + kLower + kDigits);
}

// The Host of a request when it is a plain host name or address (with a port), else 127.0.0.1.
std::string HostOf(const HttpRequest &request)
{
    const std::string *host = request.Header("Host");
    if (!host || host->empty())
        return "127.0.0.1";
    // OpenSession builds the Location header from this value, so one character outside the set,
    // such as a slash or a space, replaces the whole text with the default.
    for (char c : *host) {
        if (!std::isalnum(static_cast<unsigned char>(c)) && std::string(".-:[]_").find(c) == std::string::npos)
            return "127.0.0.1";
    }
    return *host;
}

// On these two transports TokenAccepted also takes the session key of the channel as a token.
bool IsChannelTransport(const std::string &transport) { return transport == "inline" || transport == "blob"; }

// One past the closing quote of the JSON string that starts at `start`, or npos.
std::size_t StringEnd(const std::string &text, std::size_t start)
{
    for (std::size_t i = start + 1; i < text.size(); ++i) {
        // Skips the escaped character, so the inner quote in "a\"b" does not end the string.
        if (text[i] == '\\')
            ++i;
        else if (text[i] == '"')
            return i + 1;
    }
    return std::string::npos;
}

std::size_t SkipSpace(const std::string &text, std::size_t i)
{
    while (i < text.size() && std::isspace(static_cast<unsigned char>(text[i])))
        ++i;
    return i;
}

bool IsCollection(const Json::Value &doc) { return doc.isObject() && doc.isMember("Members") && doc["Members"].isArray(); }

// The count must equal the length of Members, so a changed list is stored through here and not
// written directly.
void SetMembers(Json::Value &collection, const Json::Value &members)
{
    collection["Members"] = members;
    collection["Members@odata.count"] = members.size();
}

}  // namespace

// The first of several headers with the same name wins. The pointer leads into headers and lasts
// until that list changes.
const std::string *HttpRequest::Header(const std::string &name) const
{
    for (const HttpHeader &h : headers) {
        if (EqualsIgnoringCase(h.name, name))
            return &h.value;
    }
    return nullptr;
}

std::string HttpRequest::Path() const { return target.substr(0, target.find('?')); }

// Replaces the value of an existing header under its old spelling, so a name set through here does
// not appear twice. Scripts add their headers directly and can repeat a name.
void HttpResponse::SetHeader(const std::string &name, const std::string &value)
{
    for (HttpHeader &h : headers) {
        if (EqualsIgnoringCase(h.name, name)) {
            h.value = value;
            return;
        }
    }
    headers.push_back({name, value});
}

const std::string *HttpResponse::Header(const std::string &name) const
{
    for (const HttpHeader &h : headers) {
        if (EqualsIgnoringCase(h.name, name))
            return &h.value;
    }
    return nullptr;
}

// Takes exactly one whole request. *out is written only on success, *error only on failure.
bool ParseHttpRequest(const std::string &text, HttpRequest *out, std::string *error)
{
    HttpRequest r;
    std::size_t pos = 0;
    std::string line;
    if (!NextLine(text, &pos, &line)) {
        *error = "no request line";
        return false;
    }
    const std::size_t sp1 = line.find(' ');
    const std::size_t sp2 = sp1 == std::string::npos ? std::string::npos : line.find(' ', sp1 + 1);
    // Exactly two spaces are allowed: "GET /a HTTP/1.1" passes, while "GET /a b HTTP/1.1" has a
    // third and is refused.
    if (sp2 == std::string::npos || line.find(' ', sp2 + 1) != std::string::npos) {
        *error = "bad request line";
        return false;
    }
    r.method = line.substr(0, sp1);
    r.target = line.substr(sp1 + 1, sp2 - sp1 - 1);
    r.version = line.substr(sp2 + 1);
    // The target must start with a slash, so an absolute URL or "*" is refused, and so is each
    // version but HTTP/1.1.
    if (!IsToken(r.method) || r.target.empty() || r.target[0] != '/' || r.version != "HTTP/1.1") {
        *error = "bad request line";
        return false;
    }
    for (;;) {
        if (!NextLine(text, &pos, &line)) {
            *error = "headers do not end with an empty line";
            return false;
        }
        if (line.empty())
            break;
        const std::size_t colon = line.find(':');
        // The token test also refuses a space before the colon and a continuation line that starts
        // with a blank.
        if (colon == std::string::npos || !IsToken(line.substr(0, colon))) {
            *error = "bad header line";
            return false;
        }
        r.headers.push_back({line.substr(0, colon), Trim(line.substr(colon + 1))});
    }
    // Without the header the body must be empty; a chunked body is not decoded.
    std::size_t length = 0;
    if (const std::string *cl = r.Header("Content-Length")) {
        char *end = nullptr;
        const unsigned long long n = std::strtoull(cl->c_str(), &end, 10);
        // strtoull skips leading blanks and takes a sign, so the first character must be a digit.
        // Trailing text leaves *end non-zero, and a number too large for the type comes back as
        // its maximum, which is above kMaxBody.
        if (cl->empty() || *end || !std::isdigit(static_cast<unsigned char>((*cl)[0])) || n > kMaxBody) {
            *error = "bad Content-Length";
            return false;
        }
        length = static_cast<std::size_t>(n);
    }
    // Too few and too many bytes are both errors, so a second request after the first is refused
    // as well.
    if (text.size() - pos != length) {
        *error = "body is not Content-Length bytes";
        return false;
    }
    r.body = text.substr(pos);
    *out = std::move(r);
    return true;
}

std::string ReasonPhrase(int status)
{
    switch (status) {
    case 200: return "OK";
    case 201: return "Created";
    case 202: return "Accepted";
    case 204: return "No Content";
    case 308: return "Permanent Redirect";
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 405: return "Method Not Allowed";
    case 409: return "Conflict";
    case 412: return "Precondition Failed";
    case 415: return "Unsupported Media Type";
    case 500: return "Internal Server Error";
    case 503: return "Service Unavailable";
    default: return "Status";
    }
}

std::string FormatHttpResponse(const HttpResponse &response)
{
    // A raw response is sent byte for byte; status, headers and body are not looked at.
    if (response.isRaw)
        return response.raw;
    std::string text = "HTTP/1.1 " + std::to_string(response.status) + " "
        + (response.reason.empty() ? ReasonPhrase(response.status) : response.reason) + "\r\n";
    for (const HttpHeader &h : response.headers)
        text += h.name + ": " + h.value + "\r\n";
    // A Content-Length the response already has goes out unchanged, even when it differs from the
    // size of the body.
    if (!response.Header("Content-Length"))
        text += "Content-Length: " + std::to_string(response.body.size()) + "\r\n";
    text += "\r\n";
    text += response.body;
    return text;
}

// Works on the text instead of a parsed document, so a body that is not valid JSON is masked as
// well. It walks from string to string; when one is the word password in any letter case, followed
// by a colon and another string, that second string is replaced and the spacing kept: {"Password"
// : "x\"y"} becomes {"Password" : "<********>"}.
std::string MaskPasswords(const std::string &text)
{
    std::string out;
    std::size_t i = 0;
    while (i < text.size()) {
        if (text[i] != '"') {
            out += text[i++];
            continue;
        }
        const std::size_t end = StringEnd(text, i);
        if (end == std::string::npos) {
            out.append(text, i, std::string::npos);
            break;
        }
        const std::string token = text.substr(i, end - i);
        out += token;
        i = end;
        if (Lower(token) != "\"password\"")
            continue;
        std::size_t value = SkipSpace(text, i);
        if (value >= text.size() || text[value] != ':')
            continue;
        value = SkipSpace(text, value + 1);
        // A value that is no string is left for the main loop, which goes on right after the name
        // and still looks at names inside a nested object.
        if (value >= text.size() || text[value] != '"')
            continue;
        const std::size_t valueEnd = StringEnd(text, value);
        out.append(text, i, value - i);
        out += "\"<********>\"";
        // A value without a closing quote swallows the rest of the text, so a truncated password
        // does not reach the output.
        i = valueEnd == std::string::npos ? text.size() : valueEnd;
    }
    return out;
}

std::string MaskRequestPasswords(const std::string &text)
{
    // The head is left alone: a stray quote there must not hide the body's strings.
    std::size_t body = text.find("\r\n\r\n");
    body = body == std::string::npos ? text.find("\n\n") : body;
    if (body == std::string::npos)
        return MaskPasswords(text);
    // Steps over the blank line: four characters for CRLF CRLF, two for LF LF.
    body += text[body] == '\r' ? 4 : 2;
    return text.substr(0, body) + MaskPasswords(text.substr(body));
}

// The one form in which paths are compared: "/redfish/v1/Systems/1/?a=b" becomes
// "/redfish/v1/systems/1". A lone "/" is kept, so stripping does not empty the key.
std::string ResourceKey(const std::string &path)
{
    std::string p = Lower(path.substr(0, path.find('?')));
    while (p.size() > 1 && p.back() == '/')
        p.pop_back();
    return p;
}

// JSON merge patch: {"a":1,"b":{"c":2}} patched with {"a":null,"b":{"d":3}} gives
// {"b":{"c":2,"d":3}}. A null removes a member, objects merge member by member, and anything else,
// arrays included, replaces the old value whole.
void MergePatch(Json::Value &target, const Json::Value &patch)
{
    if (!patch.isObject()) {
        target = patch;
        return;
    }
    // A missing or scalar target becomes an object even when the patch holds only nulls, so those
    // nulls are dropped and not stored.
    if (!target.isObject())
        target = Json::Value(Json::objectValue);
    for (const std::string &name : patch.getMemberNames()) {
        if (patch[name].isNull())
            target.removeMember(name);
        else
            MergePatch(target[name], patch[name]);
    }
}

HttpResponse ErrorResponse(int status, const std::string &code, const std::string &message)
{
    Json::Value body;
    body["error"]["code"] = code;
    body["error"]["message"] = message;
    HttpResponse r;
    r.status = status;
    r.SetHeader("Content-Type", "application/json");
    r.SetHeader("OData-Version", "4.0");
    r.body = control::Compact(body);
    return r;
}

RestEngine::RestEngine() { LoadFixtureTree(); }

// Starts the tree over and ends all sessions with it. The ETag and member counters are not reset,
// so an ETag handed out before does not match a document loaded again.
void RestEngine::LoadFixtureTree()
{
    m_tree.clear();
    m_sessions.clear();
    auto collection = [](const std::string &id, const std::string &name, const std::vector<std::string> &members) {
        Json::Value doc;
        doc["@odata.id"] = id;
        doc["Name"] = name;
        Json::Value list(Json::arrayValue);
        for (const std::string &m : members) {
            Json::Value link;
            link["@odata.id"] = m;
            list.append(link);
        }
        SetMembers(doc, list);
        return doc;
    };
    Json::Value root;
    root["@odata.id"] = "/redfish/v1/";
    root["@odata.type"] = "#ServiceRoot.v1_5_0.ServiceRoot";
    root["Id"] = "RootService";
    root["Name"] = "Root Service";
    root["RedfishVersion"] = "1.6.0";
    root["Systems"]["@odata.id"] = "/redfish/v1/Systems/";
    root["Managers"]["@odata.id"] = "/redfish/v1/Managers/";
    root["SessionService"]["@odata.id"] = "/redfish/v1/SessionService/";
    PutResource("/redfish/v1/", root);
    PutResource("/redfish/v1/Systems/", collection("/redfish/v1/Systems/", "Computer System Collection",
                                                   {"/redfish/v1/Systems/1/"}));
    Json::Value system;
    system["@odata.id"] = "/redfish/v1/Systems/1/";
    system["Id"] = "1";
    system["Name"] = "Computer System";
    system["Manufacturer"] = "Simulated";
    system["Model"] = "Simulated Server";
    system["SerialNumber"] = "SIM0001";
    system["PowerState"] = "On";
    PutResource("/redfish/v1/Systems/1/", system);
    PutResource("/redfish/v1/Managers/", collection("/redfish/v1/Managers/", "Manager Collection",
                                                    {"/redfish/v1/Managers/1/"}));
    Json::Value manager;
    manager["@odata.id"] = "/redfish/v1/Managers/1/";
    manager["Id"] = "1";
    manager["Name"] = "Manager";
    manager["FirmwareVersion"] = "2.50";
    PutResource("/redfish/v1/Managers/1/", manager);
    Json::Value sessions;
    sessions["@odata.id"] = "/redfish/v1/SessionService/";
    sessions["Id"] = "SessionService";
    sessions["Sessions"]["@odata.id"] = "/redfish/v1/SessionService/Sessions/";
    PutResource("/redfish/v1/SessionService/", sessions);
    PutResource("/redfish/v1/SessionService/Sessions/",
                collection("/redfish/v1/SessionService/Sessions/", "Session Collection", {}));
}

// One counter serves the whole tree, so two versions of a document, or two documents, do not share
// an ETag.
std::string RestEngine::NewETag() { return "W/\"" + std::to_string(++m_etagCounter) + "\""; }

std::string RestEngine::PutResource(const std::string &path, const Json::Value &document)
{
    const std::string key = ResourceKey(path);
    Entry &e = m_tree[key];
    // The first spelling of the path stays for listings and for new member paths, while later puts
    // may use any letter case.
    if (e.path.empty())
        e.path = path;
    e.document = document;
    e.etag = NewETag();
    return e.etag;
}

// Links to the resource in collections stay; DeleteResource removes those too. Erasing the session
// as well makes its token invalid at once.
bool RestEngine::RemoveResource(const std::string &path)
{
    m_sessions.erase(ResourceKey(path));
    return m_tree.erase(ResourceKey(path)) > 0;
}

bool RestEngine::DeleteResource(const std::string &path)
{
    if (!RemoveResource(path))
        return false;
    ForgetMember(ResourceKey(path));
    return true;
}

// The pointer leads into the tree. It stays good while other resources are added or removed, but
// not once this one is removed.
const Json::Value *RestEngine::Resource(const std::string &path) const
{
    const auto it = m_tree.find(ResourceKey(path));
    return it == m_tree.end() ? nullptr : &it->second.document;
}

std::string RestEngine::ETagOf(const std::string &path) const
{
    const auto it = m_tree.find(ResourceKey(path));
    return it == m_tree.end() ? std::string() : it->second.etag;
}

// The hooks run after the tree is loaded, so that extensions can add their own resources to it.
// Scripts, log and policies are left alone; restReset clears those.
void RestEngine::ResetTree()
{
    LoadFixtureTree();
    for (const auto &hook : m_resetHooks)
        hook();
}

void RestEngine::Extend(Extension extension)
{
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    if (extension.reset) {
        // Runs once right away, because the constructor has already loaded the tree, which would
        // lack the extension's resources until the next reset. It has to come before the move,
        // after which extension.reset can no longer be relied on.
        extension.reset();
        m_resetHooks.push_back(std::move(extension.reset));
    }
    if (extension.serve)
        m_serveHooks.push_back(std::move(extension.serve));
    if (extension.answered)
        m_answeredHooks.push_back(std::move(extension.answered));
}

std::vector<std::string> RestEngine::ResourcePaths() const
{
    std::vector<std::string> paths;
    for (const auto &pair : m_tree)
        paths.push_back(pair.second.path);
    return paths;
}

HttpResponse RestEngine::ResourceResponse(int status, const std::string &path) const
{
    const auto it = m_tree.find(ResourceKey(path));
    if (it == m_tree.end())
        return ErrorResponse(404, "Base.1.0.ResourceMissingAtURI", "no resource at " + ResourceKey(path));
    return DocumentResponse(status, it->second);
}

void RestEngine::AddScript(const Script &script) { m_scripts.push_back(script); }

void RestEngine::ClearScripts() { m_scripts.clear(); }

void RestEngine::AddHook(Hook hook) { m_hooks.push_back(std::move(hook)); }

void RestEngine::SetAuthority(Authority authority)
{
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    m_authority = std::move(authority);
}

void RestEngine::SetPolicies(const Policies &policies)
{
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    m_policies = policies;
}

RestEngine::Policies RestEngine::GetPolicies()
{
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    return m_policies;
}

std::vector<RestEngine::Session> RestEngine::Sessions()
{
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    std::vector<Session> sessions;
    for (const auto &pair : m_sessions)
        sessions.push_back(pair.second);
    return sessions;
}

void RestEngine::LogRequest(const HttpRequest &request, const std::string &parseError)
{
    Json::Value entry;
    entry["method"] = request.method;
    entry["path"] = request.target;
    Json::Value headers(Json::arrayValue);
    // Pairs in an array, since an object would lose the order and any repeated names.
    for (const HttpHeader &h : request.headers) {
        Json::Value pair(Json::arrayValue);
        pair.append(h.name);
        pair.append(h.value);
        headers.append(pair);
    }
    entry["headers"] = headers;
    entry["body"] = MaskPasswords(request.body);
    entry["transport"] = request.transport;
    entry["connection"] = request.connection;
    if (!parseError.empty())
        entry["error"] = parseError;
    m_log.append(entry);
}

HttpResponse RestEngine::Handle(const HttpRequest &request)
{
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    HttpResponse response = HandleRequest(request);
    // These run for each response, also for scripted ones and refusals, and may change it.
    for (const AnsweredHook &hook : m_answeredHooks)
        hook(request, &response);
    return response;
}

HttpResponse RestEngine::HandleRequest(const HttpRequest &request)
{
    LogRequest(request, std::string());
    // A hook that returns true answers the request before the token check and the scripts.
    for (const Hook &hook : m_hooks) {
        HttpResponse r;
        if (hook(request, &r))
            return r;
    }
    // The token check comes before the scripts: a script never answers what the controller
    // would refuse.
    const bool login = IsLogin(request);
    // A login is exempt, as there is no token before it.
    if (m_policies.tokenRequired && !login && !TokenAccepted(request))
        return ErrorResponse(401, "Base.1.0.NoValidSession", "no valid X-Auth-Token");
    const std::string key = ResourceKey(request.Path());
    const std::size_t mark = request.target.find('?');
    const std::string query = mark == std::string::npos ? std::string() : request.target.substr(mark + 1);
    // The first script, in the order they were added, that meets all its conditions answers; an
    // empty method, path, query or bodyContains matches anything. Paths are compared by key, the
    // query exactly as sent.
    for (auto it = m_scripts.begin(); it != m_scripts.end(); ++it) {
        const bool anyMethod = it->method.empty() || it->method == "*";
        const bool anyPath = it->path.empty() || it->path == "*";
        if ((!anyMethod && !EqualsIgnoringCase(it->method, request.method))
            || (!anyPath && ResourceKey(it->path) != key) || (!it->query.empty() && it->query != query)
            || (!it->bodyContains.empty() && request.body.find(it->bodyContains) == std::string::npos))
            continue;
        // The response and the flag are copied before the script may be erased, which destroys
        // them.
        HttpResponse r = it->response;
        const bool afterServe = it->afterServe;
        // A count of 3 answers three times: 3 becomes 2, then 1, and the third use erases the
        // entry. A count of 0 would not change here, so such a script would stay.
        if (it->count == 1)
            m_scripts.erase(it);
        else if (it->count > 1)
            --it->count;
        // The request takes effect and its real answer is dropped: with a scripted 500, a valid
        // PATCH still changes the document.
        if (afterServe)
            ServeUnscripted(request, login);
        return r;
    }
    return ServeUnscripted(request, login);
}

HttpResponse RestEngine::ServeUnscripted(const HttpRequest &request, bool login)
{
    // Logins are settled first, so the serve hooks do not see them.
    if (login)
        return request.method == "POST" ? PasswordLogin(request) : CertificateLogin(request);
    for (const Hook &hook : m_serveHooks) {
        HttpResponse r;
        if (hook(request, &r))
            return r;
    }
    return Serve(request);
}

bool RestEngine::IsLogin(const HttpRequest &request) const
{
    const std::string key = ResourceKey(request.Path());
    return (request.method == "POST" && key == ResourceKey(kSessionsPath))
        || (request.method == "GET" && key == ResourceKey(kCertificateLoginPath));
}

bool RestEngine::TokenAccepted(const HttpRequest &request) const
{
    const std::string *token = request.Header("X-Auth-Token");
    if (!token || token->empty())
        return false;
    for (const auto &pair : m_sessions) {
        if (pair.second.token == *token)
            return true;
    }
    // A channel's own session key counts without an entry in m_sessions. An empty key accepts
    // nothing.
    if (IsChannelTransport(request.transport) && m_authority.channelSessionKey) {
        const std::string key = m_authority.channelSessionKey(request.connection);
        return !key.empty() && key == *token;
    }
    return false;
}

// An empty user name passes only with an empty password and openHostInterface set. Any other name
// needs checkAccount; while that callback is not installed, named logins get 401. Success answers
// 201, a certificate login 200.
HttpResponse RestEngine::PasswordLogin(const HttpRequest &request)
{
    Json::Value body;
    if (!control::ParseJson(request.body, &body, nullptr) || !body.isObject() || !body["UserName"].isString()
        || !body["Password"].isString())
        return ErrorResponse(400, "Base.1.0.MalformedJSON", "the body needs the strings UserName and Password");
    const std::string user = body["UserName"].asString();
    const std::string password = body["Password"].asString();
    // Empty credentials are the host interface's own login, taken only when it is open.
    const bool accepted = user.empty()
        ? password.empty() && m_policies.openHostInterface
        : m_authority.checkAccount && m_authority.checkAccount(user, password);
    if (!accepted)
        return ErrorResponse(401, "Base.1.0.ResourceAtUriUnauthorized", "invalid user name or password");
    return OpenSession(request, user, false, 201);
}

HttpResponse RestEngine::CertificateLogin(const HttpRequest &request)
{
    if (request.clientCertificate.empty())
        return ErrorResponse(401, "Base.1.0.ResourceAtUriUnauthorized", "no verified client certificate");
    return OpenSession(request, request.clientCertificate, true, 200);
}

HttpResponse RestEngine::OpenSession(const HttpRequest &request, const std::string &user, bool certificate,
                                     int status)
{
    Session session;
    // Tried again until the key is free in both maps.
    do {
        session.id = NewSessionId();
        session.path = kSessionsPath + session.id + "/";
    } while (m_tree.count(ResourceKey(session.path)) || m_sessions.count(ResourceKey(session.path)));
    session.token = RandomText(32, std::string(kUpper) + kLower + kDigits);
    session.user = user;
    session.transport = request.transport;
    session.certificate = certificate;
    Json::Value doc;
    doc["@odata.id"] = session.path;
    doc["@odata.type"] = "#Session.v1_0_0.Session";
    doc["Id"] = session.id;
    doc["Name"] = "User Session";
    doc["UserName"] = user;
    const std::string key = ResourceKey(session.path);
    // The document, the link in the collection and the m_sessions entry are made together. The
    // document and the entry share one key, which is how deleting the document later finds and
    // ends the session.
    PutResource(session.path, doc);
    LinkMember(ResourceKey(kSessionsPath), session.path);
    m_sessions[key] = session;
    HttpResponse r = DocumentResponse(status, m_tree[key]);
    r.SetHeader("Location", m_policies.absoluteLocation ? "https://" + HostOf(request) + session.path : session.path);
    // The stored document does not hold the token, so a GET of the session does not show it.
    r.SetHeader("X-Auth-Token", session.token);
    return r;
}

// Does nothing when the collection is missing or has no Members array. Takes the collection by key
// but the member by path, because the path goes into the link as written.
void RestEngine::LinkMember(const std::string &collectionKey, const std::string &memberPath)
{
    const auto it = m_tree.find(collectionKey);
    if (it == m_tree.end() || !IsCollection(it->second.document))
        return;
    Json::Value members = it->second.document["Members"];
    Json::Value link;
    link["@odata.id"] = memberPath;
    members.append(link);
    SetMembers(it->second.document, members);
    it->second.etag = NewETag();
}

std::string RestEngine::HandleText(const std::string &text, const std::string &transport, int connection)
{
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    HttpRequest request;
    std::string error;
    if (!ParseHttpRequest(text, &request, &error)) {
        // The parser wrote nothing to request, so a blank one carries the transport and connection
        // into the log. The text is kept masked because it may hold a password.
        HttpRequest bad;
        bad.transport = transport;
        bad.connection = connection;
        LogRequest(bad, error);
        m_log[m_log.size() - 1]["body"] = MaskRequestPasswords(text);
        m_log[m_log.size() - 1]["text"] = MaskRequestPasswords(text);
        return FormatHttpResponse(ErrorResponse(400, "Base.1.0.MalformedJSON", error));
    }
    request.transport = transport;
    request.connection = connection;
    // Handle appends its entry at this index; the size is compared again afterwards in case the
    // entry is not there.
    const std::size_t logged = m_log.size();
    const HttpResponse response = Handle(request);
    if (m_log.size() > logged)
        m_log[static_cast<Json::ArrayIndex>(logged)]["text"] = MaskRequestPasswords(text);
    return FormatHttpResponse(response);
}

HttpResponse RestEngine::DocumentResponse(int status, const Entry &entry) const
{
    HttpResponse r;
    r.status = status;
    r.SetHeader("Content-Type", "application/json");
    r.SetHeader("OData-Version", "4.0");
    r.SetHeader("ETag", entry.etag);
    r.body = control::Compact(entry.document);
    return r;
}

// A request without If-Match, or with "*", passes. Otherwise the whole header value must equal the
// current ETag, W/ prefix and quotes included.
bool RestEngine::PreconditionFails(const HttpRequest &request, const Entry &entry) const
{
    const std::string *ifMatch = request.Header("If-Match");
    return ifMatch && *ifMatch != "*" && *ifMatch != entry.etag;
}

HttpResponse RestEngine::Serve(const HttpRequest &request)
{
    const std::string key = ResourceKey(request.Path());
    const std::string method = request.method;
    if (method == "GET")
        return Get(key);
    if (method == "PATCH")
        return Update(request, key, true);
    if (method == "PUT")
        return Update(request, key, false);
    if (method == "POST")
        return Post(request, key);
    if (method == "DELETE")
        return Delete(request, key);
    // Methods are compared in exact case, so "get" ends here as well.
    return ErrorResponse(405, "Base.1.0.ActionNotSupported", "method not allowed: " + method);
}

HttpResponse RestEngine::Get(const std::string &key)
{
    const auto it = m_tree.find(key);
    if (it == m_tree.end())
        return ErrorResponse(404, "Base.1.0.ResourceMissingAtURI", "no resource at " + key);
    return DocumentResponse(200, it->second);
}

// PATCH merges and needs an existing resource; PUT replaces, or creates with 201. A created
// resource is not linked into any collection, unlike one made by Post.
HttpResponse RestEngine::Update(const HttpRequest &request, const std::string &key, bool merge)
{
    Json::Value body;
    std::string error;
    if (!control::ParseJson(request.body, &body, &error) || !body.isObject())
        return ErrorResponse(400, "Base.1.0.MalformedJSON", "the body is not a JSON object");
    auto it = m_tree.find(key);
    if (it == m_tree.end()) {
        if (merge)
            return ErrorResponse(404, "Base.1.0.ResourceMissingAtURI", "no resource at " + key);
        PutResource(request.Path(), body);
        return DocumentResponse(201, m_tree[key]);
    }
    if (PreconditionFails(request, it->second))
        return ErrorResponse(412, "Base.1.0.PreconditionFailed", "the ETag does not match");
    if (merge)
        MergePatch(it->second.document, body);
    else
        it->second.document = body;
    // Each successful update gives a new ETag, even if the content stayed the same.
    it->second.etag = NewETag();
    return DocumentResponse(200, it->second);
}

HttpResponse RestEngine::Post(const HttpRequest &request, const std::string &key)
{
    auto it = m_tree.find(key);
    if (it == m_tree.end())
        return ErrorResponse(404, "Base.1.0.ResourceMissingAtURI", "no resource at " + key);
    if (!IsCollection(it->second.document))
        return ErrorResponse(405, "Base.1.0.ActionNotSupported", "not a collection: " + key);
    Json::Value body;
    std::string error;
    if (!control::ParseJson(request.body, &body, &error) || !body.isObject())
        return ErrorResponse(400, "Base.1.0.MalformedJSON", "the body is not a JSON object");
    std::string id;
    std::string memberPath;
    // The counter is shared by all collections, so ids within one may have gaps. For
    // "/redfish/v1/Systems/" and counter 7 the path is "/redfish/v1/Systems/7/".
    do {
        id = std::to_string(++m_memberCounter);
        memberPath = Join(it->second.path, id);
    } while (m_tree.count(ResourceKey(memberPath)));
    // The sender's own @odata.id is overwritten, as it must match the path, while an Id in the
    // body is kept even if it differs from the number in the path.
    body["@odata.id"] = memberPath;
    if (!body.isMember("Id"))
        body["Id"] = id;
    PutResource(memberPath, body);
    LinkMember(key, memberPath);
    HttpResponse r = DocumentResponse(201, m_tree[ResourceKey(memberPath)]);
    r.SetHeader("Location", memberPath);
    return r;
}

HttpResponse RestEngine::Delete(const HttpRequest &request, const std::string &key)
{
    auto it = m_tree.find(key);
    if (it == m_tree.end())
        return ErrorResponse(404, "Base.1.0.ResourceMissingAtURI", "no resource at " + key);
    if (PreconditionFails(request, it->second))
        return ErrorResponse(412, "Base.1.0.PreconditionFailed", "the ETag does not match");
    // Removes this one entry; resources below the path stay in the tree.
    m_tree.erase(it);
    m_sessions.erase(key);  // a session ends with its resource
    ForgetMember(key);
    HttpResponse r;
    r.status = 200;
    r.SetHeader("OData-Version", "4.0");
    return r;
}

// Looks through the whole tree, because no list tells which collections link a resource.
// Collections that lose no link keep their ETag.
void RestEngine::ForgetMember(const std::string &key)
{
    for (auto &pair : m_tree) {
        Json::Value &doc = pair.second.document;
        if (!IsCollection(doc))
            continue;
        Json::Value kept(Json::arrayValue);
        bool changed = false;
        for (const Json::Value &m : doc["Members"]) {
            if (m.isObject() && m["@odata.id"].isString() && ResourceKey(m["@odata.id"].asString()) == key)
                changed = true;
            else
                kept.append(m);
        }
        if (changed) {
            SetMembers(doc, kept);
            pair.second.etag = NewETag();
        }
    }
}

void RestEngine::ExpireSessions()
{
    for (const auto &pair : m_sessions) {
        m_tree.erase(pair.first);
        ForgetMember(pair.first);
    }
    // Cleared after the loop; calling RemoveResource inside it would erase from the map being
    // walked.
    m_sessions.clear();
}

void RestEngine::RegisterControls(Simulator &simulator)
{
    for (const char *name : {"restResource", "restRemove", "restTree", "restScript", "restClearScripts", "restLog",
                             "restReset", "restPolicy", "restSessions", "restExpireSessions"}) {
        const std::string cmd = name;
        simulator.RegisterControl(cmd, [this, cmd](const Json::Value &c) { return Control(cmd, c); });
    }
}

Json::Value RestEngine::Control(const std::string &cmd, const Json::Value &c)
{
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    const std::string path = c.get("path", "").asString();
    if (cmd == "restResource") {
        if (path.empty())
            return control::Fail("restResource needs \"path\"");
        Json::Value r = control::Ok();
        // With a document the command writes and reads back; without one it only reads.
        if (c.isMember("document"))
            r["etag"] = PutResource(path, c["document"]);
        const Json::Value *doc = Resource(path);
        if (!doc)
            return control::Fail("no resource at " + path);
        r["document"] = *doc;
        r["etag"] = ETagOf(path);
        return r;
    }
    if (cmd == "restRemove")
        return RemoveResource(path) ? control::Ok() : control::Fail("no resource at " + path);
    if (cmd == "restTree") {
        Json::Value r = control::Ok();
        Json::Value tree(Json::objectValue);
        for (const auto &pair : m_tree) {
            tree[pair.second.path]["etag"] = pair.second.etag;
            tree[pair.second.path]["document"] = pair.second.document;
        }
        r["resources"] = tree;
        return r;
    }
    if (cmd == "restScript") {
        Script s;
        s.method = c.get("method", "").asString();
        s.path = path;
        s.query = c.get("query", "").asString();
        s.bodyContains = c.get("bodyContains", "").asString();
        if (!c.get("afterServe", false).isBool())
            return control::Fail("\"afterServe\" is true or false");
        s.afterServe = c.get("afterServe", false).asBool();
        std::uint64_t count = 1, status = 200;
        if (!control::NumberOf(c, "count", 1, UINT32_MAX, &count)
            || !control::NumberOf(c, "status", 200, 9999, &status))
            return control::Fail("bad \"count\" or \"status\"");
        s.count = count;
        s.response.status = static_cast<int>(status);
        s.response.reason = c.get("reason", "").asString();
        if (c.isMember("raw") || c.isMember("rawHex")) {
            Bytes raw;
            Json::Value source;
            if (c.isMember("rawHex"))
                source["hex"] = c["rawHex"];
            else
                source["text"] = c["raw"];
            if (!control::BytesOf(source, &raw))
                return control::Fail("bad \"rawHex\"");
            s.response.isRaw = true;
            s.response.raw.assign(raw.begin(), raw.end());
        }
        const Json::Value &headers = c["headers"];
        // An object gives each name once; the array form keeps the given order and allows a name
        // to repeat.
        if (headers.isObject()) {
            for (const std::string &name : headers.getMemberNames())
                s.response.headers.push_back({name, headers[name].asString()});
        } else if (headers.isArray()) {
            for (const Json::Value &h : headers) {
                if (!h.isArray() || h.size() != 2)
                    return control::Fail("\"headers\" entries are [name, value]");
                s.response.headers.push_back({h[0].asString(), h[1].asString()});
            }
        }
        // A string goes out as it is and need not be JSON; any other value is sent as its JSON
        // text.
        if (c.isMember("body"))
            s.response.body = c["body"].isString() ? c["body"].asString() : control::Compact(c["body"]);
        // Added only here, after the checks, so a refused command leaves no script behind.
        AddScript(s);
        return control::Ok();
    }
    if (cmd == "restClearScripts") {
        ClearScripts();
        return control::Ok();
    }
    if (cmd == "restLog") {
        Json::Value r = control::Ok();
        r["requests"] = m_log;
        if (c.get("clear", false).asBool())
            ClearLog();
        return r;
    }
    if (cmd == "restReset") {
        // Loads the fixture tree, which also ends sessions, and lets the extensions reset. Hooks
        // and the authority stay installed.
        ResetTree();
        ClearScripts();
        ClearLog();
        m_policies = Policies();
        return control::Ok();
    }
    if (cmd == "restPolicy")
        return ControlPolicy(c);
    if (cmd == "restSessions")
        return ControlSessions();
    if (cmd == "restExpireSessions") {
        Json::Value r = control::Ok();
        // Counted first, since ExpireSessions empties the map.
        r["expired"] = static_cast<Json::UInt64>(m_sessions.size());
        ExpireSessions();
        return r;
    }
    return control::Fail("unknown command: " + cmd);
}

Json::Value RestEngine::ControlPolicy(const Json::Value &c)
{
    // Changes go into a copy, so a bad value for one flag leaves all policies as they were. A
    // command without flags reports the current ones.
    Policies p = m_policies;
    const struct
    {
        const char *name;
        bool *flag;
    } flags[] = {{"tokenRequired", &p.tokenRequired},
                 {"openHostInterface", &p.openHostInterface},
                 {"absoluteLocation", &p.absoluteLocation}};
    for (const auto &f : flags) {
        if (!c.isMember(f.name))
            continue;
        if (!c[f.name].isBool())
            return control::Fail(std::string("\"") + f.name + "\" is true or false");
        *f.flag = c[f.name].asBool();
    }
    m_policies = p;
    Json::Value r = control::Ok();
    r["tokenRequired"] = p.tokenRequired;
    r["openHostInterface"] = p.openHostInterface;
    r["absoluteLocation"] = p.absoluteLocation;
    return r;
}

// The entries carry the token, which the session documents in the tree do not.
Json::Value RestEngine::ControlSessions() const
{
    Json::Value r = control::Ok();
    Json::Value list(Json::arrayValue);
    for (const auto &pair : m_sessions) {
        const Session &s = pair.second;
        Json::Value v;
        v["id"] = s.id;
        v["path"] = s.path;
        v["user"] = s.user;
        v["token"] = s.token;
        v["transport"] = s.transport;
        v["certificate"] = s.certificate;
        list.append(v);
    }
    r["count"] = static_cast<Json::UInt64>(m_sessions.size());
    r["sessions"] = list;
    return r;
}

}  // namespace velmsim
