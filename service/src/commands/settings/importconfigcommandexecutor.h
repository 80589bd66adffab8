#pragma once
// IMPORTCONFIG: reads a settings text file (the form EXPORTCONFIG writes) and applies every
// entry through the SET executor it holds, so imported settings obey SET's value rules, state
// rules and side effects, the settings backup after a successful run included. Nothing is
// applied unless the whole file was read without error.
//
// With "importeverything", or when the agent is updating itself after the settings were
// applied, it also loads the system inventory from "ExportedSystemInventoryData.json" in the
// staging directory into the inventory namespace; that part never changes the result, and it
// is tried also when the settings file was missing or refused.
#include "commandexecutor.h"
#include "hintent.h"
#include "setkeytable.h"

#include <QString>
#include <QStringList>

class CTALVToolsSystemInventoryNS;

class CImportConfigCommandExecutor : public CCommandExecutor
{
public:
    // The SET executor is shared with the caller (built for an import).
    CImportConfigCommandExecutor(bool silent, bool noConsole, CVEKMetadataInterface *metadataInterface,
                                 const HIntentList &parameters, const CCommandExecutorSharedPtr &setExecutor,
                                 bool importEverything, bool deploymentImageMode);
    ~CImportConfigCommandExecutor() override;

    // 1 when the state refuses the import, the file is missing or refused; otherwise the SET
    // executor's result (non-zero also when it refused some keys and applied the others).
    int execute() override;
    // After execute(): the file was applied except for keys SET refused (named in the log);
    // the agent's own imports count such a file as imported.
    bool onlyKeysRefused() const { return m_onlyKeysRefused; }
    // After execute(): the keys SET refused.
    const QStringList &refusedKeys() const { return m_refusedKeys; }
    // Allowed in "Idle", "Pending", "StageFailed", "InstallFailed", "Activated",
    // "ActivateFailed" and "InstalledPendingReboot"; during a self-update also in "Staged",
    // "Scheduled" and "Installing"; in any other state only in the "Offline" operation mode
    // outside the deployment image. Shows its refusal.
    bool isCommandAllowed() override;

    // The settings file reader with this executor's key tables and value check; the file must
    // be a regular file of root's that group and others cannot write (`refusal` says why not).
    bool readConfigFile(const QString &path, HIntentList &parameters, QString &refusal) const;
    // A user key of SET, or failing that an internal one.
    bool lookupSetKey(const QString &keyWord, int &setKey) const;
    // SET's value rule for the key, quiet when the executor has no console.
    bool isSetValueAccepted(int setKey, const QString &value) const;
    // The companion inventory file of the staging directory into `inventory`, without its
    // "Type" and "@odata" members: 0, or 1 (logged) when it is missing, unreadable or no
    // JSON object.
    int importSystemInventory(CTALVToolsSystemInventoryNS &inventory);

    bool importsEverything() const { return m_importEverything; }
    bool deploymentImageMode() const { return m_deploymentImageMode; }
    const CCommandExecutorSharedPtr &setExecutor() const { return m_setExecutor; }

private:
    QString fileNameParameter() const;
    void importInventory();

    CVEKMetadataInterface *m_metadata;
    HIntentList m_arguments;
    CCommandExecutorSharedPtr m_setExecutor;
    bool m_importEverything;
    bool m_deploymentImageMode;
    CSetKeyTable m_setKeys;
    bool m_onlyKeysRefused = false;
    QStringList m_refusedKeys;
};
