#include "clock.h"

#include <QElapsedTimer>

#include <atomic>
#include <ctime>

namespace {

class CSystemClock : public CClock
{
public:
    CSystemClock() { m_timer.start(); }
    qint64 monotonicMs() override { return m_timer.elapsed(); }
    QDateTime now() override { return QDateTime::currentDateTime(); }
    void sleepMs(int ms) override
    {
        if (ms <= 0)
            return;
        struct timespec ts;
        ts.tv_sec = ms / 1000;
        ts.tv_nsec = static_cast<long>(ms % 1000) * 1000000L;
        nanosleep(&ts, nullptr);
    }

private:
    QElapsedTimer m_timer;
};

std::atomic<CClock *> g_installedClock{nullptr};

}  // namespace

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
