#pragma once
// What the queued-update executor PATCHes onto one task-queue item: a CHIntent whose set
// members form the JSON body. Members are never dropped one by one, only by clearing the
// whole object; whoever begins a fresh update of an item clears it, and an update layered on
// an earlier one therefore resends everything already in it.
//
// - "State": "InProgress", "Complete", "Exception" or "Expired". Nothing is written for an item
//   of ours whose work a service stop cut short: it stays "InProgress" for a later run.
// - "ResultLog": the agent marker only, a short message, or the component install log's last
//   2048 bytes.
// - "Result": one member, "MessageId", holding an update result name.
//
// Taking an item writes the marker "!VEK!" as ResultLog together with State "InProgress". An
// item whose result log starts with the marker (after trimming, any case) is one of ours that
// was interrupted.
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
// Whether the patch records a failed item: State "Exception", or a result name that is no
// success.
bool reportsFailure(const CHIntent &patch);
// Whether a result log read from an item begins with the agent marker.
bool hasAgentMarker(const QString &resultLog);

}  // namespace UpdateTaskPatch
