// talvsrv::Url: parsing, printing, request targets, percent-encoding and address tests.
#include "talvsrv/url.h"

#include <gtest/gtest.h>

#include <string>

using talvsrv::Url;

namespace {

// The expected parts of a parsed URL. A part that is absent is an empty text, and an absent port
// is 0.
struct Fields
{
    const char *scheme, *user, *password, *host;
    unsigned port;
    const char *path, *query, *fragment;
};

// The text under test goes into each message, since one helper serves many table rows.
void ExpectFields(const Url &url, const Fields &f, const char *text)
{
    EXPECT_STREQ(url.Scheme.Text(), f.scheme) << text;
    EXPECT_STREQ(url.User.Text(), f.user) << text;
    EXPECT_STREQ(url.Password.Text(), f.password) << text;
    EXPECT_STREQ(url.Host.Text(), f.host) << text;
    EXPECT_EQ(url.Port, f.port) << text;
    EXPECT_STREQ(url.Path.Text(), f.path) << text;
    EXPECT_STREQ(url.Query.Text(), f.query) << text;
    EXPECT_STREQ(url.Fragment.Text(), f.fragment) << text;
}

TEST(UrlTest, ParsesEveryPartAndPrintsTheSameText)
{
    // The parts keep their marks: the query its "?", the fragment its "#" and an IPv6 host its
    // brackets. That and port 0 for "none given" let ToString rebuild the very same text.
    const struct
    {
        const char *text;
        Fields fields;
    } cases[] = {
        {"https://u:p@h:8443/a/b?x=1#f", {"https", "u", "p", "h", 8443, "/a/b", "?x=1", "#f"}},
        {"http://h/", {"http", "", "", "h", 0, "/", "", ""}},
        {"https://user@host.example:65535", {"https", "user", "", "host.example", 65535, "", "", ""}},
        // The user information ends at the last "@", so a password may hold one.
        {"https://u:p@ss@h/x", {"https", "u", "p@ss", "h", 0, "/x", "", ""}},
        {"https://[::1]:8443/redfish/v1", {"https", "", "", "[::1]", 8443, "/redfish/v1", "", ""}},
        {"https://h?q#f", {"https", "", "", "h", 0, "", "?q", "#f"}},
    };
    for (const auto &c : cases) {
        Url url;
        ASSERT_TRUE(url.Parse(c.text)) << c.text;
        ExpectFields(url, c.fields, c.text);
        EXPECT_STREQ(url.ToString().Text(), c.text);
    }
}

TEST(UrlTest, TextsWithoutSchemeOrAuthority)
{
    const struct
    {
        const char *text;
        Fields fields;
    } cases[] = {
        // A digit after the first ":" means host and port, not a scheme.
        {"h:8443/x", {"", "", "", "h", 8443, "/x", "", ""}},
        {"10.0.0.1", {"", "", "", "10.0.0.1", 0, "", "", ""}},
        {"/redfish/v1?x=1", {"", "", "", "", 0, "/redfish/v1", "?x=1", ""}},
        {"local:", {"local", "", "", "", 0, "", "", ""}},
    };
    for (const auto &c : cases) {
        Url url;
        ASSERT_TRUE(url.Parse(c.text)) << c.text;
        ExpectFields(url, c.fields, c.text);
    }
}

TEST(UrlTest, PrintedTextReadsAsTheSameUrl)
{
    // A path that begins with "//" and a port without host keep an empty authority in front.
    const struct
    {
        const char *text;
        Fields fields;
        const char *printed;
    } cases[] = {
        {"////x", {"", "", "", "", 0, "//x", "", ""}, "////x"},
        {"s::43/x", {"s", "", "", "", 43, "/x", "", ""}, "s://:43/x"},
        {"[a]x/p", {"", "", "", "[a]x", 0, "/p", "", ""}, "//[a]x/p"},
    };
    for (const auto &c : cases) {
        Url url;
        ASSERT_TRUE(url.Parse(c.text)) << c.text;
        ExpectFields(url, c.fields, c.text);
        const talvsrv::String printed = url.ToString();
        EXPECT_STREQ(printed.Text(), c.printed);
        // The printed text may differ from the input, but parsing it again has to give equal
        // fields.
        Url again;
        ASSERT_TRUE(again.Parse(printed.Text()));
        ExpectFields(again, c.fields, printed.Text());
    }
}

TEST(UrlTest, RefusesBadPortsAndALeadingColon)
{
    // Covers port 0, which would look like no port, an empty port, a trailing letter, one above
    // the 16-bit range, and a number too large for 32 bits that must not wrap into range.
    for (const char *text : {"h:0", "h:8a", "https://h:8a/x", "https://h:/x", "h:65536", "https://h:99999999999",
                             ":8443", "://h"}) {
        Url url;
        EXPECT_FALSE(url.Parse(text)) << text;
    }
    Url url;
    EXPECT_TRUE(url.Parse("https://h:65535"));
    EXPECT_EQ(url.Port, 65535u);
}

TEST(UrlTest, ParseClearsEarlierFields)
{
    // The first text fills every field. The second has a host alone, so anything left over from
    // the first would show.
    Url url;
    ASSERT_TRUE(url.Parse("https://u:p@h:1/a?b#c"));
    ASSERT_TRUE(url.Parse("other"));
    ExpectFields(url, {"", "", "", "other", 0, "", "", ""}, "other");
}

TEST(UrlTest, PrintingAddsMissingMarks)
{
    // Fields set by hand may lack their marks; printing adds "?" and "#" and does not double a "?"
    // that is there. The request target leaves the fragment out and turns an empty path into "/".
    Url url;
    url.Host = "h";
    url.Query = "x=1";
    url.Fragment = "f";
    EXPECT_STREQ(url.ToString().Text(), "//h?x=1#f");
    EXPECT_STREQ(url.GetRequestTarget().Text(), "/?x=1");
    url.Path = "/a";
    url.Query = "?y";
    EXPECT_STREQ(url.GetRequestTarget().Text(), "/a?y");
    // A scheme and a query alone are not enough to print anything.
    Url empty;
    empty.Scheme = "https";
    empty.Query = "?q";
    EXPECT_STREQ(empty.ToString().Text(), "") << "no host, path or fragment";
}

TEST(UrlTest, PercentEncoding)
{
    // Encoding goes byte by byte, so the two UTF-8 bytes of one letter become two escapes. The
    // slash is encoded too, which makes this fit for a single segment and not for a whole path.
    EXPECT_STREQ(Url::PercentEncode("a b/\xC3\xA9").Text(), "a%20b%2F%C3%A9");
    EXPECT_STREQ(Url::PercentEncode("!*'();:@&=+$,/?%#[]").Text(),
                 "%21%2A%27%28%29%3B%3A%40%26%3D%2B%24%2C%2F%3F%25%23%5B%5D");
    EXPECT_STREQ(Url::PercentEncode("\t\x7F").Text(), "%09%7F");
    EXPECT_STREQ(Url::PercentEncode("Plain-text_1.2~").Text(), "Plain-text_1.2~");
    // The cast gives the null pointer its type; null encodes as an empty text.
    EXPECT_STREQ(Url::PercentEncode(static_cast<const char *>(nullptr)).Text(), "");
    EXPECT_TRUE(Url::NeedsPercentEncoding("a b"));
    EXPECT_TRUE(Url::NeedsPercentEncoding("\xC3\xA9"));
    EXPECT_FALSE(Url::NeedsPercentEncoding("Plain-text_1.2~"));
}

TEST(UrlTest, TellsAddressesFromNames)
{
    // The short form "10.1" counts as IPv4, but a bare number without a dot does not. For IPv6,
    // brackets and a zone such as "%2" are accepted, and "dead:beef" passes although it is no
    // complete address.
    const struct
    {
        const char *text;
        bool v4, v6;
    } cases[] = {
        {"127.0.0.1", true, false}, {"10.1", true, false},        {"1234", false, false},
        {"::1", false, true},       {"[fe80::1%2]", false, true}, {"localhost", false, false},
        {"a.b", false, false},      {"", false, false},           {"dead:beef", false, true},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(Url::IsIPv4Address(c.text), c.v4) << c.text;
        EXPECT_EQ(Url::IsIPv6Address(c.text), c.v6) << c.text;
        EXPECT_EQ(Url::IsIPAddress(c.text), c.v4 || c.v6) << c.text;
    }
}

}  // namespace
