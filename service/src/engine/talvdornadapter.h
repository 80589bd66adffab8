#pragma once
// CTALVDORNAdapter: the one class through which the agent drives the deployment engine, a
// separate program copied into the staging directory ("x64" holds its executables, "db" its
// database) and started as a child process. An adapter lives for one command.
//
// Two engine generations: the newer engine, whose staging directory holds a build file with a
// release number of 800 or more, and the older engine. The generation decides the executable,
// the file set, the log directory, the install-details report, the engine root variable and
// the version-query failure code.
//
// The engine is downloaded code: the adapter starts it for no operation before the staged
// engine files have passed the security utility's check (getDORNVersion runs it first).
//
// Construction, generations, directories and the version query (talvdornadapter.cpp); the
// bundle description file, the journal-file removal and the engine-file comparison
// (talvdornadapterchecks.cpp); the encrypted input file (talvdornadapterinput.cpp); the
// engine run beside its progress watcher (talvdornadapterrun.cpp); the execution-details
// files (talvdornadapterdetails.cpp); stage, install and verify
// (talvdornadapteroperations.cpp); the combined report and the inventory results
// (talvdornadapterreport.cpp); the deploy and activation results
// (talvdornadapterresults.cpp); the engine's log gathering (talvdornadapterlogs.cpp).
#include "hintent.h"

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <QTime>

class CMOXInterface;
class CVEKMetadataInterface;

class CTALVDORNAdapter
{
public:
    // The engine's work directory, where it leaves its database journal files.
    static const QString kWorkDirectory;            // "/tmp/TALVDORN/"
    // Time limit of the version query (ms, on the clock seam).
    static constexpr int kVersionQueryTimeLimitMs = 300000;

    // Result codes of an engine run.
    enum RunResult {
        RunFailure = 1,
        RunSuccess = 2,
        RunSuccessRebootRequired = 3,
        RunAlreadyUpToDate = 4,
        RunGeneralFailure = 5,
        RunBadParameter = 6,
        RunComponentFailed = 7,
    };

    // The metadata interface is not owned and must outlive the adapter; the REST adapter's
    // security state is read through its controller side.
    CTALVDORNAdapter(const QString &stagingDirectory, const QString &sourceDirectory,
                     CVEKMetadataInterface *metadataInterface, bool offlineMode, bool newEngine);
    ~CTALVDORNAdapter();
    CTALVDORNAdapter(const CTALVDORNAdapter &) = delete;
    CTALVDORNAdapter &operator=(const CTALVDORNAdapter &) = delete;

    // ---- Version query -------------------------------------------------------------------
    // Verifies the staged engine (73 on failure, nothing started), runs it with "-v" and
    // admits the version: 0, 46/101 (engine did not answer), 49 (no version or below 7.4),
    // 108 (below 8.1 on a supported platform whose controller is not in "Production").
    int getDORNVersion();
    bool isDORNVersionAllowedInSecurityState();
    // The version text of the engine's "-v" output: what follows the marker "Tessara Manager"
    // (letter case ignored), white space collapsed; "" when the marker does not occur.
    static QString versionTextOf(const QByteArray &output);
    // Admits a version text: 0 with `dornVersion` set to "<major>.<minor>" (left as it is
    // when the text has no minor number), or 49 (dornVersion unchanged).
    static int admitVersionText(const QString &versionText, QString &dornVersion);
    // Whether the staged engine has passed the security check in this adapter.
    bool isEngineVerified() const { return m_engineVerified; }
    const QString &dornVersion() const { return m_dornVersion; }

    // ---- Accessors -------------------------------------------------------------------------
    bool hasFailedDependencies() const { return m_hasFailedDependencies; }
    bool hasOmittedComponents() const { return m_hasOmittedComponents; }
    const HIntentList &needsInstallComponents() const { return m_needsInstallComponents; }
    const HIntentList &signatureFailedComponents() const { return m_signatureFailedComponents; }
    CVEKMetadataInterface *metadataInterface() const { return m_metadataInterface; }
    HIntentList getFailedDependencyComponents() const { return m_failedDependencyComponents; }
    const QStringList &dornFileNames() const { return m_dornFileNames; }
    bool isNewEngine() const { return m_newEngine; }
    bool isOfflineMode() const { return m_offlineMode; }
    const QString &stagingDirectory() const { return m_stagingDirectory; }
    const QString &sourceDirectory() const { return m_sourceDirectory; }

    // Always true; `directory` becomes "/tmp/TALVDORN/".
    bool getDORNWorkDirectory(QString &directory) const;

