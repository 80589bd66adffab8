#pragma once
// SET: applies key=value settings to the agent namespace (TALVVEK) and the agent settings
// (Settings). The factory builds one for SET on the command line and one inside each
// configuration import, which hands it the imported entries with setArgumentList.
//
// One execute() reads both namespaces once into copies, walks the parameters in order (state
// rule, baseline URI form, then the key's setter, which changes only a copy and appends its
// texts to one of two message buffers), shows the buffers and writes back in a fixed order:
//   1. the settings copy, then "Pending" as RequestStatus when a new baseline asks for it;
//   2. the agent copy;
//   3. after a successful agent write: the previous staging directory removed (only when it
//      passes the staging directory check), ServiceState on an ESXi 7.0.0 host, and the
//      REGISTER or DEREGISTER executor when the mode change asks for one;
//   4. for a new baseline, "OS Administrator" as OperationRequestor and DirectDeploy false;
//   5. the settings backup when the writes succeeded.
// The state rules look at the stored state, which only the write-back changes; it is read
// once per execute().
//
// A key that is refused (by its state rule, its value or its setter) is named in one line
// after the walk ("Settings not applied: ..."), and the result says so (15 or 16) once the
// keys that passed are written: SET never ends with 0 while a key it was given did not take
// effect. An import that counts a partly applied file as imported asks onlyKeysRefused().
//
// The texts that follow a new baseline speak of the mode the run leaves, and they are shown
// once the write-back has recorded the "Pending" request: when the controller refuses that
// record the result is its code; when it has not taken it yet (no answer, a server error) the
// command says that the request waits here for the next synchronisation.
#include "commandexecutor.h"
#include "hintent.h"

#include <QString>
#include <QStringList>

class CTALVToolsNS;
class CTALVToolsSettingsNS;

class CSetCommandExecutor : public CCommandExecutor
{
public:
    // The three executors are held for the executor's life; `import` is set when the executor
    // applies an imported settings file.
    CSetCommandExecutor(bool silent, bool noConsole, CVEKMetadataInterface *metadataInterface,
                        const HIntentList &parameters, const CCommandExecutorSharedPtr &registerExecutor,
                        const CCommandExecutorSharedPtr &deregisterExecutor,
                        const CCommandExecutorSharedPtr &backupExportExecutor, bool import);
    ~CSetCommandExecutor() override;

    // 0 when every key took effect; the code of a failed namespace write; the failing result
    // of REGISTER or DEREGISTER; the controller's code when it refused the "Pending" request
    // of a new baseline; else, when a key was refused, 15 (the first refusal was a state
    // rule's) or 16 (a value that could not be applied). Never 34.
    int execute() override;
    // After execute(): the key words it refused, in parameter order.
    const QStringList &refusedKeys() const { return m_refusedKeys; }
    // After execute(): its non-zero result comes from refused keys alone; the keys that
    // passed were written.
    bool onlyKeysRefused() const { return m_onlyKeysRefused; }
    // Replaces the parameter objects ("parameter_index", "parameter_value").
    void setArgumentList(const HIntentList &parameters) override;

    // Whether key `setKey` with `value` may be applied in the stored state; shows the rule's
    // refusal where it has a text.
    bool isKeyAllowedInState(int setKey, const QString &value);
    // Whether the stored mode may change to `newMode` in the stored state.
    bool isModeChangeAllowed(const QString &newMode);
    // True for every key but BASELINEURI, which must be "None" or an http(s) URI of an ".iso".
    static bool validateBaselineUri(int setKey, const QString &value);

    bool isImport() const { return m_isImport; }
    const CCommandExecutorSharedPtr &registerExecutor() const { return m_registerExecutor; }
    const CCommandExecutorSharedPtr &deregisterExecutor() const { return m_deregisterExecutor; }
    const CCommandExecutorSharedPtr &backupExportExecutor() const { return m_backupExportExecutor; }

private:
    // The stored values the rules and setters look at, read once per execute().
    struct StoredState
    {
        QString requestStatus;
        QString operationRequestor;
        QString mode;
        QString serviceState;
        bool isSelfUpdate = false;
        bool enableVelmQueuedUpdates = false;
    };
    // What one execute() collects on its walk.
    struct Run
    {
        QString settingsMessages;
        QString agentMessages;
        bool agentChanged = false;
        bool settingsChanged = false;
        bool modeApplied = false;
        bool pending = false;
        bool stagingMoved = false;
        bool restage = false;  // the staged content could not be moved: the request is staged again
        bool registerService = false;
        bool unregisterService = false;
        QString previousStagingDirectory;
        int refusal = 0;  // the first refused key's code, 15 or 16
        QStringList refusedKeys;
    };

