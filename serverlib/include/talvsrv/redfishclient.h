#pragma once
// redfish::Client: the library's REST client. It sends each request through one transport,
// chosen by the server name: "local:" or "brel:" (any case) the host-to-controller channel
// (redfish::LocalTransport), "vnic:" the controller's virtual network interface over HTTPS, any
// other text a network server over HTTPS (redfish::NetworkTransport). It adds the session and
// protocol headers, follows one 308 redirect with an absolute Location, maps a status outside
// 200..299 to -12 and creates and ends sessions.
//
// Operations return TALVSRV_RC codes and keep them as the last result. The session token and
// the password never reach the debug log ("(hidden)"). A session the client created is deleted
// by Close and, unless the session was adopted, by destruction.
#include <cstdint>
#include <memory>

#include "talvsrv/credentials.h"
#include "talvsrv/httpheaderlist.h"
#include "talvsrv/httprequest.h"
#include "talvsrv/httpresponse.h"
#include "talvsrv/resultcode.h"
#include "talvsrv/textstring.h"

namespace KORM {
struct Channel;
}

namespace redfish {

class Transport;

class Client
{
public:
    static constexpr const char *kSessionsPath = "/redfish/v1/SessionService/Sessions/";

    // Without transport; with a name, SetServerName runs.
    explicit Client(const char *serverName = nullptr);
    // Logout when m_AutoLogout is set; then the transport goes.
    ~Client();
    Client(const Client &) = delete;
    Client &operator=(const Client &) = delete;

    // Errors: -4 if a transport is already set, -2 if the name is null or empty, -6 if it is
    // "vnic:" and no virtual NIC address is known. A network name the HTTP client rejects still
    // returns 0; the requests made afterwards fail with -11.
    talvsrv::TALVSRV_RC SetServerName(const char *serverName);
    // The local transport on a channel that the caller opened and keeps (never closed here).
    // -4 when a transport exists, -2 for null.
    talvsrv::TALVSRV_RC UseLocalServer(KORM::Channel *channel);

    // -11 without transport, -4 with a session, -2 for null; else the transport's
    // UseCredentials and Login.
    talvsrv::TALVSRV_RC Login(const talvsrv::BREL_Credentials *credentials);
    // User name and password (type 4). Unless channel security is disabled, a null or empty
    // user name or a null password gives -2.
    talvsrv::TALVSRV_RC Login(const char *userName, const char *password);
    // "user:password", split at the first colon.
    talvsrv::TALVSRV_RC LoginWithUserPasswordText(const char *text);
    // Adopts an existing session (not ended by destruction). -11, -4, -2 for a null or empty
    // token or an empty location.
    talvsrv::TALVSRV_RC SetSession(const char *token, const char *location);

    // One request: the default headers, then the caller's, then Content-Type and
    // Content-Length for a body (a body with LF but no CR and no Content-Type or
    // Content-Encoding gets CR LF line ends). -11 without transport; -2 for an empty method or
    // path, or a body pointer without length or the other way round.
    talvsrv::TALVSRV_RC Request(const char *method, const char *path, const talvsrv::HttpHeaderList *headers,
                                const void *body, std::uint64_t bodyLength, talvsrv::HttpResponse *response);
    // One exchange (token, OData-Version, one 308, status mapping).
    talvsrv::TALVSRV_RC Transaction(talvsrv::HttpRequest *request, talvsrv::HttpResponse *response);
    // Ends the session; AuthToken and Location are emptied whatever the result.
    talvsrv::TALVSRV_RC Logout();
    // Logout, the transport goes, the flags and the default headers return to their start.
    talvsrv::TALVSRV_RC Close();

    static const char *GetResultMessage(talvsrv::TALVSRV_RC code);
    talvsrv::TALVSRV_RC GetLastResult() const { return m_lastResult; }
    Transport *GetTransport() const { return m_transport.get(); }

    // Session token (empty: no session) and path of the session resource.
    talvsrv::String AuthToken;
    talvsrv::String Location;
    std::uint8_t m_SecurityDisabled = 0;
    std::uint8_t m_AutoLogout = 1;
    std::uint8_t m_NoODataVersion = 0;
    // Sent with every request; the caller fills the list.
    talvsrv::HttpHeaderList DefaultHeaders;

private:
    talvsrv::TALVSRV_RC Keep(talvsrv::TALVSRV_RC rc) { return m_lastResult = rc; }

    talvsrv::TALVSRV_RC m_lastResult = -1;
    std::unique_ptr<Transport> m_transport;
};

}  // namespace redfish
