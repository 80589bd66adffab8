// Obscured texts, base64 of: the text, then the scrambler's 32-bit check word (low byte first),
// then a random 4-byte mask; the text and check word are XORed with the mask, working back
// from the check word's end. The agent's scrambler uses the same layout. Only meant to keep a
// password from being read at a glance in memory or in the credentials file; no encryption.
#include <cstdlib>
#include <cstring>

#include "talvsrv/allocation.h"
#include "talvsrv/base64.h"
#include "talvsrv/credentials.h"
#include "talvsrv/scramblerconstants.h"

namespace talvsrv {

namespace {

constexpr std::size_t kCheckSize = 4;
constexpr std::size_t kMaskSize = 4;

std::uint8_t RandomNonZeroByte()
{
    for (;;) {
        const std::uint8_t b = static_cast<std::uint8_t>(std::rand() & 0xFF);
        if (b != 0)
            return b;
    }
}

// Combines bytes [0, n + 4) with the mask at n + 4, from the last check-value byte backwards.
void ApplyMask(std::uint8_t *bytes, std::size_t textLength)
{
    const std::uint8_t *mask = bytes + textLength + kCheckSize;
    const std::size_t last = textLength + kCheckSize - 1;
    for (std::size_t k = 0; k <= last; ++k)
        bytes[last - k] ^= mask[k % kMaskSize];
}

}  // namespace

char *ObscureString(const char *text)
{
    if (!text || !*text)
        return nullptr;
    const std::size_t n = std::strlen(text);
    const std::size_t total = n + kCheckSize + kMaskSize;
    auto *bytes = static_cast<std::uint8_t *>(MemAlloc(total));
    std::memcpy(bytes, text, n);
    const std::uint32_t check = ScramblerChecksum(bytes, n);
    for (std::size_t i = 0; i < kCheckSize; ++i)
        bytes[n + i] = static_cast<std::uint8_t>(check >> (8 * i));
    for (std::size_t i = 0; i < kMaskSize; ++i)
        bytes[n + kCheckSize + i] = RandomNonZeroByte();
    ApplyMask(bytes, n);
    char *encoded = Base64Encode(bytes, total, nullptr);
    SecureZero(bytes, total);
    MemFree(bytes);
    return encoded;
}

char *UnobscureString(const char *text)
{
    if (!text)
        return nullptr;
    std::size_t total = 0;
    std::uint8_t *bytes = Base64DecodeAlloc(text, std::strlen(text), &total);
    if (!bytes)
        return nullptr;
    char *clear = nullptr;
    if (total >= kCheckSize + kMaskSize) {
        const std::size_t n = total - kCheckSize - kMaskSize;
        ApplyMask(bytes, n);
        std::uint32_t stored = 0;
        for (std::size_t i = 0; i < kCheckSize; ++i)
            stored |= static_cast<std::uint32_t>(bytes[n + i]) << (8 * i);
        if (stored == ScramblerChecksum(bytes, n)) {
            clear = static_cast<char *>(MemAlloc(n + 1));
            std::memcpy(clear, bytes, n);
            clear[n] = '\0';
        }
    }
    SecureZero(bytes, total);
    MemFree(bytes);
    return clear;
}

void FreeObscuredString(char *text)
{
    if (!text)
        return;
    volatile char *p = text;
    while (*p) {
        *p = static_cast<char>(0xFF);
        ++p;
    }
    MemFree(text);
}

}  // namespace talvsrv
