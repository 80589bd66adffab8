// The report's pure rules: the label line, the placeholder filling, the schedule texts, the
// task-list walk, the registry look-up, the split of components by type, and the shipped
// registry's completeness.
#include "logentries.h"
#include "logger.h"
#include "messageid.h"
#include "report.h"
#include "testroot.h"

#include <gtest/gtest.h>

#include <QFile>

namespace {

// Adds nothing to VekTest; the name only groups the cases. Most of them call static CReport
// functions with literal input, so they need no controller or agent state.
class ReportRulesTest : public VekTest
{
};

// Text that does not parse is a non-fatal failure naming the text, and the null pointer still goes
// back. Callers that dereference the result have to check it first, as listOf() does.
HSharedPtr json(const char *text)
{
    const HSharedPtr object = CHIntent::fromJSONString(QString::fromUtf8(text));
    EXPECT_TRUE(object) << text;
    return object;
}

// The text must be an object holding its array under "List". Unparsable text gives an empty list,
// which is why callers assert the size before they index.
HIntentList listOf(const char *text)
{
    const HSharedPtr holder = json(text);
    return holder ? holder->getHIntentList(QStringLiteral("List")) : HIntentList();
}

}  // namespace

TEST_F(ReportRulesTest, LabelLineIsFortyDotsAndFortyBlanksAndNeverCut)
{
    // "Mode of Operation" has 17 characters, so 23 dots fill the label to 40; "ondemand" has 8, so
    // 32 blanks fill the value to 40. With the two characters of ": " between them the line is 40
    // + 2 + 40 = 82 long.
    const QString line = CReport::labelLine(QStringLiteral("Mode of Operation"), QStringLiteral("ondemand"));
    EXPECT_EQ(line.size(), 82);
    EXPECT_EQ(line, QStringLiteral("Mode of Operation") + QString(23, QLatin1Char('.')) + QStringLiteral(": ondemand")
                        + QString(32, QLatin1Char(' ')));
    // An empty value keeps its dots and blanks.
    EXPECT_EQ(CReport::labelLine(QStringLiteral("Rewrite"), QString()),
              QStringLiteral("Rewrite") + QString(33, QLatin1Char('.')) + QStringLiteral(": ") + QString(40, QLatin1Char(' ')));
    // A label of 40 characters or more has no dots; a long value is written whole.
    const QString longLabel(45, QLatin1Char('L'));
    // Both texts exceed the 40 columns, so neither is padded and the line grows to 45 + 2 + 50 =
    // 97 characters.
    const QString longValue(50, QLatin1Char('v'));
    EXPECT_EQ(CReport::labelLine(longLabel, longValue), longLabel + QStringLiteral(": ") + longValue);
    // Exactly 40 characters is the boundary: the padding comes to zero dots, and the separator
    // follows the label at once.
    EXPECT_EQ(CReport::labelLine(QString(40, QLatin1Char('x')), QStringLiteral("a")).indexOf(QLatin1Char('.')), -1);
    // A value holding a placeholder stays as it is.
    EXPECT_TRUE(CReport::labelLine(QStringLiteral("Baseline URI"), QStringLiteral("http://h/%1.iso")).contains(QStringLiteral(": http://h/%1.iso")));
}

// Arguments are dealt out by the rank of a placeholder's number, not by the number itself. In "%3
// before %2" the lowest number is 2, so %2 takes "two" and %3 takes "three". Surplus arguments are
// dropped, and a placeholder without an argument stays in the text.
TEST_F(ReportRulesTest, PlaceholdersAreFilledInOnePass)
{
    struct Case
    {
        const char *text;
        QStringList arguments;
        const char *expected;
    };
    // The second case shows why one pass matters: filling %1 with "%2" and then scanning again
    // would give "b then b". "%10 vs %1" needs the whole number read, since taking %1 out of %10
    // would leave a stray 0. %0 and a bare percent sign are no placeholders.
    const Case cases[] = {
        {"Copying %1 of %2", {"3", "7"}, "Copying 3 of 7"},
        // An argument that holds a placeholder is not filled again.
        {"%1 then %2", {"%2", "b"}, "%2 then b"},
        {"%1 and %1", {"x"}, "x and x"},
        // The lowest-numbered placeholder takes the first argument, wherever it stands.
        {"%3 before %2", {"two", "three"}, "three before two"},
        {"only %1", {"a", "b"}, "only a"},
        {"%1 and %2", {"a"}, "a and %2"},
        {"%10 vs %1", {"one", "ten"}, "ten vs one"},
        {"100% of %", {"x"}, "100% of %"},
        {"%0 and %1", {"a"}, "%0 and a"},
        {"no placeholder", {"a"}, "no placeholder"},
        {"", {}, ""},
    };
    for (const Case &c : cases)
        EXPECT_EQ(CReport::fillPlaceholders(QString::fromUtf8(c.text), c.arguments), QString::fromUtf8(c.expected)) << c.text;
}

