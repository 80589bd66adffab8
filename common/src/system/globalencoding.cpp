// Base64 and the text scrambler of CGlobalCrypto.
#include "globalcrypto.h"

#include "cipherutil.h"

#include <talvsrv/scramblerconstants.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace {

// The index of a character is its six-bit value; base64Value states the same mapping by ranges, so
// the two must change together.
const char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Value of an alphabet character, -1 for any other byte.
int base64Value(unsigned char c)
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

enum class DecodeStatus { Ok, Invalid, TooSmall };

// Checks the whole source before the first byte is written, so an Invalid or TooSmall result
// leaves the destination untouched. The second pass relies on this and tests neither characters
// nor room again. A null destination serves as a size query.
DecodeStatus decodeBase64(unsigned char *dst, std::size_t dstSize, std::size_t *outLength,
                          const unsigned char *src, std::size_t srcLength)
{
    if (!src && srcLength != 0)
        return DecodeStatus::Invalid;
    // First pass: check the source and count its significant characters.
    std::size_t count = 0;
    std::size_t equals = 0;
    for (std::size_t i = 0; i < srcLength; ++i) {
        bool blanks = false;
        while (i < srcLength && src[i] == ' ') {
            ++i;
            blanks = true;
        }
        if (i == srcLength)
            break;  // blanks at the end are allowed
        // At least two bytes must remain, so src[i + 1] stays inside the source; a "\r" without
        // its "\n" falls through and is refused by base64Value.
        if (srcLength - i >= 2 && src[i] == '\r' && src[i + 1] == '\n')
            continue;  // the "\n" is skipped on the next round
        if (src[i] == '\n')
            continue;
        if (blanks)
            return DecodeStatus::Invalid;  // a blank inside a line
        if (src[i] == '=') {
            if (++equals > 2)
                return DecodeStatus::Invalid;
        } else {
            if (equals != 0 || base64Value(src[i]) < 0)
                return DecodeStatus::Invalid;
        }
        ++count;
    }
    if (count == 0) {
        *outLength = 0;
        return DecodeStatus::Ok;
    }
    // 6 bits per significant character, computed without overflow, less the padding.
    std::size_t needed = 6 * (count >> 3) + ((6 * (count & 7) + 7) >> 3);
    // For "QQ==" the four characters give 3 bytes, and the two "=" bring that down to 1; 12
    // characters without padding need 6 + 3 = 9.
    needed -= equals;
    if (!dst || dstSize < needed) {
        *outLength = needed;
        return DecodeStatus::TooSmall;
    }
    // Second pass: groups of four give three bytes, less one per "=".
    std::uint32_t bits = 0;
    int digits = 0;
    int groupEquals = 0;
    unsigned char *p = dst;
    for (std::size_t i = 0; i < srcLength; ++i) {
        const unsigned char c = src[i];
        if (c == '\r' || c == '\n' || c == ' ')
            continue;
        bits <<= 6;
        if (c == '=')
            ++groupEquals;
        else
            bits |= static_cast<std::uint32_t>(base64Value(c));
        // 24 bits are complete here. "QQ==" has gathered 0x410000 and two "=", so only the byte
        // 0x41 is written; "QUI=" gives 0x41 and 0x42.
        if (++digits == 4) {
            digits = 0;
            *p++ = static_cast<unsigned char>(bits >> 16);
            if (groupEquals <= 1)
                *p++ = static_cast<unsigned char>(bits >> 8);
            if (groupEquals <= 0)
                *p++ = static_cast<unsigned char>(bits);
            bits = 0;
            groupEquals = 0;
        }
    }
    *outLength = static_cast<std::size_t>(p - dst);
    return DecodeStatus::Ok;
}

}  // namespace

