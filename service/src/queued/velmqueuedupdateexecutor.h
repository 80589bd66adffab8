#pragma once
// CVELMQueuedUpdateExecutor: the executor that carries out the items of the management
// controller's update task queue. The command factory builds it for DEPLOY, DEPLOYREBOOT,
// DEPLOYFINISH and the internal queued-update command while updates are driven by the
// controller's queue. One executor serves one command: its flags and status start afresh
// with every executor.
//
// The admission check isCommandAllowed is asked by execute before any other work. It reads
// the settings through the metadata interface and lets an exception of it pass on.
#include <QSharedPointer>
#include <QString>

#include "commandexecutor.h"
#include "hintent.h"

class CClearStagingDirectoryCommandExecutor;
class CInstall;
class CMOXAdapter;
class CRebootCommandExecutor;
class CSecurityUtility;
class CVELMUpdateTask;

class CVELMQueuedUpdateExecutor : public CCommandExecutor
{
public:
    // The adapter is borrowed (the application owns it); the three shared objects are held
    // for the executor's life. `returnCode` is the text of an integer or empty (the command
    // parameter "vekreturncode"). Performs no I/O.
    CVELMQueuedUpdateExecutor(bool silent, bool noConsole, CVEKMetadataInterface *metadataInterface,
                              CMOXAdapter *moxAdapter,
                              const QSharedPointer<CClearStagingDirectoryCommandExecutor> &clearStagingExecutor,
                              const QSharedPointer<CRebootCommandExecutor> &rebootExecutor,
                              const QSharedPointer<CSecurityUtility> &securityUtility, bool rebootAllowed,
                              bool deploymentImageMode, const QString &returnCode);
    // Deletes the task-queue accessor, then the installer, then releases the other members in
    // reverse order of declaration.
    ~CVELMQueuedUpdateExecutor() override;

    int execute() override;
    // Whether the environment, the operation mode, the deployment engine and the request state
    // let a queued deploy start; each refusal is shown and answers false.
    bool isCommandAllowed() override;

    CMOXAdapter *moxAdapter() const { return m_moxAdapter; }
    const QSharedPointer<CClearStagingDirectoryCommandExecutor> &clearStagingExecutor() const
    {
        return m_clearStagingExecutor;
    }
    const QSharedPointer<CRebootCommandExecutor> &rebootExecutor() const { return m_rebootExecutor; }
    CVELMUpdateTask *updateTask() const { return m_updateTask; }
    CInstall *installer() const { return m_installer; }
    const HSharedPtr &updateTaskPatch() const { return m_updateTaskPatch; }
    const QSharedPointer<CSecurityUtility> &securityUtility() const { return m_securityUtility; }
    const QString &stagingDirectory() const { return m_stagingDirectory; }
    bool rebootAllowed() const { return m_rebootAllowed; }
    bool cumulativeReboot() const { return m_cumulativeReboot; }
    bool cumulativeFailure() const { return m_cumulativeFailure; }
    bool deploymentImageMode() const { return m_deploymentImageMode; }
    const QString &returnCode() const { return m_returnCode; }
    int queuedUpdateStatus() const { return m_queuedUpdateStatus; }

private:
    CMOXAdapter *m_moxAdapter;  // borrowed; handed to m_updateTask
    QSharedPointer<CClearStagingDirectoryCommandExecutor> m_clearStagingExecutor;
    QSharedPointer<CRebootCommandExecutor> m_rebootExecutor;
    CVELMUpdateTask *m_updateTask;  // owned
    QString m_stagingDirectory;
    bool m_rebootAllowed;
    bool m_cumulativeReboot;
    bool m_cumulativeFailure;
    bool m_deploymentImageMode;
    QString m_returnCode;
    CInstall *m_installer;  // owned
    HSharedPtr m_updateTaskPatch;  // the update written to the item in hand
    QSharedPointer<CSecurityUtility> m_securityUtility;
    int m_queuedUpdateStatus;  // 1: no status yet; else the message ID the run ends with
};
