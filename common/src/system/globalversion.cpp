/*
 * Answers version questions about the package, the DORN engine files, the ESXi host and the
 * controller, mostly by running a command through CGlobalProcess and cutting fields out of its
 * text. Numbers that cannot be parsed become 0, which the callers treat as unknown or lowest. Two
 * answers outlive a call: the build comparison, held in globals, and the hypervisor version, held
 * here under a mutex. Each has a reset method that makes the next call ask again.
 */
#include "globalversion.h"

#include "clock.h"
#include "globalfiles.h"
#include "globalprocess.h"
#include "globals.h"
#include "logger.h"
#include "messageid.h"
#include "systempath.h"

#include <QDir>
#include <QThread>

#include <mutex>
#include <system_error>
#include <thread>

namespace {

constexpr int RELEASE_MAJOR = 4;
constexpr int RELEASE_MINOR = 6;
constexpr int RELEASE_THIRD = 0;
// Exclusive bound: 799 still counts as a previous version, 800 is the first debranded one.
constexpr int DEBRANDED_ENGINE_ABOVE = 799;
constexpr qint64 MICROSECONDS_PER_SECOND = 1000000;

// The hypervisor version of the first successful "vmware -v" (empty: not known yet), and the
// lock of it: the start-up probe runs on a thread of its own.
QString g_hypervisorVersion;
std::mutex g_hypervisorVersionMutex;

// Returns a copy made under the lock, so the caller can use the text while another thread stores
// or clears the original.
QString keptHypervisorVersion()
{
    const std::lock_guard<std::mutex> lock(g_hypervisorVersionMutex);
    return g_hypervisorVersion;
}

struct DottedVersion
{
    int major = 0;
    int minor = 0;
    int third = 0;
};

// The whole text must be a decimal number: "12" gives 12, while "12a", an empty text or a value
// too large for int gives 0.
int numberOrZero(const QString &text)
{
    bool ok = false;
    const int value = text.toInt(&ok, 10);
    return ok ? value : 0;
}

// Missing fields count as 0, so "4.6" equals "4.6.0". Only the third field is cut at a hyphen:
// "4.6.0-12" gives 4, 6, 0 and drops the build.
DottedVersion parseVersion(const QString &text)
{
    DottedVersion v;
    v.major = numberOrZero(text.section(QLatin1Char('.'), 0, 0));
    v.minor = numberOrZero(text.section(QLatin1Char('.'), 1, 1));
    v.third = numberOrZero(text.section(QLatin1Char('.'), 2, 2).section(QLatin1Char('-'), 0, 0));
    return v;
}

// The installed package's query: a fixed text of the program's own.
const QString &packageQueryCommand()
{
    // The line feeds inside the quoted format are real ones, so rpm prints version and release on
    // separate lines, which compareComponentBuild splits apart.
    static const QString command =
        QStringLiteral("rpm -q --qf '%{VERSION}\n%{RELEASE}\n' %1").arg(QStringLiteral("vek"));
    return command;
}

}  // namespace

// The first differing field decides: 4.6.1 and 5.0.0 are newer than 4.6.0, but 4.5.9 is not,
// whatever its third field. An equal version gives false.
bool CGlobalVersion::isVersionNewerThanRelease(const QString &version)
{
    const DottedVersion v = parseVersion(version);
    VEK_LOG(LogLevel::Info,
            QStringLiteral("major = %1 minor=%2 submajor=%3 ").arg(v.major).arg(v.minor).arg(v.third));
    if (v.major != RELEASE_MAJOR)
        return v.major > RELEASE_MAJOR;
    if (v.minor != RELEASE_MINOR)
        return v.minor > RELEASE_MINOR;
    return v.third > RELEASE_THIRD;
}

bool CGlobalVersion::isVersionSameAsRelease(const QString &version)
{
    const DottedVersion v = parseVersion(version);
    return v.major == RELEASE_MAJOR && v.minor == RELEASE_MINOR && v.third == RELEASE_THIRD;
}

