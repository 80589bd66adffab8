/*
 * Gives the install state its default members and registers the class under its name during static
 * initialisation.
 */
#include "cplinstallstate.h"

#include "hintentregistry.h"

CPLInstallState::CPLInstallState()
{
    setClassName(QStringLiteral("CPLInstallState"));
    setHIntentList(QStringLiteral("AdditionalMessageIDs"), HIntentList(), true);
    setString(QStringLiteral("InstallOrStageOccurredViaMode"), QStringLiteral(""));
    setString(QStringLiteral("InstalledStateTimestamp"), QStringLiteral(""));
    setString(QStringLiteral("MessageID"), QStringLiteral(""));
    // The one text that does not start empty, so a fresh object already carries a named state.
    setString(QStringLiteral("State"), QStringLiteral("Uninitialized"));
    enableActiveRecord();
}

namespace {
const CHIntentRegistrar<CPLInstallState> s_registerCPLInstallState(QStringLiteral("CPLInstallState"));
} // namespace
