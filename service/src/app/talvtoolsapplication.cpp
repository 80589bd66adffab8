#include "talvtoolsapplication.h"

#include <QEventLoop>

#include <csignal>
#include <exception>
#include <memory>

#include "clock.h"
#include "constants.h"
#include "dornloggatherer.h"
#include "executorsupport.h"
#include "globals.h"
#include "logger.h"
#include "systempath.h"
#include "talvsrv/stopquery.h"

namespace {


constexpr int WaitSliceEventsMs = 1000;
constexpr int WaitSliceSleepMs = 5000;

void processPendingEvents(int maxMs)
{
    if (QCoreApplication::instance())
        QCoreApplication::processEvents(QEventLoop::AllEvents, maxMs);
}

}  // namespace

CTALVTOOLSApplication::CTALVTOOLSApplication(int &argc, char **argv, bool deploymentImageMode,
                                             bool supportedPlatform, bool miniImageMode)
    : QCoreApplication(argc, argv),
      m_moxAdapter(CSystemPath::applicationDirPath(), deploymentImageMode, supportedPlatform),
      m_metadataInterface(&m_moxInterface, &m_jsonInterface, deploymentImageMode ? 1 : 0),
      m_moxInterface(&m_moxAdapter, deploymentImageMode, miniImageMode),
      m_jsonInterface(deploymentImageMode, m_moxAdapter),
      m_deploymentImageMode(deploymentImageMode),
      m_supportedPlatform(supportedPlatform),
      m_miniImageMode(miniImageMode),
      m_argc(argc),
      m_argv(argv)
{
    g_lockDirectory = QDir(CSystemPath::applicationDirPath());
    // The controller interface's log collection runs the engine's log gathering.
    CLogGatherer::install(std::make_shared<CDORNLogGatherer>());
}

CTALVTOOLSApplication::~CTALVTOOLSApplication()
{
    // The executors' window goes with the application.
    ExecutorSupport::setOwnWritesWindow(nullptr);
}

CTALVTOOLSApplication *CTALVTOOLSApplication::instance()
{
    return dynamic_cast<CTALVTOOLSApplication *>(QCoreApplication::instance());
}

void CTALVTOOLSApplication::killSignalHandler(int signalNumber)
{
    (void)signalNumber;
    CClock::requestStop();
}

namespace {
bool libraryStopQuery()
{
    return CTALVTOOLSApplication::controllerWaitsEnd();
}
}  // namespace

bool CTALVTOOLSApplication::controllerWaitsEnd()
{
    CTALVTOOLSApplication *application = instance();
    return application ? application->m_writeWindows.waitsEnd() : CClock::isStopRequested();
}

void CTALVTOOLSApplication::installControllerWaitsQuery()
{
    talvsrv::SetStopQuery(&libraryStopQuery);
}

bool CTALVTOOLSApplication::installSignalHandlers()
{
    // From here on a stop request also ends what the controller access library waits for.
    installControllerWaitsQuery();

    sigset_t unblock;
    sigemptyset(&unblock);
    sigaddset(&unblock, SIGUSR1);
    sigaddset(&unblock, SIGTERM);
    sigprocmask(SIG_UNBLOCK, &unblock, nullptr);

    struct sigaction action {};
    action.sa_handler = &CTALVTOOLSApplication::killSignalHandler;
    sigemptyset(&action.sa_mask);
    action.sa_flags = 0;  // no SA_RESTART: a signal ends the sleep it interrupts
    sigaction(SIGUSR1, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);
    return true;
}

bool CTALVTOOLSApplication::isStopRequested()
{
    return ExecutorSupport::isStopRequested();
}

void CTALVTOOLSApplication::waitSeconds(int bound)
{
    CClock &clock = CClock::instance();
    const qint64 start = clock.monotonicMs();
    do {
        processPendingEvents(WaitSliceEventsMs);
        // A stop requested before the sleep begins (during the tick or the events) or while
        // it lasts ends it at once: the signal alone would cut short only a sleep under way.
        clock.sleepMsUnlessStopRequested(WaitSliceSleepMs);
    } while (clock.monotonicMs() - start < bound && !isStopRequested());
}

void CTALVTOOLSApplication::waitForPollingInterval()
{
    int minutes = 0;
    try {
        minutes = m_metadataInterface.getInteger(AGENT_NAMESPACE, QStringLiteral("PollingIntervalInMinutes"));
    } catch (const std::exception &e) {
        VEK_LOG(LogLevel::Error, QStringLiteral("Application error: %1\n").arg(QString::fromLocal8Bit(e.what())));
        minutes = 5;
    } catch (...) {
        VEK_LOG(LogLevel::Info, QStringLiteral("Unknown application error\n"));
        minutes = 0;
    }
    // The bound is compared with milliseconds: the service's own clock decides when the
    // interval has passed, this wait only paces the ticks.
    waitSeconds(minutes * 60);
}

void CTALVTOOLSApplication::sleepProcessingEvents(int ms)
{
    ExecutorSupport::sleepProcessingEvents(ms);
}

void CTALVTOOLSApplication::deleteSession()
{
    QString unused;
    m_moxAdapter.deleteSession(unused);
}
