#pragma once
// DEREGISTER: stops the agent's service and unregisters it from the host, removes the agent's
// REST provider entry from the controller (and with it the local copies of its namespaces),
// and for the installer deletes the agent's lock files. Also the deregistration step of SET
// and of the update workflows, which neither remove the provider nor delete lock files.
#include "commandexecutor.h"
#include "talvtoolslinuxservicemanager.h"

#include <QSharedPointer>

class CMOXAdapter;
class CStopCommandExecutor;

class CDeregisterCommandExecutor : public CCommandExecutor
{
public:
    // Throws std::runtime_error "Uninitialized pointer of type
    // CTALVToolsServiceManagerSharedPtr" without a service manager. The stop executor is kept
    // for the executor's life; the service is stopped through the service manager.
    CDeregisterCommandExecutor(bool silent, bool noConsole, const CTALVToolsServiceManagerSharedPtr &serviceManager,
                               const QSharedPointer<CStopCommandExecutor> &stopExecutor, CMOXAdapter *moxAdapter,
                               CVEKMetadataInterface *metadataInterface, bool removeProvider, bool deleteLockFiles);
    ~CDeregisterCommandExecutor() override;

    // 0 when the service was unregistered or the provider removed; otherwise the failing
    // result of the stop or of the unregistration.
    int execute() override;
    // Always true.
    bool isCommandAllowed() override;

    bool removesProvider() const { return m_removeProvider; }
    bool deletesLockFiles() const { return m_deleteLockFiles; }
    const QSharedPointer<CStopCommandExecutor> &stopExecutor() const { return m_stopExecutor; }
    const CTALVToolsServiceManagerSharedPtr &serviceManager() const { return m_serviceManager; }

private:
    // The REST lock file of the log directory, then "ondemand.lock" and "service.lock" of the
    // lock directory: each one present is removed (a link as a link) and logged.
    void deleteLockFiles();

    CTALVToolsServiceManagerSharedPtr m_serviceManager;
    QSharedPointer<CStopCommandExecutor> m_stopExecutor;
    CMOXAdapter *m_moxAdapter;
    CVEKMetadataInterface *m_metadata;
    bool m_removeProvider;
    bool m_deleteLockFiles;
};
