#pragma once
// STOP: stops the agent's own service through the host service manager, waits for it to go
// and records ServiceState ("Stopped", or "Disabled" in the ondemand mode). The stop request
// is made under the cross-process REST lock, so the service is not asked to stop in the
// middle of a controller call. Also held by DEREGISTER.
#include "commandexecutor.h"
#include "talvtoolslinuxservicemanager.h"

class CMOXAdapter;

class CStopCommandExecutor : public CCommandExecutor
{
public:
    // Throws std::runtime_error "Uninitialized pointer of type
    // CTALVToolsServiceManagerSharedPtr" without a service manager.
    CStopCommandExecutor(bool silent, bool noConsole, const CTALVToolsServiceManagerSharedPtr &serviceManager,
                         CMOXAdapter *moxAdapter, CVEKMetadataInterface *metadataInterface);
    ~CStopCommandExecutor() override;

    // 0 when the service stopped, was not running, or is still busy after the 300 s wait;
    // 15 when the state refuses it; 1 otherwise.
    int execute() override;
    // Without the agent namespace on a reachable, supported controller: true, silently.
    // Otherwise the queued-update and deployment-state rules; shows its refusal, or the
    // scheduled-deploy warning and the acceptance line.
    bool isCommandAllowed() override;

    const CTALVToolsServiceManagerSharedPtr &serviceManager() const { return m_serviceManager; }

private:
    // Writes ServiceState and reports the stop: result 0.
    int finish(const QString &mode);

    CTALVToolsServiceManagerSharedPtr m_serviceManager;
    CMOXAdapter *m_moxAdapter;
    CVEKMetadataInterface *m_metadata;
    bool m_velmAccessible = false;
};
