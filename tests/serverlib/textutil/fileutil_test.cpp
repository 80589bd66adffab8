/*
 * Checks the file helpers against a scratch tree that the fixture offers as root. Paths such as
 * "/d" are places inside that tree, and root->path turns them into the real paths the helpers are
 * given. Several tests use one buffer for more than one call, because what a failed read or append
 * leaves behind is part of what they check.
 */
#include "talvsrv/fileutil.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "../libraryroot.h"
#include "talvsrv/systemroot.h"

using namespace talvsrv;

namespace {

class FileUtilTest : public LibraryTest
{
};

// Directory order is up to the file system, so the names are sorted before comparing. The sort
// goes by byte value, which puts "B.TXT" before "a.txt".
std::vector<std::string> Names(const StringList &list)
{
    std::vector<std::string> names;
    for (std::uint64_t i = 0; i < list.Count(); ++i)
        names.emplace_back(list.At(i).Text());
    std::sort(names.begin(), names.end());
    return names;
}

}  // namespace

TEST_F(FileUtilTest, ListDirectoryMatchesIgnoringCase)
{
    root->writeFile("/d/a.txt", "1");
    root->writeFile("/d/B.TXT", "2");
    root->writeFile("/d/c.log", "3");
    // A directory whose name fits the pattern is listed like a file.
    root->mkdir("/d/sub.txt");
    const std::string d = root->path("/d");
    EXPECT_EQ(Names(ListDirectory((d + "/*.TXT").c_str())),
              (std::vector<std::string>{d + "/B.TXT", d + "/a.txt", d + "/sub.txt"}));
    EXPECT_EQ(Names(ListDirectory((d + "/C.*").c_str())), (std::vector<std::string>{d + "/c.log"}));
    // The dot entries take part in matching and are not filtered out, so a caller that walks a
    // tree has to skip them itself.
    EXPECT_EQ(Names(ListDirectory((d + "/.*").c_str())), (std::vector<std::string>{d + "/.", d + "/.."}));
    EXPECT_EQ(ListDirectory("*.txt").Count(), 0u);  // no directory part
    EXPECT_EQ(ListDirectory((d + "/missing/*").c_str()).Count(), 0u);
    EXPECT_STREQ(FindFirstFile((d + "/*.LOG").c_str()).Text(), (d + "/c.log").c_str());
    EXPECT_STREQ(FindFirstFile((d + "/*.none").c_str()).Text(), "");
}

TEST_F(FileUtilTest, ExistenceAndType)
{
    root->writeFile("/f", "x");
    // The link itself exists but its target does not. PathExists has to follow the link and report
    // false.
    ASSERT_EQ(::symlink(root->path("/nowhere").c_str(), root->path("/dangling").c_str()), 0);
    EXPECT_TRUE(FileExists(root->path("/f").c_str()));
    EXPECT_TRUE(IsRegularFile(root->path("/f").c_str()));
    EXPECT_FALSE(IsDirectory(root->path("/f").c_str()));
    EXPECT_TRUE(IsDirectory(root->path("/tmp").c_str()));
    EXPECT_TRUE(PathExists(root->path("/tmp").c_str()));
    EXPECT_FALSE(PathExists(root->path("/dangling").c_str()));
    EXPECT_FALSE(FileExists(nullptr));
}

TEST_F(FileUtilTest, LineReaderAndDirectives)
{
    // One text holds the edge cases: a CRLF ending, an empty line, a line of blanks and a last
    // line without a newline. The reader strips line ends but keeps other blanks.
    root->writeFile("/creds", "  user = alice \r\n\npassword:=x\nnoseparator\n   \nlast=1");
    LineReader reader;
    ASSERT_TRUE(ReadFileToBuffer(reader, root->path("/creds").c_str()));
    std::vector<std::string> lines;
    while (char *line = ReadNextLine(reader))
        lines.emplace_back(line);
    EXPECT_EQ(lines, (std::vector<std::string>{"  user = alice ", "", "password:=x", "noseparator", "   ", "last=1"}));

    // The split is at the first separator, so "a=b=c" gives "a" and "b=c", and blanks around both
    // halves are dropped. An empty value is accepted, a line without "=" is not.
    const struct { const char *line; bool ok; const char *name; const char *value; } cases[] = {
        {"  user = alice ", true, "user", "alice"},
        {"password:=x", true, "password:", "x"},
        {"key=", true, "key", ""},
        {"a=b=c", true, "a", "b=c"},
        {"noseparator", false, "", ""},
        {"   ", false, "", ""},
        {"", false, "", ""},
    };
    for (const auto &c : cases) {
        // SplitDirective takes a writable char pointer, so the literal is copied first.
        std::string copy = c.line;
        char *name = nullptr;
        char *value = nullptr;
        EXPECT_EQ(SplitDirective(&copy[0], &name, &value, '='), c.ok) << c.line;
        if (c.ok) {
            EXPECT_STREQ(name, c.name);
            EXPECT_STREQ(value, c.value);
        } else {
            // A refused line must leave the caller's name pointer untouched.
            EXPECT_EQ(name, nullptr);
        }
    }
    LineReader missing;
    EXPECT_FALSE(ReadFileToBuffer(missing, root->path("/none").c_str()));
    EXPECT_EQ(ReadNextLine(missing), nullptr);
}

