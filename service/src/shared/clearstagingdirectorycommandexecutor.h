#pragma once
// CLEARSTAGING, and the step of the update workflows that starts them from an empty staging
// directory: the directory named by StagingDirectory of the agent namespace is deleted with
// its contents and created again. A staging directory still at the maker-named location is
// moved to the neutral one below the log directory first.
//
// Only a directory that passes the staging-directory check is cleared (absolute and
// normalised, not "/" nor a system or agent directory, no link in the path, the agent's own,
// writable by no one else): the path comes from the controller.
#include "commandexecutor.h"
#include "vekmetadatainterface.h"

#include <QString>

class CClearStagingDirectoryCommandExecutor : public CCommandExecutor
{
public:
    // A copy of the metadata interface is taken; every read and write goes through it.
    // `isSubExecutor` lets a "Staged" directory be cleared; `allowInBusyState` (the service's
    // automatic deploy and the deploy finish) lets every state be cleared.
    CClearStagingDirectoryCommandExecutor(bool silent, bool noConsole, CVEKMetadataInterface *metadataInterface,
                                          bool isSubExecutor, bool allowInBusyState);
    ~CClearStagingDirectoryCommandExecutor() override;

    // 0 if the directory is now empty or was never there; 1 if clearing failed, the path was
    // rejected by the check, or the request state does not allow it.
    int execute() override;
    // "Staging", "Installing" and "InstalledPendingReboot" only with allowInBusyState;
    // "Staged" with isSubExecutor or allowInBusyState; any other state. Shows its refusal.
    bool isCommandAllowed() override;

    bool isSubExecutor() const { return m_isSubExecutor; }
    bool allowsBusyState() const { return m_allowInBusyState; }

    // "/opt/talv/talvvek/stagingdirectory": the legacy install directory's staging directory.
    static QString brandedStagingDirectory();
    // The log directory's "stagingdirectory".
    static QString neutralStagingDirectory();

private:
    CVEKMetadataInterface m_metadata;
    bool m_isSubExecutor;
    bool m_allowInBusyState;
};
