#pragma once
// A time-of-day stopwatch with millisecond resolution. Restarting it stores the current
// time of day (from the clock seam); its elapsed value is the milliseconds from that time of
// day to the current one, counted modulo 24 hours, so it follows the system clock. Until it
// is first restarted it is invalid and reads 0.
#include <QtGlobal>

class CStageTimer
{
public:
    CStageTimer() = default;

    void restart();
    // Milliseconds since the last restart, modulo 86,400,000; 0 while invalid.
    int elapsed() const;
    bool isValid() const { return m_startMs >= 0; }
    // Back to the state before the first restart.
    void invalidate() { m_startMs = -1; }

    static constexpr int MS_PER_DAY = 86400000;

private:
    int m_startMs = -1;
};
