#pragma once
// Builds the executor for a command number and its parameter objects. All decisions about
// which executor class handles a command, its flags and its sub-executors are made here and
// nowhere else. Usage: a stack-local factory, one createExecutor call, run, let both go; the
// returned shared pointer then solely owns the executor and what it holds.
#include "commandexecutor.h"
#include "hintent.h"
#include "talvtoolslinuxservicemanager.h"

#include <QString>

#ifdef VEK_TESTBED
#include <functional>
#endif

class CClearStagingDirectoryCommandExecutor;
class CDeregisterCommandExecutor;
class CMOXAdapter;
class CMOXInterface;
class CRegisterCommandExecutor;
class CRegisterProviderCommandExecutor;
class CSetCommandExecutor;
class CStartCommandExecutor;
class CStopCommandExecutor;
class CVEKMetadataInterface;

class CInstallCommandExecutor;
class CRebootCommandExecutor;
class CSecurityUtility;
class CStageCommandExecutor;
class CVerifyCommandExecutor;
class CVELMQueuedUpdateExecutor;

class CCommandExecutorFactory
{
public:
    // What one createExecutor call asks for, as every row of the factory's table sees it.
    struct Request
    {
        int commandIndex = 0;
        HIntentList parameters;       // a copy of the caller's list
        bool serverSettings = false;  // some parameter is named "serversettings"
        bool installer = false;       // "-installer" was given (only DEREGISTER uses it)
    };

    // The interface pointers are the application's and are not owned.
    CCommandExecutorFactory(CVEKMetadataInterface *metadataInterface, CMOXAdapter *moxAdapter,
                            CMOXInterface *moxInterface, bool silent, bool deploymentImageMode, bool noConsole,
                            bool queuedUpdateMode);
    ~CCommandExecutorFactory();
    CCommandExecutorFactory(const CCommandExecutorFactory &) = delete;
    CCommandExecutorFactory &operator=(const CCommandExecutorFactory &) = delete;

    // Builds the executor of `commandIndex` into `executor`, releasing what it held, and
    // returns true. Returns false, `executor` untouched, for the queued update (25) while the
    // queued-update mode is off. Throws std::runtime_error "Failed to initialize command
    // execution object; unsupported command" for a number without an executor, `executor`
    // untouched.
    bool createExecutor(int commandIndex, HIntentList parameters, CCommandExecutorSharedPtr &executor,
                        bool installer);

    // Sets `noAutoVerify` when some parameter is named "noautoverify" and
    // `offlineHighSecurity` when some parameter is named "offlinehighsecurity" (any case,
    // anywhere in the list). Never clears either: the caller sets both to false first.
    void readDeployOptions(const HIntentList &parameters, bool &noAutoVerify, bool &offlineHighSecurity) const;

    // The executor that writes a settings backup, with no console output: the name
    // "backup_cfg.dat" becomes "/opt/vek/vital/backup_cfg.dat", the deploy's
    // "../config/backup_cfg_installing.dat" the deploy's backup path
    // (CInstallCommandExecutor::settingsBackupPath), any other name is joined to the log
    // directory with "/". `backup` and `fullExport` are the export's flags. The
    // caller runs it.
    static CCommandExecutorSharedPtr createBackupExportExecutor(bool silent, bool backup, const QString &fileName,
                                                                CVEKMetadataInterface *metadataInterface,
                                                                bool fullExport);

