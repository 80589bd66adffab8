// The status query and the key agreement: the controller's certificate (validated or pinned),
// then RSA key transport or ECDHE, giving the channel's traffic key, nonces and the hash of the
// agreement that a certificate login signs.
#include <memory>

#include "channel/brelsecurityprivate.h"
#include "security/securitystate.h"
#include "talvsrv/brelsecurity.h"
#include "talvsrv/debuglog.h"
#include "talvsrv/ecdh.h"
#include "talvsrv/msgdigest.h"
#include "talvsrv/pkcontext.h"

namespace talvsrv {
namespace sec {

namespace {

// Status reply fields.
constexpr std::size_t kMinorOffset = 16, kMajorOffset = 17, kTypeOffset = 68, kGenerationOffset = 71,
                      kSecurityStateOffset = 72;

// Never returns 0, which the controller record keeps for "unknown". Type 3 gives 1, type 4 gives 2
// and type 5 gives 3; a higher type gives the generation byte of the reply, or 3 where that byte
// is 0.
std::uint32_t GenerationOf(const std::uint8_t *reply)
{
    const std::uint8_t type = reply[kTypeOffset];
    if (type < 4)
        return 1;
    if (type == 4)
        return 2;
    if (type == 5)
        return 3;
    return reply[kGenerationOffset] ? reply[kGenerationOffset] : 3;
}

// Fills `buffer` with random bytes: 13 when none come.
int Random(void *buffer, std::size_t count)
{
    return crypto::RandomBytes(buffer, count) == 0 ? BRELERR_Success : BRELERR_AccessDenied;
}

// The certificate reply, bounds checked: 0, a channel error, 8 for a refusal, 95 below
// generation 5, 13 for lengths that do not fit the reply.
int GetCertificate(CHANNEL *channel, std::uint8_t *reply)
{
    // Also refuses generation 0, so UpdateStatus must have succeeded before this is called.
    if (Controller().Generation.load() <= 4)
        return BRELERR_NotSupported;
    std::uint8_t request[kCertificateRequestSize] = {};
    PutHeader(request, kCertificateRequestSize, kCertificateSequence, kCertificateCommand, 1);
    PutU16(request + 8, 1);
    const int rc = ExchangeSecurityPacket(channel, request, reply, kCertificateReplySize, 0);
    if (rc != BRELERR_Success)
        return rc;
    // The size is the reply's own claim about itself, so the fixed maximum of each field is tested
    // as well as the fit within that size.
    const std::uint32_t size = GetU16(reply);
    const std::size_t certificate = GetU16(reply + kCertLengthOffset);
    const std::size_t ecdh = GetU16(reply + kEcdhLengthOffset);
    const std::size_t signature = GetU16(reply + kSignatureLengthOffset);
    // The certificate is mandatory, while the ECDH key and its signature may be absent, as RSA key
    // transport doesn't use them. Their offsets are tested only when a length is given. All
    // lengths are 16-bit values, so the sums can't overflow. The later readers of the reply rely
    // on these tests.
    if (certificate == 0 || certificate > kCertMax || kCertOffset + certificate > size || ecdh > kEcdhMax
        || signature > kSignatureMax || (ecdh && kEcdhOffset + ecdh > size)
        || (signature && kSignatureOffset + signature > size)) {
        TALVSRV_TRACE(2, "BrelSec_NegotiateEncryption: Malformed certificate reply (%u, %u, %u of %u bytes)\n",
                      static_cast<unsigned>(certificate), static_cast<unsigned>(ecdh),
                      static_cast<unsigned>(signature), size);
        return BRELERR_AccessDenied;
    }
    return BRELERR_Success;
}

// Exchanges the key-agreement request: the receive nonce and the agreement's hash.
int KeyAgreement(CHANNEL *channel, ChannelState &state, const std::uint8_t *request)
{
    if (Controller().Generation.load() < 5)
        return BRELERR_NotSupported;
    std::uint8_t reply[kKeyAgreementReplySize] = {};
    int rc = ExchangeSecurityPacket(channel, request, reply, sizeof(reply), 0);
    if (rc == BRELERR_Success) {
        std::memcpy(state.RecvNonce, reply + kReplyNonceOffset, kNonceFieldSize);
        // The hash covers the request from offset 8 to its end, then 20 bytes of the reply from
        // offset 8, leaving both packet headers out. It has to be taken over the bytes that were
        // really sent, so callers wipe the request only after this returns.
        crypto::MsgDigest digest(crypto::kAlgSha384);
        if (digest.Update(request + 8, kKeyAgreementRequestSize - 8) != 0 || digest.Update(reply + 8, 20) != 0
            || digest.Finish(state.KeyAgreementHash, sizeof(state.KeyAgreementHash)) != 0)
            rc = BRELERR_AccessDenied;
    }
    // Done on success and on failure alike, since the reply holds the nonce just copied.
    Wipe(reply, sizeof(reply));
    return rc;
}

// Two layers: the traffic key is encrypted with a one-time AES-256-CBC wrapping key, and the
// wrapping key with the certificate's RSA public key. Only the holder of the matching private key
// can recover the traffic key.
int KeyAgreementRsa(CHANNEL *channel, ChannelState &state, const crypto::PublicKeyContext &certificate)
{
    if (crypto::AlgorithmFamily(certificate.GetKeyAlgorithm()) != crypto::kFamilyRsa) {
        TALVSRV_TRACE(2, "BrelSec_KeyAgreement_RSA: Certificate must use RSA public key\n");
        return BRELERR_AccessDenied;
    }
    // The host alone chooses the traffic key here, and the cipher is bound to it before the
    // controller has answered. The key counts as agreed only when this function returns success.
    if (state.TrafficKey.Generate() != 0 || state.TrafficCipher.SetKey(&state.TrafficKey) != 0)
        return BRELERR_AccessDenied;
    std::uint8_t request[kKeyAgreementRequestSize] = {};
    PutHeader(request, kKeyAgreementRequestSize, kKeyAgreementSequence, kKeyAgreementCommand, 1);
    std::uint8_t key[crypto::SymmetricKey::kMaxLength];
    // Stays at AccessDenied unless the exchange is reached, so the branches that only trace still
    // report a refusal.
    int rc = BRELERR_AccessDenied;
    {
        crypto::SymmetricKey wrapping(crypto::kAlgAes256Cbc);
        // Both sizes go in as the room available in the request and come back as the bytes
        // written; those results are then sent as the length fields.
        std::size_t wrapped = kWrappedMax;
        std::size_t material = kKeyMaterialMax;
        if (wrapping.Generate() != 0 || Random(request + kWrapIvOffset, crypto::SymmetricCipher::kCbcIvSize) != 0) {
            rc = BRELERR_AccessDenied;
        } else if (state.TrafficKey.Export(key, sizeof(key)) != 0
                   || crypto::SymmetricCipher(&wrapping).Encrypt(key, sizeof(key), request + kWrappedOffset,
                                                                 &wrapped, request + kWrapIvOffset,
                                                                 crypto::SymmetricCipher::kCbcIvSize)
                          != 0) {
            TALVSRV_TRACE(2, "BrelSec_KeyAgreement_RSA: Session key encryption failed\n");
        } else if (const TALVSRV_RC e = certificate.Encrypt(wrapping.GetData(), wrapping.GetLength(),
                                                            request + kKeyMaterialOffset, &material)) {
            TALVSRV_TRACE(2, "BrelSec_KeyAgreement_RSA: Key encryption with the certificate failed (%d)%s\n", e,
                          e == -18 ? ": the key is too large for the key agreement" : "");
        } else {
            PutU16(request + kKeyMaterialLengthOffset, static_cast<std::uint32_t>(material));
            PutU16(request + kWrappedLengthOffset, static_cast<std::uint32_t>(wrapped));
            // The nonce must already be in the state: BrelSec_NegotiateEncryption fills it before
            // choosing a key agreement.
            std::memcpy(request + kHostNonceOffset, state.SendNonce, kNonceFieldSize);
            request[kMethodOffset] = kMethodRsa;
            rc = KeyAgreement(channel, state, request);
        }
    }
    Wipe(request, sizeof(request));
    // This buffer held the traffic key in the clear, so it is overwritten whichever branch was
    // taken.
    Wipe(key, sizeof(key), 0xFF);
    return rc;
}

int KeyAgreementEcdhe(CHANNEL *channel, ChannelState &state, const crypto::PublicKeyContext &certificate,
                      const std::uint8_t *certificateReply)
{
    const std::uint8_t *peerKey = certificateReply + kEcdhOffset;
    const std::size_t peerKeyLength = GetU16(certificateReply + kEcdhLengthOffset);
    const std::uint8_t *signature = certificateReply + kSignatureOffset;
    const std::size_t signatureLength = GetU16(certificateReply + kSignatureLengthOffset);
    std::uint8_t digest[64];
    // Ties the controller's ECDH key to the accepted certificate: its SHA-512 digest must carry a
    // signature by that certificate's key. Without this the exchange would be with an unidentified
    // peer. An absent key or signature, which GetCertificate lets through, ends here as
    // unverified.
    const bool verified = peerKeyLength && signatureLength
        && crypto::ComputeDigest(crypto::kAlgSha512, peerKey, peerKeyLength, digest, sizeof(digest)) == 0
        && certificate.VerifyMsgDigest(crypto::kAlgSha512, digest, sizeof(digest), signature, signatureLength) == 0;
    Wipe(digest, sizeof(digest), 0xFF);
    if (!verified) {
        TALVSRV_TRACE(2, "BrelSec_KeyAgreement_ECDHE: Unable to verify Velm's ECDH public key\n");
        return BRELERR_AccessDenied;
    }
    std::uint8_t request[kKeyAgreementRequestSize] = {};
    PutHeader(request, kKeyAgreementRequestSize, kKeyAgreementSequence, kKeyAgreementCommand, 1);
    int rc = BRELERR_AccessDenied;
    {
        crypto::ECDH ecdh(crypto::kAlgEcdhP384);
        std::size_t ownKey = kKeyMaterialMax;
        // Each step needs the one before it, and the chain stops at the first failure: own key
        // pair, its public half into the request, the peer's key, the shared secret, the traffic
        // key derived from it, and last the cipher bound to that key.
        if (ecdh.GenerateKeyPair() != 0 || ecdh.ExportPublicKey(request + kKeyMaterialOffset, &ownKey) != 0
            || ecdh.ImportPeerPublicKey(peerKey, peerKeyLength) != 0 || ecdh.ComputeSharedSecret() != 0
            || ecdh.DeriveSymmetricKey(crypto::kDerivationSp800108, state.TrafficKey) != 0
            || state.TrafficCipher.SetKey(&state.TrafficKey) != 0) {
            TALVSRV_TRACE(2, "BrelSec_KeyAgreement_ECDHE: ECDH key agreement failed\n");
        } else {
            // Only the public key travels. The wrapped key fields of the request stay zero, since
            // both sides derive the traffic key themselves.
            PutU16(request + kKeyMaterialLengthOffset, static_cast<std::uint32_t>(ownKey));
            std::memcpy(request + kHostNonceOffset, state.SendNonce, kNonceFieldSize);
            request[kMethodOffset] = kMethodEcdhe;
            rc = KeyAgreement(channel, state, request);
        }
    }
    Wipe(request, sizeof(request));
    return rc;
}

}  // namespace

// Refreshes the process-wide controller record. Without a channel it opens a special one of type 8
// for the single query and closes it again.
int UpdateStatus(CHANNEL *channel)
{
    std::uint8_t request[kStatusRequestSize] = {};
    std::uint8_t reply[kStatusReplySize] = {};
    PutHeader(request, kStatusRequestSize, kStatusSequence, kStatusCommand, 0);
    int rc;
    if (channel) {
        rc = ExchangeSecurityPacket(channel, request, reply, sizeof(reply), kStatusTimeoutMs);
    } else {
        HCHANNEL own = nullptr;
        rc = BrelCreateSpecial(&own, 8);
        if (rc == BRELERR_Success) {
            rc = ExchangeSecurityPacket(own, request, reply, sizeof(reply), kStatusTimeoutMs);
            BrelClose(own);
        }
    }
    // A failed query leaves the record untouched, so callers can go on with the values of an
    // earlier success.
    if (rc != BRELERR_Success) {
        TALVSRV_TRACE(4, "UpdateStatus: Status query failed (%d)\n", rc);
        return rc;
    }
    const std::uint32_t generation = GenerationOf(reply);
    ControllerRecord &record = Controller();
    // Generation, major and minor take one byte each from the top, so a plain integer comparison
    // orders versions. Generation 5 with major 1 and minor 40 gives 0x05012800.
    record.PackedVersion = generation << 24 | static_cast<std::uint32_t>(reply[kMajorOffset]) << 16
                         | static_cast<std::uint32_t>(reply[kMinorOffset]) << 8;
    record.SecurityState = generation >= 5 ? reply[kSecurityStateOffset] : 3u;
    // Stored last, because a nonzero generation tells other threads that the record is filled; on
    // the first query they must not see it before the version and security state.
    record.Generation = generation;
    TALVSRV_TRACE(10, "UpdateStatus: generation %u, firmware %08X, security state %u\n", generation,
                  record.PackedVersion.load(), record.SecurityState.load());
    return BRELERR_Success;
}

}  // namespace sec

// Runs the handshake in a fixed order: status, certificate, acceptance of the certificate, then
// key agreement. The first failure ends it, so no key is agreed with a controller whose
// certificate was refused.
int BrelSec_NegotiateEncryption(CHANNEL *channel)
{
    sec::ChannelState *state = sec::StateOf(channel);
    if (!state)
        return BRELERR_InvalidParameter;
    const bool forceEcdhe = sec::ForceEcdhe();
    // Has to come first, as the certificate and key agreement steps refuse to run until the record
    // shows generation 5 or above.
    int rc = sec::UpdateStatus(channel);
    if (rc != BRELERR_Success)
        return rc;

    bool ecdhe = forceEcdhe;
    // From security state 6 on, ECDHE is used whatever the environment says; below that, RSA is
    // the default unless FORCE_ECDHE is set.
    if (sec::Controller().SecurityState.load() >= 6) {
        ecdhe = true;
        // The bound itself is refused too: only a packed version above the constant passes.
        if (sec::Controller().PackedVersion.load() <= sec::kCnsaMinimumPackedVersion) {
            TALVSRV_TRACE(2,
                          "BrelSec_NegotiateEncryption: SuiteB/CNSA requires Velm 5 v1.40 or later, returning "
                          "BRELERR_AccessDenied (%d)\n",
                          BRELERR_AccessDenied);
            return BRELERR_AccessDenied;
        }
    }

    // The reply is large; it lives on the heap for the negotiation only.
    std::unique_ptr<std::uint8_t[]> reply(new std::uint8_t[sec::kCertificateReplySize]());
    rc = sec::GetCertificate(channel, reply.get());
    if (rc != BRELERR_Success)
        return rc;

    crypto::PublicKeyContext certificate;
    if (certificate.ImportCertificate(reply.get() + sec::kCertOffset, sec::GetU16(reply.get() + sec::kCertLengthOffset),
                                      crypto::kFormatDer)
        != 0) {
        TALVSRV_TRACE(2, "BrelSec_NegotiateEncryption: Certificate parse failed,returning BRELERR_AccessDenied (%d)\n",
                      BRELERR_AccessDenied);
        return BRELERR_AccessDenied;
    }
    // Not final on its own: -25 and -26 are only traced here, and AcceptControllerCertificate then
    // decides by the pinned fingerprint. Any other nonzero result is refused there.
    const TALVSRV_RC validation = certificate.ValidateCertificate();
    if (validation == -25)
        TALVSRV_TRACE(4, "BrelSec_NegotiateEncryption: Certificate is self-signed and can't be validated\n");
    else if (validation == -26)
        TALVSRV_TRACE(4, "BrelSec_NegotiateEncryption: Default Velm certificate can't be validated\n");
    else if (validation != 0)
        TALVSRV_TRACE(2, "BrelSec_NegotiateEncryption: Unable to validate certificate: %s\n",
                      GetResultCodeMessage(validation));
    rc = sec::AcceptControllerCertificate(certificate, validation);
    if (rc != BRELERR_Success)
        return rc;

    // The whole nonce field is sent, so it is cleared first; otherwise bytes beyond the kNonceSize
    // random ones could carry over from an earlier negotiation.
    sec::Wipe(state->SendNonce, sizeof(state->SendNonce));
    if (crypto::RandomBytes(state->SendNonce, sec::kNonceSize) != 0)
        return BRELERR_AccessDenied;
    // Only the ECDHE way takes the certificate reply, because the controller's ECDH key and
    // signature are read from it; the reply must therefore outlive this call.
    rc = ecdhe ? sec::KeyAgreementEcdhe(channel, *state, certificate, reply.get())
               : sec::KeyAgreementRsa(channel, *state, certificate);
    sec::Wipe(reply.get(), sec::kCertificateReplySize);
    if (rc == BRELERR_Success)
        TALVSRV_TRACE(8, "BrelSec_NegotiateEncryption: CHANNEL %p: %s key agreement done\n",
                      static_cast<void *>(channel), ecdhe ? "ECDHE" : "RSA");
    return rc;
}

}  // namespace talvsrv
