#pragma once
// CVELMQueuedUpdateExecutor: works through the controller's update task queue. While the
// controller's queue drives updates, the factory builds it for DEPLOY, DEPLOYREBOOT,
// DEPLOYFINISH and the internal queued-update command; each command gets a new executor, so
// flags and status never carry over.
//
// execute calls isCommandAllowed first; it reads settings via the metadata interface and does
// not catch what that throws.
//
// All item updates go through the single patch object (members and marker: updatetaskpatch.h).
// deployTaskComponent installs one ApplyUpdate item's component and puts the outcome in the
// patch; the result operations look at what other updaters wrote; the reset operations decide
// on reboots and keep the boot time in the agent namespace's LastBootUptime (see boottime.h).
#include <QDateTime>
#include <QSharedPointer>
#include <QString>

#include "commandexecutor.h"
#include "hintent.h"

class CClearStagingDirectoryCommandExecutor;
class CInstall;
class CMOXAdapter;
class CRebootCommandExecutor;
class CSecurityUtility;
class CVELMUpdateTask;

// The command of a queue item, read from the record's "command" text (any letter case).
namespace UpdateTaskCommand {
enum EUpdateTaskCommand : int {
    ApplyUpdate = 0,
    ResetServer = 1,
    ResetBmc = 2,
    HardPowerCycle = 3,
    Wait = 4,
    Other = 5,  // any other text, the empty text included
};
}  // namespace UpdateTaskCommand

// Codes of the message-ID space without a message name that the run uses.
namespace QueuedRunCode {
enum EQueuedRunCode : int {
    AdmissionRefused = 15,  // not admitted, no deployment engine running
    ItemExpired = 93,       // checkTaskSchedule: "Expire" has passed
    ItemDue = 94,           // checkTaskSchedule: the item may start
    ItemNotYetDue = 95,     // checkTaskSchedule: "StartAfter" has not come
    ItemException = 96,     // the item ended in "Exception"
};
}  // namespace QueuedRunCode

class CVELMQueuedUpdateExecutor : public CCommandExecutor
{
public:
    // The adapter is borrowed (the application owns it); the three shared objects are held
    // for the executor's life. `returnCode` is the text of an integer or empty (the command
    // parameter "vekreturncode"). Performs no I/O.
    CVELMQueuedUpdateExecutor(bool silent, bool noConsole, CVEKMetadataInterface *metadataInterface,
                              CMOXAdapter *moxAdapter,
                              const QSharedPointer<CClearStagingDirectoryCommandExecutor> &clearStagingExecutor,
                              const QSharedPointer<CRebootCommandExecutor> &rebootExecutor,
                              const QSharedPointer<CSecurityUtility> &securityUtility, bool rebootAllowed,
                              bool deploymentImageMode, const QString &returnCode);
    // Deletes the task-queue accessor, then the installer, then releases the other members in
    // reverse order of declaration.
    ~CVELMQueuedUpdateExecutor() override;

    // One run over the controller's update task queue, holding the workflow lock: admission,
    // preparation, the walk over the members item by item, and the end of the run (sync,
    // reset decision, MessageID of the settings). 15, 50 or 1 when not admitted, the
    // clear-staging executor's code, 0 for an empty queue, else the code the last step left.
    int execute() override;
    // "ApplyUpdate", "ResetServer", "ResetBmc", "HardPowerCycle", "Wait" (any case) to 0 ... 4;
    // 5 for any other text.
    static int toUpdateTaskCommand(const QString &command);
    // 93 when the item's "Expire" lies before the controller's time, else 95 when its
    // "StartAfter" lies after it, else 94. An empty text takes no part.
    int checkTaskSchedule(const HSharedPtr &item);
    // The agent's IsSelfUpdate setting; the item is not looked at.
    bool isSelfUpdate(const HSharedPtr &item);
    // Whether a stop of the service has been requested (signals 10 and 15).
    static bool isStopRequested();
    // Whether the environment, the operation mode, the deployment engine and the request state
    // let a queued deploy start; each refusal is shown and answers false.
    bool isCommandAllowed() override;

