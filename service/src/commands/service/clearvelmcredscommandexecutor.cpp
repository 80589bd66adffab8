/*
 * Removes the stored controller credentials unless a deployment is in progress. execute() asks
 * isCommandAllowed() first, which hands the decision to the static clearAllowed(). That rule is
 * shared with the certificate command, so a change to its list of states affects both.
 */
#include "clearvelmcredscommandexecutor.h"

#include "constants.h"
#include "executorsupport.h"
#include "vekmetadatainterface.h"

CClearVELMCredsCommandExecutor::CClearVELMCredsCommandExecutor(bool silent, bool noConsole,
                                                               CVEKMetadataInterface *metadataInterface)
    : CCommandExecutor(silent, noConsole, metadataInterface)
{
}

CClearVELMCredsCommandExecutor::~CClearVELMCredsCommandExecutor() = default;

// The executor is passed in so that the refusal is shown through the calling command and not
// through this class.
bool CClearVELMCredsCommandExecutor::clearAllowed(CCommandExecutor &executor,
                                                  CVEKMetadataInterface *metadataInterface, const QString &refusal)
{
    const QString status = metadataInterface->getString(SETTINGS_NAMESPACE, QStringLiteral("RequestStatus"));
    for (const char *busy : {"Staging", "Installing", "Activating"}) {
        if (ExecutorSupport::sameText(status, QLatin1String(busy))) {
            // The message shows the status as it is stored: "installing" matches and appears in
            // lower case.
            executor.displayMessage(QStringLiteral("Current deploy status is %1. ").arg(status) + refusal, true, true,
                                    MessageKind::Info, 0);
            return false;
        }
    }
    // An empty or unlisted status does not block the removal.
    return true;
}

bool CClearVELMCredsCommandExecutor::isCommandAllowed()
{
    return clearAllowed(*this, m_metadataInterface, QStringLiteral("Velm credentials cannot be cleared in this state"));
}

int CClearVELMCredsCommandExecutor::execute()
{
    if (!isCommandAllowed())
        return 1;
    // Whatever non-zero code the removal gives, the command answers 1.
    if (m_metadataInterface->clearVelmCredentials() != 0) {
        displayMessage(QStringLiteral("Unable to remove Velm credentials from database."), true, true,
                       MessageKind::Info, 0);
        return 1;
    }
    displayMessage(QStringLiteral("Removed Velm credentials from database."), true, true, MessageKind::Info, 0);
    return 0;
}
