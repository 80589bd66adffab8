/*
 * Implements a client socket, plain or TLS, on a chain of OpenSSL BIOs whose functions are reached
 * through a table. Connect builds the chain, drives it without blocking against one deadline,
 * checks the server's certificate and only then makes the socket blocking with time limits for
 * reads and writes. Reads and writes pass through the buffering BIO on top, so written data may
 * stay there until Flush. A failed transfer marks the connection broken, which changes how Close
 * ends it. NetSocket itself only forwards to its implementation and passes the result codes
 * through Keep.
 */
#include "talvsrv/tlssocket.h"

#include <cerrno>
#include <chrono>
#include <climits>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <vector>

#include "crypto/cryptointernal.h"
#include "security/certificatepin.h"
#include "talvsrv/cryptolib.h"
#include "talvsrv/debuglog.h"
#include "talvsrv/opensslapi.h"
#include "talvsrv/pkcontext.h"
#include "talvsrv/stopquery.h"
#include "talvsrv/url.h"

namespace talvsrv {

namespace {


// OpenSSL's control numbers and flags (stable across 1.0, 1.1 and 3.x).
constexpr int kBioCtrlFlush = 11;
constexpr int kBioCtrlPending = 10;
constexpr int kBioSetConnect = 100;  // num 0: host name, 1: port
constexpr int kBioNonBlocking = 102;
constexpr int kBioGetFd = 105;
constexpr int kBioGetSsl = 110;
constexpr int kSslCtrlOptions = 32;  // SSL_CTX_set_options before 1.1
constexpr int kSslCtrlSetTlsExtHostName = 55;
constexpr long kTlsExtNameTypeHostName = 0;
constexpr std::uint64_t kSslOptions = 0x3020000;  // no SSLv2, no SSLv3, no compression
// TLS 1.2 at least: SSL_CTX_set_min_proto_version from 1.1 on, the "no TLS 1.0 / 1.1" options
// before.
constexpr int kSslCtrlSetMinProtoVersion = 123;
constexpr long kTls12Version = 0x0303;
constexpr std::uint64_t kSslOptionsNoTls10And11 = 0x04000000 | 0x10000000;
constexpr int kSslVerifyNone = 0;
constexpr int kSslVerifyPeer = 1;
constexpr int kSslErrorWantRead = 2;
constexpr int kSslErrorWantWrite = 3;
// Reported while the connect BIO below the TLS layer has not finished its TCP connection.
constexpr int kSslErrorWantConnect = 7;
constexpr long kX509VerifyOk = 0;
constexpr const char *kCipherList = "HIGH:!aNULL:!kRSA:!PSK:!SRP:!MD5:!RC4";
constexpr std::uint32_t kTlsPort = 443;

using Clock = std::chrono::steady_clock;

// Blocks SIGPIPE on this thread while OpenSSL writes to the socket, and takes back a SIGPIPE
// raised meanwhile: a peer that has gone away makes the write fail instead of ending the process.
class SigPipeGuard
{
public:
    // Blocks the signal before asking what is pending, and remembers a SIGPIPE that was already
    // waiting, so that the destructor doesn't swallow one that came from elsewhere.
    SigPipeGuard()
    {
        sigemptyset(&m_pipe);
        sigaddset(&m_pipe, SIGPIPE);
        pthread_sigmask(SIG_BLOCK, &m_pipe, &m_old);
        sigset_t pending;
        sigemptyset(&pending);
        m_wasPending = sigpending(&pending) == 0 && sigismember(&pending, SIGPIPE) == 1;
    }
    ~SigPipeGuard()
    {
        if (!m_wasPending) {
            const struct timespec zero = {0, 0};
            // The zero time limit makes this a poll: it removes a pending SIGPIPE and never waits.
            // It has to come before the mask is restored, as unblocking would deliver the signal.
            while (sigtimedwait(&m_pipe, nullptr, &zero) == SIGPIPE) {
            }
        }
        // Restores the earlier mask instead of unblocking, so a thread that had SIGPIPE blocked
        // keeps it blocked.
        pthread_sigmask(SIG_SETMASK, &m_old, nullptr);
    }
    SigPipeGuard(const SigPipeGuard &) = delete;
    SigPipeGuard &operator=(const SigPipeGuard &) = delete;

private:
    sigset_t m_pipe;
    sigset_t m_old;
    bool m_wasPending = false;
};

// Waits until `fd` is ready for `events` or the deadline has passed; a stop request ends the
// wait within a slice, as a wait that ran out.
bool WaitFd(int fd, short events, Clock::time_point deadline)
{
    for (;;) {
        // Computed afresh in each pass, so neither a slice that ran out nor an interrupted poll
        // extends the deadline. The cast rounds down: with 0.9 ms left the wait is over.
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        if (left <= 0 || StopRequested())
            return false;
        // Without a stop query there is nothing to ask in between, and one poll may take the whole
        // remaining time.
        if (HasStopQuery() && left > kStopCheckMs)
            left = kStopCheckMs;
        struct pollfd p = {fd, events, 0};
        const int n = ::poll(&p, 1, left > INT_MAX ? INT_MAX : static_cast<int>(left));
        // An error or hang-up on the descriptor also counts as ready; the OpenSSL call that
        // follows then reports it.
        if (n > 0)
            return true;
        if (n < 0 && errno != EINTR)
            return false;
    }
}

// An address with its brackets removed ("[::1]" -> "::1").
String BareAddress(const char *host)
{
    const std::size_t length = std::strlen(host);
    // The length is tested first, because for an empty host host[length - 1] would lie before the
    // text.
    if (length >= 2 && host[0] == '[' && host[length - 1] == ']')
        return String::FromRange(host + 1, static_cast<std::uint32_t>(length - 2));
    return String(host);
}

// Between calls, m_chain is set exactly while a connection is open: a Connect that fails frees it
// again. m_transport and m_ssl point into that chain and are valid only as long as it is, while
// m_context is a reference held and released here.
class NetSocketImpl_OpenSSL : public NetSocket::ImplBase
{
public:
    // When the library can't be initialized, m_ready stays false and Connect returns -4 before it
    // uses the function table.
    NetSocketImpl_OpenSSL() : m_ready(crypto::Initialize() == 0) {}
    ~NetSocketImpl_OpenSSL() override
    {
        Close();
        // Needed besides Close, which returns early when there is no chain.
        FreeContext();
    }