// On success *outLength is the text's length without the closing NUL; when the destination is null
// or too small it is the size needed with the NUL. Five bytes give 8 characters, so a size query
// reports 9 and a successful call 8.
int CGlobalCrypto::base64EncodeBuffer(unsigned char *dst, std::size_t dstSize, std::size_t *outLength,
                                      const unsigned char *src, std::size_t srcLength)
{
    if (!outLength)
        return -1;
    if (srcLength == 0) {
        *outLength = 0;
        return 0;
    }
    if (!src)
        return -1;
    std::size_t n = srcLength / 3 + (srcLength % 3 != 0);
    // Keeps n * 4 + 1 from wrapping; the largest size_t marks a source too long to encode, and
    // base64Encode checks for it.
    if (n > (static_cast<std::size_t>(-1) - 1) / 4) {
        *outLength = static_cast<std::size_t>(-1);
        return -1;
    }
    n *= 4;
    if (!dst || dstSize < n + 1) {
        *outLength = n + 1;
        return -1;
    }
    unsigned char *p = dst;
    std::size_t i = 0;
    for (; i + 3 <= srcLength; i += 3) {
        const std::uint32_t v = (std::uint32_t(src[i]) << 16) | (std::uint32_t(src[i + 1]) << 8) | src[i + 2];
        *p++ = kAlphabet[(v >> 18) & 0x3f];
        *p++ = kAlphabet[(v >> 12) & 0x3f];
        *p++ = kAlphabet[(v >> 6) & 0x3f];
        *p++ = kAlphabet[v & 0x3f];
    }
    // One or two bytes remain, and the missing ones count as zero bits: "A" becomes "QQ==" and
    // "AB" becomes "QUI=".
    if (i < srcLength) {
        const bool two = i + 1 < srcLength;
        const std::uint32_t v = (std::uint32_t(src[i]) << 16) | (two ? std::uint32_t(src[i + 1]) << 8 : 0);
        *p++ = kAlphabet[(v >> 18) & 0x3f];
        *p++ = kAlphabet[(v >> 12) & 0x3f];
        *p++ = two ? kAlphabet[(v >> 6) & 0x3f] : '=';
        *p++ = '=';
    }
    *p = 0;
    *outLength = static_cast<std::size_t>(p - dst);
    return 0;
}

int CGlobalCrypto::base64DecodeBuffer(unsigned char *dst, std::size_t dstSize, std::size_t *outLength,
                                      const unsigned char *src, std::size_t srcLength)
{
    if (!outLength)
        return -1;
    const DecodeStatus status = decodeBase64(dst, dstSize, outLength, src, srcLength);
    if (status == DecodeStatus::Invalid)
        *outLength = 0;
    return status == DecodeStatus::Ok ? 0 : -1;
}

// The caller owns the result and releases it with std::free. An empty source gives nullptr, not an
// empty string, because the size query leaves needed at 0.
char *CGlobalCrypto::base64Encode(const unsigned char *src, std::size_t length, const char *prefix)
{
    std::size_t needed = 0;
    base64EncodeBuffer(nullptr, 0, &needed, src, length);
    if (needed == 0 || needed == static_cast<std::size_t>(-1))
        return nullptr;
    const std::size_t prefixLength = prefix ? std::strlen(prefix) : 0;
    if (prefixLength > static_cast<std::size_t>(-1) - needed - 1)
        return nullptr;
    char *out = static_cast<char *>(std::malloc(needed + 1 + prefixLength));
    if (!out)
        return nullptr;
    if (prefixLength)
        std::memcpy(out, prefix, prefixLength);
    std::size_t written = 0;
    if (base64EncodeBuffer(reinterpret_cast<unsigned char *>(out + prefixLength), needed + 1, &written,
                           src, length)
        != 0) {
        std::free(out);
        return nullptr;
    }
    return out;
}

// The caller frees the result with std::free. No NUL is added behind the bytes, so their number
// comes from outLength, which is set only on success.
unsigned char *CGlobalCrypto::base64Decode(const char *src, std::size_t length, std::size_t *outLength)
{
    std::size_t needed = 0;
    const auto *in = reinterpret_cast<const unsigned char *>(src);
    if (decodeBase64(nullptr, 0, &needed, in, length) == DecodeStatus::Invalid)
        return nullptr;
    // One byte more than needed, so that an empty result is a real buffer too.
    auto *out = static_cast<unsigned char *>(std::malloc(needed + 1));
    if (!out)
        return nullptr;
    std::size_t written = 0;
    if (decodeBase64(out, needed + 1, &written, in, length) != DecodeStatus::Ok) {
        std::free(out);
        return nullptr;
    }
    if (outLength)
        *outLength = written;
    return out;
}

