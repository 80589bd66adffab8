/*
 * Empties the staging directory on request, unless the deployment state rules that out. The
 * request state is tested first, then the configured path is read, a path at the legacy install
 * location is swapped for one below the log directory, and the directory must exist and pass
 * CStagingDirectory's check before its contents go. The metadata copy made at construction serves
 * the state test, the path lookup and the path update.
 */
#include "clearstagingdirectorycommandexecutor.h"

#include "constants.h"
#include "executorsupport.h"
#include "global.h"
#include "globals.h"
#include "logger.h"
#include "stagingdirectory.h"
#include "systempath.h"

#include <QFile>
#include <QFileInfo>

#include <stdexcept>

using ExecutorSupport::sameText;

namespace {

const QString kStagingDirectory = QStringLiteral("StagingDirectory");
const QString kStagingName = QStringLiteral("stagingdirectory");

// Called from the member initialiser list, so a null pointer ends construction with an exception
// before execute can read anything through it. The base class has been given the raw pointer by
// then.
CVEKMetadataInterface copyOf(CVEKMetadataInterface *metadataInterface)
{
    if (!metadataInterface)
        throw std::runtime_error("Uninitialized pointer of type CVEKMetadataInterface");
    return *metadataInterface;
}

}  // namespace

CClearStagingDirectoryCommandExecutor::CClearStagingDirectoryCommandExecutor(bool silent, bool noConsole,
                                                                             CVEKMetadataInterface *metadataInterface,
                                                                             bool isSubExecutor, bool allowInBusyState)
    : CCommandExecutor(silent, noConsole, metadataInterface),
      m_metadata(copyOf(metadataInterface)),
      m_isSubExecutor(isSubExecutor),
      m_allowInBusyState(allowInBusyState)
{
}

CClearStagingDirectoryCommandExecutor::~CClearStagingDirectoryCommandExecutor() = default;

QString CClearStagingDirectoryCommandExecutor::brandedStagingDirectory()
{
    return g_legacyInstallDirectory.absoluteFilePath(kStagingName);
}

QString CClearStagingDirectoryCommandExecutor::neutralStagingDirectory()
{
    return g_logDirectory.absoluteFilePath(kStagingName);
}

bool CClearStagingDirectoryCommandExecutor::isCommandAllowed()
{
    const QString status = m_metadata.getString(SETTINGS_NAMESPACE, QStringLiteral("RequestStatus"));
    // Stays true for a status that matches neither branch, an empty one included. m_isSubExecutor
    // counts only for "Staged", so it does not open "Installing".
    bool allowed = true;
    if (sameText(status, QStringLiteral("Staging")) || sameText(status, QStringLiteral("Installing"))
        || sameText(status, QStringLiteral("InstalledPendingReboot")))
        allowed = m_allowInBusyState;
    else if (sameText(status, QStringLiteral("Staged")))
        allowed = m_isSubExecutor || m_allowInBusyState;
    if (!allowed)
        displayMessage(
            QStringLiteral("Current deploy status is %1. Staging directory cannot be cleared in this state").arg(status),
            true, true, MessageKind::Info, 0);
    return allowed;
}

int CClearStagingDirectoryCommandExecutor::execute()
{
    if (!isCommandAllowed())
        return 1;
    QString path = m_metadata.getString(AGENT_NAMESPACE, kStagingDirectory);
    VEK_LOG(LogLevel::Info, QStringLiteral("Clearing staging directory %1").arg(path));

    const QString branded = brandedStagingDirectory();
    // The stored path may hold the legacy location either as built here or as sysPath gives it, so
    // both forms are compared. Letter case is ignored.
    if (sameText(path, branded) || sameText(path, sysPath(branded))) {
        VEK_LOG(LogLevel::Info, QStringLiteral("Updating branded staging directory to debranded one"));
        path = neutralStagingDirectory();
        VEK_LOG(LogLevel::Info, QStringLiteral("The new staging directory is: %1").arg(path));
        // A failed write is only logged: this run goes on with the neutral path, and if the stored
        // value still names the old one, the next run makes the same switch.
        if (m_metadata.setString(AGENT_NAMESPACE, kStagingDirectory, path) != 0)
            VEK_LOG(LogLevel::Info, QStringLiteral("Failed to update the new staging directory in MOX"));
    }

    // After a switch this tests the neutral path, so a neutral directory not yet made ends the run
    // with 0. Testing first also keeps a missing directory from reaching prepare, which is called
    // with CreateOrTakeOver.
    if (!QFileInfo(path).isDir()) {
        displayMessage(QStringLiteral("Clear staging: Staging directory %1 does not exist").arg(path), true, true,
                       MessageKind::Error, 0);
        return 0;
    }
    // The path is resolved once; only the agent's own directory is emptied, in place. An empty
    // directory is taken over; one holding what the agent did not put there is left alone.
    QString directory;
    QString reason;
    const CStagingDirectory::Outcome outcome =
        CStagingDirectory::prepare(path, CStagingDirectory::Use::CreateOrTakeOver, directory, reason);
    if (outcome != CStagingDirectory::Outcome::Ready) {
        const QString text = outcome == CStagingDirectory::Outcome::NotOurs ? CStagingDirectory::notOursText(path)
                                                                            : CStagingDirectory::refusedText(path, reason);
        displayMessage(text, true, true, MessageKind::Error, 0);
        displayMessage(QStringLiteral("Failed to clear staging directory"), true, true, MessageKind::Error, 0);
        return 1;
    }
    if (!CStagingDirectory::empty(directory)) {
        displayMessage(QStringLiteral("Failed to clear staging directory"), true, true, MessageKind::Error, 0);
        return 1;
    }
    displayMessage(QStringLiteral("Cleared Staging directory"), true, true, MessageKind::Info, 0);
    return 0;
}
