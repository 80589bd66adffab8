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
    ASSERT_EQ(store->setString(kSettings, QStringLiteral("RequestStatus"), QStringLiteral("Staging"), QString(), false), 0);

    ASSERT_EQ(documents(), QStringList{QStringLiteral("CVEKSettingsData.json")});
    EXPECT_TRUE(log->contains(QStringLiteral("baseline URI: None")));
    HSharedPtr expected(new CVEKSettingsData);
    expected->setString(QStringLiteral("RequestStatus"), QStringLiteral("Staging"));
    EXPECT_EQ(jsonValue(documentBytes(kSettings)), jsonValue(expected->toJSON().toUtf8()));

    // The settings step also counts as handling the agent status: no CVEKData.json appears.
    EXPECT_EQ(store->initDB(kStatus), 0);
    EXPECT_FALSE(documentExists(kStatus));
    EXPECT_EQ(store->setString(kStatus, QStringLiteral("Mode"), QStringLiteral("ondemand"), QString(), false), 1);
    EXPECT_FALSE(documentExists(kStatus));
}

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
        CJsonInterface fresh(false, clock);
        EXPECT_EQ(fresh.initDB(c.className), 0);
        EXPECT_EQ(jsonValue(documentBytes(c.className)), jsonValue(c.defaults->toJSON().toUtf8()));
        EXPECT_FALSE(log->contains(c.presentMessage));

        // Another process finds the document and leaves it as it is.
        writeDocument(c.className, "{\"Kept\":1}");
        CJsonInterface next(false, clock);
        EXPECT_EQ(next.initDB(c.className), 0);
        EXPECT_TRUE(log->contains(c.presentMessage));
        EXPECT_EQ(documentBytes(c.className), QByteArray("{\"Kept\":1}"));
    }
}

TEST_F(JsonInterfaceTest, ControllerOnlyKeysAndOtherNamesCreateNoDocument)
{
    for (const QString &name : {QStringLiteral("updatetaskqueue"), QStringLiteral("tasksettings"),
                                QStringLiteral("pltasksettings"), QStringLiteral("NoSuchClass"), QStringLiteral("../x")}) {
        SCOPED_TRACE(str(name));
        EXPECT_EQ(store->initDB(name), 0);
        EXPECT_EQ(store->initDB(name), 0);
    }
    EXPECT_TRUE(QDir(root->path(QStringLiteral("/opt/vek/vital"))).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden).isEmpty());
    EXPECT_EQ(store->setString(QStringLiteral("tasksettings"), QStringLiteral("A"), QStringLiteral("b"), QString(), false), 1);
    EXPECT_TRUE(documents().isEmpty());
}

TEST_F(JsonInterfaceTest, ADocumentIsExaminedOncePerProcess)
{
    EXPECT_EQ(store->initDB(kManager), 0);
    ASSERT_TRUE(documentExists(kManager));
    // The central manager's step also marks the agent status handled.
    EXPECT_EQ(store->initDB(kStatus), 0);
    EXPECT_FALSE(documentExists(kStatus));

    ASSERT_TRUE(QFile::remove(root->path(vital(QStringLiteral("CPLData.json")))));
    EXPECT_EQ(store->initDB(kManager), 0);
    EXPECT_FALSE(documentExists(kManager));
    EXPECT_EQ(store->setBool(kManager, QStringLiteral("EnableVelmQueuedUpdates"), true, QString(), false), 1);
    EXPECT_FALSE(documentExists(kManager));

    // A new process examines it again.
    CJsonInterface next(false, clock);
    EXPECT_EQ(next.setBool(kManager, QStringLiteral("EnableVelmQueuedUpdates"), true, QString(), false), 0);
    EXPECT_TRUE(next.getBool(kManager, QStringLiteral("EnableVelmQueuedUpdates")));
}

