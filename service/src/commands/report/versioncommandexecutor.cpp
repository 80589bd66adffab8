#include "versioncommandexecutor.h"

#include "constants.h"

CVersionCommandExecutor::CVersionCommandExecutor(bool silent, bool noConsole, CVEKMetadataInterface *metadataInterface,
                                                 bool shortForm)
    : CCommandExecutor(silent, noConsole, metadataInterface), m_shortForm(shortForm)
{
}

CVersionCommandExecutor::~CVersionCommandExecutor() = default;

QString CVersionCommandExecutor::productName()
{
    return QStringLiteral("Integrated Tessara Tools");
}

QString CVersionCommandExecutor::copyrightLine()
{
    return QStringLiteral("Copyright (c) 2026 Tessara. All rights reserved.");
}

int CVersionCommandExecutor::execute()
{
    isCommandAllowed();  // allowed in every state
    if (m_shortForm) {
        displayMessage(VEK_RELEASE_VERSION_DOTTED, true, true, MessageKind::Info, 0);
        return 0;
    }
    displayMessage(copyrightLine(), true, true, MessageKind::Info, 0);
    // The two-argument arg() fills both places in one pass, so a place marker inside the product
    // name would not be replaced.
    displayMessage(QStringLiteral("%1 version %2").arg(productName(), VEK_RELEASE_VERSION_DOTTED), true, true,
                   MessageKind::Info, 0);
    return 0;
}

bool CVersionCommandExecutor::isCommandAllowed()
{
    return true;
}
