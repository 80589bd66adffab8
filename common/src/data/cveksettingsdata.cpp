/*
 * Builds the complete default settings tree: plain members on the object itself and four child
 * objects that bring their own defaults. The registrar runs this constructor during static
 * initialisation, and with it the constructors of the four children, so none of them may depend on
 * global objects of other files.
 */
#include "cveksettingsdata.h"

#include "cvekinstallationoptions.h"
#include "cvekoptionalcomponents.h"
#include "cvekrebootoptions.h"
#include "cvekschedule.h"
#include "hintentregistry.h"

CVEKSettingsData::CVEKSettingsData()
{
    setClassName(QStringLiteral("CVEKSettingsData"));
    // These four locals end with the constructor, so the settings object must not go on using
    // their addresses afterwards.
    const CVEKInstallationOptions installationOptions;
    const CVEKOptionalComponents optionalComponents;
    const CVEKRebootOptions rebootOptions;
    const CVEKSchedule schedule;
    // "None" stands for no baseline and is a value the controller settings check accepts, as it
    // does "Idle" for RequestStatus below; an empty text is not among the values it lists.
    setString(QStringLiteral("AdditionalBaseline"), QStringLiteral("None"));
    setBool(QStringLiteral("IgnoreWarnings"), false);
    setHIntentFromPointer(QStringLiteral("InstallationOptions"), &installationOptions, true);
    setString(QStringLiteral("MessageID"), QStringLiteral("None"));
    setString(QStringLiteral("InstallOrStageOccurredViaMode"), QStringLiteral("None"));
    setHIntentFromPointer(QStringLiteral("OptionalComponents"), &optionalComponents, true);
    setHIntentFromPointer(QStringLiteral("RebootOptions"), &rebootOptions, true);
    setBool(QStringLiteral("RebootAllowed"), false);
    setString(QStringLiteral("RequestStatus"), QStringLiteral("Idle"));
    setBool(QStringLiteral("SaveLogs"), true);
    setBool(QStringLiteral("TpmByPassFlag"), true);
    setHIntentFromPointer(QStringLiteral("Schedule"), &schedule, true);
    setString(QStringLiteral("OperationMode"), QStringLiteral("Online"));
    setString(QStringLiteral("UriBaseline"), QStringLiteral("None"));
    setInt(QStringLiteral("StageRetryCount"), 2);
    setInt(QStringLiteral("StageRetryDelay"), 600);
    setString(QStringLiteral("UriBaselineVersion"), QStringLiteral(""));
    // Both lists exist from the start, with no entries.
    setHIntentList(QStringLiteral("InstallSet"), HIntentList(), true);
    setHIntentList(QStringLiteral("AdditionalMessageIDs"), HIntentList(), true);
    setBool(QStringLiteral("DirectDeploy"), false);
    setBool(QStringLiteral("EnableVelmQueuedUpdates"), true);
    setInt(QStringLiteral("WaitTimeInSeconds"), 0);
    setString(QStringLiteral("UpdateSubOperationAllowed"), QStringLiteral("Ignore"));
    setString(QStringLiteral("etag"), QStringLiteral(""));
    setBool(QStringLiteral("isWriteSynced"), true);
    enableActiveRecord();
}

namespace {
const CHIntentRegistrar<CVEKSettingsData> s_registerCVEKSettingsData(QStringLiteral("CVEKSettingsData"));
} // namespace
