// Redfish over HTTPS through the library's HTTP client, with the certificate login.
#include "talvsrv/networktransport.h"

#include "talvsrv/debuglog.h"
#include "talvsrv/redfishclient.h"

using talvsrv::String;
using talvsrv::TALVSRV_RC;

namespace redfish {

NetworkTransport::NetworkTransport(Client *client, const talvsrv::Url &url)
    : NetworkTransport(client, url, std::make_unique<talvsrv::HttpClient>())
{
}

// Since a constructor can't return a code, SetUrl's result stays in m_lastError and the object
// exists even when the URL was refused.
NetworkTransport::NetworkTransport(Client *client, const talvsrv::Url &url, std::unique_ptr<talvsrv::HttpClient> http)
    : Transport(client), m_http(std::move(http))
{
    m_lastError = m_http->SetUrl(url);
    if (m_lastError != 0)
        TALVSRV_TRACE(talvsrv::kLevelError, "redfish::NetworkTransport: Invalid server: %s\n", url.ToString().Text());
}

NetworkTransport::~NetworkTransport() = default;

// Takes certificate credentials itself and leaves the other types to Transport::Login. The GET
// goes out through Client::Request, which comes back to SendRequest below on this same object.
TALVSRV_RC NetworkTransport::Login()
{
    if (m_credentials.CredentialType != talvsrv::BREL_CredentialType_PublicKey)
        return Transport::Login();
    // The client certificate is presented in the handshake of this one request only.
    TALVSRV_RC rc = m_http->UseCredentials(&m_credentials);
    if (rc == 0) {
        // A connection that is already open has finished its handshake, so it is closed to make
        // the next request start a new one that can present the certificate.
        m_http->Close();
        talvsrv::HttpResponse response;
        rc = m_client->Request("GET", kCertificateLoginPath, nullptr, nullptr, 0, &response);
        if (rc == 0)
            ParseSessionHeaders(m_client, response);
        else
            TALVSRV_TRACE(talvsrv::kLevelError, "redfish::Transport::Login: Login failed\n");
    }
    m_http->UseCredentials(nullptr);  // later requests carry only the token
    // Also runs after a failed login; an empty Location is left as it is.
    LowerCaseLastSegment(m_client->Location);
    return rc;
}

TALVSRV_RC NetworkTransport::SendRequest(talvsrv::HttpRequest *request, talvsrv::HttpResponse *response)
{
    // Client::Transaction sets this header too; doing it here as well covers a request given
    // straight to the transport.
    if (!m_client->AuthToken.IsEmpty())
        request->Headers.Set("X-Auth-Token", m_client->AuthToken.Text(), true);
    TALVSRV_RC rc = m_http->SendRequest(*request);
    if (rc == 0)
        rc = m_http->ReceiveResponse(*response);
    m_lastError = rc;
    response->Result = rc;
    return rc;
}

}  // namespace redfish