    // The executors that control and register the agent's service, built new for each holder
    // (SET, IMPORTCONFIG, IMPORTCONFIGFROMQUORL, the install chains) around one new service
    // manager. START gets the queued-update flag as its busy-state flag; REGISTER gets
    // `registerInAnyMode` and `skipStart` (both true only in the install chains);
    // DEREGISTER neither removes the provider nor deletes lock files.
    struct ServiceControlSet
    {
        CTALVToolsServiceManagerSharedPtr serviceManager;
        QSharedPointer<CStartCommandExecutor> start;
        QSharedPointer<CStopCommandExecutor> stop;
        QSharedPointer<CRegisterCommandExecutor> registerExecutor;
        QSharedPointer<CDeregisterCommandExecutor> deregisterExecutor;
    };
    // `noConsole` is the factory's unless a chain fixes it (IMPORTCONFIGFROMQUORL: true).
    ServiceControlSet buildServiceControlSet(bool registerInAnyMode, bool skipStart) const;
    ServiceControlSet buildServiceControlSet(bool registerInAnyMode, bool skipStart, bool noConsole) const;
    // The install chain of DEPLOY (4), DEPLOYREBOOT (5), DEPLOYFINISH (16), recover (18)
    // and schedule (21): one security utility, the stage (with its clear-staging step), the
    // reboot, the service-control set, the verify and the install executor, their flags by
    // command. The install executor holds the others; the holders of 16, 18 and 21 take
    // what they need from the chain.
    struct InstallChain
    {
        QSharedPointer<CSecurityUtility> securityUtility;
        QSharedPointer<CStageCommandExecutor> stage;
        QSharedPointer<CRebootCommandExecutor> reboot;
        ServiceControlSet serviceControl;
        QSharedPointer<CVerifyCommandExecutor> verify;
        QSharedPointer<CInstallCommandExecutor> install;
    };
    InstallChain buildInstallChain(int commandIndex) const;
    // The clear-staging step of a workflow: a sub-executor whose busy-state flag is the
    // queued-update flag.
    QSharedPointer<CClearStagingDirectoryCommandExecutor> buildClearStagingStep() const;
    // The provider-registration step of a workflow.
    QSharedPointer<CRegisterProviderCommandExecutor> buildRegisterProviderStep() const;
    // The running executable's full path ("" before the application object exists).
    static QString applicationFilePath();

    CVEKMetadataInterface *metadataInterface() const { return m_metadataInterface; }
    CMOXAdapter *moxAdapter() const { return m_moxAdapter; }
    CMOXInterface *moxInterface() const { return m_moxInterface; }
    bool isSilent() const { return m_silent; }
    bool deploymentImageMode() const { return m_deploymentImageMode; }
    bool hasNoConsole() const { return m_noConsole; }
    bool queuedUpdateMode() const { return m_queuedUpdateMode; }

#ifdef VEK_TESTBED
    // Tests only: a builder used in place of the row of one command number, so the start-up,
    // the automatic modes and the on-demand path can run with recording executors. A builder
    // that returns a null pointer makes createExecutor return false. The rule that refuses
    // the queued update (25) outside the queued-update mode still comes first. The product
    // rows are never changed; clearTestBuilder puts the row back in use.
    using TestBuilder = std::function<CCommandExecutorSharedPtr(const CCommandExecutorFactory &, const Request &)>;
    static void setTestBuilder(int commandIndex, TestBuilder builder);
    static void clearTestBuilder(int commandIndex);
#endif

private:
    using RowBuilder = CCommandExecutorSharedPtr (CCommandExecutorFactory::*)(const Request &) const;
    struct Row
    {
        int commandIndex;
        RowBuilder build;
    };
    static const Row s_rows[];

    // Runs the row of the request's command number (or the test builder in its place) into
    // `built`; false when the number has no row.
    bool buildRow(const Request &request, CCommandExecutorSharedPtr &built) const;

    // The value of parameter `index`'s "parameter_name" ("" when there is none).
    static QString parameterName(const HIntentList &parameters, int index);
    // Whether some parameter's "parameter_name" equals `name`, ignoring case.
    static bool hasParameterNamed(const HIntentList &parameters, const QString &name);

