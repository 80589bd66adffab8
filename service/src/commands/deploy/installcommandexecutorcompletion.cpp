// After the engine's deploy run: put the saved settings back, write the results into the
// inventory and the results file, settle the request state, then verify now or, when a
// reboot is needed, mark it pending, register the post-boot verify and reboot on request.
// Also the two late failures (engine failed, engine timed out) and the settings backup path.
#include "installcommandexecutor.h"

#include "boottime.h"
#include "clock.h"
#include "constants.h"
#include "controllertime.h"
#include "ctalvtoolssysteminventoryns.h"
#include "globals.h"
#include "logger.h"
#include "logtext.h"
#include "messageid.h"
#include "moxinterface.h"
#include "report.h"
#include "storedstagingdirectory.h"
#include "systempath.h"
#include "talvdornadapter.h"
#include "vekmetadatainterface.h"
#include "workflowroutines.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <exception>

namespace {

// One format serves both for parsing the stored DeployStartTime and for writing DeployEndTime, so
// the two inventory values stay comparable. The text carries no time zone.
const QString kTimeFormat = QStringLiteral("yyyyMMddhhmmss");
const QString kFailedComponents = QStringLiteral("FailedComponents");
const QString kOfflineActivated =
    QStringLiteral("Deploy finished, putting the F/W deployment status to ACTIVATED since Mode is Offline");

// The executor's protected status helpers, open to the completion for any reporter.
class ReporterAccess : public CCommandExecutor
{
public:
    // The pointer to the protected member is named through this derived class, as C++ access rules
    // demand, but it can be applied to any CCommandExecutor. No ReporterAccess object is ever
    // created; the reporter itself records the status. A nonzero return means the record failed,
    // and the callers that check it return that code in place of their own.
    static int record(CCommandExecutor &reporter, const QString &status, int code, QList<int> ids = {},
                      QList<QStringList> arguments = {}, const QString &engineMessageId = QString())
    {
        return (reporter.*(&ReporterAccess::setStatusFromReturnCode))(status, code, ids, false, arguments,
                                                                      engineMessageId);
    }
};

void show(CCommandExecutor &reporter, const QString &message, int kind = MessageKind::Info)
{
    reporter.displayMessage(message, true, true, kind, 0);
}

// The failed deploy and the timed-out engine both take their code from here, so one engine build
// gives the same code in either case.
int failureCode(bool newEngine)
{
    return newEngine ? EMessageId::DORNDeploymentFailed : EMessageId::TALVDORNDeploymentFailed;
}

}  // namespace