// Tells whether the package file holds a higher build of this same release than the installed one.
// Once both builds are known the answer is kept and packagePath is no longer looked at, so
// checking another package needs resetBuildCheckCache first. An undetected build is not kept, and
// the next call tries again.
bool CGlobalVersion::compareComponentBuild(const QString &packagePath)
{
    if (g_buildCheckDone)
        return g_buildCheckResult;
    const QString fileName = CGlobalFiles::lastPathComponent(packagePath);
    // For "vek-4.6.0-12.linux.rpm" this leaves "4.6.0-12", and the part after the hyphen gives
    // build 12.
    const QString available = fileName.section(QStringLiteral("vek-"), 1, 1)
                                  .section(QStringLiteral(".linux"), 0, 0);
    const int availableBuild = numberOrZero(available.section(QLatin1Char('-'), 1, 1));
    VEK_LOG(LogLevel::Info, QStringLiteral("Component version is %1 and available Build is %2")
                                .arg(available)
                                .arg(availableBuild));

    int installedBuild = 0;
    QString output;
    if (CGlobalProcess::executeShellCommand(packageQueryCommand(), output)) {
        const QStringList lines = output.split(QLatin1Char('\n'));
        QString installedVersion;
        if (lines.size() >= 2) {
            installedVersion = lines.at(0);
            // A release such as "12.el7" is cut at its first dot, giving build 12.
            installedBuild = numberOrZero(lines.at(1).section(QLatin1Char('.'), 0, 0));
        }
        VEK_LOG(LogLevel::Info, QStringLiteral("Current Component version is %1 and current Build is %2")
                                    .arg(installedVersion)
                                    .arg(installedBuild));
    } else {
        VEK_LOG(LogLevel::Error, QStringLiteral("Failed to run the command %1").arg(packageQueryCommand()));
    }

    // Since numberOrZero gives 0 on failure, a positive value means the number was really read.
    if (availableBuild > 0 && installedBuild > 0 && !available.isEmpty()) {
        if (installedBuild < availableBuild && isVersionSameAsRelease(available))
            g_buildCheckResult = true;
        g_buildCheckDone = true;
        return g_buildCheckResult;
    }
    VEK_LOG(LogLevel::Info, QStringLiteral("Could not detect the component build numbers"));
    return g_buildCheckResult;
}

void CGlobalVersion::resetBuildCheckCache()
{
    g_buildCheckDone = false;
    g_buildCheckResult = false;
}

// Replaces `versions` with the text after "dorn" in each matching name and returns the debranded
// code if one of them is above the bound, otherwise the previous-version code, also for an empty
// directory.
int CGlobalVersion::readDORNVersion(const QString &stagingDirectory, QStringList &versions)
{
    const QStringList files = QDir(stagingDirectory)
                                  .entryList({QStringLiteral("*dorn???_b*.txt")}, QDir::Files,
                                             QDir::Name | QDir::IgnoreCase);
    VEK_LOG(LogLevel::Info, QStringLiteral("Staging directory: %1 and fileList is [%2]")
                                .arg(stagingDirectory, files.join(QStringLiteral("||"))));
    VEK_LOG(LogLevel::Info, QStringLiteral("Number of build files available are: %1 ").arg(files.size()));
    QStringList found;
    for (const QString &name : files) {
        // "dorn800_b1.txt" becomes "dorn800" and then the pieces "" and "800". The name filter
        // ignores case but this split does not, so "DORN800_b1.txt" is listed yet yields one piece
        // and is skipped.
        const QStringList pieces =
            name.section(QLatin1Char('_'), 0, 0).split(QStringLiteral("dorn"), Qt::KeepEmptyParts,
                                                       Qt::CaseSensitive);
        if (pieces.size() >= 2)
            found.append(pieces.at(1));
    }
    versions = found;
    int result = MessageId::DORNPreviousVersion;
    for (const QString &version : qAsConst(found)) {
        VEK_LOG(LogLevel::Info, QStringLiteral("Version value is: %1 ").arg(version));
        if (numberOrZero(version) > DEBRANDED_ENGINE_ABOVE) {
            result = MessageId::DORNDebrandedVersion;
            break;
        }
    }
    VEK_LOG(LogLevel::Info, QStringLiteral("RetCode from readDORNVersion is: %1 ").arg(result));
    return result;
}

// Both out-arguments are set only on success. A failed probe stores nothing, so a later call runs
// the command again.
bool CGlobalVersion::getHypervisorVersion(QString &productName, QString &version)
{
    // The hypervisor's version changes only with a reboot: the first answer serves the process.
    static const QString product = QStringLiteral("VMware ESXi");
    const QString kept = keptHypervisorVersion();
    if (!kept.isEmpty()) {
        productName = product;
        version = kept;
        return true;
    }
    const QString outputFile = sysPath(g_tempDirectory.filePath(QStringLiteral("output.txt")));
    QString content;
    // False here means only that the file could not be read; a command that failed without
    // printing shows up below as empty content.
    if (!CGlobalProcess::runCommandToFile(QStringLiteral("vmware -v"), content, outputFile, true))
        return false;
    const int nul = content.indexOf(QChar(0));
    if (nul >= 0)
        content.truncate(nul);
    content = content.trimmed();
    if (content.isEmpty())
        return false;
    const QStringList words = content.split(QLatin1Char(' '), Qt::KeepEmptyParts);
    // "VMware ESXi 7.0.3 build-1" gives "7.0.3" as the third word. Empty parts are kept, so a
    // doubled space before it leaves that word empty and the probe fails.
    if (words.size() <= 2 || words.at(2).isEmpty())
        return false;
    {
        const std::lock_guard<std::mutex> lock(g_hypervisorVersionMutex);
        g_hypervisorVersion = words.at(2);
    }
    productName = product;
    version = words.at(2);
    return true;
}

