#pragma once
// CRecoverCommandExecutor: cleans up after a process that died mid-stage or mid-deploy and
// left "Staging" or "Installing" behind. A dead stage turns into "StageFailed" ("Scheduled" or
// "ScheduleFailed" when a schedule waits on it) and its baseline image is released. A dead
// deploy is finished from the engine's install-details report if the engine got that far,
// left as it is while an engine is still running, and set to "InstallFailed" otherwise.
//
// Internal command 18 (no command word), run first by the service cycle and the on-demand
// path; it only logs. If any other agent process is alive or the workflow lock is held, it
// does nothing at all, since that process may still own the request.
#include "commandexecutor.h"

#include <QString>

class CMOXAdapter;
class CMOXInterface;

class CRecoverCommandExecutor : public CCommandExecutor
{
public:
    // Nothing was repaired: no interrupted state, another agent process or an upgrade of the
    // agent runs, the deployment engine still runs, or the deployment was completed.
    static constexpr int NothingRepaired = 28;

    // What the completion of a deployment whose engine finished needs beside the interfaces:
    // the steps of the recover chain (register the verifying service, reboot, verify).
    struct CompletionSteps
    {
        CMOXInterface *moxInterface = nullptr;
        CCommandExecutorSharedPtr registerExecutor;
        CCommandExecutorSharedPtr rebootExecutor;
        CCommandExecutorSharedPtr verifyExecutor;
    };

    // The interface pointers are the application's and are not owned. `deployFinishExecutor`
    // completes an interrupted self-update of the agent (may be null: such a deploy is then
    // left as it is and logged).
    CRecoverCommandExecutor(bool silent, bool noConsole, CVEKMetadataInterface *metadataInterface,
                            CMOXAdapter *restAdapter, CCommandExecutorSharedPtr deployFinishExecutor,
                            CompletionSteps completionSteps);
    ~CRecoverCommandExecutor() override;

    // 57 an interrupted stage was repaired, 58 an interrupted deploy was marked failed, 28
    // nothing was repaired, another code: the state record failed.
    int execute() override;
    // Always true.
    bool isCommandAllowed() override;

    const CCommandExecutorSharedPtr &deployFinishExecutor() const { return m_deployFinishExecutor; }
    const CompletionSteps &completionSteps() const { return m_completionSteps; }

private:
    // For a command: whether the agent's service runs in another process (its cycle does the
    // repair). A running stage or deploy holds the workflow lock, so no other process counts.
    bool isServiceRunningElsewhere() const;
    int recoverStage();
    int recoverDeploy(bool selfUpdate, const QString &stagingDirectory);
    // Unmounts the agent's mount point when the mount table lists it and releases the
    // controller's DVD; a failure is only logged.
    void releaseBaselineImage();
    int markDeployFailed(bool selfUpdate);

    CMOXAdapter *m_restAdapter;
    CCommandExecutorSharedPtr m_deployFinishExecutor;
    CompletionSteps m_completionSteps;
};