// Works in a fixed order: settings back, staging directory checked, engine report read, then one
// of three courses by engine result. Success and "already up to date" verify at once, "reboot
// required" leaves the request pending, and every other result is a failed deploy. Offline, the
// first two courses end in "Activated" without a verification. The static form lets a command that
// did not start the engine pass itself as the reporter.
int CInstallCommandExecutor::completeDeployment(CCommandExecutor &reporter, CVEKMetadataInterface *metadataInterface,
                                          CMOXAdapter *moxAdapter, CMOXInterface *moxInterface,
                                          bool offlineEnvironment, bool silent, bool rebootAfterDeploy,
                                          const CCommandExecutorSharedPtr &registerExecutor,
                                          const CCommandExecutorSharedPtr &rebootExecutor,
                                          const CCommandExecutorSharedPtr &verifyExecutor)
{
    // The restore comes before anything is read here, so the staging directory, Mode and
    // UpdateSubOperationAllowed used further down are the values that hold after it.
    CWorkflowRoutines::importInstallingBackup(silent, metadataInterface, moxAdapter, moxInterface,
                                              offlineEnvironment);
    // The engine's reports are read only out of the agent's own staging directory.
    const CStoredStagingDirectory checked = CStoredStagingDirectory::open(*metadataInterface);
    // Without a usable staging directory the engine's report cannot be read, so the deploy is
    // recorded as failed whatever the engine did, and neither verification nor reboot follows.
    if (!checked.isOpen()) {
        VEK_LOG(LogLevel::Error, checked.refusal());
        show(reporter,
             QStringLiteral("Failed to update deploy results: the staging directory could not be used (%1)")
                 .arg(checked.reason()),
             MessageKind::Error);
        const int rc = ReporterAccess::record(reporter, QStringLiteral("InstallFailed"),
                                              EMessageId::StagingDirectoryValidationFailed,
                                              {EMessageId::StagingDirectoryValidationFailedDetail},
                                              {QStringList{CLogText::printable(checked.stored())}});
        // The state is recorded before the wait, so a client that reads during it finds the final
        // state. Each offline exit of this method waits once in this way.
        if (offlineEnvironment)
            waitForClient(moxInterface);
        if (rc != 0)
            return rc;
        show(reporter, QStringLiteral("Deployment Failed"), MessageKind::Error);
        return EMessageId::StagingDirectoryValidationFailed;
    }
    const QString staging = checked.path();
    QString message;
    QStringList failedComponents;
    // The outcome comes from the engine's report in the staging directory and not from a process
    // exit code, which is why it also works for an engine started by an earlier process.
    const int engineResult =
        recordDeployResults(staging, offlineEnvironment, metadataInterface, message, failedComponents);
    show(reporter, message);

    // An engine that found nothing to update counts as a success and is verified like a real
    // deploy.
    if (engineResult == CTALVDORNAdapter::RunSuccess || engineResult == CTALVDORNAdapter::RunAlreadyUpToDate) {
        if (!offlineEnvironment) {
            // "Activating" is the state while the verification runs; either "Activated" or
            // "ActivateFailed" replaces it below.
            ReporterAccess::record(reporter, QStringLiteral("Activating"), EMessageId::Success);
            VEK_LOG(LogLevel::Info, QStringLiteral("reboot not required"));
            VEK_LOG(LogLevel::Info, QStringLiteral("verifying before moving the state to activated"));
            show(reporter, QStringLiteral("Deployment successful"));
            // The same string is reused for each helper and emptied first, because a helper with
            // nothing to show leaves it alone and the previous text would be shown again.
            message.clear();
            writeDeployResultsFile(metadataInterface, message);
            show(reporter, message);
            // A missing verify executor counts as a failed activation, so a deploy never becomes
            // "Activated" without a verification on this course.
            const int verified = verifyExecutor ? verifyExecutor->execute() : int(EMessageId::ActivationFailed);
            if (verified == EMessageId::Success) {
                const int rc = ReporterAccess::record(reporter, QStringLiteral("Activated"), EMessageId::Success);
                return rc != 0 ? rc : int(EMessageId::Success);
            }
            // A result without a message-ID name (a refusal, a general failure) would record
            // nothing and leave the request "Activating": it is recorded as the failed
            // activation it is.
            const int failure = messageIdName(verified).isEmpty() ? int(EMessageId::ActivationFailed) : verified;
            if (failure != verified)
                VEK_LOG(LogLevel::Error,
                        QStringLiteral("Verification returned %1; recording the activation as failed").arg(verified));
            // The record keeps a named verification result as its code, while the return value is
            // ActivationFailed for every failed verification. A refusal with 15, which has no
            // name, is both recorded and returned as 74.
            const int rc = ReporterAccess::record(reporter, QStringLiteral("ActivateFailed"), failure);
            return rc != 0 ? rc : int(EMessageId::ActivationFailed);
        }
        VEK_LOG(LogLevel::Info, kOfflineActivated);
        message.clear();
        // The activation results go into the inventory before the state is recorded, so whoever
        // sees "Activated" can already read them.
        recordOfflineActivationResults(staging, metadataInterface, message);
        show(reporter, message);
        // This course returns the record's own result, so success is 0 here and not the 34 of the
        // online course.
        const int rc = ReporterAccess::record(reporter, QStringLiteral("Activated"), EMessageId::Success);
        waitForClient(moxInterface);
        return rc;
    }

    if (engineResult == CTALVDORNAdapter::RunSuccessRebootRequired) {
        // Offline, a needed reboot does not hold the request back: it goes straight to "Activated"
        // and then joins the shared part below for the results file and the optional reboot.
        if (offlineEnvironment) {
            VEK_LOG(LogLevel::Info, kOfflineActivated);
            message.clear();
            recordOfflineActivationResults(staging, metadataInterface, message);
            show(reporter, message);
            recordLastBootUptime(metadataInterface);
            const int rc = ReporterAccess::record(reporter, QStringLiteral("Activated"), EMessageId::Success);
            // This early return skips the shared end of the branch, so it has to do its own wait
            // for the client.
            if (rc != 0) {
                waitForClient(moxInterface);
                return rc;
            }
        } else {
            // The boot time must be saved before any reboot is started; read afterwards, it would
            // already be that of the new boot.
            recordLastBootUptime(metadataInterface);
            const QString subOperation =
                metadataInterface->getString(SETTINGS_NAMESPACE, QStringLiteral("UpdateSubOperationAllowed"));
            const QString mode = metadataInterface->getString(AGENT_NAMESPACE, QStringLiteral("Mode"));
            int code = EMessageId::Success;
            // In this mode an allowed "reboot" sub-operation is not enough to restart the machine.
            // The state is still "InstalledPendingReboot", only the code tells the user why. For
            // example, Mode "AutoDeploy" with "Stage,Reboot" records HigherVEKModeIsNeeded, while
            // the same mode with "Stage" records Success.
            if (mode.compare(QLatin1String("autodeploy"), Qt::CaseInsensitive) == 0
                && subOperation.contains(QLatin1String("reboot"), Qt::CaseInsensitive)) {
                VEK_LOG(LogLevel::Info, QStringLiteral("Higher VEK mode is needed to perform reboot"));
                code = EMessageId::HigherVEKModeIsNeeded;
            }
            const int rc = ReporterAccess::record(reporter, QStringLiteral("InstalledPendingReboot"), code);
            if (rc != 0)
                return rc;
        }
        show(reporter, QStringLiteral("Deployment successful"));
        show(reporter, QStringLiteral("Reboot required"));
        message.clear();
        writeDeployResultsFile(metadataInterface, message);
        show(reporter, message);
        message.clear();
        // Has to follow the status record, because it reads RequestStatus back and registers only
        // for "InstalledPendingReboot" or "Activating".
        registerServiceForAutoVerify(metadataInterface, message, registerExecutor, moxInterface);
        show(reporter, message);
        int result = EMessageId::Success;
        // Without a requested reboot the result stays 34. With one, the reboot executor's result
        // is passed on unchanged, and a missing executor gives 1.
        if (rebootAfterDeploy)
            result = rebootExecutor ? rebootExecutor->execute() : 1;
        if (offlineEnvironment)
            waitForClient(moxInterface);
        return result;
    }

    // Every result other than the three successes ends here, including RunFailure. The build flag
    // only chooses which failure code is recorded.
    const bool newEngine = CTALVDORNAdapter::isDORNBuildFileValid(staging);
    VEK_LOG(LogLevel::Info, QStringLiteral("Failed Components are ") + failedComponents.join(QLatin1Char(',')));
    const int result = setDeployFailed(reporter, newEngine, engineResult, failedComponents);
    if (offlineEnvironment)
        waitForClient(moxInterface);
    return result;
}