void CGlobalVersion::resetHypervisorVersionCache()
{
    const std::lock_guard<std::mutex> lock(g_hypervisorVersionMutex);
    g_hypervisorVersion.clear();
}

// The shell returns the status of the last command in the pipe, so 0 means grep found the pattern;
// lspci's own failure is seen only as no match.
void CGlobalVersion::detectSupportedPlatform()
{
    g_isSupportedPlatform = false;
    const QString command = QStringLiteral("lspci -p | grep \"%1\" > /dev/null")
                                .arg(QLatin1String(CONTROLLER_PCI_PATTERN));
    if (CGlobalProcess::runSystemCommand(command, false) == 0)
        g_isSupportedPlatform = true;
}

void CGlobalVersion::detectPlatformWithHypervisor()
{
    // Two child processes that wait on nothing but themselves: side by side. Without a thread
    // to be had, the hypervisor probe waits for its first caller.
    // Qt takes the first thread that asks for its thread data as the program's main thread:
    // this one must ask before the probe's thread does, or the application object made later
    // here belongs to a thread that has ended.
    QThread::currentThread();
    std::thread hypervisor;
    try {
        hypervisor = std::thread([] {
            QString product;
            QString version;
            getHypervisorVersion(product, version);
        });
    } catch (const std::system_error &) {
    }
    detectSupportedPlatform();
    // Joining is required: destroying a joinable std::thread ends the program. The probe's local
    // results are dropped; what remains is the version it stored for later callers.
    if (hypervisor.joinable())
        hypervisor.join();
}

// Rests on the exit code alone, so a failure to run esxcli also reads as not installed.
bool CGlobalVersion::isControllerVibInstalled()
{
    return CGlobalProcess::runSystemCommand(
               QStringLiteral("esxcli"),
               {QStringLiteral("software"), QStringLiteral("vib"), QStringLiteral("get"),
                QStringLiteral("-n"), QStringLiteral("velm")},
               QStringLiteral("/dev/null"), true, true) == 0;
}

// Boot time is the current time minus the uptime. When the command or the file read fails,
// bootTime stays unchanged; when the number is unreadable or under one second, it is set to about
// now and the result is false.
bool CGlobalVersion::getSystemUptime(QDateTime &bootTime)
{
    const QString outputFile = sysPath(g_logDirectory.filePath(QStringLiteral("uptime.txt")));
    const QStringList arguments = {QStringLiteral("system"), QStringLiteral("stats"),
                                   QStringLiteral("uptime"), QStringLiteral("get")};
    // This text is for the log only; the redirection is done by runSystemCommand, without a shell.
    const QString shown = QStringLiteral("esxcli ") + arguments.join(QLatin1Char(' ')) +
                          QStringLiteral(" >& ") + outputFile;
    VEK_LOG(LogLevel::Info, QStringLiteral("Executing the command %1").arg(shown));
    if (CGlobalProcess::runSystemCommand(QStringLiteral("esxcli"), arguments, outputFile, true,
                                         true) != 0) {
        VEK_LOG(LogLevel::Error, QStringLiteral("system call failed to execute %1 command").arg(shown));
        return false;
    }
    QString content;
    if (!CGlobalFiles::readFileContents(&content, outputFile)) {
        VEK_LOG(LogLevel::Error, QStringLiteral("Failed to read contents from file %1").arg(outputFile));
        return false;
    }
    bool ok = false;
    qint64 microseconds = content.simplified().toLongLong(&ok, 10);
    if (!ok)
        microseconds = 0;
    // Whole seconds only: 90500000 microseconds moves the clock back by 90 seconds.
    bootTime = CClock::instance().now().addSecs(-(microseconds / MICROSECONDS_PER_SECOND));
    return microseconds >= MICROSECONDS_PER_SECOND;
}

int CGlobalVersion::hypervisorMajorVersion()
{
    QString product;
    QString version;
    if (!getHypervisorVersion(product, version))
        return 0;
    // "6.7.0" is cut to "6.7" and truncated to 6. A result of 0 means the version is unknown or
    // does not start with a number.
    return static_cast<int>(version.left(3).toDouble());
}
