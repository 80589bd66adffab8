// The one bound of times that come from the controller: seconds, minutes and milliseconds
// within it, in 64 bits, for the values at and around the bound and the extremes.
#include "controllertime.h"

#include <gtest/gtest.h>

#include <limits>

TEST(ControllerTimeTest, EveryFormIsWithinTheBoundWithoutOverflow)
{
    using namespace ControllerTime;
    constexpr qint64 max = std::numeric_limits<qint64>::max();
    constexpr qint64 min = std::numeric_limits<qint64>::min();
    struct Case
    {
        qint64 value;
        qint64 seconds;       // boundedSeconds(value)
        qint64 fromMinutes;   // boundedSecondsFromMinutes(value)
        qint64 ms;            // boundedMs(value)
    };
    const Case cases[] = {
        {min, 0, 0, 0},
        {-1, 0, 0, 0},
        {0, 0, 0, 0},
        {1, 1, 60, 1000},
        {45, 45, 2700, 45000},
        {1440, 1440, 86400, 1440000},
        {1441, 1441, 86400, 1441000},
        {86399, 86399, 86400, 86399000},
        {86400, 86400, 86400, 86400000},
        {86401, 86400, 86400, 86400000},
        // 71583 minutes: 4 294 980 000 ms, which wraps a 32-bit product to 12.7 s.
        {71583, 71583, 86400, 71583000},
        {4294980, 86400, 86400, 86400000},
        {2147483647, 86400, 86400, 86400000},
        {max, 86400, 86400, 86400000},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.value);
        EXPECT_EQ(boundedSeconds(c.value), c.seconds);
        EXPECT_EQ(boundedSecondsFromMinutes(c.value), c.fromMinutes);
        EXPECT_EQ(boundedMs(c.value), c.ms);
    }
    EXPECT_EQ(MAX_SECONDS, 24 * 60 * 60);
    EXPECT_EQ(MAX_MS, MAX_SECONDS * 1000);
}
