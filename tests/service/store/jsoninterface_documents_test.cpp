// The local namespace store's documents: creation with the defaults on the first write of a
// process, the once-per-process flags, presence and damaged documents.
#include "jsoninterfacetest.h"

#include "cpldata.h"
#include "csysteminventory.h"
#include "cvekdata.h"
#include "cveksettingsdata.h"

#include <QFile>

TEST_F(JsonInterfaceTest, AFirstWriteInAnEmptyRootCreatesTheSettingsWithTheirDefaults)
{
    // The store has not been initialised by hand: the write itself creates the document and then
    // sets the member.
    ASSERT_EQ(store->setString(kSettings, QStringLiteral("RequestStatus"), QStringLiteral("Staging"), QString(), false), 0);

    ASSERT_EQ(documents(), QStringList{QStringLiteral("CVEKSettingsData.json")});
    EXPECT_TRUE(log->contains(QStringLiteral("baseline URI: None")));
    // The expected document is the full set of defaults with the one written member changed. Both
    // sides are compared as JSON values, so member order and layout do not matter.
    HSharedPtr expected(new CVEKSettingsData);
    expected->setString(QStringLiteral("RequestStatus"), QStringLiteral("Staging"));
    EXPECT_EQ(jsonValue(documentBytes(kSettings)), jsonValue(expected->toJSON().toUtf8()));

    // The settings step also counts as handling the agent status: no CVEKData.json appears.
    EXPECT_EQ(store->initDB(kStatus), 0);
    EXPECT_FALSE(documentExists(kStatus));
    // The write returns 1 because the status class already counts as handled in this store and
    // there is no document to change.
    EXPECT_EQ(store->setString(kStatus, QStringLiteral("Mode"), QStringLiteral("ondemand"), QString(), false), 1);
    EXPECT_FALSE(documentExists(kStatus));
}

// Each class runs through two store objects: the first finds an empty place and writes the
// defaults, the second finds a document and only logs that it is there.
TEST_F(JsonInterfaceTest, EachClassWritesItsDefaultsOrReportsThePresentDocument)
{
    const struct
    {
        QString className;
        HSharedPtr defaults;
        QString presentMessage;
    } cases[] = {
        {kStatus, HSharedPtr(new CVEKData), QStringLiteral("VEK DB already initialised")},
        {kSettings, HSharedPtr(new CVEKSettingsData), QStringLiteral("VEKSettings DB already initialised")},
        {kInventory, HSharedPtr(new CSystemInventory), QStringLiteral("The System Inventory DB has already been initialized")},
        {kManager, HSharedPtr(new CPLData), QStringLiteral("PL DB already initialised")},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(str(c.className));
        // The flags belong to the store object, so a new CJsonInterface behaves like a newly
        // started process.
        CJsonInterface fresh(false, clock);
        EXPECT_EQ(fresh.initDB(c.className), 0);
        EXPECT_EQ(jsonValue(documentBytes(c.className)), jsonValue(c.defaults->toJSON().toUtf8()));
        // The log runs on through all the cases, so this check needs messages that are not
        // contained in one another.
        EXPECT_FALSE(log->contains(c.presentMessage));

        // Another process finds the document and leaves it as it is.
        writeDocument(c.className, "{\"Kept\":1}");
        CJsonInterface next(false, clock);
        EXPECT_EQ(next.initDB(c.className), 0);
        EXPECT_TRUE(log->contains(c.presentMessage));
        // The planted document holds none of the class's defaults, so unchanged bytes show that
        // nothing was merged in either.
        EXPECT_EQ(documentBytes(c.className), QByteArray("{\"Kept\":1}"));
    }
}

// A name without a local document is no error for initDB(), which answers 0 on the first and on a
// repeated call. A write to such a name does fail, since there is no document and no set of
// defaults to make one from.
TEST_F(JsonInterfaceTest, ControllerOnlyKeysAndOtherNamesCreateNoDocument)
{
    for (const QString &name : {QStringLiteral("updatetaskqueue"), QStringLiteral("tasksettings"),
                                QStringLiteral("pltasksettings"), QStringLiteral("NoSuchClass"), QStringLiteral("../x")}) {
        SCOPED_TRACE(str(name));
        EXPECT_EQ(store->initDB(name), 0);
        EXPECT_EQ(store->initDB(name), 0);
    }
    // Lists every entry, hidden ones and directories included, so a stray temporary or lock file
    // would show up as well as a .json file.
    EXPECT_TRUE(QDir(root->path(QStringLiteral("/opt/vek/vital"))).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden).isEmpty());
    EXPECT_EQ(store->setString(QStringLiteral("tasksettings"), QStringLiteral("A"), QStringLiteral("b"), QString(), false), 1);
    EXPECT_TRUE(documents().isEmpty());
}

