#pragma once
// IMPORTKEYS: installs the package-signing public keys that an administrator puts into a
// directory of the host ("dir=<path>"), so that the signature checks of component packages
// accept packages signed with them. The security utility does the import: the key archives
// of the directory are unpacked in place, and its ".pub" key files are imported through the
// package tool. Refused while a deployment is installing.
#include "commandexecutor.h"
#include "hintent.h"

#include <QSharedPointer>
#include <QString>

class CMOXInterface;
class CSecurityUtilityLinux;

class CImportKeysCommandExecutor : public CCommandExecutor
{
public:
    // The MOX interface plays no part in the command; the security utility is shared.
    CImportKeysCommandExecutor(bool silent, bool noConsole, CVEKMetadataInterface *metadataInterface,
                               CMOXInterface *moxInterface,
                               const QSharedPointer<CSecurityUtilityLinux> &securityUtility,
                               const HIntentList &parameters);
    ~CImportKeysCommandExecutor() override;

    // 0 when the keys were imported; 1 when the command is refused; otherwise the import's
    // non-zero result.
    int execute() override;
    // True when some parameter carries a non-empty value (the last one becomes the key
    // directory) and the deployment state is not "Installing" (any letter case).
    bool isCommandAllowed() override;

    const QString &keysDirectory() const { return m_keysDirectory; }

private:
    CVEKMetadataInterface *m_metadata;
    HIntentList m_arguments;
    QSharedPointer<CSecurityUtilityLinux> m_securityUtility;
    QString m_keysDirectory;
};
