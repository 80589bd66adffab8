// Channel security: the process-wide switch, controller record and credentials, the queries of
// the channel interface, and the per-channel state's life. The handshake is in negotiate.cpp and
// authenticate.cpp, packet protection in protect.cpp, the certificate pin in certificatepin.cpp.
#include "talvsrv/brelsecurity.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <new>

#include "channel/brelsecurityprivate.h"
#include "security/securitystate.h"
#include "talvsrv/allocation.h"
#include "talvsrv/debuglog.h"
#include "support/processcaches.h"

namespace talvsrv {

namespace {

// Nonzero means disabled. It starts at 1, so until BrelSec_Initialize finds crypto services, the
// queries below answer as for a process without security.
std::atomic<int> s_SecurityDisabled{1};
// Whether the first initialisation decided the switch, and whether crypto services were there.
std::mutex s_DecisionMutex;
// Guarded by s_DecisionMutex and never cleared again, not even by ResetSecurityState.
bool s_SwitchDecided = false;
std::atomic<bool> s_CryptoAvailable{false};
std::atomic<BrelSecurityNoticeHandler> s_NoticeHandler{nullptr};

// BrelSec_CreateChannel builds the state in place at kStateOffset, so a ChannelState that outgrows
// the area must stop the build rather than overrun it.
static_assert(sec::kStateOffset + sizeof(sec::ChannelState) <= kBrelSecurityStateSize,
              "the channel security state fits its area");
static_assert(alignof(sec::ChannelState) <= sec::kStateOffset, "the state's alignment");

// Generation 0 means no status query has succeeded yet. It yields false here, as 5 does, so
// callers go on to ask the controller; 1 to 4 yield true.
bool GenerationKnownBelow5()
{
    const std::uint32_t g = sec::Controller().Generation.load();
    return g >= 1 && g <= 4;
}

// The credential test on a channel of its own (type 1: it negotiates and logs in first).
int VerifySecurity()
{
    HCHANNEL channel = nullptr;
    int rc = BrelCreateSpecial(&channel, 1);
    if (rc != BRELERR_Success)
        return rc;
    std::uint8_t request[sec::kVerifyRequestSize] = {};
    std::uint8_t reply[sec::kVerifyReplySize] = {};
    sec::PutHeader(request, sec::kVerifyRequestSize, sec::kVerifySequence, sec::kVerifyCommand, 0);
    rc = BrelPacketExchangeSpecifyTimeout(channel, request, reply, sizeof(reply), sec::kVerifyTimeoutMs);
    // A successful exchange only means that a reply came. The word at offset 8 holds the command's
    // own result, and nonzero becomes CommandFailed, which BrelVerifyCredentials reports as
    // refused credentials.
    if (rc == BRELERR_Success && sec::GetU32(reply + 8) != 0)
        rc = BRELERR_CommandFailed;
    BrelClose(channel);
    return rc;
}

}  // namespace

namespace sec {

ChannelState::~ChannelState()
{
    Wipe(SendNonce, sizeof(SendNonce));
    Wipe(RecvNonce, sizeof(RecvNonce));
    Wipe(SessionKey, sizeof(SessionKey));
    Wipe(KeyAgreementHash, sizeof(KeyAgreementHash));
}

// The area starts with a marker, and the state follows at kStateOffset. A channel whose marker
// does not match yields null, so callers must test the result before using it.
ChannelState *StateOf(CHANNEL *channel)
{
    if (!channel || !channel->pSecurityState)
        return nullptr;
    std::uint32_t marker = 0;
    std::memcpy(&marker, channel->pSecurityState, sizeof(marker));
    if (marker != kStateMarker)
        return nullptr;
    return reinterpret_cast<ChannelState *>(static_cast<std::uint8_t *>(channel->pSecurityState) + kStateOffset);
}

ControllerRecord &Controller()
{
    static ControllerRecord record;
    return record;
}

ProcessCredentialsState &Credentials()
{
    // Allocated and never deleted, so the lock and the credentials stay usable for calls made
    // while the process's static objects are being destroyed.
    static ProcessCredentialsState *state = new ProcessCredentialsState();  // lives for the process
    return *state;
}

namespace {
// -1 until the first negotiation of the process reads the environment.
std::atomic<int> s_ForceEcdhe{-1};
}  // namespace

bool ForceEcdhe()
{
    int force = s_ForceEcdhe.load();
    if (force < 0) {
        // Only the variable's presence counts: FORCE_ECDHE=0 forces ECDHE just as FORCE_ECDHE=1
        // does.
        const int read = std::getenv("FORCE_ECDHE") != nullptr ? 1 : 0;
        // Safe against a concurrent first use: the first value stored stands.
        s_ForceEcdhe.compare_exchange_strong(force, read);
        force = s_ForceEcdhe.load();
    }
    return force == 1;
}

// Writing through a volatile pointer keeps the compiler from dropping the stores as dead when the
// buffer is about to go out of scope or be freed.
void Wipe(void *bytes, std::size_t count, std::uint8_t value)
{
    volatile std::uint8_t *p = static_cast<volatile std::uint8_t *>(bytes);
    while (count--)
        *p++ = value;
}

// Sends one message to the trace, with a newline added, and to the handler without it. Text beyond
// 1023 characters is cut off.
void Notice(int level, const char *format, ...)
{
    char text[1024];
    va_list args;
    va_start(args, format);
    std::vsnprintf(text, sizeof(text), format, args);
    va_end(args);
    TALVSRV_TRACE(level, "%s\n", text);
    // The handler is loaded once, so the pointer tested is the pointer called even if
    // BrelSetSecurityNoticeHandler swaps it meanwhile.
    if (BrelSecurityNoticeHandler handler = s_NoticeHandler.load())
        handler(level, text);
}

// Folds the two layers of failure into one code: a channel error is returned as it is, and a
// nonzero result word at offset 8 becomes CommandFailed. The reply buffer must therefore hold at
// least 12 bytes.
int ExchangeSecurityPacket(CHANNEL *channel, const std::uint8_t *request, std::uint8_t *reply,
                           std::uint32_t replySize, std::int32_t timeoutMs)
{
    const int rc = BrelPacketExchangeSpecifyTimeout(channel, request, reply, static_cast<std::int32_t>(replySize),
                                                    timeoutMs);
    if (rc != BRELERR_Success)
        return rc;
    return GetU32(reply + 8) == 0 ? BRELERR_Success : BRELERR_CommandFailed;
}

}  // namespace sec

void BrelDisableSecurity() { s_SecurityDisabled = 1; }
void BrelEnableSecurity() { s_SecurityDisabled = 0; }
int BrelIsSecurityDisabled() { return s_SecurityDisabled.load(); }

// Answers 1, 0 or -1 for unknown. The controller is asked only while its generation is unknown; if
// that query fails the generation stays 0 and the answer is -1.
int BrelIsSecuritySupported()
{
    if (s_SecurityDisabled)
        return 0;
    if (sec::Controller().Generation.load() == 0)
        sec::UpdateStatus(nullptr);
    const std::uint32_t generation = sec::Controller().Generation.load();
    if (generation == 0)
        return -1;
    return generation < 5 ? 0 : 1;
}

int BrelIsSecurityRequired()
{
    if (s_SecurityDisabled || GenerationKnownBelow5())
        return 0;
    // Asked anew on each call that gets here, since the security state may change while the
    // generation stands. A failed query matters only if none succeeded before; otherwise the last
    // recorded state decides.
    if (sec::UpdateStatus(nullptr) != BRELERR_Success && sec::Controller().Generation.load() == 0)
        return -1;
    if (sec::Controller().Generation.load() < 5)
        return 0;
    // State 3 gives 0 and state 4 gives 1. UpdateStatus records 3 for generations below 5, which
    // keeps them on the "not required" side.
    return sec::Controller().SecurityState.load() > 3 ? 1 : 0;
}

// 0 is unknown, 1 no security, 2 supported but not required, 3 required.
int BrelGetSecurityMode()
{
    if (s_SecurityDisabled)
        return 1;
    // This call must come before the generation is read, because its status query is what fills
    // the record.
    if (BrelIsSecurityRequired() == 1)
        return 3;
    const std::uint32_t generation = sec::Controller().Generation.load();
    if (generation == 0)
        return 0;
    return generation < 5 ? 1 : 2;
}

// Also answers 1 where credentials are not needed: with security disabled, or with a controller
// known to be below generation 5.
int BrelHasCredentials()
{
    if (s_SecurityDisabled || GenerationKnownBelow5())
        return 1;
    sec::ProcessCredentialsState &c = sec::Credentials();
    std::lock_guard<std::mutex> lock(c.Lock);
    return c.Credentials.CredentialType != BREL_CredentialType_Default ? 1 : 0;
}

int BrelUseCredentials(const BREL_Credentials *credentials)
{
    if (!credentials)
        return BRELERR_InvalidParameter;
    sec::ProcessCredentialsState &c = sec::Credentials();
    std::lock_guard<std::mutex> lock(c.Lock);
    // The old credentials go before the new ones are processed, so a failure does not bring them
    // back. Zeroing the privileges makes the next BrelGetUserPrivileges verify again.
    FreeCredentials(&c.Credentials);
    c.UserPrivileges = 0;
    return TranslateErrorCode(ProcessCredentials(credentials, &c.Credentials));
}

int BrelVerifyCredentials()
{
    if (s_SecurityDisabled)
        return BRELERR_NotSupported;
    // Only a definite 0 ends here, with success because there is nothing to verify. An unknown
    // answer of -1 goes on, so that the test exchange reports the communication error itself.
    if (BrelIsSecuritySupported() == 0)
        return BRELERR_Success;
    const int rc = VerifySecurity();
    if (rc == BRELERR_AccessDenied || rc == BRELERR_CommandFailed) {
        TALVSRV_TRACE(2, "BrelVerifyCredentials: Credentials ARE NOT valid\n");
        return BRELERR_AccessDenied;
    }
    if (rc != BRELERR_Success)
        TALVSRV_TRACE(2, "BrelVerifyCredentials: Can't communicate with BMC (%d)\n", rc);
    return rc;
}

int BrelGetUserPrivileges(std::uint32_t *privileges)
{
    if (!privileges)
        return BRELERR_InvalidParameter;
    // Zero stands for "not known yet" and triggers a verification. The value handed out afterwards
    // can still be 0, as when the controller has no security and the verification succeeds without
    // an exchange.
    if (sec::Credentials().UserPrivileges.load() == 0) {
        const int rc = BrelVerifyCredentials();
        if (rc != BRELERR_Success)
            return rc;
    }
    *privileges = sec::Credentials().UserPrivileges.load();
    return BRELERR_Success;
}

int BrelLoadCredentialsFromFile(BREL_Credentials *record, const char *fileName)
{
    return TranslateErrorCode(LoadCredentialsFromFile(record, fileName));
}

int BrelSaveCredentialsToFile(const BREL_Credentials *record, const char *fileName)
{
    return TranslateErrorCode(SaveCredentialsToFile(record, fileName));
}

void BrelFreeCredentials(BREL_Credentials *record) { FreeCredentials(record); }

// Several library codes share one channel error, for example -15 and -16 both give ProtocolError,
// so the original code can't be recovered from the result. Codes not listed become GeneralFailure.
int TranslateErrorCode(TALVSRV_RC code)
{
    switch (code) {
    case 0:
        return BRELERR_Success;
    case -2:
    case -14:
        return BRELERR_InvalidParameter;
    case -15:
    case -16:
        return BRELERR_ProtocolError;
    case -4:
        return BRELERR_NotSupported;
    case -31:
        return BRELERR_NotReady;
    case -8:
        return BRELERR_AccessDenied;
    default:
        return BRELERR_GeneralFailure;
    }
}

void BrelSetSecurityNoticeHandler(BrelSecurityNoticeHandler handler) { s_NoticeHandler = handler; }

// What the channel manager calls.

int BrelSec_KnownSecuritySupport()
{
    if (s_SecurityDisabled)
        return 0;
    const std::uint32_t generation = sec::Controller().Generation.load();
    if (generation == 0)
        return -1;
    return generation < 5 ? 0 : 1;
}

int BrelSec_SecuritySupportedOn(CHANNEL *channel)
{
    if (s_SecurityDisabled)
        return 0;
    // The query travels on the caller's channel, so no extra channel is opened for it.
    if (sec::Controller().Generation.load() == 0)
        sec::UpdateStatus(channel);
    return BrelSec_KnownSecuritySupport();
}

// The switch is decided when the module is first initialised in the process; a later
// initialisation (after every user terminated) keeps what the disable and enable calls made of it.
// The controller record, too, lives for the process.
void BrelSec_Initialize()
{
    std::lock_guard<std::mutex> lock(s_DecisionMutex);
    if (s_SwitchDecided)
        return;
    // Set before the crypto services are tried, so a failed start is final for the process and is
    // not repeated by a later initialisation.
    s_SwitchDecided = true;
    if (crypto::Initialize() != 0) {
        TALVSRV_TRACE(2, "BrelSec_Initialize: Crypto services aren't available.\n");
        TALVSRV_TRACE(2, "BrelSec_Initialize: KORM Security isn't supported.\n");
        s_CryptoAvailable = false;
        s_SecurityDisabled = 1;
        return;
    }
    s_CryptoAvailable = true;
    s_SecurityDisabled = 0;
}

bool BrelSec_CryptoAvailable() { return s_CryptoAvailable.load(); }

#ifdef VEK_TESTBED
void ResetSecurityState()
{
    {
        // The switch as the first initialisation left it.
        std::lock_guard<std::mutex> lock(s_DecisionMutex);
        if (s_SwitchDecided)
            s_SecurityDisabled = s_CryptoAvailable ? 0 : 1;
    }
    sec::s_ForceEcdhe = -1;
    sec::ControllerRecord &record = sec::Controller();
    // With the generation back at 0, the next support query asks the controller again.
    record.Generation = 0;
    record.PackedVersion = 0;
    record.SecurityState = 0;
    BrelSec_Terminate();
}
#endif

void BrelSec_Terminate()
{
    sec::ProcessCredentialsState &c = sec::Credentials();
    std::lock_guard<std::mutex> lock(c.Lock);
    FreeCredentials(&c.Credentials);
    c.UserPrivileges = 0;
}

std::uint32_t BrelSec_GetStateSize() { return kBrelSecurityStateSize; }

int BrelSec_CreateChannel(CHANNEL *channel)
{
    if (!channel || !channel->pSecurityState)
        return BRELERR_InvalidParameter;
    auto *area = static_cast<std::uint8_t *>(channel->pSecurityState);
    new (area + sec::kStateOffset) sec::ChannelState();
    // The marker is written only after the state is constructed, because StateOf takes it as proof
    // that a state is there.
    std::memcpy(area, &sec::kStateMarker, sizeof(sec::kStateMarker));
    return BRELERR_Success;
}

void BrelSec_CloseChannel(CHANNEL *channel)
{
    sec::ChannelState *state = sec::StateOf(channel);
    if (!state)
        return;
    // The order matters: the logout runs while keys and marker are still in place, the destructor
    // is called by hand because the state was built by placement new, and the last wipe covers the
    // marker too.
    sec::Logout(channel);
    state->~ChannelState();
    sec::Wipe(channel->pSecurityState, kBrelSecurityStateSize);
}

// Reads the first 7 bytes of the packet. A nonzero byte 6 means a clear packet, and so do the
// status, certificate and key agreement commands, which run before a traffic key exists. The top
// bit of the command is ignored: 0x8012 is compared as 0x0012.
bool BrelSec_IsEncryptedCommand(const void *packet)
{
    const auto *p = static_cast<const std::uint8_t *>(packet);
    if (p[6] != 0)
        return false;
    switch (sec::GetU16(p + 4) & 0x7FFF) {
    case sec::kStatusCommand:
    case sec::kCertificateCommand:
    case sec::kKeyAgreementCommand:
    case kBrelPingCommand:
        return false;
    default:
        return true;
    }
}

int BrelSec_GetSessionKey(CHANNEL *channel, void *buffer, std::uint32_t *length)
{
    sec::ChannelState *state = sec::StateOf(channel);
    // The size is tested before the state, so a short buffer gets BufferTooSmall even on a channel
    // without a session, and the length is left unchanged.
    if (*length < sec::kSessionKeySize)
        return BRELERR_BufferTooSmall;
    if (!state || state->SessionKey[0] == 0)
        return BRELERR_NotSupported;
    std::memcpy(buffer, state->SessionKey, sec::kSessionKeySize);
    *length = sec::kSessionKeySize;
    return BRELERR_Success;
}

}  // namespace talvsrv
