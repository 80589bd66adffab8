#pragma once
// What a fuzz target asserts: a broken promise aborts, so libFuzzer keeps the input.
#include <cstdlib>

namespace fuzzcheck {

inline void Check(bool ok)
{
    if (!ok)
        std::abort();
}

}  // namespace fuzzcheck
