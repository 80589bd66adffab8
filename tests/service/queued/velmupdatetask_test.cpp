// The task-queue accessor's records: an item document and a repository entry mapped into
// their records, the state conversions, the URIs it requests and the task file names.
#include "velmupdatetask.h"

#include "testroot.h"

#include <gtest/gtest.h>

namespace {

// Parses a JSON text for the record helpers below. The result is never null, so they can
// dereference it directly, even when the text does not parse.
HSharedPtr parsed(const char *json)
{
    const HSharedPtr object = CHIntent::fromJSONString(QString::fromUtf8(json));
    // EXPECT, not ASSERT: gtest's ASSERT macros return without a value and do not compile in a
    // function that returns one. The failure is recorded and the test goes on with the empty
    // record from the next line.
    EXPECT_TRUE(object) << json;
    return object ? object : HSharedPtr(new CHIntent());
}

// Maps an item document into a record that starts empty, so a test that lists or counts the
// members sees just what the mapping wrote.
CHIntent itemRecord(const char *json)
{
    CHIntent record;
    CVELMUpdateTask::mapUpdateTask(*parsed(json), record);
    return record;
}

CHIntent entryRecord(const char *json)
{
    CHIntent record;
    CVELMUpdateTask::mapRepositoryComponent(*parsed(json), record);
    return record;
}

// The expected ids are built from these two, so they must stay equal to the "@odata.id" texts
// inside the raw JSON of the tests below, trailing slash included.
const QString kItem = QStringLiteral("/redfish/v1/UpdateService/UpdateTaskQueue/7/");
const QString kEntry = QStringLiteral("/redfish/v1/UpdateService/ComponentRepository/bios/");

}  // namespace

TEST(VELMUpdateTaskRecords, AnItemDocumentGivesEveryKeyOfTheRecord)
{
    const CHIntent r = itemRecord(R"({"@odata.id":"/redfish/v1/UpdateService/UpdateTaskQueue/7/","Name":"Task 7",
        "Filename":"bios.zip","ExecutionTimeoutMinutes":45,"State":"complete","UpdatableBy":"RuntimeAgent",
        "Command":"ApplyUpdate","Created":"c","Modified":"m","StartAfter":"s","ResultLog":"!VEK!",
        "Result":{"MessageId":"Success"},"CurrentTime":"t","Expire":"e","WaitTimeSeconds":30,
        "Component":"/redfish/v1/UpdateService/ComponentRepository/bios/"})");
    EXPECT_EQ(r.getString("id"), QStringLiteral("T") + kItem);
    EXPECT_EQ(r.getString("uri"), kItem);
    EXPECT_EQ(r.getString("name"), "Task 7");
    EXPECT_EQ(r.getString("Filename"), "bios.zip");
    EXPECT_EQ(r.getInt("executiontimeoutminutes"), 45);
    // The state is matched without regard to case: "complete" gives 3, the same number as
    // "Complete".
    EXPECT_EQ(r.getInt("state"), 3);
    // The document holds a single string here, yet the record holds a list, in this case with one
    // element.
    EXPECT_EQ(r.memberKind("updatableby"), HIntentMemberType::STRINGLIST);
    EXPECT_EQ(r.getStringList("updatableby"), QStringList{"RuntimeAgent"}) << "the item keeps its own texts";
    EXPECT_EQ(r.getString("command"), "ApplyUpdate");
    EXPECT_EQ(r.getString("date"), "c");
    EXPECT_EQ(r.getString("modified"), "m");
    // StartAfter is stored under two keys, this one and its own name; both count in the total at
    // the end.
    EXPECT_EQ(r.getString("scheduledatetime"), "s");
    EXPECT_EQ(r.getString("StartAfter"), "s");
    EXPECT_EQ(r.getString("resultlog"), "!VEK!");
    // ASSERT, since the next line dereferences the nested record.
    ASSERT_TRUE(r.getHIntent("result"));
    EXPECT_EQ(r.getHIntent("result")->getString("MessageId"), "Success");
    EXPECT_EQ(r.getString("CurrentTime"), "t");
    EXPECT_EQ(r.getString("Expire"), "e");
    // The number 30 in the document becomes text in the record.
    EXPECT_EQ(r.getString("waittimeseconds"), "30");
    EXPECT_FALSE(r.hasMember("component")) << "the entry is read by getUpdateTask";
    // The document has 16 members. Component is left out, "@odata.id" gives both id and uri, and
    // StartAfter gives two keys: 15 + 1 + 1 = 17. A key added to the mapping changes this count.
    EXPECT_EQ(r.memberCount(), 17);
}

