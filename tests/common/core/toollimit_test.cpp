// A tool's time limit: measured on the clock in use; on a clock that gives it a real floor (the
// time-scaled system clock) it also lasts that floor of real time.
#include "toollimit.h"

#include "clock.h"

#include <QElapsedTimer>
#include <QThread>

#include <gtest/gtest.h>

namespace {

// A virtual clock whose limits on tools keep a real floor, as the time-scaled system clock's do.
class FlooredClock : public CVirtualClock
{
public:
    explicit FlooredClock(qint64 floorMs) : m_floorMs(floorMs) {}
    qint64 toolLimitRealFloorMs(qint64 ms) const override { return qMin(ms, m_floorMs); }

private:
    qint64 m_floorMs;
};

TEST(ToolLimitRulesTest, OnAVirtualClockTheLimitIsExact)
{
    CVirtualClock clock;
    CClock::install(&clock);
    CToolLimit limit(5000);
    clock.advance(4999);
    EXPECT_FALSE(limit.isReached());
    EXPECT_EQ(limit.leftMs(), 1);
    clock.advance(1);
    EXPECT_TRUE(limit.isReached());
    EXPECT_EQ(limit.leftMs(), 0);

    CToolLimit none(-1);
    clock.advance(1000000);
    EXPECT_FALSE(none.hasLimit());
    EXPECT_FALSE(none.isReached());
    EXPECT_EQ(none.leftMs(), -1);
    CClock::install(nullptr);
}

TEST(ToolLimitRulesTest, AFlooredLimitAlsoLastsItsRealFloor)
{
    FlooredClock clock(300);
    CClock::install(&clock);
    QElapsedTimer real;
    real.start();
    CToolLimit limit(3600000);
    // The whole limit passes on the clock at once; the real floor still holds the limit.
    clock.advance(3600000);
    EXPECT_FALSE(limit.isReached());
    EXPECT_GT(limit.leftMs(), 0);
    EXPECT_LE(limit.leftMs(), 300);
    while (!limit.isReached() && real.elapsed() < 10000)
        QThread::msleep(10);
    EXPECT_GE(real.elapsed(), 300);
    EXPECT_TRUE(limit.isReached());

    // A limit shorter than the floor lasts only itself, and the clock must pass it too.
    CToolLimit shorter(50);
    QThread::msleep(100);
    EXPECT_FALSE(shorter.isReached()) << "the clock has not passed the limit";
    clock.advance(50);
    EXPECT_TRUE(shorter.isReached());
    CClock::install(nullptr);
}

}  // namespace