// Two kinds of failure are recorded: failed components are named in a detail message, and for
// anything else the reason comes from the engine's own execution details.
int CInstallCommandExecutor::setDeployFailed(CCommandExecutor &reporter, bool newEngine, int engineResult,
                                       const QStringList &failedComponents)
{
    const int code = failureCode(newEngine);
    QList<int> ids;
    QList<QStringList> arguments;
    QString engineMessageId;
    if (engineResult == CTALVDORNAdapter::RunComponentFailed) {
        ids << EMessageId::ComponentFailedToDeploy;
        // The components form one argument, so "A" and "B" become "A,B". With no names an empty
        // argument list is still added, which keeps the arguments lined up with the message IDs.
        arguments << (failedComponents.isEmpty() ? QStringList()
                                                 : QStringList{failedComponents.join(QLatin1Char(','))});
    } else {
        engineMessageId = CTALVDORNAdapter::parseExecutionDetails();
    }
    const int rc = ReporterAccess::record(reporter, QStringLiteral("InstallFailed"), code, ids, arguments,
                                          engineMessageId);
    if (rc != 0)
        return rc;
    show(reporter, QStringLiteral("Deployment Failed"), MessageKind::Error);
    return code;
}

// No engine report is read on this course, so the record carries neither component names nor an
// engine message.
int CInstallCommandExecutor::handleEngineTimeout(CCommandExecutor &reporter, bool newEngine)
{
    show(reporter, QStringLiteral("DORN process is still running after 6 hour; timeout happened"), MessageKind::Error);
    const int code = failureCode(newEngine);
    const int rc = ReporterAccess::record(reporter, QStringLiteral("InstallFailed"), code);
    if (rc != 0)
        return rc;
    show(reporter, QStringLiteral("Deployment Failed"), MessageKind::Error);
    return code;
}

