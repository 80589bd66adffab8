/*
 * Declares the state behind a CLogger: open files by channel key, and three formatters that turn
 * one entry into bytes for writeToChannel().
 */
#pragma once
#include <QByteArray>
#include <QFile>
#include <QMap>
#include <QObject>
#include <QString>

class CLogger;

// Private part of CLogger: the open channels and the formatting of entries.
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

    // The only style with a second output: syslogText receives the form meant for syslog.
    QByteArray formatLineStyle3(int level, const QString &location, const QString &stamp,
                                const QString &message, QByteArray *syslogText) const;
    QByteArray formatLineStyle2(int level, const QString &location, const QString &stamp,
                                const QString &message) const;
    QByteArray formatLineStyle1(int level, const QString &location, const QString &stamp,
                                const QString &message) const;

    CLogger *q;
    // The map holds plain pointers and deletes nothing itself, so a file must be closed and
    // deleted when its entry goes.
    QMap<QString, QFile *> channels;
    // Widths count characters with the borders included; both columns together make 123.
    int width0 = 33;
    int width1 = 90;
    int lineFormat = 3;
    QString headerText;
};
