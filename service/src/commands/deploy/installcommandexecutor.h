#pragma once
// DEPLOY and DEPLOYREBOOT: install the staged baseline. A request still "Pending" (or
// "Scheduled" carrying the retry-stage marker) is staged first. Then the staging directory
// must still contain the engine and the components it chose; the engine's deploy runs and
// its outcome goes to the deploy completion (results, final state, then immediate verify or
// post-reboot verify plus the reboot if requested). If the agent's own package is one of the
// staged components, the agent's self-update takes over and the engine is not run.
//
// The workflow lock is held for the whole run, so a workflow run in another process gets 15
// before anything changes; an embedded stage run shares this hold.
//
// completeDeployment and its helpers take any executor as the reporter, which shows the
// console messages and records the states; deploy-finish and recover use them once an engine
// started by an earlier process has ended. Message out-arguments are left empty when there
// is nothing to show.
#include "commandexecutor.h"

#include <QSharedPointer>
#include <QString>
#include <QStringList>

class CMOXAdapter;
class CMOXInterface;
class CSecurityUtility;
class CTALVDORNAdapter;
class CVEKMetadataInterface;

class CInstallCommandExecutor : public CCommandExecutor
{
public:
    // A refusal by the command's own admission rules (or the workflow lock) while no engine
    // runs.
    static constexpr int CommandRefused = 15;
    // The agent's own package failed its check before a self-update.
    static constexpr int AgentPackageCheckFailed = 33;

    // The interface pointers are the application's and are not owned. `stageExecutor` runs
    // before the deploy when the request is not staged; `rebootExecutor` for a pending reboot
    // and after a deploy that needs one; `registerExecutor` registers the service that verifies
    // after the reboot; `verifyExecutor` verifies a deploy that needs no reboot;
    // `securityUtility` checks the agent's own package before a self-update.
    // `rebootAfterDeploy`: false only for DEPLOY typed on the command line.
    // `offlineEnvironment`: the agent runs in the offline deployment image.
    CInstallCommandExecutor(bool silent, bool noConsole, CVEKMetadataInterface *metadataInterface,
                            CMOXAdapter *moxAdapter, CMOXInterface *moxInterface,
                            const CCommandExecutorSharedPtr &stageExecutor,
                            const CCommandExecutorSharedPtr &rebootExecutor,
                            const CCommandExecutorSharedPtr &registerExecutor,
                            const CCommandExecutorSharedPtr &verifyExecutor,
                            const QSharedPointer<CSecurityUtility> &securityUtility, bool rebootAfterDeploy,
                            bool offlineEnvironment);
    ~CInstallCommandExecutor() override;

    // The deploy: a message ID (34 or the completion's result), 0 (self-update handed over,
    // offline "Activated"), a held executor's result, 15 (refused) or 1. Asks isCommandAllowed
    // itself.
    int execute() override;
    // The environment matches OperationMode, the request is "Pending", "Staged", "Scheduled"
    // (or "InstalledPendingReboot" with reboot after deploy), no engine runs, and in an
    // automatic mode the central manager allows a deploy. Writes Verify "noVerify" in the
    // offline environment; a refusal by the central manager records MessageID 82 or 83 with
    // the state unchanged. Refusals are shown.
    bool isCommandAllowed() override;

    // ---- Steps of the deploy (installcommandexecutorsteps.cpp) -----------------------------
    // Runs the stage when the request is "Pending", or "Scheduled" with the retry-stage
    // message ID among `messageIds`: the stage's result; 34 when no stage is needed.
    int stageIfRequired(const QString &requestStatus, const QStringList &messageIds);
    // Whether stageIfRequired stages for this request.
    static bool isStageRequired(const QString &requestStatus, const QStringList &messageIds);
    // The self-update hand-over: "Pending" becomes "InProgress" once the agent's package
    // (VEKCompName, a plain file name in the staging directory) passed its signature check:
    // 0; 33 when the name or the check fails; 0 and nothing changed when the self-update is
    // not "Pending".
    int handleSelfUpdate(const QString &stagingDirectory);
    // The engine files, and unless DirectDeploy the inventory's components (the agent's own
    // package excluded once its self-update completed), are in the staging directory.
    bool checkStagedFiles(CTALVDORNAdapter &adapter);
    // Records a failed engine version query: "InstallFailed" with 49, 108, 46, 101 or 73 as
    // the query gave it, any other code with 103 (newer engine) or 48. The recorded code, or
    // the failed record's code.
    int handleEngineVersionError(int code, bool newEngine);
    // Removes the engine database's journal files from the engine's work directory when the
    // staging directory holds the baseline database; a failure is only logged.
    void removeEngineJournalFiles(const QString &stagingDirectory, CTALVDORNAdapter &adapter);
    // Runs the engine's deploy and completes the deployment: the completion's result.
    int runDeployment(CTALVDORNAdapter &adapter);
    // The engine's log archive of the deploy, online, outside a self-update and when SaveLogs
    // is on; never changes the result.
    void saveDeployLogs(bool newEngine);
    // Writes the settings backup that the completion restores: 0, or 1 when it could not be
    // written (only logged by the caller).
    int writeSettingsBackup();
    // A new deploy starts with the verification marker that DEPLOY gives a request without
    // its "noautoverify" parameter, "autoVerify", whenever the marker still holds what an
    // earlier verification left ("noVerify", "verifying", nothing); a user's "autoVerify" or
    // "noAutoVerify" stays. Not in the offline environment, whose deploy is never verified.
    void resetVerifyMarker();

