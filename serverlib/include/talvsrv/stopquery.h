#pragma once
// The program's stop request as the library sees it. The program installs a query at start-up;
// while it answers true, the library's waits for the controller (fixed sleeps, device waits,
// retries of device opens, reset-and-verify, network reads and connects) end within a second
// and report what a wait that ran out reports. The library never sets or clears the request.
namespace talvsrv {

using StopQuery = bool (*)();

// Installs `query` (not copied); nullptr removes it, and then no wait is cut short.
void SetStopQuery(StopQuery query);
// The installed query's answer; false without one.
bool StopRequested();
// True when a query is installed (waits are then made in slices that ask it).
bool HasStopQuery();

// The longest slice of a wait between two questions, in milliseconds.
constexpr int kStopCheckMs = 250;

}  // namespace talvsrv