    bool IsConnected() const override { return m_chain != nullptr; }
    void Close() override;
    TALVSRV_RC Connect(const char *host, std::uint32_t port, bool tls,
                       const crypto::PublicKeyContext *clientCertificate) override;
    TALVSRV_RC Read(void *buffer, std::size_t count, std::size_t *read) override;
    TALVSRV_RC ReadLine(char *buffer, std::size_t size, std::size_t *read) override;
    TALVSRV_RC ReadLine(String &line) override;
    TALVSRV_RC Write(const void *bytes, std::size_t count) override;
    TALVSRV_RC WriteString(const char *text) override;
    TALVSRV_RC Flush() override;
    // To be called before Connect, which reads the connect limit and copies ioMs into the socket
    // options. On an open connection a new ioMs reaches only the wait in WaitReadable.
    void SetTimeouts(std::uint32_t connectMs, std::uint32_t ioMs) override
    {
        m_connectMs = connectMs;
        m_ioMs = ioMs;
    }
    // Tells what the last Connect with valid arguments chose; Close does not reset it.
    bool UsesTls() const override { return m_tls; }
    // Null turns pinning off. The value has to be set before Connect, since MakeContext picks the
    // verify mode from it.
    void SetCertificatePin(const char *pinFile) override { m_pinFile = pinFile ? pinFile : ""; }

private:
    const crypto::OpenSslTable *Api() const { return crypto::OpenSslApi(); }
    void FreeContext();
    TALVSRV_RC MakeContext();
    TALVSRV_RC SetPeerNameCheck(ssl_st *ssl, const char *host);
    TALVSRV_RC ConnectPlain(Clock::time_point deadline);
    TALVSRV_RC ConnectTls(Clock::time_point deadline);
    bool CheckPeerCertificate();
    bool AcceptByPin(x509_st *peer);
    int SocketFd() const;
    bool MakeBlockingWithTimeouts();
    bool WaitReadable();
    TALVSRV_RC IoFailure(const char *prefix);
    void FreeChain();