// The returned engine result does not depend on whether the inventory could be read or stored;
// such a failure only fills the message and the log. A deploy that worked is therefore still
// completed as one.
int CInstallCommandExecutor::recordDeployResults(const QString &stagingDirectory, bool offlineEnvironment,
                                           CVEKMetadataInterface *metadataInterface, QString &message,
                                           QStringList &failedComponents)
{
    const bool newEngine = CTALVDORNAdapter::isDORNBuildFileValid(stagingDirectory);
    CTALVDORNAdapter adapter(stagingDirectory, stagingDirectory, metadataInterface, offlineEnvironment, newEngine);
    CTALVToolsSystemInventoryNS inventory;
    // Remembered so that an inventory that could not be read is not written back: the object would
    // then lack what the stored one holds.
    const bool read = metadataInterface->getSystemInventory(inventory) == 0;

    bool ok = false;
    const QDateTime start =
        QDateTime::fromString(inventory.getString(QStringLiteral("DeployStartTime"), &ok), kTimeFormat);
    const QDateTime end = CClock::instance().now();
    // A missing or unreadable start time gives a duration of 0. Otherwise the milliseconds are cut
    // down to whole seconds: a start at 12:00:00 and an end 930,999 ms later give 930.
    const qint64 seconds = start.isValid() ? start.msecsTo(end) / 1000 : 0;
    inventory.setLongLong(QStringLiteral("TotalDeployTimeInSecs"), seconds);
    inventory.setString(QStringLiteral("DeployEndTime"), end.toString(kTimeFormat));
    VEK_LOG(LogLevel::Info, QStringLiteral("Deploy End time - %1").arg(end.toString(kTimeFormat)));
    VEK_LOG_AUDIT(LogLevel::Info, QStringLiteral("Total Deploy time - %1").arg(seconds), 7);

    const int result = adapter.updateDeployResults(inventory);
    VEK_LOG(LogLevel::Info, QStringLiteral("Return code from DORN %1\n").arg(result));
    // The list only travels in the inventory from updateDeployResults to this point. It is handed
    // to the caller and taken out before the inventory is stored.
    if (inventory.hasMember(kFailedComponents)) {
        failedComponents = inventory.getStringList(kFailedComponents);
        inventory.removeMember(kFailedComponents);
    }
    if (read) {
        // After RunFailure nothing is stored, so the end time and duration set above are dropped
        // with the rest.
        if (result == CTALVDORNAdapter::RunFailure) {
            message = QStringLiteral("Failed to update deploy results");
            VEK_LOG(LogLevel::Error, QStringLiteral("Failed to update the System Inventory name space after deploy\n"));
        } else if (metadataInterface->setTALVToolsSystemInventoryNS(inventory) != 0) {
            message = QStringLiteral("Failed to update deploy results");
            VEK_LOG(LogLevel::Error,
                    QStringLiteral("Failed to update the deployment result in System Inventory namespace\n"));
        }
    }
    // A verification or a reboot can follow at once, so the buffered log lines are written out
    // first.
    if (g_logger)
        g_logger->flush();
    return result;
}

// Only a failed read sets the message. A failed store is logged and the result stays 0.
int CInstallCommandExecutor::recordOfflineActivationResults(const QString &stagingDirectory,
                                                      CVEKMetadataInterface *metadataInterface, QString &message)
{
    CTALVDORNAdapter adapter(stagingDirectory, stagingDirectory, metadataInterface, false, false);
    CTALVToolsSystemInventoryNS inventory;
    const int read = metadataInterface->getSystemInventory(inventory);
    if (read != 0) {
        message = QStringLiteral("Failed to update activation results");
        VEK_LOG(LogLevel::Error, QStringLiteral("Failed to read the System Inventory name space\n"));
        return read;
    }
    const int result = adapter.updateActivationResults(inventory, false);
    if (result == 0 && metadataInterface->setTALVToolsSystemInventoryNS(inventory) != 0)
        VEK_LOG(LogLevel::Error, QStringLiteral("Failed to update the System Inventory name space after activation\n"));
    return result;
}

void CInstallCommandExecutor::writeDeployResultsFile(CVEKMetadataInterface *metadataInterface, QString &message)
{
    const QString path = CReport::resultsFilePath();
    // The "logs" folder exists once logs were collected; the results file does not wait for that.
    QDir().mkpath(QFileInfo(path).absolutePath());
    {
        // The inner block destroys the report object before the path is tested below, so the test
        // sees the file as the finished report left it.
        CReport report(metadataInterface, path, true);
        report.generateReport(false);
    }
    // The file is this deploy's record and is not rewritten by the reboot and the verification
    // that follow: STATUS shows the state from then on.
    message = QFileInfo::exists(path)
                  ? QStringLiteral("The results of this deploy are recorded in %1; for the current state "
                                   "use vek -status").arg(path)
                  : QStringLiteral("For the current state use vek -status");
}

