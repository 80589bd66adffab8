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

}  // namespace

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
