#pragma once
// CRebootCommandExecutor: restarts the server so installed components become active. Used as
// the queued-update executor's reboot step (a ResetServer item, or a run leaving components
// that need a reboot). It checks whether a reboot is permitted now, schedules one 10 seconds
// out with "esxcli system shutdown reboot" and returns without waiting.
//
// With `automatic` set (service automatic mode, or called from another command's chain) and
// the requestor "OS Administrator" outside the mini deployment image, permission comes from
// setCommandAllowed and the caller owns the request state. overrideSettings(true) skips the
// permission checks; a ResetServer item's reset relies on that.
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
