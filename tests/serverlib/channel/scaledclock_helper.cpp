/*
 * Installs itself as the library's time hook from construction to destruction. The static
 * callbacks get the object back through the hook's context pointer, and the factor divides waits
 * but multiplies elapsed time.
 */
#include "scaledclock.h"

#ifdef VEK_TESTBED

#include <thread>

ScaledClock::ScaledClock(int factor) : m_factor(factor), m_start(std::chrono::steady_clock::now())
{
    m_hook = {Sleep, Now, Wait, this};
    talvsrv::SetTimeHook(&m_hook);
}

ScaledClock::~ScaledClock() { talvsrv::SetTimeHook(nullptr); }

std::int64_t ScaledClock::ElapsedMs() const
{
    const auto real = std::chrono::steady_clock::now() - m_start;
    return std::chrono::duration_cast<std::chrono::milliseconds>(real).count() * m_factor;
}

void ScaledClock::Sleep(void *context, std::uint32_t ms)
{
    const auto *self = static_cast<ScaledClock *>(context);
    std::this_thread::sleep_for(std::chrono::milliseconds(ms / static_cast<std::uint32_t>(self->m_factor)));
}

std::int64_t ScaledClock::Now(void *context) { return static_cast<ScaledClock *>(context)->ElapsedMs() / 1000; }

std::int32_t ScaledClock::Wait(void *context, std::int32_t ms)
{
    const std::int32_t scaled = ms / static_cast<ScaledClock *>(context)->m_factor;
    // A positive wait stays positive: 5 ms at factor 10 divides to 0 and is raised to 1.
    return ms > 0 && scaled == 0 ? 1 : scaled;
}

#endif  // VEK_TESTBED
