/*
 * Sets up and takes down the process-wide logger and picks the file it writes to. initLogging()
 * first sets the shared directories, which initGlobalLogger() then reads to choose a log file.
 * Both ways of ending hand over waiting audit text before the logger is deleted.
 */
#include "globallog.h"

#include "globalconsole.h"
#include "globals.h"
#include "logger.h"
#include "syslogsink.h"
#include "systempath.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMap>
#include <QRegularExpression>

namespace {

// These strings are built during static initialisation, so logging must not be started from a
// static initialiser of another file.
const QString kLogDirectory = QStringLiteral("/opt/vek/tmp");
const QString kSystemTempDirectory = QStringLiteral("/tmp");
const QString kLogFileNameFormat = QStringLiteral("%1_%2.log");
const QString kGlobalLogTitle = QStringLiteral("VEK Log");
const QString kEventGuid = QStringLiteral("1b4e28ba-2fa1-11d2-883f-0016d3cca427");

QString logFileName(const QString &baseName, quint64 number)
{
    return kLogFileNameFormat.arg(baseName, QString::number(number));
}

// The number of a listed log file name, or -1 for a name that carries none.
qint64 logFileNumber(const QString &name)
{
    // "vek_3.log" gives 3 and "vekservice_12.log" gives 12.
    static const QRegularExpression pattern(QStringLiteral("vek[service]*_(\\d+).log"));
    const QRegularExpressionMatch m = pattern.match(name);
    if (!m.hasMatch())
        return -1;
    bool ok = false;
    const uint n = m.captured(1).toUInt(&ok, 10);
    // Digits that do not fit 32 bits give 0, which ranks the file as the oldest.
    return ok ? static_cast<qint64>(n) : 0;
}

// The global is cleared before the deletion, so code reached from the destructor finds no logger
// rather than a half-destroyed one.
void deleteGlobalLogger()
{
    CLogger *logger = g_logger;
    g_logger = nullptr;
    delete logger;
}

}  // namespace

void CGlobalLog::initLogging(const QString &baseName)
{
    if (initLogDirectory())
        initGlobalLogger(baseName);
}

bool CGlobalLog::initLogDirectory(const QString &)
{
    g_logDirectory = QDir(sysPath(kLogDirectory));
    return initTempDirectory();
}

// The temporary directory is the log directory, not /tmp; the hypervisor probe writes its output
// file there. Nothing is created here.
bool CGlobalLog::initTempDirectory(const QString &)
{
    g_tempDirectory = QDir(sysPath(kLogDirectory));
    return true;
}

bool CGlobalLog::getSystemTempDirectory(QString &path)
{
    path = kSystemTempDirectory;
    return true;
}

void CGlobalLog::initGlobalLogger(const QString &baseName)
{
    // One logger per process: a second call keeps the first file, whatever base name it passes.
    if (g_logger)
        return;
    auto *logger = new CLogger(QStringLiteral("Global"), true, 3);
    g_logger = logger;
    if (!logger->initialize()) {
        CGlobalConsole::printToConsole(QStringLiteral("ERROR :: Failed to initialize the global logger"), true);
        return;
    }
    const QString path = logFilePath(sysPath(g_logDirectory.absolutePath()), baseName);
    g_logChannel = path;
    // A directory that is missing leaves a logger whose entries are all dropped.
    logger->addChannel(path, kGlobalLogTitle);
}

// Continues the highest-numbered file until it exceeds MaxLogFileBytes, then moves to the next
// number. It returns only a path and creates no file.
QString CGlobalLog::logFilePath(const QString &directoryPath, const QString &baseName)
{
    const QDir dir(directoryPath);
    QString candidate = baseName + QStringLiteral("_1.log");
    if (!dir.exists())
        return dir.filePath(candidate);

    // Regular files only: a link is neither continued nor deleted.
    const QStringList names = dir.entryList(QStringList{baseName + QStringLiteral("_*.log")},
                                            QDir::Files | QDir::NoSymLinks, QDir::NoSort);
    // Keys sort as numbers, so 10 comes after 9, which a sort by name would not give.
    QMap<qint64, QString> numbered;
    for (const QString &name : names) {
        const qint64 n = logFileNumber(name);
        if (n >= 0)
            numbered.insert(n, name);
    }
    if (numbered.isEmpty())
        return dir.filePath(candidate);

    const qint64 newest = numbered.lastKey();
    candidate = numbered.last();
    if (QFileInfo(dir.filePath(candidate)).size() <= MaxLogFileBytes)
        return dir.filePath(candidate);

    candidate = logFileName(baseName, static_cast<quint64>(newest) + 1);
    // With files 2, 3 and 4 and number 4 over the limit, 2 and 3 are deleted, 4 is kept and the
    // result is number 5.
    for (auto it = numbered.cbegin(); it != numbered.cend(); ++it) {
        if (it.key() != newest)
            QFile::remove(dir.filePath(it.value()));
    }
    return dir.filePath(candidate);
}

void CGlobalLog::destroyGlobalLogger()
{
    if (!g_logger)
        return;
    // Audit text not yet handed over would die with the logger.
    if (g_logger->hasAuditText())
        g_logger->flush();
    deleteGlobalLogger();
}

// May follow destroyGlobalLogger(): without a logger the flush is skipped and the deletion does
// nothing, while syslog is still closed.
void CGlobalLog::cleanupAtExit()
{
    if (g_logger && g_logger->hasAuditText())
        g_logger->flush();
    CSyslogSink::instance().close();
    deleteGlobalLogger();
}

QString CGlobalLog::getEventGuid()
{
    return kEventGuid;
}
