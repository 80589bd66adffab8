/*
 * Builds a Uuid from sixteen raw bytes and prints it as lower-case hex in narrow or wide
 * characters. The wide form is produced by FormatUuid and then widened, so the two cannot differ
 * in layout.
 */
#include "talvsrv/uuid.h"

#include <cstdio>
#include <cstring>
#include <cwchar>

namespace talvsrv {

// The three leading fields are copied in the machine's byte order: on a little-endian host, bytes
// 33 22 11 00 give a Data1 of 0x00112233 and print as "00112233".
Uuid Uuid::FromBytes(const std::uint8_t bytes[16])
{
    Uuid u;
    std::memcpy(&u.Data1, bytes, 4);
    std::memcpy(&u.Data2, bytes + 4, 2);
    std::memcpy(&u.Data3, bytes + 6, 2);
    std::memcpy(u.Data4, bytes + 8, 8);
    return u;
}

bool FormatUuid(const Uuid &u, char *buffer, std::size_t size, bool braces)
{
    if (!buffer || size == 0)
        return false;
    const std::size_t needed = (braces ? kUuidBracedTextLength : kUuidTextLength) + 1;
    // A buffer too small for the whole text and its NUL gets an empty string, not a truncated one.
    if (size < needed) {
        buffer[0] = '\0';
        return false;
    }
    std::snprintf(buffer, size, "%s%08x-%04x-%04x-%02x%02x-%02x%02x%02x%02x%02x%02x%s", braces ? "{" : "",
                  static_cast<unsigned>(u.Data1), static_cast<unsigned>(u.Data2), static_cast<unsigned>(u.Data3),
                  u.Data4[0], u.Data4[1], u.Data4[2], u.Data4[3], u.Data4[4], u.Data4[5], u.Data4[6], u.Data4[7],
                  braces ? "}" : "");
    return true;
}

// size counts wide characters, not bytes.
bool FormatUuidW(const Uuid &uuid, wchar_t *buffer, std::size_t size, bool braces)
{
    if (!buffer || size == 0)
        return false;
    char narrow[kUuidBracedTextLength + 1];
    if (!FormatUuid(uuid, narrow, sizeof(narrow), braces))
        return false;
    const std::size_t n = std::strlen(narrow);
    if (size < n + 1) {
        buffer[0] = L'\0';
        return false;
    }
    // Running up to and including n copies the terminator as well.
    for (std::size_t i = 0; i <= n; ++i)
        buffer[i] = static_cast<wchar_t>(static_cast<unsigned char>(narrow[i]));
    return true;
}

}  // namespace talvsrv
