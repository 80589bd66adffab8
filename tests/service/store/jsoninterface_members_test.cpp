// The local namespace store's member access: typed setters and getters, etag and
// isWriteSynced, refused values, failed writes, lists and the settings document's children.
#include "jsoninterfacetest.h"

#include <QFile>

#include <csignal>
#include <sys/resource.h>

namespace {

// The class name is not taken from the JSON but set afterwards. Text that does not parse gives a
// null pointer, which is returned as it is, so the caller sees the failure.
HSharedPtr object(const QString &className, const QByteArray &json)
{
    HSharedPtr made = CHIntent::fromJSONUtf8(json);
    if (made)
        made->setClassName(className);
    return made;
}

} // namespace

// Each test begins with a settings document holding its defaults and without a status document.
// The central manager's document is made by the first access to it.
class JsonInterfaceMembersTest : public JsonInterfaceTest
{
protected:
    // The base SetUp has to run first, since it provides the store that initDB is called on.
    void SetUp() override
    {
        JsonInterfaceTest::SetUp();
        // The settings document as a first write of the process leaves it.
        ASSERT_EQ(store->initDB(kSettings), 0);
    }
};

TEST_F(JsonInterfaceMembersTest, ResultsTellAMissingDocumentFromAMissingMember)
{
    // The settings step marked the agent status handled: its document stays missing.
    EXPECT_EQ(store->setInteger(kStatus, QStringLiteral("TALVDORNPID"), 7, QString(), false), 1);
    // The failed setter must not create the document as a side effect.
    EXPECT_FALSE(documentExists(kStatus));

    const QString none = QStringLiteral("NoSuchMember");
    // For numbers the two cases differ: a missing document gives 0, while a missing member of an
    // existing document gives -3276890. A caller that tests only for 0 takes the second for a real
    // value.
    EXPECT_EQ(store->getInteger(kStatus, none), 0);
    EXPECT_EQ(store->getInteger(kSettings, none), -3276890);
    EXPECT_EQ(store->getNumber(kStatus, none), 0.0);
    EXPECT_EQ(store->getNumber(kSettings, none), -3276890.0);
    // Texts, flags and lists have no such marker: a missing member reads as empty or false, the
    // same as a stored empty or false value. Where the difference matters, hasMember has to be
    // asked.
    EXPECT_EQ(store->getString(kSettings, none), QString());
    EXPECT_FALSE(store->getBool(kSettings, none));
    EXPECT_TRUE(store->getStringList(kSettings, none).isEmpty());
    EXPECT_TRUE(store->getHIntentList(kSettings, none).isEmpty());
    // A child asked for in a missing document is a null pointer, so it has to be checked before
    // use.
    EXPECT_TRUE(store->getHIntent(kStatus, QStringLiteral("Child")).isNull());
    // A list asked for as a scalar gives the missing-member value.
    EXPECT_EQ(store->getInteger(kSettings, QStringLiteral("InstallSet")), -3276890);

    EXPECT_EQ(store->getInteger(kSettings, QStringLiteral("StageRetryDelay")), 600);
    // The text getter converts a stored number, so 600 reads as "600".
    EXPECT_EQ(store->getString(kSettings, QStringLiteral("StageRetryDelay")), QStringLiteral("600"));
    EXPECT_TRUE(store->getBool(kSettings, QStringLiteral("SaveLogs")));
}

