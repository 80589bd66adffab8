/*
 * Formats bytes as text rows of an offset, sixteen hex cells and the same bytes as characters. A
 * null pointer or a zero count gives an empty list.
 */
#include "talvsrv/hexdump.h"

namespace talvsrv {

// offsetFormat must consume exactly one unsigned long long. With 20 bytes and firstOffset 0, the
// default format labels the rows 0000 and 0010, and the second row holds 4 bytes.
StringList HexDumpToString(const void *bytes, std::size_t count, std::uint64_t firstOffset, const char *offsetFormat)
{
    static const char kHex[] = "0123456789ABCDEF";
    if (!offsetFormat)
        offsetFormat = "%04llX: ";
    StringList lines;
    const std::uint8_t *p = static_cast<const std::uint8_t *>(bytes);
    if (!p)
        count = 0;
    for (std::size_t start = 0; start < count; start += 16) {
        const std::size_t n = count - start < 16 ? count - start : 16;
        String line = String::Format(offsetFormat, static_cast<unsigned long long>(firstOffset + start));
        // Both arrays have fixed widths and no terminator, so they are appended by size.
        char columns[16 * 3];
        char text[16];
        for (std::size_t i = 0; i < 16; ++i) {
            char *c = columns + i * 3;
            if (i < n) {
                // The dash before the ninth byte marks the middle of the row.
                c[0] = i == 8 ? '-' : ' ';
                c[1] = kHex[p[start + i] >> 4];
                c[2] = kHex[p[start + i] & 15];
                const std::uint8_t b = p[start + i];
                text[i] = b >= 0x20 && b < 0x7f ? static_cast<char>(b) : '.';
            } else {
                // Missing cells of a short last row are filled with spaces, which keeps the
                // character column aligned.
                c[0] = c[1] = c[2] = ' ';
                text[i] = ' ';
            }
        }
        line.Append(columns, sizeof(columns));
        line.Append("  ", 2);
        line.Append(text, sizeof(text));
        lines.Add(line);
    }
    return lines;
}

}  // namespace talvsrv