    // ---- Generations -----------------------------------------------------------------------
    // True when the directory holds a build file with a release number of 800 or more.
    static bool isDORNBuildFileValid(const QString &directory);
    // The engine file names of a generation, in the order they are checked.
    static QStringList engineFileNames(bool newEngine);
    // "dorn_bin_x64" or "talvdorn_bin_x64".
    static QString executableName(bool newEngine);
    // "/var/log/dorn/localhost" or "/var/talv/log/localhost".
    static QString getDORNLogDirectory(bool newEngine);
    // The log directory, "/", "DORN_InstallDetails.xml" or "TALVDORN_InstallDetails.xml".
    static QString getDORNInstallDetailsFilePath(bool newEngine);
    // Deletes the install-details report. Note the inverted sense: true means the delete
    // failed; a report that is gone afterwards, or never existed, gives false.
    static bool removeDORNInstallDetailsFile(bool newEngine);

    // ---- Input file (talvdornadapterinput.cpp) ---------------------------------------------
    // The input text of "Stage", "Deploy" or "Verify" (letter case ignored) from the settings,
    // without the trusted-module line; from engine version 8.1 with the stored controller
    // credentials (which reach no log line). A directory or credential that holds a line
    // break is refused: its place holds a character that writeEncryptedInputFile refuses.
    QString prepareInputFileContents(const QString &operation);
    // With the server's trusted module enabled and present: "-tpmbypass" (7.4) or
    // "-ignore_tpm" (7.5) onto the argument list, otherwise "TPMBYPASS=YES" and a line feed
    // onto the text.
    void addTPMBypassOption(QStringList &arguments, QString &text);
    // Writes the text encrypted under a fresh 16-byte key (one line of lower-case hex
    // digits) and hands out the key's 32 digits. 0 on success; otherwise non-zero with an
    // ERROR line (a failed key generation logs its own) and `key` unchanged. A text holding
    // a character outside Latin-1 is refused: nothing is written.
    int writeEncryptedInputFile(const QString &text, const QString &path, QString &key);

    // ---- Engine run (talvdornadapterrun.cpp) -----------------------------------------------
    // Appends "-overridedb" (Stage), "-ignore_warnings" (Deploy with IgnoreWarnings on),
    // "-inputfileenc" and the input file's path.
    void prepareArgumentList(QStringList &arguments, const QString &inputFilePath, const QString &operation);
    // Runs the engine with the key on its standard input and, with a non-empty engine root,
    // DORN_ROOT or TALVDORN_ROOT set to it, within `timeLimitMs`, while the progress watcher
    // follows its execution-details file; returns after the watcher has ended. The result
    // (RunResult): 1 when the engine did not start, did not end in time (it is killed with
    // its process group) or was ended by a signal; otherwise validateCommandResponse.
    int runTALVDORN(const QStringList &arguments, int timeLimitMs, const QString &key, const QString &engineRoot);
    // 0 -> 2, 1 -> 3, 3 -> 4, -1/255 -> 5, -2/254 -> 6, -3/253 -> 7, anything else -> 1.
    int validateCommandResponse(int exitCode);
    // How often the watcher of the next runs looks at the engine's progress (ms).
    void setProgressPollInterval(int intervalMs) { m_progressPollIntervalMs = intervalMs; }

    // ---- Execution-details files (talvdornadapterdetails.cpp) ------------------------------
    // "/var/log/dorn" through the path seam.
    static QString executionDetailsDirectory();
    // The absolute paths of its "DORN_Execution_Details*.xml" files, newest first (the same
    // modification time in name order).
    static QStringList executionDetailsFiles();
    // The engine's error code in the newest file: the start-up error code, or else that of
    // the last "localhost" node carrying one; "" when there is none or no readable file.
    static QString parseExecutionDetails();
    // The same for the file of this adapter's last engine run only (the file the progress
    // watcher followed); "" when that run wrote none, or the engine was never started.
    QString parseLastRunExecutionDetails() const;
    const QString &lastRunExecutionDetailsFile() const { return m_lastRunExecutionDetailsFile; }
    // Deletes every execution-details file; true when a deletion failed.
    static bool removeExecutionDetailsFiles();

    // ---- Baseline image and staged engine (talvdornadapterchecks.cpp) ----------------------
    // The first "bp*.xml" entry of the directory (letter case ignored, name order): true with
    // its absolute path in `path`; false with `path` unchanged.
    bool findBundleXmlFiles(const QString &directory, QString &path) const;
    // 0 when the directory holds a bundle description file, 1 (ERROR line) when not.
    int isValidQUORLISO(const QString &directory) const;
    // The baseline version of the source directory's bundle description file: 0 with the
    // text in `version`, 1 with `version` unchanged.
    int getQUORLVersion(QString &version) const;
    // Removes the files "*.pdb-wal" and "*.pdb-shm" below the directory (a fixed path, put
    // through the path seam), depth first, by descriptors. Follows no symbolic link; removes
    // nothing while the engine runs, nor when the directory is not root's or open to others
    // (false then, with a WARN line saying why). True when every journal file met was removed
    // (also when the directory is missing).
    bool removeDatabaseJournalFiles(const QString &directory) const;
    // True when an expected engine file is missing from the staging directory, "x64" and
    // "x64/rest" (names compared ignoring case).
    bool compareTALVDORNFiles() const;