// All three conditions must hold: an on-demand mode, Verify "autoVerify", and a request that waits
// for its reboot or is activating. Otherwise the message stays empty and nothing is registered.
void CInstallCommandExecutor::registerServiceForAutoVerify(CVEKMetadataInterface *metadataInterface, QString &message,
                                                     const CCommandExecutorSharedPtr &registerExecutor,
                                                     CMOXInterface *moxInterface)
{
    QString verify;
    try {
        QString etag;
        // A missing interface or an exception leaves the value empty, which fails the "autoVerify"
        // test below, so a read error means no registration and does not end the completion.
        verify = moxInterface ? moxInterface->getString(AGENT_NAMESPACE, QStringLiteral("Verify"), etag) : QString();
    } catch (const std::exception &error) {
        VEK_LOG(LogLevel::Warn, QString::fromUtf8(error.what()));
    }
    VEK_LOG(LogLevel::Info, QStringLiteral("auto verify is :%1 \n").arg(verify));
    const QString mode = metadataInterface->getString(AGENT_NAMESPACE, QStringLiteral("Mode"));
    const QString state = metadataInterface->getString(SETTINGS_NAMESPACE, QStringLiteral("RequestStatus"));
    VEK_LOG(LogLevel::Info, QStringLiteral("status is :%1 \n").arg(state));
    // Mode is tested for containing "ondemand", while the marker and the state must match as a
    // whole, all without regard to case. "OnDemand" with "autoverify" and "InstalledPendingReboot"
    // registers; "noAutoVerify" does not.
    if (!mode.contains(QLatin1String("ondemand"), Qt::CaseInsensitive)
        || verify.compare(QLatin1String("autoVerify"), Qt::CaseInsensitive) != 0
        || (state.compare(QLatin1String("InstalledPendingReboot"), Qt::CaseInsensitive) != 0
            && state.compare(QLatin1String("Activating"), Qt::CaseInsensitive) != 0))
        return;
    message = QStringLiteral("Registering VEK service for autoVerification");
    if (registerExecutor && registerExecutor->execute() == 0)
        VEK_LOG(LogLevel::Info, QStringLiteral("Successfully installed the service"));
}

void CInstallCommandExecutor::recordLastBootUptime(CVEKMetadataInterface *metadataInterface)
{
    const QString bootTime = CBootTime::format(CBootTime::current());
    VEK_LOG(LogLevel::Info, QStringLiteral("Last boot uptime detected as %1. Saving it in MOX\n").arg(bootTime));
    metadataInterface->setString(AGENT_NAMESPACE, QStringLiteral("LastBootUptime"), bootTime);
}

// A missing interface, a failed read, or a value of zero or less means no wait, so a controller
// that cannot be reached does not hold up the completion.
void CInstallCommandExecutor::waitForClient(CMOXInterface *moxInterface)
{
    qint64 seconds = 0;
    try {
        QString etag;
        seconds = moxInterface ? moxInterface->getInteger(SETTINGS_NAMESPACE, QStringLiteral("WaitTimeInSeconds"), etag)
                               : 0;
    } catch (const std::exception &error) {
        VEK_LOG(LogLevel::Warn, QString::fromUtf8(error.what()));
    }
    VEK_LOG(LogLevel::Info,
            QStringLiteral("Waiting for %1 seconds for the client to read system inventory results").arg(seconds));
    // The controller's value, within the bound of controller times.
    if (seconds > ControllerTime::MAX_SECONDS)
        VEK_LOG(LogLevel::Warn, QStringLiteral("The wait of %1 seconds for the client is longer than the agent takes "
                                               "from the controller; %2 seconds apply")
                                    .arg(seconds)
                                    .arg(ControllerTime::MAX_SECONDS));
    // The value is bounded before it is narrowed to int; only this sleep uses the bounded time,
    // the log lines above show the controller's own number.
    if (seconds > 0)
        CClock::instance().sleepMs(static_cast<int>(ControllerTime::boundedMs(seconds)));
}

QString CInstallCommandExecutor::settingsBackupPath()
{
    return sysPath(QStringLiteral("/opt/vek/config/backup_cfg_installing.dat"));
}

bool CInstallCommandExecutor::prepareSettingsBackupDirectory()
{
    const QString directory = QFileInfo(settingsBackupPath()).absolutePath();
    // An existing directory passes mkpath unchanged, so the permissions are set on every call.
    // That narrows a directory that was created earlier with wider rights.
    if (!QDir().mkpath(directory)
        || !QFile::setPermissions(directory, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner)) {
        VEK_LOG(LogLevel::Error, QStringLiteral("Unable to prepare the settings backup directory %1").arg(directory));
        return false;
    }
    return true;
}
