#pragma once
// REGISTER: installs the agent's service with the host and starts it through the START
// executor it holds; in the ondemand mode (controller reachable) it only reports success.
// Also the registration step of SET and of the update workflows (there built to install in
// any mode and never start).
#include "commandexecutor.h"
#include "talvtoolslinuxservicemanager.h"

#include <QSharedPointer>
#include <QString>

class CStartCommandExecutor;

class CRegisterCommandExecutor : public CCommandExecutor
{
public:
    // Throws std::runtime_error "Uninitialized pointer of type
    // CTALVToolsServiceManagerSharedPtr" without a service manager. The start executor shares
    // the service manager.
    CRegisterCommandExecutor(bool silent, bool noConsole, const CTALVToolsServiceManagerSharedPtr &serviceManager,
                             const QSharedPointer<CStartCommandExecutor> &startExecutor,
                             const QString &applicationFilePath, CVEKMetadataInterface *metadataInterface,
                             bool registerInAnyMode, bool skipStart);
    ~CRegisterCommandExecutor() override;

    // 0 on success (also when nothing had to be installed); 15 when the state refuses it;
    // otherwise the failing result of the installation or of the start.
    int execute() override;
    // Without a reachable, supported controller: true. Otherwise "Installing" during a
    // self-update, "Pending" and every state not ending in "ing". Shows its refusal.
    bool isCommandAllowed() override;

    bool registersInAnyMode() const { return m_registerInAnyMode; }
    bool skipsStart() const { return m_skipStart; }
    const QSharedPointer<CStartCommandExecutor> &startExecutor() const { return m_startExecutor; }
    const CTALVToolsServiceManagerSharedPtr &serviceManager() const { return m_serviceManager; }

private:
    // The start executor's result, logged.
    int runStart();

    CTALVToolsServiceManagerSharedPtr m_serviceManager;
    QSharedPointer<CStartCommandExecutor> m_startExecutor;
    QString m_applicationFilePath;
    CVEKMetadataInterface *m_metadata;
    bool m_velmAccessible = false;
    bool m_registerInAnyMode;
    bool m_skipStart;
};
