// CVEKMetadataInterface: the staging directory check, the status writes that reach both
// stores, and the operations passed on to the controller interface, the adapter or the local
// store.
//
// The staging directory is where the stage later runs the deployment engine from as root: it
// counts as valid only when its path holds no link, it is owned by the agent's user and no one
// else may write to it; missing parts are created owner-only.
#include "vekmetadatainterface.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <sys/stat.h>
#include <unistd.h>

#include "cjsoninterface.h"
#include "globals.h"
#include "logger.h"
#include "moxadapter.h"
#include "moxinterface.h"
#include "restresultcode.h"
#include "systempath.h"

namespace {

const QString kAgent = QStringLiteral("TALVVEK");
const QString kSettings = QStringLiteral("Settings");
const QString kStagingDirectory = QStringLiteral("StagingDirectory");
const QString kStagingPathValid = QStringLiteral("IsStagingPathValid");
const QString kMessageId = QStringLiteral("MessageID");
const QString kValidationFailed = QStringLiteral("StagingDirectoryValidationFailed");

// Directories that are never a staging directory: the system's own and the agent's. The
// agent's are also refused below the test root, and every directory that holds one of them is
// refused too ("/opt", "/usr/local").
const char *const kSystemDirectories[] = {
    "/",        "/bin",       "/boot",        "/dev",       "/etc",         "/home",           "/lib",
    "/lib32",   "/lib64",     "/libx32",      "/media",     "/mnt",         "/opt",            "/proc",
    "/root",    "/run",       "/sbin",        "/srv",       "/sys",         "/tmp",            "/usr",
    "/usr/bin", "/usr/lib",   "/usr/lib64",   "/usr/local", "/usr/sbin",    "/usr/share",      "/var",
    "/var/lib", "/var/log",   "/var/run",     "/var/tmp",   "/vmfs",        "/vmfs/volumes",   "/scratch",
    "/bootbank", "/altbootbank", "/store",    "/locker",    "/productLocker", "/var/run/vmware",
};
// System trees in which no staging directory may lie at any depth.
const char *const kSystemTrees[] = {"/bin",  "/boot", "/dev", "/etc",     "/lib",      "/lib64",
                                    "/proc", "/sbin", "/sys", "/usr/bin", "/usr/sbin", "/usr/lib"};
const char *const kAgentDirectories[] = {
    "/opt/vek",       "/opt/vek/bin",    "/opt/vek/data",     "/opt/vek/vital", "/opt/vek/tmp",
    "/opt/vek/config", "/opt/vek/signature_files", "/opt/talv", "/opt/talv/talvvek", "/usr/local/vek",
};

bool sameOrBelow(const QString &path, const QString &directory)
{
    return path == directory || path.startsWith(directory.endsWith(QLatin1Char('/')) ? directory
                                                                                      : directory + QLatin1Char('/'));
}

bool isProtectedDirectory(const QString &path)
{
    for (const char *directory : kSystemDirectories) {
        const QString name = QString::fromLatin1(directory);
        if (path == name || path == QDir::cleanPath(sysPath(name)))
            return true;
    }
    for (const char *tree : kSystemTrees) {
        if (sameOrBelow(path, QString::fromLatin1(tree)))
            return true;
    }
    QStringList agent;
    for (const char *directory : kAgentDirectories)
        agent << QString::fromLatin1(directory) << QDir::cleanPath(sysPath(QString::fromLatin1(directory)));
    for (const QDir *directory : {&g_logDirectory, &g_lockDirectory, &g_legacyInstallDirectory}) {
        if (!directory->path().isEmpty() && directory->path() != QLatin1String("."))
            agent << QDir::cleanPath(directory->absolutePath());
    }
    for (const QString &directory : agent) {
        // The agent's directory itself or one that holds it.
        if (sameOrBelow(directory, path))
            return true;
    }
    return false;
}

// Creates each missing part of the absolute `path` with mode 0700; nothing is created behind a
// link.
bool createPrivatePath(const QString &path)
{
    const QStringList parts = QDir::cleanPath(path).split(QLatin1Char('/'), Qt::SkipEmptyParts);
    QString prefix;
    for (const QString &part : parts) {
        prefix += QLatin1Char('/') + part;
        const QByteArray name = QFile::encodeName(prefix);
        struct stat st;
        if (::lstat(name.constData(), &st) == 0) {
            if (!S_ISDIR(st.st_mode))
                return false;
            continue;
        }
        if (::mkdir(name.constData(), 0700) != 0)
            return false;
    }
    return QFileInfo(path).isDir();
}

}  // namespace

