// The migration's table transfer: objects loaded from the tables of an older database and
// inserted into a receiving database with another layout, the pool switched between the two
// temporary databases by the test.
#include "clock.h"
#include "dbconnection.h"
#include "dbconnectionpool.h"
#include "dbtestsupport.h"
#include "hintent.h"
#include "migrationfixture.h"
#include "migrationsequence.h"

#include <sqlite3.h>

namespace {

using ConnectionPtr = QSharedPointer<CDBConnection>;

const QString kSystemColumns = "h_id_h_LONGLONG INTEGER PRIMARY KEY AUTOINCREMENT, attachable_id_h_LONGLONG INTEGER,"
                               " attachable_type_h_STRING TEXT, created_at_h_STRING TEXT, update_at_h_STRING TEXT";
// The time of CVirtualClock's start as rows are stamped.
const QString kTransferTime = "Mar-02-2024 03:07:09:045 pm";

QString table(const QString &name, const QString &columns)
{
    return QStringLiteral("CREATE TABLE %1 (%2, %3);"
                          "CREATE TABLE %1_polymorphic (h_id INTEGER PRIMARY KEY AUTOINCREMENT, parent_id INTEGER "
                          "NOT NULL, child_id INTEGER NOT NULL, child_type TEXT NOT NULL, child_name TEXT NOT NULL);")
        .arg(name, kSystemColumns, columns);
}

// The older layout of CDbWidget: "ratio" still a text, "gone" still there.
const QString kOldWidget = table("CDbWidget",
                                 "name_h_STRING TEXT, count_h_LONGLONG INTEGER, enabled_h_BOOL VARCHAR(6),"
                                 " weights_h_DOUBLELIST TEXT, ratio_h_STRING TEXT, gone_h_STRING TEXT,"
                                 " a_b_h_STRING TEXT, ab_h_STRING TEXT, tags_h_STRINGLIST TEXT, sizes_h_INTLIST TEXT,"
                                 " flags_h_BOOLLIST TEXT, part_h_HINTENT TEXT, parts_h_HINTENTLIST TEXT");
// The receiving layout: "ratio" a double, "gone" dropped, "added" and "fresh" new.
const QString kNewWidget = table("CDbWidget",
                                 "name_h_STRING TEXT, count_h_LONGLONG INTEGER, enabled_h_BOOL VARCHAR(6),"
                                 " weights_h_DOUBLELIST TEXT, ratio_h_DOUBLE DOUBLE, added_h_STRING TEXT,"
                                 " fresh_h_LONGLONG INTEGER, a_b_h_STRING TEXT, ab_h_STRING TEXT,"
                                 " tags_h_STRINGLIST TEXT, sizes_h_INTLIST TEXT, flags_h_BOOLLIST TEXT,"
                                 " part_h_HINTENT TEXT, parts_h_HINTENTLIST TEXT");
const QString kPart = table("CDbPart", "label_h_STRING TEXT, parts_h_HINTENTLIST TEXT");
// A receiving CDbWidget with only a list of children.
const QString kListWidget = table("CDbWidget", "name_h_STRING TEXT, parts_h_HINTENTLIST TEXT");

// Reaches the transfer's operations the way a migration driver would.
class TransferSequence : public CMigrationSequence
{
public:
    using CMigrationSequence::convertObject;
    using CMigrationSequence::insertObject;
    using CMigrationSequence::cachedPrototype;
    using CMigrationSequence::listRowIds;
    using CMigrationSequence::loadVelmDetails;
    using CMigrationSequence::objects;
    using CMigrationSequence::prototypeFromTable;
    using CMigrationSequence::transferClass;

    // Caches the layout of the class's table in the database the pool is set to.
    void cachePrototype(const QString &className)
    {
        const ConnectionPtr connection = CDBConnectionPool::instance().getConnection();
        const HSharedPtr prototype = prototypeFromTable(className, connection);
        ASSERT_TRUE(prototype) << className.toStdString();
        prototype->setClassName(className);
        prototypes.insert(className, prototype);
        CDBConnectionPool::instance().releaseConnection(connection);
    }
    // Every row of the class's table, with its children, into objects.
    void load(const QString &className)
    {
        const ConnectionPtr connection = CDBConnectionPool::instance().getConnection();
        if (const HSharedPtr prototype = prototypeFromTable(className, connection)) {
            prototype->setClassName(className);
            loadAllRows(className, prototype, connection, objects);
        }
        CDBConnectionPool::instance().releaseConnection(connection);
    }
};

HSharedPtr object(const QString &className, const QString &member, const QString &value)
{
    HSharedPtr result(new CHIntent(className));
    result->setString(member, value);
    return result;
}

// A widget holding parts with the given labels.
HSharedPtr widgetWithParts(const QString &name, const QStringList &labels)
{
    HSharedPtr widget = object("CDbWidget", "name", name);
    HIntentList parts;
    for (const QString &label : labels)
        parts.append(object("CDbPart", "label", label));
    widget->setHIntentList("parts", parts, true);
    return widget;
}

} // namespace

