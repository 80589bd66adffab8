#pragma once
// CQuenbyStatusCommandExecutor: STATUS while the controller's update task queue drives the
// server's updates (QueuedUpdateStatus 86 to 89). It prints the ordinary status block
// through CReport, which stops before its own inventory section in this mode, and then an
// inventory report of the queued components, built from the expanded task queue (the
// ApplyUpdate items) and the expanded component repository (version, criticality and
// activation of each queued file), both read directly through the REST adapter. It writes
// nothing and always returns 0; a resource that cannot be read counts as empty.
//
// Texts that come from the controller are printed without their control characters.
#include "commandexecutor.h"

#include <QMap>
#include <QString>
#include <QStringList>

class CQuenbyStatusCommandExecutor : public CCommandExecutor
{
public:
    CQuenbyStatusCommandExecutor(bool silent, bool noConsole, CVEKMetadataInterface *metadataInterface,
                                 bool deploymentImageMode, bool serverSettings);
    ~CQuenbyStatusCommandExecutor() override;

    int execute() override;
    // Always true: STATUS runs in every state.
    bool isCommandAllowed() override;

    // The three passes of execute, in this order.
    void getExpandedUpdateTask();
    void getExpandedComponentInfo();
    void buildInventoryReport();

    int componentCountInVelmTaskQueue() const { return m_componentCountInVelmTaskQueue; }
    int vekUpdateableComponents() const { return m_vekUpdateableComponents; }
    int velmUpdateableComponents() const { return m_velmUpdateableComponents; }
    int uefiUpdateableComponents() const { return m_uefiUpdateableComponents; }
    int rebootRequiredAfterDeploy() const { return m_rebootRequiredAfterDeploy; }
    const QMap<QString, HSharedPtr> &componentRecords() const { return m_componentRecords; }
    const QStringList &componentFileNames() const { return m_componentFileNames; }
    bool serverSettings() const { return m_serverSettings; }

    // The text without the control characters 0 to 31 and 127.
    static QString printable(const QString &text);

private:
    // The expanded collection at `uri`, or an empty object when it cannot be read; its
    // member count ("Members@odata.count", 0 when absent or not a number).
    HSharedPtr readCollection(const QString &uri, int &count);

    bool m_deploymentImageMode;
    bool m_serverSettings;  // handed over by the factory; not read here
    int m_componentCountInVelmTaskQueue;
    int m_vekUpdateableComponents;
    int m_velmUpdateableComponents;
    int m_uefiUpdateableComponents;
    int m_rebootRequiredAfterDeploy;
    QMap<QString, HSharedPtr> m_componentRecords;
    QStringList m_componentFileNames;
};
