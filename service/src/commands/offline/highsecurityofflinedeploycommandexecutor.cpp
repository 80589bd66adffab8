/*
 * Installs the software components that a removable medium names, one after another. The data
 * flows from the medium's JSON text to a list of entries, from there to a batch copy out of the
 * boot medium into a private staging directory, and then through the installer for each staged
 * file. The order matters: the install set is parsed before the staging directory is touched, and
 * that directory is emptied before the copy. Errors up to the copy end the run, while errors of a
 * single component are remembered in the result and the loop goes on.
 */
#include "highsecurityofflinedeploycommandexecutor.h"

#include "executorsupport.h"
#include "global.h"
#include "globalsstage.h"
#include "install.h"
#include "isomounter.h"
#include "logger.h"
#include "logtext.h"
#include "privatedirectory.h"
#include "systempath.h"
#include "updatetaskpatch.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSet>

#include <unistd.h>

const QString CHighSecurityOfflineDeployCommandExecutor::INSTALL_SET_FILE_NAME = QStringLiteral("installset.json");
// Must stay SHARED_PARENT plus a slash and at least one level, because prepareStagingDirectory
// cuts the parent off by its length.
const QString CHighSecurityOfflineDeployCommandExecutor::STAGING_DIRECTORY =
    QStringLiteral("/var/tmp/vek/stagingdirectory");
const QString CHighSecurityOfflineDeployCommandExecutor::SHARED_PARENT = QStringLiteral("/var/tmp");

namespace {

const QString kBootMedium = QStringLiteral("/mnt/boot");

// A name from the medium that may be copied and tested as it stands.
bool isLiteralFileName(const QString &name)
{
    if (!CGlobal::isPlainFileName(name))
        return false;
    // An entry stands for exactly one file: "fw*.bin" is refused here, so it can neither match
    // several files in the copy nor be looked for under a name that the staging directory does not
    // hold.
    for (const QChar c : name)
        if (c == QLatin1Char('*') || c == QLatin1Char('?') || c == QLatin1Char('[') || c == QLatin1Char(']'))
            return false;
    return true;
}

// Keeps a log line bounded when the medium holds a huge text. With the limit of 4096, a text of
// 5000 characters becomes its first 4096 followed by "... (5000 characters in all)"; one of
// exactly 4096 is returned unchanged.
QString cappedText(const QString &text)
{
    const int limit = CHighSecurityOfflineDeployCommandExecutor::MAX_LOGGED_TEXT;
    if (text.size() <= limit)
        return text;
    return text.left(limit) + QStringLiteral("... (%1 characters in all)").arg(text.size());
}

}  // namespace

// A null installer is replaced here, so m_installer is set from construction on and
// deployComponent uses it without a test.
CHighSecurityOfflineDeployCommandExecutor::CHighSecurityOfflineDeployCommandExecutor(
    bool silent, bool noConsole, CVEKMetadataInterface *metadataInterface, bool offlineMode,
    const QSharedPointer<CInstall> &installer)
    : CCommandExecutor(silent, noConsole, metadataInterface),
      m_offlineMode(offlineMode),
      m_installer(installer ? installer : QSharedPointer<CInstall>(new CInstall()))
{
}

CHighSecurityOfflineDeployCommandExecutor::~CHighSecurityOfflineDeployCommandExecutor() = default;

bool CHighSecurityOfflineDeployCommandExecutor::isCommandAllowed()
{
    if (!m_offlineMode)
        VEK_LOG(LogLevel::Info, QStringLiteral("This command is not supported; it is supported only in offline mode"));
    return m_offlineMode;
}

void CHighSecurityOfflineDeployCommandExecutor::parseInstallSet(const QString &path, QList<InstallSetEntry> &entries)
{
    // Cleared before the read, so that an unreadable file leaves an empty list and not the
    // caller's earlier entries. The empty list is the sole sign of failure that execute gets.
    entries.clear();
    QString text;
    if (!CGlobal::readFileContents(&text, path))
        return;
    parseInstallSetText(text, entries);
}

