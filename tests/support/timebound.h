#pragma once
// Time bounds that system tests assert. A bound is the agent's fixed waits that the measured
// span covers (each named where it is added up) plus one stated margin for what is not a fixed
// wait: the start-ups of vek and of the stand-ins (shell scripts), REST round trips on
// loopback, the stop checks of waits under way. Idle, these take about one to three seconds
// of a span; the margin leaves room for a machine loaded to about three times its cores.
#include <QtGlobal>

constexpr qint64 kBusyMachineMarginMs = 4000;

// The bound for `fixedWaitsMs` of fixed waits; a span that holds more than a start-up and a few
// round trips (a whole command's run, say) states a margin of its own.
constexpr qint64 timeBoundMs(qint64 fixedWaitsMs, qint64 marginMs = kBusyMachineMarginMs)
{
    return fixedWaitsMs + marginMs;
}
