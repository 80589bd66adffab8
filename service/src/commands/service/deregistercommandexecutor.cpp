/*
 * Takes the service off the host in a fixed order: stop it if it runs, wait, unregister, then
 * optionally remove the provider and the lock files. One result value travels through execute; a
 * failed stop skips the wait and the unregistration but not the provider and lock file steps after
 * them. The outcome of the service part is collected in two texts, one shown and one written to
 * the audit log, so both are reported at a single place. The two constructor flags alone decide
 * whether the later steps are tried.
 */
#include "deregistercommandexecutor.h"

#include "constants.h"
#include "executorsupport.h"
#include "global.h"
#include "globals.h"
#include "logger.h"
#include "moxadapter.h"
#include "stopcommandexecutor.h"
#include "vekmetadatainterface.h"

#include <QFile>
#include <QFileInfo>

#include <stdexcept>
#include <sys/stat.h>

namespace {

constexpr int kUnregisterWaitMs = 60000;

// Whether something (a link included) is at `path`.
bool entryExists(const QString &path)
{
    // lstat does not follow a link, so a link whose target is gone still counts as present. A
    // failed lstat for another reason, such as a directory that may not be searched, reads as
    // absent too.
    struct stat st;
    return ::lstat(QFile::encodeName(path).constData(), &st) == 0;
}

}  // namespace

CDeregisterCommandExecutor::CDeregisterCommandExecutor(bool silent, bool noConsole,
                                                       const CTALVToolsServiceManagerSharedPtr &serviceManager,
                                                       const QSharedPointer<CStopCommandExecutor> &stopExecutor,
                                                       CMOXAdapter *moxAdapter,
                                                       CVEKMetadataInterface *metadataInterface, bool removeProvider,
                                                       bool deleteLockFiles)
    : CCommandExecutor(silent, noConsole, metadataInterface),
      m_serviceManager(serviceManager),
      m_stopExecutor(stopExecutor),
      m_moxAdapter(moxAdapter),
      m_metadata(metadataInterface),
      m_removeProvider(removeProvider),
      m_deleteLockFiles(deleteLockFiles)
{
    // The later code uses the service manager without a check, so a null one has to end here.
    if (!m_serviceManager)
        throw std::runtime_error("Uninitialized pointer of type CTALVToolsServiceManagerSharedPtr");
}

CDeregisterCommandExecutor::~CDeregisterCommandExecutor() = default;

bool CDeregisterCommandExecutor::isCommandAllowed()
{
    return true;
}

int CDeregisterCommandExecutor::execute()
{
    isCommandAllowed();
    int result = 0;
    QString shown;
    QString audit;
    bool stopFailed = false;
    if (m_serviceManager->getServiceStatus() == SERVICE_STATUS_RUNNING) {
        result = m_serviceManager->stopService();
        if (result != 0) {
            shown = QStringLiteral("Failed to stop service. Service deregistration failed");
            audit = QStringLiteral("VEK failed to stop its service. Service deregistration failed");
            stopFailed = true;
        }
    } else {
        displayMessage(QStringLiteral("VEK is not running as a service"), true, true, MessageKind::Info, 0);
    }
    if (!stopFailed) {
        // The full minute passes on both paths that lead here, after a successful stop and when
        // the service was not running at all. Callers must expect execute to block for at least 60
        // seconds unless the stop failed.
        CGlobal::sleepMilliseconds(kUnregisterWaitMs);
        result = m_serviceManager->unregisterService();
        if (result == 0) {
            shown = QStringLiteral("Service deregistration successful");
            audit = QStringLiteral("VEK service deregistration successful");
        } else {
            shown = QStringLiteral("Service deregistration failed");
            audit = QStringLiteral("VEK service deregistration failed");
        }
    }
    displayMessage(shown, true, true, MessageKind::Info, 7);
    ExecutorSupport::writeAuditEvent(audit);

    QString etag;
    // The fetch both proves that the provider entry exists and fills the etag that the removal
    // below has to pass on. Without a flag, an adapter or an entry, the step is skipped silently
    // and the result stays as it was.
    if (m_removeProvider && m_moxAdapter && m_moxAdapter->fetchVEKNamespace(etag)) {
        if (m_moxAdapter->deregisterProvider(etag) == 0) {
            displayMessage(QStringLiteral("Successfully removed VEK MOX Provider"), true, true, MessageKind::Info, 0);
            for (const QString &nameSpace : {AGENT_NAMESPACE, SETTINGS_NAMESPACE, SYSTEM_INVENTORY_NAMESPACE})
                m_metadata->resetNamespace(nameSpace);
            // A removed provider overrides an earlier failure: if unregisterService returned 5 and
            // the removal succeeds, execute returns 0. If the removal fails, the 5 is kept, and a
            // 0 from the unregistration also stays 0.
            result = 0;
        } else {
            displayMessage(QStringLiteral("Failed to remove the VEK MOX Provider"), true, true, MessageKind::Error, 0);
        }
    }
    if (m_deleteLockFiles)
        deleteLockFiles();
    return result;
}

void CDeregisterCommandExecutor::deleteLockFiles()
{
    // The REST layer keeps its lock file in the log directory; the two others belong to the
    // executable's directory.
    const QList<QPair<const QDir *, QString>> files = {
        {&g_logDirectory, QStringLiteral("velmrest.lock")},
        {&g_lockDirectory, QStringLiteral("ondemand.lock")},
        {&g_lockDirectory, QStringLiteral("service.lock")},
    };
    // Holds the directories already reported, so two files in one missing directory give one log
    // line: with the lock directory gone, "ondemand.lock" logs it and "service.lock" is passed
    // over quietly.
    QList<const QDir *> unreachable;
    for (const auto &file : files) {
        const QDir &directory = *file.first;
        if (directory.path().isEmpty() || !directory.exists()) {
            if (!unreachable.contains(&directory))
                VEK_LOG(LogLevel::Info, QStringLiteral("Unable to access folder  %1").arg(directory.absolutePath()));
            unreachable << &directory;
            continue;
        }
        const QString path = directory.absoluteFilePath(file.second);
        if (!entryExists(path))
            continue;
        // Success needs both the delete call's own result and a second look that finds nothing at
        // the path. A failure is only logged, and the loop goes on.
        VEK_LOG(LogLevel::Info, (CGlobal::deleteFile(path) && !entryExists(path) ? QStringLiteral("Deleted %1")
                                                                                 : QStringLiteral("Failed to delete %1"))
                                    .arg(path));
    }
}