TEST_F(JsonInterfaceMembersTest, EachSetterStoresItsKind)
{
    EXPECT_EQ(store->setString(kSettings, QStringLiteral("OperationMode"), QStringLiteral("Offline"), QString(), false), 0);
    EXPECT_EQ(store->setInteger(kSettings, QStringLiteral("StageRetryCount"), 5, QString(), false), 0);
    EXPECT_EQ(store->setBool(kSettings, QStringLiteral("DirectDeploy"), true, QString(), false), 0);
    EXPECT_EQ(store->setNumber(kSettings, QStringLiteral("Ratio"), 2.5, QString(), false), 0);
    // A whole number into a member read back as an integer: the LONGLONG takes the double.
    EXPECT_EQ(store->setNumber(kSettings, QStringLiteral("WaitTimeInSeconds"), 30.0, QString(), false), 0);

    // The kinds are checked on the loaded document, because the store's getters convert between
    // kinds and would hide a wrongly stored one.
    const HSharedPtr stored = document(kSettings);
    EXPECT_EQ(stored->memberKind(QStringLiteral("OperationMode")), HIntentMemberType::STRING);
    EXPECT_EQ(stored->getString(QStringLiteral("OperationMode")), QStringLiteral("Offline"));
    // An integer set through the store is a LONGLONG once the document has been loaded again.
    EXPECT_EQ(stored->memberKind(QStringLiteral("StageRetryCount")), HIntentMemberType::LONGLONG);
    EXPECT_EQ(stored->getLongLong(QStringLiteral("StageRetryCount")), 5);
    EXPECT_TRUE(stored->getBool(QStringLiteral("DirectDeploy")));
    EXPECT_EQ(stored->memberKind(QStringLiteral("Ratio")), HIntentMemberType::DOUBLE);
    EXPECT_EQ(stored->getLongLong(QStringLiteral("WaitTimeInSeconds")), 30);
    // getNumber reads through the integer getter: a fraction comes back as its whole number.
    EXPECT_EQ(store->getNumber(kSettings, QStringLiteral("Ratio")), double(stored->getInt(QStringLiteral("Ratio"))));
    // Shows that the fraction is really lost: 2.5 is stored as a DOUBLE, but getNumber does not
    // return it. Code that needs the fraction has to read the document's member itself.
    EXPECT_NE(store->getNumber(kSettings, QStringLiteral("Ratio")), 2.5);
    EXPECT_EQ(store->getNumber(kSettings, QStringLiteral("StageRetryCount")), 5.0);
}

TEST_F(JsonInterfaceMembersTest, EtagAndIsWriteSyncedChangeOnlyWhenAsked)
{
    // With markSynced false the flag keeps the value this call sets, which gives the later writes
    // a false to start from.
    ASSERT_EQ(store->setBool(kSettings, QStringLiteral("isWriteSynced"), false, QStringLiteral("E1"), false), 0);
    ASSERT_EQ(store->getString(kSettings, QStringLiteral("etag")), QStringLiteral("E1"));
    ASSERT_FALSE(store->getBool(kSettings, QStringLiteral("isWriteSynced")));

    // An empty etag and markSynced false leave both members alone, although the document is
    // written.
    EXPECT_EQ(store->setString(kSettings, QStringLiteral("RequestStatus"), QStringLiteral("Staged"), QString(), false), 0);
    EXPECT_EQ(store->getString(kSettings, QStringLiteral("etag")), QStringLiteral("E1"));
    EXPECT_FALSE(store->getBool(kSettings, QStringLiteral("isWriteSynced")));

    // The status already is "Staged": an unchanged value still stores the new etag and sets the
    // flag.
    EXPECT_EQ(store->setString(kSettings, QStringLiteral("RequestStatus"), QStringLiteral("Staged"), QStringLiteral("E2"), true), 0);
    EXPECT_EQ(store->getString(kSettings, QStringLiteral("etag")), QStringLiteral("E2"));
    EXPECT_TRUE(store->getBool(kSettings, QStringLiteral("isWriteSynced")));

    // markSynced runs after the member is set.
    EXPECT_EQ(store->setBool(kSettings, QStringLiteral("isWriteSynced"), false, QString(), true), 0);
    EXPECT_TRUE(store->getBool(kSettings, QStringLiteral("isWriteSynced")));
}

