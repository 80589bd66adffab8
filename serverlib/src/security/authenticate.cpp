// The login after the key agreement (password or certificate) and the logout when a channel
// closes. Both travel protected; clear user names and passwords exist only for the request.
#include <cstring>
#include <memory>

#include "channel/brelsecurityprivate.h"
#include "security/securitystate.h"
#include "talvsrv/brelsecurity.h"
#include "talvsrv/debuglog.h"
#include "talvsrv/pkcontext.h"

namespace talvsrv {
namespace sec {

namespace {

// Copies a text into a fixed field (NUL-terminated): false when it does not fit.
bool PutText(std::uint8_t *field, const char *text)
{
    const std::size_t n = std::strlen(text);
    // Equality is refused too, because one byte must remain for the NUL. The copy doesn't write
    // that byte: the field has to be zeroed beforehand, as the request arrays here are.
    if (n >= kLoginTextField)
        return false;
    std::memcpy(field, text, n);
    return true;
}

// Sends user name and password in one protected packet and, on success, takes the session key and
// the privileges from the reply. Below generation 5 it returns before any credentials are read.
int LoginWithPassword(CHANNEL *channel, ChannelState &state)
{
    if (Controller().Generation.load() < 5)
        return BRELERR_NotSupported;
    char *user = nullptr;
    char *password = nullptr;
    {
        ProcessCredentialsState &c = Credentials();
        // The lock covers only the making of the clear copies; the exchange with the controller
        // runs without it.
        std::lock_guard<std::mutex> lock(c.Lock);
        user = UnobscureString(c.Credentials.User.pszUserName);
        password = UnobscureString(c.Credentials.User.pszPassword);
    }
    // Stands for the paths that never reach the exchange: missing texts and texts that are too
    // long.
    int rc = BRELERR_AccessDenied;
    std::uint8_t request[kLoginRequestSize] = {};
    std::uint8_t reply[kLoginReplySize] = {};
    if (!user || !password) {
        TALVSRV_TRACE(2, "BrelSec_Authenticate: User name or password missing\n");
    } else if (!PutText(request + kUserOffset, user) || !PutText(request + kPasswordOffset, password)) {
        TALVSRV_TRACE(2, "BrelSec_Authenticate: User name or password longer than %u characters\n",
                      static_cast<unsigned>(kLoginTextField - 1));
    } else {
        PutHeader(request, kLoginRequestSize, kLoginSequence, kLoginCommand, 1);
        // Operation 0 logs in; Logout sends the same command with 1.
        PutU32(request + kLoginOperationOffset, 0);
        rc = ExchangeSecurityPacket(channel, request, reply, sizeof(reply), 0);
        if (rc == BRELERR_Success) {
            std::memcpy(state.SessionKey, reply + kLoginSessionKeyOffset, kSessionKeySize);
            Credentials().UserPrivileges = GetU32(reply + kPrivilegesOffset);
        }
    }
    // Reached on every path from here on, also when the password was too long and the user name
    // already stood in the request.
    Wipe(request, sizeof(request));
    Wipe(reply, sizeof(reply));
    FreeObscuredString(user);
    FreeObscuredString(password);
    return rc;
}

// Proves possession of the private key by signing the hash of this channel's key agreement, which
// ties the login to that agreement. The certificate and signature travel in one request.
int LoginWithCertificate(CHANNEL *channel, ChannelState &state)
{
    if (Controller().Generation.load() < 5)
        return BRELERR_NotSupported;
    std::unique_ptr<std::uint8_t[]> request(new std::uint8_t[kCertificateLoginRequestSize]());
    std::uint8_t reply[kCertificateLoginReplySize] = {};
    int rc = BRELERR_AccessDenied;
    {
        ProcessCredentialsState &c = Credentials();
        // Held until the signature is made, since the key context belongs to the shared
        // credentials; it is released before the exchange.
        std::lock_guard<std::mutex> lock(c.Lock);
        const crypto::PublicKeyContext *key = c.Credentials.PublicKey.pContext;
        // Both lengths go in as the room available and come back as the bytes used, which are then
        // written into the request.
        std::size_t certificateLength = kClientCertMax;
        std::size_t signatureLength = kClientSignatureMax;
        if (!key || !key->HasCertificate() || !key->HasPublicKey() || !key->HasPrivateKey()) {
            TALVSRV_TRACE(2, "BrelSec_Authenticate: Client certificate private key is required\n");
        } else if (key->ExportCertificate(request.get() + kClientCertOffset, &certificateLength, crypto::kFormatDer)
                   != 0) {
            TALVSRV_TRACE(2, "BrelSec_Authenticate: Client certificate does not fit the login\n");
        } else if (key->SignMsgDigest(crypto::kAlgSha384, state.KeyAgreementHash, kHashSize,
                                      request.get() + kClientSignatureOffset, &signatureLength)
                   != 0) {
            TALVSRV_TRACE(2, "BrelSec_Authenticate: Signing the key agreement failed\n");
        } else {
            PutU32(request.get() + kClientCertLengthOffset, static_cast<std::uint32_t>(certificateLength));
            PutU32(request.get() + kClientSignatureLengthOffset, static_cast<std::uint32_t>(signatureLength));
            rc = BRELERR_Success;
        }
    }
    if (rc == BRELERR_Success) {
        PutHeader(request.get(), kCertificateLoginRequestSize, kCertificateLoginSequence, kCertificateLoginCommand, 1);
        rc = ExchangeSecurityPacket(channel, request.get(), reply, sizeof(reply), 0);
        if (rc == BRELERR_Success) {
            std::memcpy(state.SessionKey, reply + kCertificateLoginSessionKeyOffset, kSessionKeySize);
            // Unlike the password login, the privileges are a fixed value and are not read from
            // the reply.
            Credentials().UserPrivileges = kCertificateLoginPrivileges;
        }
    }
    Wipe(request.get(), kCertificateLoginRequestSize);
    Wipe(reply, sizeof(reply));
    // The hash serves one login attempt, successful or not; another certificate login needs a new
    // key agreement first.
    Wipe(state.KeyAgreementHash, sizeof(state.KeyAgreementHash));
    return rc;
}

}  // namespace

// Ends the session of a channel that is closing. From the check of the channel's handle onwards
// the session key is wiped whatever the outcome, so a second call finds no session and returns
// success.
int Logout(CHANNEL *channel)
{
    ChannelState *state = StateOf(channel);
    if (!state)
        return BRELERR_InvalidParameter;
    if (Controller().Generation.load() < 5)
        return BRELERR_NotSupported;
    // The key's first byte doubles as the sign of a session: wiping the key sets it to 0.
    if (state->SessionKey[0] == 0)
        return BRELERR_Success;
    // Without a handle, or with a reset pending, no request is sent; the key is just forgotten.
    if (!channel->hChannel || channel->bNeedsReset) {
        Wipe(state->SessionKey, sizeof(state->SessionKey));
        return BRELERR_NotReady;
    }
    std::uint8_t request[kLoginRequestSize] = {};
    std::uint8_t reply[kLoginReplySize] = {};
    PutHeader(request, kLoginRequestSize, kLogoutSequence, kLoginCommand, 1);
    PutU32(request + kLoginOperationOffset, 1);
    // Sent as it stands: a channel that is going away is neither prepared nor recovered again.
    const std::uint32_t wasInInit = channel->bInitInProgress.exchange(1);
    const int rc = ExchangeSecurityPacket(channel, request, reply, sizeof(reply), 0);
    // Puts back the earlier value instead of 0, so a logout during initialization doesn't clear
    // the flag for the code around it.
    channel->bInitInProgress = wasInInit;
    Wipe(state->SessionKey, sizeof(state->SessionKey));
    Wipe(reply, sizeof(reply));
    if (rc != BRELERR_Success)
        TALVSRV_TRACE(4, "BrelSecurity: CHANNEL %p: Logout failed (%d)\n", static_cast<void *>(channel), rc);
    return rc;
}

}  // namespace sec

// Logs in with the process-wide credentials once the key agreement is done. Privileges and session
// key are cleared first, so neither a failed login nor a type that needs none leaves values of an
// earlier session.
int BrelSec_Authenticate(CHANNEL *channel)
{
    sec::ChannelState *state = sec::StateOf(channel);
    if (!state)
        return BRELERR_InvalidParameter;
    sec::Credentials().UserPrivileges = 0;
    sec::Wipe(state->SessionKey, sizeof(state->SessionKey));
    std::uint32_t type;
    {
        sec::ProcessCredentialsState &c = sec::Credentials();
        // Released before the login functions run: they lock the same mutex, and a std::mutex
        // can't be locked twice by one thread.
        std::lock_guard<std::mutex> lock(c.Lock);
        type = c.Credentials.CredentialType;
    }
    int rc;
    switch (type) {
    // These types have no login step: the call succeeds with no session key and privileges 0.
    case BREL_CredentialType_Default:
    case BREL_CredentialType_None:
    case BREL_CredentialType_SystemService:
        return BRELERR_Success;
    case BREL_CredentialType_ObscuredUserAndPassword:
        rc = sec::LoginWithPassword(channel, *state);
        break;
    case BREL_CredentialType_PublicKey:
        rc = sec::LoginWithCertificate(channel, *state);
        break;
    default:
        TALVSRV_TRACE(2, "BrelSec_Authenticate: Invalid CredentialType\n");
        return BRELERR_AccessDenied;
    }
    // A login command that failed is reported as denied access. In the Redfish client's mapping
    // that gives -8 rather than -13.
    if (rc == BRELERR_CommandFailed)
        rc = BRELERR_AccessDenied;
    // An unsupported login is returned without a trace line, unlike the other failures.
    if (rc == BRELERR_Success)
        TALVSRV_TRACE(8, "BrelSecurity: CHANNEL %p (%d): Created session\n", static_cast<void *>(channel),
                      channel->ChannelNumber);
    else if (rc != BRELERR_NotSupported)
        TALVSRV_TRACE(2, "BrelSecurity: CHANNEL %p: Login failed (%d)\n", static_cast<void *>(channel), rc);
    return rc;
}

}  // namespace talvsrv
