#pragma once
// Case conversion and bit texts.
#include <cstddef>
#include <cstdint>

#include "talvsrv/textstring.h"

namespace talvsrv {

// In place with the standard character-case functions; return the text.
char *StringToUpper(char *text);
char *StringToLower(char *text);
wchar_t *StringToUpperW(wchar_t *text);
wchar_t *StringToLowerW(wchar_t *text);

// Reads 32 bits per word from the end of the text backwards: bit 0 of words[0] is the last
// character; "0" clears a bit, any other character sets it; bits beyond the start are cleared.
void WordsFromBitText(const String &text, std::uint32_t *words, std::size_t count);
// The reverse: writes "1" or "0" from the end of `text` backwards, 32 characters per word,
// until the start of the text (or the end of the words).
void BitTextFromWords(const std::uint32_t *words, std::size_t count, String &text);

}  // namespace talvsrv