    // ---- Stage, install and verify (talvdornadapteroperations.cpp) --------------------------
    // Time limits of a deploy run (offline mode: one hour) and of a verify run.
    static constexpr int kInstallTimeLimitMs = 21600000;
    static constexpr int kOfflineInstallTimeLimitMs = 3600000;
    static constexpr int kVerifyTimeLimitMs = 3600000;
    // The engine's inventory against the baseline, then its combined report: the run's
    // result (RunResult), 5 when a run of 2, 3 or 4 left no readable report. The components
    // to install, whether the agent's own package is among them and its file name come from
    // the report. 1 without starting the engine when the input file cannot be written.
    int stage(HIntentList &components, bool &selfFound, QString &selfFileName, int timeLimitMs);
    // Deploys the baseline: the run's result; 1 without starting the engine when the input
    // file cannot be written. The trusted-module option is asked for when TpmByPassFlag is
    // on or the central manager requested the operation.
    int install();
    // After the reboot that follows a deploy: removes the combined reports of earlier runs,
    // runs the engine's verification and reads its report. 0 when nothing is left to
    // install, 74 with the components still to install, 5 when the report is missing or
    // unreadable, otherwise the run's result (1 also without starting the engine when the
    // input file cannot be written).
    int verify(HIntentList &components);

    // ---- Combined report and inventory results (talvdornadapterreport.cpp) ---------------
    // Finds the one combined report of a stage or verify run in the staging directory (in
    // the offline mode also in "/tmp/TALVDORN/localhost/", read only when that directory and
    // its parent are the agent's own, writable by no one else, and the report is a regular
    // file of the agent's user) and reads it: the needs-install components (after the
    // self-package rule; a stage types them from the inventory section and detects the
    // agent's own package, a verify applies the SATA rule), both flags and the
    // failed-dependency entries. 0 when one report was read, whatever it holds; 1 (no
    // report, several, unreadable) with `components` empty, the adapter's members and
    // `nothingToInstall` as they were.
    int parseCombinedReport(HIntentList &components, bool &selfFound, QString &selfFileName,
                            bool &nothingToInstall, bool verifyMode);
    // Removes the agent's own package (the first component whose name holds "Tessara
    // Tools") unless it is newer than the running release, or the same release with a
    // higher build than the installed package. Gives the index of the first component left
    // whose name holds it (-1 when none).
    int skipVEKComponentRewrite(HIntentList &components) const;
    // A single needs-install component that is a SATA driver package: nothing is left to
    // install. Always true.
    bool checkSATADriverComponents(bool &nothingToInstall) const;
    // Records the staged components in the system inventory: one ComponentInventory entry
    // each, the counts, the flags, the reboot expectation, "ReadyToDeploy" and the
    // failed-dependency lists. 0, or 80 (everything written) when components failed their
    // signature validation. Only ComponentCount 0 when nothing needs installing.
    int getInventoryResults(CHIntent &systemInventory) const;
    // One entry per component, in order (missing texts empty, InstalledVersion "NotInstalled"
    // when empty), with the type counts and the reboot expectation. False only for an empty
    // list.
    static bool parseInventoryComponent(const HIntentList &components, HIntentList &entries,
                                        int &softwareAndDriverCount, int &firmwareCount,
                                        bool &rebootRequired);
    // 0 when every ComponentInventory entry of the system inventory names an entry of the
    // staging directory or an excluded name (letter case ignored); 1 at the first missing one,
    // or when the inventory has no entries.
    int compareComponents(const CHIntent &systemInventory, const QStringList &exclusions) const;