TEST_F(JsonInterfaceTest, PresenceAndMembers)
{
    EXPECT_FALSE(store->isPresentInDB(kStatus));
    EXPECT_FALSE(store->hasMember(kStatus, QStringLiteral("Mode")));
    writeDocument(kStatus, "{\"Mode\":\"ondemand\"}");
    EXPECT_TRUE(store->isPresentInDB(kStatus));
    EXPECT_TRUE(store->hasMember(kStatus, QStringLiteral("Mode")));
    EXPECT_FALSE(store->hasMember(kStatus, QStringLiteral("ServiceState")));
    // Asking creates nothing.
    EXPECT_FALSE(documentExists(kSettings));
    EXPECT_FALSE(store->isPresentInDB(kSettings));
    EXPECT_FALSE(documentExists(kSettings));
}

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
        QFile::remove(root->path(vital(QStringLiteral("CVEKData.json.bad"))));
        writeDocument(kStatus, c.content);
        CJsonInterface fresh(false, clock);
        EXPECT_EQ(fresh.setString(kStatus, QStringLiteral("Mode"), QStringLiteral("ondemand"), QString(), false), 0);
        EXPECT_EQ(fresh.getString(kStatus, QStringLiteral("Mode")), QStringLiteral("ondemand"));
        EXPECT_EQ(fresh.getString(kStatus, QStringLiteral("ServiceVersion")), QStringLiteral("4.6.0."));
        EXPECT_EQ(root->exists(vital(QStringLiteral("CVEKData.json.bad"))), c.keptAside);
        if (c.keptAside) {
            EXPECT_EQ(root->readFile(vital(QStringLiteral("CVEKData.json.bad"))), c.content);
        }
    }
}

TEST_F(JsonInterfaceTest, ADamagedDocumentThatCannotBeKeptAsideIsNeverReplaced)
{
    writeDocument(kSettings, "garbage");
    // A directory where the copy would go: the copy cannot be made.
    root->mkdir(vital(QStringLiteral("CVEKSettingsData.json.bad")));

    EXPECT_EQ(store->initDB(kSettings), 1);
    EXPECT_EQ(store->setString(kSettings, QStringLiteral("RequestStatus"), QStringLiteral("Staging"), QString(), false), 1);
    EXPECT_EQ(documentBytes(kSettings), QByteArray("garbage"));
    EXPECT_TRUE(log->contains(QStringLiteral("Not writing the defaults over")));
    EXPECT_FALSE(log->contains(QStringLiteral("baseline URI")));

    // The class was not handled: once the copy can be kept, the next write makes the document.
    ASSERT_TRUE(QDir(root->path(vital(QStringLiteral("CVEKSettingsData.json.bad")))).removeRecursively());
    EXPECT_EQ(store->setString(kSettings, QStringLiteral("RequestStatus"), QStringLiteral("Staging"), QString(), false), 0);
    EXPECT_EQ(root->readFile(vital(QStringLiteral("CVEKSettingsData.json.bad"))), QByteArray("garbage"));
    EXPECT_EQ(store->getString(kSettings, QStringLiteral("RequestStatus")), QStringLiteral("Staging"));
    EXPECT_EQ(store->getString(kSettings, QStringLiteral("UriBaseline")), QStringLiteral("None"));
}

TEST_F(JsonInterfaceTest, ADocumentReadInPartCountsAsPresent)
{
    writeDocument(kStatus, "{\"Mode\":\"ondemand\",\"Poll");
    EXPECT_EQ(store->setInteger(kStatus, QStringLiteral("PollingIntervalInMinutes"), 15, QString(), false), 0);
    EXPECT_TRUE(log->contains(QStringLiteral("VEK DB already initialised")));
    EXPECT_EQ(root->readFile(vital(QStringLiteral("CVEKData.json.bad"))), QByteArray("{\"Mode\":\"ondemand\",\"Poll"));
    EXPECT_EQ(store->getString(kStatus, QStringLiteral("Mode")), QStringLiteral("ondemand"));
    EXPECT_EQ(store->getInteger(kStatus, QStringLiteral("PollingIntervalInMinutes")), 15);
    EXPECT_FALSE(store->hasMember(kStatus, QStringLiteral("ServiceState")));
}

TEST_F(JsonInterfaceTest, TheInventoryIsCreatedAtStartUpOutsideTheFlag)
{
    store->initSystemInventoryDB();
    ASSERT_TRUE(documentExists(kInventory));
    ASSERT_TRUE(QFile::remove(root->path(vital(QStringLiteral("CSystemInventory.json")))));
    // initDB still examines it on the first write of the process.
    EXPECT_EQ(store->initDB(kInventory), 0);
    EXPECT_EQ(jsonValue(documentBytes(kInventory)), jsonValue(HSharedPtr(new CSystemInventory)->toJSON().toUtf8()));
}