class MigrationTransferTest : public DbTest
{
protected:
    void SetUp() override
    {
        DbTest::SetUp();
        CClock::install(&clock);
        root->mkdir("/opt/vek/vital");
        oldPath = root->path("/opt/vek/vital/old.pdb");
        newPath = root->path("/opt/vek/vital/new.pdb");
    }

    static void usePool(const QString &path)
    {
        CDBConnectionPool::instance().initialize(path);
        ASSERT_TRUE(CDBConnectionPool::instance().isWALEnabled());
    }
    // The receiving database with the tables, the pool set to it.
    void receiving(const QString &tables)
    {
        RawDb(newPath).exec(tables);
        usePool(newPath);
    }
    // The rows of the query on the receiving database, one line each.
    std::string received(const QString &sql) { return RawDb(newPath).column(sql).join('\n').toStdString(); }

    CVirtualClock clock;
    QString oldPath;
    QString newPath;
    TransferSequence sequence;
};

TEST_F(MigrationTransferTest, RowsAreRebuiltInTheReceivingLayoutWithNewIdsAndLinks)
{
    RawDb old(oldPath);
    old.exec(kOldWidget + kPart);
    old.exec("INSERT INTO CDbWidget VALUES (7, -1, '', 'old', 'old', 'first', 5000000000, 'true', '3.14159265|$|2.5',"
             " '0.75', 'dropped', 'under', 'plain', 'x|$||$|y', '1|$|-2', '1|$|0', 'CDbPart', 'CDbPart');"
             "INSERT INTO CDbWidget VALUES (9, -1, '', 'old', 'old', 'second', 1, 'TRUE', '', '', '', '', '', '', '',"
             " '', 'CDbPart', '');"
             "INSERT INTO CDbPart VALUES (4, 7, 'CDbWidget', '', '', 'p-first', ''), (5, 7, 'CDbWidget', '', '',"
             " 'l-one', ''), (6, 7, 'CDbWidget', '', '', 'l-two', ''), (8, 9, 'CDbWidget', '', '', 'p-second', '');"
             "INSERT INTO CDbWidget_polymorphic (parent_id, child_id, child_type, child_name) VALUES"
             " (7, 4, 'CDbPart', 'part'), (7, 5, 'CDbPart', 'parts'), (7, 6, 'CDbPart', 'parts'),"
             " (7, 1, 'CGhost', 'parts'), (9, 8, 'CDbPart', 'part');");

    // The children's layout comes from the receiving database; the rows from the older one.
    receiving(kNewWidget + kPart);
    sequence.cachePrototype("CDbPart");
    usePool(oldPath);
    sequence.load("CDbWidget");
    ASSERT_EQ(sequence.objects.size(), 2);
    usePool(newPath);
    ASSERT_TRUE(sequence.transferClass());

    // Dropped "gone" is gone, new "added" and "fresh" and retyped "ratio" are empty, lower-case
    // "true" is false, the double list keeps six digits, 5000000000 stays whole, a_b and ab
    // keep their own values.
    EXPECT_EQ(received("SELECT h_id_h_LONGLONG || ';' || name_h_STRING || ';' || count_h_LONGLONG || ';' ||"
                       " typeof(count_h_LONGLONG) || ';' || enabled_h_BOOL || ';' || weights_h_DOUBLELIST || ';' ||"
                       " ratio_h_DOUBLE || ';' || added_h_STRING || ';' || fresh_h_LONGLONG || ';' || a_b_h_STRING ||"
                       " ';' || ab_h_STRING || ';' || tags_h_STRINGLIST || ';' || sizes_h_INTLIST || ';' ||"
                       " flags_h_BOOLLIST || ';' || part_h_HINTENT || ';' || parts_h_HINTENTLIST"
                       " FROM CDbWidget ORDER BY h_id_h_LONGLONG"),
              "1;first;5000000000;integer;FALSE;3.14159|$|2.5;0.0;;0;under;plain;x|$||$|y;1|$|-2;1|$|0;CDbPart;CDbPart\n"
              "2;second;1;integer;TRUE;;0.0;;0;;;;;;CDbPart;");
    const QString stamp = "attachable_id_h_LONGLONG || ';' || attachable_type_h_STRING || ';' || created_at_h_STRING"
                          " || ';' || update_at_h_STRING";
    EXPECT_EQ(received("SELECT DISTINCT " + stamp + " FROM CDbWidget"),
              ("-1;;" + kTransferTime + ";" + kTransferTime).toStdString());

    // Children carry their parent's new id and class name, in their rows and link rows; the
    // link row of a class without a prototype brought nothing.
    EXPECT_EQ(received("SELECT p.label_h_STRING || ';' || p.attachable_id_h_LONGLONG || ';' || "
                       "p.attachable_type_h_STRING || ';' || p.created_at_h_STRING || ';' || l.parent_id || ';' ||"
                       " l.child_type || ';' || l.child_name FROM CDbPart p JOIN CDbWidget_polymorphic l"
                       " ON l.child_id = p.h_id_h_LONGLONG ORDER BY p.label_h_STRING"),
              QString("l-one;1;CDbWidget;%1;1;CDbPart;parts\n"
                      "l-two;1;CDbWidget;%1;1;CDbPart;parts\n"
                      "p-first;1;CDbWidget;%1;1;CDbPart;part\n"
                      "p-second;2;CDbWidget;%1;2;CDbPart;part")
                  .arg(kTransferTime)
                  .toStdString());
    EXPECT_EQ(log->text().count("Successfully transfered and saved data for CDbWidget"), 2);
}

