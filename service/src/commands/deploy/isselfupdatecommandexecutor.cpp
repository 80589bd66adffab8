/*
 * Tells the caller whether the stored IsSelfUpdate flag is set, by displaying "yes" or "no". The
 * flag is only read here; finishing a deployment or self-update resets it.
 */
#include "isselfupdatecommandexecutor.h"

#include "constants.h"
#include "vekmetadatainterface.h"

CIsSelfUpdateCommandExecutor::CIsSelfUpdateCommandExecutor(bool silent, bool noConsole,
                                                           CVEKMetadataInterface *metadataInterface)
    : CCommandExecutor(silent, noConsole, metadataInterface)
{
}

CIsSelfUpdateCommandExecutor::~CIsSelfUpdateCommandExecutor() = default;

bool CIsSelfUpdateCommandExecutor::isCommandAllowed()
{
    return true;
}

int CIsSelfUpdateCommandExecutor::execute()
{
    if (!isCommandAllowed())
        return 1;
    const bool selfUpdate = m_metadataInterface->getBool(AGENT_NAMESPACE, QStringLiteral("IsSelfUpdate"));
    displayMessage(selfUpdate ? QStringLiteral("yes") : QStringLiteral("no"), true, true, MessageKind::Info, 0);
    // The result is 1 for both answers, so the answer must be taken from the displayed text.
    return 1;
}
