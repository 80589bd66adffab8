#pragma once
// CReport: the agent's text report, printed or written to a results file. First come label
// lines (manager, task and deployment state, baseline, mode and options, schedule, advice,
// controller security), optionally followed by an inventory of the last stage or deploy.
//
// report.cpp: the writer, label lines and report selection; reportstatus.cpp: the status
// block and advice; reportinventory.cpp: the inventory and the message registries.
//
// Use an object for a single generateReport call. Namespaces come through the metadata
// interface (the controller's via its read-once cache); a registry file is read once at most.
#include "hintent.h"

#include <QFile>
#include <QHash>
#include <QString>
#include <QStringList>

class CVEKMetadataInterface;

class CReport
{
public:
    // The metadata interface is borrowed. With `writeToFile` the output path is opened for
    // writing at once (an existing file is truncated); when it cannot be opened, the report
    // still runs and logs but writes no line.
    CReport(CVEKMetadataInterface *metadataInterface, const QString &outputPath, bool writeToFile);
    ~CReport();
    CReport(const CReport &) = delete;
    CReport &operator=(const CReport &) = delete;

    // "vek_deploy_results.txt" in the folder "logs" of the log directory, where the deploy
    // workflows have their report written.
    static QString resultsFilePath();

    // The status block, then (outside the controller-queued update mode) the inventory report
    // that the request status calls for.
    void generateReport(bool deploymentImageMode);

    // ---- Lines ---------------------------------------------------------------------------
    void writeLine(const QString &line);
    // The label line of `label` with its value from the status label table.
    void printStatusLabel(const QString &label);
    void writePaddedLine(const QString &label, const QString &value);
    // "%1: %2": the label left-aligned in 40 characters filled with ".", the value
    // left-aligned in 40 characters filled with blanks; longer texts are never cut.
    static QString labelLine(const QString &label, const QString &value);

    // ---- The status block (reportstatus.cpp) ---------------------------------------------
    void buildStatusReport(bool deploymentImageMode);
    void printStatusLabels();
    // The advice for the request status into `advice`: false when decided (it may stay
    // empty); true when it had to come from a registry that has no text for it.
    bool getUserActionNeeded(bool deploymentImageMode, QString &advice);

    // ---- The inventory report and the registries (reportinventory.cpp) --------------------
    bool readSystemInventory(bool deploymentBased);
    void buildInventoryReport(bool deploymentBased);
    void printComponentSection(const QString &title, const HIntentList &components, bool deploymentBased);
    static void splitComponentsByType(const HIntentList &components, HIntentList &softwareAndDriver,
                                      HIntentList &firmware);
    // The registry text of a message name: its Resolution, or with `withMessage` its Message
    // (followed by the Resolution unless that is "None"); empty when it cannot be found.
    QString getMessageResolution(const QString &messageName, bool withMessage, bool fromEngineRegistry);

    // ---- Pure rules, shared with the STATUS command and the fuzz targets -------------------
    // The text of a registry document (a "Messages" object of message objects): 0 and the
    // text, or 1 no JSON object, 2 no "Messages", 3 no entry of that name.
    enum RegistryLookup : int { RegistryFound = 0, RegistryNotJson = 1, RegistryNoMessages = 2, RegistryNoEntry = 3 };
    static int lookUpResolution(const HSharedPtr &registry, const QString &messageName, bool withMessage,
                                QString &text);
    // Each argument in order replaces every occurrence of the lowest-numbered %n (1 to 99)
    // not yet replaced, in one pass over `text`: what an argument brings in is never filled
    // again. Placeholders without an argument, and arguments without a placeholder, are left.
    static QString fillPlaceholders(const QString &text, const QStringList &arguments);
    // The "Scheduled Status" text of a schedule status: a "Waiting" status (any case) with the
    // whole minutes from the controller's time to the scheduled time (ISO 8601; a time that
    // does not parse counts 0), any other status unchanged.
    static QString scheduleStatusText(const QString &status, const QString &scheduledTime,
                                      const QString &controllerTime);
    // How a task entry without TaskResults counts.
    enum class MissingResults { ClearsState, KeepsState };
    // The TaskState of the last "BIOS" and of the last "STORAGE" entry (types in any case) of
    // a task list; entries without Properties, BaselineSettings or Type are skipped.
    static void readTaskStates(const HIntentList &tasks, MissingResults missing, QString &biosState,
                               QString &storageState);
    // "Bios:%1; LocalStorage:%2; " with "N/A" for an empty state (`notAvailable`).
    static QString taskStatusPrefix(const QString &biosState, const QString &storageState,
                                    const QString &notAvailable);

    // The status label table and the inventory snapshot, for the tests.
    HSharedPtr statusLabels() const { return m_statusLabels; }
    HSharedPtr inventorySnapshot() const { return m_inventory; }
    QString requestStatus() const { return m_requestStatus; }

private:
    void initStatusLabels();
    // The full message ID of an own entry ("VEK" or "TALVVEK" first) or not, and its name.
    static void splitMessageId(const QString &messageId, bool &own, QString &name);
    // The failure advice from AdditionalMessageIDs, else from MessageID: false when set.
    bool failureAdvice(QString &advice);
    // The advice for "Staging" or "Installing": the wait while a process holds the workflow
    // lock (or, for a deploy, the engine still runs); otherwise that the operation was
    // interrupted and what ends it: the service's next cycle while the service runs, else
    // the command that runs the repair.
    QString operationAdvice(bool deploy);
    // What leads on from "StageFailed" or "InstallFailed" for the requestor, the mode and
    // whether the service runs.
    static QString leadOnFromFailure(const QString &requestor, const QString &mode, bool serviceRunning);
    void setCurrentOperationStatus();
    void setSecurityLabels();
    // The registry document of a file, read and parsed once per object (null when it cannot
    // be, logged once).
    HSharedPtr registry(const QString &path);
    QString stagingDirectory();

    CVEKMetadataInterface *m_metadataInterface;
    HSharedPtr m_statusLabels;
    HSharedPtr m_inventory;
    QString m_requestStatus;
    QString m_outputPath;
    bool m_writeToFile;
    QFile m_outputFile;
    QHash<QString, HSharedPtr> m_registries;
};
