/*
 * Takes log calls, stamps them and passes them to the private object d, which holds the open
 * files, the formatters and the audit buffers. initialize() has to create d first: until then
 * addChannel() fails, entries are dropped and audit calls do nothing. One mutex covers the work on
 * d, and it is recursive because the audit log may log through the same logger while a call into
 * it is still running on that thread. logGlobal() feeds the same path through g_logger, and
 * MultipleLineSyslog() splits longer text for syslog.
 */
#include "logger.h"

#include "auditsink.h"
#include "clock.h"
#include "constants.h"
#include "globals.h"
#include "loggerprivate.h"
#include "syslogsink.h"

#include <QFileInfo>
#include <QMutexLocker>

#include <syslog.h>

namespace {
constexpr int kMaxSyslogBytes = 1500;
}  // namespace

// ---------------------------------------------------------------------------------------
// CLogger

CLogger::CLogger(const QString &name, bool sourceLocation, int lineFormat)
    : m_name(name), m_lineFormat(lineFormat), m_sourceLocation(sourceLocation)
{
}

CLogger::~CLogger()
{
    // The audit log logs its clean-up through g_logger: make sure that is not this logger,
    // and detach the private part so a re-entering call finds nothing to use.
    if (g_logger == this)
        g_logger = nullptr;
    // The locker releases at the end of this body, before the member mutex itself is destroyed.
    QMutexLocker lock(&m_mutex);
    CLoggerPrivate *p = d;
    d = nullptr;
    delete p;
}

bool CLogger::initialize()
{
    QMutexLocker lock(&m_mutex);
    // A repeated call keeps the channels and buffers and only copies the settings again.
    // setColumnWidth() and setLineFormat() change the logger's own values, so entries follow them
    // from the next initialize() on.
    if (!d)
        d = new CLoggerPrivate(this);
    d->width0 = m_width0;
    d->width1 = m_width1;
    d->lineFormat = m_lineFormat;
    return true;
}

bool CLogger::addChannel(const QString &key, const QString &title)
{
    QMutexLocker lock(&m_mutex);
    // The key is also the file's path. A duplicate is refused because inserting it again would
    // overwrite the pointer to the file already open, which nobody could then close.
    if (!d || key.isEmpty() || d->channels.contains(key))
        return false;
    auto *file = new QFile(key);
    if (!file->open(QIODevice::Append | QIODevice::Text | QIODevice::Unbuffered)) {
        delete file;
        return false;
    }
    // From here the channel map owns the file; up to this point a failure has to delete it.
    return d->writeChannelHeader(key, title, file);
}

void CLogger::removeChannel(const QString &key)
{
    QMutexLocker lock(&m_mutex);
    if (d)
        d->removeChannel(key);
}

void CLogger::log(const QString &channel, int level, const QByteArray &sourceFile, int line,
                  const QString &message, int auditKind)
{
    QMutexLocker lock(&m_mutex);
    if (level == LogLevel::Debug && !m_debug)
        return;
    // Only kind 0 is raised: an Error logged with kind 1 stays kind 1, and an Info entry with kind
    // 0 is not collected at all.
    if (auditKind == 0 && (level == LogLevel::Warn || level == LogLevel::Error))
        auditKind = 7;
    if (!d)
        return;
    QString location;
    // Gives for example "main.cpp:42"; when locations are off the text stays empty and style 3
    // leaves out its bracket.
    if (m_sourceLocation)
        location = QFileInfo(QString::fromLocal8Bit(sourceFile)).fileName() + QLatin1Char(':')
                   + QString::number(line);
    const QString stamp = timeStamp();
    QFile *file = d->channels.value(channel, nullptr);
    // An unknown channel drops the entry completely, syslog and audit text included, since both
    // are produced in writeToChannel().
    if (!file)
        return;
    d->writeToChannel(file, level, location, stamp, message, auditKind);
}

void CLogger::logAuditEvent(const QString &message, int result, const QString &component,
                            bool installResult, int destinations, int auditKind)
{
    QMutexLocker lock(&m_mutex);
    if (!d)
        return;
    d->ensureAuditLog();
    // Still null when the factory gave nothing, or when this call comes from inside the creation
    // of the audit log; the event is then dropped.
    if (!d->auditLog)
        return;
    ++d->auditCallDepth;
    d->auditLog->log(message, result, component, installResult, destinations, auditKind);
    // The private part outlives the call: only the destructor deletes it, and it waits for
    // this lock.
    --d->auditCallDepth;
}

