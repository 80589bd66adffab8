/*
 * Gives a component with a failed dependency its empty text members and registers the class under
 * its name during static initialisation.
 */
#include "cfaileddependencycomponents.h"

#include "hintentregistry.h"

CFailedDependencyComponents::CFailedDependencyComponents()
{
    setClassName(QStringLiteral("CFailedDependencyComponents"));
    setString(QStringLiteral("ComponentFile"), QStringLiteral(""));
    setString(QStringLiteral("ComponentName"), QStringLiteral(""));
    setString(QStringLiteral("ComponentType"), QStringLiteral(""));
    setString(QStringLiteral("VersionInBaseline"), QStringLiteral(""));
    setString(QStringLiteral("InstalledVersion"), QStringLiteral(""));
    setString(QStringLiteral("ReasonForFailedDependency"), QStringLiteral(""));
    enableActiveRecord();
}

namespace {
// The name repeats the text given to setClassName, and CSystemInventory's source registers it a
// second time.
const CHIntentRegistrar<CFailedDependencyComponents> s_registerCFailedDependencyComponents(QStringLiteral("CFailedDependencyComponents"));
} // namespace
