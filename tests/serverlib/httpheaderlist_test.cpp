// talvsrv::HttpHeaderList: the add and set rules, lookup and the header text.
#include "talvsrv/httpheaderlist.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

using talvsrv::HttpHeader;
using talvsrv::HttpHeaderList;

namespace {

// Flattens the list into copied name and value pairs, so one comparison checks content, spelling
// and order together.
std::vector<std::pair<std::string, std::string>> Entries(const HttpHeaderList &list)
{
    std::vector<std::pair<std::string, std::string>> out;
    for (const HttpHeader *h = list.Begin(); h != list.End(); ++h)
        out.emplace_back(h->Name.Text(), h->Value.Text());
    return out;
}

using E = std::vector<std::pair<std::string, std::string>>;

// A replacing Set finds the entry without regard to case and changes only its value: "accept"
// keeps its spelling and its first place.
TEST(HttpHeaderListTest, ReplacingSetKeepsPositionAndFirstName)
{
    HttpHeaderList list;
    list.Add("accept", "text/plain");
    list.Add("Host", "h");
    list.Set("Accept", "*/*", true);
    list.Set("HOST", "other", true);
    EXPECT_EQ(Entries(list), (E{{"accept", "*/*"}, {"Host", "other"}}));
}

// For these names even a replacing Set appends, so both values survive in the order they were set.
// The mixed spellings show that the rule ignores case.
TEST(HttpHeaderListTest, MultiValueNamesGetAFurtherEntry)
{
    for (const char *name : {"Cookie", "set-cookie", "CONNECTION", "Server-Timing", "Via"}) {
        HttpHeaderList list;
        list.Set(name, "one", true);
        list.Set(name, "two", true);
        ASSERT_EQ(list.Count(), 2u) << name;
        EXPECT_STREQ(list.At(0).Value.Text(), "one");
        EXPECT_STREQ(list.At(1).Value.Text(), "two");
    }
}

// Without replace, Set adds a name that is absent and leaves a present one alone. This holds for
// the multi-value names too, which get no second entry here.
TEST(HttpHeaderListTest, SetWithoutReplaceNeverChangesAnEntry)
{
    for (const char *name : {"Content-Type", "Connection", "Cookie"}) {
        HttpHeaderList list;
        list.Set(name, "first", false);
        list.Set(name, "second", false);
        EXPECT_EQ(Entries(list), (E{{name, "first"}})) << name;
    }
}

TEST(HttpHeaderListTest, LeadingBlanksAreDropped)
{
    HttpHeaderList list;
    list.Set("X-A", "   three blanks", true);
    list.Add(" X-B", " \t value");
    list.Set("X-C", "\tkept tab", true);  // Set skips blanks only; Add then drops the tab
    EXPECT_EQ(Entries(list), (E{{"X-A", "three blanks"}, {"X-B", "value"}, {"X-C", "kept tab"}}));
}

TEST(HttpHeaderListTest, NamesMatchWithTheSameLengthOnly)
{
    HttpHeaderList list;
    list.Add("Content-Length", "5");
    list.Add("Content", "x");
    list.Add("content-length", "6");
    // "Content-Length" stands earlier in the list and starts with the same letters, so a prefix
    // match would return "5" here.
    EXPECT_STREQ(list.Get("CONTENT").Text(), "x");
    EXPECT_STREQ(list.Get("Content-Length").Text(), "5");
    const HttpHeader *first = list.Find("content-length");
    ASSERT_NE(first, list.End());
    // The second argument is where the search starts. Passing the entry after the last match walks
    // through duplicates until End() comes back.
    const HttpHeader *second = list.Find("content-length", first + 1);
    ASSERT_NE(second, list.End());
    EXPECT_STREQ(second->Value.Text(), "6");
    EXPECT_EQ(list.Find("content-length", second + 1), list.End());
    EXPECT_STREQ(list.Get("Missing").Text(), "");
}

TEST(HttpHeaderListTest, SetAllReplacesInOrder)
{
    HttpHeaderList defaults;
    defaults.Add("Content-Type", "application/octet-string");
    defaults.Add("Connection", "Keep-Alive");
    HttpHeaderList caller;
    caller.Add("content-type", "application/json");
    caller.Add("Connection", "close");
    caller.Add("X-New", "1");
    // Each caller entry acts like a replacing Set: Content-Type changes in place under the
    // default's spelling, while Connection is multi-value and so is appended after "Keep-Alive".
    defaults.SetAll(caller);
    EXPECT_EQ(Entries(defaults), (E{{"Content-Type", "application/json"},
                                    {"Connection", "Keep-Alive"},
                                    {"Connection", "close"},
                                    {"X-New", "1"}}));
}

TEST(HttpHeaderListTest, TextAndClear)
{
    HttpHeaderList list;
    list.Add("A", "1");
    list.Add("Bb", "");
    // Each entry costs its name, its value and 4 more for ": " and CRLF, so 6 + 6 = 12. No closing
    // blank line is counted, and AppendText writes none.
    EXPECT_EQ(list.GetTextLength(), 2u + 4u + 2u + 4u);
    talvsrv::String text("start\n");
    list.AppendText(text);
    EXPECT_STREQ(text.Text(), "start\nA: 1\r\nBb: \r\n");
    list.Clear();
    EXPECT_EQ(list.Count(), 0u);
    EXPECT_EQ(list.Begin(), list.End());
    list.Add("C", "3");
    EXPECT_EQ(Entries(list), (E{{"C", "3"}}));
    HttpHeaderList moved(std::move(list));
    EXPECT_EQ(Entries(moved), (E{{"C", "3"}}));
}

}  // namespace
