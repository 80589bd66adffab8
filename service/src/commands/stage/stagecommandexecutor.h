#pragma once
// STAGE: prepares a baseline for deployment without installing anything. The stage takes the
// baseline image named by the settings' UriBaseline, brings it onto the host through the
// controller's virtual media, copies and verifies the deployment engine, lets the engine work
// out which components apply, copies those into the staging directory and records the outcome
// ("Staged", "StageFailed" or "Activated").
//
// This class holds the frame of a stage: admission (request state, environment, a running
// engine, the central manager's permission), the preparation steps up to the "Staging" record,
// and the closing steps (image hand-back, log collection, the audit flush). The work in the
// middle (image acquisition, engine preparation, component selection) is stageBaseline(), the
// one place that work fills in; the whole stage holds the workflow lock, so no other workflow
// run of another process works on the same request meanwhile.
#include "commandexecutor.h"
#include "hintent.h"
#include "isomounter.h"

#include <QDateTime>
#include <QList>
#include <QSharedPointer>
#include <QString>
#include <QStringList>

#include <memory>

class CClearStagingDirectoryCommandExecutor;
class CTALVDORNAdapter;
class CMOXAdapter;
class CSecurityUtility;
class CVEKMetadataInterface;

class CStageCommandExecutor : public CCommandExecutor
{
public:
    // A refusal by the command's own admission rules while no engine runs.
    static constexpr int CommandRefused = 15;
    // The granular id of a status record that adds none.
    static constexpr int NoGranularId = 112;

    CStageCommandExecutor(bool silent, bool noConsole, CMOXAdapter *adapter, CVEKMetadataInterface *metadataInterface,
                          const QSharedPointer<CClearStagingDirectoryCommandExecutor> &clearStagingExecutor,
                          const QSharedPointer<CSecurityUtility> &securityUtility, bool offlineEnvironment,
                          bool queuedUpdateMode);
    ~CStageCommandExecutor() override;

    // 34 when the stage succeeded; otherwise the failure's message ID, 15 (refused), 50 (an
    // engine runs) or 1. Asks isCommandAllowed itself.
    int execute() override;
    // The request is "Pending", "Staged" or "Scheduled", the environment matches OperationMode,
    // no engine runs, and in an automatic mode the central manager allows a stage. Refusals are
    // shown; a refusal by the central manager records MessageID 82 with the state unchanged.
    bool isCommandAllowed() override;

    // Records a stage outcome: `state` (rewritten to "Scheduled" while a schedule waits), the
    // message ID `code`, the additional ids of the schedule rule (71), the failed dependencies
    // (111) and `granularId` (112: none) with `granularArguments`, and `extraId` first when
    // given. Shows `message` when the record was written and returns `code`; otherwise the
    // record's non-zero result, nothing shown.
    int setStageStatus(QString &state, const QString &message, int code, bool suppressDependencies, int granularId,
                       const QStringList &granularArguments = QStringList(), const QString &extraId = QString());

    // ---- Baseline database (stagecommandexecutorbaselinedb.cpp) ----------------------------
    // The self-discovery packages of the image's baseline database at `databasePath` (opened
    // read-only on a connection of its own; the process's pool stays on the agent's database)
    // that are files of `bundleDirectory`, followed by the bundle's packages the database does
    // not name at all. 0 when read; 1 (the list then meaningless) when the file cannot be
    // opened or the self-discovery query fails.
    static int readSelfDiscoveryComponents(QStringList &components, const QString &databasePath,
                                           const QString &bundleDirectory);

