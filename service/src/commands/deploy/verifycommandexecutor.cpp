/*
 * Takes a staged deployment from its pending state to "Activated" or "ActivateFailed" and returns
 * a result code. execute() asks isCommandAllowed() first and then goes one of three ways: an
 * already activated deployment at most has its service deregistered, a forced run writes the state
 * without checking files, and otherwise detectReboot() decides whether verifyStagedDeployment()
 * may run. The steps share their state through the metadata interface, chiefly the Verify marker,
 * the recorded boot time and the request status. The marker found at the start is kept so that a
 * run that could not verify can put it back.
 */
#include "verifycommandexecutor.h"

#include "boottime.h"
#include "constants.h"
#include "ctalvtoolssysteminventoryns.h"
#include "globals.h"
#include "logger.h"
#include "messageid.h"
#include "storedstagingdirectory.h"
#include "talvdornadapter.h"
#include "vekmetadatainterface.h"

#include <QDir>
#include <QStringList>

namespace {

const QString kVerify = QStringLiteral("Verify");
const QString kRequestStatus = QStringLiteral("RequestStatus");
const QString kLastBootUptime = QStringLiteral("LastBootUptime");
const QString kNoVerify = QStringLiteral("noVerify");
const QString kVerifying = QStringLiteral("verifying");
const QString kActivated = QStringLiteral("Activated");
const QString kActivateFailed = QStringLiteral("ActivateFailed");

bool same(const QString &a, const QString &b) { return a.compare(b, Qt::CaseInsensitive) == 0; }

}  // namespace

CVerifyCommandExecutor::CVerifyCommandExecutor(bool silent, bool noConsole, CVEKMetadataInterface *metadataInterface,
                                               const CCommandExecutorSharedPtr &deregisterExecutor,
                                               const CTALVToolsServiceManagerSharedPtr &serviceManager,
                                               bool skipRebootDetection, bool force)
    : CCommandExecutor(silent, noConsole, metadataInterface),
      m_skipRebootDetection(skipRebootDetection),
      m_forceflag(force),
      m_serviceManager(serviceManager),
      m_deregisterExecutor(deregisterExecutor)
{
}

CVerifyCommandExecutor::~CVerifyCommandExecutor()
{
    // The deregister executor works over the service manager, so its reference is released first.
    m_deregisterExecutor.reset();
    m_serviceManager.reset();
}

// The marker outranks the request status: a deployment in "Activated" whose marker is "noVerify"
// is refused here, and execute() returns 15 without touching the service.
bool CVerifyCommandExecutor::isCommandAllowed()
{
    // Read before the sync, whereas the marker is read after it; execute() reads the status again,
    // so its branch is chosen from the value stored after the sync.
    const QString requestStatus = m_metadataInterface->getString(SETTINGS_NAMESPACE, kRequestStatus);
    m_metadataInterface->syncFromMOXToDB(true, true);
    const QString marker = m_metadataInterface->getString(AGENT_NAMESPACE, kVerify);
    VEK_LOG(LogLevel::Info, QStringLiteral("auto verify value is : %1 \n").arg(marker));
    if (same(marker, kNoVerify)) {
        displayMessage(QStringLiteral("Verify command is not allowed as verification is already performed"), true, true,
                       MessageKind::Info, 0);
        return false;
    }
    if (same(marker, kVerifying)) {
        displayMessage(QStringLiteral("Verify command is not allowed when verification is in progress"), true, true,
                       MessageKind::Info, 0);
        return false;
    }
    // "Activated" passes as well, so that execute() can still deregister the service without
    // verifying again.
    if (same(requestStatus, QStringLiteral("InstalledPendingReboot")) || same(requestStatus, QStringLiteral("Activating"))
        || same(requestStatus, kActivated))
        return true;
    displayMessage(QStringLiteral("Current deploy status is %1. Verify command is not allowed").arg(requestStatus), true,
                   true, MessageKind::Info, 0);
    return false;
}

// Leaves result untouched when it returns false, so a caller that needs a result must set a
// default first.
bool CVerifyCommandExecutor::deregisterService(int serviceStatus, const QString &mode, int &result)
{
    if (!mode.contains(QLatin1String("onDemand"), Qt::CaseInsensitive)
        || (serviceStatus != SERVICE_STATUS_RUNNING && serviceStatus != SERVICE_STATUS_STOPPED) || !m_deregisterExecutor)
        return false;
    displayMessage(QStringLiteral("Stopping and deregistering the service used for autoverification"), true, true,
                   MessageKind::Info, 0);
    result = m_deregisterExecutor->execute();
    return true;
}

