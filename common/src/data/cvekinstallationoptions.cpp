/*
 * Four switches, all off at first; CVEKSettingsData builds one of these as its
 * "InstallationOptions" child.
 */
#include "cvekinstallationoptions.h"


CVEKInstallationOptions::CVEKInstallationOptions()
{
    setClassName(QStringLiteral("CVEKInstallationOptions"));
    setBool(QStringLiteral("Downgrade"), false);
    setBool(QStringLiteral("FirmwareOnly"), false);
    setBool(QStringLiteral("Rewrite"), false);
    setBool(QStringLiteral("SoftwareOnly"), false);
    enableActiveRecord();
}
