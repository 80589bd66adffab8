// The central manager's task list: which lists and tasks pass, and the line each kind of
// fault leaves in the log.
#include "cpltasksettingsns.h"
#include "namespacetestsupport.h"

namespace {

class PLTaskSettingsNSTest : public NamespaceTest {};

const QString kWhere = QStringLiteral(" from talvserversettings/tasksettings namespace");

LogEntry missing(const char *what)
{
    return warn(QStringLiteral("Unable to read %1").arg(QString::fromUtf8(what)) + kWhere);
}

LogEntry badProgram(const char *value)
{
    return error(QStringLiteral("Error in ProgramName value %1 read").arg(QString::fromUtf8(value)) + kWhere
                 + QStringLiteral(" is invalid"));
}

LogEntry badOrder(qlonglong value)
{
    return error(QStringLiteral("Error in Order value %1 read").arg(value) + kWhere + QStringLiteral(" is invalid"));
}

LogEntry badState(const char *value)
{
    return error(QStringLiteral("TaskSate value %1 read").arg(QString::fromUtf8(value)) + kWhere
                 + QStringLiteral(" is invalid"));
}

// One task as the controller sends it; the parts are JSON fragments ("" leaves them out).
QString task(const char *baselineSettings, const char *taskResults = R"({"TaskState":"Pending"})")
{
    QString properties;
    if (*baselineSettings)
        properties += QStringLiteral(R"("BaselineSettings":%1)").arg(QString::fromUtf8(baselineSettings));
    if (*taskResults) {
        if (!properties.isEmpty())
            properties += QLatin1Char(',');
        properties += QStringLiteral(R"("TaskResults":%1)").arg(QString::fromUtf8(taskResults));
    }
    return QStringLiteral(R"({"Id":"1","Properties":{%1}})").arg(properties);
}

CPLTaskSettingsNS withTasks(const QStringList &tasks)
{
    const QByteArray text = QStringLiteral(R"({"TaskSettings":[%1]})").arg(tasks.join(QLatin1Char(','))).toUtf8();
    return namespaceFromJson<CPLTaskSettingsNS>(text.constData());
}

const char *const kBios = R"({"Type":"bios","ProgramName":"biosActuatorZIP","Order":1})";

} // namespace

TEST_F(PLTaskSettingsNSTest, Lists)
{
    struct Row
    {
        const char *document;
        bool passes;
        QList<LogEntry> entries;
    };
    const QList<Row> rows = {
        {R"({"Other":1})", false, {missing("TaskSettings")}},
        // An empty array reads as an empty text list, and texts are no tasks.
        {R"({"TaskSettings":[]})", false, {missing("TaskSettings")}},
        {R"({"TaskSettings":["bios","storage"]})", false, {missing("TaskSettings")}},
        {R"({"TaskSettings":{"Id":"1"}})", false, {missing("TaskSettings")}},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.document);
        const ValidationOutcome outcome = validated(namespaceFromJson<CPLTaskSettingsNS>(row.document));
        EXPECT_EQ(outcome.result, row.passes);
        EXPECT_EQ(outcome.entries, row.entries);
        EXPECT_TRUE(outcome.unchanged);
    }

    CPLTaskSettingsNS empty;
    empty.setHIntentList(QStringLiteral("TaskSettings"), HIntentList(), true);
    const ValidationOutcome outcome = validated(empty);
    EXPECT_TRUE(outcome.result);
    EXPECT_TRUE(outcome.entries.isEmpty());
}

TEST_F(PLTaskSettingsNSTest, OneTask)
{
    struct Row
    {
        QString task;
        bool passes;
        QList<LogEntry> entries;
    };
    const QList<Row> rows = {
        {task(kBios), true, {}},
        {task(R"({"Type":"Storage","ProgramName":"localStorageActuatorZIP","Order":-4})",
              R"({"TaskState":"Activated"})"),
         true, {}},
        {QStringLiteral(R"({"Id":"1"})"), false, {missing("Properties")}},
        {task(""), false, {missing("BaselineSettings")}},
        // No type: the task fails without a line, and its results are not read.
        {task(R"({"ProgramName":"x","Order":1})", ""), false, {}},
        // Other types need neither a program nor an order.
        {task(R"({"Type":"firmware"})"), true, {}},
        {task(R"({"Type":"storage","ProgramName":"","Order":2})"), false, {badProgram("")}},
        {task(R"({"Type":"bios","ProgramName":"p"})", ""), false, {badOrder(CHIntent::LongLongFailure)}},
        // "BIOS" is a bios task; both of its members are checked.
        {task(R"({"Type":"BIOS"})"), false, {badProgram(""), badOrder(CHIntent::LongLongFailure)}},
        {task(kBios, ""), false, {missing("TaskResults")}},
        {task(kBios, R"({"Result":"ok"})"), false, {missing("TaskSate")}},
        {task(kBios, R"({"TaskState":"pending"})"), false, {badState("pending")}},
        {task(kBios, R"({"TaskState":"Completed"})"), false, {badState("Completed")}},
        {task(kBios, R"({"TaskState":"Idle"})"), true, {}},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.task.toStdString());
        const ValidationOutcome outcome = validated(withTasks({row.task}));
        EXPECT_EQ(outcome.result, row.passes);
        EXPECT_EQ(outcome.entries, row.entries);
        EXPECT_TRUE(outcome.console.isEmpty());
        EXPECT_TRUE(outcome.unchanged);
    }
}

TEST_F(PLTaskSettingsNSTest, EveryTaskIsChecked)
{
    const ValidationOutcome outcome = validated(withTasks({task(kBios, R"({"TaskState":"Completed"})"),
                                                           QStringLiteral(R"({"Id":"2"})"), task(kBios)}));
    EXPECT_FALSE(outcome.result);
    EXPECT_EQ(outcome.entries, (QList<LogEntry>{badState("Completed"), missing("Properties")}));
    EXPECT_TRUE(outcome.unchanged);

    const ValidationOutcome valid = validated(withTasks({task(kBios), task(R"({"Type":"firmware"})")}));
    EXPECT_TRUE(valid.result);
    EXPECT_TRUE(valid.entries.isEmpty());
}