bool CVEKMetadataInterface::isAcceptableStagingPath(const QString &path)
{
    return path.startsWith(QLatin1Char('/')) && QDir::cleanPath(path) == path && !isProtectedDirectory(path);
}

bool CVEKMetadataInterface::isSafeStagingDirectory(const QString &path, StagingCheck mode)
{
    if (!isAcceptableStagingPath(path))
        return false;
    if (mode == StagingCheck::CreateMissing && !createPrivatePath(path))
        return false;
    // No link anywhere in the path: the resolved path is the path itself.
    if (QFileInfo(path).canonicalFilePath() != path)
        return false;
    struct stat st;
    if (::lstat(QFile::encodeName(path).constData(), &st) != 0 || !S_ISDIR(st.st_mode))
        return false;
    return st.st_uid == ::geteuid() && (st.st_mode & (S_IWGRP | S_IWOTH)) == 0;
}

bool CVEKMetadataInterface::getStagingDirectory(QString &path)
{
    const auto lock = guard();
    const CTALVToolsNS agent = getTALVToolsNS();
    bool present = false;
    const QString stored = agent.getString(kStagingDirectory, &present);
    if (!present) {
        VEK_LOG(LogLevel::Error, QStringLiteral("Staging dir path from talvvek namespace could not be fetched"));
        return false;
    }
    const QString absolute = QDir(stored).absolutePath();
    VEK_LOG(LogLevel::Info,
            QStringLiteral(" Staging dir path is %1 and absolute path of staging dir is %2").arg(stored, absolute));
    if (absolute != stored) {
        VEK_LOG(LogLevel::Error, QStringLiteral("Staging dir path %1 is not an absolute path").arg(stored));
        return false;
    }
    path = stored;
    if (!QFileInfo(stored).exists()) {
        VEK_LOG(LogLevel::Info, QStringLiteral("Staging dir path %1 does not exist").arg(stored));
        return false;
    }
    if (!isSafeStagingDirectory(stored)) {
        VEK_LOG(LogLevel::Error,
                QStringLiteral("Staging dir path %1 is not a directory of the agent's own: it is reached through a "
                               "link, owned by another user or writable by others")
                    .arg(stored));
        return false;
    }
    return true;
}

void CVEKMetadataInterface::validateStagingDirectory()
{
    const auto lock = guard();
    QString path;
    bool valid = getStagingDirectory(path);
    if (!valid) {
        if (!path.isEmpty() && !path.startsWith(QLatin1Char('\\'))) {
            // Only a missing directory is created; one that exists failed the check above.
            if (!QFileInfo(path).exists()) {
                if (isSafeStagingDirectory(path, StagingCheck::CreateMissing))
                    valid = true;
                else
                    VEK_LOG(LogLevel::Error, QStringLiteral("Creation of staging dir %1 failed").arg(path));
            }
        } else {
            VEK_LOG(LogLevel::Error, QStringLiteral("Staging dir path %1 is not valid").arg(path));
        }
    }
    if (!valid) {
        setString(kSettings, kMessageId, kValidationFailed);
        setBool(kAgent, kStagingPathValid, false);
        return;
    }
    if (setBool(kAgent, kStagingPathValid, true) != 0) {
        VEK_LOG(LogLevel::Error, QStringLiteral("Failed to update the staging dir path validity flag in MOX"));
        return;
    }
    if (getString(kSettings, kMessageId).compare(kValidationFailed, Qt::CaseInsensitive) == 0
        && setString(kSettings, kMessageId, QString()) != 0)
        VEK_LOG(LogLevel::Error, QStringLiteral("Failed to update the messageid field in MOX"));
}