    CCommandExecutorSharedPtr buildHelp(const Request &request) const;
    CCommandExecutorSharedPtr buildVersion(const Request &request) const;
    // STATUS: the task-queue status in the controller-queued update state, else the status
    // report.
    CCommandExecutorSharedPtr buildStatus(const Request &request) const;
    CCommandExecutorSharedPtr buildExportConfig(const Request &request) const;
    CCommandExecutorSharedPtr buildStage(const Request &request) const;
    // SET and IMPORTCONFIG. Every SET executor holds its own REGISTER (with a START), its own
    // DEREGISTER (with a STOP) around one new service manager, and the settings backup;
    // SET's REGISTER gets no executable path.
    CCommandExecutorSharedPtr buildSet(const Request &request) const;
    CCommandExecutorSharedPtr buildImportConfig(const Request &request) const;
    // IMPORTKEYS with a security utility of its own.
    CCommandExecutorSharedPtr buildImportKeys(const Request &request) const;
    // IMPORTCONFIGFROMQUORL and its SET executor, both without console output.
    CCommandExecutorSharedPtr buildImportConfigFromQuorl(const Request &request) const;
    QSharedPointer<CSetCommandExecutor> newSetExecutor(const HIntentList &parameters, bool import,
                                                       bool noConsole) const;
    // The service-control, clear-staging and credential commands.
    CCommandExecutorSharedPtr buildRegister(const Request &request) const;
    CCommandExecutorSharedPtr buildDeregister(const Request &request) const;
    CCommandExecutorSharedPtr buildClearStaging(const Request &request) const;
    CCommandExecutorSharedPtr buildStop(const Request &request) const;
    CCommandExecutorSharedPtr buildStart(const Request &request) const;
    CCommandExecutorSharedPtr buildClearVelmCreds(const Request &request) const;
    CCommandExecutorSharedPtr buildAddCertificate(const Request &request) const;
    CCommandExecutorSharedPtr buildClearCertificate(const Request &request) const;
    // CONFIGURE, with the deployment-image flag and the "serversettings" parameter.
    CCommandExecutorSharedPtr buildConfigure(const Request &request) const;
    // ISSELFUPDATE.
    CCommandExecutorSharedPtr buildIsSelfUpdate(const Request &request) const;
    // A new service manager for one chain.
    CTALVToolsServiceManagerSharedPtr newServiceManager() const;
    QSharedPointer<CStartCommandExecutor> newStart(const CTALVToolsServiceManagerSharedPtr &manager,
                                                   bool noConsole) const;
    QSharedPointer<CStopCommandExecutor> newStop(const CTALVToolsServiceManagerSharedPtr &manager,
                                                 bool noConsole) const;
    // DEPLOY, DEPLOYREBOOT, DEPLOYFINISH and the queued update while updates are driven by
    // the controller's queue; outside that mode the first three are refused as unsupported.
    CCommandExecutorSharedPtr buildQueuedUpdate(const Request &request) const;
    // The return-code text of DEPLOYFINISH and the queued update: the first parameter's value
    // when it is named "vekreturncode" (any case), trimmed; otherwise "1" for DEPLOYFINISH and
    // "" for the queued update.
    static QString returnCodeText(const Request &request);
    // DEPLOYFINISH: the queued update in the queued-update mode; otherwise the install-finish
    // executor with the post-install initialisation, over the install chain of DEPLOYFINISH
    // and a provider-registration step of its own.
    CCommandExecutorSharedPtr buildDeployFinish(const Request &request) const;
    // The queued update executor of one route with new clear-staging, reboot and security
    // objects; the reboot executor built for it in `reboot`.
    QSharedPointer<CVELMQueuedUpdateExecutor> newQueuedUpdate(int commandIndex, const QString &returnCode,
                                                              bool askConfirmation,
                                                              QSharedPointer<CRebootCommandExecutor> &reboot) const;
    // DEPLOY: the offline high-security deploy when a parameter is named
    // "offlinehighsecurity"; otherwise the queued update in the queued-update mode, and
    // outside it the install executor after Verify was written ("noAutoVerify" when some
    // parameter is named "noautoverify", else "autoVerify").
    CCommandExecutorSharedPtr buildDeploy(const Request &request) const;
    // DEPLOYREBOOT: the queued update in the queued-update mode; outside it the install
    // executor that reboots, after Verify was written from the first parameter ("autoVerify"
    // without parameters, "noAutoVerify" for "noautoverify", unchanged for any other).
    CCommandExecutorSharedPtr buildDeployReboot(const Request &request) const;
    // ACTIVATE: the reboot executor, asking unless the first parameter is "force", automatic
    // in the queued-update mode (where the queue's activation check gives its permission for
    // the requestor "OS Administrator").
    CCommandExecutorSharedPtr buildActivate(const Request &request) const;
    // VERIFY: reboot detection on, forced when some parameter is named "force", with its own
    // service manager, STOP and DEREGISTER.
    CCommandExecutorSharedPtr buildVerify(const Request &request) const;
    // Recover (18), an internal command: the recover executor with the steps that complete a
    // deployment from the engine's report.
    CCommandExecutorSharedPtr buildRecover(const Request &request) const;
    // The internal scheduled deploy (21) over the install chain of 21: the deploy reboots in
    // the mode "autodeployreboot" only, and its stage executor is the schedule's.
    CCommandExecutorSharedPtr buildSchedule(const Request &request) const;

    CMOXAdapter *m_moxAdapter;
    CMOXInterface *m_moxInterface;
    CVEKMetadataInterface *m_metadataInterface;
    bool m_silent;
    bool m_deploymentImageMode;
    bool m_noConsole;
    bool m_queuedUpdateMode;
};
