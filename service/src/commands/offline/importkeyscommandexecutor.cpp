/*
 * Imports public keys from a directory that the command's parameters name. execute() first asks
 * isCommandAllowed(), which not only decides but also stores the directory in m_keysDirectory, so
 * the import depends on that check having run. The work itself is left to the shared security
 * utility, whose result code decides the closing message and the command's result.
 */
#include "importkeyscommandexecutor.h"

#include "constants.h"
#include "executorsupport.h"
#include "securityutilitylinux.h"
#include "vekmetadatainterface.h"

CImportKeysCommandExecutor::CImportKeysCommandExecutor(bool silent, bool noConsole,
                                                       CVEKMetadataInterface *metadataInterface,
                                                       CMOXInterface *moxInterface,
                                                       const QSharedPointer<CSecurityUtilityLinux> &securityUtility,
                                                       const HIntentList &parameters)
    : CCommandExecutor(silent, noConsole, metadataInterface),
      m_metadata(metadataInterface),
      m_arguments(parameters),
      m_securityUtility(securityUtility)
{
    Q_UNUSED(moxInterface)
}

CImportKeysCommandExecutor::~CImportKeysCommandExecutor() = default;

bool CImportKeysCommandExecutor::isCommandAllowed()
{
    bool allowed = false;
    // Parameter names are not looked at: a later non-empty value replaces an earlier one. With the
    // values "/a", "" and "/b" the directory ends as "/b".
    for (const HSharedPtr &parameter : m_arguments) {
        if (!parameter)
            continue;
        const QString value = parameter->getString(QStringLiteral("parameter_value"));
        if (!value.isEmpty()) {
            m_keysDirectory = value;
            allowed = true;
        }
    }
    // Without a metadata interface the status is empty, so the state check below does not refuse.
    const QString status = m_metadata ? m_metadata->getString(SETTINGS_NAMESPACE, QStringLiteral("RequestStatus"))
                                      : QString();
    if (ExecutorSupport::sameText(status, QStringLiteral("Installing"))) {
        displayMessage(QStringLiteral("The Import of public keys has failed since the status is Installing."), true,
                       true, MessageKind::Info, 0);
        // The state overrules a usable directory; m_keysDirectory keeps the value found above
        // although the command is refused.
        allowed = false;
    }
    return allowed;
}

int CImportKeysCommandExecutor::execute()
{
    if (!isCommandAllowed() || !m_securityUtility) {
        displayMessage(QStringLiteral("The Import of public keys has failed. The command was not structured correctly."),
                       true, true, MessageKind::Info, 0);
        return 1;
    }
    const int result = m_securityUtility->importPublicKeys(m_keysDirectory);
    if (result == 0) {
        displayMessage(QStringLiteral("The Import of the public keys has been successfully done."), true, true,
                       MessageKind::Info, 0);
        return 0;
    }
    displayMessage(QStringLiteral("The Import of public keys has failed. Check Logs for more details."), true, true,
                   MessageKind::Info, 0);
    // The import's own code is passed on, so the result here can differ from the 1 of a refusal.
    return result;
}
