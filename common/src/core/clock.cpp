/*
 * Supplies the system clock, the choice of the clock in use, and the conversion of times to plain
 * local fields and text. Callers reach a clock through instance(), which prefers an installed one.
 * The system clock's localNow() passes through localTimeAt(), which keeps one converted second per
 * thread and turns to QDateTime where the C library's result would not do. Scaling affects
 * monotonic time and sleeps together, so a wait measured on this clock stays consistent with its
 * sleeps.
 */
#include "clock.h"

#include <QElapsedTimer>
#include <QLocale>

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
        // Scaling starts from nanoseconds so that fractions of a real millisecond still count: at
        // scale 10, 5,500,000 ns gives 55 ms, where whole milliseconds would give 50.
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
    qint64 toolLimitRealFloorMs(qint64 ms) const override
    {
        if (m_scale <= 1.0)
            return 0;
        return qMin(ms, ToolLimitFloorMs);
    }
    void sleepMs(int ms) override
    {
        if (ms <= 0)
            return;
        // The real sleep is the requested one divided by the scale: 15000 ms at scale 10 becomes
        // 1.5e9 ns, split into 1 s and 500000000 ns because nanosleep rejects a tv_nsec of a full
        // second or more.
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
            // The end pointer must reach the terminator, so "10x" is ignored as a whole instead of
            // being read as 10.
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
    // -1 marks an empty cache; it can't match a lookup, since localTimeAt() hands negative times
    // to QDateTime first.
    qint64 second = -1;
    CClock::LocalTime fields;
};

}  // namespace

CClock::LocalTime CClock::LocalTime::fromDateTime(const QDateTime &time)
{
    LocalTime local;
    const QDate date = time.date();
    const QTime clock = time.time();
    // The year range guarantees the four digits that text() has room for.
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

namespace {

// Writes value's last `width` decimal digits, ending just before `end`.
void putDigits(QChar *end, int value, int width)
{
    // Fills from the right: 2024 with width 4 puts 4 at end[-1] and 2 at end[-4]. Higher digits
    // are dropped, and value must not be negative.
    for (int i = 1; i <= width; ++i, value /= 10)
        end[-i] = QLatin1Char(char('0' + value % 10));
}

} // namespace

QString CClock::LocalTime::text() const
{
    // Years of four digits written from the fields; any other time as QLocale writes it.
    if (!hasFields)
        return QLocale::c().toString(dateTime, QStringLiteral("MMM-dd-yyyy hh:mm:ss:zzz ap"));
    static const char kMonths[] = "JanFebMarAprMayJunJulAugSepOctNovDec";
    // 27 characters.
    QString text(27, QLatin1Char(' '));
    QChar *out = text.data();
    // Names are packed three letters each, so month 3 starts at offset 6, "Mar".
    const char *name = kMonths + 3 * (month - 1);
    for (int i = 0; i < 3; ++i)
        out[i] = QLatin1Char(name[i]);
    out[3] = out[6] = QLatin1Char('-');
    putDigits(out + 6, day, 2);
    putDigits(out + 11, year, 4);
    // Hours 0 and 12 both show as 12, told apart by the am or pm below; 15 shows as 03 pm.
    const int twelve = hour % 12 == 0 ? 12 : hour % 12;
    putDigits(out + 14, twelve, 2);
    out[14] = out[17] = out[20] = QLatin1Char(':');
    putDigits(out + 17, minute, 2);
    putDigits(out + 20, second, 2);
    putDigits(out + 24, msec, 3);
    out[25] = QLatin1Char(hour < 12 ? 'a' : 'p');
    out[26] = QLatin1Char('m');
    return text;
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
        // These returns come before the cache is touched, so its second and fields still belong
        // together after a failure.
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
    // Milliseconds go into a copy, as the cached fields serve the whole second.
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
        // The remainder is measured anew each round, so a slice cut short by a signal is made up
        // for, and one that overran shortens the rest.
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
    // Built on the first call that finds no installed clock; its timer and scale start there.
    static CSystemClock systemClock;
    return systemClock;
}

void CClock::install(CClock *clock)
{
    g_installedClock.store(clock);
}
