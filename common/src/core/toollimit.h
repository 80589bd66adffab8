#pragma once
// The time limit of a child process or a host tool, running from its construction. It is
// measured on the clock seam, and it also lasts the clock's real floor for it
// (CClock::toolLimitRealFloorMs): under the testbed's time scale the agent's own waits pass
// quickly, the tools it runs do not.
#include <QElapsedTimer>
#include <QtGlobal>

class CClock;

class CToolLimit
{
public:
    // `limitMs` on the clock in use now; a negative limit is never reached.
    explicit CToolLimit(qint64 limitMs);

    bool hasLimit() const { return m_limitMs >= 0; }
    // The limit has passed on the clock and its real floor too (never without a limit).
    bool isReached() { return hasLimit() && leftMs() <= 0; }
    // Milliseconds until the limit is reached: the longer of what the clock and the real floor
    // leave, at least 0; -1 without a limit.
    qint64 leftMs();

private:
    CClock &m_clock;
    qint64 m_limitMs;
    qint64 m_startMs;
    qint64 m_realFloorMs;
    QElapsedTimer m_real;
};
