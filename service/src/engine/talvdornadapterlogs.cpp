// The engine's log gathering: "gatherlogs.sh" writes an archive into its working directory
// and prints its name; the archive is renamed after the operation and may be moved into the
// logs directory, which keeps the newest six.
//
// The staged engine's script is downloaded code: it is taken only out of the agent's own
// staging directory, its files are copied into a root-only directory, and that copy runs
// only after it passed the security check in the same call; otherwise the agent's own copy
// runs.
#include "talvdornadapter.h"

#include "constants.h"
#include "global.h"
#include "globals.h"
#include "logger.h"
#include "privatedirectory.h"
#include "securityutilitylinux.h"
#include "storedstagingdirectory.h"
#include "systempath.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>

#include <algorithm>

#include <unistd.h>

namespace {

const QString kLogsSubdirectory = QStringLiteral("logs");
const QString kDebugLogSubdirectory = QStringLiteral("dorn");

// The four archive forms; the name between stem and suffix holds neither white space nor "/".
const QRegularExpression &archivePattern(int form)
{
    static const QRegularExpression patterns[] = {
        QRegularExpression(QStringLiteral("TALVDORN_Logs_[^\\s/]+zip")),
        QRegularExpression(QStringLiteral("TALVDORN_Logs_[^\\s/]+tar\\.gz")),
        QRegularExpression(QStringLiteral("DORN_VEK_Logs_[^\\s/]+zip")),
        QRegularExpression(QStringLiteral("DORN_VEK_Logs_[^\\s/]+tar\\.gz")),
    };
    return patterns[form];
}

// Where the staged engine's files are copied for the log gathering, in the agent's own
// directory (root's, closed to others).
const QString kGatherDirectory = QStringLiteral("gatherlogs");

// The files the engine's verification reads: its script, the hash and signature files, the
// build files and the programs in "x64".
QStringList engineFileNames(const QString &directory)
{
    QStringList names{GATHERLOGS_SCRIPT,
                      QStringLiteral("dorn_aggr_linux64.hash"),
                      QStringLiteral("dorn_aggr_linux64.compsig"),
                      QStringLiteral("dorn_linux64.hash"),
                      QStringLiteral("dorn_linux64.compsig")};
    names += QDir(directory).entryList({DORN_BUILD_FILE_PATTERN}, QDir::Files | QDir::NoSymLinks);
    for (const QString &name : QDir(directory + QStringLiteral("/x64")).entryList(QDir::Files | QDir::NoSymLinks))
        names.append(QStringLiteral("x64/") + name);
    return names;
}

// Copies the engine's files out of the checked staging directory into the emptied private
// directory; its path, or empty with `why`.
QString privateEngineCopy(const CStoredStagingDirectory &staging, QString &why)
{
    const QString parent = QDir::cleanPath(g_logDirectory.absolutePath());
    const int parentFd = CPrivateDirectory::openWay(parent, CPrivateDirectory::WayEnd::Private, why);
    if (parentFd < 0)
        return QString();
    const QString path = parent + QLatin1Char('/') + kGatherDirectory;
    const int fd = CPrivateDirectory::openOrMake(parentFd, kGatherDirectory, path, why);
    ::close(parentFd);
    if (fd < 0)
        return QString();
    bool ok = CGlobal::emptyDirectoryAt(fd);
    if (!ok)
        why = QStringLiteral("%1 could not be emptied").arg(path);
    ok = ok && CStoredStagingDirectory::copyFiles(staging.fd(), fd, engineFileNames(staging.path()), why);
    ::close(fd);
    return ok ? path : QString();
}

}  // namespace

QString CTALVDORNAdapter::findLogArchiveName(const QByteArray &output)
{
    const int nul = output.indexOf('\0');
    const QString text = QString::fromUtf8(nul < 0 ? output : output.left(nul));
    // Every match begins with one of the two stems: try the forms at each place where one does,
    // leftmost first, and take the longest match there.
    static const QRegularExpression stems(QStringLiteral("TALVDORN_Logs_|DORN_VEK_Logs_"));
    for (auto stem = stems.globalMatch(text); stem.hasNext();) {
        const int at = stem.next().capturedStart();
        QString longest;
        for (int form = 0; form < 4; ++form) {
            const QRegularExpressionMatch match =
                archivePattern(form).match(text, at, QRegularExpression::NormalMatch,
                                           QRegularExpression::AnchoredMatchOption);
            if (match.hasMatch() && match.capturedLength() > longest.size())
                longest = match.captured();
        }
        if (!longest.isEmpty()) {
            // The pattern's classes know only ASCII blanks: a name holding another kind of
            // white space (a next-line or no-break character) is refused like "..".
            const bool spaced = std::any_of(longest.cbegin(), longest.cend(), [](QChar c) { return c.isSpace(); });
            return spaced || longest.contains(QLatin1String("..")) ? QString() : longest;
        }
    }
    return QString();
}

void CTALVDORNAdapter::pruneLogArchives(const QString &logsDirectory)
{
    QFileInfoList archives = QDir(logsDirectory)
                                 .entryInfoList({QStringLiteral("*_*DORN_VEK_Logs_*.zip"),
                                                 QStringLiteral("*_*DORN_VEK_Logs_*.tar.gz")},
                                                QDir::Files | QDir::NoSymLinks | QDir::Hidden, QDir::Name);
    // Newest first; equal times stay in name order.
    std::stable_sort(archives.begin(), archives.end(), [](const QFileInfo &a, const QFileInfo &b) {
        return a.lastModified() > b.lastModified();
    });
    while (archives.size() > kKeptLogArchives) {
        const QFileInfo oldest = archives.takeLast();
        // Listed as a plain file: removed as one, never through a link.
        if (!oldest.isSymLink() && !CGlobal::deleteFile(oldest.absoluteFilePath()))
            VEK_LOG(LogLevel::Warn, QStringLiteral("Unable to remove the old logs archive %1").arg(oldest.absoluteFilePath()));
    }
}

