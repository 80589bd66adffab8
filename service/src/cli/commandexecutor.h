#pragma once
// Base class of all executors. An executor performs one command-line command (STAGE, SET,
// ...) or one step of an automatic service mode. The factory returns it as a
// CCommandExecutorSharedPtr; callers run execute() a single time and then drop it.
#include "hintent.h"

#include <QList>
#include <QSharedPointer>
#include <QString>
#include <QStringList>

#include "vekmetadatainterface.h"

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

    // ---- Status reporting (commandexecutorstatus.cpp) -------------------------------------
    // Records a status change in the settings namespace and hands it on to the central
    // manager: MessageID (the name of `code`), RequestStatus (`status`), AdditionalMessageIDs
    // (`ids`, `argLists` and `dornMessageId`), UpdateSubOperationAllowed "Ignore" for a final
    // state, InstallOrStageOccurredViaMode for "Staging", "Installing" and "Activated".
    // `ids` and `argLists` receive the numbers and argument lists of the missed-schedule and
    // failed-dependency rules. Returns the hand-over's code (0 success, 17 request changed);
    // `code` itself when it has no name; 1 when the MessageID or RequestStatus write failed.
    int setStatusFromReturnCode(const QString &status, int code, QList<int> &ids, bool ignoreDependenciesWhenActivated,
                                QList<QStringList> &argLists, const QString &dornMessageId);
    // setStatusFromReturnCode without additional message IDs: the request state and the
    // message ID of its outcome.
    int recordRequestStatus(const QString &status, int code);
    // After the record of a running state `state` ("Installing", "Staging") whose result is
    // `recorded`: true when the controller holds it; a write failure (1) then counts as done,
    // since only the run makes the state true. Otherwise what the record left waiting since
    // `before` is given up, the console says that the controller did not take it, or that
    // it could not be told, and why nothing started (`notStarted`), and false is returned.
    bool confirmRunningRecord(const CVEKMetadataInterface::MemberSnapshot &before, const QString &state,
                              int &recorded, const QString &notStarted);
    // Progress during a long operation: one additional message ID with its argument text
    // (split at "," when `splitArguments`); RequestStatus and MessageID stay.
    void setGranularStatus(int messageNumber, const QString &argumentText, bool splitArguments);
    // Writes the additional message IDs alone and hands the settings on. 0 success, 1 nothing
    // to do or the write failed, 17 request changed, another code of the hand-over.
    int syncSettingsToPLNamespace(const QList<int> &ids);
    // The ten-entry additional-message list: the controller's last error ID, the engine's ID,
    // then `ids` (with the argument list of the same position), then empty entries.
    HIntentList appendAdditionalMessageId(const QList<int> &ids, const QList<QStringList> &argLists,
                                          const QString &dornMessageId);

    bool m_silent;                               // runs inside the service: no console output
    bool m_noConsole;                            // no console output, nothing else
    CVEKMetadataInterface *m_metadataInterface;  // the application's, not owned
};

using CCommandExecutorSharedPtr = QSharedPointer<CCommandExecutor>;
