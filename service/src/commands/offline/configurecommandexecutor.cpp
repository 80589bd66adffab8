// CONFIGURE: admission, running the tasks by ascending Order, the state each task may be in
// and end in, and sending the updated task list back to the controller.
#include "configurecommandexecutor.h"

#include "constants.h"
#include "executorsupport.h"
#include "global.h"
#include "isomounter.h"
#include "logger.h"
#include "moxinterface.h"

#include <QDir>
#include <QFileInfo>

namespace {

const QString kTaskSettings = QStringLiteral("TaskSettings");
const QString kProperties = QStringLiteral("Properties");
const QString kBaselineSettings = QStringLiteral("BaselineSettings");
const QString kTaskResults = QStringLiteral("TaskResults");

// The text of a task state code.
QString stateText(int stateCode)
{
    // A code that is neither of the two tested here reads as "Failed".
    if (stateCode == CConfigureCommandExecutor::StateActivated)
        return QStringLiteral("Activated");
    if (stateCode == CConfigureCommandExecutor::StateRunning)
        return QStringLiteral("Running");
    return QStringLiteral("Failed");
}

// Order as an integer: a number member, or a text that is one whole integer.
bool readOrder(const CHIntent &settings, qlonglong &order)
{
    // A text is trimmed and must then convert as a whole: " 7 " gives 7, while "7a" and an empty
    // text are refused. On false the caller must not use order.
    const HIntentMemberType kind = settings.memberKind(QStringLiteral("Order"));
    bool ok = false;
    if (kind == HIntentMemberType::STRING) {
        order = settings.getString(QStringLiteral("Order")).trimmed().toLongLong(&ok);
        return ok;
    }
    if (kind != HIntentMemberType::LONGLONG && kind != HIntentMemberType::DOUBLE)
        return false;
    order = settings.getLongLong(QStringLiteral("Order"), &ok);
    return ok;
}

}  // namespace

CConfigureCommandExecutor::CConfigureCommandExecutor(bool silent, bool noConsole, const HIntentList &parameters,
                                                     CVEKMetadataInterface *metadataInterface,
                                                     CMOXInterface *moxInterface, CMOXAdapter *moxAdapter,
                                                     bool isDeploymentImage, bool useServerSettings)
    : CCommandExecutor(silent, noConsole, metadataInterface),
      m_moxInterface(moxInterface),
      m_moxAdapter(moxAdapter),
      m_isDeploymentImage(isDeploymentImage),
      m_useServerSettings(useServerSettings),
      m_parameters(parameters)
{
}

CConfigureCommandExecutor::~CConfigureCommandExecutor()
{
    m_taskSettings.clear();
    m_parameters.clear();
}

void CConfigureCommandExecutor::show(const QString &message)
{
    displayMessage(message, true, true, MessageKind::Info, 0);
}

bool CConfigureCommandExecutor::isCommandAllowed()
{
    // Tested before the parameters are read, so an online run leaves the three flags as they were.
    if (!m_isDeploymentImage) {
        show(QStringLiteral("Configure Command, Mode is recognised as Online. Will not continue"));
        return false;
    }
    for (const HSharedPtr &parameter : qAsConst(m_parameters)) {
        if (!parameter)
            continue;
        const QString value = parameter->getString(QStringLiteral("parameter_value"));
        const QString name = parameter->getString(QStringLiteral("parameter_name"));
        // The flags are found by containment, so one value such as "BIOS,LOCALSTORAGE" sets two of
        // them. Staging is looked for in the parameter's name, not in its value. Nothing here
        // clears a flag again.
        if (ExecutorSupport::containsText(value, QStringLiteral("LOCALSTORAGE")))
            m_configureLocalStorage = true;
        if (ExecutorSupport::containsText(value, QStringLiteral("BIOS")))
            m_configureBios = true;
        if (ExecutorSupport::containsText(name, QStringLiteral("STAGE")))
            m_stageRequested = true;
    }
    if (m_configureBios || m_configureLocalStorage || m_stageRequested)
        return true;
    VEK_LOG(LogLevel::Info, QStringLiteral("None of the flags are set. Configure operation will not do anything."));
    return false;
}

// The result of the removal is not looked at; the listing at the end decides. True means that the
// directory exists and holds nothing, hidden and system entries included.
bool CConfigureCommandExecutor::emptyDirectory(const QString &path)
{
    const QString clean = QDir::cleanPath(path);
    if (QFileInfo(clean).isDir())
        CGlobal::removeDirectoryRecursively(clean);
    // Creates the directory again after the removal, along with missing parents.
    QDir().mkpath(clean);
    return QFileInfo(clean).isDir() &&
           QDir(clean).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot).isEmpty();
}

QString CConfigureCommandExecutor::taskSettingsNamespace() const
{
    return m_useServerSettings ? PL_TASK_SETTINGS_NAMESPACE : TASK_SETTINGS_NAMESPACE;
}

HIntentList CConfigureCommandExecutor::readTaskSettings()
{
    // Without an interface the list is empty, which makes execute() return 1.
    if (!m_moxInterface)
        return HIntentList();
    QString etag;
    return m_moxInterface->getHIntentList(taskSettingsNamespace(), kTaskSettings, etag);
}