bool CTALVDORNAdapter::gatherlogs(const QString &label, bool preferEngineScript, bool keepInLogsDirectory,
                                  const QString &engineDirectory, QString &archivePath, bool addAgentLogs,
                                  bool passDebugLogDir)
{
    const QString applicationDirectory = QDir(CSystemPath::applicationDirPath()).absolutePath();
    const QString agentScript = QDir(applicationDirectory).absoluteFilePath(GATHERLOGS_SCRIPT);
    const bool agentScriptExists = QFileInfo::exists(agentScript);

    QString script;
    QString scriptDirectory;
    if (preferEngineScript) {
        // The staged script is downloaded code in a directory of its own: it is taken only out of
        // the agent's own staging directory, copied into a root-only directory, and the copy is
        // verified and run.
        const CStoredStagingDirectory staging = CStoredStagingDirectory::open(engineDirectory);
        const bool engineScriptExists = staging.isOpen() && QFileInfo::exists(staging.path() + QLatin1Char('/') + GATHERLOGS_SCRIPT);
        VEK_LOG(LogLevel::Info, QStringLiteral("file exists %1\n").arg(engineScriptExists ? 1 : 0));
        if (!staging.isOpen()) {
            VEK_LOG(LogLevel::Warn, QStringLiteral("%1; the DORN's gatherlogs script is not run").arg(staging.refusal()));
        } else if (engineScriptExists) {
            QString why;
            const QString copy = privateEngineCopy(staging, why);
            if (copy.isEmpty()) {
                VEK_LOG(LogLevel::Warn, QStringLiteral("The DORN files at %1 could not be copied for the log gathering "
                                                       "(%2); their gatherlogs script is not run")
                                            .arg(staging.path(), why));
            } else if (CSecurityUtilityLinux().verifyDORNFiles(copy) == 0) {
                script = QDir(copy).absoluteFilePath(GATHERLOGS_SCRIPT);
                scriptDirectory = copy;
            } else {
                VEK_LOG(LogLevel::Warn, QStringLiteral("The DORN files at %1 failed the security verification; "
                                                       "their gatherlogs script is not run")
                                            .arg(staging.path()));
            }
        }
    }
    VEK_LOG(LogLevel::Info, QStringLiteral("app file exists %1").arg(agentScriptExists ? 1 : 0));
    if (script.isEmpty() && agentScriptExists) {
        script = agentScript;
        scriptDirectory = applicationDirectory;
    }
    if (script.isEmpty()) {
        VEK_LOG(LogLevel::Warn, QStringLiteral("Unable to collect logs ; gatherlogs file doesn't exist \n"));
        return false;
    }

    QStringList arguments;
    if (passDebugLogDir) {
        QString debugLogDirectory = g_tempDirectory.canonicalPath();
        if (debugLogDirectory.isEmpty()) {
            VEK_LOG(LogLevel::Info,
                    QStringLiteral("TEMP path is empty passing %1 as debuglogdir to gatherlog").arg(engineDirectory));
            debugLogDirectory = engineDirectory;
        }
        debugLogDirectory += QLatin1Char('/') + kDebugLogSubdirectory;
        VEK_LOG(LogLevel::Info, QStringLiteral("Path for dorn debug log directory: %1").arg(debugLogDirectory));
        arguments << QStringLiteral("--debuglogdir") << debugLogDirectory;
    }
    if (addAgentLogs)
        arguments << QStringLiteral("-veklogs");
    VEK_LOG(LogLevel::Info,
            QStringLiteral("In gatherlogs(); programName=%1 argList=%2").arg(script, arguments.join(QLatin1Char(' '))));

    QByteArray output;
    QByteArray errorText;
    int exitCode = 0;
    if (!CGlobal::runProcessWithExitCode(scriptDirectory, script, arguments, output, errorText, exitCode,
                                         kGatherlogsTimeLimitMs)) {
        VEK_LOG(LogLevel::Warn, QStringLiteral("Error while running gatherlogs process"));
        return false;
    }
    const QString found = findLogArchiveName(output);
    if (found.isEmpty()) {
        VEK_LOG(LogLevel::Warn, QStringLiteral("Error while locating logs file \n"));
        return false;
    }

    const QDir directory(scriptDirectory);
    const QString newName = QStringLiteral("%1_%2").arg(label, found);
    // A failed rename leaves the archive under its found name; the path names the new one.
    QFile::rename(directory.absoluteFilePath(found), directory.absoluteFilePath(newName));
    archivePath = directory.absolutePath() + QLatin1Char('/') + newName;
    VEK_LOG(LogLevel::Info, QStringLiteral("Logs file name: %1").arg(archivePath));

    if (keepInLogsDirectory) {
        const QString logsDirectory = g_logDirectory.absoluteFilePath(kLogsSubdirectory);
        if (!CGlobal::copyDirectory(scriptDirectory, logsDirectory, {label + QStringLiteral("_*DORN_VEK_Logs_*.tar.gz")},
                                    false, false, true, QStringList(), 0))
            VEK_LOG(LogLevel::Error, QStringLiteral("Gatherlogs copy failed\n"));
        else
            VEK_LOG(LogLevel::Info,
                    QStringLiteral("Gatherlogs copied to %1 directory successfully\n").arg(logsDirectory));
        pruneLogArchives(logsDirectory);
    }
    return true;
}
