/*
 * Turns boot times into recorded text and back, and decides whether the host has booted again
 * since a recorded time; the methods keep no state between calls. The reboot test parses the
 * record, adds the tolerance and compares in whole seconds. With 10:00:00 recorded, a current time
 * of 10:00:05.9 is the same boot and 10:00:06 a later one.
 */
#include "boottime.h"

#include "globalversion.h"

const QString CBootTime::FORMAT = QStringLiteral("yyyyMMddhhmmss");

QString CBootTime::format(const QDateTime &bootTime)
{
    return bootTime.isValid() ? bootTime.toString(FORMAT) : QString();
}

QDateTime CBootTime::parse(const QString &recorded)
{
    return QDateTime::fromString(recorded, FORMAT);
}

bool CBootTime::isEarlier(const QDateTime &a, const QDateTime &b)
{
    if (!a.isValid())
        return b.isValid();
    return b.isValid() && a < b;
}

bool CBootTime::isRebootedSince(const QString &recorded, const QDateTime &currentBootTime)
{
    const QDateTime parsed = parse(recorded);
    const QDateTime shifted = parsed.isValid() ? parsed.addSecs(TOLERANCE_SECONDS) : parsed;
    // A recorded time has whole seconds: the current one is compared as it would be recorded.
    QDateTime current = currentBootTime;
    if (current.isValid())
        current.setTime(QTime(current.time().hour(), current.time().minute(), current.time().second()));
    return isEarlier(shifted, current);
}

QDateTime CBootTime::current()
{
    QDateTime bootTime;
    if (!CGlobalVersion::getSystemUptime(bootTime))
        return QDateTime();
    return bootTime;
}
