/*
 * Holds helpers that executors share: text tests that ignore letter case, audit events with an
 * optional time window, a lock around a workflow run, and waiting that keeps Qt events moving. The
 * state kept here is the window pointer, which must be installed before it can limit an audit
 * event.
 */
#include "executorsupport.h"

#include "clock.h"
#include "commandexecutor.h"
#include "controllerwritewindows.h"
#include "globals.h"
#include "logger.h"
#include "workflowlock.h"

#include <QCoreApplication>
#include <QEventLoop>

namespace ExecutorSupport {

bool sameText(const QString &a, const QString &b)
{
    return a.compare(b, Qt::CaseInsensitive) == 0;
}

bool containsText(const QString &text, const QString &part)
{
    return text.contains(part, Qt::CaseInsensitive);
}

bool isBusyState(const QString &requestStatus)
{
    // Only the ending counts, so "Installing" is busy while "InstalledPendingReboot" is not.
    return requestStatus.endsWith(QLatin1String("ing"), Qt::CaseInsensitive);
}

void writeAuditEvent(const QString &text)
{
    if (g_logger)
        g_logger->logAuditEvent(text, 0, QString(), false, 3, 1);
}

namespace {
// Not owned: it must be set back to null before the object goes away, since later audit events
// dereference it.
CControllerWriteWindows *s_ownWrites = nullptr;
}  // namespace

void setOwnWritesWindow(CControllerWriteWindows *windows)
{
    s_ownWrites = windows;
}

void writeAuditEventWithinWindow(const QString &text)
{
    if (!s_ownWrites) {
        writeAuditEvent(text);
        return;
    }
    const CControllerWriteWindows::StartScope window(*s_ownWrites);
    writeAuditEvent(text);
}

QString fileNameParameter(const HIntentList &parameters)
{
    const HSharedPtr first = parameters.value(0);
    if (!first)
        return QString();
    bool ok = false;
    if (first->getString(QStringLiteral("parameter_name"), &ok) != QLatin1String("FILENAME") || !ok)
        return QString();
    ok = false;
    const QString value = first->getString(QStringLiteral("parameter_value"), &ok);
    return ok ? value : QString();
}

int runHoldingWorkflowLock(CCommandExecutor &executor, const QString &action, int refusedCode,
                           const std::function<int()> &run)
{
    // Stays at refusedCode unless the lock is held. The inner block ends the lock object's life
    // before the logger is flushed.
    int result = refusedCode;
    {
        CWorkflowLock lock;
        if (!lock.isHeld())
            executor.displayMessage(lock.refusalMessage(action), true, true, MessageKind::Error, 0);
        else
            result = run();
    }
    if (g_logger)
        g_logger->flush();
    return result;
}

void sleepProcessingEvents(int ms)
{
    CClock &clock = CClock::instance();
    const qint64 start = clock.monotonicMs();
    // Runs at least once, even for 0. With ms at 100, a sleep cut off after 40 leads to another
    // full pass, so the total may exceed ms.
    do {
        if (QCoreApplication::instance())
            QCoreApplication::processEvents(QEventLoop::AllEvents, ms);
        clock.sleepMs(ms);
    } while (ms > clock.monotonicMs() - start);
}

bool isStopRequested()
{
    return CClock::isStopRequested();
}

}  // namespace ExecutorSupport