TEST_F(JsonInterfaceMembersTest, AValueOfAnotherKindIsRefusedAndNothingIsWritten)
{
    // Each call below also passes E9 and asks for the sync flag, so unchanged bytes prove that a
    // refusal stops those two as well as the member.
    const QByteArray before = documentBytes(kSettings);
    // The number of writes logged so far; the difference afterwards tells how many the refused
    // calls caused.
    const int writes = occurrences(QStringLiteral("Writing to Metadata in File"));
    const HSharedPtr child = object(QStringLiteral("X"), "{\"A\":1}");
    // The setters run while this table is being filled, in the order of its rows. The loop below
    // only compares results that are already there.
    const struct
    {
        const char *what;
        int result;
    } cases[] = {
        {"text into a number", store->setString(kSettings, QStringLiteral("StageRetryCount"), QStringLiteral("3"), QStringLiteral("E9"), true)},
        {"number into a text", store->setInteger(kSettings, QStringLiteral("RequestStatus"), 3, QStringLiteral("E9"), true)},
        {"flag into a child", store->setBool(kSettings, QStringLiteral("Schedule"), true, QStringLiteral("E9"), true)},
        {"list into a text", store->setHIntentList(kSettings, QStringLiteral("RequestStatus"), HIntentList{child}, QStringLiteral("E9"), true)},
        {"no child", store->setHIntent(kManager, QStringLiteral("InstallState"), HSharedPtr(), QStringLiteral("E9"), true)},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(c.result, 1);
    }
    EXPECT_EQ(documentBytes(kSettings), before);
    EXPECT_EQ(occurrences(QStringLiteral("Writing to Metadata in File")), writes + 1); // CPLData's defaults
    // The manager's document was written during the refused call, but only with its defaults and
    // not with the etag passed.
    EXPECT_NE(store->getString(kManager, QStringLiteral("etag")), QStringLiteral("E9"));
    EXPECT_TRUE(log->contains(QStringLiteral("Unable to set StageRetryCount in CVEKSettingsData")));
}

TEST_F(JsonInterfaceMembersTest, AFailedWriteIsReported)
{
    const QByteArray before = documentBytes(kSettings);
    struct rlimit saved;
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &saved), 0);
    // Going over the file size limit raises SIGXFSZ, which ends the process by default. With the
    // signal ignored the write fails with an error instead, and the store can report it.
    std::signal(SIGXFSZ, SIG_IGN);
    // Only the soft limit is lowered. The hard limit keeps its value, so the process may raise the
    // soft limit again afterwards.
    struct rlimit limit = saved;
    // Small enough that the cut happens when the buffered bytes are flushed.
    limit.rlim_cur = 1024;
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &limit), 0);
    // The 2048 characters alone exceed the limit of 1024 bytes, so the new document cannot be
    // written whole. The result is kept and checked once the limit has been restored.
    const int result = store->setString(kSettings, QStringLiteral("AdditionalBaseline"), QString(2048, QLatin1Char('x')),
                                        QString(), false);
    ::setrlimit(RLIMIT_FSIZE, &saved);

    EXPECT_EQ(result, 1);
    // The old document survives byte for byte, so a write that breaks off must not touch it before
    // the new content is complete.
    EXPECT_EQ(documentBytes(kSettings), before);
    // No partly written file stays beside the document.
    EXPECT_EQ(documents(), QStringList{QStringLiteral("CVEKSettingsData.json")});
}

TEST_F(JsonInterfaceMembersTest, ListsReplaceAStoredListOfTheOtherKind)
{
    // The empty default InstallSet reads back from the document as a text list.
    ASSERT_EQ(document(kSettings)->memberKind(QStringLiteral("InstallSet")), HIntentMemberType::STRINGLIST);
    HIntentList set{object(QStringLiteral("InstallSet"), "{\"id\":\"c1\",\"version\":\"2.1\"}"),
                    object(QStringLiteral("InstallSet"), "{\"id\":\"c2\"}")};
    // The stored kind changes from a text list to an object list, which a setter insisting on the
    // same kind would refuse.
    EXPECT_EQ(store->setHIntentList(kSettings, QStringLiteral("InstallSet"), set, QString(), false), 0);

    const HIntentList stored = store->getHIntentList(kSettings, QStringLiteral("InstallSet"));
    ASSERT_EQ(stored.size(), 2);
    EXPECT_EQ(stored.at(0)->getString(QStringLiteral("id")), QStringLiteral("c1"));
    EXPECT_EQ(stored.at(0)->getString(QStringLiteral("version")), QStringLiteral("2.1"));
    EXPECT_EQ(stored.at(1)->getString(QStringLiteral("id")), QStringLiteral("c2"));
    // The objects handed out are detached from the document they were read from.
    EXPECT_EQ(stored.at(0)->parent(), nullptr);

    // And back to empty, which reads as a text list again.
    EXPECT_EQ(store->setHIntentList(kSettings, QStringLiteral("InstallSet"), HIntentList(), QString(), false), 0);
    EXPECT_TRUE(store->getHIntentList(kSettings, QStringLiteral("InstallSet")).isEmpty());
    EXPECT_TRUE(store->getStringList(kSettings, QStringLiteral("InstallSet")).isEmpty());
    // Storing an empty list empties the member but does not remove it, which the two getters
    // cannot show, as they return an empty list either way.
    EXPECT_TRUE(store->hasMember(kSettings, QStringLiteral("InstallSet")));
}

