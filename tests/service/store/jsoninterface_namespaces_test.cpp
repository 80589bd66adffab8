// Whole namespaces in the local store: the write-conflict rule, the validators, the member
// tables, the inventory and the reset of a namespace.
#include "jsoninterfacetest.h"

#include "cryptotestroot.h"

#include "csysteminventory.h"
#include "cvekdata.h"
#include "cveksettingsdata.h"

#include <csignal>
#include <sys/resource.h>

namespace {

// A namespace object holding the defaults of a data class, as the controller's copy of a
// freshly registered agent does.
template <typename Namespace, typename Defaults>
Namespace namespaceFrom()
{
    // An object of the namespace type is built first just to learn its class name. The name is
    // read before the assignment and put back after it, so the result bears the namespace's own
    // name whatever the assignment does to it.
    Namespace object;
    const QString className = object.className();
    object = Defaults();
    object.setClassName(className);
    return object;
}

// Builds a new object on each call, so a test can change or remove members without touching the
// next object it asks for.
CTALVToolsNS agentStatus()
{
    return namespaceFrom<CTALVToolsNS, CVEKData>();
}

CTALVToolsSettingsNS settings()
{
    return namespaceFrom<CTALVToolsSettingsNS, CVEKSettingsData>();
}

// The text has to match the store's log line word for word, since the conflict test counts its
// occurrences with logCount.
const QString kRefusal = QStringLiteral("The ETAG and isWriteSynced flags are not matching, invalidate the "
                                        "current write operation and wait for sync");

} // namespace

// Adds to the shared fixture only the layout that the write-conflict rule needs; store, log and
// root come from the base class.
class JsonInterfaceNamespacesTest : public JsonInterfaceTest
{
protected:
    // The agent-status document with isWriteSynced and etag as given.
    void layOutStatus(bool synced, const QString &etag)
    {
        // initDB supplies a full default document. The two members are then changed in the file
        // itself, not through the store's setters, so that no rule of the store can alter the flag
        // or the etag being laid out. A failing ASSERT returns from this helper alone, which is
        // also why it must return void.
        ASSERT_EQ(store->initDB(kStatus), 0);
        const HSharedPtr stored = document(kStatus);
        stored->setBool(QStringLiteral("isWriteSynced"), synced);
        stored->setString(QStringLiteral("etag"), etag);
        bool ok = false;
        CHIntent::writeToJSONFile(stored, kStatus, &ok);
        ASSERT_TRUE(ok);
    }
};

TEST_F(JsonInterfaceNamespacesTest, TheWriteConflictRuleTellsANullEtagFromAnEmptyOne)
{
    // The stored etag is W/"1" in all six rows. With the flag true any etag goes through; with it
    // false only a null one does, so a null string means that no etag was given, while an empty
    // one counts as given and gets 127. Only an accepted, non-empty etag replaces the stored one:
    // W/"2" ends up in the document in row three but not in row six.
    const struct
    {
        bool synced;
        QString etag;
        int result;
        QString etagAfter;
    } rows[] = {
        {true, QString(), 0, QStringLiteral("W/\"1\"")},
        {true, QStringLiteral(""), 0, QStringLiteral("W/\"1\"")},
        {true, QStringLiteral("W/\"2\""), 0, QStringLiteral("W/\"2\"")},
        {false, QString(), 0, QStringLiteral("W/\"1\"")},
        {false, QStringLiteral(""), 127, QStringLiteral("W/\"1\"")},
        {false, QStringLiteral("W/\"2\""), 127, QStringLiteral("W/\"1\"")},
    };
    for (const auto &row : rows) {
        // A null and an empty QString print alike, so the trace writes the word null for one and
        // quotation marks for the other.
        SCOPED_TRACE(testing::Message() << "synced " << row.synced << " etag "
                                        << (row.etag.isNull() ? "null" : '"' + str(row.etag) + '"'));
        layOutStatus(row.synced, QStringLiteral("W/\"1\""));
        const QByteArray before = documentBytes(kStatus);
        CTALVToolsNS object = agentStatus();
        // A default document holds autostage, so finding autodeploy afterwards proves that the
        // write took place.
        object.setString(QStringLiteral("Mode"), QStringLiteral("autodeploy"));
        // The log keeps growing from row to row, so the refusal is counted as a difference and not
        // looked up with contains.
        const int refusalsBefore = logCount(log, kRefusal);

        EXPECT_EQ(store->setVEKData(object, row.etag), row.result);
        EXPECT_EQ(store->getString(kStatus, QStringLiteral("etag")), row.etagAfter);
        // 127 is the result of a conflict alone; an invalid object or a failed write gives 1, as
        // the tests below show.
        const bool refused = row.result == 127;
        EXPECT_EQ(logCount(log, kRefusal) - refusalsBefore, refused ? 1 : 0);
        if (refused) {
            // Comparing the bytes covers the whole document, so a refusal that still touched some
            // other member would be noticed too.
            EXPECT_EQ(documentBytes(kStatus), before);
        } else {
            EXPECT_EQ(store->getString(kStatus, QStringLiteral("Mode")), QStringLiteral("autodeploy"));
            // In the fourth row the flag was laid out as false, so an accepted write leaves it
            // true and does not just keep it.
            EXPECT_TRUE(store->getBool(kStatus, QStringLiteral("isWriteSynced")));
        }
    }
}

