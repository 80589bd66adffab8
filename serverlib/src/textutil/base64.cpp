/*
 * Converts bytes to Base64 text and back. Decoding takes two passes: Examine validates the whole
 * text and computes the decoded length, then a second loop writes the bytes, so invalid text or a
 * short buffer leaves the output untouched. Base64DecodeAlloc runs the same routine twice, first
 * to learn the size and then to fill its own buffer. Returned buffers come from MemAlloc and
 * belong to the caller.
 */
#include "talvsrv/base64.h"

#include <cstring>

#include "talvsrv/allocation.h"

namespace talvsrv {

namespace {

const char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// 0..63 for alphabet characters, -1 otherwise.
int ValueOf(unsigned char c)
{
    if (c >= 'A' && c <= 'Z')
        return c - 'A';
    if (c >= 'a' && c <= 'z')
        return c - 'a' + 26;
    if (c >= '0' && c <= '9')
        return c - '0' + 52;
    if (c == '+')
        return 62;
    if (c == '/')
        return 63;
    return -1;
}

bool IsBlank(unsigned char c) { return c == ' ' || c == '\t'; }

// Checks the whole text; gives the decoded length. False for invalid text.
bool Examine(const char *text, std::size_t length, std::size_t *decoded)
{
    std::size_t data = 0;  // alphabet characters
    std::size_t pads = 0;
    for (std::size_t i = 0; i < length; ++i) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        // Blanks are accepted just before LF or CR LF. Blanks inside a line, or at the end of a
        // text with no line break after them, make it invalid.
        if (IsBlank(c)) {
            // Only trailing blanks of a line: the next non-blank must end the line.
            std::size_t j = i + 1;
            while (j < length && IsBlank(static_cast<unsigned char>(text[j])))
                ++j;
            if (j < length && text[j] == '\n') {
                i = j;
                continue;
            }
            if (j + 1 < length && text[j] == '\r' && text[j + 1] == '\n') {
                i = j + 1;
                continue;
            }
            return false;
        }
        if (c == '\n')
            continue;
        // A CR counts as a line break only together with the LF after it.
        if (c == '\r') {
            if (i + 1 < length && text[i + 1] == '\n') {
                ++i;
                continue;
            }
            return false;
        }
        if (c == '=') {
            if (++pads > 2)
                return false;
            continue;
        }
        // A data character after padding is refused, so '=' can be followed by nothing but more
        // padding and line breaks.
        if (c > 127 || ValueOf(c) < 0 || pads > 0)
            return false;
        ++data;
    }
    // Unpadded text is accepted too: "TWE" has 3 data characters and gives 3 * 6 / 8 = 2 bytes,
    // and "TWE=" gives 4 * 6 / 8 - 1 = 2 as well.
    if (pads > 0) {
        // Padding completes the last group of four; anything else would make the length
        // reported below disagree with the bytes the data characters carry.
        if (data % 4 + pads != 4)
            return false;
    }
    *decoded = ((data + pads) * 6) / 8 - pads;
    return true;
}

}  // namespace

// Returns NUL-terminated text with the optional prefix in front, or nullptr when there are no
// bytes to encode.
char *Base64Encode(const void *bytes, std::size_t count, const char *prefix)
{
    if (count == 0 || !bytes)
        return nullptr;
    const std::size_t prefixLength = prefix ? std::strlen(prefix) : 0;
    // Each started group of three bytes takes four characters: 4 bytes give (4 + 2) / 3 * 4 = 8.
    const std::size_t textLength = (count + 2) / 3 * 4;
    char *out = static_cast<char *>(MemAlloc(prefixLength + textLength + 1));
    if (prefixLength)
        std::memcpy(out, prefix, prefixLength);
    const unsigned char *in = static_cast<const unsigned char *>(bytes);
    char *p = out + prefixLength;
    std::size_t i = 0;
    for (; i + 2 < count; i += 3) {
        const unsigned v = (in[i] << 16) | (in[i + 1] << 8) | in[i + 2];
        *p++ = kAlphabet[(v >> 18) & 63];
        *p++ = kAlphabet[(v >> 12) & 63];
        *p++ = kAlphabet[(v >> 6) & 63];
        *p++ = kAlphabet[v & 63];
    }
    // One or two bytes remain. The missing low bytes stay zero in v, and '=' stands in for each
    // character that would carry none of the input.
    if (i < count) {
        unsigned v = in[i] << 16;
        if (i + 1 < count)
            v |= in[i + 1] << 8;
        *p++ = kAlphabet[(v >> 18) & 63];
        *p++ = kAlphabet[(v >> 12) & 63];
        *p++ = i + 1 < count ? kAlphabet[(v >> 6) & 63] : '=';
        *p++ = '=';
    }
    *p = '\0';
    return out;
}

// Returns 0 on success and -1 on failure. When the text is valid but out is null or too small,
// outLength still receives the needed size, which lets a caller ask for it first.
int Base64Decode(std::uint8_t *out, std::size_t outSize, std::size_t *outLength, const char *text,
                 std::size_t textLength)
{
    if (!text && textLength)
        return -1;
    std::size_t decoded = 0;
    if (!Examine(text, textLength, &decoded))
        return -1;
    bool anyData = false;
    for (std::size_t i = 0; i < textLength && !anyData; ++i)
        anyData = ValueOf(static_cast<unsigned char>(text[i])) >= 0;
    // Empty text or bare line breaks succeed with length 0, even without an output buffer.
    if (!anyData) {
        if (outLength)
            *outLength = 0;
        return 0;
    }
    if (!out || outSize < decoded) {
        if (outLength)
            *outLength = decoded;
        return -1;
    }
    std::size_t written = 0;
    unsigned accumulator = 0;
    int bits = 0;
    for (std::size_t i = 0; i < textLength && written < decoded; ++i) {
        const int v = ValueOf(static_cast<unsigned char>(text[i]));
        if (v < 0) {
            if (text[i] == '=')
                break;
            continue;  // blanks, CR, LF
        }
        // Six bits enter per character and a byte leaves once eight are held. For "TWE=", 19 and
        // 22 make 1238, whose upper bits give 77 ('M') with 6 left over in four bits; adding 4
        // makes 388, which gives 97 ('a').
        accumulator = (accumulator << 6) | static_cast<unsigned>(v);
        bits += 6;
        if (bits >= 8) {
            bits -= 8;
            out[written++] = static_cast<std::uint8_t>(accumulator >> bits);
            accumulator &= (1u << bits) - 1;
        }
    }
    if (outLength)
        *outLength = written;
    return 0;
}

std::uint8_t *Base64DecodeAlloc(const char *text, std::size_t textLength, std::size_t *outLength)
{
    std::size_t length = 0;
    // The sizing call passes no buffer, so for text with data it fails by design and reports the
    // length. A return of 0 here means there was nothing to decode.
    if (Base64Decode(nullptr, 0, &length, text, textLength) == 0 || length == 0)
        return nullptr;  // no data, or invalid (which leaves the length at 0)
    std::uint8_t *out = static_cast<std::uint8_t *>(MemAlloc(length));
    std::size_t got = 0;
    if (Base64Decode(out, length, &got, text, textLength) != 0) {
        MemFree(out);
        return nullptr;
    }
    if (outLength)
        *outLength = got;
    return out;
}

}  // namespace talvsrv
