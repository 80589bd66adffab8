#pragma once
// talvsrv::NetSocket: the library's TCP connection with optional TLS, over the BIO and TLS
// functions of the run-time OpenSSL table (talvsrv/opensslapi.h). The HTTP client is its user.
//
// TLS: TLS_client_method (else SSLv23_client_method), TLS 1.2 at least, the cipher list
// "HIGH:!aNULL:!kRSA:!PSK:!SRP:!MD5:!RC4", no SSLv2, SSLv3 or compression, the peer's
// certificate verified against OpenSSL's default trust store (SSL_CERT_FILE / SSL_CERT_DIR or
// the built-in paths). A host name is sent as SNI and must be a name of the certificate; an IP
// address is sent without SNI and must be an IP name (subjectAltName) of the certificate.
//
// Every connect, read and write has a time limit, and a peer that has gone away gives an error
// (-13), never SIGPIPE. Operations return TALVSRV_RC codes: -4 when the crypto layer is not
// ready, -13 for read and write failures, -7 when no connection could be made.
#include <cstddef>
#include <cstdint>
#include <memory>

#include "talvsrv/resultcode.h"
#include "talvsrv/textstring.h"

namespace talvsrv {

namespace crypto {
class PublicKeyContext;
}

class NetSocket
{
public:
    // Default time limits: connecting (TCP and TLS handshake together), and each read or write.
    static constexpr std::uint32_t kDefaultConnectTimeoutMs = 30000;
    static constexpr std::uint32_t kDefaultIoTimeoutMs = 120000;
    // Longest line ReadLine(String&) returns per call (without the terminating zero).
    static constexpr std::uint32_t kMaxLinePiece = 4095;

    class ImplBase
    {
    public:
        virtual ~ImplBase() = default;
        virtual bool IsConnected() const = 0;
        virtual void Close() = 0;
        virtual TALVSRV_RC Connect(const char *host, std::uint32_t port, bool tls,
                                   const crypto::PublicKeyContext *clientCertificate) = 0;
        virtual TALVSRV_RC Read(void *buffer, std::size_t count, std::size_t *read) = 0;
        virtual TALVSRV_RC ReadLine(char *buffer, std::size_t size, std::size_t *read) = 0;
        virtual TALVSRV_RC ReadLine(String &line) = 0;
        virtual TALVSRV_RC Write(const void *bytes, std::size_t count) = 0;
        virtual TALVSRV_RC WriteString(const char *text) = 0;
        virtual TALVSRV_RC Flush() = 0;
        virtual void SetTimeouts(std::uint32_t connectMs, std::uint32_t ioMs) = 0;
        // The last Connect used TLS (it was asked for, or the port was 443).
        virtual bool UsesTls() const = 0;
        // Implementations without certificates ignore the pin.
        virtual void SetCertificatePin(const char *) {}
    };

    // A socket over OpenSSL; usable when talvsrv::crypto::Initialize succeeds.
    NetSocket();
    // A socket over another implementation (tests and fuzz targets).
    explicit NetSocket(std::unique_ptr<ImplBase> impl);
    ~NetSocket();
    NetSocket(const NetSocket &) = delete;
    NetSocket &operator=(const NetSocket &) = delete;

    bool IsConnected() const;
    // Frees the connection (a TLS session is shut down first).
    void Close();
    // -4 not ready; -20 already connected; -2 for an empty host or port 0; -1 when the TLS
    // context or chain cannot be made; -7 when the connection, the handshake or the certificate
    // check fails (the socket stays unconnected). Port 443 always uses TLS. A client
    // certificate (borrowed, with its private key) is presented when given and TLS is used.
    TALVSRV_RC Connect(const char *host, std::uint32_t port, bool tls,
                       const crypto::PublicKeyContext *clientCertificate = nullptr);
    // Up to `count` bytes; fewer only when the connection ends first.
    TALVSRV_RC Read(void *buffer, std::size_t count, std::size_t *read);
    // One line including its line feed, at most size - 1 bytes, NUL-terminated.
    TALVSRV_RC ReadLine(char *buffer, std::size_t size, std::size_t *read);
    // One line including its line end, at most kMaxLinePiece bytes per call. -13 when the
    // connection ends before any byte.
    TALVSRV_RC ReadLine(String &line);
    TALVSRV_RC Write(const void *bytes, std::size_t count);
    TALVSRV_RC WriteString(const char *text);
    TALVSRV_RC Flush();
    void SetTimeouts(std::uint32_t connectMs, std::uint32_t ioMs);
    bool UsesTls() const;
    // First-use pinning for later connections (null or empty: off): a server certificate that
    // does not verify is accepted only when its SHA-256 fingerprint is the one kept in
    // `pinFile` (a fixed path, resolved through the library's path seam); when the file does
    // not exist, the certificate is pinned there (an information notice). A changed certificate
    // is refused (-7, an error notice naming both fingerprints). The notices go to the debug
    // log and to the security notice handler (talvsrv/brelsecurity.h).
    void SetCertificatePin(const char *pinFile);

    TALVSRV_RC GetLastError() const { return m_lastError; }

private:
    TALVSRV_RC Keep(TALVSRV_RC rc) { return m_lastError = rc; }

    std::unique_ptr<ImplBase> m_impl;
    TALVSRV_RC m_lastError = 0;
};

}  // namespace talvsrv
