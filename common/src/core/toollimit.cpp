/*
 * Follows a limit on the clock seam and on a real timer side by side.
 */
#include "toollimit.h"

#include "clock.h"

CToolLimit::CToolLimit(qint64 limitMs)
    : m_clock(CClock::instance()), m_limitMs(limitMs), m_startMs(m_clock.monotonicMs()),
      m_realFloorMs(limitMs >= 0 ? m_clock.toolLimitRealFloorMs(limitMs) : 0)
{
    m_real.start();
}

qint64 CToolLimit::leftMs()
{
    if (!hasLimit())
        return -1;
    // Limit 10,000 with 9,500 gone leaves 500; floor 3,000 with 1,000 gone leaves 2,000, so 2,000
    // is returned.
    const qint64 onClock = m_limitMs - (m_clock.monotonicMs() - m_startMs);
    const qint64 real = m_realFloorMs - m_real.elapsed();
    return qMax<qint64>(0, qMax(onClock, real));
}
