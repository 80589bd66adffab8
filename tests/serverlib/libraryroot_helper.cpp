/*
 * Gives each test a directory tree of its own under /tmp and makes the library take it for the
 * system root. Files are placed by names relative to that tree, with missing parent directories
 * made on the way. Teardown lifts the override before it deletes the tree, so the library is never
 * left pointing at a removed directory.
 */
#include "libraryroot.h"

#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <ftw.h>
#include <sstream>
#include <sys/stat.h>
#include <unistd.h>

#include "talvsrv/seams.h"
#include "talvsrv/systemroot.h"

namespace {

int RemoveEntry(const char *path, const struct stat *, int, struct FTW *)
{
    ::remove(path);  // unlinks links themselves, never their targets
    // Zero keeps the walk going even when an entry could not be removed.
    return 0;
}

void MakeDirs(const std::string &path)
{
    // For "/a/b" this makes "/a" at i = 2 and "/a/b" at the end; starting at 1 skips the leading
    // slash. Directories that exist already just make mkdir fail, which is ignored.
    for (std::size_t i = 1; i <= path.size(); ++i) {
        if (i == path.size() || path[i] == '/')
            ::mkdir(path.substr(0, i).c_str(), 0755);
    }
}

}  // namespace

LibraryRoot::LibraryRoot()
{
    // mkdtemp writes the final name over the X characters, so this must be a writable array.
    char tmpl[] = "/tmp/vkl.XXXXXX";
    const char *made = ::mkdtemp(tmpl);
    if (!made)
        std::abort();
    m_path = made;
}

// FTW_DEPTH visits contents before their directory, which must be empty to be removed; FTW_PHYS
// keeps the walk from following links out of the tree.
LibraryRoot::~LibraryRoot()
{
    ::nftw(m_path.c_str(), RemoveEntry, 16, FTW_DEPTH | FTW_PHYS);
}

void LibraryRoot::mkdir(const std::string &rel) const { MakeDirs(path(rel)); }

void LibraryRoot::writeFile(const std::string &rel, const std::string &content, int mode) const
{
    const std::string full = path(rel);
    MakeDirs(full.substr(0, full.rfind('/')));
    std::ofstream out(full, std::ios::binary | std::ios::trunc);
    out << content;
    out.close();
    ::chmod(full.c_str(), static_cast<mode_t>(mode));
}

std::string LibraryRoot::readFile(const std::string &rel) const { return ReadWholeFile(path(rel)); }

bool LibraryRoot::exists(const std::string &rel) const
{
    struct stat st;
    // lstat makes a dangling link count as existing.
    return ::lstat(path(rel).c_str(), &st) == 0;
}

std::string ReadWholeFile(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

void LibraryTest::SetUp()
{
#ifndef VEK_TESTBED
    GTEST_SKIP() << "needs the testbed path seam";
#endif
#ifdef VEK_TESTBED
    // Each test meets the library as a fresh process does.
    talvsrv::ResetProcessCaches();
#endif
    root = new LibraryRoot();
    root->mkdir("/tmp");
    talvsrv::SetSystemRootOverride(root->path().c_str());
}

void LibraryTest::TearDown()
{
    talvsrv::SetSystemRootOverride(nullptr);
    delete root;
    root = nullptr;
}
