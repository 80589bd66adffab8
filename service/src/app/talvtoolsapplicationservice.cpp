// The service loop: the tick with its own monotonic clock, the self-update hold, the service
// cycle and the service state.
#include "talvtoolsapplication.h"

#include <QFileInfo>

#include <exception>

#include "clock.h"
#include "commandexecutorfactory.h"
#include "commandindex.h"
#include "constants.h"
#include "global.h"
#include "installfinishcommandexecutor.h"
#include "logger.h"
#include "systempath.h"

namespace {

// 21600000 ms is six hours, counted from the tick that first noticed the self-update.
constexpr qint64 kSelfUpdateGiveUpMs = 21600000;
constexpr qint64 kSelfUpdateRecheckMs = 30000;
// 600000 ms is ten minutes. It replaces a configured interval of 15 minutes or more while a
// scheduled deploy is waiting.
constexpr qint64 kScheduleWaitingThresholdMs = 600000;
// The size test uses "greater than", so a log of 1048575 bytes is kept and one of 1048576 bytes,
// exactly 1 MiB, is deleted.
constexpr qint64 kComponentLogLimit = 1048575;
const QString kRecoveryMarker = QStringLiteral("/usr/local/vek/vek_recovery.dat");
const QString kOsAdministrator = QStringLiteral("OS Administrator");

// A millisecond timer on the clock seam's monotonic time: it never wraps.
class CMonotonicTimer
{
public:
    // Must be called before elapsed() means anything: with m_start still 0, elapsed() returns the
    // raw clock reading.
    void start() { m_start = CClock::instance().monotonicMs(); }
    qint64 elapsed() const { return CClock::instance().monotonicMs() - m_start; }

private:
    qint64 m_start = 0;
};

// Tick state kept between calls of serviceTick. The value 0 doubles as the mark for "no tick has
// completed yet", and the end of each tick makes it at least 1.
qint64 g_pollElapsedMs = 0;
CMonotonicTimer g_pollTimer;
bool g_selfUpdateWaiting = false;
CMonotonicTimer g_selfUpdateTimer;

bool sameText(const QString &a, const QString &b)
{
    return a.compare(b, Qt::CaseInsensitive) == 0;
}

void auditEvent(const QString &text)
{
    if (g_logger)
        g_logger->logAuditEvent(text, 0, QString(), false, 3, 1);
}

void logException(const std::exception &e)
{
    VEK_LOG(LogLevel::Error, QStringLiteral("Application error: %1\n").arg(QString::fromLocal8Bit(e.what())));
}

void logUnknownException()
{
    VEK_LOG(LogLevel::Info, QStringLiteral("Unknown application error\n"));
}

// Runs `step`; an exception is logged and swallowed.
template <typename Step>
void guarded(Step step)
{
    // An exception abandons the rest of the step, but the caller carries on. Code that must run
    // even after a failed step therefore belongs after the guarded call, not inside it.
    try {
        step();
    } catch (const std::exception &e) {
        logException(e);
    } catch (...) {
        logUnknownException();
    }
}

void flushLogger()
{
    if (g_logger)
        g_logger->flush();
}

// Loads the whole details document, changes the one flag and writes it back, so the other members
// survive. If the document cannot be loaded, nothing is written. A false flag makes the next
// serviceTick read the credentials again.
void setCredentialsRead(bool read)
{
    bool ok = false;
    const HSharedPtr details = CHIntent::loadFromJSONFile(QStringLiteral("CVEKVelmDetails"), &ok);
    if (!ok || !details)
        return;
    details->setBool(QStringLiteral("isread"), read);
    bool written = false;
    CHIntent::writeToJSONFile(details, QStringLiteral("CVEKVelmDetails"), &written);
    if (written)
        VEK_LOG(LogLevel::Info,
                QStringLiteral("Successfully set the isread flag to %1").arg(read ? QStringLiteral("true")
                                                                                 : QStringLiteral("false")));
}

QString detailLine(const QString &text)
{
    // Pads or cuts the text, prefix included, to 99 characters. The closing bar makes 100, the
    // width of the dashed rule in printSystemDetails, so the two widths have to change together.
    return (QStringLiteral("|          ") + text).leftJustified(99, QLatin1Char(' '), true) + QLatin1Char('|');
}

}  // namespace

