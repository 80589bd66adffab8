// CMOXInterface: whether the agent understands every member of the central manager's server
// settings before it acts on a request from there.
#include "moxinterface.h"

#include <QMetaType>

#include "logger.h"

namespace {

// The top-level members the agent knows.
const QStringList kKnownMembers = {
    QStringLiteral("ApplianceUri"), QStringLiteral("BaselineUri"), QStringLiteral("BaselineUriTimestamp"),
    QStringLiteral("ForceInstall"), QStringLiteral("InstallSchedule"), QStringLiteral("InstallState"),
    QStringLiteral("InstallType"), QStringLiteral("EnableVelmQueuedUpdates"), QStringLiteral("Modified"),
    QStringLiteral("Name"), QStringLiteral("Type"), QStringLiteral("@odata.type"), QStringLiteral("Downgrade"),
    QStringLiteral("Rewrite")};
// These are accepted by type alone: true and false both pass, while the string "true" does not.
const QStringList kBooleanMembers = {QStringLiteral("ForceInstall"), QStringLiteral("Downgrade"),
                                     QStringLiteral("Rewrite")};
const QStringList kInstallTypes = {QStringLiteral("FirmwareOnly"), QStringLiteral("FirmwareAndOSDrivers"),
                                   QStringLiteral("FirmwareOnlyOffline")};
// Members of InstallState accepted whatever they hold.
const QStringList kInstallStateMembers = {QStringLiteral("MessageID"), QStringLiteral("AdditionalMessageIDs"),
                                          QStringLiteral("InstalledStateTimestamp"),
                                          QStringLiteral("UpdateSubOperationAllowed"),
                                          QStringLiteral("InstallOrStageOccurredViaMode")};
// The values State may hold, matched without regard to case. Any other text makes the whole
// settings object fail, so a new state must be added here before requests carrying it can pass.
const QStringList kStates = {
    QStringLiteral("Uninitialized"), QStringLiteral("NotFound"), QStringLiteral("Pending"),
    QStringLiteral("Staging"), QStringLiteral("Staged"), QStringLiteral("StageFailed"),
    QStringLiteral("Installing"), QStringLiteral("InstalledPendingReboot"), QStringLiteral("InstallFailed"),
    QStringLiteral("Activating"), QStringLiteral("Activated"), QStringLiteral("ActivationFailed"),
    QStringLiteral("ScheduleFailed"), QStringLiteral("Scheduled")};

bool sameText(const QString &a, const QString &b) { return a.compare(b, Qt::CaseInsensitive) == 0; }

// Checks the nested object member by member and stops at the first one it does not accept. A
// member that cannot be read as an object is refused; an object without State passes if its other
// members are known.
bool acceptedInstallState(const CHIntent &settings, const QString &member)
{
    bool ok = false;
    const HSharedPtr installState = settings.getHIntentValue(member, &ok);
    if (!ok || !installState)
        return false;
    for (const QString &name : installState->memberNames()) {
        VEK_LOG(LogLevel::Info, QStringLiteral("installStateMember=%1\n").arg(name));
        // State is absent from this list on purpose of the check below: its name alone is not
        // enough, its value must be a known state too.
        bool accepted = kInstallStateMembers.contains(name, Qt::CaseInsensitive);
        if (sameText(name, QStringLiteral("State"))) {
            const QString state = installState->getString(name, &ok);
            VEK_LOG(LogLevel::Info, QStringLiteral("osSettingsStateStr=%1, ok=%2\n").arg(state).arg(ok ? 1 : 0));
            accepted = ok && kStates.contains(state, Qt::CaseInsensitive);
        }
        if (!accepted) {
            VEK_LOG(LogLevel::Error,
                    QStringLiteral("VEK cannot understand member %1 in InstallState on talvserversettings\n").arg(name));
            return false;
        }
    }
    return true;
}

// The stricter rules must come first. The names they cover are also in kKnownMembers, so an
// earlier name lookup would let ForceInstall through with a non-boolean value.
bool acceptedMember(const CHIntent &settings, const QString &member)
{
    if (kBooleanMembers.contains(member, Qt::CaseInsensitive))
        return settings.memberType(member) == QMetaType::Bool;
    if (sameText(member, QStringLiteral("InstallState")))
        return acceptedInstallState(settings, member);
    // The member must be readable as a string and name a listed type: "firmwareonly" passes, an
    // empty string does not.
    if (sameText(member, QStringLiteral("InstallType"))) {
        bool ok = false;
        const QString installType = settings.getStringValue(member, &ok);
        VEK_LOG(LogLevel::Info, QStringLiteral("installType=%1, ok=%2\n").arg(installType).arg(ok ? 1 : 0));
        return ok && kInstallTypes.contains(installType, Qt::CaseInsensitive);
    }
    // For the remaining members the name decides and the value is not looked at.
    return kKnownMembers.contains(member, Qt::CaseInsensitive);
}

}  // namespace

// Checks the cached server settings as they stand; nothing is loaded here, so they must have been
// read before.
int CMOXInterface::validatePLNamespace() const { return validatePLNamespace(m_serverSettingsNS); }

// Returns 0 when every member is accepted and 1 at the first that is not, so later members are
// then neither checked nor logged. Settings without members give 0.
int CMOXInterface::validatePLNamespace(const CHIntent &serverSettings)
{
    for (const QString &member : serverSettings.memberNames()) {
        VEK_LOG(LogLevel::Info, QStringLiteral("member=%1\n").arg(member));
        if (!acceptedMember(serverSettings, member)) {
            VEK_LOG(LogLevel::Error, QStringLiteral("VEK cannot understand member %1 on talvserversettings\n").arg(member));
            return 1;
        }
    }
    return 0;
}
