// The engine's log gathering: "gatherlogs.sh" writes an archive into its working directory
// and prints its name; the archive is renamed after the operation and may be moved into the
// logs directory, which keeps the newest six.
//
// The staged engine's script is downloaded code: it runs only after the staged engine files
// (the script among them) have passed the security check in the same call; otherwise the
// agent's own copy runs.
#include "talvdornadapter.h"

#include "constants.h"
#include "global.h"
#include "globals.h"
#include "logger.h"
#include "securityutilitylinux.h"
#include "systempath.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>

#include <algorithm>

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
    const QString engineScript = QDir(engineDirectory).absoluteFilePath(GATHERLOGS_SCRIPT);
    const QString applicationDirectory = QDir(CSystemPath::applicationDirPath()).absolutePath();
    const QString agentScript = QDir(applicationDirectory).absoluteFilePath(GATHERLOGS_SCRIPT);
    const bool engineScriptExists = QFileInfo::exists(engineScript);
    const bool agentScriptExists = QFileInfo::exists(agentScript);
    VEK_LOG(LogLevel::Info, QStringLiteral("file exists %1\n").arg(engineScriptExists ? 1 : 0));
    VEK_LOG(LogLevel::Info, QStringLiteral("app file exists %1").arg(agentScriptExists ? 1 : 0));

    QString script;
    QString scriptDirectory;
    if (engineScriptExists && preferEngineScript) {
        CSecurityUtilityLinux security;
        if (security.verifyDORNFiles(engineDirectory) == 0) {
            script = engineScript;
            scriptDirectory = QDir(engineDirectory).absolutePath();
        } else {
            VEK_LOG(LogLevel::Warn, QStringLiteral("The DORN files at %1 failed the security verification; "
                                                   "their gatherlogs script is not run")
                                        .arg(engineDirectory));
        }
    }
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
