/*
 * Formats each entry in the chosen style, writes it to the channel's file and, for entries with an
 * audit kind, appends the same bytes to one of three buffers. A buffer is handed to the audit log
 * once it passes the threshold, or whatever its size when the logger flushes. Text leaves a buffer
 * only after the audit log reports it stored, so a failed hand-over is tried again later.
 * auditCallDepth keeps entries written during a call into the audit log from starting another one.
 * The owning logger's lock must be held throughout.
 */
#include "loggerprivate.h"

#include "auditsink.h"
#include "constants.h"
#include "logger.h"
#include "syslogsink.h"

#include <syslog.h>

namespace {
// Used by styles 2 and 3; style 1 wraps to its column widths instead.
constexpr int kWrapWidth = 100;

QByteArray droppedNotice()
{
    return QByteArrayLiteral("[WARN] :: Older audit text was dropped: the log store was not reachable and "
                             "the audit buffer is limited to ")
           + QByteArray::number(CLogger::MaxAuditBufferBytes) + QByteArrayLiteral(" bytes\n\n");
}
}  // namespace

// ---------------------------------------------------------------------------------------
// CLoggerPrivate

CLoggerPrivate::CLoggerPrivate(CLogger *owner) : q(owner)
{
    // The logger sets its widths only after construction, so the defaults apply here: 33 + 90 - 1
    // pads the version line to 122 characters.
    const int width = width0 + width1 - 1;
    headerText = QStringLiteral("%1: %2").arg(QStringLiteral("VEK Version"), VEK_BUILD_VERSION)
                     .leftJustified(width, QLatin1Char(' '), false)
                 + QStringLiteral("\n\n");
    headerUtf8 = headerText.toUtf8();
}

CLoggerPrivate::~CLoggerPrivate()
{
    // The pointer is cleared before the delete so that nothing can reach a half-destroyed audit
    // log. The channels are closed last.
    CAuditSink *audit = auditLog;
    auditLog = nullptr;
    delete audit;
    closeAllChannels();
}

void CLoggerPrivate::closeAllChannels()
{
    for (QFile *f : qAsConst(channels)) {
        f->close();
        delete f;
    }
    channels.clear();
}

void CLoggerPrivate::removeChannel(const QString &key)
{
    // take() gives nullptr for an unknown key, which makes removing a channel twice harmless.
    QFile *f = channels.take(key);
    if (f) {
        f->close();
        delete f;
    }
}

bool CLoggerPrivate::writeChannelHeader(const QString &key, const QString &title, QFile *file)
{
    // With the default widths a banner line is 123 characters: text padded to 122, then the
    // closing star. A longer title is not cut and pushes the star to the right.
    const int w = width0 + width1;
    const QString stars = QString(w, QLatin1Char('*')) + QLatin1Char('\n');
    auto line = [w](const QString &text) {
        return text.leftJustified(w - 1, QLatin1Char(' '), false) + QStringLiteral("*\n");
    };
    QString banner = stars;
    banner += line(QStringLiteral("*          ") + title);
    banner += line(QStringLiteral("*          ") + CLogger::timeStamp());
    banner += line(QStringLiteral("*          VEK Version: ") + VEK_BUILD_VERSION);
    banner += stars;
    // Five lines of 124 bytes come to 620, within the syslog limit of 1500 for titles that fit
    // their line.
    MultipleLineSyslog(LOG_INFO, banner);
    file->write(banner.toUtf8());
    file->flush();
    channels.insert(key, file);
    return true;
}

QByteArray CLoggerPrivate::formatLineStyle3(int level, const QString &location, const QString &stamp,
                                            const QString &message, QByteArray *syslogText) const
{
    // The body is shared by both outputs. The file gets "[INFO] :: stamp :: [main.cpp:42] :: text"
    // and a blank line; syslog gets the same without stamp and blank line.
    QString body;
    if (!location.isEmpty())
        body += QStringLiteral(" :: [") + location + QLatin1Char(']');
    body += QStringLiteral(" :: ");
    const QStringList lines = CLogger::wrapText(message, kWrapWidth, false);
    for (const QString &l : lines)
        body += l + QLatin1Char('\n');
    const QString tag = CLogger::levelTag(level);
    if (syslogText)
        *syslogText = (tag + body).toUtf8();
    return (tag + QStringLiteral(" :: ") + stamp + body + QLatin1Char('\n')).toUtf8();
}

