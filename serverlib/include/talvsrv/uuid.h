#pragma once
// UUID text in the layout of a GUID structure.
#include <cstddef>
#include <cstdint>

namespace talvsrv {

// GUID layout of 16 bytes: one 32-bit field, two 16-bit fields and eight single bytes, taken
// in host byte order.
struct Uuid
{
    std::uint32_t Data1 = 0;
    std::uint16_t Data2 = 0;
    std::uint16_t Data3 = 0;
    std::uint8_t Data4[8] = {};

    static Uuid FromBytes(const std::uint8_t bytes[16]);
};

// Characters of a formatted UUID without and with braces (the terminating NUL not counted).
constexpr std::size_t kUuidTextLength = 36;
constexpr std::size_t kUuidBracedTextLength = 38;

// Lower-case "xxxxxxxx-xxxx-xxxx-xxxx-xxxxxxxxxxxx", inside "{" "}" when `braces` is set.
// False (and an empty text when size > 0) when the buffer cannot hold the text and its NUL.
bool FormatUuid(const Uuid &uuid, char *buffer, std::size_t size, bool braces);
bool FormatUuidW(const Uuid &uuid, wchar_t *buffer, std::size_t size, bool braces);

}  // namespace talvsrv
