#pragma once
// What a fuzz target asserts: a broken promise aborts, so libFuzzer keeps the input.
#include <cstdio>
#include <cstdlib>
#include <string>
#include <unistd.h>

namespace fuzzcheck {

inline void Check(bool ok)
{
    if (!ok)
        std::abort();
}

// The code under test prints what it refuses; the runs need not show it (libFuzzer's own
// report goes to stderr).
inline void SilenceStdout()
{
    if (!std::freopen("/dev/null", "w", stdout))
        std::abort();
}

// A path `name` in a new directory below /tmp made once per process for `tag` (a literal).
inline std::string TempPath(const char *tag, const char *name)
{
    std::string dir = std::string("/tmp/") + tag + ".XXXXXX";
    if (!::mkdtemp(&dir[0]))
        std::abort();
    return dir + "/" + name;
}

}  // namespace fuzzcheck