QByteArray CLoggerPrivate::formatLineStyle2(int level, const QString &location, const QString &stamp,
                                            const QString &message) const
{
    QString block = CLogger::levelTag(level) + QLatin1Char(' ') + stamp + QLatin1Char(' ') + location
                    + QStringLiteral("  \n") + QStringLiteral("-- Message --\n");
    for (const QString &l : CLogger::wrapText(message, kWrapWidth, false))
        block += l + QLatin1Char('\n');
    block += QLatin1Char('\n');
    return block.toUtf8();
}

QByteArray CLoggerPrivate::formatLineStyle1(int level, const QString &location, const QString &stamp,
                                            const QString &message) const
{
    QStringList col0;
    // The left column has at least four rows: level, stamp, location and an empty one. A stamp of
    // 27 characters fits the 29 available at the default width.
    col0 << CLogger::wrapText(CLogger::levelTag(level), width0, true)
         << CLogger::wrapText(stamp, width0, true) << CLogger::wrapText(location, width0, true)
         << CLogger::wrapText(QString(), width0, true);
    const QStringList col1 = CLogger::wrapText(message, width1, true);
    const QString blank0 = QStringLiteral("| ") + QString(qMax(0, width0 - 4), QLatin1Char(' ')) + QStringLiteral(" |");
    const QString blank1 = QStringLiteral("| ") + QString(qMax(0, width1 - 4), QLatin1Char(' ')) + QStringLiteral(" |");
    QString box;
    // The shorter column is filled with blank cells: a message of six lines beside four left rows
    // gives six rows, the last two blank on the left.
    const int rows = qMax(col0.size(), col1.size());
    for (int i = 0; i < rows; ++i) {
        box += (i < col0.size() ? col0.at(i) : blank0);
        box += (i < col1.size() ? col1.at(i) : blank1);
        box += QLatin1Char('\n');
    }
    box += QString(width0 + width1, QLatin1Char('=')) + QLatin1Char('\n');
    return box.toUtf8();
}

void CLoggerPrivate::writeToChannel(QFile *file, int level, const QString &location, const QString &stamp,
                                    const QString &message, int auditKind)
{
    QByteArray text;
    if (lineFormat == 1) {
        text = formatLineStyle1(level, location, stamp, message);
    } else if (lineFormat == 2) {
        text = formatLineStyle2(level, location, stamp, message);
    } else {
        QByteArray sys;
        text = formatLineStyle3(level, location, stamp, message, &sys);
        // Syslog gets LOG_INFO whatever the entry's level; the level shows only in the tag. An
        // entry over the syslog limit appears there as a notice, while the file still gets it
        // whole.
        if (sys.contains('\n'))
            MultipleLineSyslog(LOG_INFO, QString::fromUtf8(sys));
        else
            CSyslogSink::instance().write(LOG_INFO, sys);
    }
    file->write(text);
    file->flush();
    if (auditKind > 0) {
        // Buffering comes first so that this entry counts towards the threshold checked next.
        bufferAuditText(auditKind, text);
        flushAuditBuffer(auditKind);
    }
}

QByteArray *CLoggerPrivate::auditBuffer(int kind)
{
    switch (kind) {
    case 1: return &auditBuffer1;
    case 6:
    case 7: return &auditBuffer67;
    case 8: return &auditBuffer8;
    default: return nullptr;
    }
}

