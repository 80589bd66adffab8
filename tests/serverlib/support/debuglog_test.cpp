/*
 * Drives the debug log through opening, printing and resetting, and checks which levels are
 * enabled, where the text goes and how it is laid out. Every test runs under a temporary root with
 * the log variables unset, so the default file lands inside that root. DebugLogOpen takes a tag, a
 * file name and a title, and each may be null. Tests that read a log's content call DebugLogReset
 * first. The later tests plant links or another user's file at the log's place and expect the
 * existing content to stay untouched.
 */
#include "talvsrv/debuglog.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <regex>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "../libraryroot.h"

using namespace talvsrv;

namespace {

class DebugLogTest : public LibraryTest
{
protected:
    void SetUp() override
    {
        // Variables inherited from the caller's environment could redirect the log or change its
        // level.
        LibraryTest::SetUp();
        ::unsetenv("TALVEDEBUGLOG");
        ::unsetenv("TALVEDEBUGLEVEL");
    }
    void TearDown() override
    {
        // The log's state belongs to the process and outlives the fixture, so it is reset before
        // the base class tears down.
        DebugLogReset();
        ::unsetenv("TALVEDEBUGLOG");
        ::unsetenv("TALVEDEBUGLEVEL");
        ::unsetenv("MYTAGDEBUGLOG");
        LibraryTest::TearDown();
    }
    std::string defaultLog() const { return root->path("/tmp/server.debug.log"); }
};

// The highest level enabled in category 0 (-1 when none).
int EnabledLevel()
{
    // Values below 16 leave the category bits zero, so this asks about category 0. Scanning
    // downwards makes the first hit the highest level.
    for (int level = 15; level >= 0; --level) {
        if (DebugLogIsEnabled(level))
            return level;
    }
    return -1;
}

}  // namespace

TEST_F(DebugLogTest, LevelVariableSetsEveryCategory)
{
    // A single letter selects a level in either case. Of a number only the low 4 bits count, so 17
    // gives 1 and 31 gives 15. Longer words, unknown letters and an unset variable give 15.
    const struct { const char *value; int level; } cases[] = {
        {"w", 4}, {"W", 4}, {"e", 2}, {"T", 6}, {"i", 8}, {"S", 10}, {"12", 12}, {"x", 15},
        {"31", 15}, {"17", 1}, {"0", 0}, {"warning", 15}, {nullptr, 15},
    };
    for (const auto &c : cases) {
        if (c.value)
            ::setenv("TALVEDEBUGLEVEL", c.value, 1);
        else
            ::unsetenv("TALVEDEBUGLEVEL");
        DebugLogOpen(nullptr, nullptr, nullptr);
        EXPECT_EQ(EnabledLevel(), c.level) << (c.value ? c.value : "(unset)");
        // The category sits above the low 8 bits: category 63 with level 4 is 0x3F04.
        EXPECT_EQ(DebugLogIsEnabled((63 << 8) | c.level), true) << "last category";
    }
}

TEST_F(DebugLogTest, NothingIsEnabledOrWrittenBeforeOpen)
{
    ::setenv("TALVEDEBUGLEVEL", "15", 1);
    // The variable alone enables nothing, not even level 0, until DebugLogOpen has run.
    EXPECT_FALSE(DebugLogIsEnabled(0));
    DebugLogPrint("not written\n");
    EXPECT_FALSE(root->exists("/tmp/server.debug.log"));
}

TEST_F(DebugLogTest, NullFileNamesDisableTheLogEvenAfterOpen)
{
    // The names match in any mix of upper and lower case.
    for (const char *value : {"NUL", "none", "Null", "/DEV/NULL"}) {
        ::setenv("TALVEDEBUGLOG", value, 1);
        DebugLogOpen(nullptr, nullptr, nullptr);
        EXPECT_FALSE(DebugLogIsEnabled(0)) << value;
        DebugLogPrint("dropped\n");
        DebugLogReset();
    }
    EXPECT_FALSE(root->exists("/tmp/server.debug.log"));
}

