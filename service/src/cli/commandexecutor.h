#pragma once
// The base of every command executor: the object that carries out one command of the
// command line (STAGE, SET, ...) or one step of the service's automatic modes. The executor
// factory builds executors and hands them over in a CCommandExecutorSharedPtr; the caller
// runs execute() once and releases the pointer.
#include "hintent.h"

#include <QSharedPointer>
#include <QString>

class CVEKMetadataInterface;

// The kinds of displayMessage. They are not the logger's level numbers: ERROR is 1 and WARN
// is 2 here.
namespace MessageKind {
enum EMessageKind : int {
    Info = 0,   // printed, logged at INFO with the caller's audit kind
    Error = 1,  // printed, logged at ERROR (audit kind 0)
    Warn = 2,   // printed, logged at WARN (audit kind 0)
    Text = 3,   // printed only (long texts such as the help text); any other kind acts the same
};
}  // namespace MessageKind

class CCommandExecutor
{
public:
    virtual ~CCommandExecutor();
    CCommandExecutor(const CCommandExecutor &) = delete;
    CCommandExecutor &operator=(const CCommandExecutor &) = delete;

    // Runs the command: 0 or 34 ("Success") on success, another message number otherwise.
    virtual int execute() = 0;
    // Hooks called only on the executors that override them; here they change nothing.
    virtual void overrideSettings(bool overrideMode);
    virtual void setArgumentList(const HIntentList &parameters);
    virtual void setCommandAllowed(bool allowed);
    virtual bool checkActivation();
    // The one way an executor writes to the user. An empty message does nothing. The text
    // (white space simplified when `simplify`) is printed unless the executor is silent or
    // has no console, then logged by `kind` (see MessageKind).
    virtual void displayMessage(const QString &message, bool simplify, bool newline, int kind, int auditKind);
    // Whether the command may run in the current state. Executors with a state rule override
    // it and ask it at the start of execute(); the base throws std::runtime_error.
    virtual bool isCommandAllowed();

    bool isSilent() const { return m_silent; }
    bool hasNoConsole() const { return m_noConsole; }
    CVEKMetadataInterface *metadataInterface() const { return m_metadataInterface; }

protected:
    // Every executor takes silent and noConsole first and the metadata interface (not owned).
    CCommandExecutor(bool silent, bool noConsole, CVEKMetadataInterface *metadataInterface);

    bool m_silent;                               // runs inside the service: no console output
    bool m_noConsole;                            // no console output, nothing else
    CVEKMetadataInterface *m_metadataInterface;  // the application's, not owned
};

using CCommandExecutorSharedPtr = QSharedPointer<CCommandExecutor>;