TEST_F(FileUtilTest, WholeFilesEndInTwoNulBytes)
{
    // The explicit length keeps the NUL in the middle; without it the string would end after "ab".
    root->writeFile("/one", std::string("ab\0c", 4));
    root->writeFile("/two", "de");
    FileBuffer file;
    ASSERT_TRUE(ReadFileIntoBuffer(file, root->path("/one").c_str()));
    EXPECT_EQ(file.Contents.Length, 4u);
    // Reads two bytes past Length on purpose: the terminators are there but not counted.
    EXPECT_EQ(std::string(reinterpret_cast<char *>(file.Contents.Data), 6), std::string("ab\0c\0\0", 6));
    // The appended bytes replace the old terminators: 4 + 2 gives a length of 6, again followed by
    // two NUL bytes.
    ASSERT_TRUE(AppendFileToBuffer(file, root->path("/two").c_str()));
    EXPECT_EQ(std::string(reinterpret_cast<char *>(file.Contents.Data), 8), std::string("ab\0cde\0\0", 8));
    EXPECT_FALSE(ReadFileIntoBuffer(file, root->path("/none").c_str()));
    EXPECT_EQ(file.Contents.Length, 6u);  // unchanged on failure
}

TEST_F(FileUtilTest, FilesAboveTheLimitAreNotRead)
{
    const std::string big = root->path("/big");
    const int fd = ::open(big.c_str(), O_CREAT | O_WRONLY, 0600);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::ftruncate(fd, static_cast<off_t>(kMaxReadFileSize + 1)), 0);  // sparse
    ::close(fd);
    FileBuffer file;
    EXPECT_FALSE(ReadFileIntoBuffer(file, big.c_str()));
    EXPECT_EQ(file.Contents.Length, 0u);
    LineReader reader;
    EXPECT_FALSE(ReadFileToBuffer(reader, big.c_str()));

    // One byte below the limit still loads. Adding the two bytes of "/two" would make the limit
    // plus one, so the append is refused and the length stays.
    ASSERT_EQ(::truncate(big.c_str(), static_cast<off_t>(kMaxReadFileSize - 1)), 0);
    ASSERT_TRUE(ReadFileIntoBuffer(file, big.c_str()));
    root->writeFile("/two", "de");
    EXPECT_FALSE(AppendFileToBuffer(file, root->path("/two").c_str()));  // total would pass the limit
    EXPECT_EQ(file.Contents.Length, kMaxReadFileSize - 1);
}

TEST_F(FileUtilTest, TempFilesAreCreatedOwnerOnlyOrNotAtAll)
{
    const String name = MakeTempFile();
    ASSERT_FALSE(name.IsEmpty());
    const std::string prefix = root->path("/tmp/talve");
    EXPECT_EQ(std::string(name.Text()).substr(0, prefix.size()), prefix);
    EXPECT_EQ(name.Length(), prefix.size() + 6);
    struct stat st;
    ASSERT_EQ(::stat(name.Text(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    // The first file still exists here, so the second call has to find another name.
    EXPECT_STRNE(MakeTempFile().Text(), name.Text());

    // No temporary directory: no fallback name, just failure.
    SetSystemRootOverride(root->path("/no-such-root").c_str());
    EXPECT_STREQ(MakeTempFile().Text(), "");
    // Points the override back at the tree, as it has no scope that would end it.
    SetSystemRootOverride(root->path().c_str());
}
