// The queued update executor: applying the repository component of one ApplyUpdate item.
#include "velmqueuedupdateexecutor.h"

#include "componentconfigurationfile.h"
#include "componentvaluesets.h"
#include "constants.h"
#include "controllertime.h"
#include "global.h"
#include "install.h"
#include "logger.h"
#include "logtext.h"
#include "updatetaskpatch.h"
#include "velmupdatetask.h"
#include "vekmetadatainterface.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>


namespace {

// Same value as QueuedRunCode::ItemException. The refusals below return it, and the installer's
// result is compared with it, so the two must stay equal.
constexpr int kFailureCode = 96;
// The installed release of the agent's own package.
const QString kAgentRelease = QStringLiteral("2023.10.00");
// Looked for as a part of the component's name, in any letter case, to recognise the agent's own
// package.
const QString kAgentPackageName = QStringLiteral("Tessara Tools");
const QString kConfiguration = QStringLiteral("configuration");

// One piece of a version: a decimal number, 0 when it is missing or not a number.
int versionPiece(const QStringList &pieces, int index)
{
    // Split texts can be shorter than three pieces: for 2024.1 the piece at index 2 is missing and
    // counts as 0, so 2024.1 equals 2024.1.0.
    if (index >= pieces.size())
        return 0;
    bool ok = false;
    const int value = pieces.at(index).toInt(&ok, 10);
    return ok ? value : 0;
}

// The component as it may be logged: the configuration's content replaced by its length and
// SHA-256.
QString componentForLog(const HSharedPtr &component)
{
    const QString configuration = component->getString(kConfiguration);
    if (configuration.isEmpty())
        return component->toJSON();
    // The change is made on a clone because deployTaskComponent decodes the real configuration
    // later; replacing it in the component itself would hand the decoder the placeholder text. The
    // length counts UTF-8 bytes, not characters.
    HSharedPtr shown(component->clone());
    const QByteArray bytes = configuration.toUtf8();
    shown->setString(kConfiguration,
                     QStringLiteral("<%1 bytes, SHA-256 %2>")
                         .arg(bytes.size())
                         .arg(QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex())));
    return shown->toJSON();
}

}  // namespace

void CVELMQueuedUpdateExecutor::recordEvent(const QString &message, int code, const QString &source, bool installResult)
{
    if (g_logger)
        g_logger->logAuditEvent(message, code, source, installResult, 3, 1);
}

void CVELMQueuedUpdateExecutor::loadStagingDirectory()
{
    // Must run before deployTaskComponent, which builds its paths from this member; an empty
    // setting is treated there like a missing directory.
    m_stagingDirectory = m_metadataInterface->getString(AGENT_NAMESPACE, QStringLiteral("StagingDirectory"));
}

int CVELMQueuedUpdateExecutor::refuseItem(const QString &messageId)
{
    // Fills the patch and returns the code in one call, so a failing step can end with a single
    // return and the caller finds the outcome ready to send.
    setOutcome(UpdateTaskPatch::STATE_EXCEPTION, messageId);
    m_cumulativeFailure = true;
    return kFailureCode;
}

int CVELMQueuedUpdateExecutor::executionTimeoutSeconds(const HSharedPtr &item)
{
    // A null item counts as 0 minutes and gets the default, as do zero and negative values. 90
    // minutes give 5400 seconds.
    const qlonglong minutes = item ? item->getLongLong(QStringLiteral("executiontimeoutminutes")) : 0;
    if (minutes <= 0)
        return kDefaultExecutionTimeoutSeconds;
    return static_cast<int>(ControllerTime::boundedSecondsFromMinutes(minutes));
}

qint64 CVELMQueuedUpdateExecutor::executionTimeoutMs(const HSharedPtr &item)
{
    // Widened before the multiplication, since 2147484 seconds times 1000 would already exceed a
    // 32-bit int.
    return qint64(executionTimeoutSeconds(item)) * 1000;
}

