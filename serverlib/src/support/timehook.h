#pragma once
// The library's waits and seconds clock, through the time hook when a test installed one.
#include <cstdint>

namespace talvsrv {
namespace timehook {

void SleepMs(std::uint32_t ms);
// Seconds of a monotonic clock.
std::int64_t NowSeconds();
// The wait to use for a device wait of `ms`.
std::int32_t DeviceWaitMs(std::int32_t ms);

}  // namespace timehook
}  // namespace talvsrv
