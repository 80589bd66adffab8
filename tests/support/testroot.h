#pragma once
// Test fixtures: every test gets its own temporary root through the path seam, a log
// capture on the global logger and a recording syslog sink.
#include <gtest/gtest.h>

#include <QByteArray>
#include <QList>
#include <QPair>
#include <QString>

#include "syslogsink.h"

class CLogger;

// A temporary directory under /tmp (short, so socket paths below it fit), removed at the end.
class TempRoot
{
public:
    TempRoot();
    ~TempRoot();
    TempRoot(const TempRoot &) = delete;
    TempRoot &operator=(const TempRoot &) = delete;

    const QString &path() const { return m_path; }
    // root + rel (rel starts with "/").
    QString path(const QString &rel) const { return m_path + rel; }
    // Writes `content` to root + rel, creating parent directories.
    void writeFile(const QString &rel, const QByteArray &content, int mode = 0644) const;
    QByteArray readFile(const QString &rel) const;
    bool exists(const QString &rel) const;
    void mkdir(const QString &rel) const;

private:
    QString m_path;
};

// Syslog sink that records every line.
class RecordingSyslog : public CSyslogSink
{
public:
    RecordingSyslog() { CSyslogSink::install(this); }
    ~RecordingSyslog() override { CSyslogSink::install(nullptr); }
    void open(const char *, int, int) override { ++opens; }
    void write(int priority, const QByteArray &text) override { lines.append({priority, text}); }
    void close() override { ++closes; }

    QList<QPair<int, QByteArray>> lines;
    int opens = 0;
    int closes = 0;
};

// Makes a global logger that writes to a file under the root, and reads it back.
class LogCapture
{
public:
    explicit LogCapture(const QString &file);
    ~LogCapture();
    QString text() const;
    bool contains(const QString &needle) const { return text().contains(needle); }
    CLogger *logger() const { return m_logger; }

private:
    QString m_file;
    CLogger *m_logger = nullptr;
};

// Base fixture: a test root installed through the path seam, the executable's directory
// set to <root>/opt/vek/bin, a recording syslog and a log capture in <root>/testlog.txt.
class VekTest : public ::testing::Test
{
protected:
    void SetUp() override;
    void TearDown() override;

    TempRoot *root = nullptr;
    RecordingSyslog *syslog = nullptr;
    LogCapture *log = nullptr;
};