void CHighSecurityOfflineDeployCommandExecutor::parseInstallSetText(const QString &text,
                                                                    QList<InstallSetEntry> &entries)
{
    entries.clear();
    const HSharedPtr document = CHIntent::fromJSONString(text);
    if (!document)
        return;
    bool ok = false;
    const HIntentList items = document->getHIntentListValue(QStringLiteral("Sequence"), &ok);
    if (!ok)
        return;
    for (const HSharedPtr &item : items) {
        if (!item)
            continue;
        // The list must have one element and no more: an item with "RuntimeAgent" and a second
        // name beside it is skipped. Skipped items do not end the loop, so the remaining ones keep
        // their document order.
        const QStringList updatableBy = item->getStringListValue(QStringLiteral("UpdatableBy"), &ok);
        if (!ok || updatableBy.size() != 1
            || updatableBy.first().compare(QLatin1String("RuntimeAgent"), Qt::CaseInsensitive) != 0)
            continue;
        const QString command = item->getStringValue(QStringLiteral("Command"), &ok);
        if (!ok || command.compare(QLatin1String("ApplyUpdate"), Qt::CaseInsensitive) != 0)
            continue;
        InstallSetEntry entry;
        entry.fileName = item->getStringValue(QStringLiteral("Filename"), &ok);
        if (!ok)
            continue;
        if (!isLiteralFileName(entry.fileName)) {
            // The refused name is foreign text of any length, so it is first cut to the limit and
            // then made printable for the log.
            VEK_LOG(LogLevel::Warn, QStringLiteral("Component file name (%1) of the install set is not a plain file "
                                                   "name; the item is skipped")
                                        .arg(CLogText::printable(cappedText(entry.fileName))));
            continue;
        }
        entry.executionParameters = item->getStringValue(QStringLiteral("ExecutionParameters"), &ok);
        if (!ok)
            continue;
        // ok is written twice here and the verdict of toInt stands, so a bad wait never drops the
        // entry: "30" gives 30, while "ten", "1.5" or a number too large for int gives 0. A
        // negative number such as "-5" is kept, and execute treats it as no wait.
        const int wait = item->getStringValue(QStringLiteral("WaitTimeSeconds"), &ok).toInt(&ok, 10);
        entry.waitTimeSeconds = ok ? wait : 0;
        entries.append(entry);
    }
}

bool CHighSecurityOfflineDeployCommandExecutor::isDeployed(int result, const QString &messageId)
{
    // The refusal result outweighs any name. Apart from it the number has no say: result 0 with an
    // empty name still counts as not deployed.
    if (result == DEPLOY_REFUSED || messageId.isEmpty())
        return false;
    // The known names are searched for inside messageId, in any letter case, so further text
    // around a name does not matter.
    for (const QString &name : UpdateTaskPatch::nonFailureNames()) {
        if (messageId.contains(name, Qt::CaseInsensitive))
            return true;
    }
    return false;
}

bool CHighSecurityOfflineDeployCommandExecutor::deployComponent(const QString &stagingDirectory,
                                                                const QString &fileName,
                                                                const QStringList &parameters)
{
    VEK_LOG_AUDIT(LogLevel::Info,
                  QStringLiteral("Deploying component (%1) with parameters (%2)")
                      .arg(fileName, CLogText::printable(parameters.join(QLatin1Char(' ')))),
                  7);
    QString logText;
    QString messageId;
    int processId = 0;
    // The size is read before the installer runs, because a deployment removes the staged copy.
    const qint64 size = QFileInfo(stagingDirectory + QLatin1Char('/') + fileName).size();
    const int result = m_installer->deployComponent(stagingDirectory, fileName, parameters, logText, messageId,
                                                    processId, COMPONENT_TIME_LIMIT_MS, size);
    const bool deployed = isDeployed(result, messageId);
    VEK_LOG(deployed ? LogLevel::Info : LogLevel::Error,
            QStringLiteral("Deployment of component %1 ended with result %2 (%3)")
                .arg(fileName)
                .arg(result)
                .arg(CLogText::printable(messageId)));
    // Without a result name the user sees the number instead, for example "was not deployed (96)"
    // for a refusal.
    const QString outcome = messageId.isEmpty() ? QString::number(result) : messageId;
    if (deployed)
        displayMessage(QStringLiteral("Component %1 deployed (%2)").arg(fileName, outcome), false, true,
                       MessageKind::Info, 0);
    else
        displayMessage(QStringLiteral("Component %1 was not deployed (%2)").arg(fileName, outcome), false, true,
                       MessageKind::Error, 0);
    return deployed;
}

