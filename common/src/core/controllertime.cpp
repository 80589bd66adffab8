#include "controllertime.h"

namespace ControllerTime {

qint64 boundedSeconds(qint64 seconds)
{
    return seconds <= 0 ? 0 : (seconds > MAX_SECONDS ? MAX_SECONDS : seconds);
}

qint64 boundedSecondsFromMinutes(qint64 minutes)
{
    // Compared before the product is formed: no value of `minutes` overflows.
    return minutes <= 0 ? 0 : (minutes > MAX_SECONDS / 60 ? MAX_SECONDS : minutes * 60);
}

qint64 boundedMs(qint64 seconds)
{
    return boundedSeconds(seconds) * 1000;
}

}  // namespace ControllerTime
