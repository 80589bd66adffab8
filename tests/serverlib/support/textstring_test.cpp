/*
 * Covers the string class: growth, borrowed text, searching, editing, formatting and UUID output.
 * A String may borrow its text, which shows as a Capacity of 0, and it copies that text before a
 * change. Lengths are counted in bytes and may include NULs, so results are compared through S
 * instead of as C strings wherever that matters. Out-of-range offsets are clipped, and failed
 * searches return NotFound.
 */
#include "talvsrv/textstring.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

using namespace talvsrv;

namespace {
std::string S(const String &s) { return std::string(s.Text(), s.Length()); }
}  // namespace

TEST(TextString, CapacityFollowsTheGrowthSteps)
{
    // Capacity leaves out the terminator, so length plus one is what gets rounded: 16 characters
    // need 17 bytes, which gives 32 and a capacity of 31. From 64 characters on, powers of two
    // apply: 127 needs 128 bytes, and the next power strictly above is 256.
    const struct { std::uint32_t length; std::uint32_t capacity; } cases[] = {
        {1, 15}, {15, 15}, {16, 31}, {20, 31}, {31, 31}, {32, 47}, {47, 47}, {48, 63}, {63, 63},
        {64, 127}, {70, 127}, {126, 127}, {127, 255}, {1000, 1023},
    };
    for (const auto &c : cases) {
        const String s(std::string(c.length, 'x').c_str());
        EXPECT_EQ(s.Length(), c.length);
        EXPECT_EQ(s.Capacity(), c.capacity) << c.length;
        EXPECT_EQ(s.Text()[s.Length()], '\0');
        EXPECT_EQ(s.Text()[s.Capacity()], '\0');
    }
    String exact;
    // Exact skips the rounding that would otherwise make this 31.
    exact.ReserveOnly(20, SizePolicy::Exact);
    EXPECT_EQ(exact.Capacity(), 20u);
    EXPECT_EQ(String::WithCapacity(70).Capacity(), 127u);
    EXPECT_EQ(String::WithCapacity(70).Length(), 0u);
}

TEST(TextString, BorrowedTextIsCopiedBeforeAChange)
{
    char text[] = "borrowed";
    String s = String::Borrow(text);
    EXPECT_EQ(s.Text(), text);
    EXPECT_EQ(s.Capacity(), 0u);
    s.AppendText("+more");
    EXPECT_NE(s.Text(), text);
    EXPECT_STREQ(text, "borrowed");
    EXPECT_EQ(S(s), "borrowed+more");
    EXPECT_GT(s.Capacity(), 0u);

    String t = String::Borrow(text);
    // Data() hands out writable text, so it has to make an own copy first; Text() keeps pointing
    // at the borrowed characters.
    t.Data()[0] = 'B';
    EXPECT_STREQ(text, "borrowed");
    EXPECT_EQ(S(t), "Borrowed");

    String u = String::Borrow(text);
    u.AssignText("other");  // replacing does not write into the borrowed text either
    EXPECT_STREQ(text, "borrowed");
}

TEST(TextString, ResizeToZeroFreesOwnedStorage)
{
    String s("some owned text");
    ASSERT_GT(s.Capacity(), 0u);
    // The storage is given up, yet Text() still yields a readable empty string.
    s.Resize(0);
    EXPECT_EQ(s.Capacity(), 0u);
    EXPECT_EQ(s.Length(), 0u);
    EXPECT_STREQ(s.Text(), "");
    s.Resize(3);
    EXPECT_EQ(s.Length(), 3u);
    // Compares four bytes: the three new ones and the terminator.
    EXPECT_EQ(std::memcmp(s.Text(), "\0\0\0", 4), 0);
}

TEST(TextString, BytesIncludingNulAreKept)
{
    // The explicit length carries the NUL at offset 1; the constructor taking a C string would
    // stop at "a".
    String s = String::FromRange("a\0b", 3);
    EXPECT_EQ(s.Length(), 3u);
    EXPECT_EQ(s.FindChar('b'), 2u);
    s.AppendChar('\0');
    s.TrimRight();  // NUL bytes at the right end go
    EXPECT_EQ(s.Length(), 3u);
}

TEST(TextString, CompareIsCaseInsensitiveThenShorterFirst)
{
    const struct { const char *a; const char *b; int sign; } cases[] = {
        {"Hello", "hello", 0}, {"abc", "abd", -1}, {"ABD", "abc", 1}, {"ab", "abc", -1},
        {"abc", "AB", 1}, {"", "", 0}, {"", "a", -1},
    };
    for (const auto &c : cases) {
        const int r = String(c.a).Compare(c.b);
        // Only the sign of Compare counts, so it is reduced to -1, 0 or 1.
        EXPECT_EQ((r > 0) - (r < 0), c.sign) << c.a << " vs " << c.b;
    }
    EXPECT_TRUE(String("abc").Equals("abc"));
    // Equals respects case, unlike Compare.
    EXPECT_FALSE(String("abc").Equals("ABC"));
    EXPECT_FALSE(String("abc").Equals("ab"));
}

