// Redfish over the host-to-controller channel: the request as HTTP/1.1 text in BLOBs, the
// reply text parsed back into a response.
#include "talvsrv/localtransport.h"

#include <cctype>
#include <cstring>

#include "talvsrv/allocation.h"
#include "talvsrv/brel.h"
#include "talvsrv/brelsecurity.h"
#include "talvsrv/buffer.h"
#include "talvsrv/debuglog.h"
#include "talvsrv/httpclient.h"
#include "talvsrv/redfishclient.h"
#include "talvsrv/restblob.h"

using talvsrv::String;
using talvsrv::TALVSRV_RC;
using talvsrv::kLevelError;
using talvsrv::kLevelProgress;

namespace redfish {

namespace {

constexpr int kResetSeconds = 60;
constexpr const char *kParse = "redfish::LocalTransport::ParseHttpResponse";

// Reads one line from `at`: it ends at CR LF, a single CR or a single LF (not part of the
// line), or at the end of the bytes. `at` moves past the line end.
String ReadLine(const char *bytes, std::uint64_t length, std::uint64_t &at)
{
    const std::uint64_t start = at;
    while (at < length && bytes[at] != '\r' && bytes[at] != '\n')
        ++at;
    String line = String::FromRange(bytes + start, static_cast<std::uint32_t>(at - start));
    // `at++` steps over the line end, and only a CR looks for a following LF, so CR LF counts as
    // one end. As long as bytes remain, each call moves `at` forward, which lets the header loop
    // finish.
    if (at < length && bytes[at++] == '\r' && at < length && bytes[at] == '\n')
        ++at;
    return line;
}

}  // namespace

// m_holder points to the caller's channel or to m_channel, and the methods go through it without
// telling them apart. The BrelInitialize here is paired with the BrelTerminate in the destructor.
LocalTransport::LocalTransport(Client *client, KORM::Channel *channel)
    : Transport(client), m_holder(channel ? channel : &m_channel)
{
    talvsrv::BrelInitialize(0);
}

LocalTransport::~LocalTransport()
{
    // The channel must be closed while the library is still initialized.
    CloseOwnChannel();
    talvsrv::BrelTerminate();
}

void LocalTransport::CloseOwnChannel()
{
    // What counts is who opened the handle, not who supplied the holder: a handle opened here
    // inside a caller's empty holder is closed too, and one that the caller opened stays open.
    if (m_openedHere && m_holder->hChannel)
        m_holder->Close();
    m_openedHere = false;
}

TALVSRV_RC LocalTransport::ChannelFailure() const
{
    const TALVSRV_RC rc = TranslateChannelError(m_holder->LastError);
    // LastError may translate to 0 although the channel is unusable; -11 keeps the result a
    // failure.
    return rc != 0 ? rc : -11;
}

bool LocalTransport::OpenChannel()
{
    // Once this is done, a handle that is still set was opened by someone else.
    CloseOwnChannel();
    if (m_holder->hChannel)
        return IsConnected();  // a caller's channel is used, never replaced
    m_holder->LastError = talvsrv::BrelCreateSpecial(&m_holder->hChannel, 0);
    if (m_holder->hChannel) {
        m_holder->bOwned = true;
        m_openedHere = true;
    }
    if (!Usable()) {
        TALVSRV_TRACE(kLevelError, "redfish::LocalTransport: Can't open the channel (%d)\n",
                      static_cast<int>(m_holder->LastError));
        return false;
    }
    return IsConnected();
}

bool LocalTransport::IsConnected()
{
    if (!m_holder->hChannel)
        return false;
    KORM::CMD::GetPellowInfo probe(m_holder);
    // Exchange is called directly, so only the channel's own error counts and a command status is
    // not looked at. The reset that ExecuteOn might do is done below instead.
    const int error = probe.Exchange(m_holder, 0);
    if (error != talvsrv::BRELERR_Success && error != talvsrv::BRELERR_NoDevice
        && error != talvsrv::BRELERR_AccessDenied && error != talvsrv::BRELERR_CommandFailed) {
        TALVSRV_TRACE(kLevelProgress, "redfish::LocalTransport: Resetting the channel (%d)\n", error);
        m_holder->LastError = talvsrv::BrelResetAndVerify(m_holder->hChannel, kResetSeconds);
        // The return value isn't needed, because Exchange also leaves it in LastError.
        if (m_holder->LastError == 0)
            probe.Exchange(m_holder, 0);
    }
    return Usable();
}

// Asks the channel for a session key once, and only while the client has no token. Logout allows
// another try.
void LocalTransport::UseChannelSessionToken()
{
    if (m_tokenTried || !m_client->AuthToken.IsEmpty() || !m_holder->hChannel)
        return;
    // Set before the call, so a channel that gives no key isn't asked again for every request.
    m_tokenTried = true;
    char key[kMaxSessionKey] = {};
    std::uint32_t length = sizeof(key);
    const int error = talvsrv::BrelGetSessionKey(m_holder->hChannel, key, &length);
    if (error == talvsrv::BRELERR_Success && length > 0) {
        // The reported length may pass the buffer, and the key may lack a NUL, so both limits
        // apply to the text that is taken.
        if (length > sizeof(key))
            length = sizeof(key);
        m_client->AuthToken.Assign(key, static_cast<std::uint32_t>(strnlen(key, length)));
        m_client->m_AutoLogout = 0;
        TALVSRV_TRACE(kLevelProgress, "redfish::LocalTransport: Using KORM session token (hidden)\n");
    } else {
        m_client->AuthToken.Clear();
    }
    // Runs on both branches, so the key doesn't stay on the stack.
    talvsrv::SecureZero(key, sizeof(key));
}

TALVSRV_RC LocalTransport::UseCredentials(const talvsrv::BREL_Credentials *credentials)
{
    // Credentials go to the channel only when it has none yet. If it refuses them, the base class
    // doesn't receive them either.
    if (!talvsrv::BrelHasCredentials()) {
        const int error = talvsrv::BrelUseCredentials(credentials);
        if (error != talvsrv::BRELERR_Success) {
            TALVSRV_TRACE(kLevelError, "redfish::LocalTransport: The channel refused the credentials (%d)\n", error);
            return TranslateChannelError(error);
        }
    }
    return Transport::UseCredentials(credentials);
}

TALVSRV_RC LocalTransport::Login()
{
    // An existing handle is probed and a missing one is opened; both paths end in a test of the
    // channel.
    const bool usable = m_holder->hChannel ? IsConnected() : OpenChannel();
    if (!usable)
        return ChannelFailure();
    UseChannelSessionToken();
    // A token from the channel, or one set before, makes a login with user and password
    // unnecessary.
    if (!m_client->AuthToken.IsEmpty())
        return 0;
    return Transport::Login();
}

TALVSRV_RC LocalTransport::Logout()
{
    if (!m_holder->hChannel)
        return 0;
    const TALVSRV_RC rc = Transport::Logout();
    // Closed only after Transport::Logout, so a request that it sends can still use this channel.
    CloseOwnChannel();
    m_tokenTried = false;
    return rc;
}

// Opens the channel if needed, sends a copy of the request as text and parses the reply. Returns
// the parser's result, -2 for a request that can't be formatted, the translated error for a
// channel failure, and -1 for other BLOB statuses.
TALVSRV_RC LocalTransport::SendRequest(talvsrv::HttpRequest *request, talvsrv::HttpResponse *response)
{
    if (!m_holder->hChannel && !OpenChannel())
        return ChannelFailure();
    UseChannelSessionToken();

    // The caller's request stays as it is (a redirect sends it again).
    talvsrv::HttpRequest wire;
    wire.Method = request->Method;
    wire.Path = request->Path;
    wire.Body = request->Body;
    wire.Headers.SetAll(request->Headers);
    wire.Headers.Set("Host", "127.0.0.1", true);
    wire.Headers.Set("Accept", "*/*", true);
    wire.Headers.Set("Accept-Encoding", "identity", false);
    wire.Headers.Set("Connection", "Keep-Alive", true);
    wire.Headers.Set("User-Agent", talvsrv::HttpClient::kUserAgent, true);
    // The token is put only into the copy, so the caller's request doesn't carry it.
    if (!m_client->AuthToken.IsEmpty())
        wire.Headers.Set("X-Auth-Token", m_client->AuthToken.Text(), true);

    String text;
    const bool formatted = FormatRequest(wire, &text);
    // The copy holds the token and the body, so it is wiped before the result is tested and the
    // early return leaves nothing behind.
    wire.Headers.Wipe();
    talvsrv::WipeString(wire.Body);
    if (!formatted) {
        TALVSRV_TRACE(kLevelError, "redfish::LocalTransport::SendRequest: Invalid request\n");
        return -2;
    }
    talvsrv::Buffer reply;
    const std::uint32_t status = Velm::BLOB::Redfish(m_holder, text.Text(), text.Length(), &reply);
    talvsrv::WipeString(text);
    if (status == 0) {
        const TALVSRV_RC rc = ParseHttpResponse(reply.Data, reply.Length, response);
        // The raw reply may hold session data, so it is wiped whether or not parsing succeeded.
        if (reply.Data)
            talvsrv::SecureZero(reply.Data, reply.Length);
        return rc;
    }
    if (status == 65535) {
        TALVSRV_TRACE(kLevelError, "redfish::LocalTransport::SendRequest: Channel failure (%d)\n",
                      static_cast<int>(m_holder->LastError));
        return ChannelFailure();
    }
    TALVSRV_TRACE(kLevelError, "redfish::LocalTransport::SendRequest: BLOB store status %u\n", status);
    return -1;
}

bool LocalTransport::FormatRequest(const talvsrv::HttpRequest &request, String *text)
{
    // A line break in these parts would end its line early and let the rest read as further
    // headers. The body comes after the blank line and may hold any bytes.
    if (talvsrv::HasLineBreak(request.Method) || talvsrv::HasLineBreak(request.Path)
        || talvsrv::HasLineBreak(request.Headers))
        return false;
    // The 1 is the space after the method, 11 is " HTTP/1.1" with its CR LF, and 2 is the blank
    // line: "GET /a" needs 3 + 1 + 2 + 11 + 2 = 19 bytes plus headers and body. The 64-bit sum
    // can't wrap before the limit is checked, which makes the later cast exact.
    const std::uint64_t total = static_cast<std::uint64_t>(request.Method.Length()) + 1 + request.Path.Length()
        + 11 + request.Headers.GetTextLength() + 2 + request.Body.Length();
    if (total > String::MaxLength)
        return false;
    String out;
    out.ReserveOnly(static_cast<std::uint32_t>(total), talvsrv::SizePolicy::Exact);
    for (std::uint32_t i = 0; i < request.Method.Length(); ++i)
        out.AppendChar(static_cast<char>(std::toupper(static_cast<unsigned char>(request.Method[i]))));
    out.AppendChar(' ');
    out.AppendString(request.Path);
    out.AppendText(" HTTP/1.1\r\n");
    request.Headers.AppendText(out);
    out.AppendText("\r\n");
    out.Append(request.Body.Text(), request.Body.Length());
    *text = std::move(out);
    return true;
}

TALVSRV_RC LocalTransport::ParseHttpResponse(const void *data, std::uint64_t length, talvsrv::HttpResponse *response)
{
    response->Clear();
    // Stays -3 through every early return and becomes 0 only at the end. After a failure the
    // response may still hold the status and headers read so far.
    response->Result = -3;
    const char *bytes = static_cast<const char *>(data);
    // Null or oversized data counts as empty and fails the next test. The limit also lets the
    // casts to 32 bits keep their value.
    if (!bytes || length > String::MaxLength)
        length = 0;
    if (length < 9 || std::memcmp(bytes, "HTTP/1.1 ", 9) != 0) {
        TALVSRV_TRACE(kLevelError, "%s: Doesn't begin with HTTP/1.1\n", kParse);
        return -3;
    }
    // Up to four bytes of status code, read like atoi; they never reach into the line end.
    std::uint64_t at = 9;
    // The window covers bytes 9 to 12. In "HTTP/1.1 200 OK" it is "200 " with its space, so the
    // code is 200 and the status text starts at "OK".
    std::uint64_t windowEnd = at;
    while (windowEnd < length && windowEnd < 13 && bytes[windowEnd] != '\r' && bytes[windowEnd] != '\n')
        ++windowEnd;
    std::uint64_t p = at;
    while (p < windowEnd && std::isspace(static_cast<unsigned char>(bytes[p])))
        ++p;
    bool negative = false;
    if (p < windowEnd && (bytes[p] == '+' || bytes[p] == '-'))
        negative = bytes[p++] == '-';
    int code = 0;
    // At most four digits fit in the window, so the code can't overflow.
    while (p < windowEnd && std::isdigit(static_cast<unsigned char>(bytes[p])))
        code = code * 10 + (bytes[p++] - '0');
    if (negative)
        code = -code;
    if (code < 100 || code > 999) {
        TALVSRV_TRACE(kLevelError, "%s: Invalid status code\n", kParse);
        return -3;
    }
    response->StatusCode = code;
    at = windowEnd;
    response->StatusText = ReadLine(bytes, length, at);

    std::uint32_t headers = 0;
    while (at < length) {
        String line = ReadLine(bytes, length, at);
        // The blank line ends the headers. If the bytes run out first, the reply is accepted with
        // an empty body.
        if (line.IsEmpty())
            break;
        const std::uint32_t colon = line.FindChar(':');
        if (colon == String::NotFound) {
            TALVSRV_TRACE(kLevelError, "%s: Header line has no colon\n", kParse);
            return -3;
        }
        if (++headers > kMaxHeaderLines) {
            TALVSRV_TRACE(kLevelError, "%s: Too many headers\n", kParse);
            return -3;
        }
        const String name = line.Substring(0, colon);
        // The text after the colon is passed on whole, including a leading space.
        const String value = line.Substring(colon + 1, line.Length() - colon - 1);
        response->Headers.Add(name.Text(), value.Text());
    }
    if (headers == 0) {
        TALVSRV_TRACE(kLevelError, "%s: No headers found\n", kParse);
        return -3;
    }
    // Everything after the blank line is the body; Content-Length and transfer codings are not
    // consulted.
    if (at < length)
        response->Body.Assign(bytes + at, static_cast<std::uint32_t>(length - at));
    response->Result = 0;
    return 0;
}

}  // namespace redfish
