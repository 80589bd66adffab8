/*
 * Pins down the edge cases of the allocation helpers: rounding sizes, throwing instead of
 * returning null, zeroing and wiping, copying strings and running a routine once.
 */
#include "talvsrv/allocation.h"

#include <gtest/gtest.h>

#include <cstring>
#include <new>
#include <string>

using namespace talvsrv;

TEST(Allocation, RoundUpPowerOfTwoIsStrictlyAbove)
{
    // An exact power moves on to the next one: 64 gives 128, just as 71 does, and 0 gives 2.
    const struct { std::uint64_t n; std::int32_t expected; } cases[] = {
        {0, 2}, {1, 2}, {2, 4}, {3, 4}, {64, 128}, {71, 128}, {127, 128}, {128, 256},
        {(1u << 30) - 1, 1 << 30},
        // 2^31 does not fit the result: the same -1 as for n of 2^31 and above.
        {1u << 30, -1}, {1ull << 31, -1}, {~0ull, -1},
    };
    for (const auto &c : cases)
        EXPECT_EQ(RoundUpPowerOfTwo(c.n), c.expected) << c.n;
}

TEST(Allocation, FailingAllocationsRaiseBadAlloc)
{
    EXPECT_THROW(MemAlloc(SIZE_MAX / 2), std::bad_alloc);
    // Count times size does not fit size_t here.
    EXPECT_THROW(MemAllocZeroed(SIZE_MAX / 2, 4), std::bad_alloc);
    void *p = MemAlloc(8);
    EXPECT_THROW(MemRealloc(p, SIZE_MAX / 2), std::bad_alloc);
    MemFree(p);  // realloc failure leaves the old block alone
    MemFree(nullptr);
}

TEST(Allocation, ZeroedDuplicatedAndWiped)
{
    auto *z = static_cast<unsigned char *>(MemAllocZeroed(4, 8));
    for (int i = 0; i < 32; ++i)
        EXPECT_EQ(z[i], 0);
    std::memset(z, 0xAB, 32);
    SecureZero(z, 32);
    for (int i = 0; i < 32; ++i)
        EXPECT_EQ(z[i], 0);
    MemFree(z);

    char *copy = DuplicateString("secret");
    EXPECT_STREQ(copy, "secret");
    MemFree(copy);
    // Null yields an allocated empty string, so the caller frees it like any other copy.
    char *empty = DuplicateString(nullptr);
    EXPECT_STREQ(empty, "");
    MemFree(empty);
}

namespace {
int g_calls = 0;
void CountCall() { ++g_calls; }
}  // namespace

TEST(Allocation, CallOnceRunsTheRoutineOnce)
{
    // Static like g_calls, so the count still holds when the test is repeated in one process.
    static OnceControl once;
    CallOnce(once, CountCall);
    CallOnce(once, CountCall);
    EXPECT_EQ(g_calls, 1);
}
