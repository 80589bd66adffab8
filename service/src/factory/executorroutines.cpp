/*
 * Runs a command from inside the program: a parameter list is put together, a new
 * CCommandExecutorFactory is asked for the executor of a CommandIndex, and that executor is run if
 * one came back. The settings import and the queued update hand the result back as an int, while
 * the switch to autostage reports nothing to its caller. importInstallingBackup wraps
 * importSettingsFromBackup with the checks before it and the removal of the backup file after it.
 * A static initialiser enters the four routines in CWorkflowRoutines, so a call through that table
 * depends on this initialiser having run.
 */
#include "executorroutines.h"

#include <QFile>

#include "command.h"
#include "commandexecutorfactory.h"
#include "commandindex.h"
#include "global.h"
#include "importconfigcommandexecutor.h"
#include "installcommandexecutor.h"
#include "logger.h"
#include "moxadapter.h"
#include "workflowroutines.h"

namespace {

// Builds one entry of a parameter list. A null `value` leaves "parameter_value" out altogether,
// which makes a parameter of a name alone; an empty but non-null string is still stored as a
// value.
HSharedPtr parameter(const QString &name, const QString &value)
{
    HSharedPtr object(new CHIntent());
    object->setString(QStringLiteral("parameter_name"), name);
    if (!value.isNull())
        object->setString(QStringLiteral("parameter_value"), value);
    return object;
}

// The commands call these routines through the table, installed while the program starts.
const bool s_installed = [] {
    // The initialiser of a namespace-scope constant runs without a call from elsewhere;
    // `s_installed` exists for this side effect, and its value is not read in this file.
    CWorkflowRoutines::Table table;
    table.importSettingsFromBackup = &CExecutorRoutines::importSettingsFromBackup;
    table.importInstallingBackup = &CExecutorRoutines::importInstallingBackup;
    table.createQueuedUpdateExecutor = &CExecutorRoutines::createQueuedUpdateExecutor;
    table.createSetAutostageCommand = &CExecutorRoutines::createSetAutostageCommand;
    CWorkflowRoutines::install(table);
    return true;
}();

}  // namespace

void CExecutorRoutines::createSetAutostageCommand(CVEKMetadataInterface *metadataInterface,
                                                  CMOXAdapter *moxAdapter, CMOXInterface *moxInterface,
                                                  bool deploymentImageMode, bool queuedUpdateMode)
{
    // The text goes through CCommand rather than parameter(), so the parameter list comes out of
    // the command object that CCommand builds from "mode=autostage".
    CCommand command(CommandIndex::Set, QStringLiteral("SET"), QStringLiteral("mode=autostage"));
    command.validateParameters();
    const HSharedPtr object = command.commandObject();
    // Without a named command object the routine ends here, before a factory is built, and the
    // caller is not told.
    if (!object || !object->hasMember(QStringLiteral("command_name")))
        return;
    VEK_LOG(LogLevel::Info, QStringLiteral("command object is created successfully \n"));
    const HSharedPtr parameters = object->getHIntent(QStringLiteral("parameters"));
    // A command object without "parameters" gives an empty list, and the factory is still asked
    // for the executor.
    const HIntentList list = parameters ? parameters->getHIntentList(QStringLiteral("parameter")) : HIntentList();
    CCommandExecutorFactory factory(metadataInterface, moxAdapter, moxInterface, false, deploymentImageMode, false,
                                    queuedUpdateMode);
    CCommandExecutorSharedPtr executor;
    // Both the return value and the pointer are tested before the call, and the result of
    // execute() is dropped because the routine returns void.
    if (factory.createExecutor(CommandIndex::Set, list, executor, false) && executor)
        executor->execute();
}

