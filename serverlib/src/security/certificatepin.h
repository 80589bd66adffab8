#pragma once
// First-use pinning of a controller certificate that does not verify: its SHA-256 fingerprint
// is kept in an owner-only pin file; the first certificate is pinned (a notice at the road's
// first-use level), later only that one is accepted (a changed one: an ERROR notice naming both
// fingerprints). Used by the channel security and by the TLS socket's pinned road.
#include <cstddef>
#include <cstdint>

namespace talvsrv {
namespace sec {

constexpr std::size_t kFingerprintHex = 64;

struct PinRoad
{
    const char *pinFile;  // fixed path, resolved through the library's path seam
    const char *prefix;   // of the notices
    int firstUseLevel;    // notice level of a first-use pin (4 warning, 8 information)
};

// Lower-case hexadecimal SHA-256 of the DER bytes.
bool FingerprintOfDer(const std::uint8_t *der, std::size_t size, char (&hex)[kFingerprintHex + 1]);
// True when `fingerprint` is the pinned one, or was pinned now because no pin existed.
bool AcceptPinnedFingerprint(const PinRoad &road, const char *fingerprint, const char *kind);

}  // namespace sec
}  // namespace talvsrv
