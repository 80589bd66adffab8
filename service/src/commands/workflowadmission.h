#pragma once
// The admission checks a stage and a deploy share before they start: the operation mode the
// controller holds against the environment the agent runs in, the request status, and no
// deployment engine running. Each refusal is shown through the executor (errors for the mode,
// information for the rest) and gives false; what differs between the two commands (how
// "Offline" is compared, which states admit, the automatic-mode rules) stays with each.
#include <QString>

class CCommandExecutor;

namespace WorkflowAdmission {

// `offlineMode`: the controller's OperationMode reads as "Offline" (compared by the caller);
// `offlineEnvironment`: the agent runs in the offline environment. A match in the offline
// environment is logged as "<command> Command, Mode is recognised as Offline".
bool environmentMatchesMode(CCommandExecutor &executor, bool offlineMode, bool offlineEnvironment,
                            const QString &command);
// `admitted`: the request status `requestStatus` lets the operation start. Refuses with
// "Current deploy status is <status>. <operation> not allowed" when it does not, and with
// "An instance of DORN is already running. <operation> not allowed" while the engine runs.
bool requestAdmitted(CCommandExecutor &executor, const QString &requestStatus, bool admitted,
                     const QString &operation);

}  // namespace WorkflowAdmission
