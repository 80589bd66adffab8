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

class CClearStagingDirectoryCommandExecutor;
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
    // recording the outcome through setStageStatus. Returns the stage's result. This build
    // carries none of that work: the stage is recorded as failed and its result returned.
    virtual int stageBaseline(StageRun &run);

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

    CMOXAdapter *m_adapter;
    bool m_offlineEnvironment;
    bool m_queuedUpdateMode;
    bool m_hasFailedDependencies = false;
    HIntentList m_failedDependencyComponents;
    QSharedPointer<CClearStagingDirectoryCommandExecutor> m_clearStagingExecutor;
    QSharedPointer<CSecurityUtility> m_securityUtility;
};