    // ---- Deploy and activation results (talvdornadapterresults.cpp) -----------------------
    // Reads the install-details report of a deploy run into the system inventory: the flags,
    // NodeStatus, the reboot expectation, the counts and the per-component results (the staged
    // path updates the entries that staging recorded; a direct deploy or one that the
    // aggregation appliance requested builds a fresh list). 1 when the report is missing or
    // unreadable (the object untouched); otherwise the result code of the node return code.
    int updateDeployResults(CHIntent &systemInventory);
    // The NodeStatus name of a node return code: "Success", "SuccessRebootRequired", "UptoDate",
    // "GeneralFailure", "BadParameter", "FailedToRunComponent", "CommandFailed" or "Unknown".
    QString convertToMOXNodeStatus(int nodeReturnCode) const;
    // The staged path: each ComponentInventory entry takes the values of the result whose
    // ComponentName equals its ComponentFileName (the later of two results of one name); an
    // entry without a result, other than the agent's own, becomes
    // "ComponentNotSelectedForDeploy". FailedComponents lists the failed entries. 1 (nothing
    // changed) when the inventory has no entries, else 0.
    int updateSystemInventory(const HIntentList &results, CHIntent &systemInventory);
    // The fresh-list path: ComponentInventory becomes one new entry per result, in order, and
    // FailedComponents lists the failed results.
    void parseComponentResult(const HIntentList &results, CHIntent &systemInventory);
    // After activation: NodeStatus "Success", and every entry with a reboot-pending result
    // ("SuccessRebootRequired", "Success, reboot required to activate new version"; letter case
    // ignored) "Success". 1 when the inventory has no entries; otherwise, with
    // `requireChange` clear, 0 when the list was stored back, and with it set, 0 only when an
    // entry changed.
    int updateActivationResults(CHIntent &systemInventory, bool requireChange);

    // ---- Engine log gathering (talvdornadapterlogs.cpp) ------------------------------------
    // Time limit of the log-gathering script (ms, on the clock seam).
    static constexpr int kGatherlogsTimeLimitMs = 300000;
    // How many archives the logs directory keeps.
    static constexpr int kKeptLogArchives = 6;
    // Runs "gatherlogs.sh" and names its archive "<label>_<name>". The staged engine's copy in
    // `engineDirectory` runs (there) only when `preferEngineScript` is set and that directory's
    // engine files pass the security check in this call; otherwise the agent's copy in the
    // application directory runs (there). `addAgentLogs` passes "-veklogs", `passDebugLogDir`
    // "--debuglogdir" with "<temp directory>/dorn". `keepInLogsDirectory` moves tar.gz archives
    // of the label into the logs directory, which then keeps the six newest archives. True when
    // the script ended within the time limit and named an archive, with `archivePath` set to
    // the renamed archive's absolute path; false with `archivePath` unchanged otherwise.
    static bool gatherlogs(const QString &label, bool preferEngineScript, bool keepInLogsDirectory,
                           const QString &engineDirectory, QString &archivePath, bool addAgentLogs,
                           bool passDebugLogDir = false);
    // The archive name in the script's output (cut at the first NUL): the leftmost, and there
    // the longest, "TALVDORN_Logs_…zip", "TALVDORN_Logs_…tar.gz", "DORN_VEK_Logs_…zip" or
    // "DORN_VEK_Logs_…tar.gz" that holds neither white space nor "/"; "" when there is none or
    // when it holds "..".
    static QString findLogArchiveName(const QByteArray &output);
    // Removes the oldest archives of the logs directory (plain files, no links; any label, zip
    // and tar.gz alike) until at most kKeptLogArchives remain.
    static void pruneLogArchives(const QString &logsDirectory);

private:
    // The engine's error code in the execution-details file at `path` (see parseExecutionDetails).
    static QString parseExecutionDetailsFile(const QString &path);
    // "In CTALVDORNAdapter::<operation>():<time>\n" at INFO.
    void logEntry(const char *operation) const;
    // The type lookup of the inventory section and the self-package detection of a stage
    // (`self`: the index skipVEKComponentRewrite gave).
    void completeStagedComponents(const HSharedPtr &report, int self, bool &selfFound, QString &selfFileName);
    void readFailedDependencies(const HSharedPtr &report, const QString &path);
    // Writes the input file and runs the engine: 1 without starting it when the file cannot
    // be written.
    int writeInputAndRun(const QString &operation, const QString &inputFileName, QStringList arguments,
                         const QString &text, int timeLimitMs, const QString &engineRoot);
    void removeCombinedReports() const;

    QString m_sourceDirectory;
    QString m_stagingDirectory;
    QString m_dornVersion;
    CVEKMetadataInterface *m_metadataInterface;
    QTime m_startTime;
    HIntentList m_needsInstallComponents;
    HIntentList m_failedDependencyComponents;
    HIntentList m_signatureFailedComponents;
    bool m_hasFailedDependencies;
    bool m_hasOmittedComponents;
    bool m_offlineMode;
    bool m_newEngine;
    QStringList m_dornFileNames;
    bool m_engineVerified;
    int m_progressPollIntervalMs;
    // The execution-details file of the last engine run ("" before a run, or when it wrote none).
    QString m_lastRunExecutionDetailsFile;
};
