// On-demand path: run one command-line command from the argument list through to its
// executor's result, plus the controller credentials passed on the command line.
//
// runOnDemandCommand when no executor ran gives 1 for a parse error, a missing command object
// or number, a refusal by the initialisation recovery, or an executor that could not be built
// before synchronising; and 28 when the update mode turned down STAGE, DEPLOY or
// DEPLOYREBOOT, or the executor could not be built after synchronising.
#include "talvtoolsapplication.h"

#include <QFileInfo>

#include "commandexecutorfactory.h"
#include "commandindex.h"
#include "commandlineparser.h"
#include "constants.h"
#include "executorsupport.h"
#include "credentialparameters.h"
#include "global.h"
#include "logger.h"
#include "printandlog.h"
#include "ondemandarguments.h"
#include "systempath.h"

namespace {

const QString kRecoveryMarker = QStringLiteral("/usr/local/vek/vek_recovery.dat");
constexpr int kRefusedByUpdateMode = 28;

using ExecutorSupport::sameText;


// A console answer with only its line end taken off: blanks belong to a password.
QString withoutLineEnd(QString text)
{
    while (text.endsWith(QLatin1Char('\n')) || text.endsWith(QLatin1Char('\r')))
        text.chop(1);
    return text;
}

bool containsAny(const QStringList &arguments, std::initializer_list<const char *> words)
{
    for (const char *word : words)
        if (arguments.contains(QLatin1String(word), Qt::CaseInsensitive))
            return true;
    return false;
}

}  // namespace

