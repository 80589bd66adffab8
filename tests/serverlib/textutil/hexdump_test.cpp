/*
 * Checks the text layout of the hex dump, which gives one list entry for up to sixteen bytes:
 * offset, hex columns with a dash in the middle, and characters with dots for unprintable ones.
 */
#include "talvsrv/hexdump.h"

#include <gtest/gtest.h>

#include <string>

using namespace talvsrv;

TEST(HexDump, LinesOfSixteenBytesWithCharacters)
{
    const std::string bytes = std::string("ABCDEFGH\x01\x7f\x80xyz\n\t") + "tail";
    StringList lines = HexDumpToString(bytes.data(), bytes.size());
    ASSERT_EQ(lines.Count(), 2u);
    EXPECT_STREQ(lines.At(0).Text(), "0000:  41 42 43 44 45 46 47 48-01 7F 80 78 79 7A 0A 09  ABCDEFGH...xyz..");
    EXPECT_STREQ(lines.At(1).Text(),
                 "0010:  74 61 69 6C                                      tail            ");
}

TEST(HexDump, FirstOffsetAndOffsetFormat)
{
    // Seventeen bytes from 0x1000 spill one byte, "g" or 67, into a second line at 0x1010.
    StringList lines = HexDumpToString("0123456789abcdefg", 17, 0x1000, "%08llx| ");
    ASSERT_EQ(lines.Count(), 2u);
    EXPECT_EQ(std::string(lines.At(0).Text()).substr(0, 10), "00001000| ");
    EXPECT_EQ(std::string(lines.At(1).Text()).substr(0, 13), "00001010|  67");
    EXPECT_EQ(HexDumpToString("", 0).Count(), 0u);
}