TEST_F(JsonInterfaceMembersTest, ChildrenOfOtherClassesAreStoredAndReadAsTheyAre)
{
    // Just two fields are given, so that anything added while storing or reading would be noticed.
    const HSharedPtr state = object(QStringLiteral("InstallState"), "{\"State\":\"Pending\",\"MessageID\":\"M1\"}");
    EXPECT_EQ(store->setHIntent(kManager, QStringLiteral("InstallState"), state, QString(), false), 0);
    const HSharedPtr back = store->getHIntent(kManager, QStringLiteral("InstallState"));
    ASSERT_TRUE(back);
    EXPECT_EQ(back->getString(QStringLiteral("State")), QStringLiteral("Pending"));
    EXPECT_EQ(back->getString(QStringLiteral("MessageID")), QStringLiteral("M1"));
    // Outside the settings document a child is not filled up with fields its value lacks.
    EXPECT_FALSE(back->hasMember(QStringLiteral("InstalledStateTimestamp")));
    EXPECT_EQ(back->parent(), nullptr);
    // An unknown child of this class is a null pointer, whereas the settings document gives an
    // empty object for one.
    EXPECT_TRUE(store->getHIntent(kManager, QStringLiteral("NoSuchChild")).isNull());
}

// ---- The settings document's children -------------------------------------------------------

TEST_F(JsonInterfaceMembersTest, SettingsChildrenTakeTheValuesFields)
{
    // A value with Action and DelaySeconds but no RebootMessage: the text becomes empty.
    EXPECT_EQ(store->setHIntent(kSettings, QStringLiteral("RebootOptions"),
                                object(QStringLiteral("X"), "{\"Action\":\"Always\",\"DelaySeconds\":120,\"Extra\":1}"),
                                QString(), false),
              0);
    HSharedPtr reboot = document(kSettings)->getHIntent(QStringLiteral("RebootOptions"));
    EXPECT_EQ(reboot->getString(QStringLiteral("Action")), QStringLiteral("Always"));
    EXPECT_EQ(reboot->getInt(QStringLiteral("DelaySeconds")), 120);
    EXPECT_EQ(reboot->getString(QStringLiteral("RebootMessage")), QString());
    // getString returns an empty text for a missing member too, so this check is needed to show
    // that RebootMessage was stored as empty.
    EXPECT_TRUE(reboot->hasMember(QStringLiteral("RebootMessage")));
    // Only the fields known for this child are taken over; Extra is dropped without an error.
    EXPECT_FALSE(reboot->hasMember(QStringLiteral("Extra")));

    // A value without the first field leaves the child as it is, but the etag is stored.
    EXPECT_EQ(store->setHIntent(kSettings, QStringLiteral("RebootOptions"), object(QStringLiteral("X"), "{\"DelaySeconds\":5}"),
                                QStringLiteral("E3"), false),
              0);
    reboot = document(kSettings)->getHIntent(QStringLiteral("RebootOptions"));
    // Without Action the whole value is passed over: the delay stays 120 and does not become 5.
    EXPECT_EQ(reboot->getInt(QStringLiteral("DelaySeconds")), 120);
    EXPECT_EQ(store->getString(kSettings, QStringLiteral("etag")), QStringLiteral("E3"));

    // Any other member of the settings document is not set.
    EXPECT_EQ(store->setHIntent(kSettings, QStringLiteral("Other"), object(QStringLiteral("X"), "{\"A\":1}"), QString(), false), 0);
    // The call returned 0 all the same, so its result does not tell whether a settings child was
    // stored.
    EXPECT_FALSE(store->hasMember(kSettings, QStringLiteral("Other")));
}

