#pragma once
// Where syslog lines go: the system's syslog by default; tests install a recording sink.
#include <QByteArray>

class CSyslogSink
{
public:
    virtual ~CSyslogSink() = default;
    virtual void open(const char *ident, int option, int facility) = 0;
    // Sends `text` as data (the format is always "%s").
    virtual void write(int priority, const QByteArray &text) = 0;
    virtual void close() = 0;

    static CSyslogSink &instance();
    // Installs `sink` (not owned); nullptr restores the system's syslog.
    static void install(CSyslogSink *sink);
};