bool CVELMQueuedUpdateExecutor::isUpdatableByAgent(const HSharedPtr &record)
{
    if (!record)
        return false;
    const QStringList updatableBy = record->getStringList(QStringLiteral("updatableby"));
    // Whole entries are compared, not parts of them: runtimeagent matches, while a longer entry
    // that merely contains it does not.
    return updatableBy.contains(ComponentUpdatableBy::RUNTIME_AGENT, Qt::CaseInsensitive)
           || updatableBy.contains(ComponentUpdatableBy::STORED_AGENT, Qt::CaseInsensitive);
}

bool CVELMQueuedUpdateExecutor::isUpgradeAllowed(const QString &available, const QString &installed)
{
    const QStringList availablePieces = available.split(QLatin1Char('.'));
    const QStringList installedPieces = installed.split(QLatin1Char('.'));
    // The first differing piece decides. Against 2023.10.00, 2024.1.0 is newer at once, and
    // 2023.9.5 is older because 9 is less than 10 as a number, although it would sort higher as
    // text. 2023.10.00.55 ties on all three pieces, since a fourth is not looked at.
    for (int i = 0; i < 3; ++i) {
        const int a = versionPiece(availablePieces, i);
        const int b = versionPiece(installedPieces, i);
        if (a != b)
            return a > b;
    }
    // Reached only on a tie of all three pieces; an older version has already returned false
    // above, without this log line or the cache reset.
    VEK_LOG(LogLevel::Info,
            QStringLiteral("Upgrade is not allowed if Component versions are same and only build no is different"));
    CGlobal::resetBuildCheckCache();
    return false;
}

bool CVELMQueuedUpdateExecutor::writeComponentConfigurationFile(const HSharedPtr &configuration)
{
    return CComponentConfigurationFile::write(m_stagingDirectory, configuration);
}

