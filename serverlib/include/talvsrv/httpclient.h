#pragma once
// talvsrv::HttpClient: a small HTTP/1.1 client over the library's socket (talvsrv/tlssocket.h),
// used by the Redfish client's network transport.
//
// SetUrl chooses the target; SendRequest and ReceiveResponse then alternate strictly. The
// connection opens on the first SendRequest and stays open while the server answers with
// "Connection: Keep-Alive"; otherwise the next SendRequest connects again. When a kept
// connection turns out closed by the server before the first byte of the reply, the request goes
// once more on a new connection: GET, HEAD, PUT and DELETE always, POST and PATCH only when the
// request could not be written; a fresh connection is never retried. Bodies come sized
// (Content-Length), chunked (the coding name in any letter case; trailer fields are skipped) or,
// with neither, up to the end of the connection, at most kMaxBodySize bytes (-3 beyond).
// Interim replies (1xx but 101) are skipped. Replies to HEAD, 204 and 304 have no body. The client keeps its own processed copy of the caller's credential record
// (ProcessCredentials: user name and password obscured in memory, unobscured only while a request
// text is built). Basic authorization (type 5) or an X-Auth-Token (type 9) is added from it; no
// request with credentials (Authorization, Proxy-Authorization, X-Auth-Token or Cookie) goes over
// plain http except to a loopback host; a client certificate (type 8) is presented in
// the TLS handshake.
//
// Operations return TALVSRV_RC codes (the handle keeps the code of its last call): -4 not ready
// (the crypto layer did not load), -11 no target or not connected, -20 out of turn, -3 a
// malformed or oversized reply, -13 socket failures, -7 connection failures. Every failure
// after the first byte was sent or read closes the connection.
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
