#include "httpserver.h"

#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include <algorithm>
#include <arpa/inet.h>
#include <cctype>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <pthread.h>
#include <sys/socket.h>
#include <unistd.h>

#include "httpservice.h"
#include "restengine.h"

namespace velmsim {

namespace {

constexpr std::size_t kMaxRequestLine = 64 * 1024;
constexpr std::size_t kMaxRequestBody = 64u * 1024 * 1024;
constexpr std::size_t kMaxLoggedRequests = 2000;
constexpr std::size_t kMaxLoggedBody = 1024 * 1024;
constexpr int kIdleLimitSeconds = 30;

Json::Value Ok()
{
    Json::Value r;
    r["ok"] = true;
    return r;
}

Json::Value Error(const std::string &text)
{
    Json::Value r;
    r["ok"] = false;
    r["error"] = text;
    return r;
}

bool EqualsNoCase(const std::string &a, const char *b)
{
    const std::size_t n = std::strlen(b);
    if (a.size() != n)
        return false;
    for (std::size_t i = 0; i < n; ++i) {
        if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i])))
            return false;
    }
    return true;
}


std::string Trim(const std::string &text)
{
    std::size_t b = 0;
    std::size_t e = text.size();
    while (b < e && std::isspace(static_cast<unsigned char>(text[b])))
        ++b;
    while (e > b && std::isspace(static_cast<unsigned char>(text[e - 1])))
        --e;
    return text.substr(b, e - b);
}

bool FromHex(const std::string &hex, std::string *out)
{
    if (hex.size() % 2)
        return false;
    std::string bytes;
    for (std::size_t i = 0; i < hex.size(); i += 2) {
        unsigned v = 0;
        if (std::sscanf(hex.c_str() + i, "%2x", &v) != 1)
            return false;
        bytes.push_back(static_cast<char>(v));
    }
    *out = bytes;
    return true;
}

bool ReadCount(const Json::Value &v, std::uint64_t *out)
{
    if (v.isUInt64()) {
        *out = v.asUInt64();
        return true;
    }
    if (v.isString()) {
        char *end = nullptr;
        const std::string text = v.asString();
        const unsigned long long n = std::strtoull(text.c_str(), &end, 0);
        if (!text.empty() && *end == '\0') {
            *out = n;
            return true;
        }
    }
    return false;
}

bool ListenLoopback(int *fd, std::uint16_t *port, std::string *error)
{
    *fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (*fd < 0) {
        *error = "HTTP: socket failed";
        return false;
    }
    const int one = 1;
    ::setsockopt(*fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof(one));
    struct sockaddr_in address;
    std::memset(&address, 0, sizeof(address));
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = 0;
    socklen_t length = sizeof(address);
    if (::bind(*fd, reinterpret_cast<struct sockaddr *>(&address), sizeof(address)) != 0 || ::listen(*fd, 64) != 0
        || ::getsockname(*fd, reinterpret_cast<struct sockaddr *>(&address), &length) != 0) {
        *error = std::string("HTTP: listen failed: ") + std::strerror(errno);
        return false;
    }
    *port = ntohs(address.sin_port);
    return true;
}

bool WritePortFile(const std::string &path, std::uint16_t port)
{
    const std::string temp = path + ".new";
    FILE *f = std::fopen(temp.c_str(), "w");
    if (!f)
        return false;
    std::fprintf(f, "%u\n", static_cast<unsigned>(port));
    const bool ok = std::fclose(f) == 0;
    return ok && std::rename(temp.c_str(), path.c_str()) == 0;
}

std::string Hex(std::uint64_t n)
{
    char text[32];
    std::snprintf(text, sizeof(text), "%llx", static_cast<unsigned long long>(n));
    return text;
}

}  // namespace

// One scripted answer, see README.md.
struct HttpServer::Script
{
    std::string method;  // empty: any
    std::string path;    // empty: any
    std::uint64_t count = 1;
    bool raw = false;
    std::string rawBytes;
    bool keepOpen = false;
    bool stall = false;
    std::string statusLine;
    int status = 200;
    std::string reason = "OK";
    std::vector<HttpHeader> headers;
    std::string body;
    std::string bodyMode = "sized";  // sized, chunked, unbounded, none
    std::vector<std::uint64_t> chunks;
    std::uint64_t chunkSize = 0;
    bool hasContentLength = false;
    std::string contentLength;
    bool hasConnection = false;
    std::string connection;
    bool closeAfter = false;
};