    // ---- Staging directory and engine files (stagecommandexecutorfiles.cpp) ---------------
    // The engine's file-name lists of a generation (wildcards, case ignored).
    static QStringList coreEngineFiles(bool newEngine);
    static QStringList restToolFiles(bool newEngine);
    static QStringList remainingEngineFiles();
    static QStringList engineSignatureFiles();
    // Room in the staging directory's file system for twice the bundle's matching files plus
    // 10^9 bytes; also true when the free space cannot be read. On false `requiredBytes`
    // holds the need.
    static bool hasDiskSpaceForDORN(const QString &bundleDirectory, const QStringList &nameFilters,
                                    const QString &stagingDirectory, qint64 &requiredBytes);
    // Room for twice the named packages of `sourceDirectory` (a name that is no plain file
    // name, or a missing file, counts 0); on false `requiredBytes` holds the need.
    static bool hasDiskSpaceForComponentFiles(const QString &sourceDirectory, const QStringList &packageNames,
                                              const QString &stagingDirectory, qint64 &requiredBytes);
    // The same for the install set's `filename` members.
    static bool hasDiskSpaceForComponents(const QString &sourceDirectory, const HIntentList &installSet,
                                          const QString &stagingDirectory);
    // The core engine files (top level and x64), the signature files, the REST tool (newer
    // engine) and the message catalogue into the staging directory. 0; 1 when a core copy
    // failed or ran out of the stage allowance; otherwise the result of the failed REST-tool
    // copy's status record.
    int copyDORNFiles(const QString &bundleDirectory, const QString &stagingDirectory, bool newEngine,
                      const QStringList &coreFiles, const QStringList &restFiles);
    // The remaining engine files and the channel driver files (newer engine). 0; 1 when the
    // remaining files were not copied; otherwise the result of the failed driver copy's
    // status record.
    int copyRemainingDORNFiles(const QString &bundleDirectory, const QString &stagingDirectory, bool newEngine,
                               const QStringList &remainingFiles);
    // The ".compsig" files of the packages (".rpm" names) or the packages themselves (other
    // names) from `sourceDirectory` into `targetDirectory`; true also when none matches.
    static bool copyCompsigFiles(const QString &sourceDirectory, const QString &targetDirectory,
                                 QStringList packageNames);
    // Removes the packages, signature files and "_conf" directories of the staging directory
    // that belong to no install-set record. 0, or 1 when a removal failed.
    static int deleteInapplicableComponents(const QString &stagingDirectory, const HIntentList &installSet);

    // ---- Pattern copy (stagecommandexecutorpatterncopy.cpp) --------------------------------
    // The self-extracting packages an older engine's image may carry, used as patterns when
    // neither the controller's install set nor the baseline database names the components.
    static const QStringList &builtInComponentPackageList();
    // Copies every package of `sourceDirectory` matching the controller's install set (direct
    // deploy; `installSet` replaced by it), the database list, or "*.rpm" (plus the built-in
    // list for an older engine), with the bundle description file and the "_conf" trees.
    // 34 copied; otherwise the outcome it recorded: "Activated" (34, `nothingToStage` set)
    // when nothing matched, "StageFailed" with 38, 45 or 55.
    int copyComponentPackages(const QString &sourceDirectory, const QString &stagingDirectory, HIntentList &installSet,
                              const QStringList &databaseFiles, bool directDeploy, bool newEngine,
                              bool &nothingToStage);

    // ---- Applicable components (stagecommandexecutorcomponents.cpp) ------------------------
    // The version text of an agent package name ("vek-4.6.1-1.linux.x86_64.rpm" gives
    // "4.6.1-1"); empty for a name without "vek-".
    static QString agentPackageVersion(const QString &lowerCaseName);
    // The configuration directory of a package: the name without any ".rpm" (any case) and
    // "_conf".
    static QString configurationDirectoryName(const QString &packageName);
    // Whether `packageName` (replaced by its lower-case form) is acceptable as a self-update:
    // newer than the agent's release, or the same release with a higher build. Sets
    // `agentPackage` when the name is the agent's own.
    bool findSelfUpdateComponent(const QString &directory, QString &packageName, bool &agentPackage);
    // The verdict for the first install-set entry that is the agent's package (its file name,
    // case kept, in `agentPackageName`); false when there is none.
    bool findVEKInInstallSet(const HIntentList &installSet, const QString &directory, QString &agentPackageName);
    // Keeps the agent's package when it is a real self-update (true); otherwise clears the
    // flag and IsSelfUpdate, deletes the package from `directory` and drops its first
    // install-set entry (false).
    bool handleSelfUpdateComponent(bool &selfUpdate, QString &agentComponentName, HIntentList &installSet,
                                   const QString &directory, bool &higherVersion);
    // Copies the install set's packages with their signature files and "_conf" trees, then
    // the bundle description file. 0; 1 not enough room (nothing copied); 45 a copy failed.
    int copyApplicableComponents(HIntentList &installSet, const QString &stagingDirectory,
                                 const QString &sourceDirectory, QString &agentComponentName, bool &selfUpdate,
                                 bool &higherVersion);

