/*
 * Runs one HTTP/1.1 exchange at a time over a plain or TLS socket. The caller sets a target with
 * SetUrl, then alternates SendRequest and ReceiveResponse; a second send before the reply is read,
 * or a read with nothing pending, gives -20. SendRequest builds and writes the request in
 * SendOnce, which connects when no connection is open, and ReceiveResponse parses status, headers
 * and body into the caller's HttpResponse. A connection stays open between exchanges when the
 * server agrees, so both directions can repeat a request once if that kept connection turns out
 * dead. Errors while a reply is being read close the socket, because leftover bytes would be taken
 * for the start of the next reply.
 */
#include "talvsrv/httpclient.h"

#include <cctype>
#include <cstring>

#include "talvsrv/allocation.h"
#include "talvsrv/base64.h"
#include "talvsrv/cryptolib.h"
#include "talvsrv/debuglog.h"

namespace talvsrv {

namespace {

// Largest single body read, and the smallest body storage asked for unless the body's own limit is
// lower.
constexpr std::uint32_t kReadChunk = 64 * 1024;
// Caps how much of a malformed header line from the server goes into the trace.
constexpr std::size_t kLoggedLineLength = 200;
// Interim (1xx) replies skipped before the final one at most.
constexpr unsigned kMaxInterimReplies = 32;

bool SchemeIs(const String &scheme, const char *name) { return scheme.Compare(name) == 0; }

// True when one of these headers is present, whoever set it. SendOnce asks this after merging the
// default and per-request headers, so a Cookie set by the caller counts as much as the
// Authorization made by AddCredentials.
bool HeadersCarryCredentials(const HttpHeaderList &headers)
{
    for (const char *name : {"Authorization", "Proxy-Authorization", "X-Auth-Token", "Cookie"}) {
        if (headers.Find(name) != headers.End())
            return true;
    }
    return false;
}

bool MethodIs(const String &method, const char *name) { return method.Compare(name) == 0; }

// Methods that may be sent again when a kept connection turns out closed before any byte of
// the reply came (a POST or PATCH only when it could not be written at all).
bool MayResend(const String &method)
{
    // HTTP defines these four as idempotent: if the server did process the first copy before
    // closing, a second one leaves the same state. A POST or PATCH could take effect twice.
    return MethodIs(method, "GET") || MethodIs(method, "HEAD") || MethodIs(method, "PUT")
        || MethodIs(method, "DELETE");
}

// The transfer coding is chunked (coding names ignore letter case).
bool IsChunked(const String &transferEncoding)
{
    // Trimmed on a copy, then compared whole: " Chunked " matches, while "gzip, chunked" does not
    // and ends up as an unsupported coding in ReceiveBody.
    String value = transferEncoding;
    value.TrimLeft();
    value.TrimRight();
    return value.Compare("chunked") == 0;
}

// No transfer coding: the header is absent or empty, or names the identity coding (any case).
bool IsIdentityCoding(const String &transferEncoding)
{
    String value = transferEncoding;
    value.TrimLeft();
    value.TrimRight();
    return value.IsEmpty() || value.Compare("identity") == 0;
}

// Leading decimal digits (none: 0). *tooLarge is set when the value exceeds `limit`.
std::uint64_t ParseDecimal(const String &text, std::uint64_t limit, bool *tooLarge)
{
    std::uint64_t value = 0;
    *tooLarge = false;
    for (std::uint32_t i = 0; i < text.Length() && std::isdigit(static_cast<unsigned char>(text[i])); ++i) {
        // The value is at most `limit` before each step, so the multiplication cannot wrap for a
        // limit well below the 64-bit maximum, however many digits the server sends. With limit
        // 1000, "12345" stops at 1234 with *tooLarge set; "12ab" gives 12.
        value = value * 10 + static_cast<std::uint64_t>(text[i] - '0');
        if (value > limit) {
            *tooLarge = true;
            return value;
        }
    }
    return value;
}

// Value of one hex digit in either case, or -1 for other characters, which is how the chunk size
// loop finds the end of the number.
int HexValue(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// Common state: readiness, target, credentials and default headers.
class HttpClientImplCommon : public HttpClient::ImplBase
{
public:
    // The members are initialized before this body runs, so ReplaceCredentials finds a zeroed
    // struct, and the client starts out as if null credentials had been given. With `ready` false,
    // SetUrl, SendRequest and ReceiveResponse return -4.
    explicit HttpClientImplCommon(bool ready) : m_ready(ready) { ReplaceCredentials(&m_credentials, nullptr); }

    ~HttpClientImplCommon() override { FreeCredentials(&m_credentials); }

    // Leaves an open connection alone. Credentials sent as a header count from the next request
    // on, but a public key is handed over only in Connect, so it has no effect until a new
    // connection is made.
    TALVSRV_RC UseCredentials(const BREL_Credentials *credentials) override
    {
        return ReplaceCredentials(&m_credentials, credentials);
    }

    // Checks host and scheme before it changes anything; an empty scheme means https. Returns -6
    // for a missing host and -3 for a scheme other than http and https. If the credentials in the
    // URL are refused, the previous target stays in place.
    TALVSRV_RC SetUrl(const Url &url) override
    {
        if (!m_ready)
            return -4;
        if (url.Host.IsEmpty())
            return -6;
        bool tls;
        if (url.Scheme.IsEmpty() || SchemeIs(url.Scheme, "https"))
            tls = true;
        else if (SchemeIs(url.Scheme, "http"))
            tls = false;
        else
            return -3;
        if (!url.User.IsEmpty()) {
            // fromUrl merely borrows the text of `url`, so the const_casts hand out pointers that
            // are good for this call. The struct is cleared right after use. A password without a
            // user name is ignored, as the test above looks at the user alone.
            BREL_Credentials fromUrl;
            InitCredentials(&fromUrl);
            fromUrl.CredentialType = BREL_CredentialType_UserAndPassword;
            fromUrl.User.pszUserName = const_cast<char *>(url.User.Text());
            fromUrl.User.pszPassword = const_cast<char *>(url.Password.Text());
            const TALVSRV_RC rc = UseCredentials(&fromUrl);
            SecureZero(&fromUrl, sizeof(fromUrl));
            if (rc != 0)
                return rc;
        }
        // Port 0 stands for the scheme's default: "https" without a port gives 443, "http" gives
        // 80.
        const std::uint32_t port = url.Port != 0 ? url.Port : (tls ? 443u : 80u);
        // A kept connection belongs to one host, port and TLS mode. Going from http to https on
        // the same host changes the mode, so the old connection must be closed before the members
        // below are overwritten; otherwise the next request would go out on it.
        if (m_targetSet && (tls != m_tls || port != m_port || !(url.Host == m_host)))
            Close();
        m_tls = tls;
        m_port = port;
        m_host = url.Host;
        m_targetSet = true;
        return 0;
    }

    // Stores the header for later requests. It is not checked here: a line break in it makes
    // SendOnce fail with -2.
    TALVSRV_RC SetHeader(const char *name, const char *value) override
    {
        m_defaultHeaders.Set(name, value, true);
        return 0;
    }

protected:
    bool m_ready;
    bool m_tls = false;
    std::uint32_t m_port = 0;
    String m_host;
    BREL_Credentials m_credentials{};  // processed copy: type 1, 5, 8 or 9
    HttpHeaderList m_defaultHeaders;
    bool m_targetSet = false;
    // Set by a successful SendRequest and cleared by ReceiveResponse, whether that succeeds or
    // not. It keeps requests and replies paired.
    bool m_responsePending = false;
};

// The socket side: connection, request text, response parsing.
class HttpClientImpl : public HttpClientImplCommon
{
public:
    // The client is ready only if the crypto library could be initialized.
    HttpClientImpl() : HttpClientImplCommon(crypto::Initialize() == 0) {}
    // Works on a socket implementation supplied by the caller and takes ownership of it. Crypto is
    // not initialized here, and the client counts as ready at once.
    explicit HttpClientImpl(std::unique_ptr<NetSocket::ImplBase> socket)
        : HttpClientImplCommon(true), m_socket(std::move(socket))
    {
    }
    // Runs before the base destructor, so the connection is closed while m_credentials, whose key
    // context may have been passed to Connect, still exists.
    ~HttpClientImpl() override
    {
        Close();
        ForgetResend();
    }

    // May be called repeatedly; without a connection it does nothing. It leaves m_responsePending
    // as it is, so a ReceiveResponse that follows gets -11 from ReceiveOnce and clears the flag.
    TALVSRV_RC Close() override
    {
        if (m_socket.IsConnected()) {
            m_socket.Close();
            TALVSRV_TRACE(kLevelProgress, "HttpClient::Close: Connection closed\n");
        }
        return 0;
    }

    TALVSRV_RC SendRequest(const HttpRequest &request) override;
    TALVSRV_RC ReceiveResponse(HttpResponse &response) override;
    void SetTimeouts(std::uint32_t connectMs, std::uint32_t ioMs) override { m_socket.SetTimeouts(connectMs, ioMs); }

    void SetCertificatePin(const char *pinFile) override { m_socket.SetCertificatePin(pinFile); }

private:
    TALVSRV_RC AddCredentials(HttpHeaderList &headers);
    // Connects when needed and writes the request; *writeFailed tells that the connection
    // failed while the request was written.
    TALVSRV_RC SendOnce(const HttpRequest &request, bool *writeFailed);
    // Reads one final reply; *nothingRead tells that the connection failed before its first byte.
    TALVSRV_RC ReceiveOnce(HttpResponse &response, bool *nothingRead);
    TALVSRV_RC ReadFullLine(String &line, const char *prefix, bool *nothingRead = nullptr);
    TALVSRV_RC ReceiveStatus(HttpResponse &response, bool *nothingRead);
    TALVSRV_RC ReceiveHeaders(HttpResponse &response);
    TALVSRV_RC ReadFieldLines(const char *prefix, HttpHeaderList *fields);
    TALVSRV_RC ReceiveBody(HttpResponse &response);
    TALVSRV_RC ReceiveChunkedBody(HttpResponse &response);
    TALVSRV_RC ReadSomeBodyBytes(String &body, std::uint32_t want, std::uint64_t roomLimit, std::size_t *got);
    TALVSRV_RC ReadBodyBytes(String &body, std::uint64_t count, std::uint64_t roomLimit);
    TALVSRV_RC ReadBodyToClose(String &body);
    // Wipes instead of just clearing, since the copied headers and body may hold secrets. Called
    // before a new request, after a reply and on destruction, so the copy lives for one exchange
    // at most.
    void ForgetResend()
    {
        m_resendAllowed = false;
        WipeString(m_resend.Method);
        WipeString(m_resend.Path);
        m_resend.Headers.Wipe();
        WipeString(m_resend.Body);
    }
    // Closes the connection and passes the error on. Used where the stream may have stopped in the
    // middle of a message and can no longer be matched to a request.
    TALVSRV_RC Fail(TALVSRV_RC rc)
    {
        Close();
        return rc;
    }

    NetSocket m_socket;
    bool m_headRequest = false;   // the pending reply answers a HEAD: it has no body
    bool m_closeAfterReply = false;  // the body ran to the end of the connection
    bool m_resendAllowed = false;  // the request went out on a kept connection and may go again
    HttpRequest m_resend;          // its copy (wiped when the reply is read)
};

// Turns the stored credentials into a header: Basic authorization for a user and password,
// X-Auth-Token for a session token. Other types add nothing; a public key is used in Connect
// instead. Returns -8 when the user and password cannot be recovered or encoded.
TALVSRV_RC HttpClientImpl::AddCredentials(HttpHeaderList &headers)
{
    if (m_credentials.CredentialType == BREL_CredentialType_ObscuredUserAndPassword) {
        // The clear texts exist only while the header is made.
        char *user = nullptr;
        char *password = nullptr;
        char *encoded = nullptr;
        if (UnobscureUserAndPassword(&m_credentials, &user, &password)) {
            const std::size_t userLength = user ? std::strlen(user) : 0;
            const std::size_t passwordLength = password ? std::strlen(password) : 0;
            // Joined as user:password. For "bob" and "pw" the length is 3 + 1 + 2 = 6 in a buffer
            // of 7 bytes, and the header value becomes "Basic Ym9iOnB3". The buffer is cleared
            // over its whole size before it is freed.
            const std::size_t length = userLength + 1 + passwordLength;
            auto *clear = static_cast<char *>(MemAlloc(length + 1));
            std::memcpy(clear, user ? user : "", userLength);
            clear[userLength] = ':';
            std::memcpy(clear + userLength + 1, password ? password : "", passwordLength);
            clear[length] = '\0';
            encoded = Base64Encode(clear, length, "Basic ");
            SecureZero(clear, length + 1);
            MemFree(clear);
        }
        FreeObscuredString(user);
        FreeObscuredString(password);
        // Still null if either the unobscuring or the encoding failed, so one test after the
        // clean-up covers both.
        if (!encoded) {
            TALVSRV_TRACE(kLevelError, "HttpClient::SendRequest: Invalid credential encoding\n");
            return -8;
        }
        headers.Set("Authorization", encoded, true);
        SecureZero(encoded, std::strlen(encoded));
        MemFree(encoded);
    } else if (m_credentials.CredentialType == BREL_CredentialType_SessionToken) {
        const auto &token = m_credentials.SessionToken;
        // The token may fill its array without a terminating zero, so the scan is bounded.
        // FromRange then copies exactly the bytes found, and that copy is wiped once the header is
        // set.
        const std::size_t length = strnlen(token.Token, kBrelMaxTokenLength);
        String text = String::FromRange(token.Token, static_cast<std::uint32_t>(length));
        headers.Set("X-Auth-Token", text.Text(), true);
        WipeString(text);
    }
    return 0;
}

// Sends the request, with one repeat if a kept connection fails while it is being written. On
// success a reply is pending, and for a repeatable method on a kept connection a copy is stored
// for ReceiveResponse. Returns -11 when no target is set.
TALVSRV_RC HttpClientImpl::SendRequest(const HttpRequest &request)
{
    if (!m_ready)
        return -4;
    if (!m_targetSet)
        return -11;
    if (m_responsePending)
        return -20;
    ForgetResend();
    // Must be read before SendOnce, which opens a connection itself; afterwards a fresh connection
    // could not be told from a kept one. A failure on a fresh connection is reported and not
    // repeated.
    const bool reused = m_socket.IsConnected();
    bool writeFailed = false;
    TALVSRV_RC rc = SendOnce(request, &writeFailed);
    if (rc != 0 && reused && writeFailed) {
        // The server closed the kept connection: the request did not go out, so it may go again.
        TALVSRV_TRACE(kLevelProgress, "HttpClient::SendRequest: The kept connection was closed; sending again\n");
        // The failed write has closed the socket through Fail, so this call connects anew. No copy
        // is stored on this path, because the connection is now a new one.
        rc = SendOnce(request, &writeFailed);
    } else if (rc == 0 && reused && MayResend(request.Method)) {
        m_resendAllowed = true;
        m_resend.Method = request.Method;
        m_resend.Path = request.Path;
        m_resend.Headers.SetAll(request.Headers);
        m_resend.Body = request.Body;
    }
    if (rc != 0)
        return rc;
    // The reply itself does not tell that it answers a HEAD, so ReceiveBody needs this note. It
    // also holds for a repeat from ReceiveResponse, which sends the same method.
    m_headRequest = MethodIs(request.Method, "HEAD");
    m_responsePending = true;
    return 0;
}

TALVSRV_RC HttpClientImpl::SendOnce(const HttpRequest &request, bool *writeFailed)
{
    *writeFailed = false;
    // Both go into the request line unchanged, so a line break would end that line early and turn
    // the rest into headers of the caller's making. Refused with -2 before the connection is
    // touched.
    if (request.Method.IsEmpty() || request.Path.IsEmpty()
        || HasLineBreak(request.Method) || HasLineBreak(request.Path)) {
        TALVSRV_TRACE(kLevelError, "HttpClient::SendRequest: Invalid method or path\n");
        return -2;
    }

    // Headers, in this order; each later Set replaces an earlier value.
    HttpHeaderList headers;
    headers.Set("Host", m_host.Text(), true);
    headers.Set("Accept", "*/*", true);
    headers.Set("Accept-Encoding", "identity", true);
    headers.Set("Connection", "Keep-Alive", true);
    headers.Set("User-Agent", HttpClient::kUserAgent, true);
    if (!request.Body.IsEmpty()) {
        headers.Set("Content-Type", "application/octet-string", true);
        headers.Set("Content-Length", String::Format("%lu", static_cast<unsigned long>(request.Body.Length())).Text(),
                    true);
    }
    TALVSRV_RC rc = AddCredentials(headers);
    if (rc != 0) {
        headers.Wipe();
        return Fail(rc);
    }
    // The caller's values come last and win: a request's own Authorization replaces the default
    // one, which replaces the one made by AddCredentials. The checks below have to follow this
    // merge in order to see the final set.
    headers.SetAll(m_defaultHeaders);
    headers.SetAll(request.Headers);
    if (HasLineBreak(headers)) {
        headers.Wipe();
        TALVSRV_TRACE(kLevelError, "HttpClient::SendRequest: Invalid header\n");
        return -2;
    }
    // Credentials travel only inside TLS, or to this machine.
    if (!m_tls && HeadersCarryCredentials(headers) && !HttpClient::IsLoopbackHost(m_host.Text())) {
        headers.Wipe();
        TALVSRV_TRACE(kLevelError, "HttpClient::SendRequest: Credentials are not sent over plain http to %s\n",
                      m_host.Text());
        return -8;
    }

    if (!m_socket.IsConnected()) {
        TALVSRV_TRACE(kLevelProgress, "HttpClient::SendRequest: Connecting to %s:%u\n", m_host.Text(), m_port);
        // The client key is of use only in a TLS handshake; over plain http null is passed.
        const crypto::PublicKeyContext *certificate =
            (m_tls && m_credentials.CredentialType == BREL_CredentialType_PublicKey) ? m_credentials.PublicKey.pContext
                                                                                       : nullptr;
        rc = m_socket.Connect(m_host.Text(), m_port, m_tls, certificate);
        // *writeFailed stays false here, so SendRequest does not try again after a failed connect.
        if (rc != 0) {
            headers.Wipe();
            return rc;
        }
    }

    // Method names are compared without regard to case elsewhere, but HTTP treats them as
    // case-sensitive, so "get" is sent as "GET".
    String method = request.Method;
    char *m = method.Data();
    for (std::uint32_t i = 0; i < method.Length(); ++i)
        m[i] = static_cast<char>(std::toupper(static_cast<unsigned char>(m[i])));
    String text;
    // Method, a space, path, the 11 characters of " HTTP/1.1\r\n", the header lines and the 2 of
    // the closing empty line. "GET /a" comes to 3 + 1 + 2 + 11 = 17 for the request line. The sum
    // is tested against the String limit before it is narrowed to 32 bits.
    const std::uint64_t total = method.Length() + 1 + request.Path.Length() + 11 + headers.GetTextLength() + 2;
    if (total > String::MaxLength) {
        headers.Wipe();
        return -2;
    }
    text.ReserveOnly(static_cast<std::uint32_t>(total), SizePolicy::Exact);
    text.AppendString(method);
    text.AppendChar(' ');
    text.AppendString(request.Path);
    text.AppendText(" HTTP/1.1\r\n");
    // Marks where the request line ends, so that it and the headers can be written, and their
    // failures traced, separately.
    const std::uint32_t requestLineLength = text.Length();
    headers.AppendText(text);
    text.AppendText("\r\n");
    headers.Wipe();

    rc = m_socket.Write(text.Text(), requestLineLength);
    if (rc != 0) {
        WipeString(text);
        TALVSRV_TRACE(kLevelError, "HttpClient::SendRequest: Socket write failed (req)\n");
        *writeFailed = true;
        return Fail(rc);
    }
    rc = m_socket.Write(text.Text() + requestLineLength, text.Length() - requestLineLength);
    // Wiped before the result is looked at, so the credentials in the header text are cleared on
    // success and on failure alike.
    WipeString(text);
    if (rc != 0) {
        TALVSRV_TRACE(kLevelError, "HttpClient::SendRequest: Socket write failed (headers)\n");
        *writeFailed = true;
        return Fail(rc);
    }
    if (!request.Body.IsEmpty()) {
        rc = m_socket.Write(request.Body.Text(), request.Body.Length());
        if (rc != 0) {
            TALVSRV_TRACE(kLevelError, "HttpClient::SendRequest: Socket write failed (body)\n");
            *writeFailed = true;
            return Fail(rc);
        }
    }
    // Data may still be buffered until the flush, so a failure here counts as a write failure too
    // and allows the repeat in SendRequest.
    rc = m_socket.Flush();
    if (rc != 0) {
        TALVSRV_TRACE(kLevelError, "HttpClient::SendRequest: Socket flush failed\n");
        *writeFailed = true;
        return Fail(rc);
    }
    return 0;
}

// One whole line, joined from the socket's pieces; -3 when it grows beyond kMaxLineLength.
// *nothingRead tells that the connection failed before the line's first byte.
TALVSRV_RC HttpClientImpl::ReadFullLine(String &line, const char *prefix, bool *nothingRead)
{
    line.Clear();
    String piece;
    // `first` is true only for the first piece. A failure on a later one therefore reports
    // *nothingRead as false, since part of the line had already arrived and a repeat would be
    // wrong.
    for (bool first = true;; first = false) {
        const TALVSRV_RC rc = m_socket.ReadLine(piece);
        if (rc != 0) {
            if (nothingRead)
                *nothingRead = first;
            TALVSRV_TRACE(kLevelError, "%s: Socket.ReadLine failed\n", prefix);
            return rc;
        }
        // Checked before appending, so a server that sends no line feed cannot make the line grow
        // past the limit.
        if (line.Length() + piece.Length() > HttpClient::kMaxLineLength) {
            TALVSRV_TRACE(kLevelError, "%s: Line too long\n", prefix);
            return -3;
        }
        line.AppendString(piece);
        // A piece without line feed that is shorter than the socket's limit ends at the end
        // of the connection.
        if (piece.IsEmpty() || piece[piece.Length() - 1] == '\n' || piece.Length() < NetSocket::kMaxLinePiece)
            return 0;
    }
}

// Parses a line such as "HTTP/1.1 200 OK" into code and text. Other protocol versions and codes
// outside 100 to 999 give -3. *nothingRead is passed through from ReadFullLine and may be null.
TALVSRV_RC HttpClientImpl::ReceiveStatus(HttpResponse &response, bool *nothingRead)
{
    static const char kPrefix[] = "HttpClient::ReceiveResponseStatus";
    String line;
    TALVSRV_RC rc = ReadFullLine(line, kPrefix, nothingRead);
    if (rc != 0)
        return rc;
    if (line.Length() < 9
        || (std::memcmp(line.Text(), "HTTP/1.1 ", 9) != 0 && std::memcmp(line.Text(), "HTTP/1.0 ", 9) != 0)) {
        TALVSRV_TRACE(kLevelError, "%s: Response doesn't begin with HTTP/1.1\n", kPrefix);
        return -3;
    }
    int code = 0;
    std::uint32_t digits = 0;
    // The code starts at index 9. Up to four digits are read although three are expected, so that
    // "2000" gives 2000 and is refused rather than being taken for 200.
    for (std::uint32_t i = 9; i < 13 && i < line.Length() && std::isdigit(static_cast<unsigned char>(line[i])); ++i) {
        code = code * 10 + (line[i] - '0');
        ++digits;
    }
    if (digits == 0 || code < 100 || code > 999) {
        TALVSRV_TRACE(kLevelError, "%s: Invalid status code\n", kPrefix);
        return -3;
    }
    response.StatusCode = code;
    // Index 12 holds the space after a three-digit code and the text starts at 13. A line that
    // ends right after the code leaves an empty text; trimming removes the line end.
    response.StatusText = line.Length() > 13 ? line.Substring(13, line.Length() - 13) : String();
    response.StatusText.TrimLeft();
    response.StatusText.TrimRight();
    return 0;
}

TALVSRV_RC HttpClientImpl::ReceiveHeaders(HttpResponse &response)
{
    return ReadFieldLines("HttpClient::ReceiveResponseHeaders", &response.Headers);
}

// "name: value" lines up to the empty line, at most kMaxHeaderLines, added to `fields`; with
// null fields (trailer fields) they are read and skipped.
TALVSRV_RC HttpClientImpl::ReadFieldLines(const char *prefix, HttpHeaderList *fields)
{
    String line;
    for (std::uint32_t count = 0;; ++count) {
        const TALVSRV_RC rc = ReadFullLine(line, prefix);
        if (rc != 0)
            return rc;
        // Removes the line end, so the empty line that closes the block really becomes empty. It
        // is tested before the count, so exactly kMaxHeaderLines fields followed by the empty line
        // are still accepted.
        line.TrimRight();
        if (line.IsEmpty())
            return 0;
        if (count >= HttpClient::kMaxHeaderLines) {
            TALVSRV_TRACE(kLevelError, "%s: Too many headers\n", prefix);
            return -3;
        }
        if (!fields)
            continue;
        const std::uint32_t colon = line.FindChar(':');
        // A line without a colon, or with nothing before it, has no field name. "Host: a" splits
        // at 4 into "Host" and " a"; the blank after the colon is passed on to Add.
        if (colon == String::NotFound || colon == 0) {
            const String shown = line.Substring(0, kLoggedLineLength);
            TALVSRV_TRACE(kLevelError, "%s: Invalid header: %s\n", prefix, shown.Text());
            return -3;
        }
        const String name = line.Substring(0, colon);
        const String value = line.Substring(colon + 1, line.Length() - colon - 1);
        fields->Add(name.Text(), value.Text());
    }
}

// Reads up to `want` bytes onto the body. The storage grows with the bytes that arrive
// (doubling, up to roomLimit), so a length the server claims but does not send costs no memory.
TALVSRV_RC HttpClientImpl::ReadSomeBodyBytes(String &body, std::uint32_t want, std::uint64_t roomLimit,
                                             std::size_t *got)
{
    const std::uint32_t at = body.Length();
    // With a large roomLimit and full 64 KiB reads, the requested room goes 64 KiB, 128 KiB, 256
    // KiB. A limit of 100 with want 100 reserves just 100. Callers must keep the present length
    // plus `want` within roomLimit, or the cap would leave less room than the read needs.
    if (body.Capacity() < static_cast<std::uint64_t>(at) + want) {
        std::uint64_t room = 2ull * at;
        if (room < static_cast<std::uint64_t>(at) + want)
            room = static_cast<std::uint64_t>(at) + want;
        if (room < kReadChunk)
            room = kReadChunk;
        if (room > roomLimit)
            room = roomLimit;
        body.ReserveOnly(static_cast<std::uint32_t>(room), SizePolicy::Exact);
    }
    // Extended first so that the socket can write straight into the storage, then cut back to what
    // arrived. The cut comes before the error test, so no unfilled bytes remain on the body after
    // a failure.
    body.Resize(at + want);
    *got = 0;
    const TALVSRV_RC rc = m_socket.Read(body.Data() + at, want, got);
    body.Resize(static_cast<std::uint32_t>(at + *got));
    if (rc != 0)
        TALVSRV_TRACE(kLevelError, "HttpClient::ReceiveResponseBody: Socket read failed\n");
    return rc;
}

// Appends exactly `count` bytes in reads of at most kReadChunk: 150000 bytes are read as 65536,
// 65536 and 18928. A short read is taken as the end of the connection and gives -13, as the
// promised length was not met.
TALVSRV_RC HttpClientImpl::ReadBodyBytes(String &body, std::uint64_t count, std::uint64_t roomLimit)
{
    std::uint64_t left = count;
    while (left > 0) {
        const std::uint32_t want = left > kReadChunk ? kReadChunk : static_cast<std::uint32_t>(left);
        std::size_t got = 0;
        const TALVSRV_RC rc = ReadSomeBodyBytes(body, want, roomLimit, &got);
        left -= got;
        if (rc != 0)
            return rc;
        if (got < want) {
            TALVSRV_TRACE(kLevelError, "HttpClient::ReceiveResponseBody: Connection closed within the body\n");
            return -13;
        }
    }
    return 0;
}

// A body without length or chunks runs to the end of the connection, within the size cap.
TALVSRV_RC HttpClientImpl::ReadBodyToClose(String &body)
{
    m_closeAfterReply = true;
    for (;;) {
        const std::uint64_t room = HttpClient::kMaxBodySize - body.Length();
        // At the cap, one byte more tells a body that is too large.
        const std::uint32_t want = room == 0 ? 1u : (room > kReadChunk ? kReadChunk : static_cast<std::uint32_t>(room));
        std::size_t got = 0;
        if (room == 0) {
            // The body is exactly at the cap. The extra byte goes into a local, so the body does
            // not grow: no byte means it ended there and is accepted, one byte means it is too
            // large.
            char extra = 0;
            const TALVSRV_RC rc = m_socket.Read(&extra, 1, &got);
            if (rc != 0)
                return rc;
            if (got == 0)
                return 0;
            TALVSRV_TRACE(kLevelError, "HttpClient::ReceiveResponseBody: Response body too large\n");
            return -3;
        }
        const TALVSRV_RC rc = ReadSomeBodyBytes(body, want, HttpClient::kMaxBodySize, &got);
        if (rc != 0)
            return rc;
        // Here a short read is the regular end of the body, unlike in ReadBodyBytes.
        if (got < want)
            return 0;
    }
}

// Reads chunks until one of size 0, each a hex size line, the data and a line end, and joins the
// data in response.Body. The size cap applies to the sum of the chunks, not just to each one.
TALVSRV_RC HttpClientImpl::ReceiveChunkedBody(HttpResponse &response)
{
    static const char kPrefix[] = "HttpClient::ReceiveResponseBody";
    String line;
    for (;;) {
        TALVSRV_RC rc = ReadFullLine(line, kPrefix);
        if (rc != 0)
            return rc;
        std::uint64_t size = 0;
        std::uint32_t digits = 0;
        bool tooLarge = false;
        // Stops at the first character that is not a hex digit, so "1a;name=x" gives 26 and the
        // extension is ignored. Testing the size after each digit keeps a long run of digits from
        // wrapping around.
        for (std::uint32_t i = 0; i < line.Length() && HexValue(line[i]) >= 0; ++i, ++digits) {
            size = size * 16 + static_cast<std::uint64_t>(HexValue(line[i]));
            if (size > HttpClient::kMaxBodySize) {
                tooLarge = true;
                break;
            }
        }
        if (digits == 0) {
            TALVSRV_TRACE(kLevelError, "%s: Invalid chunk size\n", kPrefix);
            return -3;
        }
        // Tested before the data is read, which also keeps the length plus `want` within the room
        // limit that ReadSomeBodyBytes relies on.
        if (tooLarge || response.Body.Length() + size > HttpClient::kMaxBodySize) {
            TALVSRV_TRACE(kLevelError, "%s: Response body too large\n", kPrefix);
            return -3;
        }
        if (size == 0)
            break;
        rc = ReadBodyBytes(response.Body, size, HttpClient::kMaxBodySize);
        if (rc != 0)
            return rc;
        rc = ReadFullLine(line, kPrefix);  // the line end after the chunk data
        if (rc != 0)
            return rc;
    }
    // Trailer fields up to the empty line (skipped), so that the next reply starts after them.
    return ReadFieldLines(kPrefix, nullptr);
}

// Decides how the body is delimited, and the order matters: replies without a body first, then the
// transfer coding, which outranks Content-Length, then the length, and at last the end of the
// connection.
TALVSRV_RC HttpClientImpl::ReceiveBody(HttpResponse &response)
{
    static const char kPrefix[] = "HttpClient::ReceiveResponseBody";
    // Replies that never have a body, whatever their headers say.
    const int status = response.StatusCode;
    // A HEAD or 304 reply may state the Content-Length of a body that is not sent; waiting for it
    // would block until the timeout or eat into the next reply.
    if (m_headRequest || status == 204 || status == 304 || (status >= 100 && status < 200))
        return 0;
    const String transferEncoding = response.Headers.Get("Transfer-Encoding");
    if (IsChunked(transferEncoding))
        return ReceiveChunkedBody(response);
    if (!IsIdentityCoding(transferEncoding)) {
        // Another transfer coding (gzip, or one before chunked) cannot be decoded here; its
        // bytes are no body, whatever Content-Length says.
        TALVSRV_TRACE(kLevelError, "%s: Unsupported transfer coding\n", kPrefix);
        return -3;
    }
    if (response.Headers.Find("Content-Length") == response.Headers.End())
        return ReadBodyToClose(response.Body);
    bool tooLarge = false;
    const std::uint64_t length =
        ParseDecimal(response.Headers.Get("Content-Length"), HttpClient::kMaxBodySize, &tooLarge);
    if (tooLarge) {
        TALVSRV_TRACE(kLevelError, "%s: Response body too large\n", kPrefix);
        return -3;
    }
    if (length == 0)
        return 0;
    // The declared length is also the storage limit, so a short body does not reserve a full 64
    // KiB.
    return ReadBodyBytes(response.Body, length, length);
}

TALVSRV_RC HttpClientImpl::ReceiveOnce(HttpResponse &response, bool *nothingRead)
{
    *nothingRead = false;
    m_closeAfterReply = false;
    // The connection was closed after the request was sent. *nothingRead stays false, so
    // ReceiveResponse does not repeat the request.
    if (!m_socket.IsConnected())
        return -11;
    TALVSRV_RC rc = 0;
    // Interim replies ("100 Continue" ...) are skipped; 101 ends the exchange as it is.
    for (unsigned interim = 0;; ++interim) {
        // After an interim reply the server has evidently received the request, so a failure from
        // then on must not be reported as "nothing read".
        rc = ReceiveStatus(response, interim == 0 ? nothingRead : nullptr);
        if (rc == 0)
            rc = ReceiveHeaders(response);
        if (rc != 0 || response.StatusCode >= 200 || response.StatusCode == 101)
            break;
        // `interim` starts at 0, so the 32nd interim reply in a row, with 31 + 1 >= 32, ends the
        // exchange with -3.
        if (interim + 1 >= kMaxInterimReplies) {
            TALVSRV_TRACE(kLevelError, "HttpClient::ReceiveResponse: Too many interim replies\n");
            rc = -3;
            break;
        }
        TALVSRV_TRACE(kLevelDetail, "HttpClient::ReceiveResponse: Interim reply %d skipped\n", response.StatusCode);
        // Keeps the headers of the interim reply from mixing with those of the final one.
        response.Clear();
    }
    if (rc == 0)
        rc = ReceiveBody(response);
    if (rc != 0)
        return Fail(rc);
    // The connection is kept only if the server says Keep-Alive explicitly; a reply without a
    // Connection header closes it, even under HTTP/1.1. After a 101 the stream no longer carries
    // plain HTTP replies.
    if (m_closeAfterReply || response.StatusCode == 101
        || response.Headers.Get("Connection").Compare("Keep-Alive") != 0)
        Close();
    return 0;
}

// Reads the pending reply, with one repeat of the request if a kept connection failed before the
// first byte came. `response` is cleared first, also when the call is refused.
TALVSRV_RC HttpClientImpl::ReceiveResponse(HttpResponse &response)
{
    response.Clear();
    if (!m_ready)
        return -4;
    if (!m_responsePending)
        return -20;
    // Cleared before reading, so a failed reply does not block the next SendRequest.
    m_responsePending = false;
    bool nothingRead = false;
    TALVSRV_RC rc = ReceiveOnce(response, &nothingRead);
    // All three conditions are needed: an error, not a byte of the reply seen, and a stored copy,
    // which exists just for repeatable methods on a kept connection. ReceiveOnce has closed the
    // socket, so SendOnce connects anew. A second failure is final.
    if (rc != 0 && nothingRead && m_resendAllowed) {
        // The server had closed the kept connection: once more on a new one.
        TALVSRV_TRACE(kLevelProgress, "HttpClient::ReceiveResponse: The kept connection was closed; sending again\n");
        response.Clear();
        bool writeFailed = false;
        rc = SendOnce(m_resend, &writeFailed);
        if (rc == 0)
            rc = ReceiveOnce(response, &nothingRead);
    }
    ForgetResend();
    return rc;
}

}  // namespace

// Judges the text of the host alone, without a name lookup. SendOnce uses the answer to allow
// credentials over plain http, so accepting more forms here widens where they may go.
bool HttpClient::IsLoopbackHost(const char *host)
{
    if (!host)
        return false;
    String name(host);
    if (name.Compare("localhost") == 0 || name.Compare("localhost.") == 0)
        return true;
    if (name.Equals("::1") || name.Equals("[::1]"))
        return true;
    // 127.0.0.0/8 in dotted decimal: four numbers of at most 255.
    if (std::strncmp(host, "127.", 4) != 0)
        return false;
    int parts = 0;
    for (const char *p = host; *p;) {
        int value = 0;
        int digits = 0;
        // Reads up to four digits so that an overlong part such as "0001" is noticed and refused
        // below, while the value stays small enough for an int.
        while (std::isdigit(static_cast<unsigned char>(*p)) && digits < 4) {
            value = value * 10 + (*p - '0');
            ++digits;
            ++p;
        }
        if (digits == 0 || digits > 3 || value > 255)
            return false;
        ++parts;
        if (*p == '.')
            ++p;
        else if (*p)
            return false;
        if (*p == '\0' && p[-1] == '.')
            return false;
    }
    return parts == 4;
}

HttpClient::HttpClient() : m_impl(new HttpClientImpl) {}

void HttpClient::SetCertificatePin(const char *pinFile) { m_impl->SetCertificatePin(pinFile); }

// For a caller that brings its own socket implementation; ownership moves through to the NetSocket
// inside HttpClientImpl.
HttpClient::HttpClient(std::unique_ptr<NetSocket::ImplBase> socket) : m_impl(new HttpClientImpl(std::move(socket))) {}

HttpClient::~HttpClient() = default;

TALVSRV_RC HttpClient::UseCredentials(const BREL_Credentials *credentials)
{
    return Keep(m_impl->UseCredentials(credentials));
}

TALVSRV_RC HttpClient::SetUrl(const Url &url) { return Keep(m_impl->SetUrl(url)); }

TALVSRV_RC HttpClient::Close() { return Keep(m_impl->Close()); }

TALVSRV_RC HttpClient::SetHeader(const char *name, const char *value) { return Keep(m_impl->SetHeader(name, value)); }

TALVSRV_RC HttpClient::SendRequest(const HttpRequest &request) { return Keep(m_impl->SendRequest(request)); }

TALVSRV_RC HttpClient::ReceiveResponse(HttpResponse &response) { return Keep(m_impl->ReceiveResponse(response)); }

void HttpClient::SetTimeouts(std::uint32_t connectMs, std::uint32_t ioMs) { m_impl->SetTimeouts(connectMs, ioMs); }

}  // namespace talvsrv