TEST_F(DebugLogTest, SetLevelReturnsTheOldLevel)
{
    DebugLogOpen(nullptr, nullptr, nullptr);
    // 0x0300 addresses category 3, whose old level is the default 15.
    EXPECT_EQ(DebugLogSetLevel(0x0300, 4), 15);
    EXPECT_EQ(DebugLogSetLevel(0x0300, 9), 4);
    EXPECT_TRUE(DebugLogIsEnabled(0x0309));
    EXPECT_FALSE(DebugLogIsEnabled(0x030A));
    EXPECT_TRUE(DebugLogIsEnabled(0x000F));  // other categories unchanged
    // The category -1 reaches more than one category: the checks below find level 2 in both 0 and
    // 1. The return value is then 0, not an old level.
    EXPECT_EQ(DebugLogSetLevel(-1, 2), 0);
    EXPECT_FALSE(DebugLogIsEnabled(0x0003));
    EXPECT_EQ(DebugLogSetLevel(0x0100, 0x1F), 2);  // only 4 bits are kept
    EXPECT_TRUE(DebugLogIsEnabled(0x010F));
}

TEST_F(DebugLogTest, WritesTheHeaderThenUtcStampedLines)
{
    DebugLogOpen(nullptr, nullptr, "My Title");
    TALVSRV_TRACE(2, "first %d\n", 1);
    DebugLogPrint("second\n");
    DebugLogReset();

    const std::string text = ReadWholeFile(defaultLog());
    const std::string dashes(79, '-');
    // The title and a date in the style of ctime stand between two rules of 79 dashes. Each
    // message then has a time stamp with milliseconds, whether it came from the macro or from
    // DebugLogPrint. regex_match must cover the whole text, so extra output fails as well.
    const std::regex layout(dashes + "\n\n\t\tMy Title\n\n\t\t\\w{3} \\w{3} [ \\d]\\d \\d\\d:\\d\\d:\\d\\d \\d{4}\n\n"
                            + dashes + "\n\n"
                            "\\d{4}/\\d\\d/\\d\\d \\d\\d:\\d\\d:\\d\\d\\.\\d{3} first 1\n"
                            "\\d{4}/\\d\\d/\\d\\d \\d\\d:\\d\\d:\\d\\d\\.\\d{3} second\n"
                            "\n");
    EXPECT_TRUE(std::regex_match(text, layout)) << text;
    struct stat st;
    ASSERT_EQ(::stat(defaultLog().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST_F(DebugLogTest, LongMessagesAreCut)
{
    DebugLogOpen(nullptr, nullptr, nullptr);
    DebugLogPrint("%s\n", std::string(5000, 'm').c_str());
    DebugLogReset();
    const std::string text = ReadWholeFile(defaultLog());
    // The two searches bracket the cut exactly: a run of 1022 characters survives and one of 1023
    // does not.
    EXPECT_NE(text.find(std::string(1022, 'm')), std::string::npos);
    EXPECT_EQ(text.find(std::string(1023, 'm')), std::string::npos);
}

TEST_F(DebugLogTest, TagPrefixOnlyInTheDefaultFile)
{
    DebugLogOpen("MYTAG", nullptr, nullptr);
    DebugLogPrint("tagged\n");
    DebugLogReset();
    EXPECT_NE(ReadWholeFile(defaultLog()).find(" <MYTAG> tagged\n"), std::string::npos);

    const std::string other = root->path("/other.log");
    DebugLogOpen("MYTAG", other.c_str(), nullptr);
    DebugLogPrint("plain\n");
    DebugLogReset();
    const std::string text = ReadWholeFile(other);
    EXPECT_NE(text.find(" plain\n"), std::string::npos);
    EXPECT_EQ(text.find("<MYTAG>"), std::string::npos);

    // The tag names the variables too.
    const std::string viaEnv = root->path("/env.log");
    ::setenv("MYTAGDEBUGLOG", viaEnv.c_str(), 1);
    DebugLogOpen("MYTAG", nullptr, nullptr);
    DebugLogPrint("to env file\n");
    DebugLogReset();
    EXPECT_NE(ReadWholeFile(viaEnv).find(" to env file\n"), std::string::npos);
}

TEST_F(DebugLogTest, PlantedLinkIsNotFollowed)
{
    root->writeFile("/victim", "keep\n");
    ASSERT_EQ(::symlink(root->path("/victim").c_str(), defaultLog().c_str()), 0);
    // This link's target does not exist. Creating a file through the link would bring
    // /created-by-link into being.
    ASSERT_EQ(::symlink(root->path("/created-by-link").c_str(), root->path("/dangling.log").c_str()), 0);

    // Failures to open are reported on stderr, so the capture has to start before the first open.
    testing::internal::CaptureStderr();
    DebugLogOpen(nullptr, nullptr, nullptr);
    DebugLogPrint("must not land in the victim\n");
    ::unlink(defaultLog().c_str());
    // With the link removed, opening would now succeed. That the file stays absent shows that a
    // failure is remembered until the next DebugLogOpen.
    DebugLogPrint("no second attempt\n");
    DebugLogOpen(nullptr, root->path("/dangling.log").c_str(), nullptr);
    DebugLogPrint("nor through a dangling link\n");
    const std::string err = testing::internal::GetCapturedStderr();

    EXPECT_EQ(root->readFile("/victim"), "keep\n");
    EXPECT_FALSE(root->exists("/tmp/server.debug.log"));
    EXPECT_FALSE(root->exists("/created-by-link"));
    EXPECT_NE(err.find("Failed to open log file: " + defaultLog() + "\n"), std::string::npos) << err;
    EXPECT_NE(err.find("Failed to open log file: " + root->path("/dangling.log")), std::string::npos) << err;
}

TEST_F(DebugLogTest, HardLinkToAnotherFileIsRefused)
{
    // Where hard links are not protected, a user may give any of our files a second name at
    // the log's place.
    root->writeFile("/secret", "keep\n", 0600);
    // Unlike a symbolic link, a second hard link is an ordinary name for a regular file, so
    // declining to follow links does not detect it. What sets it apart is a link count of 2.
    ASSERT_EQ(::link(root->path("/secret").c_str(), defaultLog().c_str()), 0);
    testing::internal::CaptureStderr();
    DebugLogOpen(nullptr, nullptr, nullptr);
    DebugLogPrint("must not land in the secret\n");
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(root->readFile("/secret"), "keep\n");
    EXPECT_NE(err.find("Failed to open log file: " + defaultLog() + "\n"), std::string::npos) << err;
}

TEST_F(DebugLogTest, FileOfAnotherUserIsRefused)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root to give the file away";
    // Mode 0666 lets anyone write, which leaves the owner as the reason for the refusal.
    root->writeFile("/tmp/server.debug.log", "theirs\n", 0666);
    ASSERT_EQ(::chown(defaultLog().c_str(), 65534, 65534), 0);
    testing::internal::CaptureStderr();
    DebugLogOpen(nullptr, nullptr, nullptr);
    DebugLogPrint("refused\n");
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(root->readFile("/tmp/server.debug.log"), "theirs\n");
    EXPECT_NE(err.find("Failed to open log file"), std::string::npos);
}

TEST_F(DebugLogTest, HexDumpGoesThroughTheLog)
{
    DebugLogOpen(nullptr, nullptr, nullptr);
    // 18 bytes fill one row of 16 and start a second at hexadecimal offset 0010 with 58 59, the
    // codes of "XY". A dash separates the two halves of a full row.
    DebugLogHexDump("0123456789abcdefXY", 18);
    DebugLogReset();
    const std::string text = ReadWholeFile(defaultLog());
    EXPECT_NE(text.find(" 0000:  30 31 32 33 34 35 36 37-38 39 61 62 63 64 65 66  0123456789abcdef\n"),
              std::string::npos) << text;
    EXPECT_NE(text.find(" 0010:  58 59"), std::string::npos);
}
