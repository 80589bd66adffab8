#pragma once
// The routines a command runs that build further executors: importing a settings backup,
// running the controller-queued update, switching the agent to automatic staging. They
// need the executor factory, which sits above the commands, so the factory installs them
// here (factory/executorroutines.cpp) and the commands call them through this table.
// Without an installed table each call does nothing and reports 1.
#include <QString>

class CMOXAdapter;
class CMOXInterface;
class CVEKMetadataInterface;

class CWorkflowRoutines
{
public:
    struct Table
    {
        int (*importSettingsFromBackup)(bool silent, CVEKMetadataInterface *metadataInterface,
                                        CMOXAdapter *moxAdapter, CMOXInterface *moxInterface,
                                        bool deploymentImageMode, const QString &backupFile,
                                        bool importEverything) = nullptr;
        int (*importInstallingBackup)(bool silent, CVEKMetadataInterface *metadataInterface,
                                      CMOXAdapter *moxAdapter, CMOXInterface *moxInterface,
                                      bool deploymentImageMode) = nullptr;
        int (*createQueuedUpdateExecutor)(bool queuedUpdateMode, CVEKMetadataInterface *metadataInterface,
                                          CMOXAdapter *moxAdapter, CMOXInterface *moxInterface,
                                          bool deploymentImageMode, const QString &returnCode) = nullptr;
        void (*createSetAutostageCommand)(CVEKMetadataInterface *metadataInterface, CMOXAdapter *moxAdapter,
                                          CMOXInterface *moxInterface, bool deploymentImageMode,
                                          bool queuedUpdateMode) = nullptr;
    };

    // Installed once at start-up, before any command runs.
    static void install(const Table &table);

    static int importSettingsFromBackup(bool silent, CVEKMetadataInterface *metadataInterface,
                                        CMOXAdapter *moxAdapter, CMOXInterface *moxInterface,
                                        bool deploymentImageMode, const QString &backupFile, bool importEverything);
    static int importInstallingBackup(bool silent, CVEKMetadataInterface *metadataInterface, CMOXAdapter *moxAdapter,
                                      CMOXInterface *moxInterface, bool deploymentImageMode);
    static int createQueuedUpdateExecutor(bool queuedUpdateMode, CVEKMetadataInterface *metadataInterface,
                                          CMOXAdapter *moxAdapter, CMOXInterface *moxInterface,
                                          bool deploymentImageMode, const QString &returnCode);
    static void createSetAutostageCommand(CVEKMetadataInterface *metadataInterface, CMOXAdapter *moxAdapter,
                                          CMOXInterface *moxInterface, bool deploymentImageMode,
                                          bool queuedUpdateMode);
};
