/*
 * Forwards four workflow calls to function pointers that another layer installs at start-up.
 * install() stores the whole table in s_table, and each wrapper then tests its own pointer, passes
 * its arguments on unchanged and hands back the routine's result. A wrapper whose pointer is null
 * logs the routine's name and gives up, so install() has to run before the first command does.
 */
#include "workflowroutines.h"

#include "logger.h"

namespace {

// Constant-initialised, so a table installed during static initialisation is never reset.
CWorkflowRoutines::Table s_table;

// The name goes through QLatin1String, so callers pass a plain Latin-1 literal, here the wrapper's
// own name.
void logMissing(const char *name)
{
    VEK_LOG(LogLevel::Error, QStringLiteral("No routine installed for %1").arg(QLatin1String(name)));
}

}  // namespace

// Replaces the table as a whole: a pointer left null in the new table also clears the one
// installed before. Nothing here guards s_table against a wrapper running at the same time.
void CWorkflowRoutines::install(const Table &table)
{
    s_table = table;
}

int CWorkflowRoutines::importSettingsFromBackup(bool silent, CVEKMetadataInterface *metadataInterface,
                                                CMOXAdapter *moxAdapter, CMOXInterface *moxInterface,
                                                bool deploymentImageMode, const QString &backupFile,
                                                bool importEverything)
{
    // Each pointer is tested on its own, so a partly filled table still serves the routines it
    // has.
    if (!s_table.importSettingsFromBackup) {
        logMissing("importSettingsFromBackup");
        // A routine may itself return 1, so the logged error is what tells a missing routine from
        // a failed one.
        return 1;
    }
    return s_table.importSettingsFromBackup(silent, metadataInterface, moxAdapter, moxInterface, deploymentImageMode,
                                            backupFile, importEverything);
}

int CWorkflowRoutines::importInstallingBackup(bool silent, CVEKMetadataInterface *metadataInterface,
                                              CMOXAdapter *moxAdapter, CMOXInterface *moxInterface,
                                              bool deploymentImageMode)
{
    if (!s_table.importInstallingBackup) {
        logMissing("importInstallingBackup");
        return 1;
    }
    return s_table.importInstallingBackup(silent, metadataInterface, moxAdapter, moxInterface, deploymentImageMode);
}

int CWorkflowRoutines::createQueuedUpdateExecutor(bool queuedUpdateMode, CVEKMetadataInterface *metadataInterface,
                                                  CMOXAdapter *moxAdapter, CMOXInterface *moxInterface,
                                                  bool deploymentImageMode, const QString &returnCode)
{
    if (!s_table.createQueuedUpdateExecutor) {
        logMissing("createQueuedUpdateExecutor");
        return 1;
    }
    return s_table.createQueuedUpdateExecutor(queuedUpdateMode, metadataInterface, moxAdapter, moxInterface,
                                              deploymentImageMode, returnCode);
}

void CWorkflowRoutines::createSetAutostageCommand(CVEKMetadataInterface *metadataInterface, CMOXAdapter *moxAdapter,
                                                  CMOXInterface *moxInterface, bool deploymentImageMode,
                                                  bool queuedUpdateMode)
{
    // With no return value, the log entry is the sole sign that nothing was done.
    if (!s_table.createSetAutostageCommand) {
        logMissing("createSetAutostageCommand");
        return;
    }
    s_table.createSetAutostageCommand(metadataInterface, moxAdapter, moxInterface, deploymentImageMode,
                                      queuedUpdateMode);
}
