#pragma once
// DEPLOYFINISH: picks up a deployment or self-update whose starting process never finished it,
// because a new agent version was installed during the engine run or before the remainder of
// the baseline went in.
//
// A run (installfinishcommandexecutor.cpp), all under the workflow lock: the post-install
// set-up if the instance requests it (installfinishcommandexecutorinit.cpp); hand-over to the
// controller-queued update while the controller's queue is in progress; waiting for the engine
// of an interrupted "Installing" and completing it (installfinishcommandexecutorwait.cpp); or
// recording a self-update's result and, if asked, deploying the rest of the baseline
// (installfinishcommandexecutorselfupdate.cpp).
//
// Sub-executors are the chain's shared ones: reboot, register and verify for the deploy
// completion, register-provider for the set-up, and the install executor as the deploy that
// follows a self-update on request.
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
    // Set-up after a new agent version was installed: register the provider, import the
    // configuration files left in "/usr/local/vek/", start the autostage service if the stored
    // mode wants it, and delete the hand-over files. Returns true only if both imports
    // succeeded (or had nothing to do) and the recovery file existed and has been deleted.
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
