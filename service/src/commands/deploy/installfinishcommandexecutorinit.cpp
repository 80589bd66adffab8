// DEPLOYFINISH: the initialisation after a new agent version was installed. The installation
// hands over two settings files and leaves the recovery file; this program never writes them.
#include "installfinishcommandexecutor.h"

#include "constants.h"
#include "executorsupport.h"
#include "global.h"
#include "logger.h"
#include "moxadapter.h"
#include "systempath.h"
#include "vekmetadatainterface.h"
#include "workflowroutines.h"

#include <QFileInfo>

namespace {

using ExecutorSupport::sameText;

const QString kBackupConfig = QStringLiteral("/usr/local/vek/vek_cfg_bkp.dat");
const QString kUserConfig = QStringLiteral("/usr/local/vek/vek_cfg.dat");
const QString kRecoveryFile = QStringLiteral("/usr/local/vek/vek_recovery.dat");

}  // namespace

// Runs in a fixed order: provider registration, backup import, autostage decision, user import,
// then the deletions. finish() goes on only if this returns true, and that needs the recovery
// file, so a repeated run after a successful one returns false.
bool CInstallFinishCommandExecutor::performInstallInitialisation()
{
    VEK_LOG(LogLevel::Info, QStringLiteral("Performing the initialization related to installation"));
    if (m_registerProviderExecutor)
        m_registerProviderExecutor->execute();

    // A file is imported when present; an absent file counts as imported.
    const auto import = [this](const QString &path, const QString &what) {
        if (!QFileInfo::exists(path))
            return 0;
        VEK_LOG(LogLevel::Info, what);
        return CWorkflowRoutines::importSettingsFromBackup(m_silent, m_metadataInterface, m_restAdapter,
                                                           m_moxInterface, m_offlineEnvironment, path, false);
    };
    const QString backupConfig = sysPath(kBackupConfig);
    const QString userConfig = sysPath(kUserConfig);
    const QString recoveryFile = sysPath(kRecoveryFile);

    const int backupResult = import(backupConfig, QStringLiteral("Importing backup config"));

    // The decision falls between the two imports, so it sees the mode and service state as they
    // stand after the backup configuration and before the user's. Without a REST adapter the tier
    // can't be asked, and the step is skipped.
    if (m_restAdapter && m_restAdapter->isTier10OrHigher() && !m_offlineEnvironment) {
        const QString mode = m_metadataInterface->getString(AGENT_NAMESPACE, QStringLiteral("Mode"));
        const QString state = m_metadataInterface->getString(AGENT_NAMESPACE, QStringLiteral("ServiceState"));
        const QString text = QStringLiteral("Current Mode is %1 current service state  is %2 \n").arg(mode, state);
        VEK_LOG(LogLevel::Info, text);
        ExecutorSupport::writeAuditEvent(text);
        // Both conditions must hold: a service in a state other than "Disabled" is left as it is.
        // The result of the command is not evaluated and does not affect the return value.
        if (sameText(mode, QStringLiteral("autostage")) && sameText(state, QStringLiteral("Disabled")))
            CWorkflowRoutines::createSetAutostageCommand(m_metadataInterface, m_restAdapter, m_moxInterface,
                                                         m_offlineEnvironment, true);
    } else {
        VEK_LOG(LogLevel::Info, QStringLiteral("Mode is offline or system is not Tier10 or above \n"));
    }

    // The user configuration is imported even if the backup import failed; both results are judged
    // only afterwards.
    const int userResult = import(userConfig, QStringLiteral("Importing user config"));

    // A file is deleted only after its own import returned 0, so a failed one stays in place for
    // another attempt. An absent file also gives 0; the deletion is then tried too, and its
    // outcome decides only whether the line is logged.
    if (backupResult == 0 && CGlobal::deleteFile(backupConfig))
        VEK_LOG(LogLevel::Info, QStringLiteral("Backup config file successfully deleted after import"));
    if (userResult != 0)
        return false;
    if (CGlobal::deleteFile(userConfig))
        VEK_LOG(LogLevel::Info, QStringLiteral("User config file successfully deleted after import"));
    // With a backup result of 1 and a user result of 0, for example, the user file is already
    // deleted here, while the backup file and the recovery file remain and the set-up counts as
    // failed.
    if (backupResult != 0 || !QFileInfo::exists(recoveryFile))
        return false;

    VEK_LOG(LogLevel::Info, QStringLiteral("Recovery file exists, removing it"));
    if (!CGlobal::deleteFile(recoveryFile))
        return false;
    VEK_LOG(LogLevel::Info, QStringLiteral("Recovery file successfully deleted after initialisation"));
    return true;
}
