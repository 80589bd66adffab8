/*
 * Launches esxcli to start or stop the daemon, then works out the daemon's state without asking
 * esxcli. A successful launch sets a flag on this object, and getServiceStatus combines that flag
 * with two facts it reads afresh on every call: whether the init script exists and whether the pid
 * file names a live process. The distribution check decides in which directory the script is
 * looked for.
 */
#include "talvtoolslinuxservicemanager.h"

#include "global.h"
#include "logger.h"
#include "systempath.h"

#include <QFile>
#include <QFileInfo>
#include <QStringList>

namespace {

const char SYSTEMD_SCRIPT_DIRECTORY[] = "/usr/lib/systemd/scripts/";
const char AGENT_BIN_DIRECTORY[] = "/opt/vek/bin/";
const char INIT_SCRIPT_NAME[] = "vekd.sh";

// True while the pid file names a live process; a file whose process is gone counts as
// missing.
bool daemonRunning()
{
    QFile file(sysPath(QString::fromLatin1(CGlobal::pidFilePath())));
    if (!file.open(QIODevice::ReadOnly))
        return false;
    bool ok = false;
    // Trimming lets a trailing newline pass, so "4211\n" gives 4211. Empty or non-numeric text
    // leaves ok false, and zero or a negative number is rejected before the process lookup.
    const qint64 pid = file.read(64).trimmed().toLongLong(&ok);
    return ok && pid > 0 && CGlobal::isProcessRunning(pid);
}

}  // namespace

CTALVToolsLinuxServiceManager::CTALVToolsLinuxServiceManager(CMOXInterface *moxInterface)
    : m_moxInterface(moxInterface), m_startRequested(false), m_stopRequested(false)
{
}

int CTALVToolsLinuxServiceManager::launchDaemonControl(const QString &action)
{
    // The process is detached, so the result tells only whether esxcli could be launched; its exit
    // status is not seen here.
    return CGlobal::startDetachedProcess(sysPath(QString::fromLatin1(AGENT_BIN_DIRECTORY)),
                                         QStringLiteral("esxcli"),
                                         {QStringLiteral("daemon"), QStringLiteral("control"), action,
                                          QStringLiteral("-s"), QStringLiteral("vek")})
               ? 0
               : 1;
}

int CTALVToolsLinuxServiceManager::startService()
{
    if (launchDaemonControl(QStringLiteral("start")) != 0) {
        VEK_LOG(LogLevel::Info, QStringLiteral("Starting VEK service failed"));
        return 1;
    }
    // Set only after a successful launch, so a failed one never makes getServiceStatus report a
    // pending start.
    m_startRequested = true;
    VEK_LOG(LogLevel::Info, QStringLiteral("Starting VEK service Succeeded"));
    return 0;
}

int CTALVToolsLinuxServiceManager::stopService()
{
    if (launchDaemonControl(QStringLiteral("stop")) != 0) {
        VEK_LOG(LogLevel::Info, QStringLiteral("Stopping VEK service failed \n"));
        return 1;
    }
    m_stopRequested = true;
    return 0;
}

int CTALVToolsLinuxServiceManager::getServiceStatus()
{
    // A supported distribution is checked for /usr/lib/systemd/scripts/vekd.sh, any other system
    // for /opt/vek/bin/vekd.sh.
    const QString directory = QString::fromLatin1(isSupportedDistribution() ? SYSTEMD_SCRIPT_DIRECTORY
                                                                            : AGENT_BIN_DIRECTORY);
    const QString script =
        sysPath(QStringLiteral("%1%2").arg(directory, QString::fromLatin1(INIT_SCRIPT_NAME)));
    if (!QFileInfo::exists(script))
        return SERVICE_STATUS_NOT_REGISTERED;
    if (daemonRunning()) {
        if (m_stopRequested) {
            VEK_LOG(LogLevel::Info, QStringLiteral("VEK Stop service request pending"));
            return SERVICE_STATUS_STOP_PENDING;
        }
        return SERVICE_STATUS_RUNNING;
    }
    if (m_startRequested) {
        VEK_LOG(LogLevel::Info, QStringLiteral("VEK Start service request pending"));
        return SERVICE_STATUS_START_PENDING;
    }
    return SERVICE_STATUS_STOPPED;
}

int CTALVToolsLinuxServiceManager::registerService(const QString &)
{
    return 0;
}

int CTALVToolsLinuxServiceManager::unregisterService()
{
    return 0;
}

bool CTALVToolsLinuxServiceManager::isSupportedDistribution()
{
    QString name;
    QString version;
    // An unreadable version counts as unsupported, which also sends getServiceStatus to the
    // agent's own directory.
    if (!CGlobal::getHypervisorVersion(name, version))
        return false;
    return distributionSupported(name, version);
}

bool CTALVToolsLinuxServiceManager::distributionSupported(const QString &productName,
                                                          const QString &version)
{
    bool ok = false;
    // "7.9" becomes 7 and passes the Red Hat test, while "6.10" becomes 6 and does not. "7.9.2" is
    // not one number, so it becomes 0 and fails both tests.
    const double number = version.toDouble(&ok);
    const int major = ok ? static_cast<int>(number) : 0;
    return (productName == QLatin1String("Red Hat Linux") && major > 6) ||
           (productName == QLatin1String("SUSE Linux") && major > 14);
}