// ---- Status writes to both stores --------------------------------------------------------

int CVEKMetadataInterface::resetRequestStatus()
{
    const auto lock = guard();
    QString etag;
    if (m_moxInterface->resetRequestStatus(etag) != RestResultCode::Success)
        markWriteSynced(QLatin1String(CJsonInterface::VEKSettingsDataClass), false);
    return m_jsonInterface->resetRequestStatus();
}

int CVEKMetadataInterface::setAdditionalMessageIDs(const QString &messageId, const QString &messageArgs, bool split)
{
    const auto lock = guard();
    // The local store splits at the flag's value taken as a character: a message id holds no
    // such character, so it stays one element.
    m_jsonInterface->setAdditionalMessageIDs(messageId, messageArgs, static_cast<char>(split));
    return withProviderAssurance(
        [&] { return m_moxInterface->setAdditionalMessageIDs(messageId, messageArgs, split); });
}

void CVEKMetadataInterface::setScheduleStatus(int status)
{
    const auto lock = guard();
    m_jsonInterface->setScheduleStatus(status);
    QString etag;
    withProviderAssurance([&] { return m_moxInterface->setScheduleStatus(status, etag); });
    updateEtag(QLatin1String(CJsonInterface::VEKSettingsDataClass), etag);
}

void CVEKMetadataInterface::setLastOperationTime()
{
    const auto lock = guard();
    QString etag;
    withProviderAssurance([&] { return m_moxInterface->setLastOperationTime(etag); });
    updateEtag(QLatin1String(CJsonInterface::VEKDataClass), etag);
    m_jsonInterface->setLastOperationTime();
}

int CVEKMetadataInterface::setOperationRequestor()
{
    const auto lock = guard();
    QString etag;
    const int rc = withProviderAssurance([&] { return m_moxInterface->setOperationRequestor(etag); });
    if (rc != RestResultCode::Success)
        VEK_LOG(LogLevel::Error, QStringLiteral("Unable to set Operation Requestor in VEK NS MOX"));
    return m_jsonInterface->setOperationRequestor(etag, rc == RestResultCode::Success);
}

void CVEKMetadataInterface::clearSystemInventory()
{
    const auto lock = guard();
    if (m_moxInterface->clearSystemInventory() != RestResultCode::Success)
        VEK_LOG(LogLevel::Error, QStringLiteral("Unable to clear System Inventory in MOX"));
    m_jsonInterface->clearSystemInventory();
}

// ---- Reads and forwarders -------------------------------------------------------------------

QString CVEKMetadataInterface::getOperationMode()
{
    const auto lock = guard();
    QString mode;
    m_moxInterface->getOperationMode(mode);
    VEK_LOG(LogLevel::Info, QStringLiteral("operation mode: %1").arg(mode));
    return mode;
}

QString CVEKMetadataInterface::getScheduleOption()
{
    const auto lock = guard();
    return m_jsonInterface->getScheduleOption();
}

int CVEKMetadataInterface::getScheduleStatus()
{
    const auto lock = guard();
    return m_jsonInterface->getScheduleStatus();
}

QString CVEKMetadataInterface::getScheduledDateTime()
{
    const auto lock = guard();
    const QString dateTime = m_jsonInterface->getScheduledDateTime();
    if (dateTime.isEmpty())
        VEK_LOG(LogLevel::Error, QStringLiteral("Unable to read scheduled date-time from DB"));
    return dateTime;
}

bool CVEKMetadataInterface::isScheduleWaiting()
{
    const auto lock = guard();
    return m_jsonInterface->isScheduleWaiting();
}

void CVEKMetadataInterface::deriveScheduleStatusBeforeSync(const QString &requestState)
{
    const auto lock = guard();
    if (m_jsonInterface->isPLDataInitialised())
        return;
    m_jsonInterface->applyPLInstallSchedule(requestState, HSharedPtr());
}

QString CVEKMetadataInterface::getScheduleStatusDisplayName()
{
    const auto lock = guard();
    return m_jsonInterface->getScheduleStatusDisplayName();
}

QString CVEKMetadataInterface::scheduleStatusToString(int status)
{
    return CJsonInterface::scheduleStatusToString(status);
}