    bool m_ready = false;
    bool m_tls = false;
    ssl_ctx_st *m_context = nullptr;
    bio_st *m_chain = nullptr;  // buffering BIO on top of the TLS or plain connect BIO
    bio_st *m_transport = nullptr;  // the BIO below the buffer (owned by the chain)
    ssl_st *m_ssl = nullptr;        // borrowed from the chain
    bool m_broken = false;          // a read or write failed: no TLS shutdown on close
    std::uint32_t m_connectMs = NetSocket::kDefaultConnectTimeoutMs;
    std::uint32_t m_ioMs = NetSocket::kDefaultIoTimeoutMs;
    String m_pinFile;  // fixed path of the first-use pin; empty: the certificate must verify
};

void NetSocketImpl_OpenSSL::FreeContext()
{
    if (m_context && Api())
        Api()->SSL_CTX_free(m_context);
    m_context = nullptr;
}

void NetSocketImpl_OpenSSL::FreeChain()
{
    // Frees the buffer, the transport and the TLS session in one go, so the two borrowed pointers
    // must be dropped with the chain.
    if (m_chain)
        Api()->BIO_free_all(m_chain);
    m_chain = nullptr;
    m_transport = nullptr;
    m_ssl = nullptr;
}

// Closing twice does nothing the second time. Data still in the buffering BIO is not sent, so call
// Flush first if it matters.
void NetSocketImpl_OpenSSL::Close()
{
    if (!m_chain)
        return;
    {
        SigPipeGuard guard;
        // The shutdown writes a closing alert, which can raise SIGPIPE, hence the guard. After a
        // failed transfer it is left out, since OpenSSL doesn't allow it on a session that met a
        // fatal error.
        if (m_tls && !m_broken)
            Api()->BIO_ssl_shutdown(m_transport);
        FreeChain();
    }
    crypto::ClearOpenSSLErrors(*Api());
    m_broken = false;
    FreeContext();
}

// Leaves a ready m_context and returns 0, or leaves none and returns -1. The context is built anew
// for each TLS connection, so a changed pin setting takes effect.
TALVSRV_RC NetSocketImpl_OpenSSL::MakeContext()
{
    const crypto::OpenSslTable &api = *Api();
    FreeContext();
    const ssl_method_st *method = api.ClientMethod();
    if (!method) {
        TALVSRV_TRACE(kLevelError, "NetSocket::Connect: No TLS client method\n");
        return -1;
    }
    m_context = api.SSL_CTX_new(method);
    if (!m_context) {
        crypto::LogOpenSSLErrors("NetSocket::Connect: SSL_CTX_new failed");
        return -1;
    }
    std::uint64_t options = kSslOptions;
    // A library that doesn't know this control returns something other than 1; the old protocol
    // versions are then switched off by option bits.
    if (api.SSL_CTX_ctrl(m_context, kSslCtrlSetMinProtoVersion, kTls12Version, nullptr) != 1)
        options |= kSslOptionsNoTls10And11;
    // Where the library exports no such function, the same options go through the general control
    // call.
    if (api.SSL_CTX_set_options)
        api.SSL_CTX_set_options(m_context, options);
    else
        api.SSL_CTX_ctrl(m_context, kSslCtrlOptions, static_cast<long>(options), nullptr);
    if (api.SSL_CTX_set_cipher_list(m_context, kCipherList) != 1) {
        crypto::LogOpenSSLErrors("NetSocket::Connect: SSL_CTX_set_cipher_list failed");
        FreeContext();
        return -1;
    }
    // With a pin, the handshake goes on when the certificate does not verify; the result is
    // checked against the pin afterwards.
    api.SSL_CTX_set_verify(m_context, m_pinFile.IsEmpty() ? kSslVerifyPeer : kSslVerifyNone, nullptr);
    // The default trust store: OpenSSL's built-in paths, or SSL_CERT_FILE / SSL_CERT_DIR.
    if (!api.SSL_CTX_set_default_verify_paths) {
        TALVSRV_TRACE(kLevelError, "NetSocket::Connect: The OpenSSL library can't load its default trust store\n");
        FreeContext();
        return -1;
    }
    // Failure is only logged: without trusted roots the certificate won't verify later, and the
    // connection then fails or depends on the pin.
    if (api.SSL_CTX_set_default_verify_paths(m_context) != 1)
        crypto::LogOpenSSLErrors("NetSocket::Connect: SSL_CTX_set_default_verify_paths failed");
    // ConnectPlain and the log calls read OpenSSL's error queue, so leftovers would be blamed on a
    // later step.
    crypto::ClearOpenSSLErrors(api);
    return 0;
}

// Has to run before the handshake, which sends the SNI name and checks the certificate against the
// expected name. Returns -1 when the library lacks the needed functions and -7 when it refuses the
// value. With a pin set, a wrong name doesn't stop the handshake but still shows in the verify
// result.
TALVSRV_RC NetSocketImpl_OpenSSL::SetPeerNameCheck(ssl_st *ssl, const char *host)
{
    const crypto::OpenSslTable &api = *Api();
    if (!Url::IsIPAddress(host)) {
        // The name is sent as SNI and must be one of the certificate's names.
        api.SSL_ctrl(ssl, kSslCtrlSetTlsExtHostName, kTlsExtNameTypeHostName, const_cast<char *>(host));
        int ok = 0;
        // Older libraries lack SSL_set1_host but can take the name through the verify parameters,
        // where the length 0 makes OpenSSL measure the text itself.
        if (api.SSL_set1_host)
            ok = api.SSL_set1_host(ssl, host);
        else if (api.SSL_get0_param && api.X509_VERIFY_PARAM_set1_host)
            ok = api.X509_VERIFY_PARAM_set1_host(api.SSL_get0_param(ssl), host, 0);
        else {
            TALVSRV_TRACE(kLevelError, "NetSocket::Connect: The OpenSSL library can't check host names\n");
            return -1;
        }
        if (ok != 1) {
            crypto::LogOpenSSLErrors("NetSocket::Connect: Host name check can't be set");
            return -7;
        }
        return 0;
    }
    // An address: no SNI, but the address must be an IP name of the certificate.
    if (!api.SSL_get0_param || !api.X509_VERIFY_PARAM_set1_ip_asc) {
        TALVSRV_TRACE(kLevelError, "NetSocket::Connect: The OpenSSL library can't check IP addresses\n");
        return -1;
    }
    // The address parser takes no brackets, so "[::1]" is passed as "::1", although the connect
    // BIO gets the bracketed form.
    const String address = BareAddress(host);
    if (api.X509_VERIFY_PARAM_set1_ip_asc(api.SSL_get0_param(ssl), address.Text()) != 1) {
        crypto::LogOpenSSLErrors("NetSocket::Connect: Invalid IP address");
        TALVSRV_TRACE(kLevelError, "NetSocket::Connect: Invalid IP address %s\n", host);
        return -7;
    }
    return 0;
}

// Asks the transport BIO, which for TLS passes the question down to the connect BIO. The result is
// -1 as long as no socket exists.
int NetSocketImpl_OpenSSL::SocketFd() const
{
    int fd = -1;
    if (Api()->BIO_ctrl(m_transport, kBioGetFd, 0, &fd) < 0)
        return -1;
    return fd;
}

// Runs after the connection is set up. From then on a BIO call blocks in the kernel, and a limit
// that runs out surfaces as a failed read or write.
bool NetSocketImpl_OpenSSL::MakeBlockingWithTimeouts()
{
    const int fd = SocketFd();
    if (fd < 0)
        return false;
    // Clears just the one flag and keeps the others the descriptor has.
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags < 0 || ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0)
        return false;
    struct timeval tv;
    // Split into whole seconds and the rest: 2500 ms gives 2 s and 500000 us. To these socket
    // options, zero means no limit.
    tv.tv_sec = static_cast<time_t>(m_ioMs / 1000);
    tv.tv_usec = static_cast<suseconds_t>((m_ioMs % 1000) * 1000);
    return ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof(tv)) == 0
           && ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof(tv)) == 0;
}