// The text depends on the whole minutes between now and the scheduled time. More than 0 ahead
// counts down, 0 ahead to 15 past waits for the next poll, and 16 or more past is missed.
TEST_F(ReportRulesTest, ScheduleTextsByMinutesToTheScheduledTime)
{
    const QString at = QStringLiteral("2026-12-27T10:00:00Z");
    const QString passed = QStringLiteral(
        " minutes have passed since the scheduled time, schedule will be executed in next polling interval)");
    struct Case
    {
        const char *status;
        const char *now;
        QString expected;
    };
    // At 10:15:59 the difference truncates to 15 minutes and the schedule still stands; one second
    // later it is 16 and counts as missed. 11:40 at +02:00 is 09:40 UTC, hence 20 minutes ahead.
    // An unreadable time counts as 0 minutes. The status is matched as a whole and without regard
    // to case, but printed as it came, so "waiting" keeps its small letter while "Pending" and "%1
    // Waiting" come back unchanged.
    const Case cases[] = {
        {"Waiting", "2026-12-27T09:40:00Z", QStringLiteral("Waiting (20 minutes remaining until deployment)")},
        // Whole minutes, truncated toward zero: 59 seconds ahead is 0.
        {"Waiting", "2026-12-27T09:59:01Z", QStringLiteral("Waiting (0") + passed},
        {"Waiting", "2026-12-27T10:00:00Z", QStringLiteral("Waiting (0") + passed},
        {"waiting", "2026-12-27T10:15:59Z", QStringLiteral("waiting (15") + passed},
        {"Waiting", "2026-12-27T10:16:00Z",
         QStringLiteral("Missed (More than 15 minutes have passed since the scheduled time, schedule could not be honored)")},
        // Another zone: the same instant.
        {"Waiting", "2026-12-27T11:40:00+02:00", QStringLiteral("Waiting (20 minutes remaining until deployment)")},
        {"Waiting", "not a time", QStringLiteral("Waiting (0") + passed},
        {"Pending", "2026-12-27T08:00:00Z", QStringLiteral("Pending")},
        {"%1 Waiting", "2026-12-27T09:40:00Z", QStringLiteral("%1 Waiting")},
    };
    for (const Case &c : cases)
        EXPECT_EQ(CReport::scheduleStatusText(QString::fromUtf8(c.status), at, QString::fromUtf8(c.now)), c.expected)
            << c.status << " " << c.now;
}

// Types are matched without regard to case and a later entry overrides an earlier one: bios goes
// from "Failed" to "Pending". The last storage entry has a type but no TaskResults, and only there
// do the two MissingResults modes differ. Entries without a type change nothing in either mode.
TEST_F(ReportRulesTest, TaskWalkTakesTheLastStateOfEachTypeAndSkipsIncompleteEntries)
{
    const HIntentList tasks = listOf(R"({"List":[
        {"Properties":{"BaselineSettings":{"Type":"bios"},"TaskResults":{"TaskState":"Failed"}}},
        {"Properties":{"BaselineSettings":{"Type":"STORAGE"},"TaskResults":{"TaskState":"Running"}}},
        {"Properties":{"BaselineSettings":{"Type":"BIOS"},"TaskResults":{"TaskState":"Pending"}}},
        {"Properties":{"BaselineSettings":{}}},
        {"Properties":{}},
        {"Other":1},
        {"Properties":{"BaselineSettings":{"Type":"Storage"}}}]})");
    // The incomplete entries must reach the walk too; if the list dropped them while parsing, the
    // skipping would go untested.
    ASSERT_EQ(tasks.size(), 7);
    QString bios, storage;
    CReport::readTaskStates(tasks, CReport::MissingResults::KeepsState, bios, storage);
    EXPECT_EQ(bios, QStringLiteral("Pending"));
    EXPECT_EQ(storage, QStringLiteral("Running"));
    // Emptied so that the second call's results cannot be leftovers of the first.
    bios.clear();
    storage.clear();
    // Where a missing TaskResults reads as an empty state, the last storage entry clears it.
    CReport::readTaskStates(tasks, CReport::MissingResults::ClearsState, bios, storage);
    EXPECT_EQ(bios, QStringLiteral("Pending"));
    EXPECT_EQ(storage, QString());
    // The third argument stands in for an empty state, here the bios one. The prefix ends with ";
    // " so that further text can follow directly.
    EXPECT_EQ(CReport::taskStatusPrefix(QString(), QStringLiteral("Running"), QStringLiteral("N/A")),
              QStringLiteral("Bios:N/A; LocalStorage:Running; "));
}