// ---------------------------------------------------------------------------------------
// Scrambler

int CGlobalCrypto::randomByte()
{
    int value;
    // A zero low byte is drawn again, because XOR with 0 would leave a text byte unchanged. The
    // whole value is returned, so the caller masks it with 0xff.
    do {
        value = std::rand();
    } while ((value & 0xff) == 0);
    return value;
}

// Lays out the text, a four-byte checksum (low byte first) and four mask bytes, masks all but the
// last four, and encodes the whole as Base64. "abc" fills 11 bytes: text at 0 to 2, checksum at 3
// to 6, mask at 7 to 10, which encode to 16 characters. Null or empty text gives nullptr.
char *CGlobalCrypto::obfuscateString(const char *text)
{
    if (!text || !*text)
        return nullptr;
    const std::size_t n = std::strlen(text);
    if (n > static_cast<std::size_t>(-1) - 8)
        return nullptr;
    auto *work = static_cast<unsigned char *>(std::malloc(n + 8));
    if (!work)
        return nullptr;
    std::memcpy(work, text, n);
    const std::uint32_t sum = talvsrv::ScramblerChecksum(work, n);
    for (int i = 0; i < 4; ++i)
        work[n + i] = static_cast<unsigned char>(sum >> (8 * i));
    for (int i = 0; i < 4; ++i)
        work[n + 4 + i] = static_cast<unsigned char>(randomByte() & 0xff);
    // Counting back from byte n+3 (distance 0), byte at distance k takes mask byte k mod 4.
    for (std::size_t k = 0; k <= n + 3; ++k)
        work[n + 3 - k] ^= work[n + 4 + (k % 4)];
    char *encoded = base64Encode(work, n + 8);
    wipeBytes(work, n + 8);
    std::free(work);
    return encoded;
}

// Undoes the scrambling with the mask bytes at the end of the decoded buffer. Returns
// NUL-terminated text for the caller to free, or nullptr when the decoding, the length or the
// checksum fails.
char *CGlobalCrypto::deobfuscateString(const char *text)
{
    if (!text)
        return nullptr;
    std::size_t length = 0;
    unsigned char *buf = base64Decode(text, std::strlen(text), &length);
    if (!buf)
        return nullptr;
    // Checksum and mask alone take 8 bytes; with fewer, the unsigned length - 8 below would wrap.
    if (length < 8) {
        std::free(buf);
        return nullptr;
    }
    // Here length is n + 8, so length - 5 is the n + 3 from which the mask was applied; a second
    // XOR with the same byte restores each value.
    for (std::size_t k = 0; k <= length - 5; ++k)
        buf[length - 5 - k] ^= buf[length - 4 + (k % 4)];
    std::uint32_t stored = 0;
    for (int i = 0; i < 4; ++i)
        stored |= std::uint32_t(buf[length - 8 + i]) << (8 * i);
    // Must come after stored is read: it clears the checksum and mask, and the zero at length - 8
    // ends the text as a C string.
    std::memset(buf + length - 8, 0, 8);
    if (talvsrv::ScramblerChecksum(buf, length - 8) != stored) {
        wipeBytes(buf, length);
        std::free(buf);
        return nullptr;
    }
    return reinterpret_cast<char *>(buf);
}

QString CGlobalCrypto::obfuscateString(const QString &text)
{
    QByteArray bytes = text.toUtf8();
    char *scrambled = obfuscateString(bytes.constData());
    // Wiped before the result is looked at, so the UTF-8 copy is cleared on failure too.
    wipeByteArray(bytes);
    if (!scrambled)
        return QString();
    const QString result = QString::fromLatin1(scrambled);
    std::free(scrambled);
    return result;
}

QString CGlobalCrypto::deobfuscateString(const QString &scrambled)
{
    const QByteArray bytes = scrambled.toLatin1();
    char *plain = deobfuscateString(bytes.constData());
    if (!plain)
        return QString();
    const QString result = QString::fromUtf8(plain);
    // The QString holds its own copy by now, so the decoded buffer can be cleared before it is
    // freed.
    wipeBytes(plain, std::strlen(plain));
    std::free(plain);
    return result;
}
