#pragma once
// redfish::NetworkTransport: Redfish requests over HTTPS through talvsrv::HttpClient. Besides
// the base logins it logs in with a client certificate (GET "/html/login_cert.html").
#include <memory>

#include "talvsrv/httpclient.h"
#include "talvsrv/redfishtransport.h"
#include "talvsrv/url.h"

namespace redfish {

class NetworkTransport : public Transport
{
public:
    static constexpr const char *kCertificateLoginPath = "/html/login_cert.html";
    // The first-use pin of the controller's HTTPS certificate on the virtual NIC road ("vnic:";
    // resolved through the library's path seam). Remove it to accept a changed certificate.
    static constexpr const char *kVnicCertificatePinFile = "/opt/vek/vital/velmhttpscertificate.pin";

    // The HTTP client is aimed at `url`; a refusal is kept as the last error.
    NetworkTransport(Client *client, const talvsrv::Url &url);
    // The same over a given HTTP client (tests).
    NetworkTransport(Client *client, const talvsrv::Url &url, std::unique_ptr<talvsrv::HttpClient> http);
    ~NetworkTransport() override;

    talvsrv::TALVSRV_RC Login() override;
    bool IsConnected() override { return m_lastError == 0; }
    talvsrv::TALVSRV_RC SendRequest(talvsrv::HttpRequest *request, talvsrv::HttpResponse *response) override;

    talvsrv::HttpClient &Http() { return *m_http; }
    talvsrv::TALVSRV_RC GetLastError() const { return m_lastError; }

private:
    std::unique_ptr<talvsrv::HttpClient> m_http;
    talvsrv::TALVSRV_RC m_lastError = 0;
};

}  // namespace redfish