// Once a class has been handled, the store does not look for its document again. If the file
// disappears, initDB() still answers 0 and writes answer 1, until another store object starts with
// its flags unset.
TEST_F(JsonInterfaceTest, ADocumentIsExaminedOncePerProcess)
{
    EXPECT_EQ(store->initDB(kManager), 0);
    ASSERT_TRUE(documentExists(kManager));
    // The central manager's step also marks the agent status handled.
    EXPECT_EQ(store->initDB(kStatus), 0);
    EXPECT_FALSE(documentExists(kStatus));

    // Removed behind the store's back, which is the only way to tell "examined once" from
    // "examined each time".
    ASSERT_TRUE(QFile::remove(root->path(vital(QStringLiteral("CPLData.json")))));
    EXPECT_EQ(store->initDB(kManager), 0);
    EXPECT_FALSE(documentExists(kManager));
    EXPECT_EQ(store->setBool(kManager, QStringLiteral("EnableVelmQueuedUpdates"), true, QString(), false), 1);
    EXPECT_FALSE(documentExists(kManager));

    // A new process examines it again.
    CJsonInterface next(false, clock);
    // The first write of the new object creates the document and sets the member in one call,
    // hence 0 where the old object gave 1.
    EXPECT_EQ(next.setBool(kManager, QStringLiteral("EnableVelmQueuedUpdates"), true, QString(), false), 0);
    EXPECT_TRUE(next.getBool(kManager, QStringLiteral("EnableVelmQueuedUpdates")));
}

// The queries read the disk each time: the answer for the status changes as soon as the document
// is written, with the same store object.
TEST_F(JsonInterfaceTest, PresenceAndMembers)
{
    EXPECT_FALSE(store->isPresentInDB(kStatus));
    EXPECT_FALSE(store->hasMember(kStatus, QStringLiteral("Mode")));
    writeDocument(kStatus, "{\"Mode\":\"ondemand\"}");
    EXPECT_TRUE(store->isPresentInDB(kStatus));
    EXPECT_TRUE(store->hasMember(kStatus, QStringLiteral("Mode")));
    // A member the document lacks is reported as absent, although the class has a default for it.
    EXPECT_FALSE(store->hasMember(kStatus, QStringLiteral("ServiceState")));
    // Asking creates nothing.
    EXPECT_FALSE(documentExists(kSettings));
    EXPECT_FALSE(store->isPresentInDB(kSettings));
    EXPECT_FALSE(documentExists(kSettings));
}

// An empty file holds nothing worth keeping, so it gets the defaults with no ".bad" copy. Text
// that does not parse, and JSON that is not an object, are copied first.
TEST_F(JsonInterfaceTest, AnEmptyOrDamagedDocumentGetsTheDefaultsOnlyAfterItIsKeptAside)
{
    const struct
    {
        const char *what;
        QByteArray content;
        bool keptAside;
    } cases[] = {
        {"empty", QByteArray(), false},
        {"not JSON", "garbage", true},
        {"not an object", "[1,2]", true},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        // Removes the copy left by the case before, so its presence below belongs to this case
        // alone.
        QFile::remove(root->path(vital(QStringLiteral("CVEKData.json.bad"))));
        writeDocument(kStatus, c.content);
        // A new object per case, because an earlier one would have the class marked as handled and
        // would not examine the document again.
        CJsonInterface fresh(false, clock);
        EXPECT_EQ(fresh.setString(kStatus, QStringLiteral("Mode"), QStringLiteral("ondemand"), QString(), false), 0);
        EXPECT_EQ(fresh.getString(kStatus, QStringLiteral("Mode")), QStringLiteral("ondemand"));
        // A member the test did not write shows that the whole set of defaults was put in, not
        // just Mode.
        EXPECT_EQ(fresh.getString(kStatus, QStringLiteral("ServiceVersion")), QStringLiteral("4.6.0."));
        EXPECT_EQ(root->exists(vital(QStringLiteral("CVEKData.json.bad"))), c.keptAside);
        if (c.keptAside) {
            EXPECT_EQ(root->readFile(vital(QStringLiteral("CVEKData.json.bad"))), c.content);
        }
    }
}

