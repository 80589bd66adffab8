#pragma once
// Checksum word of the reversible text scrambler: a 32-bit value that starts at the seed and
// takes each byte b of the text in order by h = h * multiplier + b (modulo 2^32). The library's
// obscured passwords (ObscureString) and the agent's scrambler both compute it here. The seed
// and the multiplier are values of this system's own choosing.
#include <cstddef>
#include <cstdint>

namespace talvsrv {
constexpr std::uint32_t kScramblerSeed = 0x7A3C5E91u;
constexpr std::uint32_t kScramblerMultiplier = 0x01000193u;

inline std::uint32_t ScramblerChecksum(const unsigned char *bytes, std::size_t count)
{
    std::uint32_t h = kScramblerSeed;
    for (std::size_t i = 0; i < count; ++i)
        h = h * kScramblerMultiplier + bytes[i];
    return h;
}
}  // namespace talvsrv
