#include "clock.h"

#include <QElapsedTimer>

#include <atomic>
#include <cmath>
#include <cstdlib>
#include <ctime>

namespace {

class CSystemClock : public CClock
{
public:
    CSystemClock() : m_scale(timeScaleFromEnvironment()) { m_timer.start(); }
    qint64 monotonicMs() override
    {
        if (m_scale == 1.0)
            return m_timer.elapsed();
        return static_cast<qint64>(static_cast<double>(m_timer.nsecsElapsed()) * m_scale / 1e6);
    }
    QDateTime now() override { return QDateTime::currentDateTime(); }
    LocalTime localNow() override
    {
        // The wall clock QDateTime::currentDateTime() reads, in milliseconds.
        struct timespec ts;
        if (clock_gettime(CLOCK_REALTIME, &ts) != 0)
            return LocalTime::fromDateTime(now());
        return localTimeAt(qint64(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000);
    }
    void sleepMs(int ms) override
    {
        if (ms <= 0)
            return;
        const double ns = static_cast<double>(ms) * 1e6 / m_scale;
        const long long whole = static_cast<long long>(ns);
        struct timespec ts;
        ts.tv_sec = static_cast<time_t>(whole / 1000000000LL);
        ts.tv_nsec = static_cast<long>(whole % 1000000000LL);
        nanosleep(&ts, nullptr);
    }

private:
    // Testbed builds: VEK_TEST_TIME_SCALE=k makes sleeps and monotonic time run k times
    // faster (k a positive number; anything else is ignored). The wall clock is unchanged.
    static double timeScaleFromEnvironment()
    {
#ifdef VEK_TESTBED
        const char *text = std::getenv("VEK_TEST_TIME_SCALE");
        if (text && *text) {
            char *end = nullptr;
            const double k = std::strtod(text, &end);
            if (end && *end == '\0' && std::isfinite(k) && k > 0.0 && k <= 1e6)
                return k;
        }
#endif
        return 1.0;
    }

    double m_scale;
    QElapsedTimer m_timer;
};

std::atomic<CClock *> g_installedClock{nullptr};

// The last second QDateTime converts to local time with the C library's localtime; later
// ones it converts by rules of its own, and earlier ones (before the epoch) without
// daylight saving time. Those are left to QDateTime.
constexpr qint64 kLastLocaltimeSecond = 2145916799;

struct ConvertedSecond
{
    qint64 second = -1;
    CClock::LocalTime fields;
};

}  // namespace

CClock::LocalTime CClock::LocalTime::fromDateTime(const QDateTime &time)
{
    LocalTime local;
    const QDate date = time.date();
    const QTime clock = time.time();
    if (!date.isValid() || !clock.isValid() || date.year() < FirstFieldYear || date.year() > LastFieldYear) {
        local.dateTime = time;
        return local;
    }
    local.hasFields = true;
    local.year = date.year();
    local.month = date.month();
    local.day = date.day();
    local.hour = clock.hour();
    local.minute = clock.minute();
    local.second = clock.second();
    local.msec = clock.msec();
    return local;
}

CClock::LocalTime CClock::localTimeAt(qint64 msecs)
{
    const auto byQt = [msecs] { return LocalTime::fromDateTime(QDateTime::fromMSecsSinceEpoch(msecs, Qt::LocalTime)); };
    if (msecs < 0 || msecs / 1000 > kLastLocaltimeSecond)
        return byQt();
    const qint64 second = msecs / 1000;
    thread_local ConvertedSecond converted;
    if (converted.second != second) {
        // As QDateTime converts: the time zone setting read again, then localtime_r.
        tzset();
        const time_t seconds = time_t(second);
        struct tm local;
        if (!localtime_r(&seconds, &local) || local.tm_sec > 59 || local.tm_year + 1900 < LocalTime::FirstFieldYear
            || local.tm_year + 1900 > LocalTime::LastFieldYear)
            return byQt();
        converted.fields.hasFields = true;
        converted.fields.year = local.tm_year + 1900;
        converted.fields.month = local.tm_mon + 1;
        converted.fields.day = local.tm_mday;
        converted.fields.hour = local.tm_hour;
        converted.fields.minute = local.tm_min;
        converted.fields.second = local.tm_sec;
        converted.second = second;
    }
    LocalTime time = converted.fields;
    time.msec = int(msecs % 1000);
    return time;
}

std::atomic<bool> CClock::s_stopRequested{false};

void CClock::sleepMsUnless(int ms, const std::atomic<bool> &stop)
{
    const qint64 start = monotonicMs();
    for (;;) {
        if (stop.load())
            return;
        const qint64 left = ms - (monotonicMs() - start);
        if (left <= 0)
            return;
        sleepMs(static_cast<int>(qMin<qint64>(left, StopCheckMs)));
    }
}

CClock &CClock::instance()
{
    if (CClock *c = g_installedClock.load())
        return *c;
    static CSystemClock systemClock;
    return systemClock;
}

void CClock::install(CClock *clock)
{
    g_installedClock.store(clock);
}
