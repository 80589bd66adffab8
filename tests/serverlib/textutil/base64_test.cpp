/*
 * Checks Base64 encoding with an optional prefix, and a decoder that is strict about where blanks,
 * line ends and padding may stand. Decoding takes two steps: a call without a buffer reports the
 * size, and a second call fills a buffer of that size. The decoder returns -1 both for bad text
 * and for too little room, and only the length output tells them apart.
 */
#include "talvsrv/base64.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "talvsrv/allocation.h"

using namespace talvsrv;

namespace {

// Base64Encode returns null for empty input, shown here as "(null)". Otherwise the caller owns the
// text and releases it with MemFree.
std::string Encode(const std::string &bytes, const char *prefix = nullptr)
{
    char *text = Base64Encode(bytes.data(), bytes.size(), prefix);
    if (!text)
        return "(null)";
    std::string s(text);
    MemFree(text);
    return s;
}

// Decodes with a buffer of exactly the reported size; "(fail)" when either step fails.
std::string Decode(const std::string &text)
{
    // The odd start value reveals whether the size query wrote a length. Still 12345 after a
    // nonzero return means that the text is invalid, while a changed value is the size needed.
    std::size_t length = 12345;
    if (Base64Decode(nullptr, 0, &length, text.data(), text.size()) == 0)
        return length == 0 ? "" : "(bad size query)";
    if (length == 12345)
        return "(fail)";
    std::string out(length, '\0');
    std::size_t got = 0;
    if (Base64Decode(reinterpret_cast<std::uint8_t *>(&out[0]), out.size(), &got, text.data(), text.size()) != 0)
        return "(fail)";
    out.resize(got);
    return out;
}

}  // namespace

TEST(Base64, EncodesWithAndWithoutPrefix)
{
    const struct { const char *in; const char *prefix; const char *out; } cases[] = {
        {"abc", nullptr, "YWJj"},
        {"abc", "Basic ", "Basic YWJj"},
        {"ab", nullptr, "YWI="},
        {"a", nullptr, "YQ=="},
        {"user:pass", "Basic ", "Basic dXNlcjpwYXNz"},
        {"\xff\xfe\x00", nullptr, "//4A"},
    };
    for (const auto &c : cases) {
        // strlen stops at the NUL that ends the "\xff\xfe" case, so one is added to include that
        // byte; three bytes then encode to "//4A".
        const std::string in(c.in, std::strlen(c.in) + (c.in[0] == '\xff' ? 1 : 0));
        EXPECT_EQ(Encode(in, c.prefix), c.out) << c.out;
    }
    EXPECT_EQ(Encode(""), "(null)");
}

TEST(Base64, DecodeAcceptsLineEndsAndRejectsBadText)
{
    // Blanks are accepted only directly before a line end, and a carriage return only before a
    // newline. Missing padding is tolerated, so "YWI" gives "ab", but nothing more may be decoded
    // after padding, even on a new line.
    const struct { const char *in; const char *out; } cases[] = {
        {"YWJj", "abc"},
        {"YWJj\n", "abc"},
        {"YWJj\r\n", "abc"},
        {"YWJj  \nYWJj", "abcabc"},
        {"YWJj \t\r\nYQ==", "abca"},
        {"YWI=", "ab"},
        {"YQ==", "a"},
        {"YWI", "ab"},
        {"", ""},
        {"\n\r\n", ""},
        {"YW Jj", "(fail)"},
        {" YWJj", "(fail)"},
        {"YWJj ", "(fail)"},
        {"YWJj\r", "(fail)"},
        {"YW\rJj", "(fail)"},
        {"YWJj*", "(fail)"},
        {"YWJ\xc3\xa9", "(fail)"},
        {"Y===", "(fail)"},
        {"YQ=a", "(fail)"},
        {"YQ==\nYQ==", "(fail)"},
        {"YWJj=", "(fail)"},  // padding that completes no group
        {"=", "(fail)"},
        {"==", "(fail)"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(Decode(c.in), c.out) << "input: " << c.in;
}

TEST(Base64, SizeIsAskedWithoutABuffer)
{
    std::size_t length = 0;
    EXPECT_EQ(Base64Decode(nullptr, 0, &length, "YWJj", 4), -1);
    EXPECT_EQ(length, 3u);
    std::uint8_t small[2];
    length = 0;
    // Four characters need 3 bytes, so a buffer of 2 is refused and the needed size reported, as
    // in the call without a buffer.
    EXPECT_EQ(Base64Decode(small, sizeof(small), &length, "YWJj", 4), -1);
    EXPECT_EQ(length, 3u);
    std::uint8_t out[3];
    EXPECT_EQ(Base64Decode(out, sizeof(out), &length, "YWJj\n", 5), 0);
    EXPECT_EQ(std::memcmp(out, "abc", 3), 0);
    length = 99;
    EXPECT_EQ(Base64Decode(out, sizeof(out), &length, "YW Jj", 5), -1);
    EXPECT_EQ(length, 99u);  // unchanged on invalid text
}

TEST(Base64, DecodeAllocAndRoundTrip)
{
    std::size_t length = 0;
    std::uint8_t *bytes = Base64DecodeAlloc("dXNlcjpwYXNz", 12, &length);
    ASSERT_NE(bytes, nullptr);
    EXPECT_EQ(std::string(reinterpret_cast<char *>(bytes), length), "user:pass");
    MemFree(bytes);
    // Null stands for empty input as well as for bad text, so it does not tell the two apart.
    EXPECT_EQ(Base64DecodeAlloc("", 0, &length), nullptr);
    EXPECT_EQ(Base64DecodeAlloc("Y", 1, &length), nullptr);
    EXPECT_EQ(Base64DecodeAlloc("YW Jj", 5, &length), nullptr);

    std::string all;
    for (int i = 0; i < 256; ++i)
        all.push_back(static_cast<char>(i));
    // The step of 37 leaves remainder 1 when divided by 3, so the lengths 1, 38, 75 and so on go
    // through two, one and no padding characters in turn.
    for (std::size_t n = 1; n <= all.size(); n += 37)
        EXPECT_EQ(Decode(Encode(all.substr(0, n))), all.substr(0, n)) << n;
}