void CVerifyCommandExecutor::writeMarker(const QString &value, const char *done, const char *failed)
{
    const bool written = m_metadataInterface->setString(AGENT_NAMESPACE, kVerify, value) == 0;
    const char *text = written ? done : failed;
    // A null text means that this outcome is not logged.
    if (!text)
        return;
    QString line = QString::fromLatin1(text);
    // QString::arg() warns when the text has no place marker, so it is called only for texts that
    // hold "%1", such as the reset messages.
    if (line.contains(QLatin1String("%1")))
        line = line.arg(value);
    VEK_LOG(LogLevel::Info, line);
}

// Sets bootTime on every outcome; after a detected reboot execute() stores it as the new
// LastBootUptime.
CVerifyCommandExecutor::Boot CVerifyCommandExecutor::detectReboot(QDateTime &bootTime)
{
    const QString recordedText = m_metadataInterface->getString(AGENT_NAMESPACE, kLastBootUptime);
    VEK_LOG(LogLevel::Info, QStringLiteral("In verify; last boot uptime detected as %1\n").arg(recordedText));
    bootTime = CBootTime::current();
    VEK_LOG(LogLevel::Info,
            QStringLiteral("In verify; current boot uptime detected as %1\n").arg(CBootTime::format(bootTime)));
    if (CBootTime::isRebootedSince(recordedText, bootTime)) {
        VEK_LOG_AUDIT(LogLevel::Info, QStringLiteral("Current boot uptime is more than last boot uptime; Reboot detected"),
                      7);
        return Boot::Rebooted;
    }
    // The mirror of the reboot rule: the boot time lies more than the tolerance before the
    // recorded one (an unreadable boot time is earlier than every valid recorded time).
    const QDateTime recorded = CBootTime::parse(recordedText);
    // With a recorded time of 10:00:00 and a tolerance of T seconds, a boot time earlier than
    // 10:00:00 minus T ends here, while one less far back falls through to NotRebooted. A recorded
    // text that does not parse skips this test.
    if (recorded.isValid() && CBootTime::isEarlier(bootTime, recorded.addSecs(-CBootTime::TOLERANCE_SECONDS))) {
        VEK_LOG_AUDIT(LogLevel::Info,
                      QStringLiteral("Current boot uptime is less than last boot uptime; Reboot detection failed"), 7);
        return Boot::DetectionFailed;
    }
    VEK_LOG_AUDIT(LogLevel::Info, QStringLiteral("Server Reboot didn't happen so not verifying"), 7);
    return Boot::NotRebooted;
}

