/*
 * Holds one kind of login data at a time: each setter first clears the old secrets, then records
 * its own type and values, and copying works the same way.
 */
#include "talvsrv/httpcredentials.h"

#include "talvsrv/allocation.h"

namespace talvsrv {

void WipeString(String &text)
{
    // Only owned storage may be overwritten; the full capacity is zeroed so that remains of a
    // longer, earlier value go too.
    if (text.IsOwned())
        SecureZero(text.Data(), text.Capacity());
    text.Clear();
}

HttpCredentials::HttpCredentials(const HttpCredentials &other) { *this = other; }

HttpCredentials &HttpCredentials::operator=(const HttpCredentials &other)
{
    // Without this test, Clear would wipe the source before it is copied.
    if (this == &other)
        return *this;
    Clear();
    m_type = other.m_type;
    m_user.Assign(other.m_user.Text(), other.m_user.Length());
    m_password.Assign(other.m_password.Text(), other.m_password.Length());
    m_token.Assign(other.m_token.Text(), other.m_token.Length());
    // Both objects then point to the same key; Clear drops the pointer without freeing it.
    m_key = other.m_key;
    return *this;
}

void HttpCredentials::Clear()
{
    m_type = kNone;
    WipeString(m_user);
    WipeString(m_password);
    WipeString(m_token);
    m_key = nullptr;
}

void HttpCredentials::SetUserPassword(const char *user, const char *password)
{
    Clear();
    m_type = kUserPassword;
    m_user.AssignText(user ? user : "");
    m_password.AssignText(password ? password : "");
}

void HttpCredentials::SetSessionToken(const char *token)
{
    Clear();
    m_type = kSessionToken;
    m_token.AssignText(token ? token : "");
}

void HttpCredentials::SetPublicKey(const crypto::PublicKeyContext *key)
{
    Clear();
    // A null key leaves the kNone that Clear has set.
    if (key) {
        m_type = kPublicKey;
        m_key = key;
    }
}

}  // namespace talvsrv
