#pragma once
// The controller access library's crypto layer (namespace talvsrv::crypto), over the host's
// OpenSSL loaded at run time (talvsrv/opensslapi.h). Objects: MsgDigest (digests and HMAC),
// SymmetricKey, SymmetricCipher (AES-256 CBC and GCM), ECDH (P-384) and PublicKeyContext
// (certificates and key pairs, talvsrv/pkcontext.h).
//
// Algorithm identifiers are one u32: (size in bits << 16) + (mode << 8) + family.
// Operations return TALVSRV_RC codes (talvsrv/resultcode.h).
#include <cstddef>
#include <cstdint>

#include "talvsrv/resultcode.h"

namespace talvsrv {
namespace crypto {

// Families (low byte of an identifier).
constexpr std::uint32_t kFamilyDigest = 2;
constexpr std::uint32_t kFamilySymmetric = 3;
constexpr std::uint32_t kFamilyRsa = 4;
constexpr std::uint32_t kFamilyEcKey = 5;
constexpr std::uint32_t kFamilyEcdh = 6;
constexpr std::uint32_t kFamilyDerivation = 8;

constexpr std::uint32_t kAlgMd5 = 0x00800001;  // only reported as a certificate's signature digest
constexpr std::uint32_t kAlgSha1 = 0x00A00002;
constexpr std::uint32_t kAlgSha256 = 0x01000002;
constexpr std::uint32_t kAlgSha384 = 0x01800002;
constexpr std::uint32_t kAlgSha512 = 0x02000002;
constexpr std::uint32_t kModeHmac = 0x00000100;  // added to a digest identifier: HMAC with it
constexpr std::uint32_t kAlgAes256Cbc = 0x01000103;
constexpr std::uint32_t kAlgAes256Gcm = 0x01000203;  // mode 2 = GCM; any other mode = CBC
constexpr std::uint32_t kAlgRsa1024 = 0x04000004;
constexpr std::uint32_t kAlgRsa2048 = 0x08000004;
constexpr std::uint32_t kAlgRsa4096 = 0x10000004;
constexpr std::uint32_t kAlgEcP384 = 0x01808005;
constexpr std::uint32_t kAlgEcdhP384 = 0x01808006;
constexpr std::uint32_t kDerivationCopy = 0x00000108;
// NIST SP 800-108 counter mode, HMAC-SHA-512 keyed with SHA-384 of the secret, one round,
// label and context from talvsrv/cryptoconstants.h; the output must be 32 bytes.
constexpr std::uint32_t kDerivationSp800108 = 0x00000208;

constexpr std::uint32_t AlgorithmFamily(std::uint32_t id) { return id & 0xFF; }
constexpr std::uint32_t AlgorithmMode(std::uint32_t id) { return (id >> 8) & 0xFF; }
constexpr std::uint32_t AlgorithmBits(std::uint32_t id) { return id >> 16; }

// Loads OpenSSL once per process. 0 when the crypto layer is ready, else -1 (logged). Every
// object below calls it itself; callers that only need to know whether crypto is available
// call it directly.
TALVSRV_RC Initialize();
bool IsReady();
// "openssl".
const char *GetProviderName();

// `count` random bytes from OpenSSL's generator, drawn under the crypto mutex. -1 when the
// layer is not ready or the generator fails (the buffer is then unspecified).
TALVSRV_RC RandomBytes(void *buffer, std::size_t count);

// One-shot digest of `data`, or HMAC when `key` is not null. -1 when the layer is not ready,
// else the result of MsgDigest::Finish.
TALVSRV_RC ComputeDigest(std::uint32_t algorithm, const void *data, std::size_t length, void *out,
                         std::size_t outSize, const void *key = nullptr, std::size_t keyLength = 0);

class SymmetricKey;
// Derives the key's bytes (its GetLength()) from `secret`: kDerivationCopy takes the first bytes
// (zero-filled when the secret is shorter); kDerivationSp800108 needs a 32-byte key (-17
// otherwise). Other derivations -19; a key without algorithm -20. The key is only changed on
// success; every intermediate value is wiped.
TALVSRV_RC DeriveSymmetricKey(std::uint32_t derivation, const void *secret, std::size_t length,
                              SymmetricKey &key);

// Drains OpenSSL's error queue; every entry is logged as "<prefix>: <text>".
void LogOpenSSLErrors(const char *prefix);

}  // namespace crypto
}  // namespace talvsrv
