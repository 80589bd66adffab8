/*
 * Gives the logger audit sinks that report into one shared FakeAuditSinks, reached through a
 * global pointer because the factory is a plain function. That object must exist before a sink is
 * created.
 */
#include "fakeauditsink.h"

#include "globals.h"

namespace {

FakeAuditSinks *g_sinks = nullptr;

class FakeAuditSink : public CAuditSink
{
public:
    FakeAuditSink() { ++g_sinks->created; }
    ~FakeAuditSink() override
    {
        // A sink may outlive the FakeAuditSinks, whose destructor clears the pointer; nothing is
        // counted then.
        if (g_sinks) {
            ++g_sinks->destroyed;
            g_sinks->globalLoggerAtDestruction << g_logger;
        }
    }
    bool isReady() const override { return g_sinks && g_sinks->ready; }
    bool logText(const QString &text, int kind) override
    {
        g_sinks->texts << qMakePair(kind, text);
        if (g_sinks->duringLogText)
            g_sinks->duringLogText();
        // Scripted results go first: with {false}, one call fails and later ones return
        // storeResult.
        return g_sinks->results.isEmpty() ? g_sinks->storeResult : g_sinks->results.takeFirst();
    }
    bool log(const QString &message, int, const QString &, bool, int, int) override
    {
        g_sinks->events << message;
        return true;
    }
};

CAuditSink *createFakeSink()
{
    return new FakeAuditSink;
}

}  // namespace

FakeAuditSinks::FakeAuditSinks()
{
    g_sinks = this;
    CAuditSink::setFactory(&createFakeSink);
}

FakeAuditSinks::~FakeAuditSinks()
{
    CAuditSink::setFactory(nullptr);
    g_sinks = nullptr;
}

FakeAuditSinks *FakeAuditSinks::current()
{
    return g_sinks;
}
