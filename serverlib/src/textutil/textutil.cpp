/*
 * Changes the case of C strings in place and converts between text of binary digits and arrays of
 * 32-bit words. In the bit text the last character is bit 0 of word 0, so both conversions count
 * from the end.
 */
#include "talvsrv/textutil.h"

#include <cctype>
#include <cwctype>

namespace talvsrv {

char *StringToUpper(char *text)
{
    // toupper is defined for unsigned char values and EOF, so a negative char must be cast first.
    // A null text is returned as it is.
    for (char *p = text; p && *p; ++p)
        *p = static_cast<char>(std::toupper(static_cast<unsigned char>(*p)));
    return text;
}

char *StringToLower(char *text)
{
    for (char *p = text; p && *p; ++p)
        *p = static_cast<char>(std::tolower(static_cast<unsigned char>(*p)));
    return text;
}

wchar_t *StringToUpperW(wchar_t *text)
{
    for (wchar_t *p = text; p && *p; ++p)
        *p = static_cast<wchar_t>(std::towupper(static_cast<wint_t>(*p)));
    return text;
}

wchar_t *StringToLowerW(wchar_t *text)
{
    for (wchar_t *p = text; p && *p; ++p)
        *p = static_cast<wchar_t>(std::towlower(static_cast<wint_t>(*p)));
    return text;
}

// "101" gives 5 in words[0]. Characters other than '0' count as set, and bits beyond the text are
// zero.
void WordsFromBitText(const String &text, std::uint32_t *words, std::size_t count)
{
    const std::uint64_t length = text.Length();
    for (std::size_t w = 0; w < count; ++w) {
        std::uint32_t value = 0;
        for (unsigned bit = 0; bit < 32; ++bit) {
            const std::uint64_t fromEnd = static_cast<std::uint64_t>(w) * 32 + bit;
            if (fromEnd < length && text[static_cast<std::uint32_t>(length - 1 - fromEnd)] != '0')
                value |= 1u << bit;
        }
        words[w] = value;
    }
}

// The text's current length decides how many digits are written. Characters in front of the last
// count * 32 stay untouched.
void BitTextFromWords(const std::uint32_t *words, std::size_t count, String &text)
{
    const std::uint64_t length = text.Length();
    if (length == 0 || count == 0)
        return;
    char *chars = text.Data();
    const std::uint64_t bits = static_cast<std::uint64_t>(count) * 32;
    for (std::uint64_t fromEnd = 0; fromEnd < length && fromEnd < bits; ++fromEnd) {
        const bool set = (words[fromEnd / 32] >> (fromEnd % 32)) & 1u;
        chars[length - 1 - fromEnd] = set ? '1' : '0';
    }
}

}  // namespace talvsrv
