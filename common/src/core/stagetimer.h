#pragma once
// Stopwatch on the time of day (clock seam), in milliseconds. restart() notes the current
// time of day; elapsed() is now minus that, wrapped to 24 hours, so it moves with the system
// clock rather than a monotonic one. Reads 0 and is invalid until the first restart().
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
