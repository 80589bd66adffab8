/*
 * Chooses the target of syslog lines at each call: the installed sink if there is one, otherwise a
 * single object that forwards to the system's syslog.
 */
#include "syslogsink.h"

#include <atomic>
#include <syslog.h>

namespace {

class CSystemSyslog : public CSyslogSink
{
public:
    void open(const char *ident, int option, int facility) override { openlog(ident, option, facility); }
    // Output ends at the first zero byte in the text.
    void write(int priority, const QByteArray &text) override { syslog(priority, "%s", text.constData()); }
    void close() override { closelog(); }
};

std::atomic<CSyslogSink *> g_installedSink{nullptr};

}  // namespace

CSyslogSink &CSyslogSink::instance()
{
    if (CSyslogSink *s = g_installedSink.load())
        return *s;
    static CSystemSyslog systemSyslog;
    return systemSyslog;
}

void CSyslogSink::install(CSyslogSink *sink)
{
    g_installedSink.store(sink);
}
