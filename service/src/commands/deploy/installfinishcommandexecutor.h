#pragma once
// DEPLOYFINISH: finishes a deployment or a self-update that the agent process which started it
// did not bring to its end, because a new version of the agent was installed while the
// deployment engine ran or before the rest of the baseline was deployed.
//
// One run (installfinishcommandexecutor.cpp) performs the post-install initialisation when
// the instance asks for it (installfinishcommandexecutorinit.cpp), hands over to the
// controller-queued update while the controller's queue is being processed, waits for the
// deployment engine of an interrupted "Installing" and completes that deployment
// (installfinishcommandexecutorwait.cpp), or records the result of a self-update and, on
// demand, deploys the rest of the baseline (installfinishcommandexecutorselfupdate.cpp). The
// run holds the workflow lock throughout.
//
// The sub-executors are shared with the other executors of the same chain: the reboot,
// register and verify executors go to the deploy completion, the register-provider executor
// to the initialisation and the install executor is the deploy command run after a self-update
// on demand.
#include "commandexecutor.h"

#include <QString>

class CMOXAdapter;
class CMOXInterface;
class CTALVToolsSystemInventoryNS;

class CInstallFinishCommandExecutor : public CCommandExecutor
{
public:
    // The return-code text is the value of "vekreturncode" ("1" when the command gave none).
    // `performInitialisation` runs the post-install initialisation first; `rebootAfterDeploy`
    // and `offlineEnvironment` are handed to the deploy completion (the offline environment
    // also shortens the engine wait to one hour and skips the autostage step).
    CInstallFinishCommandExecutor(bool silent, bool noConsole, CVEKMetadataInterface *metadataInterface,
                                  CMOXAdapter *restAdapter, CMOXInterface *moxInterface,
                                  const CCommandExecutorSharedPtr &rebootExecutor,
                                  const CCommandExecutorSharedPtr &registerExecutor,
                                  const CCommandExecutorSharedPtr &verifyExecutor,
                                  const CCommandExecutorSharedPtr &registerProviderExecutor,
                                  const CCommandExecutorSharedPtr &installExecutor, const QString &returnCodeText,
                                  bool performInitialisation, bool rebootAfterDeploy, bool offlineEnvironment);
    ~CInstallFinishCommandExecutor() override;

    // 1 when the initialisation fails, for a staged or scheduled request (with or without a
    // self-update to record) and for an invalid engine process id; 0 with nothing to finish;
    // the queued update's result in update mode 88; otherwise the result of the deploy
    // completion or of the engine-timeout step. 15 when another process holds the workflow
    // lock.
    int execute() override;
    // Always true.
    bool isCommandAllowed() override;

    // Waits up to 6 hours (1 hour offline) for the engine recorded in TALVDORNPID, then
    // completes the deployment (or records the engine timeout). Resets IsSelfUpdate and
    // TALVDORNPID in every case; 1 for a process id of 0 or less.
    int waitForDORNAndComplete();
    // Removes the immutable attribute from the staging directory of an older installation
    // ("chattr -R -i", at most 300,000 ms). Only logs what happened.
    void removeOldStagingDirectoryLock();
    // The initialisation after a new agent version was installed: provider registration,
    // the import of the configuration files handed over in "/usr/local/vek/", the autostage
    // service when the stored mode asks for it, and the removal of the hand-over files. True
    // only when the recovery file was found and deleted after both imports succeeded or had
    // nothing to import.
    bool performInstallInitialisation();
    // Records the self-update's outcome (the return-code text "1" is success) in the system
    // inventory, ends the self-update state and removes the agent's package from the staging
    // directory.
    void updateSelfUpdateResult();
    // Marks the agent's own components (ComponentFileName containing VEKCompName) installed
    // or failed; with an empty VEKCompName none is marked.
    void updateVEKStatus(CTALVToolsSystemInventoryNS &inventory, bool success);

    // Whether `processId` is a running deployment engine: a live process (signal 0) whose
    // executable, as the kernel's process table gives it, is one of the engine's programs.
    static bool isEngineProcess(qint64 processId);

    // The wait limits and the poll interval of the engine wait, and the time limit of chattr.
    static constexpr int EngineWaitLimitMs = 21600000;
    static constexpr int OfflineEngineWaitLimitMs = 3600000;
    static constexpr int EnginePollMs = 10000;
    static constexpr int ChattrTimeLimitMs = 300000;
    // The update mode in which the controller's queue is being processed.
    static constexpr int QueuedUpdateInProgress = 88;

    const QString &returnCodeText() const { return m_returnCodeText; }
    bool performsInitialisation() const { return m_performInitialisation; }
    bool rebootAfterDeploy() const { return m_rebootAfterDeploy; }
    bool isOfflineEnvironment() const { return m_offlineEnvironment; }
    const CCommandExecutorSharedPtr &rebootExecutor() const { return m_rebootExecutor; }
    const CCommandExecutorSharedPtr &registerExecutor() const { return m_registerExecutor; }
    const CCommandExecutorSharedPtr &verifyExecutor() const { return m_verifyExecutor; }
    const CCommandExecutorSharedPtr &registerProviderExecutor() const { return m_registerProviderExecutor; }
    const CCommandExecutorSharedPtr &installExecutor() const { return m_installExecutor; }

private:
    // execute() inside the workflow lock.
    int finish();

    CMOXAdapter *m_restAdapter;         // not owned
    CMOXInterface *m_moxInterface;      // not owned
    CCommandExecutorSharedPtr m_rebootExecutor;
    CCommandExecutorSharedPtr m_registerProviderExecutor;
    CCommandExecutorSharedPtr m_verifyExecutor;
    CCommandExecutorSharedPtr m_registerExecutor;
    CCommandExecutorSharedPtr m_installExecutor;
    QString m_returnCodeText;
    bool m_performInitialisation;
    bool m_rebootAfterDeploy;
    bool m_offlineEnvironment;
};
