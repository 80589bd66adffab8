#pragma once
// IMPORTCONFIGFROMQUORL: during a self-update of the agent, imports the configuration that the
// baseline bundle carries. It mounts the baseline image (UriBaseline) through the controller's
// virtual media, finds "vek_cfg.dat" in the bundle's configuration package directory, reads it
// as a settings text file and applies it through the SET executor it holds, then dismounts the
// image on every road after a successful mount.
//
// The factory builds it without console output: only the value check's validation texts reach
// the console. A bundle's file is not trusted like a settings backup of the agent's own: only
// the keys a user may give to SET are taken from it, and an internal key refuses the whole
// file.
#include "commandexecutor.h"
#include "hintent.h"
#include "vekmetadatainterface.h"

#include <QHash>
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

    // 0 when the settings were imported, and when the bundle holds no readable configuration
    // file; 1 when refused; the mounter's result when the image could not be mounted (29 busy
    // virtual media); the SET executor's result when that is not 0.
    int execute() override;
    // True only while IsSelfUpdate is true and RequestStatus is "Installing" (any letter case).
    bool isCommandAllowed() override;

    bool readConfigFile(const QString &path, HIntentList &parameters) const;
    // A user key of SET only.
    bool lookupSetKey(const QString &keyWord, int &setKey) const;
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
    QHash<QString, int> m_userKeys;
    QHash<QString, int> m_internalKeys;
};
