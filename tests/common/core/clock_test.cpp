// The clock seam's sleep that a stop request ends: the system clock's slices and the virtual
// clock's single recorded sleep.
#include "clock.h"

#include <gtest/gtest.h>

#include <QElapsedTimer>

#include <atomic>
#include <chrono>
#include <thread>

TEST(Clock, TheSystemClocksSleepEndsSoonAfterAStopFromAnotherThread)
{
    CClock::install(nullptr);
    CClock &clock = CClock::instance();
    std::atomic<bool> stop{false};
    QElapsedTimer timer;
    timer.start();
    std::thread stopper([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        stop.store(true);
    });
    // No signal interrupts this sleep: only the flag ends it.
    clock.sleepMsUnless(20000, stop);
    stopper.join();
    EXPECT_LT(timer.elapsed(), 2000);

    // Already stopped: no sleep at all. Not stopped: the whole time.
    timer.restart();
    clock.sleepMsUnless(20000, stop);
    EXPECT_LT(timer.elapsed(), 50);
    std::atomic<bool> never{false};
    const qint64 before = clock.monotonicMs();
    clock.sleepMsUnless(250, never);
    EXPECT_GE(clock.monotonicMs() - before, 250);
}

TEST(Clock, TheVirtualClockRecordsOneSleepUnlessStoppedAlready)
{
    CVirtualClock clock;
    std::atomic<bool> stop{false};
    clock.sleepMsUnless(5000, stop);
    stop.store(true);
    clock.sleepMsUnless(5000, stop);
    EXPECT_EQ(clock.sleeps(), QList<int>{5000});
    EXPECT_EQ(clock.monotonicMs(), 5000);
}
