#pragma once
// The routines that build and run executors of their own for a caller outside the factory's
// table: the settings import from a backup (the start-up, the deploy's completion, the
// recovery, the post-install initialisation), the controller-queued update after a
// deploy's completion and the switch to automatic staging. The application's members of
// the same names forward here; the commands reach them through CWorkflowRoutines, which
// this file installs at start-up.
#include <QString>

class CMOXAdapter;
class CMOXInterface;
class CVEKMetadataInterface;

class CExecutorRoutines
{
public:
    // SET "mode=autostage", built and run silently through a new factory.
    static void createSetAutostageCommand(CVEKMetadataInterface *metadataInterface, CMOXAdapter *moxAdapter,
                                          CMOXInterface *moxInterface, bool deploymentImageMode,
                                          bool queuedUpdateMode);
    // IMPORTCONFIG of `backupFile` without console output; 0 also when only keys SET
    // refused were left out.
    static int importSettingsFromBackup(bool silent, CVEKMetadataInterface *metadataInterface,
                                        CMOXAdapter *moxAdapter, CMOXInterface *moxInterface,
                                        bool deploymentImageMode, const QString &backupFile, bool importEverything);
    // The deploy's settings backup, imported when the controller lacks the agent's namespace
    // and deleted either way; 1 without a backup.
    static int importInstallingBackup(bool silent, CVEKMetadataInterface *metadataInterface, CMOXAdapter *moxAdapter,
                                      CMOXInterface *moxInterface, bool deploymentImageMode);
    // The queued update (25) with the return code `returnCode`; 1 when none was built.
    static int createQueuedUpdateExecutor(bool queuedUpdateMode, CVEKMetadataInterface *metadataInterface,
                                          CMOXAdapter *moxAdapter, CMOXInterface *moxInterface,
                                          bool deploymentImageMode, const QString &returnCode);
};
