#pragma once
// The process's application object: the toolkit application of the process and the owner of
// the four objects through which every operation reaches the controller and the local
// documents. It holds the process-wide stop flag with its signal handler, the service's
// waits (talvtoolsapplication.cpp), the start-up initialisation and the automatic modes
// (talvtoolsapplicationinit.cpp) and the service loop (talvtoolsapplicationservice.cpp).
//
// Members are constructed in declaration order and destroyed in reverse: the metadata
// interface only stores the addresses of the MOX interface and the local store built after
// it, and the local store takes the adapter as its clock source (a reference, so the store
// is gone before the adapter).
#include <QCoreApplication>
#include <QString>
#include <QStringList>

#include <atomic>

#include "cjsoninterface.h"
#include "commandexecutorfactory.h"
#include "controllerwritewindows.h"
#include "hintent.h"
#include "moxadapter.h"
#include "moxinterface.h"
#include "vekmetadatainterface.h"

class CTALVTOOLSApplication : public QCoreApplication
{
public:
    CTALVTOOLSApplication(int &argc, char **argv, bool deploymentImageMode, bool supportedPlatform,
                          bool miniImageMode);
    ~CTALVTOOLSApplication() override;
    CTALVTOOLSApplication(const CTALVTOOLSApplication &) = delete;
    CTALVTOOLSApplication &operator=(const CTALVTOOLSApplication &) = delete;

    // The application object of the process, or nullptr.
    static CTALVTOOLSApplication *instance();

    // ---- Stop flag and waits ------------------------------------------------------------
    // Sets the stop flag and nothing else (safe in a signal handler).
    static void killSignalHandler(int signalNumber);
    // Unblocks signals 10 and 15 and installs killSignalHandler for both, without restart
    // of interrupted calls, so a signal ends the current sleep. Always true.
    static bool installSignalHandlers();
    // Makes the controller access library ask controllerWaitsEnd before and during its waits
    // (done by installSignalHandlers; an on-demand command whose writes have a window does it
    // without the service's signal handlers).
    static void installControllerWaitsQuery();
    static bool isStopRequested();
    // What the controller access library asks before and during each of its waits (installed
    // with the signal handlers): the application's write windows decide; without an
    // application, a stop request ends every wait.
    static bool controllerWaitsEnd();
    // The short windows of the process's own controller writes (the start's and the stop's),
    // made closed with the application and handed to the executors it runs.
    CControllerWriteWindows &writeWindows() { return m_writeWindows; }
    // Slices of up to 1000 ms of event processing and a 5 s sleep until `bound` elapsed
    // milliseconds have passed or a stop is requested (checked after each slice).
    static void waitSeconds(int bound);
    // waitSeconds with PollingIntervalInMinutes × 60 (5 or 0 minutes when the read throws).
    void waitForPollingInterval();
    // Processes events and sleeps `ms` milliseconds, repeated while less than `ms` has
    // passed (a sleep cut short by a signal gives a further slice).
    static void sleepProcessingEvents(int ms);
    void deleteSession();

    // ---- Start-up initialisation and automatic modes --------------------------------------
    int runAutoMode();
    int recoverInitialisation();
    // Whether a result of recoverInitialisation lets the cycle or the command go on: 0, or 34
    // ("Success", the result of a deployment that the recovery completed).
    static bool isRecovered(int result) { return result == 0 || result == 34; }
    int initialize(bool silent);
    void initializeDatabaseDefaults();
    static int loadObjectFromJsonFile(const QString &path, CHIntent &object);
    // True when the version text (major.minor.sub-sub) is below 2.5.
    static bool parseVersion(const QString &version);
    bool isOnDemandMode();
    static void createSetAutostageCommand(CVEKMetadataInterface *metadataInterface, CMOXAdapter *moxAdapter,
                                          CMOXInterface *moxInterface, bool deploymentImageMode,
                                          bool queuedUpdateMode);
    static int importSettingsFromBackup(bool silent, CVEKMetadataInterface *metadataInterface,
                                        CMOXAdapter *moxAdapter, CMOXInterface *moxInterface,
                                        bool deploymentImageMode, const QString &backupFile, bool importEverything);
    static int importInstallingBackup(bool silent, CVEKMetadataInterface *metadataInterface, CMOXAdapter *moxAdapter,
                                      CMOXInterface *moxInterface, bool deploymentImageMode);
    static int createQueuedUpdateExecutor(bool queuedUpdateMode, CVEKMetadataInterface *metadataInterface,
                                          CMOXAdapter *moxAdapter, CMOXInterface *moxInterface,
                                          bool deploymentImageMode, const QString &returnCode);
    void parseArguments(QStringList &arguments) const;