    // ---- Deploy completion (installcommandexecutorcompletion.cpp) --------------------------
    // The whole completion after an engine deploy; the final result (34 verified or reboot
    // pending, 0 offline "Activated", 74 verification failed, 48/103 deploy failed, the reboot
    // executor's result with `rebootAfterDeploy`, or a failed record's code).
    static int completeDeployment(CCommandExecutor &reporter, CVEKMetadataInterface *metadataInterface,
                                  CMOXAdapter *moxAdapter, CMOXInterface *moxInterface, bool offlineEnvironment,
                                  bool silent, bool rebootAfterDeploy, const CCommandExecutorSharedPtr &registerExecutor,
                                  const CCommandExecutorSharedPtr &rebootExecutor,
                                  const CCommandExecutorSharedPtr &verifyExecutor);
    // Records an engine that did not finish within its limit: 103 (new engine) or 48.
    static int handleEngineTimeout(CCommandExecutor &reporter, bool newEngine);
    // Records a failed deploy: 103 (new engine) or 48, or the failed record's code.
    static int setDeployFailed(CCommandExecutor &reporter, bool newEngine, int engineResult,
                               const QStringList &failedComponents);
    // Reads the engine's install-details report into the system inventory with the deploy's
    // end time and duration; the engine deploy result (2, 3, 4 success; others failure).
    static int recordDeployResults(const QString &stagingDirectory, bool offlineEnvironment,
                                   CVEKMetadataInterface *metadataInterface, QString &message,
                                   QStringList &failedComponents);
    static int recordOfflineActivationResults(const QString &stagingDirectory, CVEKMetadataInterface *metadataInterface,
                                              QString &message);
    // The results report, "vek_deploy_results.txt" in the log directory's "logs" folder.
    static void writeDeployResultsFile(CVEKMetadataInterface *metadataInterface, QString &message);
    // Registers the service that verifies after the reboot (on-demand mode, "autoVerify").
    static void registerServiceForAutoVerify(CVEKMetadataInterface *metadataInterface, QString &message,
                                             const CCommandExecutorSharedPtr &registerExecutor,
                                             CMOXInterface *moxInterface);
    // Records the current boot time as LastBootUptime, for the verification after the reboot.
    static void recordLastBootUptime(CVEKMetadataInterface *metadataInterface);
    // Gives a client WaitTimeInSeconds (read from the controller) to read the results.
    static void waitForClient(CMOXInterface *moxInterface);

    // ---- Settings backup -------------------------------------------------------------------
    // The one place of the settings backup that a deploy writes before the engine runs and
    // the completion reads back: "/opt/vek/config/backup_cfg_installing.dat" through the path
    // seam. It may hold the baseline URI's credentials: the directory is the owner's only
    // (0700), the file too (0600).
    static QString settingsBackupPath();
    // Creates the backup's directory when missing and makes it the owner's only; false when
    // that failed.
    static bool prepareSettingsBackupDirectory();

    bool rebootAfterDeploy() const { return m_rebootAfterDeploy; }
    bool isOfflineEnvironment() const { return m_offlineEnvironment; }
    CMOXAdapter *moxAdapter() const { return m_moxAdapter; }
    CMOXInterface *moxInterface() const { return m_moxInterface; }
    const CCommandExecutorSharedPtr &stageExecutor() const { return m_stageExecutor; }
    const CCommandExecutorSharedPtr &rebootExecutor() const { return m_rebootExecutor; }
    const CCommandExecutorSharedPtr &registerExecutor() const { return m_registerExecutor; }
    const CCommandExecutorSharedPtr &verifyExecutor() const { return m_verifyExecutor; }
    const QSharedPointer<CSecurityUtility> &securityUtility() const { return m_securityUtility; }

private:
    // Everything after the workflow lock was taken: admission, the course and the logs.
    int runDeploy();
    // Steps 2 to 20 of the course, from the settings read to the engine's completion;
    // `newEngine` receives the engine build flag once it is known (for the log collection).
    // Sets `collectLogs` false on the courses that end without log collection.
    int deploy(bool &newEngine, bool &collectLogs);
    // Steps 12 to 20: the staging directory, the engine checks and the engine run.
    int deployStaged(const QString &stagingDirectory, bool &newEngine);

    CMOXAdapter *m_moxAdapter;
    CMOXInterface *m_moxInterface;
    CCommandExecutorSharedPtr m_stageExecutor;
    CCommandExecutorSharedPtr m_rebootExecutor;
    CCommandExecutorSharedPtr m_registerExecutor;
    CCommandExecutorSharedPtr m_verifyExecutor;
    QSharedPointer<CSecurityUtility> m_securityUtility;
    bool m_rebootAfterDeploy;
    bool m_offlineEnvironment;
};