TALVSRV_RC NetSocketImpl_OpenSSL::ConnectPlain(Clock::time_point deadline)
{
    const crypto::OpenSslTable &api = *Api();
    for (;;) {
        // Each call moves the connection a step on; a result above 0 means it is established.
        if (api.BIO_ctrl(m_transport, /* BIO_C_DO_STATE_MACHINE */ 101, 0, nullptr) > 0)
            return 0;
        // An empty error queue together with a valid descriptor means that the connection is still
        // in progress. The call also removes the error it returns, so that one is logged here and
        // LogOpenSSLErrors covers the rest.
        const unsigned long error = api.ERR_get_error();
        const int fd = SocketFd();
        if (error != 0 || fd < 0) {
            if (error != 0) {
                char text[512];
                api.ERR_error_string_n(error, text, sizeof(text));
                TALVSRV_TRACE(kLevelError, "NetSocket::Connect: %s\n", text);
            }
            crypto::LogOpenSSLErrors("NetSocket::Connect");
            TALVSRV_TRACE(kLevelError, "NetSocket::Connect: BIO_do_connect failed\n");
            return -7;
        }
        // A connecting socket becomes writable when it succeeds or fails; the next pass finds out
        // which. The message also covers a stop request, which WaitFd doesn't tell apart from a
        // timeout.
        if (!WaitFd(fd, POLLOUT, deadline)) {
            TALVSRV_TRACE(kLevelError, "NetSocket::Connect: BIO_do_connect failed (timed out)\n");
            return -7;
        }
    }
}

