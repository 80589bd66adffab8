/*
 * Takes both readings through one helper, so start and end come from the same clock.
 */
#include "stagetimer.h"

#include "clock.h"

#include <QTime>

namespace {
int msecsOfDayNow()
{
    return CClock::instance().now().time().msecsSinceStartOfDay();
}
}  // namespace

void CStageTimer::restart()
{
    m_startMs = msecsOfDayNow();
}

int CStageTimer::elapsed() const
{
    if (!isValid())
        return 0;
    // Across midnight, a start of 86,399,000 and a reading of 1,000 differ by -86,398,000, which
    // wraps to 2,000.
    return ((msecsOfDayNow() - m_startMs) % MS_PER_DAY + MS_PER_DAY) % MS_PER_DAY;
}
