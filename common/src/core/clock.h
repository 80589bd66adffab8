#pragma once
// Clock and sleep seam: monotonic milliseconds, the wall clock and sleeping. Product code
// asks CClock::instance(); unit tests install a virtual clock so that waits of seconds to
// hours pass at once.
#include <QDateTime>
#include <QtGlobal>

#include <atomic>

class CClock
{
public:
    virtual ~CClock() = default;

    // Milliseconds of a monotonic clock (arbitrary origin).
    virtual qint64 monotonicMs() = 0;
    // Current local date and time.
    virtual QDateTime now() = 0;
    // Sleeps for `ms` milliseconds (one nanosleep in the system clock; a signal may cut it short).
    virtual void sleepMs(int ms) = 0;
    // Sleeps for `ms` milliseconds unless `stop` is set: not at all when it is set already,
    // and ending within StopCheckMs of its being set meanwhile, whichever thread the signal
    // that set it went to. In slices of sleepMs.
    virtual void sleepMsUnless(int ms, const std::atomic<bool> &stop);
    static constexpr int StopCheckMs = 100;
    // sleepMsUnless with the process's stop request: for the waits that a stop of the service
    // ends (its loop's wait, the pauses between retries of a controller request).
    void sleepMsUnlessStopRequested(int ms) { sleepMsUnless(ms, s_stopRequested); }

    // The process's stop request: set once by the service's stop signals (safe inside a
    // signal handler) and never cleared.
    static void requestStop() { s_stopRequested.store(true); }
    static bool isStopRequested() { return s_stopRequested.load(); }

    // The clock in use: the system clock unless a test installed another. In testbed builds
    // the system clock honours VEK_TEST_TIME_SCALE=k (read once, at first use): its sleeps and
    // monotonic milliseconds run k times faster, its wall clock does not.
    static CClock &instance();
    // Installs `clock` (not owned) as the clock in use; nullptr restores the system clock.
    static void install(CClock *clock);

private:
    static std::atomic<bool> s_stopRequested;
    static_assert(std::atomic<bool>::is_always_lock_free, "the stop request is set from a signal handler");
};

// A clock that only moves when slept on or advanced; records every sleep.
class CVirtualClock : public CClock
{
public:
    explicit CVirtualClock(const QDateTime &start = QDateTime(QDate(2024, 3, 2), QTime(15, 7, 9, 45)))
        : m_start(start) {}

    qint64 monotonicMs() override { return m_elapsed; }
    QDateTime now() override { return m_start.addMSecs(m_elapsed); }
    void sleepMs(int ms) override
    {
        m_sleeps.append(ms);
        if (ms > 0)
            m_elapsed += ms;
    }
    // One sleep of `ms` (recorded as such) unless `stop` is set already.
    void sleepMsUnless(int ms, const std::atomic<bool> &stop) override
    {
        if (!stop.load())
            sleepMs(ms);
    }
    void advance(qint64 ms) { m_elapsed += ms; }
    const QList<int> &sleeps() const { return m_sleeps; }

private:
    QDateTime m_start;
    qint64 m_elapsed = 0;
    QList<int> m_sleeps;
};
