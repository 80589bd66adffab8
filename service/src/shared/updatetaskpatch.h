#pragma once
// The update that the queued update executor writes to one item of the controller's update
// task queue: one CHIntent whose members that are set are sent as the PATCH body (its JSON
// text). A member leaves it only when the whole object is cleared; the writer that starts a
// new update of an item clears it first, and an update built on top of an earlier one sends
// every member already present again.
//
// - "State": "InProgress", "Complete", "Exception" or "Expired". An item of this agent whose
//   work a stop of the service cut short gets nothing: it stays "InProgress" for a later run.
// - "ResultLog": the agent marker alone, a short message text, or the last 2048 bytes of the
//   component's installation log.
// - "Result": exactly one member, "MessageId", one of the update result names.
//
// The agent marker "!VEK!" is written as ResultLog when the agent takes an item (with State
// "InProgress"); an interrupted item of this agent is recognised by a result log that begins
// with it (white space trimmed, letter case ignored).
#include <QString>
#include <QStringList>

#include "hintent.h"

namespace UpdateTaskPatch {

extern const QString STATE;       // "State"
extern const QString RESULT_LOG;  // "ResultLog"
extern const QString RESULT;      // "Result"
extern const QString MESSAGE_ID;  // "MessageId"
extern const QString AGENT_MARKER;  // "!VEK!"

// The states the agent writes.
extern const QString STATE_IN_PROGRESS;  // "InProgress"
extern const QString STATE_COMPLETE;     // "Complete"
extern const QString STATE_EXCEPTION;    // "Exception"
extern const QString STATE_EXPIRED;      // "Expired"

// The most bytes of ResultLog.
constexpr int RESULT_LOG_LIMIT_BYTES = 2048;

// The seventeen update result names, in their order ("UpdateFailed" ... "FWFlashTPMOverrideEnabled").
const QStringList &resultNames();
// The result names that an updater's MessageId may contain without being a failure.
const QStringList &nonFailureNames();

// Replaces the patch's Result by a new object whose only member MessageId is `messageId`.
void setResult(CHIntent &patch, const QString &messageId);
// Whether a result log read from an item begins with the agent marker.
bool hasAgentMarker(const QString &resultLog);

}  // namespace UpdateTaskPatch