// The copy is a condition for replacing: if it cannot be made, both initDB() and the write answer
// 1 and the damaged bytes stay in place.
TEST_F(JsonInterfaceTest, ADamagedDocumentThatCannotBeKeptAsideIsNeverReplaced)
{
    writeDocument(kSettings, "garbage");
    // A directory where the copy would go: the copy cannot be made.
    root->mkdir(vital(QStringLiteral("CVEKSettingsData.json.bad")));

    EXPECT_EQ(store->initDB(kSettings), 1);
    EXPECT_EQ(store->setString(kSettings, QStringLiteral("RequestStatus"), QStringLiteral("Staging"), QString(), false), 1);
    EXPECT_EQ(documentBytes(kSettings), QByteArray("garbage"));
    EXPECT_TRUE(log->contains(QStringLiteral("Not writing the defaults over")));
    // Creating the settings logs this text, as the first test shows, so its absence means the
    // defaults were not written.
    EXPECT_FALSE(log->contains(QStringLiteral("baseline URI")));

    // The class was not handled: once the copy can be kept, the next write makes the document.
    ASSERT_TRUE(QDir(root->path(vital(QStringLiteral("CVEKSettingsData.json.bad")))).removeRecursively());
    // The same store object succeeds now, which shows that the failed attempts did not set the
    // once-per-process flag.
    EXPECT_EQ(store->setString(kSettings, QStringLiteral("RequestStatus"), QStringLiteral("Staging"), QString(), false), 0);
    EXPECT_EQ(root->readFile(vital(QStringLiteral("CVEKSettingsData.json.bad"))), QByteArray("garbage"));
    EXPECT_EQ(store->getString(kSettings, QStringLiteral("RequestStatus")), QStringLiteral("Staging"));
    EXPECT_EQ(store->getString(kSettings, QStringLiteral("UriBaseline")), QStringLiteral("None"));
}

// A truncated document is not replaced by the defaults but completed: members read before the cut
// stay, the lacking ones come from the class defaults, and the write is applied as well. The
// damaged bytes are kept aside.
TEST_F(JsonInterfaceTest, AMemberWriteOntoADocumentReadInPartRestoresWhatItLacks)
{
    HSharedPtr stored(new CVEKSettingsData);
    // A value to recognise later: if it was read before the cut, it must come through the repair.
    stored->setString(QStringLiteral("OperationMode"), QStringLiteral("Offline"));
    const QByteArray whole = stored->toJSON().toUtf8();
    const QByteArray firstHalf = whole.left(whole.size() / 2);
    writeDocument(kSettings, firstHalf);
    const HSharedPtr partial = document(kSettings);
    ASSERT_TRUE(partial);
    // Works out from the cut document itself which members were lost, so the test does not depend
    // on the order in which they are stored. System members are left out, as they are not checked
    // for restoration.
    QStringList lacking;
    for (const QString &name : stored->memberNames()) {
        if (!CHIntent::isSystemMember(name) && !partial->hasMember(name))
            lacking.append(name);
    }
    // Makes sure that the cut really lost something; otherwise the checks below would prove
    // little.
    ASSERT_GE(lacking.size(), 5);

    EXPECT_EQ(store->setString(kSettings, QStringLiteral("RequestStatus"), QStringLiteral("Staging"), QString(), false), 0);
    const HSharedPtr after = document(kSettings);
    ASSERT_TRUE(after);
    for (const QString &name : stored->memberNames()) {
        if (!CHIntent::isSystemMember(name)) {
            EXPECT_TRUE(after->hasMember(name)) << str(name);
        }
    }
    EXPECT_EQ(after->getString(QStringLiteral("RequestStatus")), QStringLiteral("Staging"));
    // What was read before the fault keeps its stored value.
    if (partial->hasMember(QStringLiteral("OperationMode"))) {
        EXPECT_EQ(after->getString(QStringLiteral("OperationMode")), QStringLiteral("Offline"));
    }
    const QStringList restored = errorsWith(QStringLiteral("was read only in part; members restored from the defaults"));
    // One entry lists all the restored members, rather than one entry for each.
    ASSERT_EQ(restored.size(), 1);
    for (const QString &name : lacking)
        EXPECT_TRUE(restored.first().contains(name)) << str(name);
    EXPECT_EQ(root->readFile(vital(QStringLiteral("CVEKSettingsData.json.bad"))), firstHalf);

    // Damaged a second time: the first copy stays, the second goes beside it.
    const QByteArray secondCut = documentBytes(kSettings).left(40);
    writeDocument(kSettings, secondCut);
    EXPECT_EQ(store->setBool(kSettings, QStringLiteral("SaveLogs"), true, QString(), false), 0);
    // The earlier copy is not overwritten; the new one gets ".1" added to its name.
    EXPECT_EQ(root->readFile(vital(QStringLiteral("CVEKSettingsData.json.bad"))), firstHalf);
    EXPECT_EQ(root->readFile(vital(QStringLiteral("CVEKSettingsData.json.bad.1"))), secondCut);
    EXPECT_TRUE(document(kSettings)->hasMember(QStringLiteral("UriBaseline")));
}

