#pragma once
#ifdef VEK_TESTBED
// A real clock that runs `factor` times faster for the channel layers: waits are cut by the
// factor and the seconds clock counts `factor` seconds per real second. End-to-end tests against
// the simulator use it so that the fixed waits of seconds pass in tenths.
#include <chrono>
#include <cstdint>

#include "talvsrv/seams.h"

class ScaledClock
{
public:
    explicit ScaledClock(int factor = 10);
    ~ScaledClock();
    ScaledClock(const ScaledClock &) = delete;
    ScaledClock &operator=(const ScaledClock &) = delete;

    // Scaled milliseconds since the clock was made.
    std::int64_t ElapsedMs() const;

private:
    static void Sleep(void *context, std::uint32_t ms);
    static std::int64_t Now(void *context);
    static std::int32_t Wait(void *context, std::int32_t ms);

    int m_factor;
    std::chrono::steady_clock::time_point m_start;
    talvsrv::TimeHook m_hook;
};

#endif  // VEK_TESTBED
