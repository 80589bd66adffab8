#pragma once
// What the parts of the channel security share: the per-channel state inside the channel's
// block, the process-wide controller record and credentials, the handshake packets' layout and
// small wire helpers.
#include <atomic>
#include <cstdint>
#include <cstring>
#include <mutex>

#include "channel/channelprivate.h"
#include "talvsrv/credentials.h"
#include "talvsrv/cryptolib.h"
#include "talvsrv/symmetriccipher.h"
#include "talvsrv/symmetrickey.h"

namespace talvsrv {

namespace crypto {
class PublicKeyContext;
}

namespace sec {

constexpr std::size_t kNonceSize = 12;     // AEAD nonce; its last 4 bytes count packets
constexpr std::size_t kNonceFieldSize = 16;
constexpr std::size_t kSessionKeySize = 32;
constexpr std::size_t kHashSize = 48;      // SHA-384
constexpr std::size_t kTagSize = 16;
constexpr std::size_t kRequestGrowth = kSessionKeySize + kTagSize;  // 48
constexpr std::size_t kReplyGrowth = kTagSize;                      // 16

// Handshake packets: sequence, command, sizes.
constexpr std::uint16_t kStatusSequence = 0xFF01;
constexpr std::uint16_t kVerifySequence = 0xFF02;
constexpr std::uint16_t kCertificateSequence = 0xFF03;
constexpr std::uint16_t kKeyAgreementSequence = 0xFF04;
constexpr std::uint16_t kLoginSequence = 0xFF05;
constexpr std::uint16_t kLogoutSequence = 0xFF06;
constexpr std::uint16_t kCertificateLoginSequence = 0xFF07;

constexpr std::uint16_t kStatusCommand = 2;
constexpr std::uint16_t kVerifyCommand = 292;
constexpr std::uint16_t kCertificateCommand = 320;
constexpr std::uint16_t kKeyAgreementCommand = 321;
constexpr std::uint16_t kLoginCommand = 120;
constexpr std::uint16_t kCertificateLoginCommand = 330;

constexpr std::uint32_t kStatusRequestSize = 8, kStatusReplySize = 100;
constexpr std::int32_t kStatusTimeoutMs = 30000;
constexpr std::uint32_t kVerifyRequestSize = 8, kVerifyReplySize = 24;
constexpr std::int32_t kVerifyTimeoutMs = 30000;
constexpr std::uint32_t kCertificateRequestSize = 10, kCertificateReplySize = 3602;
constexpr std::uint32_t kKeyAgreementRequestSize = 901, kKeyAgreementReplySize = 28;
constexpr std::uint32_t kLoginRequestSize = 268, kLoginReplySize = 56;
constexpr std::uint32_t kCertificateLoginRequestSize = 3600, kCertificateLoginReplySize = 44;

// Certificate reply: certificate, the controller's ECDH key and its signature.
constexpr std::size_t kCertLengthOffset = 12, kCertOffset = 14, kCertMax = 3072;
constexpr std::size_t kEcdhLengthOffset = 3086, kEcdhOffset = 3088, kEcdhMax = 256;
constexpr std::size_t kSignatureLengthOffset = 3344, kSignatureOffset = 3346, kSignatureMax = 256;

// Key-agreement request.
constexpr std::size_t kKeyMaterialLengthOffset = 8, kKeyMaterialOffset = 10, kKeyMaterialMax = 256;
constexpr std::size_t kWrapIvOffset = 266, kWrappedLengthOffset = 284, kWrappedOffset = 286, kWrappedMax = 598;
constexpr std::size_t kHostNonceOffset = 884, kMethodOffset = 900;
constexpr std::uint8_t kMethodRsa = 0, kMethodEcdhe = 1;
constexpr std::size_t kReplyNonceOffset = 12;

// Login request and reply.
constexpr std::size_t kLoginOperationOffset = 8, kUserOffset = 12, kPasswordOffset = 140, kLoginTextField = 128;
constexpr std::size_t kPrivilegesOffset = 20, kLoginSessionKeyOffset = 24;
// Certificate-login request and reply.
constexpr std::size_t kClientCertLengthOffset = 16, kClientSignatureLengthOffset = 20, kClientSignatureOffset = 24,
                      kClientSignatureMax = 512, kClientCertOffset = 536, kClientCertMax = 3064;
constexpr std::size_t kCertificateLoginSessionKeyOffset = 12;
constexpr std::uint32_t kCertificateLoginPrivileges = 0x7FFFFFFF;

// Firmware needed for a controller in security state 6 or above: generation 5, version 1.40.
constexpr std::uint32_t kCnsaMinimumPackedVersion = 0x050127FF;

// The security state of one channel, built inside the channel's block (688 bytes).
struct ChannelState
{
    ChannelState() : TrafficKey(crypto::kAlgAes256Gcm), TrafficCipher(&TrafficKey) {}
    ~ChannelState();
    ChannelState(const ChannelState &) = delete;
    ChannelState &operator=(const ChannelState &) = delete;

