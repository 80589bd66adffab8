#pragma once
// talvsrv::HttpClient: minimal HTTP/1.1 client on the library socket (talvsrv/tlssocket.h),
// for the Redfish client's network transport.
//
// SetUrl picks the target, then SendRequest and ReceiveResponse must alternate. The first
// SendRequest connects; the connection is reused only while replies say
// "Connection: Keep-Alive", else the next request reconnects. If a reused connection was
// closed by the server before any reply byte arrived, the request is sent once more on a new
// connection (GET, HEAD, PUT, DELETE always; POST and PATCH only if writing the request
// failed); a new connection gets no second try. Bodies: Content-Length, chunked (coding name
// matched in any case, trailers dropped), or read to connection close; more than
// kMaxBodySize gives -3. 1xx replies other than 101 are skipped; HEAD, 204 and 304 replies
// carry no body. The client keeps its own processed copy of the caller's credential record
// (ProcessCredentials: user name and password kept obscured, clear only while a request is
// being formatted) and adds Basic authorization (type 5) or an X-Auth-Token (type 9) from it.
// Requests carrying Authorization, Proxy-Authorization, X-Auth-Token or Cookie are refused on
// plain http unless the host is loopback; a client certificate (type 8) goes into the TLS
// handshake.
//
// Results are TALVSRV_RC codes, and the handle remembers its last one: -4 not ready (crypto
// layer missing), -11 no target / not connected, -20 call out of order, -3 bad or too large
// reply, -13 socket error, -7 connect error. Once any byte has been sent or received, a
// failure drops the connection.
#include <cstdint>
#include <memory>

#include "talvsrv/credentials.h"
#include "talvsrv/httpheaderlist.h"
#include "talvsrv/httprequest.h"
#include "talvsrv/httpresponse.h"
#include "talvsrv/resultcode.h"
#include "talvsrv/tlssocket.h"
#include "talvsrv/url.h"

namespace talvsrv {

class HttpClient
{
public:
    // Largest response body accepted (the controller's BLOB limit).
    static constexpr std::uint64_t kMaxBodySize = 32ull * 1024 * 1024;
    // Largest status or header line, and most header lines, of a response.
    static constexpr std::uint32_t kMaxLineLength = 65536;
    static constexpr std::uint32_t kMaxHeaderLines = 1000;
    static constexpr const char *kUserAgent = "libtalvsrv/2.1.0.0 (VMware)";

    class ImplBase
    {
    public:
        virtual ~ImplBase() = default;
        virtual TALVSRV_RC UseCredentials(const BREL_Credentials *credentials) = 0;
        virtual TALVSRV_RC SetUrl(const Url &url) = 0;
        virtual TALVSRV_RC Close() = 0;
        virtual TALVSRV_RC SetHeader(const char *name, const char *value) = 0;
        virtual TALVSRV_RC SendRequest(const HttpRequest &request) = 0;
        virtual TALVSRV_RC ReceiveResponse(HttpResponse &response) = 0;
        virtual void SetTimeouts(std::uint32_t connectMs, std::uint32_t ioMs) = 0;
        virtual void SetCertificatePin(const char *pinFile) = 0;
    };

    // A client over the library's TLS socket; ready when talvsrv::crypto::Initialize succeeds.
    HttpClient();
    // A client over another socket implementation (tests and fuzz targets); always ready.
    explicit HttpClient(std::unique_ptr<NetSocket::ImplBase> socket);
    ~HttpClient();
    HttpClient(const HttpClient &) = delete;
    HttpClient &operator=(const HttpClient &) = delete;

    // Frees the client's record and fills it from `credentials` with ProcessCredentials, whose
    // result is returned (null: type 1, none). A type-8 key object stays the caller's: keep it
    // alive while the client uses it.
    TALVSRV_RC UseCredentials(const BREL_Credentials *credentials);
    // -4 not ready; -6 without host; -3 for a scheme other than "https", "http" or none. TLS for
    // "https" and no scheme; the port, else 443 with TLS and 80 without. A user name in the URL
    // becomes user-name-and-password credentials. A connection to another target is closed.
    TALVSRV_RC SetUrl(const Url &url);
    // Closes the connection when one is open.
    TALVSRV_RC Close();
    // A default header sent with every request (Set in replace mode).
    TALVSRV_RC SetHeader(const char *name, const char *value);
    // Connects when needed and sends the request. -2 for an empty method or path, or a CR, LF or
    // NUL in the method, the path or a header; -8 when credentials would go over plain http to a
    // host that is not loopback, or when the obscured user name or password does not decode
    // (nothing is sent).
    TALVSRV_RC SendRequest(const HttpRequest &request);
    // Reads the response to the request sent last. A malformed reply gives -3 and leaves what
    // was read before the fault in `response`.
    TALVSRV_RC ReceiveResponse(HttpResponse &response);
    // Time limits of the socket (connect with handshake; each read or write).
    void SetTimeouts(std::uint32_t connectMs, std::uint32_t ioMs);
    // First-use certificate pinning of the socket (NetSocket::SetCertificatePin).
    void SetCertificatePin(const char *pinFile);

    TALVSRV_RC GetLastError() const { return m_lastError; }

    // "localhost", 127.0.0.0/8 and ::1 (with or without brackets).
    static bool IsLoopbackHost(const char *host);

private:
    TALVSRV_RC Keep(TALVSRV_RC rc) { return m_lastError = rc; }

    std::unique_ptr<ImplBase> m_impl;
    TALVSRV_RC m_lastError = 0;
};

}  // namespace talvsrv
