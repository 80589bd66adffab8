/*
 * Holds the installed factory in an atomic, so one thread may install it while another creates a
 * sink.
 */
#include "auditsink.h"

#include <atomic>

namespace {
std::atomic<CAuditSink::Factory> g_auditSinkFactory{nullptr};
}  // namespace

void CAuditSink::setFactory(Factory factory)
{
    g_auditSinkFactory.store(factory);
}

CAuditSink::Factory CAuditSink::factory()
{
    return g_auditSinkFactory.load();
}

CAuditSink *CAuditSink::create()
{
    // Loaded once, so the test and the call use the same factory.
    const Factory f = g_auditSinkFactory.load();
    return f ? f() : nullptr;
}
