#pragma once
// The simulator's HTTP listeners: HTTPS and plain HTTP on 127.0.0.1, each at a free port, one
// thread per connection, HTTP/1.1 with keep-alive. Requests go to the REST engine unless an
// HTTP script (framing: chunked, unbounded, stalled ... answers) matches first. See README.md
// ("HTTP listeners") for the control commands.
#include <atomic>
#include <cstdint>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <json/value.h>

#include "tlsmaterial.h"

namespace velmsim {

class RestEngine;
struct HttpRequest;

class HttpServer
{
public:
    HttpServer(std::string root, RestEngine *engine);
    ~HttpServer();
    HttpServer(const HttpServer &) = delete;
    HttpServer &operator=(const HttpServer &) = delete;

    // Makes the TLS material, listens, writes the port files.
    bool Start(std::string *error);
    // Closes the listeners and every connection and waits for their threads.
    void Stop();

    std::uint16_t HttpsPort() const { return m_httpsPort; }
    std::uint16_t HttpPort() const { return m_httpPort; }

    // Control commands (safe from any thread).
    Json::Value Configure(const Json::Value &c);
    Json::Value AddScript(const Json::Value &c);
    Json::Value ClearScripts();
    Json::Value Status(const Json::Value &c);

private:
    struct Script;
    struct Connection;
    class Stream;

    void AcceptLoop();
    void Serve(Connection *connection);
    void ServeRequests(Connection &connection, Stream &stream);
    bool TakeScript(const HttpRequest &request, Script *script);
    void LogRequest(const HttpRequest &request);
    void ReapFinished(bool all);
    static bool AbortAfterReply(Connection &connection);

    std::string m_root;
    RestEngine *m_engine;
    TlsMaterial m_tls;
    int m_httpsFd = -1;
    int m_httpFd = -1;
    std::uint16_t m_httpsPort = 0;
    std::uint16_t m_httpPort = 0;
    int m_wake[2] = {-1, -1};
    std::thread m_acceptThread;
    std::atomic<bool> m_stopping{false};

    std::mutex m_mutex;  // everything below
    CertificateMode m_certificateMode = CertificateMode::Issued;
    int m_clientCertificateMode = 0;  // 0 none, 1 request, 2 require
    int m_tlsMaxVersion = 0;          // highest TLS version offered (0: any); below 1.2 the old versions
    bool m_closeWithoutShutdown = false;  // TLS: close after each reply without a TLS shutdown
    std::vector<Script> m_scripts;
    std::list<std::unique_ptr<Connection>> m_connections;
    std::uint64_t m_nextConnection = 1;
    std::uint64_t m_httpsConnections = 0;
    std::uint64_t m_httpConnections = 0;
    Json::Value m_handshakes{Json::arrayValue};
    Json::Value m_requests{Json::arrayValue};
};

}  // namespace velmsim