struct HttpServer::Connection
{
    std::uint64_t id = 0;
    bool tls = false;
    int fd = -1;
    std::string clientCertificate;  // the subject of a client certificate the handshake verified
    bool closeWithoutShutdown = false;  // after each reply, closed without a TLS shutdown
    bool skipShutdown = false;
    std::atomic<bool> done{false};
    std::thread thread;
};

// A connection's byte stream, with TLS or without, and its input buffer.
class HttpServer::Stream
{
public:
    Stream(int fd, SSL *ssl) : m_fd(fd), m_ssl(ssl) {}

    bool Send(const std::string &bytes)
    {
        std::size_t done = 0;
        while (done < bytes.size()) {
            const std::size_t left = bytes.size() - done;
            const int chunk = left > (1u << 20) ? (1 << 20) : static_cast<int>(left);
            int n;
            if (m_ssl)
                n = SSL_write(m_ssl, bytes.data() + done, chunk);
            else
                n = static_cast<int>(::send(m_fd, bytes.data() + done, static_cast<std::size_t>(chunk), MSG_NOSIGNAL));
            if (n <= 0)
                return false;
            done += static_cast<std::size_t>(n);
        }
        return true;
    }

    // One line without its line end; false at the end of the connection or beyond the limit.
    bool ReadLine(std::string *line)
    {
        for (;;) {
            const std::size_t nl = m_in.find('\n');
            if (nl != std::string::npos) {
                *line = m_in.substr(0, nl);
                m_in.erase(0, nl + 1);
                if (!line->empty() && line->back() == '\r')
                    line->pop_back();
                return true;
            }
            if (m_in.size() > kMaxRequestLine || !Fill())
                return false;
        }
    }

    bool ReadExact(std::size_t count, std::string *out)
    {
        while (m_in.size() < count) {
            if (!Fill())
                return false;
        }
        *out = m_in.substr(0, count);
        m_in.erase(0, count);
        return true;
    }

    // Blocks until the peer closes the connection (or the listeners stop).
    void WaitForClose()
    {
        while (Fill())
            m_in.clear();
    }

private:
    bool Fill()
    {
        char buffer[16384];
        int n;
        if (m_ssl)
            n = SSL_read(m_ssl, buffer, sizeof(buffer));
        else
            n = static_cast<int>(::recv(m_fd, buffer, sizeof(buffer), 0));
        if (n <= 0)
            return false;
        m_in.append(buffer, static_cast<std::size_t>(n));
        return true;
    }

    int m_fd;
    SSL *m_ssl;
    std::string m_in;
};

// True when the connection is to end after this reply without a TLS shutdown (a server that
// goes away under a kept connection).
bool HttpServer::AbortAfterReply(Connection &connection)
{
    if (!connection.tls || !connection.closeWithoutShutdown)
        return false;
    connection.skipShutdown = true;
    return true;
}

HttpServer::HttpServer(std::string root, RestEngine *engine) : m_root(std::move(root)), m_engine(engine) {}

HttpServer::~HttpServer() { Stop(); }

bool HttpServer::Start(std::string *error)
{
    if (!m_tls.Create(m_root, error))
        return false;
    if (::pipe2(m_wake, O_CLOEXEC | O_NONBLOCK) != 0) {
        *error = "HTTP: pipe failed";
        return false;
    }
    if (!ListenLoopback(&m_httpsFd, &m_httpsPort, error) || !ListenLoopback(&m_httpFd, &m_httpPort, error))
        return false;
    if (!WritePortFile(HttpsPortPath(m_root), m_httpsPort) || !WritePortFile(HttpPortPath(m_root), m_httpPort)) {
        *error = "HTTP: cannot write the port files";
        return false;
    }
    m_acceptThread = std::thread([this] { AcceptLoop(); });
    return true;
}

