// The transports' common part: credentials, the session login and logout, and the
// session-header rules.
#include "talvsrv/redfishtransport.h"

#include <cctype>
#include <cstring>

#include "talvsrv/allocation.h"
#include "talvsrv/brel.h"
#include "talvsrv/debuglog.h"
#include "talvsrv/redfishclient.h"

using talvsrv::String;
using talvsrv::TALVSRV_RC;
using talvsrv::kLevelError;
using talvsrv::kLevelProgress;

namespace redfish {

namespace {


// Appends `text` as the characters of a JSON string (without the quotes around it).
void AppendJsonString(String &out, const char *text)
{
    static const char kHex[] = "0123456789abcdef";
    // A null text is treated as an empty one and appends nothing.
    for (const char *p = text ? text : ""; *p; ++p) {
        // Without the unsigned type, bytes from 0x80 up could be negative and would pass for
        // control characters in the test below.
        const auto c = static_cast<unsigned char>(*p);
        switch (c) {
        case '"':
            out.AppendText("\\\"");
            break;
        case '\\':
            out.AppendText("\\\\");
            break;
        case '\b':
            out.AppendText("\\b");
            break;
        case '\f':
            out.AppendText("\\f");
            break;
        case '\n':
            out.AppendText("\\n");
            break;
        case '\r':
            out.AppendText("\\r");
            break;
        case '\t':
            out.AppendText("\\t");
            break;
        default:
            if (c < 0x20) {
                const char escape[] = {'\\', 'u', '0', '0', kHex[c >> 4], kHex[c & 0xF]};
                out.Append(escape, sizeof(escape));
            } else {
                // Bytes from 0x80 up are copied unchanged, so UTF-8 sequences stay whole.
                out.AppendChar(static_cast<char>(c));
            }
        }
    }
}

// The position after "scheme://host" of an absolute URL (the "/" that starts its path, or the
// length when it has none); NotFound when the first "/" is not followed by a second.
std::uint32_t AfterAuthority(const String &value)
{
    const std::uint32_t first = value.FindChar('/');
    if (first == String::NotFound || first + 1 >= value.Length() || value[first + 1] != '/')
        return String::NotFound;
    const std::uint32_t path = value.FindChar('/', first + 2);
    return path == String::NotFound ? value.Length() : path;
}

}  // namespace

// Maps channel errors to the client's result codes. Several errors share one result, so the exact
// cause can't be told from it; a code not listed here becomes -7.
TALVSRV_RC TranslateChannelError(int channelError)
{
    switch (channelError) {
    case talvsrv::BRELERR_Success:
        return 0;
    case talvsrv::BRELERR_InvalidParameter:
    case talvsrv::BRELERR_BufferTooSmall:
        return -2;
    case talvsrv::BRELERR_ProtocolError:
        return -3;
    case talvsrv::BRELERR_NotSupported:
        return -4;
    case talvsrv::BRELERR_NoDevice:
        return -5;
    case talvsrv::BRELERR_AccessDenied:
        return -8;
    case talvsrv::BRELERR_CommandFailed:
    case talvsrv::BRELERR_TryAgain:
    case talvsrv::BRELERR_Busy:
    case talvsrv::BRELERR_BrokenPipe:
    case talvsrv::BRELERR_Timeout:
        return -13;
    default:
        return -7;
    }
}

// Passing null puts the record into a defined state, so the destructor can free it even if
// UseCredentials was never called.
Transport::Transport(Client *client) : m_client(client) { talvsrv::ReplaceCredentials(&m_credentials, nullptr); }

Transport::~Transport() { talvsrv::FreeCredentials(&m_credentials); }

TALVSRV_RC Transport::UseCredentials(const talvsrv::BREL_Credentials *credentials)
{
    const TALVSRV_RC rc = talvsrv::ReplaceCredentials(&m_credentials, credentials);
    if (rc != 0)
        return rc;
    TALVSRV_TRACE(kLevelProgress, "redfish::Transport::UseCredentials: Using type %d credentials\n",
                  static_cast<int>(m_credentials.CredentialType));
    return 0;
}

// Logs in as the stored credential type asks and leaves the outcome in the client's AuthToken and
// Location. The password login goes through Client::Request, so it gets the client's default
// headers and status checks and returns to this transport's SendRequest.
TALVSRV_RC Transport::Login()
{
    switch (m_credentials.CredentialType) {
    case talvsrv::BREL_CredentialType_None:
        TALVSRV_TRACE(kLevelProgress, "redfish::Transport::Login: Not using credentials\n");
        return 0;
    case talvsrv::BREL_CredentialType_ObscuredUserAndPassword: {
        char *user = nullptr;
        char *password = nullptr;
        // With security disabled the credentials are not unobscured at all: both pointers stay
        // null, and LoginBody turns them into empty texts.
        if (!m_client->m_SecurityDisabled && !talvsrv::UnobscureUserAndPassword(&m_credentials, &user, &password)) {
            TALVSRV_TRACE(kLevelError, "redfish::Transport::Login: Invalid credential encoding\n");
            return -8;
        }
        String body = LoginBody(user, password);
        TALVSRV_TRACE(kLevelProgress, "redfish::Transport::Login: Logging in as %s, password (hidden)\n",
                      user ? user : "");
        // The body has its own copy by now and the trace was the last use of the name, so the
        // clear texts are released before the request goes out.
        talvsrv::FreeObscuredString(user);
        talvsrv::FreeObscuredString(password);
        talvsrv::HttpResponse response;
        const TALVSRV_RC rc =
            m_client->Request("POST", Client::kSessionsPath, nullptr, body.Text(), body.Length(), &response);
        talvsrv::WipeString(body);
        if (rc != 0) {
            TALVSRV_TRACE(kLevelError, "redfish::Transport::Login: Login failed\n");
            return rc;
        }
        // A reply without a token still counts as success here; Client::Login notes the missing
        // token in the trace.
        ParseSessionHeaders(m_client, response);
        return 0;
    }
    // NetworkTransport::Login deals with certificates before it calls this method, so this case is
    // for a transport that has no such login.
    case talvsrv::BREL_CredentialType_PublicKey:
        TALVSRV_TRACE(kLevelError, "redfish::Transport::Login: Unexpected certificate credentials\n");
        return -4;
    case talvsrv::BREL_CredentialType_SessionToken: {
        const auto &token = m_credentials.SessionToken;
        // The token may fill its field without a terminating NUL, so the search stops at the
        // field's size.
        const std::size_t length = strnlen(token.Token, talvsrv::kBrelMaxTokenLength);
        if (length == 0) {
            TALVSRV_TRACE(kLevelError, "redfish::Transport::Login: Invalid session token\n");
            return -4;
        }
        m_client->AuthToken.Assign(token.Token, static_cast<std::uint32_t>(length));
        // This client did not create the session, so its destructor must not end it.
        m_client->m_AutoLogout = 0;
        TALVSRV_TRACE(kLevelProgress, "redfish::Transport::Login: Using existing session (token (hidden))\n");
        return 0;
    }
    default:
        TALVSRV_TRACE(kLevelError, "redfish::Transport::Login: Invalid credential type (%d)\n",
                      static_cast<int>(m_credentials.CredentialType));
        return -4;
    }
}

// Ends the session by deleting the resource named in Location. Without a token there is nothing to
// end and the result is 0. The token and Location are left in place here; Client::Logout clears
// them afterwards.
TALVSRV_RC Transport::Logout()
{
    if (m_client->AuthToken.IsEmpty())
        return 0;
    if (m_client->Location.IsEmpty()) {
        // A session this client created, whose login reply named no Location, can't be deleted.
        if (m_client->m_AutoLogout)
            TALVSRV_TRACE(talvsrv::kLevelWarning,
                          "redfish::Transport::Logout: The login reply named no session location; the session is "
                          "left open on the controller\n");
        else
            TALVSRV_TRACE(kLevelError, "redfish::Transport::Logout: No session location\n");
        return -4;
    }
    // Taken as a copy so that the path doesn't depend on the client's member while the request
    // runs.
    const String location = m_client->Location;
    talvsrv::HttpResponse response;
    return m_client->Request("DELETE", location.Text(), nullptr, nullptr, 0, &response);
}

bool Transport::IsConnected() { return false; }

// The base class can't carry requests and answers -4; a derived transport supplies the real
// exchange.
TALVSRV_RC Transport::SendRequest(talvsrv::HttpRequest *, talvsrv::HttpResponse *) { return -4; }

// Both texts pass through the JSON escaping, so a quote or backslash in a password can't end its
// string early. Null gives an empty value.
String Transport::LoginBody(const char *userName, const char *password)
{
    String body;
    body.AppendText("{\"UserName\":\"");
    AppendJsonString(body, userName);
    body.AppendText("\",\"Password\":\"");
    AppendJsonString(body, password);
    body.AppendText("\"}");
    return body;
}

// Takes over each header on its own: one that is missing leaves the client's present value alone,
// so a reply with a token but no Location changes only the token.
void Transport::ParseSessionHeaders(Client *client, const talvsrv::HttpResponse &response)
{
    String token = response.Headers.Get("X-Auth-Token");
    if (!token.IsEmpty()) {
        client->AuthToken = token;
        // A session this client created is ended with it, also after an adopted one.
        client->m_AutoLogout = 1;
    }
    talvsrv::WipeString(token);
    const String location = response.Headers.Get("Location");
    if (!location.IsEmpty())
        client->Location = ReduceLocation(location);
}

String Transport::ReduceLocation(const String &value)
{
    const std::uint32_t path = AfterAuthority(value);
    if (path == String::NotFound)
        return value;
    return value.Substring(path, value.Length() - path);
}

// Stricter than ReduceLocation: the value must be an absolute URL with a path. A bare path such as
// "/a/7" and a URL that ends after the host both return false and leave *path untouched.
bool Transport::RedirectPath(const String &value, String *path)
{
    const std::uint32_t at = AfterAuthority(value);
    if (at == String::NotFound || at >= value.Length())
        return false;
    *path = value.Substring(at, value.Length() - at);
    return true;
}

void Transport::LowerCaseLastSegment(String &location)
{
    const std::uint32_t length = location.Length();
    if (length == 0)
        return;
    std::uint32_t slash = location.ReverseFindChar('/');
    // A slash at the very end closes the last segment rather than starting it, so the one before
    // it is looked up: in "/Sessions/AB12/" the search skips 14 and finds 9, giving
    // "/Sessions/ab12/". A lone "/" is handled apart, because slash - 1 would wrap around at 0.
    if (slash != String::NotFound && slash + 1 == length)
        slash = slash == 0 ? String::NotFound : location.ReverseFindChar('/', slash - 1);
    if (slash == String::NotFound)
        return;
    char *text = location.Data();
    // tolower is defined only for unsigned char values and EOF, so a negative char must be
    // converted first.
    for (std::uint32_t i = slash; i < length; ++i)
        text[i] = static_cast<char>(std::tolower(static_cast<unsigned char>(text[i])));
}

}  // namespace redfish
