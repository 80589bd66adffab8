#pragma once
// CRebootCommandExecutor: reboots the server so that installed components take effect. It is
// the reboot step of the controller-queued update executor (a ResetServer item, or a run that
// ends with components needing a reboot) and decides whether the reboot is allowed now, asks
// the host to reboot after 10 seconds ("esxcli system shutdown reboot") and returns.
//
// `automatic`: the executor runs for the service's automatic mode or inside another command's
// chain; for the requestor "OS Administrator" (outside the mini deployment image) its
// permission is then the one stored by setCommandAllowed, and the request state is left to
// its holder. overrideSettings(true) lets the permission test pass without its checks (the
// reset of a ResetServer item).
#include "commandexecutor.h"

class CRebootCommandExecutor : public CCommandExecutor
{
public:
    // The seconds after which the host reboots.
    static constexpr int REBOOT_DELAY_SECONDS = 10;

    CRebootCommandExecutor(bool silent, bool noConsole, CVEKMetadataInterface *metadataInterface, bool askConfirmation,
                           bool automatic);

    // 34 when the reboot was requested, 56 when the reboot command failed, 1 when not allowed
    // or declined, or the code of a failed state write.
    int execute() override;
    void overrideSettings(bool overrideMode) override;
    void setCommandAllowed(bool allowed) override;
    bool isCommandAllowed() override;

    bool askConfirmation() const { return m_askConfirmation; }
    bool isAutomatic() const { return m_automatic; }
    bool commandAllowed() const { return m_commandAllowed; }
    bool settingsOverridden() const { return m_settingsOverridden; }

private:
    // Runs the reboot command with the reboot message; true when the host accepted it.
    bool rebootSystem(const QString &rebootMessage);
    void audit(const QString &text);

    bool m_askConfirmation;
    bool m_automatic;
    bool m_commandAllowed;
    bool m_settingsOverridden;
    bool m_updateRequestStatus;
};