void HttpServer::Stop()
{
    m_stopping = true;
    if (m_wake[1] >= 0) {
        const char c = 's';
        ssize_t ignored = ::write(m_wake[1], &c, 1);
        (void)ignored;
    }
    if (m_acceptThread.joinable())
        m_acceptThread.join();
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        for (const auto &c : m_connections) {
            if (c->fd >= 0)
                ::shutdown(c->fd, SHUT_RDWR);
        }
    }
    ReapFinished(true);
    for (int *fd : {&m_httpsFd, &m_httpFd, &m_wake[0], &m_wake[1]}) {
        if (*fd >= 0)
            ::close(*fd);
        *fd = -1;
    }
    if (m_httpsPort) {
        ::unlink(HttpsPortPath(m_root).c_str());
        ::unlink(HttpPortPath(m_root).c_str());
        m_httpsPort = m_httpPort = 0;
    }
}

void HttpServer::ReapFinished(bool all)
{
    std::list<std::unique_ptr<Connection>> finished;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        for (auto it = m_connections.begin(); it != m_connections.end();) {
            if (all || (*it)->done) {
                finished.push_back(std::move(*it));
                it = m_connections.erase(it);
            } else {
                ++it;
            }
        }
    }
    for (const auto &c : finished) {
        if (c->thread.joinable())
            c->thread.join();
    }
}

void HttpServer::AcceptLoop()
{
    while (!m_stopping) {
        struct pollfd fds[3] = {{m_wake[0], POLLIN, 0}, {m_httpsFd, POLLIN, 0}, {m_httpFd, POLLIN, 0}};
        const int ready = ::poll(fds, 3, 1000);
        ReapFinished(false);
        if (ready < 0 && errno != EINTR)
            return;
        if (ready <= 0 || fds[0].revents)
            continue;
        for (int i = 1; i < 3; ++i) {
            if (!fds[i].revents)
                continue;
            const int fd = ::accept4(fds[i].fd, nullptr, nullptr, SOCK_CLOEXEC);
            if (fd < 0)
                continue;
            struct timeval idle = {kIdleLimitSeconds, 0};
            ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &idle, sizeof(idle));
            ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &idle, sizeof(idle));
            auto connection = std::make_unique<Connection>();
            Connection *c = connection.get();
            c->fd = fd;
            c->tls = i == 1;
            {
                std::lock_guard<std::mutex> lock(m_mutex);
                c->id = m_nextConnection++;
                ++(c->tls ? m_httpsConnections : m_httpConnections);
                m_connections.push_back(std::move(connection));
            }
            c->thread = std::thread([this, c] { Serve(c); });
        }
    }
}

void HttpServer::Serve(Connection *connection)
{
    // A client that has gone away makes a write fail here, not end the process.
    sigset_t pipe;
    sigemptyset(&pipe);
    sigaddset(&pipe, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &pipe, nullptr);

    SSL *ssl = nullptr;
    bool serve = true;
    if (connection->tls) {
        CertificateMode mode;
        int clientMode;
        int maxVersion;
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            mode = m_certificateMode;
            clientMode = m_clientCertificateMode;
            maxVersion = m_tlsMaxVersion;
            connection->closeWithoutShutdown = m_closeWithoutShutdown;
        }
        ssl = SSL_new(m_tls.Context(mode));
        if (ssl) {
            SSL_set_fd(ssl, connection->fd);
            if (maxVersion != 0) {
                // Old versions need security level 0 with this OpenSSL.
                SSL_set_security_level(ssl, 0);
                SSL_set_cipher_list(ssl, "DEFAULT:@SECLEVEL=0");
                SSL_set_min_proto_version(ssl, TLS1_VERSION);
                SSL_set_max_proto_version(ssl, maxVersion);
            }
            if (clientMode == 1)
                SSL_set_verify(ssl, SSL_VERIFY_PEER, nullptr);
            else if (clientMode == 2)
                SSL_set_verify(ssl, SSL_VERIFY_PEER | SSL_VERIFY_FAIL_IF_NO_PEER_CERT, nullptr);
        }
        const bool ok = ssl && SSL_accept(ssl) == 1;
        Json::Value record;
        record["connection"] = Json::UInt64(connection->id);
        record["ok"] = ok;
        const char *sni = ssl ? SSL_get_servername(ssl, TLSEXT_NAMETYPE_host_name) : nullptr;
        record["sni"] = sni ? Json::Value(sni) : Json::Value(Json::nullValue);
        record["clientCertificate"] = Json::nullValue;
        if (ok) {
            X509 *peer = SSL_get1_peer_certificate(ssl);
            if (peer) {
                char subject[512];
                X509_NAME_oneline(X509_get_subject_name(peer), subject, sizeof(subject));
                record["clientCertificate"] = subject;
                if (SSL_get_verify_result(ssl) == X509_V_OK)
                    connection->clientCertificate = subject;
                X509_free(peer);
            }
        }
        ERR_clear_error();
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_handshakes.append(record);
        }
        serve = ok;
    }
    if (serve) {
        Stream stream(connection->fd, ssl);
        ServeRequests(*connection, stream);
    }
    if (ssl) {
        if (!connection->skipShutdown)
            SSL_shutdown(ssl);
        SSL_free(ssl);
    }
    ERR_clear_error();
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        ::close(connection->fd);
        connection->fd = -1;
    }
    connection->done = true;
}

