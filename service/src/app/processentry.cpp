/*
 * Takes the process from its raw arguments to an exit status, in an order where later steps rely
 * on earlier ones: platform check, directories, log, application object, crypto library, admission
 * checks, migration, then the service loop or one command. The first argument picks the role,
 * though a bare start can still become a command when the local data says so. Refusals end through
 * endAtOnce, which skips the later clean-up; the returns after the application exists go through
 * commonEnd. EntryState carries the image flags and a pending log flush to errorEnd, while
 * g_fatalErrorOccurred decides at several ends whether an error status is written.
 */
#include "processentry.h"

#include <QElapsedTimer>
#include <QFileInfo>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <stdexcept>
#include <syslog.h>
#include <sys/stat.h>
#include <unistd.h>

#include "auditlog.h"
#include "errorstatuswriter.h"
#include "global.h"
#include "logger.h"
#include "printandlog.h"
#include "privatedirectory.h"
#include "migrationsequence.h"
#include "syslogsink.h"
#include "systempath.h"
#include "talvtoolsapplication.h"

namespace {

// The wait loop compares with <=, so a new sleep starts only before a full 20 minutes (1200000 ms)
// have passed; the last sleep may run up to 10 s beyond that.
constexpr qint64 kUpgradeWaitLimitMs = 1199999;
constexpr int kUpgradeWaitSleepMs = 10000;

// Only a value that parses as the decimal number 1 counts. An unset variable reads as empty text,
// for which toInt fails, and "2" or "true" gives false as well.
bool environmentFlag(const char *name)
{
    bool ok = false;
    const int value = qEnvironmentVariable(name).toInt(&ok, 10);
    return ok && value == 1;
}


// exit() runs no destructors of run()'s locals, so the application object is not destroyed and
// commonEnd's clean-up does not happen on this path.
[[noreturn]] void endAtOnce()
{
    std::exit(1);
}

// Where the process stands for the two ends of the entry.
struct EntryState
{
    bool deploymentImage = false;
    bool miniImage = false;
    // Asks for a log flush at the end: errorEnd does it after a fatal error, the on-demand branch
    // of run() does it otherwise.
    bool flushDue = false;
};

void errorEnd(const EntryState &state)
{
    CGlobal::writeErrorStatus(CSystemPath::applicationDirPath(), state.deploymentImage, g_isSupportedPlatform,
                              state.miniImage);
    if (state.flushDue && g_logger)
        g_logger->flush();
}

}  // namespace

bool CProcessEntry::isInstallerLockHonoured(const QString &path)
{
    struct stat st;
    const QByteArray native = QFile::encodeName(path);
    // lstat looks at the name itself, so a symbolic link fails the regular-file test below even
    // when its target would pass. A missing file gives false without a log line.
    if (lstat(native.constData(), &st) != 0)
        return false;
    if (!S_ISREG(st.st_mode) || (st.st_uid != 0 && st.st_uid != geteuid())) {
        VEK_LOG(LogLevel::Warn,
                QStringLiteral("Ignoring %1: not a regular file owned by root or the agent's user").arg(path));
        return false;
    }
    // The owner test alone does not settle it: a second name linked to some root-owned file still
    // shows uid 0, but its link count is then at least 2.
    if (st.st_nlink != 1) {
        VEK_LOG(LogLevel::Warn, QStringLiteral("Ignoring %1: the file has %2 names, so it is not the installer's lock")
                                    .arg(path)
                                    .arg(st.st_nlink));
        return false;
    }
    return true;
}

bool CProcessEntry::ensureAgentDirectories(QString &problem)
{
    for (const char *directory : {"/opt/vek/vital", "/opt/vek/tmp"}) {
        const QString path = sysPath(QString::fromLatin1(directory));
        const QByteArray native = QFile::encodeName(path);
        QString reason;
        struct stat st;
        if (lstat(native.constData(), &st) == 0) {
            // lstat only proved that the name exists. isDir follows links, so a dangling link is
            // refused here, while a link to a directory is left for openWay to judge.
            if (!QFileInfo(path).isDir()) {
                problem = QStringLiteral("VEK cannot start: %1 is not a directory.").arg(path);
                return false;
            }
            // Used only when no one but root can change it: its logs and documents are written
            // into it by name.
            const int fd = CPrivateDirectory::openWay(path, CPrivateDirectory::WayEnd::Private, reason);
            if (fd < 0) {
                problem = QStringLiteral("VEK cannot start: its directory %1 cannot be used: %2.").arg(path, reason);
                return false;
            }
            ::close(fd);
            continue;
        }
        if (errno != ENOENT) {
            problem = QStringLiteral("VEK cannot start: its directory %1 cannot be reached (%2).")
                          .arg(path, QString::fromLocal8Bit(std::strerror(errno)));
            return false;
        }
        const QFileInfo info(path);
        // The parent has to pass the same check first, and openOrMake then gets its descriptor
        // with the bare name. If the parent cannot be opened, fd stays -1 and both failures share
        // the message below.
        const int parent = CPrivateDirectory::openWay(info.absolutePath(), CPrivateDirectory::WayEnd::Private, reason);
        const int fd = parent < 0 ? -1 : CPrivateDirectory::openOrMake(parent, info.fileName(), path, reason);
        if (parent >= 0)
            ::close(parent);
        if (fd < 0) {
            problem = QStringLiteral("VEK cannot start: its directory %1 is missing and cannot be created (%2).")
                          .arg(path, reason);
            return false;
        }
        ::close(fd);
    }
    return true;
}