// Runs the service from start to stop in the calling thread. It takes the pid file as a lock,
// alternates ticks with waits until a stop is requested, then records the stop. Exceptions that
// escape a tick end the loop and go through the same stop lambda, so the pid file and the state
// are dealt with there too.
void startOnLinuxAsService()
{
    VEK_LOG(LogLevel::Info, QStringLiteral("VEK: startOnLinuxAsService\n"));
    CTALVTOOLSApplication *application = CTALVTOOLSApplication::instance();
    if (!application) {
        VEK_LOG(LogLevel::Error, QStringLiteral("startOnLinuxAsService:pTALVToolsApplication is NULL\n"));
        return;
    }
    CGlobal::closeStandardFds();
    CTALVTOOLSApplication::installSignalHandlers();

    // Guards the stop lambda: false means this process does not hold the lock, or has already
    // begun giving it up. In both cases stop() must touch neither the recorded state nor the pid
    // file.
    bool pidFileWritten = false;
    bool stoppedRecorded = false;
    // The local record of the stop comes before anything that needs the controller; then the
    // stop's controller writes get one short window together (a controller that is gone must
    // not keep a stopping service alive).
    const auto recordStopped = [&]() {
        if (stoppedRecorded)
            return;
        // Set before the attempt, so a failed recording is not tried a second time while the
        // service is shutting down.
        stoppedRecorded = true;
        guarded([&] { application->recordServiceStopped(); });
    };
    // Once the pid file is written, every way out deletes it and records "Stopped".
    const auto stop = [&]() {
        if (!pidFileWritten)
            return;
        pidFileWritten = false;
        // Matters for an exception that arrives after a stop request but before the loop's normal
        // end, where the short window has not been opened yet. An exception without a stop request
        // does not open it.
        if (CTALVTOOLSApplication::isStopRequested())
            application->writeWindows().beginStop();
        recordStopped();
        flushLogger();
        // Deleted last. Until then another instance finds the lock taken and cannot record
        // "Running" before this one has finished recording "Stopped".
        CGlobal::deleteLinuxServicePidFile();
    };
    try {
        {
            // The start's record goes to the controller's log store before the pid file, the
            // single-instance lock: a controller that does not answer may hold it back only
            // for one short window, as the stop's writes have one.
            const CControllerWriteWindows::StartScope window(application->writeWindows());
            VEK_LOG_AUDIT(LogLevel::Info, QStringLiteral("Service started\n"), 7);
            auditEvent(QStringLiteral("Service started\n"));
        }
        bool heldElsewhere = false;
        // The out parameter separates a lock held by another instance from a file that could not
        // be created. Either way the function returns with pidFileWritten still false, so the
        // running instance's state is not overwritten with "Stopped".
        if (!CGlobal::writeLinuxServicePidToFile(&heldElsewhere)) {
            if (heldElsewhere) {
                const QString text = QStringLiteral("Another Instance of iVek service is running already.");
                VEK_LOG(LogLevel::Info, text);
                CGlobal::printToConsole(text, true);
            } else {
                VEK_LOG(LogLevel::Error, QStringLiteral("writeLinuxServicePidToFile:not able to create a pid file\n"));
            }
            return;
        }
        pidFileWritten = true;
        VEK_LOG(LogLevel::Info, QStringLiteral("Starting polling loop\n"));
        // The tick comes before the wait, so the first service cycle runs straight after the
        // start. This loop looks at the stop request only between ticks and waits.
        while (!CTALVTOOLSApplication::isStopRequested()) {
            application->serviceTick();
            application->waitForPollingInterval();
        }
        VEK_LOG(LogLevel::Info, QStringLiteral("In killSignalHandler(); received kill signal\n"));
        // The local documents first; the audit events and the controller's copy of the state
        // share the stop's short window.
        guarded([&] { application->recordStoppedLocally(); });
        application->writeWindows().beginStop();
        auditEvent(QStringLiteral("In killSignalHandler(); received kill signal\n"));
        VEK_LOG_AUDIT(LogLevel::Info, QStringLiteral("Service stopped\n"), 7);
        auditEvent(QStringLiteral("Service stopped\n"));
        stop();
    } catch (const std::exception &e) {
        logException(e);
        stop();
    } catch (...) {
        logUnknownException();
        stop();
    }
}