// SSL_connect drives the TCP connection of the BIO below as well as the handshake, so one loop and
// one deadline serve both. tcpConnected only selects what the log says.
TALVSRV_RC NetSocketImpl_OpenSSL::ConnectTls(Clock::time_point deadline)
{
    const crypto::OpenSslTable &api = *Api();
    bool tcpConnected = false;
    for (;;) {
        const int r = api.SSL_connect(m_ssl);
        if (r == 1)
            return 0;
        // Asked directly after SSL_connect, because SSL_get_error also looks at the thread's error
        // queue, which another OpenSSL call could change.
        const int error = api.SSL_get_error(m_ssl, r);
        short events = 0;
        if (error == kSslErrorWantRead) {
            // Waiting for the server's answer means that the first handshake message is out, so
            // TCP must be up.
            tcpConnected = true;
            events = POLLIN;
        } else if (error == kSslErrorWantWrite || error == kSslErrorWantConnect) {
            tcpConnected = tcpConnected || error == kSslErrorWantWrite;
            events = POLLOUT;
        }
        const int fd = SocketFd();
        if (events == 0 || fd < 0 || !WaitFd(fd, events, deadline)) {
            // With a known event and a valid descriptor, only WaitFd can have ended the attempt.
            const bool timedOut = events != 0 && fd >= 0;
            // A certificate that doesn't verify ends the handshake with a general error; this
            // result holds the actual cause for the log.
            const long verify = api.SSL_get_verify_result(m_ssl);
            if (tcpConnected && verify != kX509VerifyOk) {
                const char *reason = api.X509_verify_cert_error_string ? api.X509_verify_cert_error_string(verify) : "";
                TALVSRV_TRACE(kLevelError, "NetSocket::Connect: Server certificate doesn't verify: %s (%ld)\n",
                              reason ? reason : "", verify);
            }
            crypto::LogOpenSSLErrors("NetSocket::Connect");
            TALVSRV_TRACE(kLevelError, "NetSocket::Connect: %s failed%s\n",
                          tcpConnected ? "BIO_do_handshake" : "BIO_do_connect", timedOut ? " (timed out)" : "");
            return -7;
        }
    }
}

// Accepts a certificate that verified, or else one that the pin check accepts. The pin is not
// consulted when verification succeeded.
bool NetSocketImpl_OpenSSL::CheckPeerCertificate()
{
    const crypto::OpenSslTable &api = *Api();
    TALVSRV_TRACE(kLevelDetail, "NetSocket::Connect: Calling %s\n",
                  api.Uses3Forms ? "SSL_get1_peer_certificate" : "SSL_get_peer_certificate");
    x509_st *peer = api.PeerCertificate(m_ssl);
    const long verify = api.SSL_get_verify_result(m_ssl);
    // The peer must be tested too: OpenSSL reports an OK verify result when the server sent no
    // certificate at all.
    bool accepted = peer && verify == kX509VerifyOk;
    if (peer && !accepted && !m_pinFile.IsEmpty()) {
        const char *reason = api.X509_verify_cert_error_string ? api.X509_verify_cert_error_string(verify) : "";
        TALVSRV_TRACE(kLevelProgress, "NetSocket::Connect: Server certificate doesn't verify (%s, %ld); checking its pin\n",
                      reason ? reason : "", verify);
        accepted = AcceptByPin(peer);
    }
    // PeerCertificate hands over a reference of its own, to be released whatever the outcome, but
    // not before AcceptByPin has used it.
    if (peer)
        api.X509_free(peer);
    if (!accepted)
        TALVSRV_TRACE(kLevelError, "NetSocket::Connect: Server certificate not verified (%ld)\n", verify);
    return accepted;
}

bool NetSocketImpl_OpenSSL::AcceptByPin(x509_st *peer)
{
    const crypto::OpenSslTable &api = *Api();
    // The first call, with a null target, only measures the encoding.
    const int length = api.i2d_X509(peer, nullptr);
    if (length <= 0)
        return false;
    std::vector<std::uint8_t> der(static_cast<std::size_t>(length));
    // i2d_X509 moves the pointer it is given past the written bytes, so it gets a copy and
    // der.data() remains the start for the fingerprint.
    unsigned char *out = der.data();
    char fingerprint[sec::kFingerprintHex + 1];
    if (api.i2d_X509(peer, &out) != length || !sec::FingerprintOfDer(der.data(), der.size(), fingerprint))
        return false;
    const sec::PinRoad road = {m_pinFile.Text(), "NetSocket::Connect", kLevelProgress};
    return sec::AcceptPinnedFingerprint(road, fingerprint, "HTTPS");
}

