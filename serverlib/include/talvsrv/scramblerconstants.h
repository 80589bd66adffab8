#pragma once
// Checksum parameters of the reversible text scrambler. The agent's scrambler and the
// library's obscured passwords use the same pair, so a text scrambled on one side
// unscrambles on the other. These are values of this system's own choosing.
#include <cstdint>

namespace talvsrv {
constexpr std::uint32_t kScramblerSeed = 0x7A3C5E91u;
constexpr std::uint32_t kScramblerMultiplier = 0x01000193u;
}  // namespace talvsrv
