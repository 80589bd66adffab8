#pragma once
// CONFIGURE: applies the BIOS and local-storage settings that the central manager queues in a
// task-settings namespace on the controller, while the agent runs in the deployment image.
//
// Two runs, each its own command:
// - the staging run ("stage"): the floppy image named by the tasks' SourceUri is found on the
//   host's USB mounts or brought in through the controller's virtual media, and its top-level
//   files (public keys, detached signatures) are copied into "/opt/vek/signature_files/";
// - the task run ("options=bios|localstorage"): the tasks are taken in ascending Order; each
//   pending task of a requested kind is set "Running", its script is read in chunks from the
//   controller's BLOB store, joined, verified with gpg and run by the interpreter, and the task
//   ends "Activated" ("Success") or "Failed" (the failure's message name). Every state change is
//   written back to the controller at once.
//
// Trust: the signature is checked in a keyring of the agent's own, made fresh for each check;
// a key of the floppy enters it only when its fingerprint is on the agent's shipped allow-list
// ("../data/ConfigureSigners.txt", one fingerprint a line), and only a good signature by such a
// key counts. The script is run by the interpreter at a fixed path, on exactly the file that
// was verified.
//
// The request rules and the task walk are in configurecommandexecutor.cpp, the staging run in
// configurecommandexecutormedia.cpp, the script's chunks, signature and run in
// configurecommandexecutorscript.cpp.
#include "commandexecutor.h"
#include "hintent.h"

#include <QByteArray>
#include <QMap>
#include <QPair>
#include <QString>
#include <QStringList>

#include <memory>

class CIsoMounter;
class CMOXAdapter;
class CMOXInterface;
class CVEKMetadataInterface;

class CConfigureCommandExecutor : public CCommandExecutor
{
public:
    // Task state codes of updateTaskState.
    static constexpr int StateActivated = 0;
    static constexpr int StateRunning = 1;
    static constexpr int StateFailed = 2;

    // The time limit of each gpg and cat run, and of the script's run.
    static constexpr int ToolTimeLimitMs = 120000;
    static constexpr int ScriptTimeLimitMs = 4500000;
    // The staging run's mount attempts and waits.
    static constexpr int MountAttempts = 3;
    static constexpr int MountRetryWaitMs = 60000;
    static constexpr int DismountWaitMs = 15000;

    CConfigureCommandExecutor(bool silent, bool noConsole, const HIntentList &parameters,
                              CVEKMetadataInterface *metadataInterface, CMOXInterface *moxInterface,
                              CMOXAdapter *moxAdapter, bool isDeploymentImage, bool useServerSettings);
    ~CConfigureCommandExecutor() override;

    // Runs isCommandAllowed first. 0 if everything worked, else 1 or the failing task's
    // result (the first one to fail).
    int execute() override;
    // Refuses outside the deployment image; sets the request flags from the parameters (the
    // values searched for "BIOS" and "LOCALSTORAGE", the names for "STAGE", case ignored) and
    // refuses when none is set.
    bool isCommandAllowed() override;

    bool configureBios() const { return m_configureBios; }
    bool configureLocalStorage() const { return m_configureLocalStorage; }
    bool stageRequested() const { return m_stageRequested; }
    bool useServerSettings() const { return m_useServerSettings; }

    // ---- Pure rules (also fuzzed) ---------------------------------------------------------
    // The tasks to process: Order -> (Type, index in `tasks`), in ascending Order. A task
    // without Properties/BaselineSettings, Type or an integer Order (a number, or a text that is
    // one whole integer) is left out; of several tasks with one Order the last stays.
    using TaskOrder = QMap<qlonglong, QPair<QString, int>>;
    static TaskOrder orderTasks(const HIntentList &tasks);
    // ProgramName split at "/": true with the BLOB namespace to list ("" when there are fewer
    // than three parts) and the script name; false when it has no "/" or a part used is not a
    // plain name of [A-Za-z0-9._-].
    static bool splitProgramName(const QString &programName, QString &blobNamespace, QString &scriptName);
    // The chunk keys of a task type in a BLOB listing (one key a line, up to the first NUL): the
    // whole lines "biosActuatorZIP" or "localStorageActuatorZIP" followed by digits, each once,
    // ordered by their numeric suffix (none first). Empty for any other type.
    static QStringList findChunkKeys(const QByteArray &listing, const QString &taskType);
    // The message name of a script's failing exit code: the BIOS table for "BIOS" (any case),
    // the local-storage table for every other type; "IncorrectExitCodeForConfigure" otherwise.
    static QString messageIdForExitCode(int exitCode, const QString &taskType);
    // The primary-key fingerprints of gpg's colon listing (the "fpr" line after each "pub").
    static QStringList primaryFingerprints(const QByteArray &colonListing);
    // Whether gpg's status output holds a VALIDSIG whose key or primary key is on `allowed`,
    // and no BADSIG, ERRSIG, EXPKEYSIG or REVKEYSIG line.
    static bool hasAllowedValidSignature(const QByteArray &statusOutput, const QStringList &allowed);

    // ---- Steps (public for the tests) -------------------------------------------------------
    int processTask(int index);
    void updateTaskState(int index, const QString &messageId, int stateCode);
    int runConfigureTask(const HSharedPtr &properties, int index);
    // The staging run.
    int runStaging();

    QString getStagingDirectoryPath() const;
    QString getFloppyUri();
    int mountFloppy();
    QString mountFloppyAndLocate();
    int dismountFloppy();
    bool copyFloppyContents(const QString &mountPoint);
    QString copyFileFromBlob(const QString &key, const QString &configurationDirectory);
    int aggregateChunks(const QString &taskType, const QString &configurationDirectory, const QStringList &chunkPaths);
    int verifySignature(const QString &configurationDirectory, const QString &scriptName);

private:
    QString taskSettingsNamespace() const;
    // Removes everything in `path` (links removed, never followed) and makes it again; true
    // when it then exists and is empty.
    static bool emptyDirectory(const QString &path);
    HIntentList readTaskSettings();
    void show(const QString &message);
    // The script's message into the task, then the failure's result.
    int failTask(int index, const QString &messageId, bool display);

    CMOXInterface *m_moxInterface;
    CMOXAdapter *m_moxAdapter;
    bool m_isDeploymentImage;
    bool m_useServerSettings;
    bool m_configureBios = false;
    bool m_configureLocalStorage = false;
    bool m_stageRequested = false;
    HIntentList m_parameters;
    HIntentList m_taskSettings;
    // The one mounter of a staging run: the floppy it brings in is taken away by the same
    // object, so a device it mounted on the host is unmounted too.
    std::unique_ptr<CIsoMounter> m_mounter;
    bool m_floppyInserted = false;  // this run inserted the floppy image
};
