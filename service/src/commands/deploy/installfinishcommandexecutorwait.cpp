// DEPLOYFINISH: the wait for the deployment engine of an interrupted deployment, its
// completion, and the lock that an older installation left on its staging directory.
#include "installfinishcommandexecutor.h"

#include "constants.h"
#include "executorsupport.h"
#include "global.h"
#include "installcommandexecutor.h"
#include "logger.h"
#include "storedstagingdirectory.h"
#include "systempath.h"
#include "talvdornadapter.h"
#include "toollimit.h"
#include "vekmetadatainterface.h"

#include <QByteArray>
#include <QFileInfo>

#include <unistd.h>

namespace {

const QString kOldStagingDirectory = QStringLiteral("/opt/talv/talvvek/stagingdirectory");

}  // namespace

bool CInstallFinishCommandExecutor::isEngineProcess(qint64 processId)
{
    if (processId <= 0 || !CGlobal::isProcessRunning(processId))
        return false;
    // The kernel's own table, never a test root: a process id alone may since name any
    // program. A process that ended and waits to be reaped has no executable any more.
    const QByteArray link = QByteArrayLiteral("/proc/") + QByteArray::number(processId) + QByteArrayLiteral("/exe");
    char target[4096];
    const ssize_t length = ::readlink(link.constData(), target, sizeof(target) - 1);
    if (length <= 0)
        return false;
    QString name = CGlobal::lastPathComponent(QString::fromLocal8Bit(target, static_cast<int>(length)));
    // A program replaced on disk while it runs keeps its name with this mark.
    const QLatin1String replaced(" (deleted)");
    if (name.endsWith(replaced))
        name.chop(replaced.size());
    return name == CTALVDORNAdapter::executableName(true) || name == CTALVDORNAdapter::executableName(false);
}

int CInstallFinishCommandExecutor::waitForDORNAndComplete()
{
    const bool wasSelfUpdate = m_metadataInterface->getBool(AGENT_NAMESPACE, QStringLiteral("IsSelfUpdate"));
    const qint64 processId = m_metadataInterface->getInteger(AGENT_NAMESPACE, QStringLiteral("TALVDORNPID"));
    QString staging = m_metadataInterface->getString(AGENT_NAMESPACE, QStringLiteral("StagingDirectory"));
    // The engine's generation is read only out of the agent's own staging directory.
    const CStoredStagingDirectory checked = CStoredStagingDirectory::open(staging);
    const bool newEngine = checked.isOpen() && CTALVDORNAdapter::isDORNBuildFileValid(checked.path());
    const qint64 limit = m_offlineEnvironment ? OfflineEngineWaitLimitMs : EngineWaitLimitMs;

    int result = 1;
    if (processId <= 0) {
        displayMessage(QStringLiteral("Invalid DORN pid found"), true, true, MessageKind::Error, 0);
    } else {
        // The engine is a host process: its limit keeps the real floor of a tool's.
        CToolLimit engineLimit(limit);
        VEK_LOG(LogLevel::Info, QStringLiteral("Check for DORN PID %1").arg(processId));
        bool running = isEngineProcess(processId);
        if (running)
            displayMessage(QStringLiteral("Deployment in progress..."), true, false, MessageKind::Info, 0);
        else if (CGlobal::isProcessRunning(processId))
            VEK_LOG(LogLevel::Info,
                    QStringLiteral("Process %1 is not the deployment engine; the engine has ended").arg(processId));
        while (running && !engineLimit.isReached()) {
            VEK_LOG(LogLevel::Info, QStringLiteral("Waiting for DORN to exit"));
            ExecutorSupport::sleepProcessingEvents(EnginePollMs);
            displayMessage(QStringLiteral("."), true, false, MessageKind::Info, 0);
            running = isEngineProcess(processId);
        }
        if (!engineLimit.isReached()) {
            VEK_LOG(LogLevel::Info, QStringLiteral("DORN process finished"));
            removeOldStagingDirectoryLock();
            result = CInstallCommandExecutor::completeDeployment(
                *this, m_metadataInterface, m_restAdapter, m_moxInterface,
                                                           m_offlineEnvironment, m_silent, m_rebootAfterDeploy,
                                                           m_registerExecutor, m_rebootExecutor, m_verifyExecutor);
        } else {
            result = CInstallCommandExecutor::handleEngineTimeout(*this, newEngine);
        }
    }

    m_metadataInterface->setBool(AGENT_NAMESPACE, QStringLiteral("IsSelfUpdate"), false);
    m_metadataInterface->setInteger(AGENT_NAMESPACE, QStringLiteral("TALVDORNPID"), 0);
    const bool saveLogs = m_metadataInterface->getBool(SETTINGS_NAMESPACE, QStringLiteral("SaveLogs"));
    staging = m_metadataInterface->getString(AGENT_NAMESPACE, QStringLiteral("StagingDirectory"));
    if (wasSelfUpdate && saveLogs) {
        // The gathering takes the engine's script only out of the agent's own staging directory.
        QString archive;
        CTALVDORNAdapter::gatherlogs(QStringLiteral("Deploy"), true, true, staging, archive, false, newEngine);
    }
    return result;
}

void CInstallFinishCommandExecutor::removeOldStagingDirectoryLock()
{
    const QString directory = sysPath(kOldStagingDirectory);
    if (!QFileInfo(directory).isDir()) {
        VEK_LOG(LogLevel::Info, QStringLiteral("Old staging directory is not present"));
        return;
    }
    CGlobal::SystemCommand command;
    command.program = QStringLiteral("chattr");
    command.arguments = QStringList{QStringLiteral("-R"), QStringLiteral("-i"), directory};
    command.timeLimitMs = ChattrTimeLimitMs;
    VEK_LOG(LogLevel::Info, QStringLiteral("Removing the lock created on talvvek staging directory using %1")
                                .arg(command.program + QLatin1Char(' ') + command.arguments.join(QLatin1Char(' '))));
    CGlobal::SystemCommandEnd end;
    CGlobal::runSystemCommand(command, &end);
    if (end.finished && end.exitCode == 0 && !end.signalled)
        VEK_LOG(LogLevel::Info, QStringLiteral("talvvek staging directory lock successfully removed"));
    else
        VEK_LOG(LogLevel::Info, QStringLiteral("Could not remove talvvek staging directory lock"));
}