TEST_F(JsonInterfaceMembersTest, AFlagOrNumberTheValueLacksKeepsItsStoredValue)
{
    // All four flags start as true, so one that the next value lacks would show if it were reset
    // to false.
    ASSERT_EQ(store->setHIntent(kSettings, QStringLiteral("InstallationOptions"),
                                object(QStringLiteral("X"), "{\"Downgrade\":true,\"FirmwareOnly\":true,\"Rewrite\":true,\"SoftwareOnly\":true}"),
                                QString(), false),
              0);
    ASSERT_EQ(store->setHIntent(kSettings, QStringLiteral("Schedule"),
                                object(QStringLiteral("X"), "{\"DateTime\":\"2026-01-01T10:00:00Z\",\"Recurrence\":3}"), QString(), false),
              0);

    // Downgrade is given as false, which has to be stored as a value and not be taken for a
    // missing flag.
    EXPECT_EQ(store->setHIntent(kSettings, QStringLiteral("InstallationOptions"),
                                object(QStringLiteral("X"), "{\"Downgrade\":false}"), QString(), false),
              0);
    // Recurrence is left out here and has to stay 3. A missing text behaves differently: it
    // becomes empty, as RebootMessage does in the test above.
    EXPECT_EQ(store->setHIntent(kSettings, QStringLiteral("Schedule"),
                                object(QStringLiteral("X"), "{\"DateTime\":\"2026-02-01T10:00:00Z\",\"ScheduleOptions\":\"StageAlongWithDeploy\"}"),
                                QString(), false),
              0);

    const HSharedPtr options = document(kSettings)->getHIntent(QStringLiteral("InstallationOptions"));
    EXPECT_FALSE(options->getBool(QStringLiteral("Downgrade")));
    EXPECT_TRUE(options->getBool(QStringLiteral("FirmwareOnly")));
    EXPECT_TRUE(options->getBool(QStringLiteral("SoftwareOnly")));
    const HSharedPtr schedule = document(kSettings)->getHIntent(QStringLiteral("Schedule"));
    EXPECT_EQ(schedule->getString(QStringLiteral("DateTime")), QStringLiteral("2026-02-01T10:00:00Z"));
    EXPECT_EQ(schedule->getInt(QStringLiteral("Recurrence")), 3);
    EXPECT_EQ(schedule->getString(QStringLiteral("ScheduleOptions")), QStringLiteral("StageAlongWithDeploy"));
}

