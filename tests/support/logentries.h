#pragma once
// The entries of a log file written by LogCapture, as (level, message) pairs, so a test can
// check the exact lines an operation logged and their levels.
#include <QList>
#include <QString>

#include <iosfwd>

class LogCapture;

struct LogEntry
{
    int level = -1; // LogLevel::Info ... LogLevel::Debug
    QString message;

    bool operator==(const LogEntry &other) const { return level == other.level && message == other.message; }
};

// Every entry of the log text, in order. The logger cuts long messages into trimmed pieces
// of 100 characters; the pieces are joined again without a separator (a blank at a cut is
// lost, and so is the line break of a message with several lines).
QList<LogEntry> parseLogEntries(const QString &text);

// Reads the entries of a capture and hands out those that came after the previous call,
// so a test can look at what one step logged.
class LogEntryReader
{
public:
    explicit LogEntryReader(const LogCapture *capture) : m_capture(capture) {}
    QList<LogEntry> all() const;
    QList<LogEntry> next();

private:
    const LogCapture *m_capture;
    int m_seen = 0;
};

// For gtest's messages.
void PrintTo(const LogEntry &entry, std::ostream *os);