    crypto::SymmetricKey TrafficKey;
    crypto::SymmetricCipher TrafficCipher;
    std::uint8_t SendNonce[kNonceFieldSize] = {};
    std::uint8_t RecvNonce[kNonceFieldSize] = {};
    std::uint8_t SessionKey[kSessionKeySize] = {};
    std::uint8_t KeyAgreementHash[kHashSize] = {};
};

// The channel's security area: a marker word, then the state from offset 16.
constexpr std::uint32_t kStateMarker = 0x53656353;  // "SecS"
constexpr std::size_t kStateOffset = 16;

// The state of a secured channel, or null before it was built.
ChannelState *StateOf(CHANNEL *channel);

// Process-wide: the controller as the last status query saw it (generation 0 = unknown).
struct ControllerRecord
{
    std::atomic<std::uint32_t> Generation{0};
    std::atomic<std::uint32_t> PackedVersion{0};
    std::atomic<std::uint32_t> SecurityState{0};
};
ControllerRecord &Controller();

// Process-wide credentials and the privileges of the last login.
struct ProcessCredentialsState
{
    std::mutex Lock;
    BREL_Credentials Credentials{};
    std::atomic<std::uint32_t> UserPrivileges{0};
};
ProcessCredentialsState &Credentials();

// FORCE_ECDHE is in the environment (read once per process).
bool ForceEcdhe();

// The status query, on `channel` or (null) on a channel of its own that is never secured.
int UpdateStatus(CHANNEL *channel);

int Logout(CHANNEL *channel);

// The controller certificate may be used: it validates, or it is self-signed or the factory
// default and pinned (pinned now when no pin exists). 0 or BRELERR_AccessDenied.
int AcceptControllerCertificate(const crypto::PublicKeyContext &certificate, int validation);

// A line of the security layer that the agent should see: the debug log and the notice handler.
void Notice(int level, const char *format, ...) __attribute__((format(printf, 2, 3)));

// Wipes with a byte value that the compiler may not drop.
void Wipe(void *bytes, std::size_t count, std::uint8_t value = 0);

inline std::uint16_t GetU16(const std::uint8_t *p) { return static_cast<std::uint16_t>(p[0] | (p[1] << 8)); }
inline std::uint32_t GetU32(const std::uint8_t *p)
{
    return static_cast<std::uint32_t>(p[0]) | (static_cast<std::uint32_t>(p[1]) << 8)
        | (static_cast<std::uint32_t>(p[2]) << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}
inline void PutU16(std::uint8_t *p, std::uint32_t v)
{
    p[0] = static_cast<std::uint8_t>(v);
    p[1] = static_cast<std::uint8_t>(v >> 8);
}
inline void PutU32(std::uint8_t *p, std::uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        p[i] = static_cast<std::uint8_t>(v >> (8 * i));
}
// The 8-byte header.
inline void PutHeader(std::uint8_t *p, std::uint32_t size, std::uint16_t sequence, std::uint16_t command,
                      std::uint8_t flags)
{
    PutU16(p, size);
    PutU16(p + 2, sequence);
    PutU16(p + 4, command);
    p[6] = 0;
    p[7] = flags;
}
// Adds 1 to the little-endian counter in bytes 8..11 of a nonce.
inline void AdvanceNonce(std::uint8_t *nonce) { PutU32(nonce + 8, GetU32(nonce + 8) + 1); }

// One exchange of a security packet on the channel (inside preparation: straight to the
// device), reply status at offset 8 checked: 8 when it is not 0.
int ExchangeSecurityPacket(CHANNEL *channel, const std::uint8_t *request, std::uint8_t *reply,
                           std::uint32_t replySize, std::int32_t timeoutMs);

}  // namespace sec
}  // namespace talvsrv
