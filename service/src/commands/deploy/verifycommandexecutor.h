#pragma once
// CVerifyCommandExecutor: the post-reboot half of a deployment. After the boot it makes sure
// the engine and the staged components are still in the staging directory, has a new-generation
// engine check what was installed, and moves "InstalledPendingReboot" or "Activating" on to
// "Activated" ("ActivateFailed" on a failed check). In on-demand mode a deploy registers the
// agent's service just so this can run after the boot; this executor stops and deregisters it
// again, but only once the reboot was seen (or the run was forced or verification was already
// done), so running it before the reboot keeps that service.
//
// Used by VERIFY (reboot detection on, "force" taken from the parameters), by the deploy,
// deploy-finish and schedule chains (no reboot detection) and by the recover chain (detection on).
//
// The agent namespace's `Verify` marker: "noVerify" after the last deployment was verified,
// "verifying" during a run; VERIFY is refused in both. A run sets "verifying" first, then
// "noVerify" after the checks or a forced activation; when no reboot was detected or a forced
// write failed it puts back the value it found.
#include "commandexecutor.h"
#include "talvtoolslinuxservicemanager.h"

#include <QDateTime>
#include <QSharedPointer>

class CVerifyCommandExecutor : public CCommandExecutor
{
public:
    // `deregisterExecutor` stops and deregisters the service over `serviceManager`.
    CVerifyCommandExecutor(bool silent, bool noConsole, CVEKMetadataInterface *metadataInterface,
                           const CCommandExecutorSharedPtr &deregisterExecutor,
                           const CTALVToolsServiceManagerSharedPtr &serviceManager, bool skipRebootDetection,
                           bool force);
    ~CVerifyCommandExecutor() override;

    // 15 refused; 34 verified ("Activated"); 76 a staged file is missing; 74 the engine's
    // verification failed (or a forced write failed); 81 the boot time lies before the
    // recorded one; 1 no reboot detected; in the state "Activated" 34, or the deregistration's
    // result when it ran. A failed status record returns its own code.
    int execute() override;
    bool isCommandAllowed() override;

    bool skipsRebootDetection() const { return m_skipRebootDetection; }
    bool isForced() const { return m_forceflag; }

private:
    enum class Boot { Rebooted, NotRebooted, DetectionFailed };
    // Stops and deregisters the service in the on-demand mode when it is registered; true when
    // it ran, its result in `result`.
    bool deregisterService(int serviceStatus, const QString &mode, int &result);
    Boot detectReboot(QDateTime &bootTime);
    // The staged-file checks and the activation; the run's result.
    int verifyStagedDeployment(const QString &stagingDirectory, bool &newEngine);
    int forceActivation();
    void writeMarker(const QString &value, const char *done, const char *failed);

    bool m_skipRebootDetection;
    bool m_forceflag;
    CTALVToolsServiceManagerSharedPtr m_serviceManager;
    CCommandExecutorSharedPtr m_deregisterExecutor;
};