TEST_F(JsonInterfaceNamespacesTest, InvalidObjectsAreRefusedWithTheirLine)
{
    ASSERT_EQ(store->initDB(kSettings), 0);
    ASSERT_EQ(store->initDB(kManager), 0);
    // The agent-status document is not laid out in this test, so for it the later comparison is
    // about a refused write not bringing one into being.
    const QByteArray statusBefore = documentBytes(kStatus);
    const QByteArray settingsBefore = documentBytes(kSettings);
    const QByteArray managerBefore = documentBytes(kManager);

    CTALVToolsNS status = agentStatus();
    // An object with plain defaults is accepted in the conflict test, so this one changed member
    // is what makes the validator refuse.
    status.setInt(QStringLiteral("PollingIntervalInMinutes"), 1);
    EXPECT_EQ(store->setVEKData(status, QString()), 1);
    EXPECT_TRUE(log->contains(QStringLiteral("Setting data to VEK failed as data is not valid")));

    CTALVToolsSettingsNS settingsObject = settings();
    settingsObject.setString(QStringLiteral("RequestStatus"), QStringLiteral("Dancing"));
    EXPECT_EQ(store->setVEKSettingsData(settingsObject, QString()), 1);
    EXPECT_TRUE(log->contains(QStringLiteral("Setting data to VEK settings failed as data is not valid")));

    // Every other member present, BaselineUri missing.
    CHIntent manager(QStringLiteral("TalvServerSettings"));
    // Starting from the stored document gives an object with all the members the validator wants,
    // so that the one removed next is the sole reason for the refusal. The changed InstallType
    // would show in the bytes if part of the object were written.
    manager = *document(kManager);
    manager.removeMember(QStringLiteral("BaselineUri"));
    manager.setString(QStringLiteral("InstallType"), QStringLiteral("FirmwareOnly"));
    EXPECT_EQ(store->setPLData(manager, QStringLiteral("W/\"9\"")), 1);
    EXPECT_TRUE(log->contains(QStringLiteral("Setting data to PL failed as data is not valid")));

    // Compared once after the three refusals, so none of them may have changed its own document or
    // one of the others.
    EXPECT_EQ(documentBytes(kStatus), statusBefore);
    EXPECT_EQ(documentBytes(kSettings), settingsBefore);
    EXPECT_EQ(documentBytes(kManager), managerBefore);

    // The same object passes as soon as the missing member is back, which proves that nothing else
    // in it was wrong. The etag of the refused call is now stored along with the data.
    manager.setString(QStringLiteral("BaselineUri"), QStringLiteral("https://host/b.iso"));
    EXPECT_EQ(store->setPLData(manager, QStringLiteral("W/\"9\"")), 0);
    EXPECT_EQ(store->getString(kManager, QStringLiteral("InstallType")), QStringLiteral("FirmwareOnly"));
    EXPECT_EQ(store->getString(kManager, QStringLiteral("etag")), QStringLiteral("W/\"9\""));
}