TEST(VELMUpdateTaskRecords, ItemFieldsThatAreMissingEmptyOrOfAnotherTypeAreLeftOut)
{
    // An empty string, a null and an empty array leave no key behind. The time-out is the
    // exception: it is written even when the document has none, as 0.
    const CHIntent bare = itemRecord(R"({"Name":"","State":"","Result":null,"UpdatableBy":[]})");
    EXPECT_EQ(bare.memberNames(), QStringList{"executiontimeoutminutes"});
    EXPECT_EQ(bare.getInt("executiontimeoutminutes"), 0);

    struct Row { const char *json; int timeout; };
    // Only a positive JSON number that fits an int counts; the text "45" gives 0. The last value
    // is 2^32 + 45, which would turn into a plausible 45 if it were cut to 32 bits, so the row
    // shows that it becomes 0 instead.
    const Row timeouts[] = {{R"({"Other":1})", 0}, {R"({"ExecutionTimeoutMinutes":0})", 0},
                            {R"({"ExecutionTimeoutMinutes":-5})", 0}, {R"({"ExecutionTimeoutMinutes":45})", 45},
                            {R"({"ExecutionTimeoutMinutes":"45"})", 0}, {R"({"ExecutionTimeoutMinutes":4294967341})", 0}};
    for (const Row &row : timeouts)
        EXPECT_EQ(itemRecord(row.json).getInt("executiontimeoutminutes"), row.timeout) << row.json;

    struct State { const char *json; int state; };
    const State states[] = {{R"({"State":"Pending"})", 1}, {R"({"State":"INPROGRESS"})", 2},
                            {R"({"State":"complete"})", 3}, {R"({"State":"Expired"})", 4},
                            {R"({"State":"exception"})", 5}, {R"({"State":"Cancelled"})", 0}};
    for (const State &s : states)
        EXPECT_EQ(itemRecord(s.json).getInt("state"), s.state) << s.json;
    // A missing state leaves the key out, whereas an unknown name such as "Cancelled" above reads
    // as 0.
    EXPECT_FALSE(itemRecord(R"({"Other":1})").hasMember("state"));
    EXPECT_EQ(itemRecord(R"({"WaitTimeSeconds":"12"})").getString("waittimeseconds"), "12");
    EXPECT_FALSE(itemRecord(R"({"Result":"Success"})").hasMember("result"));
}

TEST(VELMUpdateTaskRecords, AnEntryDocumentGivesTheRepositoryComponentKeys)
{
    const CHIntent r = entryRecord(R"({"@odata.id":"/redfish/v1/UpdateService/ComponentRepository/bios/",
        "Name":"BIOS","Filename":"bios.zip","Version":"2.1","Locked":false,"ComponentType":"Firmware",
        "ComponentUri":"u","Activates":"afterreboot","UpdatableBy":["bmc","Uefi","runtimeagent"],
        "Criticality":"Critical","SizeBytes":3000000000,"DeviceClass":"g","Targets":"t1",
        "Configuration":"e30="})");
    EXPECT_EQ(r.getString("id"), QStringLiteral("C") + kEntry);
    EXPECT_EQ(r.getString("name"), "BIOS");
    EXPECT_EQ(r.getString("filename"), "bios.zip");
    EXPECT_EQ(r.getString("version"), "2.1");
    // The kind is checked as well as the value, so that false is known to be a stored boolean and
    // not just a missing member.
    EXPECT_EQ(r.memberKind("locked"), HIntentMemberType::BOOL);
    EXPECT_FALSE(r.getBool("locked"));
    EXPECT_EQ(r.getString("componenttype"), "Firmware");
    EXPECT_EQ(r.getString("componenturi"), "u");
    EXPECT_EQ(r.getInt("activates"), 2);
    // Unlike in an item, the agents' names are translated here, whatever their case: "bmc" becomes
    // VELM and "runtimeagent" becomes DORN/VEK, while "Uefi" stays. The order is kept.
    EXPECT_EQ(r.getStringList("updatableby"), (QStringList{"VELM", "Uefi", "DORN/VEK"}));
    EXPECT_EQ(r.getInt("criticality"), 3);
    // 3000000000 is above the largest 32-bit signed int, 2147483647, so the size has to be kept
    // and read as 64 bits.
    EXPECT_EQ(r.getLongLong("sizebytes"), 3000000000LL);
    EXPECT_EQ(r.getString("deviceguid"), "g");
    EXPECT_EQ(r.getStringList("targetguids"), QStringList{"t1"});
    // The document has no ExecutionParameters, but the key is still there, as an empty string.
    EXPECT_EQ(r.memberKind("executionparameters"), HIntentMemberType::STRING);
    EXPECT_EQ(r.getString("executionparameters"), "");
    EXPECT_EQ(r.getString("configuration"), "e30=");
}

