/*
 * Checks the path helpers, mostly with tables of inputs and expected texts. The helpers work on
 * the path as text, with "/" as the directory separator; relative paths are completed from the
 * current directory.
 */
#include "talvsrv/pathutil.h"

#include <gtest/gtest.h>

#include <climits>
#include <string>
#include <unistd.h>
#include <vector>

using namespace talvsrv;

TEST(PathUtil, JoinPathsStartsAtTheLastAbsolutePart)
{
    // Joining restarts at the last part that begins with "/", and null or empty parts are skipped.
    // A slash is put between parts unless the text so far ends in "/", ":" or a backslash, so
    // "/x", "/y/", "z" gives "/y/z".
    const struct { std::vector<const char *> parts; const char *out; } cases[] = {
        {{"/a", "b", "/c"}, "/c"},
        {{"a/", "b"}, "a/b"},
        {{"a", ""}, "a"},
        {{"a", "b", "c"}, "a/b/c"},
        {{"/a", "b", "c"}, "/a/b/c"},
        {{"", "b"}, "b"},
        {{"c:", "x"}, "c:x"},
        {{"dir\\", "x"}, "dir\\x"},
        {{"/x", "/y/", "z"}, "/y/z"},
        {{"a", nullptr, "b"}, "a/b"},
        {{}, ""},
    };
    for (const auto &c : cases)
        EXPECT_STREQ(JoinPaths(c.parts.size(), c.parts.data()).Text(), c.out) << c.out;
    EXPECT_STREQ(RelativeToCurrent("x/y").Text(), "./x/y");
}

TEST(PathUtil, NormalizePathResolvesSegmentsAsText)
{
    // A ".." at the root has nothing to remove and is dropped. Just "." and ".." as whole segments
    // are special; ".b" and "..c" are ordinary names.
    const struct { const char *in; const char *out; } cases[] = {
        {"/a/./b/../c//", "/a/c"},
        {"/", "/"},
        {"//", "/"},
        {"/..", "/"},
        {"/../../a", "/a"},
        {"/a/b/../../..", "/"},
        {"/a/.b/..c/", "/a/.b/..c"},
        {"/a//b///c", "/a/b/c"},
    };
    for (const auto &c : cases)
        EXPECT_STREQ(NormalizePath(c.in).Text(), c.out) << c.in;

    char cwd[PATH_MAX];
    ASSERT_NE(::getcwd(cwd, sizeof(cwd)), nullptr);
    // In the root directory the prefix must be empty, or the expected text would be "//x".
    const std::string base = std::string(cwd) == "/" ? "" : cwd;
    EXPECT_EQ(std::string(NormalizePath("x/./y/..").Text()), base + "/x");
    EXPECT_EQ(std::string(MakeAbsolutePath("rel").Text()), base + "/rel");
    // An absolute path comes back as it is: MakeAbsolutePath does not normalize, so "/./" stays.
    EXPECT_STREQ(MakeAbsolutePath("/abs/./x").Text(), "/abs/./x");
}

TEST(PathUtil, SplitsNamesAndExtensions)
{
    EXPECT_STREQ(GetFileBaseName("/x/archive.tar.gz").Text(), "archive.tar");
    EXPECT_STREQ(GetExtension("/x/archive.tar.gz").Text(), "gz");
    // The extension starts after the last dot of the file name, so the dot in "/x.d/file" does not
    // count and ".profile" has an empty base. The has column is separate because it can differ
    // from ext: "c:x.d\file" gives the text "d\file" but false.
    const struct { const char *path; const char *dir; const char *file; const char *base; const char *ext; bool has; }
        cases[] = {
            {"/x/archive.tar.gz", "/x/", "archive.tar.gz", "archive.tar", "gz", true},
            {"/x.d/file", "/x.d/", "file", "file", "", false},
            {"/x/.profile", "/x/", ".profile", "", "profile", true},
            {"name", "", "name", "name", "", false},
            {"/dir/", "/dir/", "", "", "", false},
            {"c:file.txt", "", "c:file.txt", "c:file", "txt", true},
            {"c:x.d\\file", "", "c:x.d\\file", "c:x", "d\\file", false},
        };
    for (const auto &c : cases) {
        String dir, file;
        SplitPath(c.path, &dir, &file);
        EXPECT_STREQ(dir.Text(), c.dir) << c.path;
        EXPECT_STREQ(file.Text(), c.file) << c.path;
        EXPECT_STREQ(GetDirectory(c.path).Text(), c.dir) << c.path;
        EXPECT_STREQ(GetFileName(c.path).Text(), c.file) << c.path;
        EXPECT_STREQ(GetFileBaseName(c.path).Text(), c.base) << c.path;
        EXPECT_STREQ(GetExtension(c.path).Text(), c.ext) << c.path;
        EXPECT_EQ(HasExtension(c.path), c.has) << c.path;
    }
    EXPECT_TRUE(IsAbsolutePath("/a"));
    EXPECT_FALSE(IsAbsolutePath("a/b"));
    EXPECT_STREQ(CurrentDirText(), ".");
    EXPECT_STREQ(EmptyText(), "");
}

TEST(PathUtil, ReplaceExtension)
{
    // The new extension may come with or without its dot, and "" or "." removes the old one. Just
    // the last extension is replaced; ".hidden" is wholly extension, so it becomes ".bak".
    const struct { const char *path; const char *ext; const char *out; } cases[] = {
        {"/x/file.txt", ".log", "/x/file.log"},
        {"/x.d/file", "log", "/x.d/file.log"},
        {"/x/file.txt", "", "/x/file"},
        {"/x/file.tar.gz", "zip", "/x/file.tar.zip"},
        {"file", ".", "file"},
        {"/x/.hidden", "bak", "/x/.bak"},
    };
    for (const auto &c : cases)
        EXPECT_STREQ(ReplaceExtension(c.path, c.ext).Text(), c.out) << c.path << " + " << c.ext;
}
