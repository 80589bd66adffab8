/*
 * Runs a single provider registration through the metadata interface and returns that call's
 * result unchanged, so a caller can treat 0 as success.
 */
#include "registerprovidercommandexecutor.h"

#include "logger.h"
#include "vekmetadatainterface.h"

CRegisterProviderCommandExecutor::CRegisterProviderCommandExecutor(bool silent, bool noConsole,
                                                                   CVEKMetadataInterface *metadataInterface)
    : CCommandExecutor(silent, noConsole, metadataInterface)
{
}

CRegisterProviderCommandExecutor::~CRegisterProviderCommandExecutor() = default;

bool CRegisterProviderCommandExecutor::isCommandAllowed()
{
    return true;
}

int CRegisterProviderCommandExecutor::execute()
{
    if (!isCommandAllowed())
        return 1;
    VEK_LOG(LogLevel::Info, QStringLiteral("Performing provider registration"));
    // The true argument forces the registration even when this process has already done one.
    return m_metadataInterface->ensureProviderRegistered(true);
}
