/*
 * Stateless helpers with which executors compare texts regardless of letter case, recognise busy
 * states and write audit events.
 */
#include "executorsupport.h"

#include "globals.h"
#include "logger.h"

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
    // "Installing" and "Activating" count as busy, "Activated" does not.
    return requestStatus.endsWith(QLatin1String("ing"), Qt::CaseInsensitive);
}

void writeAuditEvent(const QString &text)
{
    if (g_logger)
        g_logger->logAuditEvent(text, 0, QString(), false, 3, 1);
}

}  // namespace ExecutorSupport