int CExecutorRoutines::importSettingsFromBackup(bool silent, CVEKMetadataInterface *metadataInterface,
                                                CMOXAdapter *moxAdapter, CMOXInterface *moxInterface,
                                                bool deploymentImageMode, const QString &backupFile,
                                                bool importEverything)
{
    // The sixth argument is true here and the queued-update flag is fixed to false; the other two
    // factories in this file pass false and the caller's queuedUpdateMode instead.
    CCommandExecutorFactory factory(metadataInterface, moxAdapter, moxInterface, silent, deploymentImageMode, true,
                                    false);
    HIntentList parameters{parameter(QStringLiteral("FILENAME"), backupFile)};
    // The null QString makes this a parameter without a value: its presence in the list is the
    // whole message, so it is appended only when wanted.
    if (importEverything)
        parameters.append(parameter(QStringLiteral("importeverything"), QString()));
    CCommandExecutorSharedPtr executor;
    if (!factory.createExecutor(CommandIndex::ImportConfig, parameters, executor, false) || !executor) {
        VEK_LOG(LogLevel::Info, QStringLiteral("Unable to create import command executor object"));
        VEK_LOG(LogLevel::Info, QStringLiteral("Unable to import settings from backup"));
        return 1;
    }
    int result = executor->execute();
    // A backup applied except for keys SET refused counts as imported: the refusals are
    // logged, and importing it again would meet them again.
    const auto import = executor.dynamicCast<CImportConfigCommandExecutor>();
    // The cast gives null when the executor is of another class, and a non-zero result then stays
    // a failure. For example, a result of 5 becomes 0 if onlyKeysRefused() holds and is returned
    // as 5 if it does not.
    if (result != 0 && import && import->onlyKeysRefused()) {
        VEK_LOG(LogLevel::Warn, QStringLiteral("Imported settings from backup %1 except %2")
                                    .arg(backupFile, import->refusedKeys().join(QStringLiteral(", "))));
        return 0;
    }
    if (result != 0)
        VEK_LOG(LogLevel::Info, QStringLiteral("Unable to import settings from backup"));
    else
        VEK_LOG(LogLevel::Info, QStringLiteral("Imported settings from backup successfully"));
    return result;
}

int CExecutorRoutines::importInstallingBackup(bool silent, CVEKMetadataInterface *metadataInterface,
                                              CMOXAdapter *moxAdapter, CMOXInterface *moxInterface,
                                              bool deploymentImageMode)
{
    // The same place the deploy writes it to, whatever the working directory.
    const QString path = CInstallCommandExecutor::settingsBackupPath();
    // Checked first, so that without a backup the controller is not asked at all.
    if (!QFile::exists(path))
        return 1;
    QString etag;
    // Settings found on the controller win over the backup. The 1 returned here means that nothing
    // was imported, not that something broke; `etag` is needed for the call alone and is not read
    // afterwards.
    if (moxAdapter->fetchVEKNamespace(etag)) {
        // The controller holds the settings already.
        CGlobal::deleteFile(path);
        return 1;
    }
    int result = 1;
    // The backup must go even when the import throws, so the handler deletes it and passes the
    // same exception on to the caller.
    try {
        result = importSettingsFromBackup(silent, metadataInterface, moxAdapter, moxInterface, deploymentImageMode,
                                          path, true);
    } catch (...) {
        CGlobal::deleteFile(path);
        throw;
    }
    // Reached for a failed import as well as a successful one. A non-zero result therefore leaves
    // no file behind, and a later call ends at the existence check unless a new backup has been
    // written.
    CGlobal::deleteFile(path);
    return result;
}

int CExecutorRoutines::createQueuedUpdateExecutor(bool queuedUpdateMode, CVEKMetadataInterface *metadataInterface,
                                                  CMOXAdapter *moxAdapter, CMOXInterface *moxInterface,
                                                  bool deploymentImageMode, const QString &returnCode)
{
    // A null `returnCode` would send the parameter by name alone, as parameter() leaves out null
    // values.
    const HIntentList parameters{parameter(QStringLiteral("vekreturncode"), returnCode)};
    CCommandExecutorFactory factory(metadataInterface, moxAdapter, moxInterface, false, deploymentImageMode, false,
                                    queuedUpdateMode);
    CCommandExecutorSharedPtr executor;
    if (!factory.createExecutor(CommandIndex::VelmQueuedUpdate, parameters, executor, false) || !executor) {
        VEK_LOG(LogLevel::Info, QStringLiteral("velmqueuedupdate command executor object creation failed"));
        return 1;
    }
    VEK_LOG(LogLevel::Info, QStringLiteral("velmqueuedupdate object creation successful"));
    // The executor's own result goes back unchanged.
    return executor->execute();
}