    // Slot 6: whether a reboot (ACTIVATE) may go ahead in the queued-update mode.
    bool checkActivation() override;

    // Reads StagingDirectory of the agent namespace into the executor, as a run does first.
    void loadStagingDirectory();

    // ---- Deploying one queued component ----------------------------------------------------
    // Applies the repository component of one ApplyUpdate item (the record's "component"):
    // 96 when the item ends in "Exception" (the patch says why), 0 when the agent's own
    // package is already current, otherwise the installer's result.
    int deployTaskComponent(const HSharedPtr &item);
    // Whether the record's "updatableby" names this agent ("RuntimeAgent" or "DORN/VEK", any
    // case); false for a null record.
    static bool isUpdatableByAgent(const HSharedPtr &record);
    // Whether `available` is newer than `installed` by their first three "."-separated pieces
    // read as decimal numbers (a missing or non-numeric piece counts as 0).
    static bool isUpgradeAllowed(const QString &available, const QString &installed);
    // Writes the configuration file that a decoded configuration object describes, inside the
    // staging directory (see componentconfigurationfile.h); true when written.
    bool writeComponentConfigurationFile(const HSharedPtr &configuration);
    // The item's execution time-out in seconds: "executiontimeoutminutes" times 60 when that
    // is above 0, at most the bound of controller times (controllertime.h), else 3600.
    static int executionTimeoutSeconds(const HSharedPtr &item);
    // The same in milliseconds (64 bits): the time limit of the item's deployment.
    static qint64 executionTimeoutMs(const HSharedPtr &item);
    static constexpr int kDefaultExecutionTimeoutSeconds = 3600;

    // ---- Task-item results ------------------------------------------------------------------
    // Fills the patch for an item that this agent took and never finished: 96 with "Exception"
    // / "UpdateFailed" when its result log begins with the agent marker, else 1 (patch empty).
    int setTaskException(HSharedPtr &item);
    // "Exception" for 96, "Complete" for every other code.
    static void taskStateForReturnCode(int returnCode, QString &state);
    // Whether the item's recorded result is a failure / asks for a restart of the server; false
    // for an item without a result.
    bool resultIndicatesFailure(const HSharedPtr &item);
    bool resultRequiresSystemReset(const HSharedPtr &item);
    // Polls the item every 30 s until it has finished (0) or the wait gives up (1): one hour
    // from the start, or 300 s after the first 404 until a good read brings the hour back.
    int waitForTaskCompletion(const QString &itemUri);
    // The last 2048 bytes of the UTF-8 text, starting on a character boundary, up to the
    // first NUL.
    static QString truncateResultLog(const QString &text);
    // Fills the patch for the item of the agent's own update when the agent runs again after
    // installing itself; always 0.
    int recordTaskResult(HSharedPtr &item);

    // ---- Reset requests and reboot detection ----------------------------------------------
    // Resets the server through the reboot executor (its result), or refuses (1).
    int requestServerReset(bool explicitReset);
    // Whether the server has booted since the boot time recorded in LastBootUptime.
    bool isRebootPerformed();
    // Whether the record's "updatableby" holds exactly one entry, "Uefi" (any case).
    static bool isUpdatableByUefi(HSharedPtr record);

    CMOXAdapter *moxAdapter() const { return m_moxAdapter; }
    const QSharedPointer<CClearStagingDirectoryCommandExecutor> &clearStagingExecutor() const
    {
        return m_clearStagingExecutor;
    }
    const QSharedPointer<CRebootCommandExecutor> &rebootExecutor() const { return m_rebootExecutor; }
    CVELMUpdateTask *updateTask() const { return m_updateTask; }
    CInstall *installer() const { return m_installer; }
    const HSharedPtr &updateTaskPatch() const { return m_updateTaskPatch; }
    const QSharedPointer<CSecurityUtility> &securityUtility() const { return m_securityUtility; }
    const QString &stagingDirectory() const { return m_stagingDirectory; }
    bool rebootAllowed() const { return m_rebootAllowed; }
    bool cumulativeReboot() const { return m_cumulativeReboot; }
    bool cumulativeFailure() const { return m_cumulativeFailure; }
    bool deploymentImageMode() const { return m_deploymentImageMode; }
    const QString &returnCode() const { return m_returnCode; }
    int queuedUpdateStatus() const { return m_queuedUpdateStatus; }

private:
    // The locals of one walk over the queue.
    struct Run
    {
        int resultCode = 0;
        bool started = false;      // an item this agent took has been marked with its outcome
        bool resetSeen = false;    // a requested reset has been found done
        bool firmwareStop = false; // the walk stopped at a due item of the server firmware
        bool interrupted = false;  // a stop request cut the walk short
    };
    // What one item's step does to the walk.
    enum class Next { GoOn, GoOnQuietly, Stop, StopAfterLines };