    void readStoredState();
    const StoredState &stored();
    bool isTier10OrHigher() const;
    // Applies one accepted key to the copies: false when its setter refused the value.
    bool applyKey(int setKey, const QString &value, CTALVToolsNS &agent, CTALVToolsSettingsNS &settings, Run &run);
    int writeBack(CTALVToolsNS &agent, CTALVToolsSettingsNS &settings, Run &run);
    // Whether a local document holds what the controller has not taken (the whole document
    // not synchronised, or members of it waiting).
    static bool heldBackLocally(const CHIntent &document);
    // The console lines of a write the controller did not take: the value waits here for the
    // next synchronisation (first the unreachable controller's line, when that was why).
    void tellKeptLocally();
    // Records "Pending" for a new baseline and says what follows: 0, or the controller's code
    // when it refused the record.
    int recordPendingBaseline(const QString &mode);
    void removePreviousStagingDirectory(const QString &previous);

    // ---- Setters (setcommandexecutorsetters.cpp): they change only the copy they get -----
    bool setPollingInterval(int minutes, CTALVToolsNS &agent, QString &messages);
    bool setStagingDirectory(const QString &previous, const QString &value, CTALVToolsNS &agent, QString &messages,
                             bool &stagingMoved, bool &restage);
    // After the agent write of a move that could not take the staged content along: the
    // request is pending again, to be staged into the new directory.
    void recordRestage();
    bool setBaselineUri(const QString &value, CTALVToolsSettingsNS &settings, QString &messages, bool &pending,
                        bool internal);
    bool setRebootOptions(const QString &action, const QString &message, int delaySeconds,
                          CTALVToolsSettingsNS &settings, QString &messages);
    bool setForceOptions(const QString &value, CTALVToolsSettingsNS &settings, QString &messages);
    bool setOptionalComponents(const QString &value, CTALVToolsSettingsNS &settings, QString &messages);
    bool setFlag(const QString &member, const QString &value, CTALVToolsSettingsNS &settings, QString &messages);
    bool setRebootAllowed(const QString &value, CTALVToolsSettingsNS &settings, QString &messages);
    bool setEnableVelmQueuedUpdates(const QString &value, CTALVToolsSettingsNS &settings, QString &messages);
    bool setStageRetryCount(int count, CTALVToolsSettingsNS &settings, QString &messages);
    bool setIsSelfUpdate(const QString &value, CTALVToolsNS &agent);
    bool setTALVDORNPid(const QString &value, CTALVToolsNS &agent);
    bool setDirectDeploy(const QString &value, CTALVToolsSettingsNS &settings);
    // A text member stored as given; `logText` (with %1) logged at INFO when not empty.
    static bool setText(CHIntent &copy, const QString &member, const QString &value, const QString &logText);

    // ---- Mode (setcommandexecutormode.cpp) -----------------------------------------------
    bool setMode(const QString &newMode, CTALVToolsNS &agent, QString &messages, bool &registerService,
                 bool &unregisterService);
    // False when the mode could not be stored (an unchanged mode is no refusal).
    bool applyMode(const QString &value, CTALVToolsNS &agent, CTALVToolsSettingsNS &settings, Run &run);
    // The staging directory rules that go beyond the plain setter (see the source).
    // `resolved` is the directory the target leads to (links followed).
    bool checkNewStagingDirectory(const QString &previous, const QString &target, QString &messages,
                                  bool &created, QString &resolved);

    CVEKMetadataInterface *m_metadata;
    HIntentList m_parameters;
    CCommandExecutorSharedPtr m_registerExecutor;
    CCommandExecutorSharedPtr m_deregisterExecutor;
    CCommandExecutorSharedPtr m_backupExportExecutor;
    bool m_isImport;
    bool m_selfUpdateSeen = false;
    StoredState m_stored;
    bool m_storedRead = false;
    QStringList m_refusedKeys;
    bool m_onlyKeysRefused = false;
};
