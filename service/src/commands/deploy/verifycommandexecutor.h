#pragma once
// CVerifyCommandExecutor: finishes a deployment that needed a reboot. Once the server has
// booted again it checks that the deployment engine and the staged components are still in
// the staging directory, lets an engine of the new generation verify the installed
// components, and moves the request from "InstalledPendingReboot" or "Activating" to
// "Activated" (or "ActivateFailed" when a check fails). In the on-demand mode it stops and
// deregisters the agent's service that a deploy registered so that the verification runs by
// itself after the reboot; it does so only once the reboot was seen (or the verification was
// forced, or had already been done), so a run before the reboot leaves that service in place.
//
// Roles: the command VERIFY (reboot detection on, "force" from the command's parameters), and
// the verify step of the deploy, deploy-finish and schedule chains (reboot detection skipped)
// and of the recover chain (reboot detection on).
//
// The marker `Verify` of the agent namespace: "noVerify" once the last deployment was
// verified, "verifying" while a run is under way; both refuse VERIFY. A run writes "verifying"
// first and ends with "noVerify" after the checks or a forced activation, or with the value
// it found when no reboot was detected or a forced write failed.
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