int CVerifyCommandExecutor::execute()
{
    int result = 15;
    if (!isCommandAllowed()) {
        if (g_logger)
            g_logger->flush();
        return result;
    }
    const QString staging = m_metadataInterface->getString(AGENT_NAMESPACE, QStringLiteral("StagingDirectory"));
    const QString requestStatus = m_metadataInterface->getString(SETTINGS_NAMESPACE, kRequestStatus);
    // Without a manager the status counts as not registered, which makes deregisterService() do
    // nothing.
    const int serviceStatus = m_serviceManager ? m_serviceManager->getServiceStatus() : SERVICE_STATUS_NOT_REGISTERED;
    const QString mode = m_metadataInterface->getString(AGENT_NAMESPACE, QStringLiteral("Mode"));

    if (same(requestStatus, kActivated)) {
        // The default for when no deregistration runs; otherwise the deregister executor's code
        // replaces it.
        result = EMessageId::Success;
        deregisterService(serviceStatus, mode, result);
        if (g_logger)
            g_logger->flush();
        return result;
    }

    // Must be read before the marker is overwritten: restoring "verifying" would make
    // isCommandAllowed() refuse the next run.
    const QString savedMarker = m_metadataInterface->getString(AGENT_NAMESPACE, kVerify);
    writeMarker(kVerifying, "successfully set verify field to verifying", "Failed to set verify field to verifying");

    bool newEngine = false;
    if (m_forceflag) {
        if (m_skipRebootDetection)
            VEK_LOG(LogLevel::Info, QStringLiteral("Verifying before moving the state to activated"));
        // The deregistration's code is dropped here, because the activation result overwrites it
        // on the next line.
        deregisterService(serviceStatus, mode, result);
        result = forceActivation();
        if (result == EMessageId::Success)
            writeMarker(kNoVerify, "successfully set verify field to noverify\n", nullptr);
        else
            writeMarker(savedMarker, "successfully reset the verify field to %1", "Failed to reset the verify field to %1");
    } else {
        QDateTime bootTime;
        // Skipping the detection counts as a seen reboot, so the deploy chains go straight to the
        // checks.
        Boot boot = Boot::Rebooted;
        if (m_skipRebootDetection) {
            VEK_LOG(LogLevel::Info, QStringLiteral("Verifying before moving the state to activated"));
        } else {
            VEK_LOG_AUDIT(LogLevel::Info, QStringLiteral("In else case of m_forceflag"), 7);
            boot = detectReboot(bootTime);
        }
        if (boot == Boot::Rebooted) {
            // Done only on this road, since without a reboot the service is still needed to run
            // the verification after the boot. Its code is replaced by the verification's result.
            deregisterService(serviceStatus, mode, result);
            result = verifyStagedDeployment(staging, newEngine);
            // Written whatever the verification returned, so a failed check also ends the run as
            // "noVerify" and a repeated VERIFY is refused while that marker stands.
            writeMarker(kNoVerify, "successfully set verify field to noverify\n", nullptr);
            m_metadataInterface->setString(AGENT_NAMESPACE, kLastBootUptime, CBootTime::format(bootTime));
        } else {
            if (boot == Boot::DetectionFailed) {
                // Stored before the sync so that the hand-over can carry it. A non-zero result of
                // the sync takes the place of the reboot code.
                m_metadataInterface->setString(SETTINGS_NAMESPACE, QStringLiteral("MessageID"),
                                               messageIdName(EMessageId::RebootDetectionFailed));
                const int handOver = m_metadataInterface->syncTALVToolsToPL(true, false);
                result = handOver != 0 ? handOver : int(EMessageId::RebootDetectionFailed);
            } else {
                result = 1;
            }
            VEK_LOG(LogLevel::Info, QStringLiteral("Could not detect reboot\n"));
            displayMessage(QStringLiteral("Requires reboot to activate some of the components. Use -activate command to "
                                          "reboot"),
                           true, true, MessageKind::Info, 0);
            // Puts back the marker so that the command is still admitted after the real reboot.
            writeMarker(savedMarker, "successfully reset the verify field to %1", "Failed to reset the verify field to %1");
        }
    }

    // newEngine is still false here unless verifyStagedDeployment() set it, so forced runs and
    // runs without a reboot gather logs with false.
    if (m_metadataInterface->getBool(SETTINGS_NAMESPACE, QStringLiteral("SaveLogs"))) {
        QString archive;
        CTALVDORNAdapter::gatherlogs(QStringLiteral("Verify"), true, true, staging, archive, false, newEngine);
    }
    // Cleared only now because verifyStagedDeployment() reads this name as an exclusion for the
    // component check.
    m_metadataInterface->setString(AGENT_NAMESPACE, QStringLiteral("VEKCompName"), QString());
    if (g_logger)
        g_logger->flush();
    return result;
}