TEST_F(JsonInterfaceMembersTest, AMissingSettingsChildIsMadeFromTheValue)
{
    // Each row names a settings child, a value with just one field, the log line expected when the
    // child is missing, and the field to compare afterwards.
    const struct
    {
        QString member;
        QByteArray value;
        QString logged;
        QString field;
    } cases[] = {
        {QStringLiteral("InstallationOptions"), "{\"Downgrade\":true}", QStringLiteral("installOptionsPtr is null"), QStringLiteral("Downgrade")},
        {QStringLiteral("OptionalComponents"), "{\"WOLK\":true}", QStringLiteral("optionalPtr is null"), QStringLiteral("WOLK")},
        {QStringLiteral("RebootOptions"), "{\"Action\":\"Never\"}", QStringLiteral("rebootPtr is null"), QStringLiteral("Action")},
        {QStringLiteral("Schedule"), "{\"DateTime\":\"2026-03-01T08:00:00Z\"}", QStringLiteral("schedPtr is null"), QStringLiteral("DateTime")},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(str(c.member));
        // The settings document without that child.
        HSharedPtr settings = document(kSettings);
        // Removed in a loaded copy that is then written back directly, since this is a state the
        // store's setters do not produce. Children made in earlier passes stay, so the checks
        // after the loop find the new schedule.
        settings->removeMember(c.member);
        bool ok = false;
        CHIntent::writeToJSONFile(settings, kSettings, &ok);
        ASSERT_TRUE(ok);

        EXPECT_EQ(store->setHIntent(kSettings, c.member, object(QStringLiteral("X"), c.value), QString(), false), 0);
        EXPECT_TRUE(log->contains(c.logged));
        const HSharedPtr child = document(kSettings)->getHIntent(c.member);
        ASSERT_TRUE(child);
        // Comparing parsed JSON values covers the kind as well: a flag stored as the text "true"
        // would not equal true.
        EXPECT_EQ(jsonValue(child->toJSON().toUtf8())[str(c.field)], jsonValue(c.value)[str(c.field)]);
    }
    // The new schedule holds no number the value did not give.
    EXPECT_FALSE(document(kSettings)->getHIntent(QStringLiteral("Schedule"))->hasMember(QStringLiteral("Recurrence")));
    // ScheduleType was not in the value either, yet it is there: the new schedule gets this member
    // but no Recurrence.
    EXPECT_TRUE(document(kSettings)->getHIntent(QStringLiteral("Schedule"))->hasMember(QStringLiteral("ScheduleType")));
}

TEST_F(JsonInterfaceMembersTest, SettingsChildrenAreReadAsCopiesNamedAfterTheMember)
{
    const HSharedPtr reboot = store->getHIntent(kSettings, QStringLiteral("RebootOptions"));
    ASSERT_TRUE(reboot);
    EXPECT_EQ(reboot->className(), QStringLiteral("RebootOptions"));
    EXPECT_EQ(reboot->getString(QStringLiteral("Action")), QStringLiteral("IfNeeded"));
    EXPECT_EQ(reboot->getInt(QStringLiteral("DelaySeconds")), 60);
    EXPECT_EQ(reboot->getString(QStringLiteral("RebootMessage")), QStringLiteral("Rebooting this server"));
    // Exactly the three fields checked above, so the copy carries nothing else, such as an etag.
    EXPECT_EQ(reboot->memberCount(), 3);

    const QByteArray before = documentBytes(kSettings);
    // The object is a copy: changing it alters neither the file nor what the next read returns. A
    // change has to go back through setHIntent to be stored.
    reboot->setString(QStringLiteral("Action"), QStringLiteral("Never"));
    EXPECT_EQ(documentBytes(kSettings), before);
    EXPECT_EQ(store->getHIntent(kSettings, QStringLiteral("RebootOptions"))->getString(QStringLiteral("Action")),
              QStringLiteral("IfNeeded"));

    const HSharedPtr schedule = store->getHIntent(kSettings, QStringLiteral("Schedule"));
    EXPECT_EQ(schedule->memberCount(), 5);

    // For the settings document an unknown child is not null but an empty object named after the
    // member, so callers have to test hasMembers and not the pointer.
    const HSharedPtr unknown = store->getHIntent(kSettings, QStringLiteral("NoSuchMember"));
    ASSERT_TRUE(unknown);
    EXPECT_EQ(unknown->className(), QStringLiteral("NoSuchMember"));
    EXPECT_FALSE(unknown->hasMembers());

    // A child without its first field reads as an empty object.
    HSharedPtr settings = document(kSettings);
    // The complete default child is taken out first, so that the one put in its place holds SNMP
    // and nothing else.
    settings->removeMember(QStringLiteral("OptionalComponents"));
    settings->setHIntent(QStringLiteral("OptionalComponents"), object(QStringLiteral("X"), "{\"SNMP\":true}"), true);
    bool ok = false;
    CHIntent::writeToJSONFile(settings, kSettings, &ok);
    ASSERT_TRUE(ok);
    // SNMP is in the document but does not come back: without the first field none of the others
    // is read.
    EXPECT_FALSE(store->getHIntent(kSettings, QStringLiteral("OptionalComponents"))->hasMembers());
}
