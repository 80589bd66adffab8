#pragma once
// Fixture for the controller access library's tests. It needs nothing of the agent's other
// libraries: a short temporary root under /tmp (socket paths below it must fit in 107 bytes),
// installed through the library's own path seam and removed afterwards.
#include <gtest/gtest.h>

#include <string>

class LibraryRoot
{
public:
    LibraryRoot();
    ~LibraryRoot();
    LibraryRoot(const LibraryRoot &) = delete;
    LibraryRoot &operator=(const LibraryRoot &) = delete;

    const std::string &path() const { return m_path; }
    // root + rel (rel starts with "/").
    std::string path(const std::string &rel) const { return m_path + rel; }
    void mkdir(const std::string &rel) const;
    void writeFile(const std::string &rel, const std::string &content, int mode = 0644) const;
    std::string readFile(const std::string &rel) const;
    bool exists(const std::string &rel) const;

private:
    std::string m_path;
};

// Reads a whole file ("" when missing).
std::string ReadWholeFile(const std::string &path);

// Base fixture: a LibraryRoot with /tmp made, set as the library's test root. Skipped in builds
// without the testbed seams, where the library's fixed paths would be the real ones.
class LibraryTest : public ::testing::Test
{
protected:
    void SetUp() override;
    void TearDown() override;

    LibraryRoot *root = nullptr;
};
