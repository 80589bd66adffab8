/*
 * Gives every member of an install set entry a neutral default, so a reader finds each name with
 * its proper kind before real data arrives. The class is registered but does not enable active
 * records, so HIntentRows::isActiveRecordClass() answers false for it.
 */
#include "cvelminstallsetcomponent.h"

#include "hintentregistry.h"

CVELMInstallSetComponent::CVELMInstallSetComponent()
{
    setClassName(QStringLiteral("CVELMInstallSetComponent"));
    setString(QStringLiteral("id"), QString());
    setString(QStringLiteral("name"), QString());
    setString(QStringLiteral("filename"), QString());
    setString(QStringLiteral("sequence_name"), QString());
    // Numbers here are stored as 64-bit members, unlike the setInt() members of the agent's
    // settings; code that switches on the member kind sees LONGLONG.
    setLongLong(QStringLiteral("waittime"), 0);
    setLongLong(QStringLiteral("action"), 0);
    setString(QStringLiteral("version"), QString());
    setString(QStringLiteral("installed_version"), QString());
    setBool(QStringLiteral("locked"), false);
    setString(QStringLiteral("type"), QString());
    setLongLong(QStringLiteral("criticality"), 0);   // a ComponentCriticality value
    setStringList(QStringLiteral("updatableby"), QStringList());  // stored ComponentUpdatableBy texts
    setLongLong(QStringLiteral("size"), 0);
    setLongLong(QStringLiteral("activates"), 0);     // a ComponentActivates value
    setString(QStringLiteral("deviceGUID"), QString());
    setStringList(QStringLiteral("targetGUIDs"), QStringList());
    setString(QStringLiteral("uri"), QString());
}

namespace {

const CHIntentRegistrar<CVELMInstallSetComponent> s_registerCVELMInstallSetComponent(
    QStringLiteral("CVELMInstallSetComponent"));

}  // namespace