#ifdef VEK_TESTBED
// Puts the tick state back to that of a fresh process, so the next serviceTick takes the
// first-tick path again.
void CTALVTOOLSApplication::resetServiceTickState()
{
    g_pollElapsedMs = 0;
    g_pollTimer = CMonotonicTimer();
    g_selfUpdateWaiting = false;
    g_selfUpdateTimer = CMonotonicTimer();
}
#endif

// One pass of the polling loop. It refreshes the credentials if asked to, updates the self-update
// hold, and then decides from g_pollElapsedMs whether a service cycle is due. Most of the state
// lives in the file-level variables, so the order of the blocks matters: the hold must be settled
// before either of the two places that may run a cycle.
void CTALVTOOLSApplication::serviceTick()
{
    bool ok = false;
    const HSharedPtr details = CHIntent::loadFromJSONFile(QStringLiteral("CVEKVelmDetails"), &ok);
    // The flag works as a request: whoever sets isread to false gets one fresh read of the
    // credentials, after which it is set back to true so that later ticks skip this.
    if (ok && details && !details->getBool(QStringLiteral("isread"))) {
        m_metadataInterface.readVelmCredentials();
        details->setBool(QStringLiteral("isread"), true);
        bool written = false;
        CHIntent::writeToJSONFile(details, QStringLiteral("CVEKVelmDetails"), &written);
        if (written)
            VEK_LOG(LogLevel::Info, QStringLiteral("Successfully set the isread flag to true"));
    }

    initializeDatabaseDefaults();

    // Stays at 2 if reading the setting throws, so the service keeps polling every 120000 ms
    // instead of stopping.
    qint64 minutes = 2;
    try {
        minutes = m_metadataInterface.getInteger(AGENT_NAMESPACE, QStringLiteral("PollingIntervalInMinutes"));
        const bool selfUpdate = isSelfUpdateInProgress();
        // The hold has two inputs, the remembered flag and the current reading. Both true means
        // keep waiting and recheck now and then; only the flag means the update ended by itself;
        // only the reading means a new hold begins. With neither, polling goes on as usual.
        if (g_selfUpdateWaiting && selfUpdate) {
            if (g_selfUpdateTimer.elapsed() >= kSelfUpdateGiveUpMs) {
                g_selfUpdateWaiting = false;
            } else if (g_pollElapsedMs >= kSelfUpdateRecheckMs) {
                // The reading above came from the stored values, which may be out of date. They
                // are refreshed from the controller first, and the question is then asked again.
                m_metadataInterface.syncFromMOX(true, false, false, false);
                if (isSelfUpdateInProgress()) {
                    VEK_LOG(LogLevel::Info, QStringLiteral("Self update is in progress; waiting for completion before "
                                                           "resuming normal auto mode execution.\n"));
                    // Restarting the poll timer spaces the rechecks: elapsed time falls back to
                    // about 1 ms at the end of this tick, so the next refresh comes some 30
                    // seconds later.
                    g_pollTimer.start();
                } else {
                    VEK_LOG(LogLevel::Info, QStringLiteral("Self update process is completed and VEK Service is "
                                                           "going to resume the normal mode of operation"));
                    g_selfUpdateWaiting = false;
                    // Makes the threshold below 0. The elapsed time is at least 30000 ms here, so
                    // a cycle runs in this same tick rather than after a full interval.
                    minutes = 0;
                }
            }
        } else if (g_selfUpdateWaiting) {
            // The update was seen to end without a refresh. Only the hold is lifted; the next
            // cycle waits for the normal interval.
            g_selfUpdateWaiting = false;
        } else if (selfUpdate) {
            // Started before the flag is set, because the give-up test reads this timer as soon as
            // the flag is true.
            g_selfUpdateTimer.start();
            g_selfUpdateWaiting = true;
        }
    } catch (const std::exception &e) {
        logException(e);
    } catch (...) {
        logUnknownException();
    }

    // True only on the first tick. If a self-update was found just above, that first cycle is
    // skipped, but the timer still starts.
    if (g_pollElapsedMs == 0) {
        guarded([&] {
            if (g_selfUpdateWaiting) {
                VEK_LOG(LogLevel::Info, QStringLiteral("Self update is in progress; skipping automode execution\n"));
            } else {
                VEK_LOG(LogLevel::Info, QStringLiteral("Running automode on service start\n"));
                printSystemDetails();
                runServiceCycle();
            }
        });
        VEK_LOG(LogLevel::Info, QStringLiteral("PollingIntervalInMinutes=%1 minutes\n").arg(minutes));
        g_pollTimer.start();
    }

    qint64 threshold = minutes * 60000;
    // Shortens long intervals only. For example, 60 minutes gives 3600000 ms, cut to 600000 while
    // a schedule waits, whereas 14 minutes keeps its 840000 ms.
    if (minutes > 14 && m_metadataInterface.isScheduleWaiting()) {
        VEK_LOG(LogLevel::Info, QStringLiteral("Polling interval is %1 and there is a schedule deploy pending, sync "
                                               "will happen in every 10 minutes.")
                                    .arg(minutes));
        threshold = kScheduleWaitingThresholdMs;
    }
    // Compares the time measured at the end of the previous tick. With the default interval the
    // first tick compares 0 with 120000, so it does not run a second cycle.
    if (g_pollElapsedMs >= threshold) {
        VEK_LOG(LogLevel::Info, QStringLiteral("Polling interval reached\n"));
        guarded([&] {
            if (!g_selfUpdateWaiting) {
                VEK_LOG(LogLevel::Info, QStringLiteral("Running automode\n"));
                runServiceCycle();
            }
        });
        // Outside the guarded step, so a failed or skipped cycle also waits a full interval
        // instead of being retried on the next tick. The interval counts from the end of a cycle,
        // not from its start.
        g_pollTimer.start();
    }
    // The added 1 keeps the value from returning to 0, which would be taken for the first tick. A
    // timer restarted in this same millisecond gives 0 + 1 = 1.
    g_pollElapsedMs = g_pollTimer.elapsed() + 1;
}