void CLoggerPrivate::bufferAuditText(int kind, const QByteArray &text)
{
    QByteArray *buffer = auditBuffer(kind);
    if (!buffer)
        return;
    // The header goes in with the first entry, never alone, so an empty buffer reliably means
    // there is nothing to send.
    if (buffer->isEmpty())
        *buffer = headerUtf8;
    buffer->append(text);
    if (buffer->size() <= CLogger::MaxAuditBufferBytes)
        return;
    // The store has been out of reach for long: keep the newest text, from the start of a
    // line, and mark the cut once. Trimming to three quarters keeps this rare.
    const QByteArray notice = droppedNotice();
    // Three quarters of 4 MiB is 3145728 bytes; header and notice are taken off so the rebuilt
    // buffer stays within that.
    const int keep = CLogger::MaxAuditBufferBytes / 4 * 3 - headerUtf8.size() - notice.size();
    int cut = buffer->size() - keep;
    // Moving on to the next line break also avoids starting inside a multi-byte UTF-8 character.
    // The old header and any earlier notice lie before the cut and go with it.
    const int nl = buffer->indexOf('\n', cut);
    cut = nl < 0 ? buffer->size() : nl + 1;
    *buffer = headerUtf8 + notice + buffer->mid(cut);
}

bool CLoggerPrivate::handOver(QByteArray &buffer, int kind)
{
    // The unaltered copy is needed for the comparison below, because bytes may lose its zero
    // bytes.
    const QByteArray snapshot = buffer;
    QByteArray bytes = snapshot;
    // A zero byte would end a record field in the store; leave it out rather than lose
    // everything after it.
    bytes.replace('\0', QByteArray());
    ++auditCallDepth;
    const bool stored = auditLog->logText(QString::fromUtf8(bytes), kind);
    --auditCallDepth;
    // The buffer stays whole, including anything added during the call.
    if (!stored)
        return false;
    // Entries the audit log wrote while it stored the text stay for the next hand-over.
    if (buffer.startsWith(snapshot)) {
        // If 150 bytes arrived while a snapshot of 2000 was being stored, those 150 remain and get
        // a header of their own. When trimming has changed the start of the buffer meanwhile,
        // nothing is removed.
        buffer.remove(0, snapshot.size());
        if (!buffer.isEmpty())
            buffer.prepend(headerUtf8);
    }
    return true;
}

void CLoggerPrivate::flushAuditBuffer(int kind)
{
    if (kind != 1 && kind != 7 && kind != 8)
        return;
    // Unlike flushAuditBuffers(), this check does not create the audit log; text waits in the
    // buffer until there is a ready one.
    if (!auditLog || auditCallDepth > 0 || !auditLog->isReady())
        return;
    QByteArray *buffer = auditBuffer(kind);
    // The size includes the header: 1024 bytes stay, 1025 go. The result can be ignored because a
    // failure keeps the text and the next entry tries again.
    if (buffer->size() > CLogger::AuditHandOverThreshold)
        handOver(*buffer, kind);
}

void CLoggerPrivate::flushAuditBuffers()
{
    // Nothing to send: the audit log (and with it the controller's log store) is not needed
    // yet. It is made when the first text or event must go out.
    if (auditBuffer1.isEmpty() && auditBuffer67.isEmpty() && auditBuffer8.isEmpty())
        return;
    ensureAuditLog();
    if (!auditLog || auditCallDepth > 0 || !auditLog->isReady())
        return;
    // Each buffer is tried on its own, so a failure with one does not hold back the others. Kinds
    // 6 and 7 share a buffer and go out as 7.
    if (!auditBuffer1.isEmpty())
        handOver(auditBuffer1, 1);
    if (!auditBuffer67.isEmpty())
        handOver(auditBuffer67, 7);
    if (!auditBuffer8.isEmpty())
        handOver(auditBuffer8, 8);
}

void CLoggerPrivate::ensureAuditLog()
{
    // While the audit log is being created auditLog is still null, so the depth test is what stops
    // a nested call from creating a second one.
    if (auditLog || auditCallDepth > 0)
        return;
    // The audit log logs while it initialises; those entries must not reach for it yet.
    ++auditCallDepth;
    CAuditSink *created = CAuditSink::create();
    --auditCallDepth;
    // A null result is kept as it is, and a later call tries again.
    auditLog = created;
}
