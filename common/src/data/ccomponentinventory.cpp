/*
 * Gives an inventory component its empty text members and registers the class under its name
 * during static initialisation.
 */
#include "ccomponentinventory.h"

#include "hintentregistry.h"

CComponentInventory::CComponentInventory()
{
    setClassName(QStringLiteral("CComponentInventory"));
    // Setting every member to an empty text makes it exist in the object before any data is filled
    // in.
    setString(QStringLiteral("ComponentFile"), QStringLiteral(""));
    setString(QStringLiteral("ComponentName"), QStringLiteral(""));
    setString(QStringLiteral("ComponentType"), QStringLiteral(""));
    setString(QStringLiteral("VersionInBaseline"), QStringLiteral(""));
    setString(QStringLiteral("InstalledVersion"), QStringLiteral(""));
    setString(QStringLiteral("PreviousInstalledVersion"), QStringLiteral(""));
    setString(QStringLiteral("RebootRequired"), QStringLiteral(""));
    setString(QStringLiteral("DeploymentResult"), QStringLiteral(""));
    enableActiveRecord();
}

namespace {
// The name repeats the text given to setClassName; CSystemInventory's source registers the same
// name again.
const CHIntentRegistrar<CComponentInventory> s_registerCComponentInventory(QStringLiteral("CComponentInventory"));
} // namespace
