#include "cvekrebootoptions.h"


CVEKRebootOptions::CVEKRebootOptions()
{
    setClassName(QStringLiteral("CVEKRebootOptions"));
    setString(QStringLiteral("Action"), QStringLiteral("IfNeeded"));
    // The lowest delay in the range of 60 to 3600 that the controller settings check accepts.
    setInt(QStringLiteral("DelaySeconds"), 60);
    setString(QStringLiteral("RebootMessage"), QStringLiteral("Rebooting this server"));
    enableActiveRecord();
}
