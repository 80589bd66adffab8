#pragma once
// Times that come from the controller (or from a document it fills): a queue item's execution
// time-out and wait, the wait for the central manager to read the results, the delay between
// retries of a mount. Each is bounded by one upper limit before it is used, and counted in
// 64-bit milliseconds, so that no product of a controller value overflows and no large value
// removes a limit.
#include <QtGlobal>

namespace ControllerTime {

// The longest time the agent takes from the controller: 24 hours. A longer value is taken as
// this bound. In milliseconds the bound also fits an int, the type of the clock's sleeps and
// of the installer's time limit.
constexpr qint64 MAX_SECONDS = 24 * 60 * 60;
constexpr qint64 MAX_MS = MAX_SECONDS * 1000;
static_assert(MAX_MS <= 2147483647, "the bound in milliseconds fits an int");

// `seconds` within 0 .. MAX_SECONDS (a negative value is 0).
qint64 boundedSeconds(qint64 seconds);
// `minutes` in seconds, within 0 .. MAX_SECONDS.
qint64 boundedSecondsFromMinutes(qint64 minutes);
// `seconds` in milliseconds, within 0 .. MAX_MS.
qint64 boundedMs(qint64 seconds);

}  // namespace ControllerTime
