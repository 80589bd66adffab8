/*
 * Turns log text back into entries by matching header lines and joining the lines that follow
 * them. LogEntryReader parses the whole capture each time and remembers only how many entries it
 * has handed out.
 */
#include "logentries.h"

#include "logger.h"
#include "testroot.h"

#include <QRegularExpression>
#include <QStringList>

#include <ostream>

QList<LogEntry> parseLogEntries(const QString &text)
{
    // A header needs all four parts, as in "[WARN] :: x :: [y] :: disk full", which gives level
    // Warn and message "disk full".
    static const QRegularExpression header(
        QStringLiteral("^\\[(INFO|WARN|ERROR|DEBUG)\\] :: [^\\n]*? :: \\[[^\\]\\n]*\\] :: (.*)$"));
    QList<LogEntry> entries;
    bool inEntry = false;
    for (const QString &line : text.split(QLatin1Char('\n'))) {
        const QRegularExpressionMatch match = header.match(line);
        if (match.hasMatch()) {
            const QString tag = match.captured(1);
            LogEntry entry;
            entry.level = tag == QLatin1String("INFO")   ? LogLevel::Info
                          : tag == QLatin1String("WARN") ? LogLevel::Warn
                          : tag == QLatin1String("ERROR") ? LogLevel::Error
                                                          : LogLevel::Debug;
            entry.message = match.captured(2);
            entries.append(entry);
            inEntry = true;
        } else if (line.isEmpty()) {
            // An empty line closes the entry, so text after it is dropped until the next header.
            inEntry = false;
        } else if (inEntry) {
            entries.last().message += line;
        }
    }
    return entries;
}

QList<LogEntry> LogEntryReader::all() const
{
    return parseLogEntries(m_capture->text());
}

QList<LogEntry> LogEntryReader::next()
{
    const QList<LogEntry> entries = all();
    // mid() gives an empty list when nothing was added. The count relies on the log only growing.
    const QList<LogEntry> fresh = entries.mid(m_seen);
    m_seen = entries.size();
    return fresh;
}

void PrintTo(const LogEntry &entry, std::ostream *os)
{
    *os << CLogger::levelTag(entry.level).toStdString() << ' ' << entry.message.toStdString();
}