bool CHighSecurityOfflineDeployCommandExecutor::prepareStagingDirectory(QString &reason)
{
    // "/var/tmp" is every local user's: the two levels below it must be root's alone before
    // anything is removed from them or copied into them. Each is reached through the
    // descriptor of the one above, never by name again after its check.
    const QString shared = sysPath(SHARED_PARENT);
    const int sharedFd = CPrivateDirectory::openWay(shared, CPrivateDirectory::WayEnd::MayBeShared, reason);
    if (sharedFd < 0)
        return false;
    // SHARED_PARENT has 8 characters, so mid(9) also drops the slash and leaves
    // "vek/stagingdirectory", which splits into the levels "vek" and "stagingdirectory".
    const QStringList levels = STAGING_DIRECTORY.mid(SHARED_PARENT.size() + 1).split(QLatin1Char('/'));
    int fd = sharedFd;
    QString shown = shared;
    // The loop owns one descriptor at a time. The parent is closed as soon as the child has been
    // tried and before the result is tested, so a refused level leaves no descriptor open; an
    // opened child stays valid without its parent's descriptor.
    for (const QString &level : levels) {
        shown += QLatin1Char('/') + level;
        const int next = CPrivateDirectory::openOrMake(fd, level, shown, reason);
        ::close(fd);
        if (next < 0)
            return false;
        fd = next;
    }
    // Each run starts from an empty staging directory, so that nothing of an earlier run
    // stands in the way of the copy.
    const bool emptied = CGlobal::emptyDirectoryAt(fd);
    ::close(fd);
    if (!emptied)
        reason = QStringLiteral("%1 could not be emptied").arg(shown);
    return emptied;
}