TEST_F(JsonInterfaceNamespacesTest, TheSettingsTableCopiesOnlyItsMembers)
{
    ASSERT_EQ(store->initDB(kSettings), 0);
    // Stored values the write must keep.
    ASSERT_EQ(store->setBool(kSettings, QStringLiteral("IgnoreWarnings"), true, QString(), false), 0);
    // The text is split at the separator, so "A,B" is stored as the two entries A and B.
    store->setAdditionalMessageIDs(QStringLiteral("A,B"), QString(), ',');
    const HSharedPtr reboot = CHIntent::fromJSONUtf8(R"({"Action":"PowerCycle","DelaySeconds":900,"RebootMessage":"bye"})");
    ASSERT_EQ(store->setHIntent(kSettings, QStringLiteral("RebootOptions"), reboot, QString(), false), 0);
    ASSERT_EQ(store->setInteger(kSettings, QStringLiteral("StageRetryCount"), 4, QString(), false), 0);
    ASSERT_EQ(store->setString(kSettings, QStringLiteral("Extra"), QStringLiteral("kept"), QString(), false), 0);

    // Without RebootOptions the validator refuses the object: the stored child stays.
    CTALVToolsSettingsNS object = settings();
    // RebootOptions is required by the validator, whereas OptionalComponents, removed further
    // down, may be missing. A refusal has to come before any copying, hence the byte comparison.
    object.removeMember(QStringLiteral("RebootOptions"));
    const QByteArray before = documentBytes(kSettings);
    EXPECT_EQ(store->setVEKSettingsData(object, QString()), 1);
    EXPECT_EQ(documentBytes(kSettings), before);

    // A new object is needed because the refused one no longer has its reboot options.
    object = settings();
    // The three removed members stand for three kinds: a child object, an integer and a text. Each
    // is expected to behave in its own way when the object lacks it.
    object.removeMember(QStringLiteral("OptionalComponents"));
    object.removeMember(QStringLiteral("StageRetryCount"));
    object.removeMember(QStringLiteral("MessageID"));
    // These two values differ on purpose from the stored true and A,B. Both members lie outside
    // the table, so the stored values must win over those of the object.
    object.setBool(QStringLiteral("IgnoreWarnings"), false);
    object.setStringList(QStringLiteral("AdditionalMessageIDs"), QStringList{QStringLiteral("Z")});
    object.setString(QStringLiteral("RequestStatus"), QStringLiteral("Staged"));
    // The install set came back from the controller as an empty array, which reads as a
    // text list: the stored list is replaced, not refused.
    object.removeMember(QStringLiteral("InstallSet"));
    object.setStringList(QStringLiteral("InstallSet"), QStringList());
    // The child carries a single flag, so the other flags of the stored child, such as
    // SoftwareOnly, can only come from the document that initDB laid out.
    HSharedPtr options(new CHIntent(QStringLiteral("InstallationOptions")));
    options->setBool(QStringLiteral("Downgrade"), true);
    object.setHIntent(QStringLiteral("InstallationOptions"), options, true);

    EXPECT_EQ(store->setVEKSettingsData(object, QStringLiteral("W/\"3\"")), 0);
    const HSharedPtr stored = document(kSettings);
    EXPECT_EQ(stored->getString(QStringLiteral("RequestStatus")), QStringLiteral("Staged"));
    EXPECT_TRUE(stored->getBool(QStringLiteral("IgnoreWarnings")));
    EXPECT_EQ(stored->getStringList(QStringLiteral("AdditionalMessageIDs")), (QStringList{QStringLiteral("A"), QStringLiteral("B")}));
    // The object's reboot options field by field; a child the object lacks stays.
    const HSharedPtr storedReboot = stored->getHIntent(QStringLiteral("RebootOptions"));
    ASSERT_TRUE(storedReboot);
    // The expected action is taken from a new default object and not written out here, so the
    // check follows CVEKSettingsData when its defaults change.
    EXPECT_EQ(storedReboot->getString(QStringLiteral("Action")),
              settings().getHIntent(QStringLiteral("RebootOptions"))->getString(QStringLiteral("Action")));
    const HSharedPtr storedOptional = stored->getHIntent(QStringLiteral("OptionalComponents"));
    ASSERT_TRUE(storedOptional);
    EXPECT_TRUE(storedOptional->hasMember(QStringLiteral("WOLK")));
    // An integer the object lacks keeps its stored value; a text it lacks becomes empty.
    EXPECT_EQ(stored->getInt(QStringLiteral("StageRetryCount")), 4);
    // Comparing with an empty string would not tell an emptied member from a removed one, so the
    // presence is checked first.
    EXPECT_TRUE(stored->hasMember(QStringLiteral("MessageID")));
    EXPECT_EQ(stored->getString(QStringLiteral("MessageID")), QString());
    EXPECT_EQ(stored->getString(QStringLiteral("Extra")), QStringLiteral("kept"));
    EXPECT_EQ(stored->listSize(QStringLiteral("InstallSet")), 0);
    // A child field the object's child lacks keeps the stored flag.
    const HSharedPtr storedOptions = stored->getHIntent(QStringLiteral("InstallationOptions"));
    ASSERT_TRUE(storedOptions);
    EXPECT_TRUE(storedOptions->getBool(QStringLiteral("Downgrade")));
    EXPECT_TRUE(storedOptions->hasMember(QStringLiteral("SoftwareOnly")));
    EXPECT_EQ(stored->getString(QStringLiteral("etag")), QStringLiteral("W/\"3\""));
    EXPECT_TRUE(stored->getBool(QStringLiteral("isWriteSynced")));
}

