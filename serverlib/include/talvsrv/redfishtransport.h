#pragma once
// redfish::Transport: the base of the Redfish client's transports. It holds the transport's
// processed credential record and runs the session login and logout through the owning client;
// the derived transports carry the requests.
//
// The session-header rules are static here so that they can be exercised alone: the Location
// of a session reduced to its path, the path of a 308's absolute Location, and the lower-casing
// of the last segment after a certificate login.
#include "talvsrv/credentials.h"
#include "talvsrv/httprequest.h"
#include "talvsrv/httpresponse.h"
#include "talvsrv/resultcode.h"
#include "talvsrv/textstring.h"

namespace redfish {

class Client;

// Channel error (BRELERR_) to TALVSRV_RC: 0 to 0; 22, 34 to -2; 71 to -3; 95 to -4; 19 to -5;
// 13 to -8; 8, 11, 16, 32, 110 to -13; any other to -7.
talvsrv::TALVSRV_RC TranslateChannelError(int channelError);

class Transport
{
public:
    explicit Transport(Client *client);
    virtual ~Transport();
    Transport(const Transport &) = delete;
    Transport &operator=(const Transport &) = delete;

    // Frees the transport's record and fills it from `credentials` (ProcessCredentials).
    virtual talvsrv::TALVSRV_RC UseCredentials(const talvsrv::BREL_Credentials *credentials);
    // By the record's type: 1 no session (0); 5 a session login with user name and password;
    // 8 -4 (only the network transport logs in with a certificate); 9 the record's token;
    // other types -4.
    virtual talvsrv::TALVSRV_RC Login();
    // 0 without token; -4 without Location; else the DELETE of the Location.
    virtual talvsrv::TALVSRV_RC Logout();
    virtual bool IsConnected();
    // -4 here; the transports carry the request.
    virtual talvsrv::TALVSRV_RC SendRequest(talvsrv::HttpRequest *request, talvsrv::HttpResponse *response);

    const talvsrv::BREL_Credentials &Credentials() const { return m_credentials; }

    // The session login body: {"UserName":"<user>","Password":"<password>"} with both texts
    // written as JSON strings (quote, backslash and control characters escaped).
    static talvsrv::String LoginBody(const char *userName, const char *password);
    // After a successful login: a non-empty X-Auth-Token becomes the client's AuthToken (and
    // the session is the client's to end: m_AutoLogout), a non-empty Location its Location
    // (reduced with ReduceLocation).
    static void ParseSessionHeaders(Client *client, const talvsrv::HttpResponse &response);
    // An absolute URL ("scheme://host/path": the first "/" followed by a second) loses scheme,
    // slashes and host; "scheme://host" without path gives the empty text; anything else stays.
    static talvsrv::String ReduceLocation(const talvsrv::String &value);
    // The path of an absolute URL with a path ("scheme://host/path"); false otherwise.
    static bool RedirectPath(const talvsrv::String &value, talvsrv::String *path);
    // Lower-cases the text from the last "/" (the one before a final "/") to the end.
    static void LowerCaseLastSegment(talvsrv::String &location);

protected:
    Client *m_client;
    talvsrv::BREL_Credentials m_credentials;
};

}  // namespace redfish
