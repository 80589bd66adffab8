/*
 * Checks that a default CTestRecord holds "record" as its Title.
 */
#include "hintent.h"
#include "hintenttestclasses.h"

#include <gtest/gtest.h>

TEST(HIntent, Smoke)
{
    CTestRecord r;
    EXPECT_EQ(r.getString("Title"), "record");
}
