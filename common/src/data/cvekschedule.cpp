/*
 * Starts without a date, type or status, so a new schedule names no deployment time.
 * CVEKSettingsData builds one directly as its child, and the registrar also makes the class known
 * by name.
 */
#include "cvekschedule.h"

#include "hintentregistry.h"

CVEKSchedule::CVEKSchedule()
{
    setClassName(QStringLiteral("CVEKSchedule"));
    setString(QStringLiteral("DateTime"), QStringLiteral(""));
    setInt(QStringLiteral("Recurrence"), 0);
    setString(QStringLiteral("ScheduleType"), QStringLiteral(""));
    setString(QStringLiteral("ScheduleStatus"), QStringLiteral(""));
    setString(QStringLiteral("ScheduleOptions"), QStringLiteral(""));
    enableActiveRecord();
}

namespace {
const CHIntentRegistrar<CVEKSchedule> s_registerCVEKSchedule(QStringLiteral("CVEKSchedule"));
} // namespace