TEST_F(JsonInterfaceNamespacesTest, ReadingAWholeNamespaceCopiesTheDocument)
{
    CTALVToolsNS target;
    // The marker shows that a read which finds no document leaves the target as it was; apart from
    // the log line nothing else in this test tells of the failure.
    target.setString(QStringLiteral("Mode"), QStringLiteral("untouched"));
    store->getVEKData(target);
    EXPECT_EQ(target.getString(QStringLiteral("Mode")), QStringLiteral("untouched"));
    EXPECT_TRUE(log->contains(QStringLiteral("Could not get the TALV Tools values from DB")));

    ASSERT_EQ(store->initDB(kStatus), 0);
    store->getVEKData(target);
    EXPECT_EQ(target.getString(QStringLiteral("Mode")), QStringLiteral("autostage"));
    // The members are copied from the document, but the target keeps the class name it was built
    // with.
    EXPECT_EQ(target.className(), QStringLiteral("CTALVToolsNS"));
    EXPECT_TRUE(target.validate());

    // Neither document exists, and both reads go into the same object, so the one check at the end
    // covers them together.
    CHIntent missing;
    store->getPLData(missing);
    store->getVEKSettingsData(missing);
    EXPECT_TRUE(log->contains(QStringLiteral("Could not get the PL NS values from DB")));
    EXPECT_TRUE(log->contains(QStringLiteral("Could not get the TALV Tools Settings values from DB")));
    EXPECT_FALSE(missing.hasMembers());
}

TEST_F(JsonInterfaceNamespacesTest, AFailedWholeNamespaceWriteIsReported)
{
    ASSERT_EQ(store->initDB(kStatus), 0);
    const QByteArray before = documentBytes(kStatus);
    CTALVToolsNS object = agentStatus();
    // 4096 characters in one member make the document larger than the 1024 bytes allowed below, so
    // the write has to fail partway.
    object.setString(QStringLiteral("LastBootUptime"), QString(4096, QLatin1Char('x')));
    struct rlimit saved;
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &saved), 0);
    // By default this signal ends the process when the size limit is exceeded. Ignored, it lets
    // the write call fail with an error that the store can report.
    std::signal(SIGXFSZ, SIG_IGN);
    struct rlimit limit = saved;
    // Only the soft limit is lowered. With the hard limit untouched, the process may raise it
    // again without special rights.
    limit.rlim_cur = 1024;
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &limit), 0);
    // The result is kept in a variable so that the limit is lifted again before any expectation
    // runs and possibly writes output of its own.
    const int result = store->setVEKData(object, QString());
    ::setrlimit(RLIMIT_FSIZE, &saved);

    EXPECT_EQ(result, 1);
    // The old document must be there in full, neither cut off at the limit nor mixed with new
    // members.
    EXPECT_EQ(documentBytes(kStatus), before);
}

TEST_F(JsonInterfaceNamespacesTest, TheInventoryIsReplacedWholeAndReadBack)
{
    CHIntent target(QStringLiteral("CTALVToolsSystemInventoryNS"));
    // The value 42 is a marker: the document written next has no ComponentInventory, the read
    // returns 1, and the target must not have been changed by then.
    target.setInt(QStringLiteral("ComponentCount"), 42);
    writeDocument(kInventory, R"({"NodeStatus":"Old","OldMember":true})");
    EXPECT_EQ(store->getSystemInventory(target), 1);
    EXPECT_EQ(target.getInt(QStringLiteral("ComponentCount")), 42);

    CSystemInventory inventory;
    // The count goes in as a double but is expected in the file as a whole number, so after
    // reading back its kind is LONGLONG and its value 3.
    inventory.setDouble(QStringLiteral("ComponentCount"), 3.0);
    inventory.setString(QStringLiteral("NodeStatus"), QStringLiteral("Ready"));
    HSharedPtr bios(new CHIntent(QStringLiteral("ComponentInventory")));
    bios->setString(QStringLiteral("Name"), QStringLiteral("BIOS"));
    HSharedPtr nic(new CHIntent(QStringLiteral("ComponentInventory")));
    nic->setString(QStringLiteral("Name"), QStringLiteral("NIC"));
    inventory.removeMember(QStringLiteral("ComponentInventory"));
    inventory.setHIntentList(QStringLiteral("ComponentInventory"), HIntentList{bios, nic}, true);
    EXPECT_EQ(store->setSystemInventory(inventory), 0);

    const HSharedPtr stored = document(kInventory);
    // Unlike a write of the settings, which keeps members it does not know, the inventory takes
    // the place of the old document entirely.
    EXPECT_FALSE(stored->hasMember(QStringLiteral("OldMember")));
    EXPECT_EQ(stored->memberKind(QStringLiteral("ComponentCount")), HIntentMemberType::LONGLONG);

    EXPECT_EQ(store->getSystemInventory(target), 0);
    EXPECT_EQ(target.getInt(QStringLiteral("ComponentCount")), 3);
    EXPECT_EQ(target.getString(QStringLiteral("NodeStatus")), QStringLiteral("Ready"));
    // An ASSERT, because the next line reaches into the list at index 0.
    ASSERT_EQ(target.listSize(QStringLiteral("ComponentInventory")), 2);
    EXPECT_EQ(target.getHIntentListAt(QStringLiteral("ComponentInventory"), 0)->getString(QStringLiteral("Name")),
              QStringLiteral("BIOS"));
}