int CTALVTOOLSApplication::runOnDemandCommand()
{
    VEK_LOG(LogLevel::Info, QStringLiteral("Executing OnDemand mode command"));
    CCommandLineParser parser;
    QStringList arguments;
    parseArguments(arguments);
    // The arguments are copied: no password stays readable in the process list.
    COnDemandArguments::scrubPasswords(m_argc, m_argv);

    if (arguments.contains(QStringLiteral("/svc"), Qt::CaseInsensitive) && !m_deploymentImageMode &&
        sameText(m_metadataInterface.getOperationMode(), QStringLiteral("Offline")))
        initialize(false);
    bool installer = false;
    COnDemandArguments::clean(arguments, installer);
    if (installer)
        VEK_LOG(LogLevel::Info, QStringLiteral("Detected Installer parameter, truncating it to %1")
                    .arg(CGlobal::maskCommandLineSecrets(arguments.join(QLatin1Char(' ')))));

    int result = 1;
    int commandIndex = CommandIndex::None;
    const auto finish = [&]() {
        if (g_logger)
            g_logger->flush();
        if (commandIndex != CommandIndex::Help && commandIndex != CommandIndex::Version &&
            commandIndex != CommandIndex::ClearVelmCreds)
            deleteSession();
        return result;
    };

    if (!parser.parse(arguments.join(QLatin1Char(' ')))) {
        const bool notAllowed =
            g_isEsxi700 && containsAny(arguments, {"/start", "-start", "/stop", "-stop", "/register", "-register"});
        VEK_PRINT_AND_LOG(notAllowed ? QStringLiteral("Command not allowed.")
                               : QStringLiteral("Command or parameter(s) is invalid or out-of-range. Use vek /help to "
                                                "get available commands and syntax."));
        return finish();
    }
    const HSharedPtr command = parser.commandName();
    if (!command) {
        VEK_PRINT_AND_LOG(QStringLiteral("Command not supported"));
        return finish();
    }
    bool haveIndex = false;
    const int parsedIndex = command->getInt(QStringLiteral("command_index"), &haveIndex);
    VEK_LOG(LogLevel::Info, QStringLiteral("Executing command %1").arg(haveIndex ? parsedIndex : 0));
    if (!haveIndex) {
        CGlobal::printToConsole(QStringLiteral("Command not supported"), true);
        VEK_LOG(LogLevel::Info, QStringLiteral("Failed to retrieve command index"));
        return finish();
    }
    commandIndex = parsedIndex;
    HIntentList parameters;
    if (const HSharedPtr parametersObject = command->getHIntent(QStringLiteral("parameters")))
        parameters = parametersObject->getHIntentList(QStringLiteral("parameter"));

    if (commandIndex == CommandIndex::Deploy || commandIndex == CommandIndex::Configure)
        g_fatalErrorOccurred = true;
    handleVELMCredentials(commandIndex, command, parameters);

    bool recovery = true;
    bool synchronisation = true;
    switch (commandIndex) {
    case CommandIndex::Help:
    case CommandIndex::Version:
    case CommandIndex::DeployFinish:
    case CommandIndex::ClearVelmCreds:
    case CommandIndex::AddCertificate:
    case CommandIndex::ClearCertificate:
        recovery = false;
        synchronisation = false;
        break;
    case CommandIndex::Register:
    case CommandIndex::Deregister:
        synchronisation = false;
        break;
    default:
        break;
    }
    if (containsAny(arguments, {"offlinehighsecurity", "serversettings"})) {
        recovery = false;
        synchronisation = false;
    }

    if (commandIndex == CommandIndex::Stop) {
        // The stop's records go to the controller's log store, and the first of them would
        // initialise it in the middle of the synchronisation, before the service is asked to
        // stop: a store that does not answer may hold the stop back only for the start's
        // short window. Its audit text stays buffered for a later hand-over.
        installControllerWaitsQuery();
        ExecutorSupport::setOwnWritesWindow(&m_writeWindows);
        const CControllerWriteWindows::StartScope window(m_writeWindows);
        if (g_logger)
            g_logger->openAuditLog();
    }

    bool queuedUpdate = false;
    bool refused = false;
    if (recovery && QFileInfo::exists(sysPath(kRecoveryMarker))) {
        if (CGlobal::isOtherInstanceRunning()) {
            CGlobal::printToConsole(QStringLiteral("VEK initialization is in progress, please retry the command later."),
                                    true);
            refused = true;
        } else if (!isRecovered(recoverInitialisation())) {
            refused = true;
        }
    }

    if (!refused && synchronisation) {
        // In on-demand mode no service runs by design: a failed contact is never blamed on it.
        m_moxAdapter.setServiceExpected(
            !sameText(m_metadataInterface.getString(AGENT_NAMESPACE, QStringLiteral("Mode")), QStringLiteral("ondemand")));
        importInstallingBackup(false, &m_metadataInterface, &m_moxAdapter, &m_moxInterface, m_deploymentImageMode);
        initialize(false);
        m_metadataInterface.syncFromMOX(true, true, true, true);
        if (!m_deploymentImageMode && !m_miniImageMode) {
            const QString mode = m_metadataInterface.getString(AGENT_NAMESPACE, QStringLiteral("Mode"));
            const QString state = m_metadataInterface.getString(AGENT_NAMESPACE, QStringLiteral("ServiceState"));
            VEK_LOG(LogLevel::Info, QStringLiteral("current Mode is %1 current ServiceState  is %2 \n").arg(mode, state));
            if (mode.contains(QLatin1String("auto"), Qt::CaseInsensitive) && sameText(state, QStringLiteral("Disabled")) &&
                commandIndex != CommandIndex::Set && commandIndex != CommandIndex::Stop &&
                commandIndex != CommandIndex::Start)
                createSetAutostageCommand(&m_metadataInterface, &m_moxAdapter, &m_moxInterface, m_deploymentImageMode,
                                          false);
        }
        printSystemDetails();
        const int updateMode = checkUpdateMode();
        VEK_LOG(LogLevel::Info, QStringLiteral("Mode of update is detected as %1.").arg(updateMode));
        const bool updateCommand = commandIndex == CommandIndex::Stage || commandIndex == CommandIndex::Deploy ||
                                   commandIndex == CommandIndex::DeployReboot;
        const auto refuseUpdate = [&](const QString &logText, const QString &consoleText) {
            // What an ended process left unfinished is repaired even when this update is refused.
            recoverInterruptedOperation(false, false);
            VEK_LOG(LogLevel::Info, logText);
            CGlobal::printToConsole(consoleText, true);
            if (m_deploymentImageMode)
                m_metadataInterface.readTaskSettings();
            result = kRefusedByUpdateMode;
            refused = true;
        };
        switch (updateMode) {
        case 86:
            m_metadataInterface.syncPLToTALVTools(true);
            if (sameText(m_metadataInterface.getString(AGENT_NAMESPACE, QStringLiteral("OperationRequestor")),
                         QStringLiteral("OS Administrator")))
                m_metadataInterface.resetRequestStatus();
            queuedUpdate = true;
            break;
        case 87:
        case 88:
            m_metadataInterface.syncPLToTALVTools(true);
            queuedUpdate = true;
            break;
        case 89:
            m_metadataInterface.syncPLToTALVTools(true);
            queuedUpdate = true;
            break;
        case 85:
            if (updateCommand)
                refuseUpdate(QStringLiteral("A legacy update is initiated on a VMWare system. Skipping the request"),
                             QStringLiteral("Firmware update request is not supported"));
            else
                m_metadataInterface.syncPLToTALVTools(false);
            break;
        case 1:
            // A queue whose entries could not even be counted is no empty queue: the update
            // command cannot tell what to do. (Counted entries whose details could not be read
            // go on as before.)
            if (updateCommand && m_moxInterface.taskQueueCountUnread()) {
                VEK_LOG(LogLevel::Error, QStringLiteral("The Velm task queue could not be read; skipping the request"));
                CGlobal::printToConsole(
                    QStringLiteral("Velm could not be read: its update task queue is unknown, so nothing was started."),
                    true);
                result = 1;
                refused = true;
            }
            break;
        case 84: {
            const QString text =
                QStringLiteral("No action needed, firmware deployment request and Velm task queue both are empty.");
            if (updateCommand) {
                refuseUpdate(text, text);
            } else {
                m_metadataInterface.syncPLToTALVTools(true);
                queuedUpdate = true;
            }
            break;
        }
        default:
            break;
        }
        if (!refused && m_deploymentImageMode) {
            m_metadataInterface.readTaskSettings();
            result = kRefusedByUpdateMode;
        }
    }

    // A stage or deploy that an ended process left unfinished is repaired before a new one (a
    // refused one had it repaired before its refusal).
    if (!refused && synchronisation &&
        (commandIndex == CommandIndex::Stage || commandIndex == CommandIndex::Deploy ||
         commandIndex == CommandIndex::DeployReboot))
        recoverInterruptedOperation(false, queuedUpdate);

    if (!refused) {
        CCommandExecutorFactory factory(&m_metadataInterface, &m_moxAdapter, &m_moxInterface, false,
                                        m_deploymentImageMode, false, queuedUpdate);
        CCommandExecutorSharedPtr executor;
        if (!factory.createExecutor(commandIndex, parameters, executor, installer)) {
            VEK_LOG(LogLevel::Info, QStringLiteral("Object creation failed for command command %1").arg(commandIndex));
        } else {
            VEK_LOG(LogLevel::Info, QStringLiteral("Object creation successfull, executing the command %1").arg(commandIndex));
            result = executor->execute();
            if (commandIndex == CommandIndex::Configure && result == 0)
                g_fatalErrorOccurred = false;
        }
    }

    if (m_miniImageMode && commandIndex != CommandIndex::Deregister) {
        VEK_LOG_AUDIT(LogLevel::Info, QStringLiteral("Setting operation mode to offline after command completion in MINI ISO"),
                      7);
        m_metadataInterface.setString(SETTINGS_NAMESPACE, QStringLiteral("OperationMode"), QStringLiteral("Offline"));
    }
    return finish();
}

