/*
 * Holds two checks a workflow command can make before it starts: whether the operation mode fits
 * the environment, and whether the request's state and the deployment engine leave room for the
 * operation. Both show the reason for a refusal through the executor passed in and return false.
 * Neither calls the other or records a status, so order and follow-up are up to the caller.
 */
#include "workflowadmission.h"

#include "commandexecutor.h"
#include "global.h"
#include "logger.h"

namespace WorkflowAdmission {

bool environmentMatchesMode(CCommandExecutor &executor, bool offlineMode, bool offlineEnvironment,
                            const QString &command)
{
    if (!offlineEnvironment && offlineMode) {
        executor.displayMessage(QStringLiteral("Mode is recognised as Offline, but the Environment is Online. Command "
                                               "will not proceed"),
                                true, true, MessageKind::Error, 0);
        return false;
    }
    if (offlineEnvironment) {
        if (!offlineMode) {
            executor.displayMessage(QStringLiteral("Mode is recognised as Online but Environment is Offline. Command "
                                                   "will not proceed"),
                                    true, true, MessageKind::Error, 0);
            return false;
        }
        VEK_LOG(LogLevel::Info, QStringLiteral("%1 Command, Mode is recognised as Offline").arg(command));
    }
    return true;
}

bool requestAdmitted(CCommandExecutor &executor, const QString &requestStatus, bool admitted,
                     const QString &operation)
{
    if (!admitted) {
        executor.displayMessage(
            QStringLiteral("Current deploy status is %1. %2 not allowed").arg(requestStatus, operation), true, true,
            MessageKind::Info, 0);
        return false;
    }
    // Asked only once the request's state is accepted, so a refusal shows one reason. The answer
    // holds for this moment; nothing here keeps an engine from starting afterwards.
    if (CGlobal::isDeploymentEngineRunning()) {
        executor.displayMessage(QStringLiteral("An instance of DORN is already running. %1 not allowed").arg(operation),
                                true, true, MessageKind::Info, 0);
        return false;
    }
    return true;
}

}  // namespace WorkflowAdmission