// The text breaks off inside a member name, so Owner can be read but the rest is lost. With no
// defaults to fill the gap, a rewrite would make the loss final; the write is therefore refused
// with 1 and the bytes stay as they are.
TEST_F(JsonInterfaceTest, ADocumentReadInPartWithoutClassDefaultsIsNotChanged)
{
    const QByteArray cut = "{\"Owner\":\"ops\",\"Cou";
    writeDocument(QStringLiteral("Unregistered"), cut);
    EXPECT_EQ(store->setString(QStringLiteral("Unregistered"), QStringLiteral("Owner"), QStringLiteral("me"), QString(), false), 1);
    EXPECT_EQ(documentBytes(QStringLiteral("Unregistered")), cut);
    EXPECT_EQ(errorsWith(QStringLiteral("it was read only in part and its class has no defaults")).size(), 1);
}

TEST_F(JsonInterfaceTest, ADocumentHoldingInvalidUtf8IsLoggedAndKeptBeforeItIsRewritten)
{
    // The literal is split after \xff because a hexadecimal escape takes in every hex digit that
    // follows, and the "de" of "demand" would be read as part of it.
    const QByteArray bytes = "{\"Mode\":\"on\xff" "demand\",\"ServiceState\":\"Enabled\"}";
    writeDocument(kStatus, bytes);
    // Reading alone is enough to log the fault and to make the copy; no write has happened yet at
    // this point.
    EXPECT_EQ(store->getString(kStatus, QStringLiteral("ServiceState")), QStringLiteral("Enabled"));
    EXPECT_FALSE(errorsWith(QStringLiteral("The document ") + root->path(vital(QStringLiteral("CVEKData.json")))
                            + QStringLiteral(" holds invalid UTF-8"))
                     .isEmpty());
    EXPECT_EQ(root->readFile(vital(QStringLiteral("CVEKData.json.bad"))), bytes);

    // The write replaces the document, so the original bytes now exist only in the copy. That copy
    // was already made by the read, and no second one with ".1" appears.
    EXPECT_EQ(store->setString(kStatus, QStringLiteral("ServiceState"), QStringLiteral("Disabled"), QString(), false), 0);
    EXPECT_EQ(root->readFile(vital(QStringLiteral("CVEKData.json.bad"))), bytes);
    EXPECT_FALSE(root->exists(vital(QStringLiteral("CVEKData.json.bad.1"))));
    // The invalid byte has become U+FFFD, the replacement character, whose UTF-8 form is EF BF BD;
    // the characters around it are unchanged.
    EXPECT_EQ(store->getString(kStatus, QStringLiteral("Mode")), QString::fromUtf8("on\xef\xbf\xbd" "demand"));
}

TEST_F(JsonInterfaceTest, TheInventoryIsCreatedAtStartUpOutsideTheFlag)
{
    // Creates the document without marking the class as handled. That is why the initDB() call
    // below makes it again after the removal, where a second initDB() would have left it missing.
    store->initSystemInventoryDB();
    ASSERT_TRUE(documentExists(kInventory));
    ASSERT_TRUE(QFile::remove(root->path(vital(QStringLiteral("CSystemInventory.json")))));
    // initDB still examines it on the first write of the process.
    EXPECT_EQ(store->initDB(kInventory), 0);
    EXPECT_EQ(jsonValue(documentBytes(kInventory)), jsonValue(HSharedPtr(new CSystemInventory)->toJSON().toUtf8()));
}
