#pragma once
// Log directory, temporary directory and the global logger: static operations of CGlobal.
#include <QString>

class CGlobalLog
{
public:
    CGlobalLog() = delete;

    // Base names of the log files: commands write "vek_N.log", the service "vekservice_N.log".
    static const char *commandLogBaseName() { return "vek"; }
    static const char *serviceLogBaseName() { return "vekservice"; }
    // A log file is continued until it has grown past this many bytes.
    static constexpr qint64 MaxLogFileBytes = 9999999;

    // initLogDirectory, then initGlobalLogger(baseName).
    static void initLogging(const QString &baseName);
    // Sets g_logDirectory to the log directory "/opt/vek/tmp" (through the path seam), then
    // returns initTempDirectory(). The argument is ignored; no directory is created.
    static bool initLogDirectory(const QString &ignored = QString());
    // Sets g_tempDirectory to "/opt/vek/tmp" (through the path seam); returns true.
    static bool initTempDirectory(const QString &ignored = QString());
    // Gives "/tmp"; returns true.
    static bool getSystemTempDirectory(QString &path);

    // Creates the global logger ("Global", source locations on, style 3) and opens its
    // channel "VEK Log" on logFilePath(g_logDirectory, baseName), which becomes
    // g_logChannel. Nothing happens when a global logger exists already.
    static void initGlobalLogger(const QString &baseName);
    // The log file to use in `directoryPath` for `baseName`, with numbered rotation: the
    // newest "<base>_N.log" until it exceeds MaxLogFileBytes, then "<base>_<N+1>.log" with
    // the older numbered files deleted (file N stays).
    static QString logFilePath(const QString &directoryPath, const QString &baseName);
    // Hands pending audit text to the audit log, then deletes the global logger (closing
    // its files and its audit log) and clears g_logger. Nothing when there is none.
    static void destroyGlobalLogger();
    // At process end: pending audit text is handed over, the syslog connection closed and
    // the global logger destroyed.
    static void cleanupAtExit();

    // The fixed identifier carried by every audit record.
    static QString getEventGuid();
};