void CLogger::flush()
{
    QMutexLocker lock(&m_mutex);
    if (d)
        d->flushAuditBuffers();
}

void CLogger::openAuditLog()
{
    QMutexLocker lock(&m_mutex);
    if (d)
        d->ensureAuditLog();
}

QByteArray CLogger::auditBuffer(int kind) const
{
    QMutexLocker lock(&m_mutex);
    if (!d)
        return QByteArray();
    // The caller gets a copy made under the lock, so later entries do not change it.
    const QByteArray *buffer = d->auditBuffer(kind);
    return buffer ? *buffer : QByteArray();
}

bool CLogger::hasAuditText() const
{
    QMutexLocker lock(&m_mutex);
    return d && (!d->auditBuffer1.isEmpty() || !d->auditBuffer67.isEmpty() || !d->auditBuffer8.isEmpty());
}

void CLogger::setColumnWidth(int index, int width)
{
    if (index == 0)
        m_width0 = width;
    else if (index == 1)
        m_width1 = width;
}

int CLogger::columnWidth(int index) const
{
    if (index == 0)
        return m_width0;
    if (index == 1)
        return m_width1;
    return 0;
}

QString CLogger::levelTag(int level)
{
    switch (level) {
    case LogLevel::Info: return QStringLiteral("[INFO]");
    case LogLevel::Warn: return QStringLiteral("[WARN]");
    case LogLevel::Error: return QStringLiteral("[ERROR]");
    case LogLevel::Debug: return QStringLiteral("[DEBUG]");
    default: return QStringLiteral("UNKNOWN");
    }
}

QStringList CLogger::wrapText(const QString &text, int width, bool boxed)
{
    // The borders "| " and " |" take four characters: a boxed width of 33 leaves 29 for text.
    const int piece = boxed ? width - 4 : width;
    QStringList out;
    const QStringList parts = text.split(QLatin1Char('\n'), Qt::KeepEmptyParts);
    for (const QString &part : parts) {
        QStringList pieces;
        // An empty part still gives one line, so blank lines survive. A piece width of zero or
        // less must end here too, as the loop below would not advance.
        if (part.isEmpty() || piece <= 0) {
            pieces << QString();
        } else {
            // With a piece of 100, a part of 250 characters gives pieces of 100, 100 and 50.
            for (int i = 0; i < part.size();) {
                int n = qMin(piece, part.size() - i);
                // Never split a surrogate pair: a character outside the BMP stays whole.
                if (i + n < part.size() && part.at(i + n - 1).isHighSurrogate())
                    ++n;
                pieces << part.mid(i, n).trimmed();
                i += n;
            }
        }
        for (const QString &p : qAsConst(pieces)) {
            if (boxed)
                out << QStringLiteral("| ") + p.leftJustified(qMax(0, width - 4), QLatin1Char(' '), false)
                           + QStringLiteral(" |");
            else
                out << p;
        }
    }
    return out;
}

QString CLogger::timeStamp()
{
    return CClock::instance().localNow().text();
}

void CLogger::logGlobal(int level, const char *sourceFile, int line, const QString &message, int auditKind)
{
    if (g_logger)
        g_logger->log(g_logChannel, level, QByteArray(sourceFile), line, message, auditKind);
}

void MultipleLineSyslog(int priority, const QString &text)
{
    const QByteArray bytes = text.toUtf8();
    // The limit counts UTF-8 bytes: 1500 pass, while 800 two-byte letters make 1600 and are
    // replaced by the notice.
    if (bytes.size() > kMaxSyslogBytes) {
        CSyslogSink::instance().write(
            LOG_ERR, QByteArrayLiteral("MultipleLineSyslog received a message too large, max is ")
                         + QByteArray::number(kMaxSyslogBytes) + QByteArrayLiteral(" characters\n"));
        return;
    }
    int start = 0;
    while (start < bytes.size()) {
        int nl = bytes.indexOf('\n', start);
        // The line break stays with its line: "a\nb" is sent as "a\n" and then "b".
        int end = nl < 0 ? bytes.size() : nl + 1;
        CSyslogSink::instance().write(priority, bytes.mid(start, end - start));
        start = end;
    }
}
