#pragma once
// IMPORTCONFIGFROMQUORL: during a self-update of the agent, imports the configuration that the
// baseline bundle carries. It mounts the baseline image (UriBaseline) through the controller's
// virtual media, finds "vek_cfg.dat" in the bundle's configuration package directory, reads it
// as a settings text file and applies it through the SET executor it holds, then dismounts the
// image on every road after a successful mount.
//
// The factory builds it without console output: only the value check's validation texts reach
// the console. A bundle's file is not trusted like a settings backup of the agent's own: only
// the keys a user may give to SET are taken from it; an internal key (the agent's own state)
// is left out with a WARN line naming it, and the user keys beside it are applied. The import
// is the agent's own step of a self-update: a file SET applied except for keys it refused
// counts as imported (the refused keys are logged), so the update goes on.
#include "commandexecutor.h"
#include "hintent.h"
#include "setkeytable.h"
#include "vekmetadatainterface.h"

#include <QString>
#include <QStringList>

class CMOXAdapter;
class CMOXInterface;

class CImportConfigFromQUORLCommandExecutor : public CCommandExecutor
{
public:
    // The metadata interface is copied; the adapter (not owned) serves the ISO mounter; the
    // MOX interface and the parameters (always empty) play no part. The SET executor is shared.
    CImportConfigFromQUORLCommandExecutor(bool silent, bool noConsole, CVEKMetadataInterface *metadataInterface,
                                          CMOXAdapter *adapter, CMOXInterface *moxInterface,
                                          const HIntentList &parameters, const CCommandExecutorSharedPtr &setExecutor);
    ~CImportConfigFromQUORLCommandExecutor() override;

    // 0 when the settings were imported (also when SET refused some keys and applied the
    // others), and when the bundle holds no readable configuration file; 1 when refused; the
    // mounter's result when the image could not be mounted (29 busy virtual media); the SET
    // executor's result when it failed otherwise.
    int execute() override;
    // True only while IsSelfUpdate is true and RequestStatus is "Installing" (any letter case).
    bool isCommandAllowed() override;

    // The reader of the settings text file; the entries of internal keys are left out, each
    // named in a WARN line.
    bool readConfigFile(const QString &path, HIntentList &parameters) const;
    // A key of SET, user or internal (readConfigFile leaves the internal ones out).
    bool lookupSetKey(const QString &keyWord, int &setKey) const;
    // The key word is one of SET's internal keys.
    bool isInternalKey(const QString &keyWord) const { return m_setKeys.isInternal(keyWord); }
    // SET's value rule for the key; a refusal shows its validation text on the console.
    bool isSetValueAccepted(int setKey, const QString &value) const;

    // The configuration file in the first mount path that holds a package directory ("packages"
    // before "talv/swpackages"): "vek_cfg.dat" in the first configuration package directory by
    // name, letter case ignored. "" when no package or configuration package directory is found.
    static QString findConfigFile(const QStringList &mountPaths);

    const CCommandExecutorSharedPtr &setExecutor() const { return m_setExecutor; }

private:
    CVEKMetadataInterface m_metadataCopy;
    CMOXAdapter *m_adapter;
    CCommandExecutorSharedPtr m_setExecutor;
    CSetKeyTable m_setKeys;
};
