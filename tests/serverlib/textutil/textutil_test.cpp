/*
 * Checks in-place case conversion and the conversion between texts of "0" and "1" and arrays of
 * 32-bit words, where the last character is bit 0 of the first word.
 */
#include "talvsrv/textutil.h"

#include <gtest/gtest.h>

#include <string>

using namespace talvsrv;

TEST(TextUtil, CaseConversionInPlace)
{
    char text[] = "MiXed-Case 123";
    EXPECT_STREQ(StringToUpper(text), "MIXED-CASE 123");
    EXPECT_STREQ(StringToLower(text), "mixed-case 123");
    wchar_t wide[] = L"AbC";
    EXPECT_EQ(std::wstring(StringToUpperW(wide)), L"ABC");
    EXPECT_EQ(std::wstring(StringToLowerW(wide)), L"abc");
}

TEST(TextUtil, BitTextReadsFromTheEnd)
{
    // Filled with a pattern so that a word left unwritten would show.
    std::uint32_t words[2] = {0xdeadbeef, 0xdeadbeef};
    WordsFromBitText(String("1x0011"), words, 2);
    EXPECT_EQ(words[0], 0x33u);  // last character is bit 0; any non-"0" sets a bit
    EXPECT_EQ(words[1], 0u);     // beyond the start of the text

    // The last 32 characters end in 101 and give 5; the first three, "100", go to the second word
    // and give 4.
    std::string bits = std::string("1") + std::string(31, '0') + "101";  // 35 characters
    WordsFromBitText(String(bits.c_str()), words, 2);
    EXPECT_EQ(words[0], 0x5u);
    EXPECT_EQ(words[1], 0x4u);
}

TEST(TextUtil, BitTextFromWordsFillsTheStringBackwards)
{
    const std::uint32_t words[2] = {0x80000005u, 0x1u};
    String text(std::string(36, '?').c_str());
    BitTextFromWords(words, 2, text);
    EXPECT_STREQ(text.Text(), "000110000000000000000000000000000101");
    String shortText("????");
    BitTextFromWords(words, 2, shortText);
    EXPECT_STREQ(shortText.Text(), "0101");
    std::uint32_t back[2];
    WordsFromBitText(text, back, 2);
    EXPECT_EQ(back[0], words[0]);
    EXPECT_EQ(back[1], words[1]);
}