bool HttpServer::TakeScript(const HttpRequest &request, Script *script)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    const std::string path = request.Path();
    for (auto it = m_scripts.begin(); it != m_scripts.end(); ++it) {
        if ((!it->method.empty() && it->method != request.method) || (!it->path.empty() && it->path != path))
            continue;
        *script = *it;
        if (--it->count == 0)
            m_scripts.erase(it);
        return true;
    }
    return false;
}

void HttpServer::LogRequest(const HttpRequest &request)
{
    Json::Value entry;
    entry["connection"] = request.connection;
    entry["transport"] = request.transport;
    entry["method"] = request.method;
    entry["target"] = request.target;
    Json::Value headers(Json::arrayValue);
    for (const HttpHeader &h : request.headers) {
        Json::Value pair(Json::arrayValue);
        pair.append(h.name);
        pair.append(h.value);
        headers.append(pair);
    }
    entry["headers"] = headers;
    entry["bodyLength"] = Json::UInt64(request.body.size());
    entry["body"] = MaskPasswords(request.body.substr(0, kMaxLoggedBody));
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_requests.size() >= kMaxLoggedRequests)
        m_requests.clear();
    m_requests.append(entry);
}

void HttpServer::ServeRequests(Connection &connection, Stream &stream)
{
    static const char kBadRequest[] = "HTTP/1.1 400 Bad Request\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
    while (!m_stopping) {
        HttpRequest request;
        request.transport = connection.tls ? "https" : "http";
        request.connection = static_cast<int>(connection.id);
        request.clientCertificate = connection.clientCertificate;
        std::string line;
        do {
            if (!stream.ReadLine(&line))
                return;
        } while (line.empty());
        const std::size_t sp1 = line.find(' ');
        const std::size_t sp2 = sp1 == std::string::npos ? std::string::npos : line.find(' ', sp1 + 1);
        if (sp2 == std::string::npos) {
            stream.Send(kBadRequest);
            return;
        }
        request.method = line.substr(0, sp1);
        request.target = line.substr(sp1 + 1, sp2 - sp1 - 1);
        request.version = line.substr(sp2 + 1);
        for (;;) {
            if (!stream.ReadLine(&line))
                return;
            if (line.empty())
                break;
            const std::size_t colon = line.find(':');
            if (colon == std::string::npos || colon == 0) {
                stream.Send(kBadRequest);
                return;
            }
            request.headers.push_back({line.substr(0, colon), Trim(line.substr(colon + 1))});
        }
        if (const std::string *length = request.Header("Content-Length")) {
            const unsigned long long n = std::strtoull(length->c_str(), nullptr, 10);
            if (n > kMaxRequestBody || !stream.ReadExact(static_cast<std::size_t>(n), &request.body))
                return;
        }
        LogRequest(request);

        const std::string *asked = request.Header("Connection");
        const bool askedKeepAlive = asked && EqualsNoCase(*asked, "Keep-Alive");
        const bool askedClose = asked && EqualsNoCase(*asked, "close");
        Script script;
        if (!TakeScript(request, &script)) {
            // The REST engine answers; a raw answer is the whole reply and ends the connection.
            HttpResponse response = m_engine->Handle(request);
            if (response.isRaw) {
                stream.Send(response.raw);
                return;
            }
            if (askedKeepAlive && !response.Header("Connection"))
                response.SetHeader("Connection", "Keep-Alive");
            const std::string *answered = response.Header("Connection");
            std::string text = FormatHttpResponse(response);
            if (request.method == "HEAD") {
                // The answer to HEAD ends with its headers (their Content-Length stays).
                const std::size_t end = text.find("\r\n\r\n");
                if (end != std::string::npos)
                    text.resize(end + 4);
            }
            if (!stream.Send(text) || askedClose || (answered && EqualsNoCase(*answered, "close"))
                || AbortAfterReply(connection))
                return;
            continue;
        }
        if (script.stall) {
            stream.WaitForClose();
            return;
        }
        if (script.raw) {
            if (!stream.Send(script.rawBytes) || !script.keepOpen || AbortAfterReply(connection))
                return;
            continue;
        }

        const std::string statusLine = script.statusLine.empty()
                                           ? "HTTP/1.1 " + std::to_string(script.status) + " " + script.reason
                                           : script.statusLine;
        const std::string &body = script.body;
        const std::string &mode = script.bodyMode;
        std::string connectionValue;
        if (script.hasConnection)
            connectionValue = script.connection;
        else if (askedKeepAlive)
            connectionValue = "Keep-Alive";
        const bool close =
            script.closeAfter || mode == "unbounded" || EqualsNoCase(connectionValue, "close") || askedClose;

        std::string out = statusLine + "\r\n";
        for (const HttpHeader &h : script.headers)
            out += h.name + ": " + h.value + "\r\n";
        if (mode == "sized")
            out += "Content-Length: " + (script.hasContentLength ? script.contentLength : std::to_string(body.size()))
                   + "\r\n";
        else if (mode == "chunked")
            out += "Transfer-Encoding: chunked\r\n";
        if (!connectionValue.empty())
            out += "Connection: " + connectionValue + "\r\n";
        out += "\r\n";
        if (mode == "chunked") {
            std::vector<std::uint64_t> sizes = script.chunks;
            std::uint64_t planned = 0;
            for (std::uint64_t size : sizes)
                planned += size;
            if (script.chunkSize > 0) {
                for (std::uint64_t left = body.size() > planned ? body.size() - planned : 0; left > 0;) {
                    const std::uint64_t size = std::min<std::uint64_t>(left, script.chunkSize);
                    sizes.push_back(size);
                    left -= size;
                }
            } else if (body.size() > planned) {
                sizes.push_back(body.size() - planned);
            }
            if (!stream.Send(out))
                return;
            std::size_t at = 0;
            for (std::uint64_t size : sizes) {
                const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(size, body.size() - at));
                if (n == 0)
                    continue;
                if (!stream.Send(Hex(n) + "\r\n" + body.substr(at, n) + "\r\n"))
                    return;
                at += n;
            }
            out = "0\r\n\r\n";
        } else {
            out += body;
        }
        if (!stream.Send(out) || close || AbortAfterReply(connection))
            return;
    }
}