void CTALVTOOLSApplication::handleVELMCredentials(int commandIndex, const HSharedPtr &command,
                                                  HIntentList &parameters)
{
    Q_UNUSED(command);
    VEK_LOG(LogLevel::Info, QStringLiteral("In handleVELMCredentials()"));
    const CCredentialParameters::Values given = CCredentialParameters::take(parameters);

    // The certificate and its key are files the administrator named: a link or a pipe at the
    // name is refused with a line naming it (nothing is asked or set for it).
    const auto readable = [](const QString &path) {
        QString refusal;
        if (CGlobal::canReadNamedFile(path, CGlobal::NamedFileOwner::Anyone, refusal))
            return true;
        if (!refusal.isEmpty())
            VEK_PRINT_AND_LOG(refusal);
        return false;
    };
    for (const QString &certificate : given.certificatePaths) {
        QString keyPath;
        QString keyPassword;
        if (readable(certificate)) {
            keyPath = CGlobal::readConsoleInput(QStringLiteral("Enter private key path :"), true).trimmed();
            if (readable(keyPath)) {
                const QString answer =
                    CGlobal::readConsoleInput(QStringLiteral("Does private key has an associated password(yes/no) :"), true)
                        .trimmed();
                if (answer.contains(QLatin1String("yes"), Qt::CaseInsensitive))
                    keyPassword =
                        withoutLineEnd(CGlobal::readConsoleInput(QStringLiteral("Enter private key password :"), false));
            }
        }
        m_moxAdapter.setVelmCertificate(certificate, keyPath, keyPassword);
    }

    if (given.userName.isEmpty()) {
        m_metadataInterface.readVelmCredentials();
        return;
    }
    QString password = given.password;
    if (password.isEmpty())
        password = withoutLineEnd(
            CGlobal::readConsoleInput(QStringLiteral("Provide Velm password for Velm username: "), false));
    m_metadataInterface.setVelmCredentials(given.userName, password);

    if (commandIndex != CommandIndex::Set)
        return;
    QString message;
    QString unused;
    // In the Production security state the login does not use credentials, so an access
    // that works proves nothing about them.
    QString securityState;
    const bool production = m_moxAdapter.getVelmSecurityState(securityState) == 0
                            && securityState.compare(QLatin1String("Production"), Qt::CaseInsensitive) == 0;
    if (!production && !m_moxAdapter.verifyVelmAccess(unused))
        message = QStringLiteral("Velm cannot be accessed with the username and password supplied.");
    else if (m_metadataInterface.updateVelmCredentialsFromFile(given.userName, password) != 0)
        message = QStringLiteral("Error while saving credentials to database.");
    else if (production)
        message = QStringLiteral("Saved Velm credentials without checking them: Velm is in the Production security "
                                 "state, where the login does not use credentials, so they could not be verified. They "
                                 "are used once Velm is in a higher security state. Use the command vek "
                                 "-clearvelmcreds to clear stored Velm credentials.");
    else
        message = QStringLiteral("Successfully saved Velm credentials. Use the command vek -clearvelmcreds to clear stored "
                                 "Velm credentials.");
    VEK_PRINT_AND_LOG(message);
}
