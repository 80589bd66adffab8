#pragma once
// Standard base64 (A-Z, a-z, 0-9, "+", "/", "=" padding, no line breaks when encoding).
#include <cstddef>
#include <cstdint>

namespace talvsrv {

// New NUL-terminated text (free with MemFree): `prefix` (may be null) followed by the base64
// text of the bytes; null for count 0.
char *Base64Encode(const void *bytes, std::size_t count, const char *prefix);

// Decodes `textLength` characters of `text`. Blanks are allowed only directly before a line
// end (LF or CR LF); any other blank, byte outside the alphabet, more than two "=", data after
// "=" or padding that does not complete a group makes it fail with -1. With no output buffer,
// or one smaller than the decoded length, stores that length in *outLength and returns -1 (the
// way to ask for the size). Text without data gives length 0 and 0. On success stores the
// length and returns 0.
int Base64Decode(std::uint8_t *out, std::size_t outSize, std::size_t *outLength, const char *text,
                 std::size_t textLength);

// Decodes into a new buffer (free with MemFree); null when the text holds no data or is invalid.
std::uint8_t *Base64DecodeAlloc(const char *text, std::size_t textLength, std::size_t *outLength);

}  // namespace talvsrv