int CProcessEntry::runOnDemand(CTALVTOOLSApplication &application, bool &flushDue)
{
    try {
        const int result = application.runOnDemandCommand();
        return result == 0 || result == 34 ? 0 : 1;
    } catch (const std::exception &e) {
        const QString text = QString::fromLocal8Bit(e.what());
        CGlobal::printToConsole(text, true);
        VEK_LOG(LogLevel::Error, QStringLiteral("Application error: %1\n").arg(text));
    } catch (...) {
        CGlobal::printToConsole(QStringLiteral("Unknown application error"), true);
        VEK_LOG(LogLevel::Error, QStringLiteral("Unknown application error\n"));
    }
    flushDue = true;
    return 1;
}

int CProcessEntry::run(int argc, char **argv)
{
    // Opened this early because a directory problem is reported to syslog before initLogging has
    // run.
    CSyslogSink::instance().open("vek", LOG_PID, LOG_DAEMON);
    // The logger creates its audit log, which feeds the controller's log store, on first need.
    CAuditLog::installAsLoggerSink();
    CGlobal::detectPlatformWithHypervisor();
    if (!g_isSupportedPlatform) {
        CGlobal::printToConsole(QStringLiteral("VEK is not supported on pre-Tier10(Tier9/Tier8) systems."), true);
        endAtOnce();
    }

    // Only the first argument decides the role; a missing or empty one stands for "/svc".
    QString argument = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QString();
    // QCoreApplication needs argc and argv for its whole life, so the substitute list is static
    // and applicationArgc is declared ahead of the application object. A bare "vek" thus reaches
    // it as "vek " and "/svc" with a count of 2.
    static char serviceArg0[] = "vek ";
    static char serviceArg1[] = "/svc";
    static char *serviceArgv[] = {serviceArg0, serviceArg1, nullptr};
    int applicationArgc = argc;
    char **applicationArgv = argv;
    if (argument.isEmpty()) {
        argument = QStringLiteral("/svc");
        applicationArgc = 2;
        applicationArgv = serviceArgv;
    }
    // Set before the application object is built, because QCoreApplication takes the locale from
    // the environment when constructed.
    qputenv("LANG", "en_US.utf8");

    // The log directory and the local store exist before the logger and the database open.
    QString directoryProblem;
    if (!ensureAgentDirectories(directoryProblem)) {
        CSyslogSink::instance().write(LOG_ERR, directoryProblem.toUtf8());
        CGlobal::printToConsole(directoryProblem, true);
        endAtOnce();
    }

    bool service = argument.contains(QLatin1String("/svc"), Qt::CaseInsensitive);
    g_isService = service;
    CGlobal::initLogging(QString::fromLatin1(service ? CGlobal::serviceLogBaseName() : CGlobal::commandLogBaseName()));

    EntryState state;
    state.deploymentImage = environmentFlag("CINDRA");
    state.miniImage = environmentFlag("MINISOCINDRA");
    if (state.miniImage) {
        VEK_LOG_AUDIT(LogLevel::Info, QStringLiteral("MINISOCINDRA flag is enabled"), 7);
        // Mini image mode wins when both variables are 1, so the two flags are never both true
        // from here on.
        state.deploymentImage = false;
    }
    CErrorStatusWriter::install();

    CTALVTOOLSApplication application(applicationArgc, applicationArgv, state.deploymentImage, g_isSupportedPlatform,
                                      state.miniImage);
    const auto commonEnd = [&](int status) {
        CGlobal::cleanupAtExit();
        return status;
    };

    QString productName;
    QString hypervisorVersion;
    if (CGlobal::getHypervisorVersion(productName, hypervisorVersion) && hypervisorVersion == QLatin1String("7.0.0"))
        g_isEsxi700 = true;
    // Only a bare start can be turned into a command: "vek /svc" has an argc of 2 and stays the
    // service. The log keeps the base name chosen above.
    if (argc == 1 && !g_isEsxi700 && application.isOnDemandMode()) {
        service = false;
        g_isService = false;
    }

    const int crypto = CGlobal::loadCryptoLibrary();
    if (crypto == 1) {
        const QString text = QStringLiteral("Error While loading OpenSSL library");
        VEK_LOG(LogLevel::Error, text);
        CGlobal::printToConsole(text, true);
        g_fatalErrorOccurred = true;
        state.flushDue = true;
        errorEnd(state);
        return commonEnd(1);
    }
    if (crypto != 0) {
        if (g_fatalErrorOccurred)
            errorEnd(state);
        return commonEnd(1);
    }

    int status = 0;
    try {
        if (argument.contains(QLatin1String("/waitforupgrade"), Qt::CaseInsensitive)) {
            QElapsedTimer timer;
            timer.start();
            // The upgrade is looked at between sleeps: one that ends after 25 s is noticed at
            // about 30 s. The process ends with status 1 whether the upgrade finished or the limit
            // ran out.
            while (timer.elapsed() <= kUpgradeWaitLimitMs && CGlobal::isUpgradeInProgress())
                CGlobal::sleepMilliseconds(kUpgradeWaitSleepMs);
            endAtOnce();
        }

        if (service) {
            if (CGlobal::isAnotherInstanceRunning(false)) {
                VEK_PRINT_AND_LOG(QStringLiteral("Another Instance of iVek service is running already."));
                endAtOnce();
            }
        } else {
            QString tempPath;
            if (CGlobal::getTempPath(tempPath)) {
                const QString lock = sysPath(tempPath + QStringLiteral("/installer.lock"));
                // A first argument with -installer or -migratedb goes on despite the lock, but
                // still has to pass the instance check below.
                if (!argument.contains(QLatin1String("-installer"), Qt::CaseInsensitive) &&
                    !argument.contains(QLatin1String("-migratedb"), Qt::CaseInsensitive) &&
                    isInstallerLockHonoured(lock)) {
                    VEK_LOG(LogLevel::Info, QStringLiteral("VEK installation is in progress, please retry the command later\n"));
                    CGlobal::printToConsole(QStringLiteral("VEK installation is in progress, please retry the command later."),
                                            true);
                    endAtOnce();
                }
                if (CGlobal::isAnotherInstanceRunning(true)) {
                    VEK_PRINT_AND_LOG(QStringLiteral("Another Instance of iVek ondemand instance is running already / update "
                                                   "through iVek is happening in background. Please retry the command later"));
                    endAtOnce();
                }
            }
        }

        VEK_LOG(LogLevel::Info, QStringLiteral("Arguments=%1").arg(CGlobal::maskCommandLineSecrets(argument)));

        if (argument.contains(QLatin1String("-migratedb"), Qt::CaseInsensitive)) {
            CMigrationSequence migration;
            if (migration.migrateDatabase() == 1)
                VEK_LOG(LogLevel::Error, QStringLiteral("Error While migrating database"));
            endAtOnce();
        }

        CMigrationSequence migration;
        if (migration.checkMigrationOnStartup() == 1)
            VEK_LOG(LogLevel::Error, QStringLiteral("Error While migrating database"));

        if (service) {
            startOnLinuxAsService();
            status = 0;
            if (g_fatalErrorOccurred)
                errorEnd(state);
        } else {
            status = runOnDemand(application, state.flushDue);
            if (CGlobal::releaseOnDemandLock(true) != 0)
                VEK_LOG(LogLevel::Error, QStringLiteral("Unable to release onDemand lock file\n"));
            // errorEnd flushes by itself when flushDue is set, so the other branch covers just the
            // case without a fatal error.
            if (g_fatalErrorOccurred)
                errorEnd(state);
            else if (state.flushDue && g_logger)
                g_logger->flush();
        }
    } catch (const std::runtime_error &e) {
        // Exceptions of a command stop in runOnDemand; this handler takes runtime errors from
        // steps such as the checks, the migration and the service loop, and flushes without regard
        // to flushDue.
        VEK_LOG(LogLevel::Error, QStringLiteral("Caught runtime error: %1").arg(QString::fromLocal8Bit(e.what())));
        status = 1;
        if (g_fatalErrorOccurred)
            errorEnd(state);
        if (g_logger)
            g_logger->flush();
    }
    return commonEnd(status);
}
