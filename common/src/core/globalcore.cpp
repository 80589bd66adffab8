/*
 * Provides process-wide operations: the service's pid file, the version directory, the database
 * set-up, message ids and the removal of markers and passwords from text. The pid file operations
 * share one lock: writing the file acquires it, deleting releases it, and the check for another
 * instance asks whether a different process holds it. Other operations read globals such as
 * g_logger and g_isSupportedPlatform, so these have to be set before the call.
 */
#include "globalcore.h"
#include "servicepidlock.h"

#include "constants.h"
#include "dbconnectionpool.h"
#include "hintent.h"
#include "globals.h"
#include "logger.h"
#include "messageid.h"
#include "systempath.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>

#include <atomic>

#include <unistd.h>

namespace {

// Null until a writer is registered, and writeErrorStatus then does nothing. Being atomic, it can
// be set on one thread while another reads it.
std::atomic<CGlobalCore::ErrorStatusWriter> g_errorStatusWriter{nullptr};

}  // namespace

const char *CGlobalCore::pidFilePath()
{
    return "/var/run/vmware/daemon-vek-vek.pid";
}

bool CGlobalCore::isService()
{
    return g_isService;
}

bool CGlobalCore::closeStandardFds()
{
    VEK_LOG(LogLevel::Info, QStringLiteral("TALVTools: closeStandardFds\n"));
    return true;
}

bool CGlobalCore::writeLinuxServicePidToFile()
{
    return writeLinuxServicePidToFile(nullptr);
}

bool CGlobalCore::writeLinuxServicePidToFile(bool *heldElsewhere)
{
    VEK_LOG(LogLevel::Info, QStringLiteral("TALVTools: writeLinuxServicePidToFile\n"));
    // The file holds the decimal pid alone, under a lock kept until the service ends.
    const CServicePidLock::Result result = CServicePidLock::acquire(sysPath(QString::fromLatin1(pidFilePath())));
    // Separates the two kinds of false result: true here means another process has the lock, false
    // that acquiring failed for a different reason.
    if (heldElsewhere)
        *heldElsewhere = result == CServicePidLock::Result::HeldElsewhere;
    return result == CServicePidLock::Result::Acquired;
}

void CGlobalCore::deleteLinuxServicePidFile()
{
    VEK_LOG(LogLevel::Info, QStringLiteral("TALVTools: deleteLinuxServicePidFile\n"));
    CServicePidLock::release();
}

bool CGlobalCore::getTempPath(QString &path)
{
    path = QStringLiteral("/tmp");
    return true;
}

int CGlobalCore::createVersionDirectory()
{
    QString name = VEK_RELEASE_VERSION_DOTTED;
    // "4.6.0." becomes "4_6_0_".
    name.replace(QLatin1Char('.'), QLatin1Char('_'));
    const QString path = CSystemPath::applicationDirPath() + QStringLiteral("/../") + name;
    QDir().mkpath(path);
    // The directory's existence decides, not the result of mkpath, so one left from an earlier
    // start also returns 0.
    if (QDir(path).exists()) {
        VEK_LOG(LogLevel::Info, QStringLiteral("Dir created"));
        return 0;
    }
    VEK_LOG(LogLevel::Info, QStringLiteral("Dir not created"));
    return 1;
}

int CGlobalCore::initDatabase()
{
    CDBConnectionPool::instance().initialize(sysPath(QStringLiteral("/opt/vek/vital/vek.pdb")));
    CHIntent::createTablesForRegisteredClasses();
    if (g_logger)
        g_logger->addChannel(g_logDirectory.absoluteFilePath(QStringLiteral("database.log")),
                             QStringLiteral("Database Log"));
    return 0;
}

int CGlobalCore::buildMessageId(int id, QString &out)
{
    const QString prefix = g_isSupportedPlatform ? QStringLiteral("VEK") : QStringLiteral("TALVVEK");
    // On a supported platform the id has the form "VEK.4.6.0.name", elsewhere
    // "TALVVEK.4.6.0.name".
    out = prefix + QLatin1Char('.') + VEK_RELEASE_VERSION + QLatin1Char('.') + messageIdName(id);
    return 0;
}

void CGlobalCore::setErrorStatusWriter(ErrorStatusWriter writer)
{
    g_errorStatusWriter.store(writer);
}

void CGlobalCore::writeErrorStatus(const QString &applicationDirectory, bool isDeploymentImage,
                                   bool isTier10OrHigher, bool isMiniImage)
{
    if (!isDeploymentImage)
        return;
    // Read once into a local, so the test and the call use the same pointer even if another thread
    // replaces the writer in between.
    const ErrorStatusWriter writer = g_errorStatusWriter.load();
    if (writer)
        writer(applicationDirectory, isTier10OrHigher, isMiniImage);
}

QString CGlobalCore::withoutEnclosingTokens(QString text, const QString &open, const QString &close)
{
    const int openPos = text.indexOf(open);
    const int closePos = text.lastIndexOf(close);
    // The closing token goes first, since removing the opening one would shift closePos. For "<a>"
    // the positions are 0 and 2: the text becomes "<a", then "a". A token that is not found is
    // skipped.
    if (closePos >= 0)
        text.remove(closePos, close.size());
    if (openPos >= 0)
        text.remove(openPos, open.size());
    return text.trimmed();
}

bool CGlobalCore::stripEnclosingTokens(QString &text, const QString &open, const QString &close)
{
    // The caller's text is replaced even when the result is false, which means nothing was left
    // after trimming.
    text = withoutEnclosingTokens(text, open, close);
    return !text.isEmpty();
}

bool CGlobalCore::isUpgradeInProgress()
{
    return false;
}

bool CGlobalCore::isAnotherInstanceRunning(bool secondCheck)
{
    // A service is running while some other process holds the pid file's lock.
    if (!secondCheck)
        return CServicePidLock::isHeldByAnother(sysPath(QString::fromLatin1(pidFilePath())));
    return false;
}

int CGlobalCore::releaseOnDemandLock(bool value)
{
    Q_UNUSED(value);
    return 0;
}

QString CGlobalCore::maskCommandLineSecrets(const QString &text)
{
    // The value runs to the next blank: tokens of a command line are separated by blanks.
    static const QRegularExpression passwordValue(QStringLiteral("(VELMPASSWORD=)[^ ]*"),
                                                  QRegularExpression::CaseInsensitiveOption);
    QString masked = text;
    // The group keeps the key as typed, in any letter case. An empty value matches too, so the
    // mask also appears where no password was given.
    masked.replace(passwordValue, QStringLiteral("\\1") + MASKED_SECRET);
    return masked;
}
