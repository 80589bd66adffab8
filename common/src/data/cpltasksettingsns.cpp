/*
 * Validates the task list read from the controller. The list is fetched once and each task goes
 * through a helper that walks down from Properties to its baseline settings and its results. A
 * task's check stops at the first missing part, while the list as a whole is always gone through
 * to its end.
 */
#include "cpltasksettingsns.h"

#include "logger.h"

#include <QStringList>

namespace {

// The checks of one task, logged as they fail; true when the task passes.
bool checkTask(const HSharedPtr &task)
{
    bool ok = false;
    // A null task leaves `ok` false and is reported like one without Properties. Each later read
    // overwrites `ok`, so it has to be tested before the next one.
    const HSharedPtr properties = task ? task->getHIntent(QStringLiteral("Properties"), &ok) : HSharedPtr();
    if (!ok || !properties) {
        VEK_LOG(LogLevel::Warn, QStringLiteral("Unable to read Properties from talvserversettings/tasksettings namespace"));
        return false;
    }
    const HSharedPtr baseline = properties->getHIntent(QStringLiteral("BaselineSettings"), &ok);
    if (!ok || !baseline) {
        VEK_LOG(LogLevel::Warn,
                QStringLiteral("Unable to read BaselineSettings from talvserversettings/tasksettings namespace"));
        return false;
    }

    const QString type = baseline->getString(QStringLiteral("Type"), &ok);
    if (!ok)
        return false; // a task without a type fails without a line of its own
    // Only these two types need a program name and an order; any other type passes with its Type
    // alone. Case is ignored, so "BIOS" counts as "bios".
    if (type.compare(QLatin1String("bios"), Qt::CaseInsensitive) == 0
        || type.compare(QLatin1String("storage"), Qt::CaseInsensitive) == 0) {
        bool programOk = false;
        const QString program = baseline->getString(QStringLiteral("ProgramName"), &programOk);
        bool orderOk = false;
        const qlonglong order = baseline->getLongLong(QStringLiteral("Order"), &orderOk);
        // The name and the order are tested separately and the return comes after both, so a task
        // lacking both gets two log lines.
        if (!programOk || program.isEmpty())
            VEK_LOG(LogLevel::Error,
                    QStringLiteral("Error in ProgramName value %1 read from talvserversettings/tasksettings namespace is invalid")
                        .arg(program));
        // Only a readable number is asked for; its value is not limited.
        if (!orderOk)
            VEK_LOG(LogLevel::Error,
                    QStringLiteral("Error in Order value %1 read from talvserversettings/tasksettings namespace is invalid")
                        .arg(order));
        if (!programOk || program.isEmpty() || !orderOk)
            return false;
    }

    const HSharedPtr results = properties->getHIntent(QStringLiteral("TaskResults"), &ok);
    if (!ok || !results) {
        VEK_LOG(LogLevel::Warn, QStringLiteral("Unable to read TaskResults from talvserversettings/tasksettings namespace"));
        return false;
    }
    const QString state = results->getString(QStringLiteral("TaskState"), &ok);
    if (!ok) {
        VEK_LOG(LogLevel::Warn, QStringLiteral("Unable to read TaskSate from talvserversettings/tasksettings namespace"));
        return false;
    }
    static const QStringList states = {QStringLiteral("Pending"), QStringLiteral("Running"), QStringLiteral("Failed"),
                                       QStringLiteral("Activated"), QStringLiteral("Idle")};
    // Unlike the type, the state must match in case: "Pending" passes, "pending" does not.
    if (!states.contains(state, Qt::CaseSensitive)) {
        VEK_LOG(LogLevel::Error,
                QStringLiteral("TaskSate value %1 read from talvserversettings/tasksettings namespace is invalid").arg(state));
        return false;
    }
    return true;
}

} // namespace

CPLTaskSettingsNS::CPLTaskSettingsNS()
{
    setClassName(QStringLiteral("CPLTaskSettingsNS"));
}

bool CPLTaskSettingsNS::validate() const
{
    bool ok = false;
    const HIntentList tasks = getHIntentList(QStringLiteral("TaskSettings"), &ok);
    if (!ok) {
        VEK_LOG(LogLevel::Warn, QStringLiteral("Unable to read TaskSettings from talvserversettings/tasksettings namespace"));
        return false;
    }
    bool valid = true;
    // `&=` evaluates the helper for every task, so a failure does not hide later ones: if the
    // second of three fails, the third is still checked and logged. An empty list leaves `valid`
    // true.
    for (const HSharedPtr &task : tasks)
        valid &= checkTask(task);
    return valid;
}
