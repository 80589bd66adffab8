// CONFIGURE's request rules and task walk against the controller simulator: the refusal
// outside the deployment image, the searched values and names, the staging run that wins,
// ascending Order, a duplicate Order, kinds not requested, empty lists; the factory's row.
#include "configuretest.h"

#ifdef VEK_TESTBED

#include "commandexecutorfactory.h"
#include "commandindex.h"
#include "configurecommandexecutor.h"

#include <gtest/gtest.h>

#include <json/writer.h>

namespace {

// Adds nothing to ConfigureSimTest. The subclass gives these tests their own suite name while they
// use the simulator helpers of the base, such as putTasks, run and agentTasks.
class ConfigureCommandTest : public ConfigureSimTest
{
};

// Gives the task types that the run reported as skipped, in the order printed, so that one
// comparison checks both which tasks were visited and in what sequence.
QStringList skipLines(const QString &output)
{
    // The prefix is 31 characters long, hence mid(31). Of "No configuration requested for BIOS;
    // ..." the section before the first semicolon is kept and then cut down to "BIOS". The case of
    // the type survives, which lets rows tell "BIOS", "Bios" and "bios" apart.
    QStringList found;
    for (const QString &line : output.split(QLatin1Char('\n')))
        if (line.startsWith(QLatin1String("No configuration requested for ")))
            found.append(line.section(QLatin1Char(';'), 0, 0).mid(31));
    return found;
}

}  // namespace

TEST_F(ConfigureCommandTest, RequestRulesAndTaskOrder)
{
    // One run of the command. In the ascending row the Orders 3, -2 and "1" are visited as -2, 1,
    // 3, while the tasks with a null Order or "one" are left out: they stay Pending, although a
    // visit would have failed them. In the row of the first failure bios (4) comes before storage
    // (9), so storage is never reached.
    struct Row
    {
        const char *name;
        QStringList parameters;
        bool deploymentImage;
        Json::Value tasks;
        int result;
        QStringList skipped;              // the "No configuration requested" lines, in order
        std::vector<std::string> states;  // TaskState of each task afterwards
        // Text expected in the printed output or in the log, whichever of the two holds it. An
        // empty string means that the row checks no text.
        const char *printedOrLogged;
    };
    Json::Value none(Json::arrayValue);
    // Json::Value has no constructor from a list of elements, so the rows build their arrays
    // through this helper.
    auto list = [](std::initializer_list<Json::Value> items) {
        Json::Value l(Json::arrayValue);
        for (const Json::Value &i : items)
            l.append(i);
        return l;
    };
    // A pending task whose ProgramName has no "/" fails at once when it is run.
    const std::vector<Row> rows = {
        {"outside the image", {"options=bios"}, false, list({task("bios", 1, "Pending", "x")}), 1, {}, {"Pending"},
         "Configure Command, Mode is recognised as Online. Will not continue"},
        {"no flag", {"options=raid", "serversettings"}, true, list({task("bios", 1, "Pending", "x")}), 1, {},
         {"Pending"}, "None of the flags are set. Configure operation will not do anything."},
        {"values searched in any case",
         {"options=xbIoS,LocalStoragey"},
         true,
         list({task("bios", 2, "Pending", "x"), task("storage", 1, "Activated")}),
         1,
         {"storage"},
         {"Failed", "Activated"},
         "InvalidConfigureScript"},
        {"the staging run wins",
         {"options=bios", "Stage"},
         true,
         list({task("bios", 1, "Pending", "x")}),
         1,
         {},
         {"Pending"},
         "Floppy URI not found in TaskSettings."},
        {"ascending Order, numbers and texts",
         {"options=bios"},
         true,
         list({task("BIOS", 3, "Activated"), task("Bios", -2, "Failed"), task("bios", "1", "Idle"),
               task("bIOS", Json::Value(), "Pending", "x"), task("biOS", "one", "Pending", "x")}),
         0,
         {"Bios", "bios", "BIOS"},
         {"Activated", "Failed", "Idle", "Pending", "Pending"},
         "Inserted into tasksToProcess BIOS, 0"},
        {"a duplicate Order keeps the last",
         {"options=bios"},
         true,
         list({task("bios", 7, "Pending", "x"), task("BiOs", 7, "Activated")}),
         0,
         {"BiOs"},
         {"Pending", "Activated"},
         "Inserted into tasksToProcess BiOs, 1"},
        {"a kind not requested passes with 0",
         {"options=bios"},
         true,
         list({task("storage", 1, "Pending", "x"), task("raid", 2, "Pending", "x")}),
         0,
         {},
         {"Pending", "Pending"},
         "Inserted into tasksToProcess raid, 1"},
        {"the first failure ends the walk",
         {"options=bios,localstorage"},
         true,
         list({task("storage", 9, "Pending", "x"), task("bios", 4, "pending", "x")}),
         1,
         {},
         {"Pending", "Failed"},
         "Updating Task State to Running for bios"},
        {"an empty list gives 1", {"options=localstorage"}, true, none, 1, {}, {}, ""},
    };
    // A list without a requested kind gives 0, but an empty list gives 1. A new row has to keep
    // these two cases apart.
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        putTasks(row.tasks);
        // Each row reads the task list afresh.
        EXPECT_EQ(runAfresh(row.parameters, row.deploymentImage), row.result) << output.toStdString();
        // Compared as a whole list, so an additional, absent or reordered skip line fails the row.
        EXPECT_EQ(skipLines(output), row.skipped);
        const Json::Value after = agentTasks();
        // Must stop the test on a mismatch, since the loop below indexes row.states by the
        // position in the list read back.
        ASSERT_EQ(after.size(), row.states.size());
        for (Json::ArrayIndex i = 0; i < after.size(); ++i)
            EXPECT_EQ(after[i]["Properties"]["TaskResults"]["TaskState"].asString(), row.states[i]) << i;
        if (*row.printedOrLogged) {
            EXPECT_TRUE(output.contains(QLatin1String(row.printedOrLogged)) ||
                        log->contains(QLatin1String(row.printedOrLogged)))
                << row.printedOrLogged;
        }
    }
}

