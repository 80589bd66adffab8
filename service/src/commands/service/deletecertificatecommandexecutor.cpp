/*
 * Removes the stored client certificate through the controller adapter, under the same state rule
 * as the credentials command. execute() touches the record only after isCommandAllowed() agreed,
 * and reports the outcome in one line.
 */
#include "deletecertificatecommandexecutor.h"

#include "clearvelmcredscommandexecutor.h"
#include "moxadapter.h"

CDeleteCertificateCommandExecutor::CDeleteCertificateCommandExecutor(bool silent, bool noConsole,
                                                                     CVEKMetadataInterface *metadataInterface,
                                                                     CMOXAdapter *moxAdapter)
    : CCommandExecutor(silent, noConsole, metadataInterface), m_adapter(moxAdapter)
{
}

CDeleteCertificateCommandExecutor::~CDeleteCertificateCommandExecutor() = default;

bool CDeleteCertificateCommandExecutor::isCommandAllowed()
{
    // Passing *this makes the refusal appear as this command's own message; only its closing words
    // differ from those of the credentials command.
    return CClearVELMCredsCommandExecutor::clearAllowed(*this, m_metadataInterface,
                                                        QStringLiteral("Velm certificates cannot be cleared in this state"));
}

int CDeleteCertificateCommandExecutor::execute()
{
    if (!isCommandAllowed())
        return 1;
    // The adapter does the removal here, while the credentials command goes through the metadata
    // interface.
    if (m_adapter->removeVelmCertificate() != 0) {
        displayMessage(QStringLiteral("Unable to remove Velm certificate details from database."), true, true,
                       MessageKind::Info, 0);
        return 1;
    }
    displayMessage(QStringLiteral("Removed Velm certificate details from database."), true, true, MessageKind::Info, 0);
    return 0;
}
