// STATUS in the controller-queued states against the controller simulator: the status block,
// then the inventory report of the queued components from the expanded task queue and the
// expanded component repository, as golden texts; and the factory's STATUS row.
#include "quenbystatuscommandexecutor.h"

#include "reporttest.h"

#ifdef VEK_TESTBED

#include "commandexecutorfactory.h"
#include "commandindex.h"
#include "consolecapture.h"
#include "report.h"

#include <gtest/gtest.h>


namespace {

const std::string kQueue = "/redfish/v1/UpdateService/UpdateTaskQueue/";
const std::string kRepository = "/redfish/v1/UpdateService/ComponentRepository/";

// Each test puts a queue and a repository document into the simulator, runs the command through
// inventory() and compares the text with one built from header() and block().
class QuenbyStatusTest : public ReportSimTest
{
protected:
    // The count is passed apart from the members, so that a test can make the two disagree.
    void putCollection(const std::string &path, const Json::Value &members, int count)
    {
        Json::Value c;
        c["cmd"] = "restResource";
        c["path"] = path;
        c["document"]["Members"] = members;
        c["document"]["Members@odata.count"] = count;
        simJson(c);
    }
    // updatableBy is a Json::Value because an item may carry either an array of names or one plain
    // string, and both shapes are tested.
    static Json::Value queued(const char *command, const char *fileName, const Json::Value &updatableBy,
                              const char *state = "Pending", const char *name = "A component")
    {
        Json::Value item;
        item["Command"] = command;
        item["Filename"] = fileName;
        item["UpdatableBy"] = updatableBy;
        item["State"] = state;
        item["Name"] = name;
        return item;
    }
    static Json::Value entry(const char *fileName, const char *version, const char *activates)
    {
        Json::Value e;
        e["Filename"] = fileName;
        e["Version"] = version;
        e["Criticality"] = "Recommended";
        // A null activates leaves the member out of the entry altogether, which is a different
        // case from an empty text.
        if (activates)
            e["Activates"] = activates;
        return e;
    }
    static Json::Value members(std::initializer_list<Json::Value> values)
    {
        // Starting from arrayValue makes an empty list serialise as [] and not as null.
        Json::Value l(Json::arrayValue);
        for (const Json::Value &v : values)
            l.append(v);
        return l;
    }
    static Json::Value list(std::initializer_list<const char *> texts)
    {
        Json::Value l(Json::arrayValue);
        for (const char *t : texts)
            l.append(t);
        return l;
    }
    // Runs the command; the printed text from the inventory report's header on.
    QString inventory(int *result = nullptr)
    {
        // The start value of -1 keeps a command that never ran from looking like the success
        // result 0.
        int rc = -1;
        const QString out = QString::fromStdString(withConsole(QByteArray(), [&] {
            CQuenbyStatusCommandExecutor executor(false, false, metadata, false, false);
            EXPECT_TRUE(executor.isCommandAllowed());
            rc = executor.execute();
        }));
        if (result)
            *result = rc;
        // The status block printed before the report is cut off here. The line break before the
        // dashes belongs to the match, so the expected texts begin with it too. Without a header
        // the whole output is returned, and the comparison then shows what was printed instead.
        const int at = out.indexOf(QLatin1String("\n--------------------\n[ INVENTORY REPORT ]"));
        EXPECT_GE(at, 0) << out.toStdString();
        return at < 0 ? out : out.mid(at);
    }
    static void expectText(const QString &actual, const QString &expected)
    {
        // Comparing as std::string lets a failure print readable text.
        EXPECT_EQ(actual.toStdString(), expected.toStdString());
    }
    static QString line(const char *label, const QString &value)
    {
        // The layout of a label line comes from CReport, so the expected texts pin labels, values
        // and their order, but not the layout itself.
        return CReport::labelLine(QLatin1String(label), value) + QLatin1Char('\n');
    }
    static QString header(int count, int vek, int uefi, int velm, const char *reboot)
    {
        // The three updater counts are independent of each other: one component that names two
        // updaters adds to both, so their sum can exceed count.
        return QStringLiteral("\n--------------------\n[ INVENTORY REPORT ]\n--------------------\n\n") +
               line("ComponentCountInVelmTaskQueue", QString::number(count)) +
               line("VEKUpdateableComponents", QString::number(vek)) +
               line("UEFIUpdateableComponents", QString::number(uefi)) +
               line("VelmUpdateableComponents", QString::number(velm)) + line("RebootRequiredAfterDeploy", reboot);
    }
    static QString block(int n, const char *file, const char *name, const char *reboot, const char *version,
                         const char *state, const char *criticality, const char *updatableBy)
    {
        // n starts at 1 and numbers the listed components, not the positions in the queue.
        return QStringLiteral("\nComponent %1)\n\n").arg(n) + line("ComponentFileName", file) +
               line("ComponentName", name) + line("RebootRequired", reboot) + line("VersionInVelmTaskQueue", version) +
               line("State", state) + line("Criticality", criticality) + line("UpdatableBy", updatableBy);
    }
};

TEST_F(QuenbyStatusTest, AnEmptyQueueGivesTheZeroReport)
{
    putCollection(kQueue, Json::Value(Json::arrayValue), 0);
    // The entry would call for a reboot, but no queued component refers to it, so the report still
    // says "no". The log check below shows that the repository is read even when the queue is
    // empty.
    putCollection(kRepository, members({entry("x.zip", "1", "AfterReboot")}), 1);
    int result = -1;
    EXPECT_EQ(inventory(&result).toStdString(), header(0, 0, 0, 0, "no").toStdString());
    EXPECT_EQ(result, 0);
    EXPECT_TRUE(logged("Component name is x.zip")) << log->text().toStdString();
}

TEST_F(QuenbyStatusTest, ACountOfZeroIgnoresTheMembers)
{
    // The member is a complete item that would be listed; the count of 0 alone keeps it out.
    putCollection(kQueue, members({queued("ApplyUpdate", "a.zip", list({"RuntimeAgent"}))}), 0);
    EXPECT_EQ(inventory().toStdString(), (header(0, 0, 0, 0, "no")).toStdString());
}

TEST_F(QuenbyStatusTest, OnlyApplyUpdateItemsAreListedInQueueOrder)
{
    Json::Value items(Json::arrayValue);
    items.append(queued("ApplyUpdate", "a.zip", list({"RuntimeAgent", "Uefi"}), "Complete", "First"));
    // This item names RuntimeAgent as well, so counting it by mistake would raise the VEK count
    // from 1 to 2.
    items.append(queued("Wait", "", list({"RuntimeAgent"})));
    // The command matches in lower case too, and UpdatableBy is a plain string here, printed like
    // a list of one.
    items.append(queued("applyupdate", "b.zip", "Bmc", "Pending", "Second"));
    putCollection(kQueue, items, 3);
    Json::Value entries(Json::arrayValue);
    entries.append(entry("a.zip", "1.2", "immediately"));
    entries.append(entry("b.zip", "3.4", "Immediately"));
    putCollection(kRepository, entries, 2);
    // The queue holds three items but two are listed, numbered 1 and 2 without a gap. a.zip adds
    // one to VEK and one to UEFI, b.zip one to VELM. Both entries activate immediately, in either
    // case of letters, so no reboot is required.
    expectText(inventory(), header(2, 1, 1, 1, "no") +
                               block(1, "a.zip", "First", "no", "1.2", "Complete", "Recommended", "RuntimeAgent,Uefi") +
                               block(2, "b.zip", "Second", "no", "3.4", "Pending", "Recommended", "Bmc"));
}

TEST_F(QuenbyStatusTest, UpdaterNamesCountOnlyInTheirExactSpelling)
{
    Json::Value items(Json::arrayValue);
    // The component is still listed and its updater printed as written, but the lower case name
    // adds to none of the three updater counts.
    items.append(queued("ApplyUpdate", "a.zip", list({"runtimeagent"})));
    putCollection(kQueue, items, 1);
    putCollection(kRepository, members({entry("a.zip", "1", "AfterReboot")}), 1);
    expectText(inventory(), header(1, 0, 0, 0, "yes") +
                               block(1, "a.zip", "A component", "yes", "1", "Pending", "Recommended", "runtimeagent"));
}

TEST_F(QuenbyStatusTest, ADuplicateFileNameShowsTheLaterItemTwice)
{
    Json::Value items(Json::arrayValue);
    items.append(queued("ApplyUpdate", "a.zip", list({"Bmc"}), "Complete", "Earlier"));
    items.append(queued("ApplyUpdate", "a.zip", list({"Uefi"}), "Pending", "Later"));
    putCollection(kQueue, items, 2);
    // An entry without Activates is reported as requiring a reboot.
    putCollection(kRepository, members({entry("a.zip", "2", nullptr)}), 1);
    // Both blocks show the values of the later item, since the file name is what ties a block to
    // its item. The counts are still taken from each item: Bmc of the earlier one gives VELM 1 and
    // Uefi of the later one UEFI 1.
    const QString later = block(1, "a.zip", "Later", "yes", "2", "Pending", "Recommended", "Uefi");
    expectText(inventory(), header(2, 0, 1, 1, "yes") + later +
                               block(2, "a.zip", "Later", "yes", "2", "Pending", "Recommended", "Uefi"));
}

TEST_F(QuenbyStatusTest, ARepositoryNameInAnotherCaseOrMissingLeavesTheValuesEmpty)
{
    Json::Value items(Json::arrayValue);
    items.append(queued("ApplyUpdate", "a.zip", list({"RuntimeAgent"})));
    putCollection(kQueue, items, 1);
    // File names are matched with their case, so this entry is not found for a.zip. Version,
    // criticality and the component's reboot value stay empty, and the entry's AfterReboot does
    // not turn the overall reboot line to "yes".
    putCollection(kRepository, members({entry("A.ZIP", "9", "AfterReboot")}), 1);
    EXPECT_EQ(inventory().toStdString(), (header(1, 1, 0, 0, "no") + block(1, "a.zip", "A component", "", "", "Pending", "", "RuntimeAgent")).toStdString());
    EXPECT_TRUE(logged("The component mentioned in the update queue is not present in the component repository"));
}

TEST_F(QuenbyStatusTest, UnreadableCollectionsGiveTheZeroReport)
{
    Json::Value script;
    script["method"] = "GET";
    script["path"] = "*";
    script["status"] = 500;
    script["count"] = 0;
    int result = -1;
    QString out;
    {
        restScript(script);
        out = inventory(&result);
    }
    // Failed reads are expected to look just like an empty queue, with result 0 and not an error
    // code.
    EXPECT_EQ(out.toStdString(), header(0, 0, 0, 0, "no").toStdString());
    EXPECT_EQ(result, 0);
}

TEST_F(QuenbyStatusTest, ControllerTextsArePrintedWithoutControlCharacters)
{
    Json::Value items(Json::arrayValue);
    // Only the control characters are dropped, not the whole escape sequence: the printable "[2J"
    // after the escape character stays, giving "a[2J.zip", and "Na\rme\x07" becomes "Name".
    items.append(queued("ApplyUpdate", "a\x1b[2J.zip", list({"RuntimeAgent"}), "Pending", "Na\rme\x07"));
    putCollection(kQueue, items, 1);
    putCollection(kRepository, Json::Value(Json::arrayValue), 0);
    const QString out = inventory();
    EXPECT_FALSE(out.contains(QChar(0x1b)));
    EXPECT_TRUE(out.contains(line("ComponentName", "Name")));
    EXPECT_TRUE(out.contains(line("ComponentFileName", "a[2J.zip")));
}

TEST_F(QuenbyStatusTest, TheFactoryBuildsItInTheQueuedUpdateState)
{
    queuedUpdateWaiting();
    CCommandExecutorFactory factory(metadata, &objects->adapter, &objects->moxInterface, false, false, false, true);
    CCommandExecutorSharedPtr executor;
    // The assertion ends the test if no executor was made, so the cast below judges only the class
    // of a created one.
    ASSERT_TRUE(factory.createExecutor(CommandIndex::Status, HIntentList(), executor, false));
    // dynamicCast gives a null pointer for an executor of another class, which fails the check.
    EXPECT_TRUE(executor.dynamicCast<CQuenbyStatusCommandExecutor>());
}

}  // namespace

#endif  // VEK_TESTBED