Json::Value HttpServer::Configure(const Json::Value &c)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    if (c.isMember("certificate")) {
        CertificateMode mode;
        if (!c["certificate"].isString() || !ParseCertificateMode(c["certificate"].asString(), &mode))
            return Error("certificate is one of issued, selfSigned, wrongName, noIpName, selfSignedNew");
        m_certificateMode = mode;
    }
    if (c.isMember("tlsMaxVersion")) {
        static const struct
        {
            const char *name;
            int version;
        } kVersions[] = {{"any", 0}, {"1.0", TLS1_VERSION}, {"1.1", TLS1_1_VERSION}, {"1.2", TLS1_2_VERSION},
                         {"1.3", TLS1_3_VERSION}};
        const std::string v = c["tlsMaxVersion"].asString();
        bool known = false;
        for (const auto &k : kVersions) {
            if (v == k.name) {
                m_tlsMaxVersion = k.version;
                known = true;
            }
        }
        if (!known)
            return Error("tlsMaxVersion is one of any, 1.0, 1.1, 1.2, 1.3");
    }
    if (c.isMember("closeWithoutShutdown"))
        m_closeWithoutShutdown = c["closeWithoutShutdown"].asBool();
    if (c.isMember("clientCertificate")) {
        const std::string v = c["clientCertificate"].asString();
        if (v == "none")
            m_clientCertificateMode = 0;
        else if (v == "request")
            m_clientCertificateMode = 1;
        else if (v == "require")
            m_clientCertificateMode = 2;
        else
            return Error("clientCertificate is one of none, request, require");
    }
    return Ok();
}