int CTALVTOOLSApplication::checkUpdateMode()
{
    return m_metadataInterface.checkUpdateMode();
}

// One complete round of automatic work: finish any pending initialisation, repair an interrupted
// operation, synchronise with the controller, and act on the update mode found. Each stage relies
// on the earlier ones, so a failure to recover the initialisation ends the round early. The marker
// file is tested again in the next round.
void CTALVTOOLSApplication::runServiceCycle()
{
    CGlobal::destroyGlobalLogger();
    CGlobal::initGlobalLogger(QStringLiteral("vekservice"));

    const QFileInfo componentLog(sysPath(COMPONENT_LOG_FILE));
    if (componentLog.exists() && componentLog.size() > kComponentLogLimit)
        CGlobal::deleteFile(componentLog.filePath());

    if (QFileInfo::exists(sysPath(kRecoveryMarker))) {
        if (CGlobal::isUpgradeInProgress()) {
            VEK_LOG(LogLevel::Info, QStringLiteral("VEK initialization is being done by an onDemand command"));
            flushLogger();
            return;
        }
        if (!isRecovered(recoverInitialisation())) {
            flushLogger();
            return;
        }
    }

    // Comes before the synchronisation and before any new deployment, so that leftovers of an
    // ended process are dealt with first. The service passes true for silent, while the on-demand
    // path passes false.
    recoverInterruptedOperation(true, false);

    initialize(true);

    const QString mode = m_metadataInterface.getString(AGENT_NAMESPACE, QStringLiteral("Mode"));
    setServiceState(sameText(mode, QStringLiteral("ondemand")) ? QStringLiteral("Disabled") : QStringLiteral("Running"));

    if (sameText(m_metadataInterface.getString(AGENT_NAMESPACE, QStringLiteral("OperationRequestor")), kOsAdministrator))
        m_metadataInterface.validateStagingDirectory();

    // Must precede checkUpdateMode, so that the mode is worked out after the refresh and not from
    // what the previous cycle left behind.
    m_metadataInterface.syncFromMOX(true, true, true, true);
    const int updateMode = checkUpdateMode();
    const QString detected = QStringLiteral("Mode of update is detected as %1.").arg(updateMode);
    VEK_LOG(LogLevel::Info, detected);
    auditEvent(detected);
    if (m_deploymentImageMode)
        m_metadataInterface.readTaskSettings();

    // Only 84 may start a scheduled deploy, and only 86, 87 and 88 enter the automatic mode. Modes
    // 85 and 1 just log, so they leave any request as it is for a later cycle.
    switch (updateMode) {
    case 85:
        VEK_LOG(LogLevel::Info, QStringLiteral("A legacy update is initiated on a VMWare system. Skipping the request"));
        break;
    case 1:
        VEK_LOG(LogLevel::Error, QStringLiteral("Not able to determine the update mode"));
        break;
    case 84:
        m_metadataInterface.syncPLToTALVTools(true);
        VEK_LOG(LogLevel::Info, QStringLiteral("No action needed, firmware deployment request is empty and Velm queue "
                                               "is empty."));
        // Nothing queued on the controller: a baseline request the central manager scheduled
        // (its schedule status refreshed by the sync just above) runs here.
        runScheduledDeploy();
        break;
    case 86:
    case 87:
    case 88:
        m_metadataInterface.syncPLToTALVTools(true);
        // The request status is cleared before runAutoMode, and only for mode 86 with the OS
        // administrator as requestor. Modes 87 and 88 keep their status.
        if (updateMode == 86 &&
            sameText(m_metadataInterface.getString(AGENT_NAMESPACE, QStringLiteral("OperationRequestor")),
                     kOsAdministrator)) {
            m_metadataInterface.resetRequestStatus();
        }
        runAutoMode();
        break;
    case 89: {
        m_metadataInterface.syncPLToTALVTools(true);
        VEK_LOG(LogLevel::Info, QStringLiteral("No action needed, Velm queued firmware/software update is completed."));
        m_metadataInterface.setString(AGENT_NAMESPACE, QStringLiteral("LastBootUptime"), QStringLiteral("None"));
        const HSharedPtr options = m_metadataInterface.getHIntent(SETTINGS_NAMESPACE, QStringLiteral("RebootOptions"));
        if (options) {
            const QString action = options->getString(QStringLiteral("Action"));
            // Once the queued update has completed, a reboot action other than these two is not
            // carried over to later operations: it becomes "IfNeeded" with a 60 second delay. This
            // comparison is case-sensitive, unlike sameText, so "no" is rewritten as well.
            if (action != QStringLiteral("IfNeeded") && action != QStringLiteral("No")) {
                options->setString(QStringLiteral("Action"), QStringLiteral("IfNeeded"));
                options->setInt(QStringLiteral("DelaySeconds"), 60);
                options->setString(QStringLiteral("RebootMessage"), QStringLiteral("Rebooting this server"));
                m_metadataInterface.setHIntent(SETTINGS_NAMESPACE, QStringLiteral("RebootOptions"), options);
            }
        }
        break;
    }
    default:
        break;
    }
    // Runs after the switch because a scheduled deploy started there may have changed the request
    // status, which the verification reads afresh.
    runAutomaticVerification(updateMode);
    flushLogger();
}

