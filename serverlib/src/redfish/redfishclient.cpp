// The Redfish client: transport choice, logins, requests with their headers, one redirect and
// the status mapping.
#include "talvsrv/redfishclient.h"

#include <cstring>

#include "talvsrv/brelsecurity.h"
#include "talvsrv/debuglog.h"
#include "talvsrv/localtransport.h"
#include "talvsrv/networktransport.h"
#include "talvsrv/redfishtransport.h"
#include "talvsrv/smbios.h"
#include "talvsrv/url.h"

using talvsrv::HttpHeaderList;
using talvsrv::HttpRequest;
using talvsrv::HttpResponse;
using talvsrv::String;
using talvsrv::TALVSRV_RC;
using talvsrv::kLevelError;
using talvsrv::kLevelProgress;

namespace redfish {

namespace {

constexpr std::uint16_t kHttpsPort = 443;

bool IsEmptyText(const char *text) { return !text || !*text; }

}  // namespace

// SetServerName's result can't be returned from here. If it made no transport, later calls such as
// Login and Request answer -11.
Client::Client(const char *serverName)
{
    if (serverName)
        SetServerName(serverName);
}

Client::~Client()
{
    // The logout must come before the transport is dropped, because its DELETE request travels
    // through it. An adopted session has m_AutoLogout 0 and stays open on the controller.
    if (m_transport && m_AutoLogout)
        Logout();
    m_transport.reset();
    talvsrv::WipeString(AuthToken);
    DefaultHeaders.Free();
}

// Chooses the transport once: "brel:" and its alias "local:" give a LocalTransport, while "vnic:"
// is rewritten to an https address and joins the network path with the remaining names. While a
// transport exists a further call returns -4, and Close makes the client ready for another server.
TALVSRV_RC Client::SetServerName(const char *serverName)
{
    if (m_transport)
        return Keep(-4);
    if (IsEmptyText(serverName))
        return Keep(-2);
    String name(serverName);
    if (name.Compare("local:") == 0)
        name = "brel:";
    const bool vnic = name.Compare("vnic:") == 0;
    if (vnic) {
        const String address = Velm::VNIC::GetServiceAddressText();
        if (address.IsEmpty()) {
            TALVSRV_TRACE(kLevelError, "redfish::Client::SetServerName: No virtual NIC\n");
            return Keep(-6);
        }
        const std::uint16_t port = Velm::VNIC::GetServicePort();
        name = String::Concat("https://", address.Text());
        // The port is written only when it differs from the https default: 8443 appends ":8443",
        // while 0 and 443 append nothing.
        if (port != 0 && port != kHttpsPort)
            name.AppendFormat(":%u", static_cast<unsigned>(port));
    }
    if (name.Compare("brel:") == 0) {
        m_transport = std::make_unique<LocalTransport>(this, nullptr);
        return Keep(0);
    }
    talvsrv::Url url;
    if (!url.Parse(name.Text()))
        url.Clear();
    // Whatever scheme the name carried, the connection uses https. A user name or password inside
    // the URL is wiped before the transport gets it, so logins take their credentials from Login
    // alone.
    url.Scheme = "https";
    talvsrv::WipeString(url.User);
    talvsrv::WipeString(url.Password);
    auto network = std::make_unique<NetworkTransport>(this, url);
    // The virtual NIC reaches the controller by address, so its factory certificate cannot
    // verify: it is pinned on first use.
    if (vnic)
        network->Http().SetCertificatePin(NetworkTransport::kVnicCertificatePinFile);
    m_transport = std::move(network);
    return Keep(0);
}

TALVSRV_RC Client::UseLocalServer(KORM::Channel *channel)
{
    if (m_transport)
        return Keep(-4);
    if (!channel)
        return Keep(-2);
    m_transport = std::make_unique<LocalTransport>(this, channel);
    return Keep(0);
}

// The credentials must be handed to the transport first, as its Login works from the stored
// record. A client that already holds a token is refused with -4 and has to log out before it logs
// in again.
TALVSRV_RC Client::Login(const talvsrv::BREL_Credentials *credentials)
{
    if (!m_transport)
        return Keep(-11);
    if (!AuthToken.IsEmpty())
        return Keep(-4);
    if (!credentials)
        return Keep(-2);
    TALVSRV_RC rc = m_transport->UseCredentials(credentials);
    if (rc == 0)
        rc = m_transport->Login();
    // Not an error: credentials of type None, for example, succeed without a token.
    if (rc == 0 && AuthToken.IsEmpty())
        TALVSRV_TRACE(kLevelProgress, "redfish::Client::Login: No AuthToken generated\n");
    return Keep(rc);
}

TALVSRV_RC Client::Login(const char *userName, const char *password)
{
    if (!m_transport)
        return Keep(-11);
    if (!AuthToken.IsEmpty())
        return Keep(-4);
    // Only the channel's security decides: without it the local transport logs in with empty
    // texts. A network server always gets the caller's user name and password.
    m_SecurityDisabled =
        dynamic_cast<LocalTransport *>(m_transport.get()) && talvsrv::BrelIsSecurityDisabled() ? 1 : 0;
    // An empty password is accepted and a null one is not, whereas the user name must have at
    // least one character. With security disabled neither is checked.
    if (!m_SecurityDisabled && (IsEmptyText(userName) || !password))
        return Keep(-2);
    talvsrv::BREL_Credentials record;
    talvsrv::InitCredentials(&record);
    record.CredentialType = talvsrv::BREL_CredentialType_UserAndPassword;
    // The record's fields are not const, hence the casts; null becomes an empty text.
    // Transport::Login has no case for this plain type but one for the obscured type; the record
    // passes through ReplaceCredentials before it gets there.
    record.User.pszUserName = const_cast<char *>(userName ? userName : "");
    record.User.pszPassword = const_cast<char *>(password ? password : "");
    const TALVSRV_RC rc = Login(&record);
    // Clears the record with its pointers; the texts they point to belong to the caller and stay
    // untouched.
    talvsrv::SecureZero(&record, sizeof(record));
    return rc;
}

TALVSRV_RC Client::LoginWithUserPasswordText(const char *text)
{
    if (IsEmptyText(text) || !std::strchr(text, ':'))
        return Keep(-2);
    String copy(text);
    // The first colon divides the text, so a password may contain more of them: "admin:a:b" gives
    // user "admin" and password "a:b". The check above has made sure there is one.
    const std::uint32_t colon = copy.FindChar(':');
    // Ending the user name in place lets both parts be read from one copy, which leaves a single
    // buffer to wipe.
    copy.Data()[colon] = '\0';
    const TALVSRV_RC rc = Login(copy.Text(), copy.Text() + colon + 1);
    talvsrv::WipeString(copy);
    return rc;
}

// Adopts a session made elsewhere. The location may be null but not an empty text; without it a
// later Logout can't name the session and gets -4. Clearing m_AutoLogout keeps the destructor from
// ending the session, though Logout and Close still try to.
TALVSRV_RC Client::SetSession(const char *token, const char *location)
{
    if (!m_transport)
        return Keep(-11);
    if (!AuthToken.IsEmpty())
        return Keep(-4);
    if (IsEmptyText(token) || (location && !*location))
        return Keep(-2);
    AuthToken = token;
    Location = location ? location : "";
    m_AutoLogout = 0;
    TALVSRV_TRACE(kLevelProgress, "redfish::Client::SetSession: Using session %s, token (hidden)\n", Location.Text());
    return Keep(0);
}

TALVSRV_RC Client::Request(const char *method, const char *path, const HttpHeaderList *headers, const void *body,
                           std::uint64_t bodyLength, HttpResponse *response)
{
    if (!m_transport)
        return Keep(-11);
    if (IsEmptyText(method) || IsEmptyText(path) || !response)
        return Keep(-2);
    // Body and length must agree: both absent or both present. The upper limit also keeps the
    // length within the 32-bit cast below.
    if ((body == nullptr) != (bodyLength == 0) || bodyLength > String::MaxLength)
        return Keep(-2);

    HttpRequest request;
    request.Method = method;
    request.Path = path;
    // The defaults go in first and the caller's headers after them.
    request.Headers.SetAll(DefaultHeaders);
    if (headers)
        request.Headers.SetAll(*headers);
    if (body) {
        request.Body.Assign(body, static_cast<std::uint32_t>(bodyLength));
        // Line endings are converted only for a body the caller described with neither header, and
        // only if it has a line feed and no carriage return. A body with a single "\r" anywhere is
        // sent as it is.
        if (request.Headers.Find("Content-Type") == request.Headers.End()
            && request.Headers.Find("Content-Encoding") == request.Headers.End()
            && request.Body.FindChar('\n') != String::NotFound && request.Body.FindChar('\r') == String::NotFound)
            request.Body.NormalizeLineEndings("\n", "\r\n");
        request.Headers.Set("Content-Type", "application/json", false);
        // Counted after the conversion, which can lengthen the body: the 3 bytes of "a\nb" have
        // become 4.
        request.Headers.Set("Content-Length",
                            String::Format("%lu", static_cast<unsigned long>(request.Body.Length())).Text(), true);
    }
    const TALVSRV_RC rc = Transaction(&request, response);
    // A login body holds the password, the headers the token.
    talvsrv::WipeString(request.Body);
    request.Headers.Wipe();
    return rc;
}

// Sends one prepared request and follows at most one 308. The code returned is also left in
// response->Result, and the response keeps its HTTP status, so a caller that gets -12 can still
// look at what the server answered.
TALVSRV_RC Client::Transaction(HttpRequest *request, HttpResponse *response)
{
    if (!m_transport)
        return Keep(-11);
    if (!request || !response)
        return Keep(-2);
    if (!AuthToken.IsEmpty())
        request->Headers.Set("X-Auth-Token", AuthToken.Text(), true);
    if (!m_NoODataVersion)
        request->Headers.Set("OData-Version", "4.0", true);

    TALVSRV_RC rc = m_transport->SendRequest(request, response);
    response->Result = rc;
    if (rc == 0 && response->StatusCode == 308) {
        String path;
        if (Transport::RedirectPath(response->Headers.Get("Location"), &path)) {
            TALVSRV_TRACE(kLevelProgress, "redfish::Client::Transaction: Redirect to %s\n", path.Text());
            request->Path = path;
            rc = m_transport->SendRequest(request, response);
            response->Result = rc;
            if (rc != 0)
                return Keep(rc);
        }
    }
    // Anything outside 200 to 299 counts as failure, including a second 308 after the redirect. A
    // transport error has rc set already and keeps its own code.
    if (rc == 0 && (response->StatusCode < 200 || response->StatusCode > 299)) {
        TALVSRV_TRACE(kLevelError, "redfish::Client::Transaction: HTTP status %d\n", response->StatusCode);
        rc = -12;
    }
    response->Result = rc;
    return Keep(rc);
}

// The transport needs the token and Location for its request, so they are cleared afterwards. That
// happens even if the request failed, which lets the client log in again.
TALVSRV_RC Client::Logout()
{
    if (!m_transport)
        return Keep(-11);
    const TALVSRV_RC rc = m_transport->Logout();
    talvsrv::WipeString(AuthToken);
    Location.Clear();
    return Keep(rc);
}

// Returns the client to a state in which SetServerName or UseLocalServer can be called again.
// Unlike the destructor it logs out whatever m_AutoLogout says, adopted sessions included, and a
// failed logout doesn't change the result.
TALVSRV_RC Client::Close()
{
    Logout();
    m_transport.reset();
    DefaultHeaders.Free();
    m_SecurityDisabled = 0;
    m_AutoLogout = 1;
    m_NoODataVersion = 0;
    m_lastResult = -1;
    return 0;
}

const char *Client::GetResultMessage(TALVSRV_RC code) { return talvsrv::GetResultCodeMessage(code); }

}  // namespace redfish
