#pragma once
// The one logging facility: named channels (open log files), entries formatted in one of
// three line styles, mirrored to syslog, and collected as audit text for the controller's
// log store.
#include <QByteArray>
#include <QRecursiveMutex>
#include <QString>
#include <QStringList>

class CLoggerPrivate;

namespace LogLevel {
enum ELogLevel : int { Info = 0, Warn = 1, Error = 2, Debug = 3 };
}
using LogLevel::ELogLevel;

class CLogger
{
public:
    // A buffer is handed to the audit log once it holds more than this many bytes.
    static constexpr int AuditHandOverThreshold = 1024;
    // While the log store cannot be reached a buffer keeps at most this much; older text
    // is dropped and one notice marks the cut.
    static constexpr int MaxAuditBufferBytes = 4 * 1024 * 1024;

    CLogger(const QString &name, bool sourceLocation, int lineFormat);
    // Closes every channel and deletes the audit log. When this is the global logger,
    // g_logger is cleared first, so nothing logs through a logger being destroyed.
    ~CLogger();
    CLogger(const CLogger &) = delete;
    CLogger &operator=(const CLogger &) = delete;

    bool initialize();
    bool addChannel(const QString &key, const QString &title);
    void removeChannel(const QString &key);

    // One entry: written to the channel's file, mirrored to syslog (style 3) and, with an
    // audit kind (WARN and ERROR always count as 7), collected as audit text. Never creates
    // the audit log.
    void log(const QString &channel, int level, const QByteArray &sourceFile, int line,
             const QString &message, int auditKind);
    // Hands an audit event to the audit log, creating it on first use (through the factory
    // the service installs, see auditsink.h). Callers pass destinations 3 and kind 1.
    void logAuditEvent(const QString &message, int result, const QString &component,
                       bool installResult, int destinations, int auditKind);
    // Hands every non-empty audit buffer to the audit log, creating it when there is none;
    // with every buffer empty nothing happens (no audit log is made).
    void flush();
    // Creates the audit log when there is none (its first reach for the log store) and writes
    // nothing: a caller that bounds its controller waits gives that reach its own bound.
    void openAuditLog();

    // The audit text held for `kind` (1; 6 or 7, one buffer; 8); empty for other kinds.
    QByteArray auditBuffer(int kind) const;
    // True when any audit buffer holds text not yet handed over.
    bool hasAuditText() const;

    void setDebugEnabled(bool enabled) { m_debug = enabled; }
    bool isDebugEnabled() const { return m_debug; }
    void setColumnWidth(int index, int width);
    int columnWidth(int index) const;
    void setLineFormat(int style) { m_lineFormat = style; }
    int lineFormat() const { return m_lineFormat; }
    QString name() const { return m_name; }

    static QString levelTag(int level);
    // Splits `text` at "\n" and cuts each part into pieces of `width` characters
    // (width - 4 when boxed), trimmed; boxed pieces become "| " + padded piece + " |".
    static QStringList wrapText(const QString &text, int width, bool boxed);
    // The time stamp of an entry: "MMM-dd-yyyy hh:mm:ss:zzz ap" of the clock's local time.
    static QString timeStamp();

    // Logs through g_logger on g_logChannel when a global logger exists.
    static void logGlobal(int level, const char *sourceFile, int line, const QString &message,
                          int auditKind = 0);

private:
    friend class CLoggerPrivate;
    CLoggerPrivate *d = nullptr;
    QString m_name;
    int m_lineFormat;
    int m_width0 = 33;
    int m_width1 = 90;
    bool m_debug = false;
    bool m_sourceLocation;
    mutable QRecursiveMutex m_mutex;
};

// Sends `text` to syslog one line per call; texts over 1500 bytes are replaced by a notice.
void MultipleLineSyslog(int priority, const QString &text);

#define VEK_LOG(level, message) CLogger::logGlobal((level), __FILE__, __LINE__, (message), 0)
#define VEK_LOG_AUDIT(level, message, kind) CLogger::logGlobal((level), __FILE__, __LINE__, (message), (kind))