    // ---- On-demand command path (talvtoolsapplicationondemand.cpp) ------------------------
    // Runs the one command of the command line and returns its result: the executor's, or 1
    // or 28 when no executor ran (see the result values in the source). Catches nothing.
    int runOnDemandCommand();
    // Removes VELMUSERNAME, VELMPASSWORD and VELMCERTIFICATE from `parameters`, prompts for any
    // that are missing and gives them to the REST layer for this run only (SET also checks and
    // stores them). No user name given: the stored credentials are used.
    void handleVELMCredentials(int commandIndex, const HSharedPtr &command, HIntentList &parameters);

    // ---- Service loop ---------------------------------------------------------------------
    void serviceTick();
#ifdef VEK_TESTBED
    // Forgets the service loop's process-wide tick state (the poll timer and the self-update
    // hold), as a process that starts anew; tests only.
    static void resetServiceTickState();
#endif
    void runServiceCycle();
    bool isSelfUpdateInProgress();
    // After the cycle's synchronisation, outside the controller-queued updates (`updateMode`
    // not 86 to 89): a deploy that waits for its verification after the reboot
    // ("InstalledPendingReboot" or "Activating" with Verify "autoVerify") runs VERIFY
    // silently.
    void runAutomaticVerification(int updateMode);
    void setServiceState(const QString &state);
    // The stop sequence's record of the stop: "Stopped" and the credential-read flag in the
    // local documents (recordStoppedLocally, needing no controller), then "Stopped" on the
    // controller (recordServiceStopped, within the stop's window; it records locally first
    // when that has not been done).
    void recordStoppedLocally();
    void recordServiceStopped();
    void printSystemDetails();
    // Runs the recover command (18), which repairs a stage or deploy that an ended process
    // left "Staging" or "Installing": the service cycle runs it silently before its own work,
    // the on-demand path before STAGE, DEPLOY and DEPLOYREBOOT. Its result (57 stage repaired,
    // 58 deploy marked failed, 28 nothing repaired, 1 not built) is only logged by the callers.
    int recoverInterruptedOperation(bool silent, bool queuedUpdateMode);
    // The scheduled deploy (internal command 21, silent) while a schedule waits; its result
    // is not used. The cycle runs it outside the controller-queued update states.
    void runScheduledDeploy();

    // ---- Members for the member operations and the executor factories ---------------------
    CMOXAdapter *moxAdapter() { return &m_moxAdapter; }
    CVEKMetadataInterface *metadataInterface() { return &m_metadataInterface; }
    CMOXInterface *moxInterface() { return &m_moxInterface; }
    CJsonInterface *jsonInterface() { return &m_jsonInterface; }
    bool isDeploymentImageMode() const { return m_deploymentImageMode; }
    bool isSupportedPlatform() const { return m_supportedPlatform; }
    bool isMiniImageMode() const { return m_miniImageMode; }
    int argc() const { return m_argc; }
    char **argv() const { return m_argv; }

private:
    // The update mode from the controller (1 when it cannot be determined).
    int checkUpdateMode();
    // OperationMode of the agent settings on the controller ("Online" or "Offline").
    QString getOperationMode();
    // Runs the executor built for `commandIndex`; false when none was built.
    static bool runExecutor(CCommandExecutorFactory &factory, int commandIndex, const HIntentList &parameters,
                            int &result);

    CMOXAdapter m_moxAdapter;
    CControllerWriteWindows m_writeWindows;
    CVEKMetadataInterface m_metadataInterface;
    CMOXInterface m_moxInterface;
    CJsonInterface m_jsonInterface;
    bool m_deploymentImageMode;
    bool m_supportedPlatform;
    bool m_miniImageMode;
    int m_argc;
    char **m_argv;
    // The stop sequence's local record is written (and whether it changed ServiceState).
    bool m_stoppedLocally = false;
    bool m_stopStateChanged = false;
};

// Runs the service until a stop is requested (signals 10 and 15) or an exception ends it.
void startOnLinuxAsService();
