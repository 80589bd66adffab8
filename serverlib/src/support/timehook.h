#pragma once
// The library's waits and seconds clock, through the time hook when a test installed one.
#include <cstdint>

namespace talvsrv {
namespace timehook {

// A fixed wait; it ends early (or does not begin) when a stop is requested.
void SleepMs(std::uint32_t ms);
// Seconds of a monotonic clock.
std::int64_t NowSeconds();
// Milliseconds of the same clock (whole seconds under a test's hook).
std::int64_t NowMs();
// The wait to use for a device wait of `ms`.
std::int32_t DeviceWaitMs(std::int32_t ms);

}  // namespace timehook
}  // namespace talvsrv