// Maps each usable task's Order to its type and its position in the list. The position is kept
// because processTask() and updateTaskState() address m_taskSettings by index. With Orders 20 and
// 10 at positions 0 and 1, position 1 runs first.
CConfigureCommandExecutor::TaskOrder CConfigureCommandExecutor::orderTasks(const HIntentList &tasks)
{
    TaskOrder order;
    for (int index = 0; index < tasks.size(); ++index) {
        const HSharedPtr &task = tasks.at(index);
        const HSharedPtr properties = task ? task->getHIntent(kProperties) : HSharedPtr();
        const HSharedPtr settings = properties ? properties->getHIntent(kBaselineSettings) : HSharedPtr();
        // A task without settings, a type or a readable Order is passed over and does not fail the
        // command.
        if (!settings)
            continue;
        bool hasType = false;
        const QString type = settings->getString(QStringLiteral("Type"), &hasType);
        qlonglong key = 0;
        if (!hasType || !readOrder(*settings, key))
            continue;
        order.insert(key, qMakePair(type, index));
        VEK_LOG(LogLevel::Info, QStringLiteral("Inserted into tasksToProcess %1, %2").arg(type).arg(index));
    }
    return order;
}

int CConfigureCommandExecutor::execute()
{
    // Must come first, because this call also sets the flags that the rest of the method tests.
    if (!isCommandAllowed())
        return 1;
    // A staging request takes precedence: the task settings are then not read, even if BIOS or
    // storage was asked for too.
    if (m_stageRequested)
        return runStaging();

    // Kept in the member because updateTaskState() sends the whole list back after changing one
    // task. The indexes from orderTasks() hold only as long as this list is not reordered.
    m_taskSettings = readTaskSettings();
    const TaskOrder tasksToProcess = orderTasks(m_taskSettings);
    if (tasksToProcess.isEmpty())
        return 1;
    for (auto it = tasksToProcess.cbegin(); it != tasksToProcess.cend(); ++it) {
        const QString &type = it.value().first;
        // Stays 0 for a type that was not requested, so the loop moves on to the next task.
        int result = 0;
        if (ExecutorSupport::sameText(type, QStringLiteral("BIOS")) && m_configureBios)
            result = processTask(it.value().second);
        // The task type is "STORAGE", although the parameter that enables it says "LOCALSTORAGE".
        if (ExecutorSupport::sameText(type, QStringLiteral("STORAGE")) && m_configureLocalStorage)
            result = processTask(it.value().second);
        // The first failure ends the run, and tasks with a higher Order are not started.
        if (result != 0)
            return result;
    }
    return 0;
}

int CConfigureCommandExecutor::processTask(int index)
{
    if (index < 0 || index >= m_taskSettings.size())
        return 1;
    const HSharedPtr task = m_taskSettings.at(index);
    const HSharedPtr properties = task ? task->getHIntent(kProperties) : HSharedPtr();
    if (!properties) {
        VEK_LOG(LogLevel::Info, QStringLiteral("Unable to read Properties from TaskSettings"));
        return 1;
    }
    const HSharedPtr results = properties->getHIntent(kTaskResults);
    const HSharedPtr settings = properties->getHIntent(kBaselineSettings);
    // Both parts are required before anything is changed: the results hold the state, the settings
    // the type.
    if (!results || !settings) {
        VEK_LOG(LogLevel::Info, QStringLiteral("Unable to read TaskResults and BaselineSettings from TaskSettings"));
        return 1;
    }
    const QString state = results->getString(QStringLiteral("TaskState"));
    const QString type = settings->getString(QStringLiteral("Type"));
    // Only a pending task is run, so repeating the command does not redo a task that has already
    // left that state. Skipping one returns 0 and lets the later tasks run.
    if (ExecutorSupport::sameText(state, QStringLiteral("Pending"))) {
        VEK_LOG(LogLevel::Info, QStringLiteral("Updating Task State to Running for %1").arg(type));
        // Sent to the controller before the work starts, with an emptied MessageID, so that a
        // reader there sees the task as running.
        updateTaskState(index, QString(), StateRunning);
        return runConfigureTask(properties, index);
    }
    show(QStringLiteral("No configuration requested for %1; skipping configuration for %1").arg(type));
    return 0;
}

void CConfigureCommandExecutor::updateTaskState(int index, const QString &messageId, int stateCode)
{
    // An index out of range or a task without results skips the change, but the list is still sent
    // below.
    if (index >= 0 && index < m_taskSettings.size()) {
        const HSharedPtr task = m_taskSettings.at(index);
        const HSharedPtr properties = task ? task->getHIntent(kProperties) : HSharedPtr();
        const HSharedPtr results = properties ? properties->getHIntent(kTaskResults) : HSharedPtr();
        if (results) {
            results->setString(QStringLiteral("MessageID"), messageId);
            results->setString(QStringLiteral("TaskState"), stateText(stateCode));
        }
    }
    if (!m_moxInterface)
        return;
    // The write results do not change the command's result.
    QString etag;
    // With server settings the list goes straight to the PL namespace, so no sync follows.
    // Otherwise it is written to the other namespace first and the task at this index is then
    // synced, which needs the write to come before it.
    if (m_useServerSettings) {
        m_moxInterface->setHIntentList(PL_TASK_SETTINGS_NAMESPACE, kTaskSettings, m_taskSettings, etag);
        return;
    }
    m_moxInterface->setHIntentList(TASK_SETTINGS_NAMESPACE, kTaskSettings, m_taskSettings, etag);
    m_moxInterface->syncPLTaskSettings(index);
}
