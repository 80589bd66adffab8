#include "support/timehook.h"

#include <atomic>
#include <cerrno>
#include <ctime>

#include "talvsrv/seams.h"

namespace talvsrv {

namespace {
std::atomic<const TimeHook *> g_hook{nullptr};
}  // namespace

#ifdef VEK_TESTBED
void SetTimeHook(const TimeHook *hook) { g_hook = hook; }
#endif

namespace timehook {

void SleepMs(std::uint32_t ms)
{
    if (const TimeHook *hook = g_hook.load()) {
        hook->SleepMs(hook->Context, ms);
        return;
    }
    struct timespec left;
    left.tv_sec = ms / 1000;
    left.tv_nsec = static_cast<long>(ms % 1000) * 1000000L;
    while (::nanosleep(&left, &left) != 0 && errno == EINTR) {
    }
}

std::int64_t NowSeconds()
{
    if (const TimeHook *hook = g_hook.load())
        return hook->NowSeconds(hook->Context);
    struct timespec now;
    ::clock_gettime(CLOCK_MONOTONIC, &now);
    return now.tv_sec;
}

std::int32_t DeviceWaitMs(std::int32_t ms)
{
    if (const TimeHook *hook = g_hook.load())
        return hook->DeviceWaitMs(hook->Context, ms);
    return ms;
}

}  // namespace timehook
}  // namespace talvsrv
