/*
 * Supplies the plain behaviour of a command: settings, arguments and permission passed in are
 * ignored, and the activation check answers false. displayMessage is the working part, sending one
 * text to the console and to the log.
 */
#include "commandexecutor.h"

#include "global.h"
#include "logger.h"

#include <stdexcept>

CCommandExecutor::CCommandExecutor(bool silent, bool noConsole, CVEKMetadataInterface *metadataInterface)
    : m_silent(silent), m_noConsole(noConsole), m_metadataInterface(metadataInterface)
{
}

CCommandExecutor::~CCommandExecutor() = default;

void CCommandExecutor::overrideSettings(bool)
{
}

void CCommandExecutor::setArgumentList(const HIntentList &)
{
}

void CCommandExecutor::setCommandAllowed(bool)
{
}

bool CCommandExecutor::checkActivation()
{
    return false;
}

void CCommandExecutor::displayMessage(const QString &message, bool simplify, bool newline, int kind, int auditKind)
{
    if (message.isEmpty())
        return;
    const QString text = simplify ? message.simplified() : message;
    // Silent and no-console mode mute only the console; the message is still logged below.
    if (!m_silent && !m_noConsole)
        CGlobal::printToConsole(text, newline);
    // auditKind counts only for Info; errors and warnings are logged without it.
    switch (kind) {
    case MessageKind::Info:
        VEK_LOG_AUDIT(LogLevel::Info, text, auditKind);
        break;
    case MessageKind::Error:
        VEK_LOG(LogLevel::Error, text);
        break;
    case MessageKind::Warn:
        VEK_LOG(LogLevel::Warn, text);
        break;
    default:
        break;  // printed only
    }
}

bool CCommandExecutor::isCommandAllowed()
{
    throw std::runtime_error("isCommandAllowed() is not implemented");
}