TEST_F(MigrationTransferTest, AnEmptyOrMissingOldTableYieldsNoObjects)
{
    RawDb(oldPath).exec(kOldWidget);
    usePool(oldPath);
    sequence.load("CDbWidget");
    EXPECT_TRUE(sequence.objects.isEmpty());
    EXPECT_FALSE(log->contains("does not exist"));

    sequence.load("CDbPart");
    EXPECT_TRUE(sequence.objects.isEmpty());
    EXPECT_TRUE(log->contains("[ERROR]"));
    EXPECT_TRUE(log->contains("ERROR :: Table CDbPart does not exist.")) << log->text().toStdString();

    receiving(kNewWidget);
    EXPECT_TRUE(sequence.transferClass());
    EXPECT_EQ(received("SELECT count(*) FROM CDbWidget"), "0");
}

TEST_F(MigrationTransferTest, AChildWithoutATableInTheReceivingDatabaseStopsTheTransfer)
{
    receiving(kListWidget);
    sequence.objects = {widgetWithParts("stored", {}), widgetWithParts("orphan", {"p"}),
                        widgetWithParts("later", {})};
    EXPECT_FALSE(sequence.transferClass());

    EXPECT_EQ(received("SELECT name_h_STRING FROM CDbWidget"), "stored");
    EXPECT_TRUE(log->contains("ERROR :: Table CDbPart does not exist."));
    EXPECT_TRUE(log->contains("ERROR :: to save data for CDbWidget")) << log->text().toStdString();
    EXPECT_EQ(log->text().count("Successfully transfered and saved data for CDbWidget"), 1);
}

TEST_F(MigrationTransferTest, AFailingChildInsertLeavesNoRowOfItsParent)
{
    receiving(kListWidget + kPart
              + "CREATE TRIGGER refuse BEFORE INSERT ON CDbPart WHEN NEW.label_h_STRING = 'bad'"
                " BEGIN SELECT RAISE(ABORT, 'refused'); END;");
    sequence.objects = {widgetWithParts("parent", {"good", "bad", "after"})};
    captureStdout();
    EXPECT_FALSE(sequence.transferClass());
    EXPECT_NE(capturedStdout().find("refused"), std::string::npos);

    for (const QString tableName : {"CDbWidget", "CDbPart", "CDbWidget_polymorphic"})
        EXPECT_EQ(received("SELECT count(*) FROM " + tableName), "0") << tableName.toStdString();
    EXPECT_TRUE(log->contains("ERROR :: to save data for CDbWidget"));
}

TEST_F(MigrationTransferTest, AFailedCommitRollsBackAndKeepsTheObjectUnsaved)
{
    // A deferred foreign key is checked only at COMMIT.
    receiving("CREATE TABLE owners (name TEXT PRIMARY KEY);"
              + table("CDbWidget", "name_h_STRING TEXT REFERENCES owners(name) DEFERRABLE INITIALLY DEFERRED"));
    const ConnectionPtr connection = CDBConnectionPool::instance().getConnection();
    ASSERT_EQ(sqlite3_exec(connection->handle(), "PRAGMA foreign_keys = ON", nullptr, nullptr, nullptr), SQLITE_OK);
    const HSharedPtr widget = object("CDbWidget", "name", "dangling");
    widget->enableActiveRecord();

    captureStdout();
    EXPECT_EQ(sequence.insertObject(widget, connection, -1, QString()), 0);
    EXPECT_NE(capturedStdout().find("FOREIGN KEY"), std::string::npos);
    EXPECT_TRUE(sqlite3_get_autocommit(connection->handle())) << "transaction left open";
    EXPECT_EQ(widget->getInt("h_id"), -1);
    EXPECT_EQ(widget->getString("created_at"), "");
    CDBConnectionPool::instance().releaseConnection(connection, true);
    EXPECT_EQ(received("SELECT count(*) FROM CDbWidget"), "0");
}