QString CVEKMetadataInterface::getVelmDateTime()
{
    const auto lock = guard();
    QString etag;
    const QString dateTime = m_moxInterface->getVelmDateTime(etag);
    if (dateTime.isEmpty())
        VEK_LOG(LogLevel::Error, QStringLiteral("Unable to query current Velm time from DB"));
    return dateTime;
}

int CVEKMetadataInterface::checkUpdateMode()
{
    const auto lock = guard();
    const int rc = m_moxInterface->checkUpdateMode();
    if (rc == RestResultCode::Failure)
        VEK_LOG(LogLevel::Error, QStringLiteral("Unable to check update mode from MOX"));
    return rc;
}

int CVEKMetadataInterface::getQueuedUpdateStatus()
{
    const auto lock = guard();
    return m_moxInterface->getQueuedUpdateStatus();
}

bool CVEKMetadataInterface::hasVelmTaskQueueEntries()
{
    const auto lock = guard();
    return m_moxInterface->hasVelmTaskQueueEntries();
}

bool CVEKMetadataInterface::isVelmQueuedUpdateState()
{
    const auto lock = guard();
    return m_moxInterface->isVelmQueuedUpdateState();
}

int CVEKMetadataInterface::readTaskSettings()
{
    const auto lock = guard();
    return m_moxInterface->readPLTaskSettings();
}

int CVEKMetadataInterface::syncPLTaskSettings(int index)
{
    const auto lock = guard();
    return m_moxInterface->syncPLTaskSettings(index);
}

int CVEKMetadataInterface::validatePLNamespace()
{
    const auto lock = guard();
    return m_moxInterface->validatePLNamespace();
}

int CVEKMetadataInterface::getVelmFirmwareVersion(int &generation, float &version, bool withoutSession)
{
    const auto lock = guard();
    return m_moxInterface->getVelmFirmwareVersion(generation, version, withoutSession);
}

int CVEKMetadataInterface::checkVelmFirmwareVersion()
{
    const auto lock = guard();
    return m_moxInterface->adapter()->checkVelmFirmwareVersion();
}

bool CVEKMetadataInterface::isManagedBySkyleaf()
{
    const auto lock = guard();
    return m_moxInterface->isManagedBySkyleaf();
}

bool CVEKMetadataInterface::isManagedByPalisar()
{
    const auto lock = guard();
    return m_moxInterface->isManagedByPalisar();
}

void CVEKMetadataInterface::setVelmCredentials(const QString &user, const QString &password)
{
    const auto lock = guard();
    m_moxInterface->adapter()->setVelmCredentials(user, password);
}

int CVEKMetadataInterface::updateVelmCredentialsFromFile(const QString &user, const QString &password)
{
    const auto lock = guard();
    return m_moxInterface->adapter()->updateVelmCredentialsFromFile(user, password);
}

int CVEKMetadataInterface::readVelmCredentials()
{
    const auto lock = guard();
    return m_moxInterface->adapter()->readVelmCredentials();
}

int CVEKMetadataInterface::clearVelmCredentials()
{
    const auto lock = guard();
    return m_moxInterface->adapter()->removeVelmCredentials();
}

int CVEKMetadataInterface::gatherOfflineLogs(const QString &directory, const QString &label)
{
    const auto lock = guard();
    return m_moxInterface->gatherOfflineLogs(directory, label);
}

int CVEKMetadataInterface::writeLogChunks(int chunks, const QString &directory, const QString &archivePath,
                                          const QStringList &presentKeys)
{
    const auto lock = guard();
    return m_moxInterface->writeLogChunks(chunks, directory, archivePath, presentKeys);
}

void CVEKMetadataInterface::revertLogChunkCount()
{
    const auto lock = guard();
    m_moxInterface->revertLogChunkCount();
}

bool CVEKMetadataInterface::isPLDataInitialised()
{
    const auto lock = guard();
    return m_jsonInterface->isPLDataInitialised();
}

QStringList CVEKMetadataInterface::getMessageID(const HIntentList &messages)
{
    return CJsonInterface::getMessageIDs(messages);
}
