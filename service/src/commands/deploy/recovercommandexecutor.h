#pragma once
// CRecoverCommandExecutor: repairs the request state that a stage or a deploy leaves behind
// when the process that ran it ended before it could record an outcome ("Staging" or
// "Installing" while nothing runs any more). An interrupted stage becomes "StageFailed" (or,
// for a stage that belongs to a waiting schedule, "Scheduled" or "ScheduleFailed") and its
// baseline image is released; an interrupted deploy is completed from the engine's
// install-details report when the engine finished, left alone while an engine still runs, and
// only otherwise marked "InstallFailed".
//
// An internal command (18) without a command word: the service cycle and the on-demand path
// run it before their own work. It shows nothing and only logs. It never touches a request
// that another agent process may still be working on: while another agent process runs (the
// service or a command) or holds the workflow lock it repairs nothing.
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
    // Whether another agent process runs, so that the interrupted state may be its live work.
    bool isOtherAgentProcessRunning() const;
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
