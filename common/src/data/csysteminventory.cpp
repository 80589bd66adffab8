#include "csysteminventory.h"

#include "ccomponentinventory.h"
#include "cfaileddependencycomponents.h"
#include "hintentregistry.h"

CSystemInventory::CSystemInventory()
{
    setClassName(QStringLiteral("CSystemInventory"));
    // The children start as copies of default components, made once: their constructors
    // always give the same members, and every inventory (each loaded one too) is made anew.
    static const CFailedDependencyComponents failedDependencyComponents;
    static const CComponentInventory componentInventory;
    setHIntentFromPointer(QStringLiteral("FailedDependencyComponents"), &failedDependencyComponents, true);
    setHIntentFromPointer(QStringLiteral("ComponentInventory"), &componentInventory, true);
    setBool(QStringLiteral("IsInstallerSuccess"), false);
    setBool(QStringLiteral("hasFailedDependency"), false);
    setBool(QStringLiteral("HasOmittedComponents"), false);
    setString(QStringLiteral("NodeStatus"), QStringLiteral(""));
    setBool(QStringLiteral("RebootRequiredAfterDeploy"), false);
    setInt(QStringLiteral("ComponentCount"), 0);
    setInt(QStringLiteral("SoftwareAndDriverComponentCount"), 0);
    setInt(QStringLiteral("FirmwareComponentCount"), 0);
    enableActiveRecord();
}

namespace {
// The component classes are registered again with the inventory that holds them; the
// registry keeps the first prototype of a name.
const CHIntentRegistrar<CSystemInventory> s_registerCSystemInventory(QStringLiteral("CSystemInventory"));
const CHIntentRegistrar<CComponentInventory> s_registerCComponentInventoryWithSystemInventory(QStringLiteral("CComponentInventory"));
const CHIntentRegistrar<CFailedDependencyComponents> s_registerCFailedDependencyComponentsWithSystemInventory(QStringLiteral("CFailedDependencyComponents"));
} // namespace