    bool hasFailedDependencies() const { return m_hasFailedDependencies; }
    const HIntentList &failedDependencyComponents() const { return m_failedDependencyComponents; }
    bool isOfflineEnvironment() const { return m_offlineEnvironment; }
    bool isQueuedUpdateMode() const { return m_queuedUpdateMode; }
    CMOXAdapter *adapter() const { return m_adapter; }
    const QSharedPointer<CClearStagingDirectoryCommandExecutor> &clearStagingExecutor() const
    {
        return m_clearStagingExecutor;
    }
    const QSharedPointer<CSecurityUtility> &securityUtility() const { return m_securityUtility; }

protected:
    // The values of one stage run, shared by the steps of the stage.
    struct StageRun
    {
        explicit StageRun(CMOXAdapter *adapter) : mounter(adapter) {}

        QDateTime startTime;
        int result = 0;
        QString baselineUri;  // never logged or shown: it may carry credentials
        QString maskedUri;    // the same URI with user and password masked
        CIsoMounter mounter;  // the one mounter that brings the image and takes it away
        bool imageMounted = false;
        QStringList mountedPaths;
        QString bundleDirectory;
        QString stagingDirectory;
        bool newEngine = false;
        QString engineDirectory;
        bool runFromBundle = false;
        bool baselineDatabaseUsed = false;
        QStringList selfDiscoveryList;
        // The engine adapter of the rest of the stage, built once the image is known.
        std::shared_ptr<CTALVDORNAdapter> engine;
        bool engineStaged = false;
        bool directDeploy = false;
        HIntentList installSet;
        bool selfUpdate = false;
        QString agentComponentName;
        bool higherVersion = false;
        QString bundleVersion;
    };

    // The middle of the stage, after "Staging" was recorded: acquires the image, prepares the
    // engine and selects, copies and records the components, filling `run` (imageMounted when
    // the image was mounted through the virtual media, so the frame hands it back) and
    // recording the outcome through setStageStatus. Returns the stage's result.
    virtual int stageBaseline(StageRun &run);
    // The baseline image (stagecommandexecutorbaseline.cpp): the URI check, the mount with
    // its retries (or the offline boot medium), the bundle directory, the engine generation,
    // the baseline database, the engine adapter and the bundle check. True to go on; false
    // with the outcome recorded and run.result set.
    bool acquireBaselineImage(StageRun &run);
    // The deployment engine (stagecommandexecutorengine.cpp): its presence, the staging
    // directory, the disk check, the copies, the signature check and the version gates. True
    // to go on; false with the outcome recorded and run.result set.
    bool prepareEngine(StageRun &run);

    // The last stretch (stagecommandexecutorselection.cpp): the route choice, the pattern
    // copy or the engine's inventory, the applicable copy, the outcome and the inventory
    // record. Returns the stage's result.
    int selectComponents(StageRun &run);

    // The failed-dependency components of the engine's last stage report.
    void setFailedDependencies(bool hasFailed, const HIntentList &components);

private:
    // Everything after the workflow lock was taken: the queued-update short cut, admission,
    // the preparation, the middle and the closing steps.
    int runStage();
    // The preparation steps from the schedule notice to the "Staging" record; 0 to go on,
    // else the result (a failed step recorded its outcome).
    int prepareStage(StageRun &run);
    // The mounted image handed back: the offline logs after a failure, the dismount online.
    void handBackImage(StageRun &run);
    // The log archive of the stage when the settings ask for one; never changes the result.
    void collectLogs(const StageRun &run);
    // Selection steps (stagecommandexecutorselection.cpp).
    int runEngineRoute(StageRun &run);
    int settleStagedComponents(StageRun &run);
    int recordNothingApplicable();
    int componentSignatureFailure(StageRun &run);
    int writeInventoryRecord(StageRun &run, int result);
    void cleanSelfDiscoveryFiles(const StageRun &run);
    void clearStagingAfterSignatureFailure();

    CMOXAdapter *m_adapter;
    bool m_offlineEnvironment;
    bool m_queuedUpdateMode;
    bool m_hasFailedDependencies = false;
    HIntentList m_failedDependencyComponents;
    QSharedPointer<CClearStagingDirectoryCommandExecutor> m_clearStagingExecutor;
    QSharedPointer<CSecurityUtility> m_securityUtility;
};