TEST_F(ReportRulesTest, RegistryLookUp)
{
    const HSharedPtr registry = json(R"({"Messages":{
        "Plain":{"Message":"Did it. ","Resolution":"Do that."},
        "Quiet":{"Message":"All fine.","Resolution":"none"},
        "NoResolution":{"Message":"Only a message."}}})");
    struct Case
    {
        const char *name;
        bool withMessage;
        int result;
        const char *text;
    };
    // With the message asked for, the two texts are joined without a separator: the blank in "Did
    // it. Do that." comes from the end of the stored message. A resolution of "none" is returned
    // when asked for alone but left out after a message. A missing resolution reads as empty and
    // still counts as found, while names are matched with case, so "plain" has no entry.
    const Case cases[] = {
        {"Plain", false, CReport::RegistryFound, "Do that."},
        {"Plain", true, CReport::RegistryFound, "Did it. Do that."},
        {"Quiet", false, CReport::RegistryFound, "none"},
        {"Quiet", true, CReport::RegistryFound, "All fine."},
        {"NoResolution", false, CReport::RegistryFound, ""},
        {"NoResolution", true, CReport::RegistryFound, "Only a message."},
        {"plain", false, CReport::RegistryNoEntry, ""},
    };
    for (const Case &c : cases) {
        // Declared anew for each case, so the empty text expected for "plain" cannot be left over
        // from the case before.
        QString text;
        EXPECT_EQ(CReport::lookUpResolution(registry, QString::fromUtf8(c.name), c.withMessage, text), c.result) << c.name;
        EXPECT_EQ(text, QString::fromUtf8(c.text)) << c.name;
    }
    // Two failures stay apart for the caller: no parsed registry at all, and a parsed one without
    // a "Messages" member.
    QString text;
    EXPECT_EQ(CReport::lookUpResolution(HSharedPtr(), QStringLiteral("Plain"), false, text), CReport::RegistryNotJson);
    EXPECT_EQ(CReport::lookUpResolution(json(R"({"Other":{}})"), QStringLiteral("Plain"), false, text),
              CReport::RegistryNoMessages);
}

// Software and drivers share one list in their input order, so b.zip comes before c.zip; firmware
// gets the other. Types are matched without regard to case. The "bundle" component lands in
// neither list and leaves a log entry instead.
TEST_F(ReportRulesTest, ComponentsSplitBySoftwareDriverAndFirmware)
{
    const HIntentList components = listOf(R"({"List":[
        {"ComponentFileName":"a.tcexe","ComponentType":"Firmware","InstalledVersion":"1"},
        {"ComponentFileName":"b.zip","ComponentType":"DRIVER"},
        {"ComponentFileName":"c.zip","ComponentType":"software","RebootRequired":"Yes"},
        {"ComponentFileName":"d.bin","ComponentType":"bundle"}]})");
    HIntentList software, firmware;
    CReport::splitComponentsByType(components, software, firmware);
    ASSERT_EQ(software.size(), 2);
    ASSERT_EQ(firmware.size(), 1);
    EXPECT_EQ(software.at(0)->getString(QStringLiteral("ComponentFileName")), QStringLiteral("b.zip"));
    EXPECT_EQ(software.at(1)->getString(QStringLiteral("RebootRequired")), QStringLiteral("Yes"));
    // Every copy holds the seven texts, empty ones too.
    for (const char *member : {"ComponentFileName", "ComponentName", "DeploymentResult", "InstalledVersion",
                               "PreviousInstalledVersion", "RebootRequired", "VersionInBaseline"})
        EXPECT_TRUE(firmware.at(0)->hasMember(QLatin1String(member))) << member;
    EXPECT_TRUE(log->contains(QStringLiteral("Component d.bin is not Software or Driver or Firmware")));
}

// Ties the message names compiled into the agent to the shipped data file: a new name without a
// registry entry, or with a blank text, fails here and is named in the output.
TEST_F(ReportRulesTest, ShippedRegistryHasAMessageAndAResolutionForEveryMessageName)
{
    // Read from the source tree, not from the test root. VEK_SOURCE_DIR has to be a string
    // literal, because it is joined to the rest of the path at compile time.
    QFile file(QStringLiteral(VEK_SOURCE_DIR "/data/VEKRegistryEN_Redfish.json"));
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const HSharedPtr registry = CHIntent::fromJSONUtf8(file.readAll());
    ASSERT_TRUE(registry);
    const HSharedPtr messages = registry->getHIntent(QStringLiteral("Messages"));
    ASSERT_TRUE(messages);
    int names = 0;
    // Ids may have gaps, so those without a name are skipped. Ids numbered 200 or higher are not
    // reached and would need a larger bound.
    for (int id = 0; id < 200; ++id) {
        const QString name = messageIdName(id);
        if (name.isEmpty())
            continue;
        ++names;
        const HSharedPtr entry = messages->getHIntent(name);
        ASSERT_TRUE(entry) << name.toStdString();
        const QString message = entry->getString(QStringLiteral("Message"));
        EXPECT_FALSE(message.trimmed().isEmpty()) << name.toStdString();
        EXPECT_FALSE(entry->getString(QStringLiteral("Resolution")).trimmed().isEmpty()) << name.toStdString();
        // NumberOfArgs has to equal the count of "%1" in the message: 0 for a text without one, 1
        // for a text with a single one.
        EXPECT_EQ(entry->getInt(QStringLiteral("NumberOfArgs")), message.count(QStringLiteral("%1"))) << name.toStdString();
    }
    // Without this floor the test would pass with nothing checked if messageIdName() returned
    // empty names throughout.
    EXPECT_GT(names, 70);
}