// Runs the Recover command through the same factory as ordinary commands. The callers in the
// service cycle and the on-demand path do not look at the result, so a failed repair is logged and
// does not hold back the work that follows.
int CTALVTOOLSApplication::recoverInterruptedOperation(bool silent, bool queuedUpdateMode)
{
    CCommandExecutorFactory factory(&m_metadataInterface, &m_moxAdapter, &m_moxInterface, silent,
                                    m_deploymentImageMode, silent, queuedUpdateMode);
    int result = 1;
    if (runExecutor(factory, CommandIndex::Recover, HIntentList(), result))
        VEK_LOG(LogLevel::Info, QStringLiteral("Recovery of an interrupted operation returned %1").arg(result));
    else
        VEK_LOG(LogLevel::Error, QStringLiteral("recover command executor object creation failed"));
    return result;
}

void CTALVTOOLSApplication::runScheduledDeploy()
{
    // Mode 84 is also the normal idle state, so without this test each idle cycle would build and
    // run a Schedule executor.
    if (!m_metadataInterface.isScheduleWaiting())
        return;
    CCommandExecutorFactory factory(&m_metadataInterface, &m_moxAdapter, &m_moxInterface, true, m_deploymentImageMode,
                                    false, false);
    CCommandExecutorSharedPtr executor;
    if (factory.createExecutor(CommandIndex::Schedule, HIntentList(), executor, false) && executor)
        executor->execute();
    else
        VEK_LOG(LogLevel::Error, QStringLiteral("Unable to create the scheduled deploy"));
}