TEST_F(ConfigureCommandTest, FailedTaskCarriesItsMessageToBothNamespaces)
{
    // The ProgramName has no "/", so the task fails on its name alone and the test needs neither a
    // script in the store nor a signature.
    putTasks([] {
        Json::Value l(Json::arrayValue);
        l.append(task("bios", 1, "Pending", "biosActuatorZIP"));
        return l;
    }());
    // Called after the task is placed and before the run, whose PATCH requests are counted below.
    restLog(true);
    EXPECT_EQ(run({"options=bios"}), 1);
    EXPECT_TRUE(output.contains(QLatin1String("InvalidConfigureScript")));
    // "Running", then "Failed": each change written to the agent's list and mirrored.
    const Json::Value requests = restLog();
    EXPECT_EQ(count(requests, "PATCH", QStringLiteral("/redfish/v1/systems/1/talvvek/tasksettings")), 2);
    EXPECT_EQ(count(requests, "PATCH", QStringLiteral("/redfish/v1/systems/1/talvserversettings/tasksettings")), 2);
    // The agent's list and the central one must end alike. The message has to arrive with the
    // state, not only in the printed output.
    for (const Json::Value &tasks : {agentTasks(), centralTasks()}) {
        ASSERT_EQ(tasks.size(), 1u);
        EXPECT_EQ(tasks[0]["Properties"]["TaskResults"]["TaskState"].asString(), "Failed");
        EXPECT_EQ(tasks[0]["Properties"]["TaskResults"]["MessageID"].asString(), "InvalidConfigureScript");
    }
}

TEST_F(ConfigureCommandTest, OrderTasksTable)
{
    // Sends the array through JSON text and the CHIntent parser, so orderTasks gets numbers, texts
    // and non-objects as parsed input. Text that does not parse gives an empty list, and the
    // comparison at the end then fails.
    auto parsed = [](const Json::Value &tasks) {
        Json::Value holder;
        holder["TaskSettings"] = tasks;
        const HSharedPtr object =
            CHIntent::fromJSONString(QString::fromStdString(Json::writeString(Json::StreamWriterBuilder(), holder)));
        return object ? object->getHIntentList(QStringLiteral("TaskSettings")) : HIntentList();
    };
    // The position in this array matters, because the expected strings name it: "a" is 0 and the
    // plain text at the end is 6.
    Json::Value tasks(Json::arrayValue);
    tasks.append(task("a", Json::Value(Json::Int64(4294967297LL)), "Pending"));  // beyond int: kept whole, not wrapped to 1
    tasks.append(task("b", 1, "Pending"));
    tasks.append(task("c", " 3 ", "Pending"));
    tasks.append(task("d", "3x", "Pending"));
    tasks.append(task("e", -5, "Pending"));
    tasks.append(task("f", 1, "Pending"));
    tasks.append(Json::Value("not an object"));
    // The map is keyed by Order and holds the type with its list position. "b" and "f" share Order
    // 1, so "f" replaces "b"; " 3 " is read as 3, while "3x" and the entry that is no object are
    // dropped.
    const CConfigureCommandExecutor::TaskOrder order = CConfigureCommandExecutor::orderTasks(parsed(tasks));
    QStringList seen;
    // Writes each entry as order:type:position. "e" shows position 4 although "d" before it was
    // dropped, so positions count the original list and not the accepted tasks.
    for (auto it = order.cbegin(); it != order.cend(); ++it)
        seen.append(QStringLiteral("%1:%2:%3").arg(it.key()).arg(it.value().first).arg(it.value().second));
    EXPECT_EQ(seen, (QStringList{"-5:e:4", "1:f:5", "3:c:2", "4294967297:a:0"}));
}

TEST_F(ConfigureCommandTest, FactoryRowPassesTheImageFlagAndServerSettings)
{
    // Builds the executor through the factory instead of directly, so the test also covers how the
    // command index and the request's parameters reach it.
    CCommandExecutorFactory factory(metadata, &objects->adapter, &objects->moxInterface, false, true, false, false);
    // A flag is a parameter with a name and a null value. The upper-case name must still switch on
    // server settings.
    HSharedPtr parameter(new CHIntent());
    parameter->setString(QStringLiteral("parameter_name"), QStringLiteral("SERVERSETTINGS"));
    parameter->setString(QStringLiteral("parameter_value"), QString());
    CCommandExecutorSharedPtr executor;
    ASSERT_TRUE(factory.createExecutor(CommandIndex::Configure, HIntentList{parameter}, executor, false));
    // The cast shows that the factory chose the configure executor. It gives a null pointer for
    // another type, so it is asserted before use.
    const auto configure = executor.dynamicCast<CConfigureCommandExecutor>();
    ASSERT_TRUE(configure);
    EXPECT_TRUE(configure->useServerSettings());
    // In the deployment image, without a request flag: refused.
    EXPECT_EQ(configure->execute(), 1);
}

#endif  // VEK_TESTBED
