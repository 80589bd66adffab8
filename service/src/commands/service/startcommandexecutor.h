#pragma once
// START: starts the agent's own service through the host service manager and reports whether
// it runs. Also the start step of REGISTER. The service manager is shared with the executor
// that holds this one, so a start requested here shows as "start pending" there.
#include "commandexecutor.h"
#include "talvtoolslinuxservicemanager.h"

class CMOXAdapter;

class CStartCommandExecutor : public CCommandExecutor
{
public:
    // Throws std::runtime_error "Uninitialized pointer of type
    // CTALVToolsServiceManagerSharedPtr" without a service manager. `allowInBusyState` lets
    // the start run in a busy deployment state (the service's automatic deploy and the deploy
    // finish).
    CStartCommandExecutor(bool silent, bool noConsole, const CTALVToolsServiceManagerSharedPtr &serviceManager,
                          CVEKMetadataInterface *metadataInterface, CMOXAdapter *moxAdapter, bool allowInBusyState);
    ~CStartCommandExecutor() override;

    // 0 when the service runs or its start was accepted; 1 otherwise (a refusal included).
    int execute() override;
    // Without a reachable, supported controller: true. Otherwise "Pending", "Activating" and
    // every state not ending in "ing" allow it; "Installing" during a self-update and any
    // state with allowInBusyState too. Shows its refusal.
    bool isCommandAllowed() override;

    bool allowsBusyState() const { return m_allowInBusyState; }
    const CTALVToolsServiceManagerSharedPtr &serviceManager() const { return m_serviceManager; }

private:
    CTALVToolsServiceManagerSharedPtr m_serviceManager;
    CMOXAdapter *m_moxAdapter;
    CVEKMetadataInterface *m_metadata;
    bool m_velmAccessible = false;
    bool m_allowInBusyState;
};