void CTALVTOOLSApplication::runAutomaticVerification(int updateMode)
{
    // Only where no update queued on the controller waits, runs or has just run.
    if (updateMode >= 86 && updateMode <= 89)
        return;
    // Two conditions must hold: the deployment is installed but not yet finished, and the Verify
    // setting asks for automatic verification. Any other request status ends here without a log
    // line.
    const QString state = m_metadataInterface.getString(SETTINGS_NAMESPACE, QStringLiteral("RequestStatus"));
    if (!sameText(state, QStringLiteral("InstalledPendingReboot")) && !sameText(state, QStringLiteral("Activating")))
        return;
    if (!sameText(m_metadataInterface.getString(AGENT_NAMESPACE, QStringLiteral("Verify")), QStringLiteral("autoVerify")))
        return;
    VEK_LOG(LogLevel::Info, QStringLiteral("Request status is %1; verifying the deployment").arg(state));
    int result = 1;
    CCommandExecutorFactory factory(&m_metadataInterface, &m_moxAdapter, &m_moxInterface, true, m_deploymentImageMode,
                                    false, false);
    if (runExecutor(factory, CommandIndex::Verify, HIntentList(), result))
        VEK_LOG(LogLevel::Info, QStringLiteral("Automatic verification returned %1").arg(result));
}

// Answers from the explicit status if there is one, and otherwise infers it from the request data.
// A status of "InProgress" gives true, and any value other than that or "None" gives false without
// looking further. Only "None" leads on to the inference, where a true answer also needs a live
// engine process.
bool CTALVTOOLSApplication::isSelfUpdateInProgress()
{
    const QString status = m_metadataInterface.getString(AGENT_NAMESPACE, QStringLiteral("SelfUpdateStatus"));
    if (!sameText(status, QStringLiteral("None")))
        return sameText(status, QStringLiteral("InProgress"));
    if (!m_metadataInterface.getBool(AGENT_NAMESPACE, QStringLiteral("IsSelfUpdate")))
        return false;
    // A recorded process id counts only while it still names the engine: after a reboot or a
    // crash the number may belong to any program, and the service would hold for hours.
    const auto engineRunning = [this] {
        const qint64 pid = m_metadataInterface.getInteger(AGENT_NAMESPACE, QStringLiteral("TALVDORNPID"));
        return CInstallFinishCommandExecutor::isEngineProcess(pid);
    };
    const QString requestor = m_metadataInterface.getString(AGENT_NAMESPACE, QStringLiteral("OperationRequestor"));
    // With an operating system administrator's request and entries in the task queue, the engine
    // check alone decides. In all other cases the request status must be "Installing" as well.
    if (m_moxAdapter.isTier10OrHigher() &&
        m_metadataInterface.getInteger(UPDATE_TASK_QUEUE_NAMESPACE, JSON_MEMBERS_COUNT) > 0 &&
        sameText(requestor, kOsAdministrator))
        return engineRunning();
    if (!sameText(m_metadataInterface.getString(SETTINGS_NAMESPACE, QStringLiteral("RequestStatus")),
                  QStringLiteral("Installing")))
        return false;
    return engineRunning();
}