TEST_F(JsonInterfaceNamespacesTest, TheStageAndDeployTimesSurviveAReadOfTheInventory)
{
    // An empty component list is enough for the read to succeed. The deploy time of 3000000000
    // exceeds the 32-bit maximum of 2147483647, which is why it is read back with getLongLong.
    writeDocument(kInventory, R"({"ComponentInventory":[],"StageEndTime":"20260101120000",)"
                              R"("TotalStageTimeInSecs":75,"BundleVersion":"26.01 A00","DeployEndTime":"20260101130000",)"
                              R"("TotalDeployTimeInSecs":3000000000})");
    CHIntent target(QStringLiteral("CTALVToolsSystemInventoryNS"));
    ASSERT_EQ(store->getSystemInventory(target), 0);
    EXPECT_EQ(target.getString(QStringLiteral("StageEndTime")), QStringLiteral("20260101120000"));
    EXPECT_EQ(target.getInt(QStringLiteral("TotalStageTimeInSecs")), 75);
    EXPECT_EQ(target.getString(QStringLiteral("BundleVersion")), QStringLiteral("26.01 A00"));
    EXPECT_EQ(target.getString(QStringLiteral("DeployEndTime")), QStringLiteral("20260101130000"));
    EXPECT_EQ(target.getLongLong(QStringLiteral("TotalDeployTimeInSecs")), 3000000000LL);
    // A time not yet written stays absent.
    EXPECT_FALSE(target.hasMember(QStringLiteral("StageStartTime")));
    // The target started without members, so an absent one shows that the read adds no defaults
    // for what the document lacks.
    EXPECT_FALSE(target.hasMember(QStringLiteral("OSVersion")));
}

TEST_F(JsonInterfaceNamespacesTest, ResetRemovesTheDocumentAndClearsItsFlags)
{
    ASSERT_EQ(store->initDB(kManager), 0);
    EXPECT_TRUE(store->isPLDataInitialised());
    store->resetNamespace(kManager);
    EXPECT_FALSE(store->isPLDataInitialised());
    EXPECT_FALSE(documentExists(kManager));
    // Not handled any more: the next write creates it again with the defaults.
    EXPECT_EQ(store->setString(kManager, QStringLiteral("InstallType"), QStringLiteral("X"), QString(), false), 0);
    EXPECT_TRUE(store->isPLDataInitialised());
    EXPECT_EQ(store->getString(kManager, QStringLiteral("BaselineUri")), QString());
    // The empty BaselineUri alone would prove little, as a missing text may read the same. The
    // presence of InstallSchedule shows that the defaults were really laid out.
    EXPECT_TRUE(store->hasMember(kManager, QStringLiteral("InstallSchedule")));

    ASSERT_EQ(store->initDB(kInventory), 0);
    // Here 1 goes together with a removed document, whereas the set calls report success with 0.
    EXPECT_EQ(store->clearSystemInventory(), 1);
    EXPECT_FALSE(documentExists(kInventory));

    // Any document name is removed; a name that is none is refused.
    writeDocument(QStringLiteral("Other"), "{\"a\":1}");
    store->resetNamespace(QStringLiteral("Other"));
    EXPECT_FALSE(documentExists(QStringLiteral("Other")));
    // This is where "../keep" would lead from a directory directly below /opt/vek, so the file's
    // survival shows that the name was not used as a path.
    root->writeFile(QStringLiteral("/opt/vek/keep.json"), "{\"a\":1}");
    store->resetNamespace(QStringLiteral("../keep"));
    EXPECT_TRUE(root->exists(QStringLiteral("/opt/vek/keep.json")));
    EXPECT_TRUE(log->contains(QStringLiteral("Not resetting the namespace")));
}
