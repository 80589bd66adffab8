// Protected packets: a request is header, AES-256-GCM of (body and the 32-byte session key),
// then the 16-byte tag (48 bytes longer than in clear); a reply is header, GCM of the body, tag
// (16 bytes longer). No additional data; each direction counts its own nonce up per packet.
#include "channel/brelsecurityprivate.h"
#include "security/securitystate.h"
#include "talvsrv/debuglog.h"
#include "talvsrv/zbqci.h"

namespace talvsrv {

namespace {

constexpr std::uint8_t kProtectedFlag = 0x01;

// A reply that did not check ends the session: the device channel is closed, so that the next
// exchange prepares the channel again (a new key agreement and login) instead of failing for
// ever on nonces that no longer agree.
void DropSession(CHANNEL *channel, sec::ChannelState &state)
{
    sec::Wipe(state.SessionKey, sizeof(state.SessionKey));
    if (channel->hChannel) {
        ZbqCiClose(channel->hChannel);
        channel->hChannel = nullptr;
        channel->ChannelNumber = -1;
    }
}

}  // namespace

int BrelSec_PrepareSendPacket(CHANNEL *channel, const void *packet, std::uint32_t *size)
{
    sec::ChannelState *state = sec::StateOf(channel);
    const std::uint32_t length = *size;
    *size = 0;
    if (!state)
        return BRELERR_InvalidParameter;
    if (length < kBrelMinPacket || length + sec::kRequestGrowth > kBrelBufferSize) {
        TALVSRV_TRACE(2, "BrelSec_PrepareSendPacket: Packet is too large\n");
        return BRELERR_InvalidParameter;
    }
    std::uint8_t *out = channel->pSendBuffer;
    std::memcpy(out, packet, length);
    std::memset(out + length, 0xFF, kBrelBufferSize - length);
    std::memcpy(out + length, state->SessionKey, sec::kSessionKeySize);
    out[7] |= kProtectedFlag;
    const std::size_t plain = length - 8 + sec::kSessionKeySize;
    std::size_t produced = plain;
    std::uint8_t *tag = out + 8 + plain;
    if (state->TrafficCipher.EncryptAead(out + 8, plain, out + 8, &produced, state->SendNonce, sec::kNonceSize, tag,
                                         sec::kTagSize)
        != 0) {
        TALVSRV_TRACE(2, "BrelSec_PrepareSendPacket: Encryption failed\n");
        sec::Wipe(out, kBrelBufferSize);
        return BRELERR_AccessDenied;
    }
    sec::PutU16(out, length + sec::kRequestGrowth);
    sec::AdvanceNonce(state->SendNonce);
    *size = length + sec::kRequestGrowth;
    return BRELERR_Success;
}

int BrelSec_ProcessRecvPacket(CHANNEL *channel, std::uint32_t received, void *buffer, std::uint32_t length,
                              std::uint32_t *delivered)
{
    const std::uint8_t *in = channel->pRecvBuffer;
    *delivered = 0;
    const bool clearErrorReply = sec::GetU16(in + 4) == kBrelErrorCommand && !(in[7] & kProtectedFlag);
    if (!BrelSec_IsEncryptedCommand(in) || clearErrorReply) {
        const std::uint32_t n = received < length ? received : length;
        std::memcpy(buffer, in, n);
        *delivered = n;
        return BRELERR_Success;
    }
    sec::ChannelState *state = sec::StateOf(channel);
    if (!state)
        return BRELERR_InvalidParameter;
    const std::uint32_t packetSize = sec::GetU16(in);
    if (packetSize > received || packetSize < 8 + sec::kReplyGrowth) {
        TALVSRV_TRACE(2, "BrelSec_ProcessRecvPacket: Incomplete packet (Recv=%04X, PktLen=%04X)\n", received,
                      packetSize);
        return BRELERR_ProtocolError;
    }
    const std::uint32_t plainSize = packetSize - sec::kReplyGrowth;
    const bool viaDecryptBuffer = length < received - sec::kReplyGrowth;
    std::uint8_t *out = viaDecryptBuffer ? channel->pDecryptBuffer : static_cast<std::uint8_t *>(buffer);
    std::memcpy(out, in, 8);
    sec::PutU16(out, plainSize);
    out[7] = static_cast<std::uint8_t>(in[7] & ~kProtectedFlag);
    std::size_t produced = plainSize - 8;
    const TALVSRV_RC rc = state->TrafficCipher.DecryptAead(in + 8, plainSize - 8, out + 8, &produced,
                                                           state->RecvNonce, sec::kNonceSize, in + plainSize,
                                                           sec::kTagSize);
    sec::AdvanceNonce(state->RecvNonce);
    if (rc != 0) {
        TALVSRV_TRACE(2, rc == -21 ? "BrelSec_ProcessRecvPacket: GCM tag mismatch\n"
                                   : "BrelSec_ProcessRecvPacket: Decryption failed\n");
        DropSession(channel, *state);
        return BRELERR_AccessDenied;
    }
    std::uint32_t n = plainSize;
    if (viaDecryptBuffer) {
        n = plainSize < length ? plainSize : length;
        std::memcpy(buffer, out, n);
        sec::Wipe(out, plainSize);
    }
    *delivered = n;
    return BRELERR_Success;
}

}  // namespace talvsrv
