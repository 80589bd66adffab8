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

// Bit text to words, right to left: the text's last character is bit 0 of words[0], 32 bits a
// word; "0" means clear, anything else set; bits past the text's first character stay clear.
void WordsFromBitText(const String &text, std::uint32_t *words, std::size_t count);
// The reverse: writes "1" or "0" from the end of `text` backwards, 32 characters per word,
// until the start of the text (or the end of the words).
void BitTextFromWords(const std::uint32_t *words, std::size_t count, String &text);

}  // namespace talvsrv
