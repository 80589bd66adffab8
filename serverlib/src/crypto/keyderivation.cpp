// Key derivations: a plain copy of the secret, and the traffic-key derivation of the controller
// channel (NIST SP 800-108 in counter mode, one round of HMAC-SHA-512).
#include <cstring>

#include "cryptointernal.h"
#include "talvsrv/cryptoconstants.h"
#include "talvsrv/cryptolib.h"
#include "talvsrv/symmetrickey.h"

namespace talvsrv {
namespace crypto {

namespace {

constexpr std::size_t kSp800108OutputLength = 32;
constexpr std::size_t kSha384Size = 48;
constexpr std::size_t kSha512Size = 64;
// counter (4) + label + zero byte + context + output length in bits (4)
constexpr std::size_t kFixedInputLength = 4 + kKdfLabelLength + 1 + kKdfContextLength + 4;
static_assert(kFixedInputLength == 31, "the derivation's fixed input has 31 bytes");

void PutU32LittleEndian(std::uint8_t *p, std::uint32_t value)
{
    // Least significant byte first whatever the host's byte order, so 512 (0x200) is stored as 00
    // 02 00 00.
    p[0] = static_cast<std::uint8_t>(value);
    p[1] = static_cast<std::uint8_t>(value >> 8);
    p[2] = static_cast<std::uint8_t>(value >> 16);
    p[3] = static_cast<std::uint8_t>(value >> 24);
}

// The first 32 bytes of HMAC-SHA-512(key = SHA-384(secret), fixed input) into `out`.
TALVSRV_RC KeyDerivation(const void *secret, std::size_t length, std::uint8_t *out)
{
    std::uint8_t hmacKey[kSha384Size];
    std::uint8_t input[kFixedInputLength];
    std::uint8_t mac[kSha512Size];
    std::uint8_t *p = input;
    // The block counter. One HMAC round gives 64 bytes, more than the 32 needed, so the counter
    // stays at 1.
    PutU32LittleEndian(p, 1);
    p += 4;
    std::memcpy(p, kKdfLabel, kKdfLabelLength);
    p += kKdfLabelLength;
    *p++ = 0;
    std::memcpy(p, kKdfContext, kKdfContextLength);
    p += kKdfContextLength;
    // The length field states the HMAC's full 512 bits although only 32 bytes are kept. It is part
    // of the MAC input, so writing 256 here would change the derived keys.
    PutU32LittleEndian(p, static_cast<std::uint32_t>(kSha512Size * 8));

    TALVSRV_RC rc = ComputeDigest(kAlgSha384, secret, length, hmacKey, sizeof(hmacKey));
    if (rc == 0)
        rc = ComputeDigest(kAlgSha512 | kModeHmac, input, sizeof(input), mac, sizeof(mac), hmacKey, sizeof(hmacKey));
    if (rc == 0)
        std::memcpy(out, mac, kSp800108OutputLength);
    // Reached on failure as well as success, so no path leaves the intermediate key material on
    // the stack.
    WipeBytes(hmacKey, sizeof(hmacKey), 0xFF);
    WipeBytes(input, sizeof(input), 0xFF);
    WipeBytes(mac, sizeof(mac), 0xFF);
    return rc;
}

}  // namespace

TALVSRV_RC DeriveSymmetricKey(std::uint32_t derivation, const void *secret, std::size_t length, SymmetricKey &key)
{
    // The key object must already have its length, because that length decides how much is
    // derived.
    const std::size_t outLength = key.GetLength();
    if (outLength == 0)
        return -20;
    if (!secret && length)
        return -2;
    std::uint8_t work[SymmetricKey::kMaxLength] = {};
    TALVSRV_RC rc;
    switch (derivation) {
    case kDerivationCopy:
        // A short secret is zero-padded and a long one cut: for a 32-byte key, 5 secret bytes are
        // followed by 27 zeros, and of 48 bytes the first 32 are used.
        if (length)
            std::memcpy(work, secret, length < outLength ? length : outLength);
        rc = 0;
        break;
    case kDerivationSp800108:
        // KeyDerivation writes exactly 32 bytes, so a key of another length is refused with -17.
        rc = outLength == kSp800108OutputLength ? KeyDerivation(secret, length, work) : -17;
        break;
    default:
        rc = -19;
        break;
    }
    if (rc == 0)
        rc = key.Import(work, outLength);
    WipeBytes(work, sizeof(work), 0xFF);
    return rc;
}

}  // namespace crypto
}  // namespace talvsrv
