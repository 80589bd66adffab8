#pragma once
// The simulated controller's channel security: the status identity, the certificate and
// key-agreement handshake, password and certificate logins, logout, the credential test,
// protected requests and replies, the policies and the certificate modes. It sits between the
// devices and the command handlers (a PacketLayer); `{"cmd":"security",...}` configures it
// (README.md).
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "securitycrypto.h"
#include "simulator.h"

namespace velmsim {

class SecurityLayer : public PacketLayer
{
public:
    SecurityLayer();
    ~SecurityLayer() override;

    void Answer(const Request &request, Bytes *reply, const ReplyFunction &handlers) override;
    bool Control(const Json::Value &command, Json::Value *result) override;
    bool CheckAccount(const std::string &user, const std::string &password) const override;
    std::string SessionKey(int device) const override;

private:
    struct Identity
    {
        bool configured = false;  // answered here even when a handler answers command 2
        std::uint8_t type = 8;
        std::uint8_t generation = 4;
        std::uint8_t major = 1;
        std::uint8_t minor = 0;
        std::uint32_t build = 0;
        std::uint8_t state = 3;
        std::uint32_t status = 0;
    };
    struct Account
    {
        std::string user;
        std::string password;
        std::uint32_t privileges = 0;
    };
    struct Session
    {
        std::uint64_t connection = 0;
        seccrypto::Pkey ecdh;      // the fresh key of the last certificate reply
        bool keyed = false;
        std::string method;
        Bytes trafficKey;
        std::uint8_t recvNonce[12] = {};  // the host's send nonce
        std::uint8_t sendNonce[12] = {};
        Bytes agreementHash;
        bool loggedIn = false;
        std::string user;
        std::uint32_t privileges = 0;
        std::uint8_t sessionKey[32] = {};
        std::uint64_t protectedRequests = 0;
        std::uint64_t protectedReplies = 0;
        std::uint64_t rejected = 0;
    };

    Session &SessionFor(const Request &request);
    std::uint32_t Generation() const;
    std::uint32_t SecurityState() const;

    Bytes StatusReply(const Request &request) const;
    bool AnswerStatus(const Request &request, Bytes *reply, const ReplyFunction &handlers);
    Bytes CertificateReply(const Request &request, Session &s);
    Bytes KeyAgreementReply(const Request &request, Session &s);
    Bytes LoginReply(const Request &request, Session &s);
    Bytes CertificateLoginReply(const Request &request, Session &s);
    Bytes CredentialTestReply(const Request &request, const Session &s) const;
    void AnswerProtected(const Request &request, Session &s, Bytes *reply, const ReplyFunction &handlers);
    Bytes Protect(Session &s, const Bytes &plain);

    // The controller certificate of a mode with a new key of `key` type, or the key of `keyPem`.
    bool MakeCertificates(const std::string &mode, const std::string &key, std::string *error,
                          const std::string &keyPem = std::string());
    Json::Value Describe() const;

    Identity m_identity;
    // The controller as the last status reply to the host showed it.
    std::uint32_t m_seenGeneration = 0;
    std::uint32_t m_seenState = 3;
    bool m_loginRequired = false;
    mutable std::mutex m_accountsMutex;  // m_accounts: the HTTPS listeners' threads read them too
    std::vector<Account> m_accounts;
    std::uint64_t m_corruptTags = 0;

    std::string m_certMode;
    std::string m_certKeyType;
    seccrypto::Pkey m_caKey;
    seccrypto::Cert m_ca;
    seccrypto::Pkey m_key;
    seccrypto::Cert m_cert;
    Bytes m_certDer;
    seccrypto::Cert m_clientCa;

    std::map<int, Session> m_sessions;
};

}  // namespace velmsim