// Returns 0, or -4 when the library isn't ready, -20 when a connection is still open, -2 for a bad
// host or port, -1 when the setup fails and -7 when connecting or checking the server fails. After
// a failed attempt nothing stays allocated, so Connect may be called again.
TALVSRV_RC NetSocketImpl_OpenSSL::Connect(const char *host, std::uint32_t port, bool tls,
                                          const crypto::PublicKeyContext *clientCertificate)
{
    if (!m_ready)
        return -4;
    if (m_chain)
        return -20;
    if (!host || !*host || port == 0 || port > 65535) {
        TALVSRV_TRACE(kLevelError, "NetSocket::Connect: Invalid host/port\n");
        return -2;
    }
    const crypto::OpenSslTable &api = *Api();
    SigPipeGuard guard;
    crypto::ClearOpenSSLErrors(api);
    // Port 443 turns TLS on even when the caller passes false.
    m_tls = tls || port == kTlsPort;
    m_broken = false;
    TALVSRV_TRACE(kLevelProgress, "NetSocket::Connect: %s:%u%s\n", host, port, m_tls ? " (TLS)" : "");
    // One limit covers TCP and TLS together: of 10000 ms, a TCP connection that takes 3000 leaves
    // 7000 for the handshake.
    const auto deadline = Clock::now() + std::chrono::milliseconds(m_connectMs);

    char portText[16];
    std::snprintf(portText, sizeof(portText), "%u", port);
    const String hostText = host;  // "[::1]" keeps its brackets: OpenSSL reads them

    // Until BIO_push joins it to the transport, this BIO belongs to no chain, so each early return
    // has to free it.
    bio_st *buffer = api.BIO_new(api.BIO_f_buffer());
    if (!buffer) {
        crypto::LogOpenSSLErrors("NetSocket::Connect: BIO_new failed");
        return -1;
    }
    if (m_tls) {
        const TALVSRV_RC rc = MakeContext();
        if (rc != 0) {
            api.BIO_free(buffer);
            return rc;
        }
        m_transport = api.BIO_new_ssl_connect(m_context);
        if (!m_transport) {
            crypto::LogOpenSSLErrors("NetSocket::Connect: BIO_new_ssl_connect failed");
            api.BIO_free(buffer);
            FreeContext();
            return -1;
        }
        // Lends out the session without a new reference; a null result is caught below, once the
        // chain can be freed as a whole.
        api.BIO_ctrl(m_transport, kBioGetSsl, 0, &m_ssl);
        api.BIO_ctrl(m_transport, kBioSetConnect, 0, const_cast<char *>(hostText.Text()));
    } else {
        m_transport = api.BIO_new_connect(hostText.Text());
        if (!m_transport) {
            crypto::LogOpenSSLErrors("NetSocket::Connect");
            TALVSRV_TRACE(kLevelError, "NetSocket::Connect: BIO_new_connect failed\n");
            api.BIO_free(buffer);
            return -7;
        }
    }
    api.BIO_ctrl(m_transport, kBioSetConnect, 1, portText);
    // Must be set before the first connect step, or that step would block in the kernel and the
    // deadline could not be kept.
    api.BIO_ctrl(m_transport, kBioNonBlocking, 1, nullptr);
    // From here on FreeChain releases everything, so later failures only set rc and fall through
    // to the common cleanup.
    m_chain = api.BIO_push(buffer, m_transport);

    TALVSRV_RC rc = 0;
    if (m_tls) {
        if (!m_ssl) {
            TALVSRV_TRACE(kLevelError, "NetSocket::Connect: No TLS session\n");
            rc = -1;
        } else {
            rc = SetPeerNameCheck(m_ssl, host);
        }
        // A client certificate that can't be used fails the connection instead of going on without
        // one. On a plain connection the argument is ignored.
        if (rc == 0 && clientCertificate) {
            x509_st *certificate = clientCertificate->GetCertificate();
            evp_pkey_st *key = clientCertificate->GetPrivateKey();
            if (!certificate || !key || api.SSL_use_certificate(m_ssl, certificate) != 1
                || api.SSL_use_PrivateKey(m_ssl, key) != 1) {
                crypto::LogOpenSSLErrors("NetSocket::Connect");
                TALVSRV_TRACE(kLevelError, "NetSocket::Connect: Client certificate can't be used\n");
                rc = -1;
            }
        }
        if (rc == 0)
            rc = ConnectTls(deadline);
        // With a pin set, the handshake succeeds for any certificate, so this check decides before
        // application data can be sent.
        if (rc == 0 && !CheckPeerCertificate())
            rc = -7;
    } else {
        rc = ConnectPlain(deadline);
    }
    if (rc == 0 && !MakeBlockingWithTimeouts()) {
        TALVSRV_TRACE(kLevelError, "NetSocket::Connect: Socket time limits can't be set (%s)\n", std::strerror(errno));
        rc = -7;
    }
    // The single exit for failures after the chain was built; it puts the object back into its
    // unconnected state.
    if (rc != 0) {
        FreeChain();
        crypto::ClearOpenSSLErrors(api);
        FreeContext();
        return rc;
    }
    TALVSRV_TRACE(kLevelProgress, "NetSocket::Connect: Connected to %s:%u\n", host, port);
    return 0;
}