TEST(TextString, SearchesReturnOffsetsOrNotFound)
{
    const String s("a/b.c/d.e");
    EXPECT_EQ(s.Find("b.c"), 2u);
    // The search starts at 3, behind the only match at 2.
    EXPECT_EQ(s.Find("b.c", 3), String::NotFound);
    EXPECT_EQ(s.Find("zzz"), String::NotFound);
    EXPECT_EQ(s.FindChar('/', 2), 5u);
    EXPECT_EQ(s.ReverseFindChar('/'), 5u);
    // The second argument is the last offset looked at: going back from 4 skips the slash at 5 and
    // finds the one at 1.
    EXPECT_EQ(s.ReverseFindChar('/', 4), 1u);
    EXPECT_EQ(s.ReverseFindChar('x'), String::NotFound);
    EXPECT_EQ(s.FindFirstOf("./"), 1u);
    EXPECT_EQ(s.FindLastOf("./"), 7u);
    EXPECT_EQ(String().ReverseFindChar('a'), String::NotFound);
    EXPECT_EQ(String::NotFound, 0x7fffffffu);
}

TEST(TextString, SubstringsAndErasureClipToTheLength)
{
    const String s("0123456789");
    // 7 plus 100 passes the end, so the three remaining characters are returned.
    EXPECT_EQ(S(s.Substring(7, 100)), "789");
    EXPECT_EQ(S(s.Substring(20, 2)), "");
    EXPECT_EQ(S(s.Substring(2, 3)), "234");
    String e(s);
    e.Erase(8, 50);
    EXPECT_EQ(S(e), "01234567");
    e.Erase(0, 2);
    EXPECT_EQ(S(e), "234567");
    e.Erase(30, 1);
    EXPECT_EQ(S(e), "234567");
}

TEST(TextString, FormatGrowsUntilTheTextFits)
{
    // The result has 3005 characters, so formatting has to enlarge its storage to hold it.
    const std::string long_(3000, 'q');
    const String s = String::Format("<%s|%d>", long_.c_str(), 42);
    EXPECT_EQ(S(s), "<" + long_ + "|42>");
    String a("x=");
    a.AppendFormat("%05d", 7).AppendFormat("%s", "!");
    EXPECT_EQ(S(a), "x=00007!");
    EXPECT_EQ(S(String::Concat(String("ab"), "cd")), "abcd");
}

TEST(TextString, AppendingItsOwnTextIsSafe)
{
    String s("abcdefghijklmn");  // capacity 15: the next append reallocates
    // The source is the string's own old block. It must stay valid until its 14 characters are
    // copied into the larger one.
    s.Append(s.Text(), s.Length());
    EXPECT_EQ(S(s), "abcdefghijklmnabcdefghijklmn");
    // Again the source lies inside the storage being overwritten, this time in its second half.
    s.Assign(s.Text() + 14, 14);
    EXPECT_EQ(S(s), "abcdefghijklmn");
}

TEST(TextString, TrimAndReplace)
{
    String s(" \t line one\nline two\n \r\n");
    s.TrimLeft();
    s.TrimRight();
    EXPECT_EQ(S(s), "line one\nline two");
    // The return value is the number of replacements made.
    EXPECT_EQ(s.NormalizeLineEndings("\n", "\r\n"), 1u);
    EXPECT_EQ(S(s), "line one\r\nline two");
    String t("a\r\nb\r\nc");
    EXPECT_EQ(t.NormalizeLineEndings("\r\n", "\n"), 2u);
    EXPECT_EQ(S(t), "a\nb\nc");
    EXPECT_EQ(t.NormalizeLineEndings("x", "y"), 0u);
}

TEST(TextString, CopiesAndMovesAreIndependent)
{
    String a("first text");
    String b(a);
    // Writing through b must leave a untouched, so the copy constructor cannot share storage.
    b.Data()[0] = 'F';
    EXPECT_EQ(S(a), "first text");
    String c(std::move(b));
    EXPECT_EQ(S(c), "First text");
    EXPECT_EQ(b.Length(), 0u);  // NOLINT(bugprone-use-after-move): moved-from is empty
    a = c;
    EXPECT_TRUE(a == c);
    a = String();
    EXPECT_TRUE(a.IsEmpty());
}

TEST(TextString, UuidTexts)
{
    // The first three fields are read as integers: 78 56 34 12 becomes 12345678, cd ab becomes
    // abcd and 01 ef becomes ef01. The last eight bytes print in order.
    const std::uint8_t bytes[16] = {0x78, 0x56, 0x34, 0x12, 0xcd, 0xab, 0x01, 0xef,
                                    0x01, 0x23, 0x45, 0x67, 0x89, 0xab, 0xcd, 0xef};
    const Uuid u = Uuid::FromBytes(bytes);
    // Host byte order (little-endian here) for the three words.
    EXPECT_EQ(S(String::FromUuid(u, false)), "12345678-abcd-ef01-0123-456789abcdef");
    const String braced = String::FromUuid(u, true);
    EXPECT_EQ(braced.Length(), 38u);
    EXPECT_EQ(S(braced), "{12345678-abcd-ef01-0123-456789abcdef}");
    const WString w = WString::FromUuid(u, true);
    EXPECT_EQ(w.Length(), 38u);
    EXPECT_EQ(std::wstring(w.Text()), L"{12345678-abcd-ef01-0123-456789abcdef}");

    // 37 bytes hold the plain 36 characters and a NUL. The braced form needs 39, so it fails and
    // leaves empty text instead of a cut one.
    char small[37];
    EXPECT_FALSE(FormatUuid(u, small, sizeof(small), true));
    EXPECT_STREQ(small, "");
    EXPECT_TRUE(FormatUuid(u, small, sizeof(small), false));
}
