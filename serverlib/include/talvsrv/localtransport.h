#pragma once
// redfish::LocalTransport: Redfish requests as HTTP/1.1 text over the host-to-controller
// channel, carried in BLOBs (Velm::BLOB::Redfish). The transport either opens a channel of its
// own on first use (closed again by Logout) or uses one that the caller keeps. On a secured
// channel the channel's session key is the REST session token: no session is created or
// deleted. The channel module is initialised for the transport's life.
#include <cstdint>

#include "talvsrv/httprequest.h"
#include "talvsrv/httpresponse.h"
#include "talvsrv/korm.h"
#include "talvsrv/redfishtransport.h"
#include "talvsrv/textstring.h"

namespace redfish {

class LocalTransport : public Transport
{
public:
    // Most reply header lines accepted.
    static constexpr std::uint32_t kMaxHeaderLines = 1000;
    // Most session key bytes taken as token.
    static constexpr std::uint32_t kMaxSessionKey = 64;

    // `channel` null: a channel of the transport's own.
    LocalTransport(Client *client, KORM::Channel *channel);
    ~LocalTransport() override;

    // Hands the record to the channel layer when it has none, then the base.
    talvsrv::TALVSRV_RC UseCredentials(const talvsrv::BREL_Credentials *credentials) override;
    talvsrv::TALVSRV_RC Login() override;
    talvsrv::TALVSRV_RC Logout() override;
    // The connection probe (command 0x124), with one reset and retry.
    bool IsConnected() override;
    talvsrv::TALVSRV_RC SendRequest(talvsrv::HttpRequest *request, talvsrv::HttpResponse *response) override;

    KORM::Channel *Holder() const { return m_holder; }

    // The request text: method in upper case, path, " HTTP/1.1", the headers in order, an empty
    // line, the body. False (nothing written) when the method, the path or a header holds CR,
    // LF or NUL, or the text would be too long.
    static bool FormatRequest(const talvsrv::HttpRequest &request, talvsrv::String *text);
    // Parses an HTTP/1.1 reply: 0, or -3 with what was read up to the fault left in `response`
    // (whose Result is set too).
    static talvsrv::TALVSRV_RC ParseHttpResponse(const void *bytes, std::uint64_t length,
                                                 talvsrv::HttpResponse *response);

private:
    bool OpenChannel();
    void CloseOwnChannel();
    bool Usable() const { return m_holder->hChannel && m_holder->LastError == 0; }
    talvsrv::TALVSRV_RC ChannelFailure() const;
    void UseChannelSessionToken();

    KORM::Channel m_channel;
    KORM::Channel *m_holder;
    bool m_openedHere = false;  // the channel in the holder is the transport's to close
    bool m_tokenTried = false;
};

}  // namespace redfish
