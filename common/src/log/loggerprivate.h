#pragma once
#include <QByteArray>
#include <QFile>
#include <QMap>
#include <QObject>
#include <QString>

class CAuditSink;
class CLogger;

// Private part of CLogger: the open channels, the formatting of entries, the audit buffers
// and the audit log. Every member is used under the owning logger's lock.
class CLoggerPrivate : public QObject
{
    Q_OBJECT
public:
    explicit CLoggerPrivate(CLogger *owner);
    ~CLoggerPrivate() override;

    bool writeChannelHeader(const QString &key, const QString &title, QFile *file);
    void writeToChannel(QFile *file, int level, const QString &location, const QString &stamp,
                        const QString &message, int auditKind);
    void removeChannel(const QString &key);
    void closeAllChannels();

    QByteArray formatLineStyle3(int level, const QString &location, const QString &stamp,
                                const QString &message, QByteArray *syslogText) const;
    QByteArray formatLineStyle2(int level, const QString &location, const QString &stamp,
                                const QString &message) const;
    QByteArray formatLineStyle1(int level, const QString &location, const QString &stamp,
                                const QString &message) const;

    // Appends `text` to the buffer of `kind` (1; 6 and 7; 8); other kinds are dropped.
    void bufferAuditText(int kind, const QByteArray &text);
    // The threshold check after an entry of `kind` (1, 7 or 8; 6 starts none).
    void flushAuditBuffer(int kind);
    // Hands every non-empty buffer to a ready audit log (buffer 1, 6/7, 8).
    void flushAuditBuffers();
    // Creates the audit log through the installed factory when there is none yet.
    void ensureAuditLog();

    // The buffer that holds entries of `kind`, or nullptr for a kind that is not buffered.
    QByteArray *auditBuffer(int kind);

    CLogger *q;
    QMap<QString, QFile *> channels;
    int width0 = 33;
    int width1 = 90;
    int lineFormat = 3;
    QString headerText;
    QByteArray headerUtf8;

    CAuditSink *auditLog = nullptr;
    QByteArray auditBuffer1;
    QByteArray auditBuffer67;
    QByteArray auditBuffer8;
    // Depth of calls into the audit log in progress: entries the audit log writes meanwhile
    // are buffered but start no hand-over of their own.
    int auditCallDepth = 0;

private:
    // Hands `buffer` over as `kind`; on success removes what was handed over.
    bool handOver(QByteArray &buffer, int kind);
};
