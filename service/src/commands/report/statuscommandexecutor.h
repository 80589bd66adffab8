#pragma once
// STATUS: prints the agent's status report (CReport) on the console and returns 0 whatever it
// shows, unless the controller could not be reached (no channel device could be opened): then
// one more line says so and the result is 1. With the parameter serversettings it prints a
// short summary of what the central manager asked of the server instead: in the controller's
// production security state the update manager, the deploy type, the task states, the
// baseline and the force options, with the result 0 when a task is pending and 1 when none is; in any other security state the
// offline high-security variant, which looks for an install set on a USB medium, and 0.
// Allowed in every state; changes nothing.
#include "commandexecutor.h"

#include <QString>

class CStatusCommandExecutor : public CCommandExecutor
{
public:
    CStatusCommandExecutor(bool silent, bool noConsole, CVEKMetadataInterface *metadataInterface,
                           bool deploymentImageMode, bool serverSettings);
    ~CStatusCommandExecutor() override;

    int execute() override;
    bool isCommandAllowed() override;

    // The two summary lines of the offline high-security variant.
    void printHighSecurityStatus();
    // The production summary: 0 when the deploy, local-storage or BIOS task is pending (or
    // the install state cannot be read, then nothing is printed), else 1.
    int printServerSettingsStatus();

private:
    // The report, or the server-settings status: the command's result when the controller
    // could be reached.
    int printStatus();
    // One summary line, printed directly and never logged.
    static void printLine(const QString &label, const QString &value);

    CVEKMetadataInterface *m_metadataInterface;
    bool m_deploymentImageMode;
    bool m_serverSettings;
};