// Called in every service cycle, so it writes only when the stored state differs, ignoring case.
// The credentials are read before that write.
void CTALVTOOLSApplication::setServiceState(const QString &state)
{
    m_metadataInterface.readVelmCredentials();
    if (!sameText(m_metadataInterface.getString(AGENT_NAMESPACE, QStringLiteral("ServiceState")), state))
        m_metadataInterface.setString(AGENT_NAMESPACE, QStringLiteral("ServiceState"), state);
    if (state == QStringLiteral("Stopped"))
        setCredentialsRead(false);
}

// First half of recording the stop, limited to local documents so that it completes even if the
// controller does not answer. recordServiceStopped does the second half.
void CTALVTOOLSApplication::recordStoppedLocally()
{
    const QString className = QLatin1String(CJsonInterface::VEKDataClass);
    // Remembered now because the local write below makes the stored state "Stopped". A comparison
    // made later would find no difference, and the controller's copy would not be updated.
    m_stopStateChanged = !sameText(m_jsonInterface.getString(className, QStringLiteral("ServiceState")),
                                   QStringLiteral("Stopped"));
    if (m_stopStateChanged) {
        // Not yet on the controller: the member waits for it like any write it has not
        // taken, and the rest of the document stays as it was.
        m_metadataInterface.setUnsyncedString(AGENT_NAMESPACE, QStringLiteral("ServiceState"), QStringLiteral("Stopped"));
    }
    // Makes the first tick after the next start read the credentials again.
    setCredentialsRead(false);
    // Set last, so if something above throws, recordServiceStopped sees false and repeats the
    // local part.
    m_stoppedLocally = true;
}

// Second half of the stop. After a normal end of the loop the local part is usually done already;
// after an exception it has not run, so it is done here first. The controller's copy is written
// only if the state really changed.
void CTALVTOOLSApplication::recordServiceStopped()
{
    if (!m_stoppedLocally)
        recordStoppedLocally();
    m_metadataInterface.readVelmCredentials();
    if (m_stopStateChanged)
        m_metadataInterface.setString(AGENT_NAMESPACE, QStringLiteral("ServiceState"), QStringLiteral("Stopped"));
}

// Logs what can be found out about the controller and the operating system. Each part is optional,
// and if both lookups fail nothing is logged, not even the heading.
void CTALVTOOLSApplication::printSystemDetails()
{
    const QString rule = QString(100, QLatin1Char('-'));
    QString text = QStringLiteral("OS and Velm details:\n") + rule + QLatin1Char('\n');
    bool any = false;
    int generation = 0;
    float version = 0.0f;
    // Here 0 means success, while the operating system lookup further down returns true for
    // success.
    if (m_moxAdapter.getVelmFirmwareVersion(generation, version, false) == 0) {
        text += detailLine(QStringLiteral("%1: Velm%2").arg(QStringLiteral("VELM Type")).arg(generation));
        text += detailLine(
            QStringLiteral("%1: %2").arg(QStringLiteral("Firmware Version")).arg(static_cast<double>(version), 0, 'f', 2));
        any = true;
    }
    QString name;
    QString osVersion;
    if (CGlobal::getHypervisorVersion(name, osVersion)) {
        text += detailLine(QStringLiteral("%1: %2").arg(QStringLiteral("OS Name"), name));
        text += detailLine(QStringLiteral("%1: %2").arg(QStringLiteral("OS Version"), osVersion));
        any = true;
    }
    if (!any)
        return;
    text += rule;
    VEK_LOG_AUDIT(LogLevel::Info, text, 7);
}