int CVELMQueuedUpdateExecutor::deployTaskComponent(const HSharedPtr &item)
{
    // A null item and an item without a component are handled alike. Each gate from here to the
    // download returns through refuseItem, so a refused item puts no file into the staging
    // directory.
    const HSharedPtr component = item ? item->getHIntent(QStringLiteral("component")) : HSharedPtr();
    if (!component) {
        VEK_LOG(LogLevel::Error, QStringLiteral("%1 entry is NULL").arg(QStringLiteral("component")));
        return refuseItem(RESULT_BAD_PARAMETER);
    }
    VEK_LOG(LogLevel::Info, QStringLiteral("Component Content  : %1").arg(componentForLog(component)));
    if (!isUpdatableByAgent(component)) {
        VEK_LOG(LogLevel::Info, QStringLiteral("Component state is set to %1, Component not to be updated by Agent")
                                    .arg(UpdateTaskPatch::STATE_EXCEPTION));
        return refuseItem(RESULT_BAD_PARAMETER);
    }
    const QString fileName = component->getString(QStringLiteral("filename"));
    const QString parametersText = component->getString(QStringLiteral("executionparameters"));
    // The controller's name becomes a path in the staging directory: a plain file name only.
    if (!CVELMUpdateTask::isTaskFileName(fileName)) {
        VEK_LOG(LogLevel::Error, QStringLiteral("Component file name [%1] is not a plain file name; "
                                                "the component is not downloaded")
                                     .arg(fileName));
        return refuseItem(RESULT_BAD_PARAMETER);
    }

    displayMessage(QStringLiteral("Downloading component %1 to staging directory").arg(fileName), true, true,
                   MessageKind::Info, 7);
    // With an empty staging directory this path would be relative to the current working
    // directory. stagingExists is false in that case, which keeps the path from being used for the
    // download or the removal.
    const QString target = QDir(m_stagingDirectory).filePath(fileName);
    bool downloaded = false;
    const bool stagingExists = !m_stagingDirectory.isEmpty() && QFileInfo(m_stagingDirectory).isDir();
    if (!stagingExists) {
        displayMessage(QStringLiteral("Component %1 could not be downloaded as staging directory %2 does not exist.")
                           .arg(fileName, m_stagingDirectory),
                       true, true, MessageKind::Info, 7);
    } else {
        // Only a result of 0 counts as downloaded. The item's declared size goes along with the
        // request.
        downloaded = m_updateTask->downloadComponent(fileName, target,
                                                     component->getLongLong(QStringLiteral("sizebytes"))) == 0;
    }
    // A missing directory arrives here as well, so the user sees its specific message followed by
    // the general download failure.
    if (!downloaded) {
        displayMessage(QStringLiteral("Downloading component %1 to staging directory failed").arg(fileName), true, true,
                       MessageKind::Error, 0);
        VEK_LOG(LogLevel::Info, QStringLiteral("Component state is set to %1, Component download failed")
                                    .arg(UpdateTaskPatch::STATE_EXCEPTION));
        // QFileInfo::exists answers for the target of a link and is false for a dangling one, so
        // isSymLink is asked as well. A failed removal is logged and does not change the item's
        // outcome.
        const QFileInfo partial(target);
        // Only inside an existing staging directory; a link is removed, never followed.
        if (stagingExists && (partial.exists() || partial.isSymLink())) {
            if (!QFile::remove(target))
                VEK_LOG(LogLevel::Info, QStringLiteral("Failed to delete partially downloaded file %1").arg(target));
        }
        return refuseItem(RESULT_REPOSITORY_UNAVAILABLE);
    }
    displayMessage(QStringLiteral("Downloading component %1 to staging directory successful").arg(fileName), true, true,
                   MessageKind::Info, 0);

    // The text is looked for anywhere in the name and in lower case only: tools.zip passes,
    // tools.ZIP is refused.
    if (!fileName.contains(QLatin1String(".zip"), Qt::CaseSensitive)) {
        displayMessage(QStringLiteral("The component is not a VMWARE component : %1").arg(fileName), true, true,
                       MessageKind::Error, 0);
        m_cumulativeFailure = true;
        recordEvent(QStringLiteral("%1 does not apply to VMWARE").arg(fileName));
        setOutcome(UpdateTaskPatch::STATE_EXCEPTION, RESULT_INVALID_OS);
        return kFailureCode;
    }

    // simplified trims the name and folds runs of white space into one blank, so a name with extra
    // blanks between the words is still recognised.
    const QString name = component->getString(QStringLiteral("name")).simplified();
    const bool ownPackage = name.contains(kAgentPackageName, Qt::CaseInsensitive);
    if (ownPackage) {
        VEK_LOG(LogLevel::Info, QStringLiteral("Self Update is detected"));
        const QString available = component->getString(QStringLiteral("version")).simplified();
        VEK_LOG(LogLevel::Info,
                QStringLiteral("Available version is %1 and Installed version is %2.").arg(available, kAgentRelease));
        // An own package that is not newer ends as Complete with code 0. The installer is not
        // started, IsSelfUpdate is not set, and the run does not count as failed.
        if (!isUpgradeAllowed(available, kAgentRelease)) {
            const QString text = QStringLiteral("Component (%1) is already up to date. skipping the update").arg(fileName);
            setOutcome(UpdateTaskPatch::STATE_COMPLETE, RESULT_ALREADY_UP_TO_DATE);
            // Written after setOutcome, because that call starts a new Result; the same order is
            // kept after the installer has run.
            m_updateTaskPatch->setString(UpdateTaskPatch::RESULT_LOG, text);
            VEK_LOG(LogLevel::Info, QStringLiteral("Component state to be set to %1").arg(UpdateTaskPatch::STATE_COMPLETE));
            VEK_LOG(LogLevel::Info, QStringLiteral("Component results set to %1").arg(RESULT_ALREADY_UP_TO_DATE));
            displayMessage(text, true, true, MessageKind::Info, 0);
            recordEvent(text, 101, QStringLiteral("Application Log"), true);
            return 0;
        }
        // Stored before the installer starts, since the agent may be replaced while its own
        // package is installed. The next start can then tell from the setting that a self update
        // was under way.
        m_metadataInterface->setBool(AGENT_NAMESPACE, QStringLiteral("IsSelfUpdate"), true);
    }

    QStringList parameters;
    // Empty text is kept apart because splitting it with KeepEmptyParts would give one empty
    // parameter instead of none. For the same reason two blanks in a row produce an empty
    // parameter between their neighbours.
    if (parametersText.isEmpty()) {
        VEK_LOG(LogLevel::Info, QStringLiteral("Execution Parameters is empty"));
    } else {
        VEK_LOG(LogLevel::Info, QStringLiteral("Execution Parameters is [%1]").arg(CLogText::printable(parametersText)));
        parameters = parametersText.split(QLatin1Char(' '), Qt::KeepEmptyParts);
    }
    const qint64 sizeBytes = component->getLongLong(QStringLiteral("sizebytes"));
    VEK_LOG(LogLevel::Info, QStringLiteral("component size is [%1]").arg(sizeBytes));

    const QString configuration = component->getString(kConfiguration);
    if (configuration.isEmpty()) {
        VEK_LOG(LogLevel::Info, QStringLiteral("Component configuration is empty"));
    } else {
        // A configuration that cannot be decoded, has another type or cannot be written is logged,
        // and the deployment goes on without it. The null test has to come first, as the type is
        // read from the decoded object.
        const HSharedPtr decoded = CComponentConfigurationFile::decode(configuration);
        if (!decoded) {
            VEK_LOG(LogLevel::Error, QStringLiteral("Component configuration data can not be converted to JSON data"));
        } else if (decoded->getString(QStringLiteral("Type")).compare(QLatin1String("File"), Qt::CaseInsensitive) != 0) {
            VEK_LOG(LogLevel::Error, QStringLiteral("Only file variable type is supported for component configuration"));
        } else if (!writeComponentConfigurationFile(decoded)) {
            VEK_LOG(LogLevel::Error, QStringLiteral("Component Configuration file generation failed."));
        }
    }

    // The cleaned texts are for display; the installer below receives the file name and parameters
    // unchanged.
    displayMessage(QStringLiteral("Deploying component (%1) with parameters (%2)")
                       .arg(CLogText::printable(fileName), CLogText::printable(parameters.join(QLatin1Char(' ')))),
                   true, true, MessageKind::Info, 7);
    QString logText;
    QString messageId;
    int processId = 0;
    // The log text, message ID and process ID start out empty or 0 and are read below as the
    // installer's answer. The configuration file has to be written before this call so that the
    // component can find it.
    const int code = m_installer->deployComponent(m_stagingDirectory, fileName, parameters, logText, messageId,
                                                  processId, static_cast<int>(executionTimeoutMs(item)), sizeBytes);
    if (ownPackage)
        m_metadataInterface->setInteger(AGENT_NAMESPACE, QStringLiteral("TALVDORNPID"), processId);

    QString state;
    // Only 96 becomes Exception. Any other code, a non-zero one included, is reported as Complete,
    // and the message ID carries the finer result.
    taskStateForReturnCode(code, state);
    setOutcome(state, messageId);
    // The patch gets only the shortened tail of the log; the component log written below receives
    // the whole text.
    m_updateTaskPatch->setString(UpdateTaskPatch::RESULT_LOG, truncateResultLog(logText));
    VEK_LOG(LogLevel::Info, QStringLiteral("Component state to be set to %1").arg(state));
    VEK_LOG(LogLevel::Info, QStringLiteral("Component results set to %1").arg(messageId));

    if (CInstall::writeComponentLog(fileName, logText) == 1)
        VEK_LOG(LogLevel::Warn, QStringLiteral("Writing component log failed for component %1").arg(fileName));
    // Once set, the flag stays for the remaining items, so one component that asks for a reset is
    // enough. The ID may be part of a longer message text.
    if (!m_cumulativeReboot && messageId.contains(RESULT_SYSTEM_RESET_REQUIRED, Qt::CaseInsensitive))
        m_cumulativeReboot = true;
    const QString report = QStringLiteral("Component (%1) deployment completed with (%2)").arg(fileName, messageId);
    displayMessage(report, true, true, MessageKind::Info, 7);
    recordEvent(report);
    // Only a failed self update takes the flag back. With any other code it stays true, so the
    // agent's next run can still recognise its own update and record the result.
    if (code == kFailureCode && ownPackage) {
        VEK_LOG(LogLevel::Info,
                QStringLiteral("Setting isselfupdate flag to false as VEK component went into exception state"));
        m_metadataInterface->setBool(AGENT_NAMESPACE, QStringLiteral("IsSelfUpdate"), false);
    }
    return code;
}
