#pragma once
// talvsrv::HttpCredentials: what the HTTP client authenticates with. The type numbers are those
// of the library's credential records: 1 none, 5 user name and password (sent as Basic
// authorization), 8 a client certificate presented in the TLS handshake, 9 a session token
// (sent as X-Auth-Token).
//
// The texts are kept in storage that is overwritten when replaced or destroyed. A certificate
// is borrowed: the caller keeps the PublicKeyContext alive while the credentials are in use.
#include <cstdint>

#include "talvsrv/textstring.h"

namespace talvsrv {

namespace crypto {
class PublicKeyContext;
}

class HttpCredentials
{
public:
    static constexpr std::uint32_t kNone = 1;
    static constexpr std::uint32_t kUserPassword = 5;
    static constexpr std::uint32_t kPublicKey = 8;
    static constexpr std::uint32_t kSessionToken = 9;

    HttpCredentials() = default;
    HttpCredentials(const HttpCredentials &other);
    HttpCredentials &operator=(const HttpCredentials &other);
    ~HttpCredentials() { Clear(); }

    // Type 1, every text wiped.
    void Clear();
    void SetUserPassword(const char *user, const char *password);
    void SetSessionToken(const char *token);
    // The certificate and private key of `key` (borrowed; null gives type 1).
    void SetPublicKey(const crypto::PublicKeyContext *key);

    std::uint32_t Type() const { return m_type; }
    const String &User() const { return m_user; }
    const String &Password() const { return m_password; }
    const String &Token() const { return m_token; }
    const crypto::PublicKeyContext *Key() const { return m_key; }

private:
    std::uint32_t m_type = kNone;
    String m_user;
    String m_password;
    String m_token;
    const crypto::PublicKeyContext *m_key = nullptr;
};

// Overwrites the characters of `text` and empties it.
void WipeString(String &text);

}  // namespace talvsrv
