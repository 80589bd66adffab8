#include "helpcommandexecutor.h"

#include "constants.h"
#include "global.h"
#include "systempath.h"
#include "versioncommandexecutor.h"

CHelpCommandExecutor::CHelpCommandExecutor(bool silent, bool noConsole, CVEKMetadataInterface *metadataInterface)
    : CCommandExecutor(silent, noConsole, metadataInterface)
{
}

CHelpCommandExecutor::~CHelpCommandExecutor() = default;

int CHelpCommandExecutor::execute()
{
    isCommandAllowed();  // allowed in every state
    displayMessage(CVersionCommandExecutor::copyrightLine(), true, true, MessageKind::Info, 0);
    const QString path = CSystemPath::applicationDirPath() + QLatin1Char('/') + HELP_FILE;
    QString text;
    if (!CGlobal::readFileContents(&text, path)) {
        displayMessage(QStringLiteral("Failed to read the %1 content").arg(HELP_FILE), true, true, MessageKind::Info, 0);
        return 1;
    }
    // The first flag is false here, unlike for the other messages, which keeps the help text out
    // of the log.
    displayMessage(text, false, true, MessageKind::Text, 0);
    return 0;
}

bool CHelpCommandExecutor::isCommandAllowed()
{
    return true;
}
