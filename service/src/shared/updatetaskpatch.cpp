/*
 * Builds and interprets the update record of a task-queue item. setResult stores a result name in
 * the nested Result object, and reportsFailure later reads State and that name back to judge the
 * outcome. Names are compared without regard to case, against a fixed list of outcomes that are no
 * failure.
 */
#include "updatetaskpatch.h"

#include "constants.h"

namespace UpdateTaskPatch {

const QString STATE = QStringLiteral("State");
const QString RESULT_LOG = QStringLiteral("ResultLog");
const QString RESULT = QStringLiteral("Result");
const QString MESSAGE_ID = QStringLiteral("MessageId");
const QString AGENT_MARKER = QStringLiteral("!VEK!");

const QString STATE_IN_PROGRESS = QStringLiteral("InProgress");
const QString STATE_COMPLETE = QStringLiteral("Complete");
const QString STATE_EXCEPTION = QStringLiteral("Exception");
const QString STATE_EXPIRED = QStringLiteral("Expired");

const QStringList &resultNames()
{
    // Built once, on the first call; the returned reference stays valid for later callers.
    static const QStringList names{
        RESULT_UPDATE_FAILED,     RESULT_SUCCESS_FEEDBACK,       RESULT_SUCCESS,          RESULT_SYSTEM_RESET_REQUIRED,
        RESULT_DEVICE_RESET_REQUIRED, RESULT_ALREADY_UP_TO_DATE, RESULT_REPOSITORY_UNAVAILABLE, RESULT_NOT_APPLICABLE,
        RESULT_BAD_PARAMETER,     RESULT_INVALID_OS,             RESULT_INVALID_FILE,     RESULT_RESET_REQUIRED,
        RESULT_CANCELLED,         RESULT_ALREADY_IN_PROGRESS,    RESULT_DEPENDENCY_FAILURE, RESULT_INTERNAL_ERROR,
        RESULT_TPM_OVERRIDE_ENABLED};
    return names;
}

const QStringList &nonFailureNames()
{
    static const QStringList names{RESULT_SUCCESS,           RESULT_SUCCESS_FEEDBACK,   RESULT_SYSTEM_RESET_REQUIRED,
                                   RESULT_DEVICE_RESET_REQUIRED, RESULT_ALREADY_UP_TO_DATE, RESULT_RESET_REQUIRED,
                                   RESULT_TPM_OVERRIDE_ENABLED};
    return names;
}

bool reportsFailure(const CHIntent &patch)
{
    // State is tested first, so an exception counts as a failure even beside a successful result
    // name.
    if (patch.getString(STATE).compare(STATE_EXCEPTION, Qt::CaseInsensitive) == 0)
        return true;
    const HSharedPtr result = patch.getHIntent(RESULT);
    // A missing Result is treated like an empty name: with no exception recorded, there is nothing
    // to report as failed.
    const QString messageId = result ? result->getString(MESSAGE_ID) : QString();
    if (messageId.isEmpty())
        return false;
    for (const QString &name : nonFailureNames()) {
        // A substring match accepts a name embedded in a longer message id. An id that contains
        // none of the listed names falls through and counts as a failure, so a new harmless result
        // must be added to nonFailureNames.
        if (messageId.contains(name, Qt::CaseInsensitive))
            return false;
    }
    return true;
}

void setResult(CHIntent &patch, const QString &messageId)
{
    const HSharedPtr result(new CHIntent());
    result->setString(MESSAGE_ID, messageId);
    patch.setHIntent(RESULT, result, true);
}

bool hasAgentMarker(const QString &resultLog)
{
    // " !vek! text" matches, but a marker further inside the text does not.
    return resultLog.trimmed().startsWith(AGENT_MARKER, Qt::CaseInsensitive);
}

}  // namespace UpdateTaskPatch
