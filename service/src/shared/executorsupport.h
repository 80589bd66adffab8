#pragma once
// Small rules shared by the service-control and administrative executors: letter-case-free
// comparison of deployment states and modes, the busy-state test, the audit event of a
// service operation, and the process's waits and stop flag as the executors see them.
#include "hintent.h"

#include <QString>

#include <functional>

class CCommandExecutor;
class CControllerWriteWindows;

namespace ExecutorSupport {

// `a` equals `b`, letter case ignored.
bool sameText(const QString &a, const QString &b);
// `text` contains `part`, letter case ignored.
bool containsText(const QString &text, const QString &part);
// A deployment state that ends with "ing" in any letter case ("Staging", "Installing",
// "Activating", "Pending").
bool isBusyState(const QString &requestStatus);
// Writes the audit event of a service operation (event code 0, no source, flag 0, syslog and
// the controller's log store, kind 1) when the process has a logger.
void writeAuditEvent(const QString &text);
// The windows an on-demand command's own log-store writes may have: the application hands its
// own down (and takes it back when it ends); without one there is none.
void setOwnWritesWindow(CControllerWriteWindows *windows);
// writeAuditEvent within that window, when one is installed: a log store that does not
// answer holds the command back only for the window.
void writeAuditEventWithinWindow(const QString &text);
// The value of the first parameter when it is named "FILENAME" (letter case respected); ""
// otherwise or without parameters.
QString fileNameParameter(const HIntentList &parameters);
// Runs `run` holding the update workflow lock (a stage, deploy, deploy finish or queued run of
// another process works on the same request and staging directory, so nothing is touched
// then): its result, or `refusedCode` after the lock's refusal message for `action` is shown
// as an error. The logger is flushed afterwards either way.
int runHoldingWorkflowLock(CCommandExecutor &executor, const QString &action, int refusedCode,
                           const std::function<int()> &run);

// Processes events and sleeps `ms` milliseconds on the clock seam, repeated while less than
// `ms` has passed (a sleep cut short by a signal gives a further slice). The application's
// sleepProcessingEvents.
void sleepProcessingEvents(int ms);
// Whether the process was asked to stop (signals 10 and 15). The application's
// isStopRequested.
bool isStopRequested();

}  // namespace ExecutorSupport
