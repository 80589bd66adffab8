/*
 * Checks that result codes give their fixed message texts and that values outside the table give
 * "UNKNOWN".
 */
#include "talvsrv/resultcode.h"

#include <gtest/gtest.h>

#include <string>

using namespace talvsrv;

TEST(ResultCode, MessagesOfTheTableAndUnknownOutsideIt)
{
    // 1 and -35 lie just outside the two ends, 0 and -34. INT32_MIN has no positive counterpart in
    // 32 bits, so an index made by negating it would overflow.
    const struct { TALVSRV_RC code; const char *message; } cases[] = {
        {0, "No error."},
        {-1, "General failure."},
        {-8, "Access denied."},
        {-13, "I/O error."},
        {TALVSRV_RC_ConflictingOptions, "Conflicting options were specified."},
        {TALVSRV_RC_InvalidData, "Invalid data."},
        {-24, "Public and private keys doesn't match."},
        {-30, "Operation timed out."},
        {-34, "End of file."},
        {1, "UNKNOWN"},
        {-35, "UNKNOWN"},
        {INT32_MIN, "UNKNOWN"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(std::string(GetResultCodeMessage(c.code)), c.message) << c.code;
}