Json::Value HttpServer::AddScript(const Json::Value &c)
{
    Script s;
    s.method = c.get("method", "").asString();
    s.path = c.get("path", "").asString();
    if (c.isMember("count") && (!ReadCount(c["count"], &s.count) || s.count == 0))
        return Error("count is a positive number");
    if (c.isMember("raw") || c.isMember("rawHex")) {
        s.raw = true;
        if (c.isMember("rawHex")) {
            if (!FromHex(c["rawHex"].asString(), &s.rawBytes))
                return Error("rawHex is hexadecimal");
        } else {
            s.rawBytes = c["raw"].asString();
        }
        s.keepOpen = c.get("keepOpen", false).asBool();
    }
    s.stall = c.get("stall", false).asBool();
    s.statusLine = c.get("statusLine", "").asString();
    if (c.isMember("status")) {
        std::uint64_t status = 0;
        if (!ReadCount(c["status"], &status) || status > 9999)
            return Error("status is a number");
        s.status = static_cast<int>(status);
    }
    s.reason = c.get("reason", s.status == 200 ? "OK" : "").asString();
    for (const Json::Value &h : c["headers"]) {
        if (!h.isArray() || h.size() != 2 || !h[0].isString() || !h[1].isString())
            return Error("headers are [name, value] pairs");
        s.headers.push_back({h[0].asString(), h[1].asString()});
    }
    if (c.isMember("bodyBytes")) {
        std::uint64_t n = 0;
        if (!ReadCount(c["bodyBytes"], &n) || n > (256ull << 20))
            return Error("bodyBytes is a count up to 256 MiB");
        s.body.assign(static_cast<std::size_t>(n), 'x');
    } else if (c.isMember("bodyHex")) {
        if (!FromHex(c["bodyHex"].asString(), &s.body))
            return Error("bodyHex is hexadecimal");
    } else {
        s.body = c.get("body", "").asString();
    }
    s.bodyMode = c.get("bodyMode", "sized").asString();
    if (s.bodyMode != "sized" && s.bodyMode != "chunked" && s.bodyMode != "unbounded" && s.bodyMode != "none")
        return Error("bodyMode is one of sized, chunked, unbounded, none");
    for (const Json::Value &n : c["chunks"]) {
        std::uint64_t size = 0;
        if (!ReadCount(n, &size))
            return Error("chunks are sizes");
        s.chunks.push_back(size);
    }
    if (c.isMember("chunkSize") && !ReadCount(c["chunkSize"], &s.chunkSize))
        return Error("chunkSize is a size");
    if (c.isMember("contentLength")) {
        s.hasContentLength = true;
        s.contentLength = c["contentLength"].isString() ? c["contentLength"].asString()
                                                        : std::to_string(c["contentLength"].asUInt64());
    }
    if (c.isMember("connection")) {
        s.hasConnection = true;
        s.connection = c["connection"].asString();
    }
    s.closeAfter = c.get("close", false).asBool();
    std::lock_guard<std::mutex> lock(m_mutex);
    m_scripts.push_back(std::move(s));
    return Ok();
}

Json::Value HttpServer::ClearScripts()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_scripts.clear();
    return Ok();
}

Json::Value HttpServer::Status(const Json::Value &c)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    Json::Value r = Ok();
    r["httpsPort"] = m_httpsPort;
    r["httpPort"] = m_httpPort;
    r["connections"]["https"] = Json::UInt64(m_httpsConnections);
    r["connections"]["http"] = Json::UInt64(m_httpConnections);
    std::uint64_t open = 0;
    for (const auto &connection : m_connections)
        open += connection->done ? 0 : 1;
    r["connections"]["open"] = Json::UInt64(open);
    r["handshakes"] = m_handshakes;
    r["requests"] = m_requests;
    r["scriptsLeft"] = Json::UInt64(m_scripts.size());
    if (c.get("clear", false).asBool()) {
        m_handshakes = Json::Value(Json::arrayValue);
        m_requests = Json::Value(Json::arrayValue);
        m_httpsConnections = m_httpConnections = 0;
    }
    return r;
}

}  // namespace velmsim
