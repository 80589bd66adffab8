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
    // A local date and time as plain fields (month 1-12, day 1-31, hour 0-23, msec 0-999),
    // cheap to make and to read. A time that the fields do not carry alike everywhere (a
    // year outside FirstFieldYear to LastFieldYear, an invalid date or time) is kept as the
    // QDateTime itself, with hasFields false.
    struct LocalTime
    {
        static constexpr int FirstFieldYear = 1000;
        static constexpr int LastFieldYear = 9999;

        bool hasFields = false;
        int year = 0;
        int month = 0;
        int day = 0;
        int hour = 0;
        int minute = 0;
        int second = 0;
        int msec = 0;
        // The time when hasFields is false.
        QDateTime dateTime;

        // time's date and time of day as fields (see above).
        static LocalTime fromDateTime(const QDateTime &time);
        // "MMM-dd-yyyy hh:mm:ss:zzz ap" (the hour on a 12-hour clock): the text
        // QLocale::c().toString(time, that format) gives, made from the fields without QLocale.
        QString text() const;
    };

    virtual ~CClock() = default;

    // Milliseconds of a monotonic clock (arbitrary origin).
    virtual qint64 monotonicMs() = 0;
    // Current local date and time.
    virtual QDateTime now() = 0;
    // The current local date and time as fields: the same time now() gives, without making
    // a QDateTime where the clock can do without. By default taken from now().
    virtual LocalTime localNow() { return LocalTime::fromDateTime(now()); }
    // The local date and time msecs after the epoch: the date and time of day
    // QDateTime::fromMSecsSinceEpoch(msecs, Qt::LocalTime) gives, as fields. Each thread
    // keeps the conversion of the last second it converted (the offset from UTC changes at
    // whole seconds only), so that further times within that second are converted without
    // the C library; a change of the time zone setting is seen from the next second on.
    static LocalTime localTimeAt(qint64 msecs);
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
#ifdef VEK_TESTBED
    // Clears the stop request, as in a process that starts anew (tests only).
    static void clearStopRequest() { s_stopRequested.store(false); }
#endif

    // Child processes and host tools run at real speed whatever the time scale, and slowly on a
    // loaded machine: a limit of `ms` on this clock that guards one lasts this many real
    // milliseconds at the least (see CToolLimit). 0 on a clock that runs at real speed and on
    // a virtual one; min(ms, ToolLimitFloorMs) on the time-scaled system clock.
    virtual qint64 toolLimitRealFloorMs(qint64 ms) const
    {
        Q_UNUSED(ms);
        return 0;
    }
    // Enough for a stand-in shell script (the process listing, the package tool) on a busy
    // test machine, short enough that a test of a kill at a tool's limit ends in seconds.
    static constexpr qint64 ToolLimitFloorMs = 10000;

    // The clock in use: the system clock unless a test installed another. In testbed builds
    // the system clock honours VEK_TEST_TIME_SCALE=k (read once, at first use): its sleeps and
    // monotonic milliseconds run k times faster, its wall clock does not, and a limit on a child
    // process keeps its real floor (toolLimitRealFloorMs).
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
