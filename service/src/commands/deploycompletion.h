#pragma once
// CDeployCompletion: what follows the deployment engine's deploy run. It restores the
// settings saved before the run, stores the deploy results, end time and duration in the
// system inventory, writes the results file, decides the final request state and then either
// verifies the deploy at once (no reboot needed), or records that a reboot is pending,
// registers the service that verifies after the reboot and runs the reboot when asked. It also
// records the two ways a deploy fails after the engine ran: a failed engine result and an
// engine that outlived its time limit.
//
// Every operation works for any executor: the reporter shows the console messages and records
// the states. A message out-argument stays empty unless there is something to show.
#include "commandexecutor.h"

#include <QString>
#include <QStringList>

class CMOXAdapter;
class CMOXInterface;

class CDeployCompletion
{
public:
    CDeployCompletion() = delete;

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
};
