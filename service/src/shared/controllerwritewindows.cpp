/*
 * Keeps two deadlines on the monotonic clock that decide when a wait for the controller must be
 * given up.
 */
#include "controllerwritewindows.h"

#include "clock.h"

bool CControllerWriteWindows::waitsEnd() const
{
    const qint64 startUntil = m_startUntilMs.load();
    if (startUntil != 0 && CClock::instance().monotonicMs() >= startUntil)
        return true;
    if (!CClock::isStopRequested())
        return false;
    const qint64 until = m_stopUntilMs.load();
    return until == 0 || CClock::instance().monotonicMs() >= until;
}

void CControllerWriteWindows::beginStart(int ms)
{
    m_startUntilMs.store(CClock::instance().monotonicMs() + ms);
}

void CControllerWriteWindows::endStart()
{
    m_startUntilMs.store(0);
}

void CControllerWriteWindows::beginStop(int ms)
{
    // Opened once: the stop's writes share one window.
    qint64 unset = 0;
    // The exchange succeeds only while the value is 0: opened at 10000 with 5000 ms it holds
    // 15000, and a call at 12000 leaves that unchanged.
    m_stopUntilMs.compare_exchange_strong(unset, CClock::instance().monotonicMs() + ms);
}