    int runQueue();
    Next dispatch(Run &run, const QString &uri, HSharedPtr &item, int readCode);
    Next pendingOwned(Run &run, const QString &uri, HSharedPtr &item);
    Next pendingOther(Run &run, const QString &uri, HSharedPtr &item);
    Next inProgressOwned(Run &run, const QString &uri, HSharedPtr &item);
    void completeItem(Run &run, HSharedPtr &item);
    // The ResetServer step of an item the agent took: Complete, the reset, its result.
    int resetServerItem(const QString &uri);
    // Sleeps `ms` (64 bits) in slices, ending early on a stop request: false when stopped.
    static bool sleepUnlessStopped(qint64 ms);
    // The Wait step: sleeps the item's wait time less `elapsedMs`, no later than its
    // "Expire"; then Complete / Success in the patch. False when a stop cut it short.
    bool waitItem(const HSharedPtr &item, qint64 elapsedMs);
    // Sends the patch; logs a refusal. The sending's code.
    int sendPatch(const QString &uri);
    void cumulativeLines() const;
    // The end of the run: sync, the reset decision (the reset itself only when
    // `resetAllowed`), MessageID.
    void endOfRun(Run &run, bool resetAllowed);
    // An item this agent took whose work a stop cut short: left as the controller holds it
    // (InProgress, nothing sent), for a later run to resume; the walk counts as interrupted.
    void leaveItemForLaterRun(Run &run);
    // Shows the run in progress in the settings' MessageID, only for the host administrator's
    // request (the central manager keeps its own).
    void markRunInProgress();
    // Whether the server booted since the boot time recorded before this run (or, when the
    // run recorded one itself, since that one).
    bool rebootSeenSinceRecorded();
    // Hands an audit event to the logger when there is one (both destinations, kind 1).
    static void recordEvent(const QString &message, int code = 0, const QString &source = QString(),
                            bool installResult = false);
    // Sets the patch's State and a new Result with `messageId`.
    void setOutcome(const QString &state, const QString &messageId);
    // The record's result MessageId after logging the record; `found` false without a result.
    QString recordedResult(const HSharedPtr &item, bool &found);
    // Writes the current boot time (empty when unreadable) to LastBootUptime; the time read.
    QDateTime recordBootTime();
    // The installer's code for a failed step of deployTaskComponent, with the patch's outcome.
    int refuseItem(const QString &messageId);

    CMOXAdapter *m_moxAdapter;  // borrowed; handed to m_updateTask
    QSharedPointer<CClearStagingDirectoryCommandExecutor> m_clearStagingExecutor;
    QSharedPointer<CRebootCommandExecutor> m_rebootExecutor;
    CVELMUpdateTask *m_updateTask;  // owned
    QString m_stagingDirectory;
    bool m_rebootAllowed;
    bool m_cumulativeReboot;
    bool m_cumulativeFailure;
    bool m_itemFailed = false;  // an item this run worked on or waited for ended failed
    bool m_deploymentImageMode;
    QString m_returnCode;
    CInstall *m_installer;  // owned
    HSharedPtr m_updateTaskPatch;  // the update written to the item in hand
    QSharedPointer<CSecurityUtility> m_securityUtility;
    int m_queuedUpdateStatus;  // 1: no status yet; else the message ID the run ends with
    QString m_bootTimeBeforeRun;  // LastBootUptime as the run found it, before it wrote "None"
};