TALVSRV_RC NetSocketImpl_OpenSSL::IoFailure(const char *prefix)
{
    // Saved first, because the logging below may change errno.
    const int savedErrno = errno;
    // Makes Close skip the TLS shutdown.
    m_broken = true;
    crypto::LogOpenSSLErrors(prefix);
    TALVSRV_TRACE(kLevelError, "%s: failed (%s)\n", prefix, std::strerror(savedErrno));
    return -13;
}

// Before a read that may block: with a stop query installed and nothing buffered in the chain,
// waits for the socket in slices that ask the query, up to the read limit. False when the stop
// came first or nothing arrived in time.
bool NetSocketImpl_OpenSSL::WaitReadable()
{
    // True means that the BIO call may go ahead, not that data has arrived. Without a stop query,
    // the socket's own receive limit does the timing.
    if (!HasStopQuery())
        return true;
    // Bytes already held in the chain don't make the socket readable, so polling for them could
    // wait in vain.
    if (Api()->BIO_ctrl(m_chain, kBioCtrlPending, 0, nullptr) > 0)
        return true;
    const int fd = SocketFd();
    // Without a descriptor there is nothing to poll; the BIO call itself is left to report the
    // error.
    if (fd < 0)
        return true;
    return WaitFd(fd, POLLIN, Clock::now() + std::chrono::milliseconds(m_ioMs));
}

// Tries to fill the whole buffer. An end of the connection is no error: if 100 bytes are asked for
// and the peer closes after 60, the result is 0 and *read is 60. After a failure, *read still
// tells how many bytes arrived.
TALVSRV_RC NetSocketImpl_OpenSSL::Read(void *buffer, std::size_t count, std::size_t *read)
{
    std::size_t done = 0;
    if (read)
        *read = 0;
    if (!m_chain)
        return -11;
    // A read can make OpenSSL write (an alert to a peer that has gone away).
    SigPipeGuard guard;
    auto *p = static_cast<std::uint8_t *>(buffer);
    // Each pass gets the full I/O limit again, so the limit applies to a wait, not to the whole
    // transfer.
    while (done < count) {
        const std::size_t left = count - done;
        if (!WaitReadable()) {
            if (read)
                *read = done;
            // A wait that ran out leaves no errno of its own, so one is set for IoFailure to log.
            errno = ETIMEDOUT;
            return IoFailure("NetSocket::Read");
        }
        // Cleared so that a stale value isn't logged as the cause of a failure.
        errno = 0;
        // BIO lengths are of type int, so larger requests are split over several passes.
        const int n = Api()->BIO_read(m_chain, p + done, left > INT_MAX ? INT_MAX : static_cast<int>(left));
        if (n == 0)
            break;  // the connection ended
        if (n < 0) {
            if (read)
                *read = done;
            return IoFailure("NetSocket::Read");
        }
        done += static_cast<std::size_t>(n);
    }
    if (read)
        *read = done;
    return 0;
}

// Reads up to and including the line feed, or as much as fits. With a size of 5, the line "abcdef"
// comes as "abcd" and then "ef" with its line feed. Unlike in Read, a connection that ends before
// any byte arrives is a failure.
TALVSRV_RC NetSocketImpl_OpenSSL::ReadLine(char *buffer, std::size_t size, std::size_t *read)
{
    if (read)
        *read = 0;
    if (!m_chain)
        return -11;
    // The smallest useful buffer holds one character and the closing NUL.
    if (!buffer || size < 2)
        return -2;
    SigPipeGuard guard;
    // Asked once per call: if the line arrives in parts, BIO_gets waits for the rest under the
    // socket's receive limit.
    if (!WaitReadable()) {
        buffer[0] = '\0';
        errno = ETIMEDOUT;
        return IoFailure("NetSocket::ReadLine");
    }
    errno = 0;
    const int n = Api()->BIO_gets(m_chain, buffer, size > INT_MAX ? INT_MAX : static_cast<int>(size));
    if (n <= 0) {
        buffer[0] = '\0';
        return IoFailure("NetSocket::ReadLine");
    }
    if (read)
        *read = static_cast<std::size_t>(n);
    return 0;
}

