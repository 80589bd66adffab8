/*
 * Waits and clock readings go first to an installed time hook and otherwise to nanosleep and
 * CLOCK_MONOTONIC. SleepMs also consults the stop query, once before any wait and again between
 * the slices of a real one. Hook and query are process-wide atomics that each call loads afresh.
 */
#include "support/timehook.h"

#include <atomic>
#include <cerrno>
#include <ctime>

#include "talvsrv/seams.h"
#include "talvsrv/stopquery.h"

namespace talvsrv {

namespace {
// Just the pointer is kept, so a hook object must stay alive while calls can still load it.
std::atomic<const TimeHook *> g_hook{nullptr};
std::atomic<StopQuery> g_stopQuery{nullptr};

void PlainSleep(std::uint32_t ms)
{
    // nanosleep writes the unslept rest back into left, so a signal resumes the wait instead of
    // restarting it.
    struct timespec left;
    left.tv_sec = ms / 1000;
    left.tv_nsec = static_cast<long>(ms % 1000) * 1000000L;
    while (::nanosleep(&left, &left) != 0 && errno == EINTR) {
    }
}
}  // namespace

void SetStopQuery(StopQuery query) { g_stopQuery = query; }

bool StopRequested()
{
    const StopQuery query = g_stopQuery.load();
    return query && query();
}

bool HasStopQuery() { return g_stopQuery.load() != nullptr; }

#ifdef VEK_TESTBED
void SetTimeHook(const TimeHook *hook) { g_hook = hook; }
#endif

namespace timehook {

void SleepMs(std::uint32_t ms)
{
    if (StopRequested())
        return;
    if (const TimeHook *hook = g_hook.load()) {
        hook->SleepMs(hook->Context, ms);
        return;
    }
    if (!HasStopQuery()) {
        PlainSleep(ms);
        return;
    }
    // In slices, so that a stop request ends the wait soon.
    while (ms > 0 && !StopRequested()) {
        // The last slice is the remainder, so ms reaches exactly 0 and the unsigned subtraction
        // cannot wrap.
        const std::uint32_t slice = ms < static_cast<std::uint32_t>(kStopCheckMs) ? ms : kStopCheckMs;
        PlainSleep(slice);
        ms -= slice;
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

std::int64_t NowMs()
{
    // The hook has no millisecond clock, so hooked time moves in steps of 1000.
    if (const TimeHook *hook = g_hook.load())
        return hook->NowSeconds(hook->Context) * 1000;
    struct timespec now;
    ::clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<std::int64_t>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

std::int32_t DeviceWaitMs(std::int32_t ms)
{
    if (const TimeHook *hook = g_hook.load())
        return hook->DeviceWaitMs(hook->Context, ms);
    return ms;
}

}  // namespace timehook
}  // namespace talvsrv
