#include "cpldata.h"

#include "cplinstallschedule.h"
#include "cplinstallstate.h"
#include "hintentregistry.h"

CPLData::CPLData()
{
    setClassName(QStringLiteral("CPLData"));
    // The children start as copies of their defaults, made once (their constructors always
    // give the same members).
    static const CPLInstallState installState;
    static const CPLInstallSchedule installSchedule;
    setString(QStringLiteral("BaselineUri"), QStringLiteral(""));
    setBool(QStringLiteral("EnableVelmQueuedUpdates"), false);
    setHIntentFromPointer(QStringLiteral("InstallState"), &installState, true);
    setHIntentFromPointer(QStringLiteral("InstallSchedule"), &installSchedule, true);
    setString(QStringLiteral("InstallType"), QStringLiteral(""));
    setString(QStringLiteral("etag"), QStringLiteral(""));
    setBool(QStringLiteral("isWriteSynced"), true);
    enableActiveRecord();
}

namespace {
const CHIntentRegistrar<CPLData> s_registerCPLData(QStringLiteral("CPLData"));
} // namespace
