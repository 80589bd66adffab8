/*
 * Gives the install schedule four empty text members, dates included, and registers the class
 * under its name during static initialisation.
 */
#include "cplinstallschedule.h"

#include "hintentregistry.h"

CPLInstallSchedule::CPLInstallSchedule()
{
    setClassName(QStringLiteral("CPLInstallSchedule"));
    // Dates are kept as text, so an empty one stands for no date.
    setString(QStringLiteral("DateTime"), QStringLiteral(""));
    setString(QStringLiteral("ScheduleOptions"), QStringLiteral(""));
    setString(QStringLiteral("ScheduleType"), QStringLiteral(""));
    setString(QStringLiteral("ScheduledDelayedDateTime"), QStringLiteral(""));
    enableActiveRecord();
}

namespace {
const CHIntentRegistrar<CPLInstallSchedule> s_registerCPLInstallSchedule(QStringLiteral("CPLInstallSchedule"));
} // namespace