TEST_F(MigrationTransferTest, ChildrenNestedPastTheBoundAreNotRebuilt)
{
    receiving(kPart);
    const ConnectionPtr connection = CDBConnectionPool::instance().getConnection();
    // A chain as deep as the loaders read is rebuilt, one level more is not.
    HSharedPtr chain = object("CDbPart", "label", "bottom");
    chain->setHIntentList("parts", HIntentList(), true);
    for (int level = 1; level < CHIntent::MaxLoadDepth; ++level) {
        HSharedPtr holder = object("CDbPart", "label", QString::number(level));
        holder->setHIntentList("parts", {chain}, true);
        chain = holder;
    }
    EXPECT_TRUE(sequence.convertObject(chain, connection));
    HSharedPtr deeper = object("CDbPart", "label", "top");
    deeper->setHIntentList("parts", {chain}, true);
    EXPECT_FALSE(sequence.convertObject(deeper, connection));

    // Two objects holding each other.
    const HSharedPtr first = object("CDbPart", "label", "first");
    const HSharedPtr second = object("CDbPart", "label", "second");
    first->adoptHIntentList("parts", {second});
    second->adoptHIntentList("parts", {first});
    sequence.objects = {first};
    captureStdout();
    EXPECT_FALSE(sequence.transferClass());
    EXPECT_NE(capturedStdout().find("nest deeper than 64 levels"), std::string::npos);
    EXPECT_TRUE(log->contains("ERROR :: to save data for CDbPart"));
    second->removeMember("parts");
    CDBConnectionPool::instance().releaseConnection(connection, true);
}

TEST_F(MigrationTransferTest, ControllerDetailsLoadWithTheirTablesPrototype)
{
    MigrationFixture::writeOldDatabase(oldPath, {MigrationFixture::controllerRow("admin", "secret", "2_6_0_1")});
    usePool(oldPath);
    HIntentList details;
    EXPECT_TRUE(sequence.loadVelmDetails(details));
    ASSERT_EQ(details.size(), 1);
    EXPECT_EQ(details.first()->className(), "CVEKVelmDetails");
    EXPECT_EQ(details.first()->getString("username"), "admin");
    EXPECT_EQ(details.first()->getLongLong("providertype"), 2);
    EXPECT_TRUE(details.first()->getBool("isread"));
    const HSharedPtr prototype = sequence.cachedPrototype("CVEKVelmDetails");
    ASSERT_TRUE(prototype);
    EXPECT_EQ(prototype->getString("username"), "");
    EXPECT_TRUE(prototype->hasMember("velmaddress"));

    // Without the table: nothing, and the ERROR line.
    MigrationFixture::writeOldDatabase(newPath, {}, false);
    usePool(newPath);
    details.clear();
    EXPECT_TRUE(sequence.loadVelmDetails(details));
    EXPECT_TRUE(details.isEmpty());
    EXPECT_TRUE(log->contains("ERROR :: Table CVEKVelmDetails does not exist."));
}

TEST_F(MigrationTransferTest, TableNamesAreQuotedIdentifiers)
{
    const QString odd = "odd\"; DROP TABLE keep; --";
    RawDb(oldPath).exec("CREATE TABLE keep (x);"
                        "CREATE TABLE \"odd\"\"; DROP TABLE keep; --\" (h_id_h_LONGLONG INTEGER, label_h_STRING TEXT);"
                        "INSERT INTO \"odd\"\"; DROP TABLE keep; --\" VALUES (3, 'x');");
    usePool(oldPath);
    const ConnectionPtr connection = CDBConnectionPool::instance().getConnection();
    const HSharedPtr prototype = sequence.prototypeFromTable(odd, connection);
    ASSERT_TRUE(prototype);
    EXPECT_TRUE(prototype->hasMember("label"));
    EXPECT_EQ(sequence.listRowIds(odd, connection), IntList({3}));
    CDBConnectionPool::instance().releaseConnection(connection);
    EXPECT_EQ(RawDb(oldPath).column("SELECT count(*) FROM keep"), QStringList({"0"}));
}