// A line longer than kMaxLinePiece comes in pieces, and only the last one ends with the line feed.
// On failure, line keeps its old content.
TALVSRV_RC NetSocketImpl_OpenSSL::ReadLine(String &line)
{
    char buffer[NetSocket::kMaxLinePiece + 1];
    std::size_t n = 0;
    const TALVSRV_RC rc = ReadLine(buffer, sizeof(buffer), &n);
    if (rc != 0)
        return rc;
    line.Assign(buffer, static_cast<std::uint32_t>(n));
    return 0;
}

// Success means that the chain has taken all bytes, not that they were sent. The stop query isn't
// asked here; the socket's send limit bounds a blocked write. After a failure the caller can't
// tell how much got through.
TALVSRV_RC NetSocketImpl_OpenSSL::Write(const void *bytes, std::size_t count)
{
    if (!m_chain)
        return -11;
    SigPipeGuard guard;
    const auto *p = static_cast<const std::uint8_t *>(bytes);
    std::size_t done = 0;
    while (done < count) {
        const std::size_t left = count - done;
        errno = 0;
        const int n = Api()->BIO_write(m_chain, p + done, left > INT_MAX ? INT_MAX : static_cast<int>(left));
        if (n <= 0)
            return IoFailure("NetSocket::Write");
        done += static_cast<std::size_t>(n);
    }
    return 0;
}

TALVSRV_RC NetSocketImpl_OpenSSL::WriteString(const char *text)
{
    if (!m_chain)
        return -11;
    // Null is treated like an empty text: nothing is written and the result is 0.
    const TALVSRV_RC rc = Write(text ? text : "", text ? std::strlen(text) : 0);
    if (rc != 0)
        TALVSRV_TRACE(kLevelError, "NetSocket::WriteString: failed\n");
    return rc;
}

TALVSRV_RC NetSocketImpl_OpenSSL::Flush()
{
    if (!m_chain)
        return -11;
    SigPipeGuard guard;
    errno = 0;
    // Pushes what the buffering BIO holds through TLS to the socket, so a request has to be
    // flushed before its answer is awaited.
    if (Api()->BIO_ctrl(m_chain, kBioCtrlFlush, 0, nullptr) <= 0)
        return IoFailure("NetSocket::Flush");
    return 0;
}

}  // namespace

NetSocket::NetSocket() : m_impl(new NetSocketImpl_OpenSSL) {}

// Takes ownership of the given implementation, which must not be null because the forwarding
// methods use it unchecked.
NetSocket::NetSocket(std::unique_ptr<ImplBase> impl) : m_impl(std::move(impl)) {}

// Destroying the implementation also closes a connection that is still open.
NetSocket::~NetSocket() = default;

bool NetSocket::IsConnected() const { return m_impl->IsConnected(); }

void NetSocket::Close() { m_impl->Close(); }

TALVSRV_RC NetSocket::Connect(const char *host, std::uint32_t port, bool tls,
                              const crypto::PublicKeyContext *clientCertificate)
{
    return Keep(m_impl->Connect(host, port, tls, clientCertificate));
}

TALVSRV_RC NetSocket::Read(void *buffer, std::size_t count, std::size_t *read)
{
    return Keep(m_impl->Read(buffer, count, read));
}

TALVSRV_RC NetSocket::ReadLine(char *buffer, std::size_t size, std::size_t *read)
{
    return Keep(m_impl->ReadLine(buffer, size, read));
}

TALVSRV_RC NetSocket::ReadLine(String &line) { return Keep(m_impl->ReadLine(line)); }

TALVSRV_RC NetSocket::Write(const void *bytes, std::size_t count) { return Keep(m_impl->Write(bytes, count)); }

TALVSRV_RC NetSocket::WriteString(const char *text) { return Keep(m_impl->WriteString(text)); }

TALVSRV_RC NetSocket::Flush() { return Keep(m_impl->Flush()); }

void NetSocket::SetTimeouts(std::uint32_t connectMs, std::uint32_t ioMs) { m_impl->SetTimeouts(connectMs, ioMs); }

bool NetSocket::UsesTls() const { return m_impl->UsesTls(); }

void NetSocket::SetCertificatePin(const char *pinFile) { m_impl->SetCertificatePin(pinFile); }

}  // namespace talvsrv