TEST(VELMUpdateTaskRecords, EntryFieldsOfAnotherTypeAreLeftOutOrTakeTheirDefault)
{
    // Text in place of a boolean or a number is dropped, not converted. A single UpdatableBy
    // string is still accepted as a list of one, and "After Reboot" with a space is not
    // "afterreboot", so it gives 0.
    const CHIntent bare = entryRecord(R"({"Locked":"false","SizeBytes":"12","UpdatableBy":"RuntimeAgent",
        "Targets":[],"Activates":"After Reboot","ExecutionParameters":"-s"})");
    EXPECT_FALSE(bare.hasMember("locked"));
    EXPECT_FALSE(bare.hasMember("sizebytes"));
    EXPECT_FALSE(bare.hasMember("targetguids"));
    EXPECT_EQ(bare.getStringList("updatableby"), QStringList{"DORN/VEK"});
    EXPECT_EQ(bare.getInt("activates"), 0);
    EXPECT_EQ(bare.getInt("criticality"), 0);
    EXPECT_EQ(bare.getString("executionparameters"), "-s");
    EXPECT_TRUE(entryRecord(R"({"Locked":true})").getBool("locked"));
    EXPECT_FALSE(entryRecord(R"({"Other":1})").hasMember("updatableby"));
}

TEST(VELMUpdateTaskRecords, StateNamesAndConversions)
{
    // The index in this array is the state's number, so the order matters.
    const char *names[] = {"Unknown", "Pending", "InProgress", "Complete", "Expired", "Exception"};
    for (int state = 0; state <= 5; ++state) {
        EXPECT_EQ(CVELMUpdateTask::updateTaskStateName(state), names[state]);
        // 0 is also what unrecognised text gives, so it is checked apart from the round trip,
        // below.
        if (state > 0) {
            EXPECT_EQ(CVELMUpdateTask::toUpdateTaskState(QString(names[state]).toLower()), state);
        }
    }
    for (const int other : {6, -1, 93})
        EXPECT_EQ(CVELMUpdateTask::updateTaskStateName(other), "Unknown") << other;
    EXPECT_EQ(CVELMUpdateTask::toUpdateTaskState(""), 0);
    EXPECT_EQ(CVELMUpdateTask::toUpdateTaskState("Unknown"), 0);
    // Spaces are not trimmed before the name is compared.
    EXPECT_EQ(CVELMUpdateTask::toUpdateTaskState(" Pending"), 0);
}

TEST(VELMUpdateTaskRecords, OnlyMembersOfTheTwoCollectionsAreAccepted)
{
    struct Row { const char *uri; bool item; bool entry; };
    // Each row goes through both checks, so a member of one collection is also shown to be refused
    // by the other. Case and the final slash do not matter, but the member name must not be empty,
    // and dot segments, a query, a fragment or another host are refused. The row with a line break
    // would end an HTTP request line early and add a header.
    const Row rows[] = {
        {"/redfish/v1/UpdateService/UpdateTaskQueue/7/", true, false},
        {"/redfish/v1/updateservice/updatetaskqueue/7", true, false},
        {"/redfish/v1/UpdateService/ComponentRepository/bios/", false, true},
        {"/redfish/v1/UpdateService/UpdateTaskQueue/", false, false},
        {"/redfish/v1/UpdateService/UpdateTaskQueue//", false, false},
        {"/redfish/v1/UpdateService/UpdateTaskQueue/../../systems/1/talvvek/", false, false},
        {"/redfish/v1/UpdateService/ComponentRepository/a/../b", false, false},
        {"/redfish/v1/UpdateService/UpdateTaskQueue/7?$expand=.", false, false},
        {"/redfish/v1/UpdateService/UpdateTaskQueue/7#x", false, false},
        {"/redfish/v1/UpdateService/UpdateTaskQueue/7 HTTP/1.1\r\nX: y", false, false},
        {"/redfish/v1/Systems/1/", false, false},
        {"https://other/redfish/v1/UpdateService/UpdateTaskQueue/7", false, false},
        {"", false, false},
    };
    for (const Row &r : rows) {
        EXPECT_EQ(CVELMUpdateTask::isTaskItemUri(r.uri), r.item) << r.uri;
        EXPECT_EQ(CVELMUpdateTask::isRepositoryComponentUri(r.uri), r.entry) << r.uri;
    }
}

TEST(VELMUpdateTaskRecords, TaskFileNamesArePlainShortAndHaveAStem)
{
    // The name is a QString because a C string would end at the NUL in the last row.
    struct Row { QString name; bool ok; };
    // The length limit is 127 bytes of UTF-8, not 127 characters: U+00E9 takes two bytes, so 63 of
    // them (126) pass and 64 (128) do not. An extension is not required, but a name with nothing
    // before it is refused, as is a leading dash, which command-line tools read as an option.
    const Row rows[] = {
        {"bios.zip", true},        {"Driver-1.2.vmexe", true},   {"a.zip.zip", true},
        {QString(127, 'x'), true}, {QString(128, 'x'), false},   {QString(63, QChar(0xe9)), true},
        {QString(64, QChar(0xe9)), false},
        {".zip", false},           {"", false},                  {"..", false},
        {"dir/bios.zip", false},   {"-rf.zip", false},           {QStringLiteral("a") + QChar(0) + "b", false},
    };
    for (const Row &r : rows)
        EXPECT_EQ(CVELMUpdateTask::isTaskFileName(r.name), r.ok) << r.name.toStdString();
}
