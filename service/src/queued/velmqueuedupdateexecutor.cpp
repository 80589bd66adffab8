/*
 * Sets up the queued update executor and decides whether a queued deploy may start. The admission
 * check goes from the environment to the request: operation mode against environment, then a
 * deployment engine already running, then who asked and in which state the request is. The first
 * check that fails shows its message and ends the decision, so later settings are not read.
 */
#include "velmqueuedupdateexecutor.h"

#include "constants.h"
#include "global.h"
#include "install.h"
#include "logger.h"
#include "velmupdatetask.h"
#include "vekmetadatainterface.h"

#include <QByteArray>

namespace {

const QString kOfflineMode = QStringLiteral("Offline");
const QString kOsAdministrator = QStringLiteral("OS Administrator");

// The request states in which a deploy requested by the central manager may start.
const QStringList &startableStates()
{
    // Built on the first call and shared by later ones, which is why a reference can be returned.
    static const QStringList states{QStringLiteral("Staged"), QStringLiteral("Installing"),
                                    QStringLiteral("InstalledPendingReboot"), QStringLiteral("Scheduled")};
    return states;
}

// The mini deployment image: MINISOCINDRA read as a base-10 integer is 1.
bool miniImageFlag()
{
    bool ok = false;
    // An unset variable reads as empty text, which fails to parse, so it counts as off just like
    // 0, 2 or true.
    const int value = qEnvironmentVariable("MINISOCINDRA").toInt(&ok, 10);
    return ok && value == 1;
}

}  // namespace

CVELMQueuedUpdateExecutor::CVELMQueuedUpdateExecutor(
    bool silent, bool noConsole, CVEKMetadataInterface *metadataInterface, CMOXAdapter *moxAdapter,
    const QSharedPointer<CClearStagingDirectoryCommandExecutor> &clearStagingExecutor,
    const QSharedPointer<CRebootCommandExecutor> &rebootExecutor, const QSharedPointer<CSecurityUtility> &securityUtility,
    bool rebootAllowed, bool deploymentImageMode, const QString &returnCode)
    : CCommandExecutor(silent, noConsole, metadataInterface),
      m_moxAdapter(moxAdapter),
      m_clearStagingExecutor(clearStagingExecutor),
      m_rebootExecutor(rebootExecutor),
      m_updateTask(nullptr),
      m_rebootAllowed(rebootAllowed),
      m_cumulativeReboot(false),
      m_cumulativeFailure(false),
      m_deploymentImageMode(deploymentImageMode),
      m_returnCode(returnCode),
      m_installer(nullptr),
      m_securityUtility(securityUtility),
      m_queuedUpdateStatus(1)
{
    // Both raw pointers belong to this object and are deleted in the destructor; the adapter
    // passed on here is borrowed and must outlive it.
    m_updateTask = new CVELMUpdateTask(m_moxAdapter);
    m_installer = new CInstall();
    m_updateTaskPatch = HSharedPtr(new CHIntent());
}

CVELMQueuedUpdateExecutor::~CVELMQueuedUpdateExecutor()
{
    delete m_updateTask;
    delete m_installer;
}

bool CVELMQueuedUpdateExecutor::isCommandAllowed()
{
    const auto refuse = [this](const QString &message, int kind) {
        displayMessage(message, true, true, kind, 0);
        return false;
    };

    const bool miniImage = miniImageFlag();
    if (miniImage)
        VEK_LOG(LogLevel::Info, QStringLiteral("MINISOCINDRA flag is enabled\n"));
    const QString mode = m_metadataInterface->getString(SETTINGS_NAMESPACE, QStringLiteral("OperationMode"));
    // This comparison is case-sensitive, unlike those for requestor and request state: offline in
    // lower case counts as online.
    const bool offlineMode = mode == kOfflineMode;
    // The deployment image needs the Offline mode, and a normal host must not have it. The mini
    // image passes with either mode: with the flag set, Online is accepted even when
    // m_deploymentImageMode is true.
    if (m_deploymentImageMode || miniImage) {
        if (!miniImage && !offlineMode)
            return refuse(QStringLiteral("Deploy Command, Mode is recognised as Online but Environment is Offline. "
                                         "Command will not proceed"),
                          MessageKind::Error);
    } else if (offlineMode) {
        return refuse(QStringLiteral("Deploy Command, Mode is recognised as Offline, but the Environment is Online. "
                                     "Command will not proceed"),
                      MessageKind::Error);
    }

    if (CGlobal::isDeploymentEngineRunning())
        return refuse(QStringLiteral("An instance of DORN is already running. Deployment not allowed"),
                      MessageKind::Info);

    const QString requestor = m_metadataInterface->getString(AGENT_NAMESPACE, QStringLiteral("OperationRequestor"));
    const QString requestStatus = m_metadataInterface->getString(SETTINGS_NAMESPACE, QStringLiteral("RequestStatus"));
    // The host administrator may deploy in any request state. Any other requestor, an empty one
    // included, needs one of the startable states: staged passes in any letter case, while
    // Downloaded is refused with both values in the message.
    if (requestor.compare(kOsAdministrator, Qt::CaseInsensitive) == 0)
        return true;
    for (const QString &state : startableStates())
        if (requestStatus.compare(state, Qt::CaseInsensitive) == 0)
            return true;
    return refuse(QStringLiteral("Operation Requestor is %1 and Request state is %2, not starting deployment until "
                                 "staged or installing or scheduled state is reached")
                      .arg(requestor, requestStatus),
                  MessageKind::Info);
}