// Checks the staging directory, components and engine files first, then lets a new engine verify,
// and only then writes "Activated". Where a status record fails, its own code is returned in place
// of the expected one.
int CVerifyCommandExecutor::verifyStagedDeployment(const QString &stored, bool &newEngine)
{
    // The engine's files are looked at only in the agent's own staging directory.
    const CStoredStagingDirectory checked = CStoredStagingDirectory::open(stored);
    // A directory that cannot be opened is recorded like missing files, and newEngine stays as the
    // caller set it.
    if (!checked.isOpen()) {
        VEK_LOG(LogLevel::Error, checked.refusal());
        QList<int> noIds;
        QList<QStringList> noArguments;
        const int rc = setStatusFromReturnCode(kActivateFailed, EMessageId::ActivationFailedDueToMissingFiles, noIds,
                                               false, noArguments, QString());
        return rc != 0 ? rc : int(EMessageId::ActivationFailedDueToMissingFiles);
    }
    const QString staging = checked.path();
    const bool stagingExists = true;
    // Set before the checks so that the caller's log gathering knows the engine kind even when a
    // check fails.
    newEngine = CTALVDORNAdapter::isDORNBuildFileValid(staging);
    CTALVDORNAdapter adapter(staging, staging, m_metadataInterface, false, newEngine);

    // Starts as false, so an inventory that cannot be read counts as missing components.
    bool componentsPresent = false;
    {
        CTALVToolsSystemInventoryNS inventory;
        if (m_metadataInterface->getSystemInventory(inventory) == 0) {
            QStringList exclusions;
            // After a completed self-update the component named in VEKCompName is left out of the
            // comparison.
            if (same(m_metadataInterface->getString(AGENT_NAMESPACE, QStringLiteral("SelfUpdateStatus")),
                     QStringLiteral("Completed")))
                exclusions << m_metadataInterface->getString(AGENT_NAMESPACE, QStringLiteral("VEKCompName"));
            componentsPresent = adapter.compareComponents(inventory, exclusions) == 0;
        }
    }
    setGranularStatus(EMessageId::VerifyStagedFiles, QString(), true);
    // The two calls report in opposite ways: true means missing files here, while a non-zero
    // version result means failure. Both run even when the components are already known to be
    // missing.
    const bool engineFilesMissing = adapter.compareTALVDORNFiles();
    const bool engineFailed = adapter.getDORNVersion() != 0;
    QList<int> ids;
    QList<QStringList> arguments;
    if (!stagingExists || !componentsPresent || engineFilesMissing || engineFailed) {
        VEK_LOG(LogLevel::Warn, QStringLiteral("Activation failed due to missing DORN files\n"));
        const int rc =
            setStatusFromReturnCode(kActivateFailed, EMessageId::ActivationFailedDueToMissingFiles, ids, false, arguments,
                                    QString());
        return rc != 0 ? rc : int(EMessageId::ActivationFailedDueToMissingFiles);
    }
    VEK_LOG(LogLevel::Info, QStringLiteral("Required DORN files and components are present\n"));

    // Other engines skip this step and are activated on the file and component checks alone.
    if (newEngine) {
        setGranularStatus(EMessageId::LaunchDORNVerify, QString(), true);
        HIntentList pending;
        if (adapter.verify(pending) != 0) {
            QStringList names;
            // Null entries are skipped. The names become one argument, so "a.bin" and "b.bin" are
            // reported as "a.bin,b.bin".
            for (const HSharedPtr &component : pending)
                if (component)
                    names << component->getString(QStringLiteral("filename"));
            VEK_LOG(LogLevel::Warn,
                    QStringLiteral("Activation failed because some installed component versions have not been effected \n"));
            ids << EMessageId::ActivationFailedDetail;
            arguments << QStringList{names.join(QLatin1Char(','))};
            const int rc = setStatusFromReturnCode(kActivateFailed, EMessageId::ActivationFailed, ids, false, arguments,
                                                   QString());
            if (rc != 0)
                return rc;
            displayMessage(QStringLiteral("Verification failed"), true, true, MessageKind::Info, 0);
            return EMessageId::ActivationFailed;
        }
    }

    // A failed write only loses the audit line; the run goes on, and the status record further
    // down decides the result.
    if (m_metadataInterface->setString(SETTINGS_NAMESPACE, kRequestStatus, kActivated) == 0)
        VEK_LOG_AUDIT(LogLevel::Info, QStringLiteral("State successfully set to %1").arg(kActivated), 7);
    CTALVToolsSystemInventoryNS inventory;
    if (m_metadataInterface->getSystemInventory(inventory) == 0) {
        // The inventory is written back only when the update returned 0. Trouble with the
        // inventory is logged but does not change the result, so the deployment still counts as
        // activated.
        if (adapter.updateActivationResults(inventory, !newEngine) == 0
            && m_metadataInterface->setTALVToolsSystemInventoryNS(inventory) != 0)
            VEK_LOG(LogLevel::Error, QStringLiteral("Failed to update the System Inventory name space after activation\n"));
    } else {
        displayMessage(QStringLiteral("Failed to update activation results"), true, true, MessageKind::Info, 0);
        VEK_LOG(LogLevel::Error, QStringLiteral("Failed to read the System Inventory name space\n"));
    }
    const int rc = setStatusFromReturnCode(kActivated, EMessageId::Success, ids, false, arguments, QString());
    if (rc != 0)
        return rc;
    displayMessage(QStringLiteral("Verification successful"), true, true, MessageKind::Info, 0);
    return EMessageId::Success;
}

// Looks at neither the staged files nor the engine. Success needs both the state write and the
// status record; if either fails the result is ActivationFailed, and execute() then restores the
// old marker.
int CVerifyCommandExecutor::forceActivation()
{
    if (m_metadataInterface->setString(SETTINGS_NAMESPACE, kRequestStatus, kActivated) != 0)
        return EMessageId::ActivationFailed;
    QList<int> ids;
    QList<QStringList> arguments;
    if (setStatusFromReturnCode(kActivated, EMessageId::Success, ids, false, arguments, QString()) == 0) {
        displayMessage(QStringLiteral("Force Verification successful"), true, true, MessageKind::Info, 0);
        return EMessageId::Success;
    }
    displayMessage(QStringLiteral("Verification failed"), true, true, MessageKind::Info, 0);
    return EMessageId::ActivationFailed;
}
