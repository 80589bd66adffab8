#pragma once
// Clock and sleep seam: monotonic milliseconds, the wall clock and sleeping. Product code
// asks CClock::instance(); unit tests install a virtual clock so that waits of seconds to
// hours pass at once.
#include <QDateTime>
#include <QtGlobal>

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

    // The clock in use: the system clock unless a test installed another. In testbed builds
    // the system clock honours VEK_TEST_TIME_SCALE=k (read once, at first use): its sleeps and
    // monotonic milliseconds run k times faster, its wall clock does not.
    static CClock &instance();
    // Installs `clock` (not owned) as the clock in use; nullptr restores the system clock.
    static void install(CClock *clock);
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
    void advance(qint64 ms) { m_elapsed += ms; }
    const QList<int> &sleeps() const { return m_sleeps; }

private:
    QDateTime m_start;
    qint64 m_elapsed = 0;
    QList<int> m_sleeps;
};