int CHighSecurityOfflineDeployCommandExecutor::execute()
{
    if (!isCommandAllowed())
        return 1;

    QString mountPath;
    // Two outcomes are kept apart: false means that the search itself failed, while true with an
    // empty path means that no mounted medium holds the install set.
    if (!CIsoMounter(nullptr).getUSBMountPoints(mountPath, {INSTALL_SET_FILE_NAME})) {
        VEK_LOG(LogLevel::Error, QStringLiteral("Unable to detect floppy mount location"));
        return 1;
    }
    if (mountPath.isEmpty()) {
        VEK_LOG(LogLevel::Error,
                QStringLiteral("Could not find the %1 file in all available mount paths").arg(INSTALL_SET_FILE_NAME));
        return 1;
    }
    VEK_LOG_AUDIT(LogLevel::Info, QStringLiteral("Floppy mounted at %1").arg(mountPath), 7);

    const QString installSetPath = mountPath + QLatin1Char('/') + INSTALL_SET_FILE_NAME;
    QList<InstallSetEntry> entries;
    parseInstallSet(installSetPath, entries);
    // The parser does not tell why the list is empty. The file is read a second time just to
    // choose between "could not read" and "no component found", the latter with the capped text
    // for diagnosis.
    if (entries.isEmpty()) {
        QString text;
        if (!CGlobal::readFileContents(&text, installSetPath))
            VEK_LOG(LogLevel::Error, QStringLiteral("Could not read the file %1").arg(installSetPath));
        else
            VEK_LOG(LogLevel::Error, QStringLiteral("No component found in installset.json or error while parsing "
                                                    "file; file content: %1")
                                         .arg(cappedText(text)));
        return 1;
    }

    const QString boot = sysPath(kBootMedium);
    QString packages = boot + QStringLiteral("/packages");
    if (!QFileInfo(packages).isDir())
        packages = boot + QStringLiteral("/talv/swpackages");

    const QString staging = sysPath(STAGING_DIRECTORY);
    QString refusal;
    if (!prepareStagingDirectory(refusal)) {
        const QString text = QStringLiteral("The staging directory %1 cannot be used: %2; nothing in it is touched")
                                 .arg(staging, refusal);
        VEK_LOG(LogLevel::Error, text);
        displayMessage(text, false, true, MessageKind::Error, 0);
        return 1;
    }
    // Names keep the document order and may repeat, since a file listed twice is two entries.
    QStringList names;
    for (const InstallSetEntry &entry : entries)
        names.append(entry.fileName);
    // Restarted right before the copy, so the time spent on finding the medium and preparing the
    // directory is not counted.
    g_stageTimer.restart();
    if (!CGlobal::copyDirectory(packages, staging, names, false, false, false, QStringList(), COPY_TIME_LIMIT_MS)) {
        VEK_LOG(LogLevel::Error, QStringLiteral("Unable to copy folder"));
        return 1;
    }

    // Every listed component must be deployed for the command to succeed; a failed one does
    // not stop the others.
    bool allDeployed = true;
    // Names already handed to the installer in this run. They tell a copy that was used up from a
    // file that the batch copy never delivered.
    QSet<QString> usedUp;
    for (const InstallSetEntry &entry : entries) {
        const QString staged = staging + QLatin1Char('/') + entry.fileName;
        // A deployment removes the copy it was given: a file listed again is copied again
        // from the boot medium for its own deployment.
        if (usedUp.contains(entry.fileName) && !QFileInfo::exists(staged)
            && !CGlobal::copyFile(packages + QLatin1Char('/') + entry.fileName, staged))
            VEK_LOG(LogLevel::Error, QStringLiteral("Component %1, listed again, could not be copied again from %2")
                                         .arg(entry.fileName, packages));
        // Catches a file absent from the boot medium as well as a second copy that failed just
        // above, so both count as a component not deployed.
        if (!QFileInfo::exists(staged)) {
            VEK_LOG(LogLevel::Error,
                    QStringLiteral("Component %1 do not exist in the staging directory").arg(entry.fileName));
            displayMessage(QStringLiteral("Component %1 was not deployed (not found on the boot medium)")
                               .arg(entry.fileName),
                           false, true, MessageKind::Error, 0);
            allDeployed = false;
            continue;
        }
        // Recorded whatever the outcome, so a component whose deployment failed is also copied
        // again when it is listed once more.
        usedUp.insert(entry.fileName);
        // Single spaces separate the parameters and quotes have no special meaning: "-a -b" gives
        // "-a" and "-b".
        if (!deployComponent(staging, entry.fileName, entry.executionParameters.split(QLatin1Char(' '))))
            allDeployed = false;
        // The wait follows a failed deployment too, and also the last entry; a component missing
        // from staging has already left the round.
        if (entry.waitTimeSeconds > 0) {
            int seconds = entry.waitTimeSeconds;
            // Besides limiting the delay, the cap keeps the later conversion to milliseconds
            // within int: 3600 seconds give 3600000, whereas 3000000 seconds would overflow.
            if (seconds > MAX_WAIT_SECONDS) {
                VEK_LOG(LogLevel::Warn, QStringLiteral("The wait of %1 seconds after component %2 is capped at %3 "
                                                       "seconds")
                                            .arg(seconds)
                                            .arg(entry.fileName)
                                            .arg(MAX_WAIT_SECONDS));
                seconds = MAX_WAIT_SECONDS;
            }
            ExecutorSupport::sleepProcessingEvents(seconds * 1000);
        }
    }
    return allDeployed ? 0 : 1;
}
