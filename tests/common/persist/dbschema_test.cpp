/*
 * Checks how active-record classes become SQLite tables, columns and indexes, how names are
 * quoted, and how statements and transactions behave on a pooled connection. Most tests let
 * CHIntent change the schema and then inspect the database file through RawDb. Errors are reported
 * on standard output, so the tests capture it and compare the text; an empty capture means nothing
 * was reported. Two objects with the same class name but different members, created one after the
 * other, play two starts of a program whose class has changed.
 */
#include "dbconnection.h"
#include "dbconnectionpool.h"
#include "dbstatement.h"
#include "dbtestsupport.h"

#include <QMetaType>

using ConnectionPtr = QSharedPointer<CDBConnection>;

namespace {

// An active-record object built on the spot, for tables whose members change between starts.
CHIntent activeRecord(const QString &className)
{
    // The class name is given at run time and no registrar is involved, so the tests make the
    // table by calling createTable on the object itself.
    CHIntent object(className);
    object.enableActiveRecord();
    return object;
}

} // namespace

class DbSchemaTest : public DbTest
{
protected:
    void SetUp() override
    {
        DbTest::SetUp();
        // The pool is set up but no table is made, so each test decides what the database holds
        // before the first createTable.
        initializePool();
    }
};

TEST_F(DbSchemaTest, AFreshDatabaseGetsATableAndALinkTablePerActiveRecordClass)
{
    captureStdout();
    CHIntent::createTablesForRegisteredClasses();
    EXPECT_EQ(capturedStdout(), "");

    RawDb raw(dbPath);
    const QStringList tables = raw.tables();
    for (const char *table : {"CDbWidget", "CDbWidget_polymorphic", "CDbPart", "CDbPart_polymorphic"})
        EXPECT_TRUE(tables.contains(table)) << table;
    // CDbNote stands for the classes the call passes over: neither a class table nor a link table
    // may appear for it.
    EXPECT_FALSE(tables.contains("CDbNote"));
    EXPECT_FALSE(tables.contains("CDbNote_polymorphic"));

    // Each string is the column name, the declared type and the NOT NULL flag. A column is named
    // after its member, then "_h_", then the kind, so the member name of kind STRING becomes
    // name_h_STRING. It is the one entry ending in 1, because a unique member is declared NOT
    // NULL. The key h_id shows 0, as the flag says nothing about primary keys.
    EXPECT_EQ(raw.tableColumns("CDbWidget"), (QStringList{
                                                 "attachable_id_h_LONGLONG INTEGER 0",
                                                 "attachable_type_h_STRING TEXT 0",
                                                 "count_h_LONGLONG INTEGER 0",
                                                 "created_at_h_STRING TEXT 0",
                                                 "enabled_h_BOOL VARCHAR(6) 0",
                                                 "flags_h_BOOLLIST TEXT 0",
                                                 "h_id_h_LONGLONG INTEGER 0",
                                                 "name_h_STRING TEXT 1",
                                                 "part_h_HINTENT TEXT 0",
                                                 "parts_h_HINTENTLIST TEXT 0",
                                                 "ratio_h_DOUBLE DOUBLE 0",
                                                 "sizes_h_INTLIST TEXT 0",
                                                 "tags_h_STRINGLIST TEXT 0",
                                                 "update_at_h_STRING TEXT 0",
                                                 "weights_h_DOUBLELIST TEXT 0",
                                             }));
    // SQLite keeps the text of a CREATE TABLE as it was written after those words, so this
    // comparison also pins the spacing and the column order of the generated SQL.
    EXPECT_EQ(raw.column("SELECT sql FROM sqlite_master WHERE name = 'CDbWidget_polymorphic'"),
              QStringList{"CREATE TABLE \"CDbWidget_polymorphic\" ( h_id INTEGER PRIMARY KEY AUTOINCREMENT,"
                          "parent_id INTEGER NOT NULL,child_id INTEGER NOT NULL,child_type TEXT NOT NULL,"
                          "child_name TEXT NOT NULL)"});
    // The row id is the table's key.
    EXPECT_TRUE(raw.exec("INSERT INTO CDbWidget (name_h_STRING) VALUES ('w')"));
    // The insert names no id, yet 1 reads back: SQLite fills an INTEGER PRIMARY KEY column by
    // itself, which shows that h_id_h_LONGLONG really is that key.
    EXPECT_EQ(raw.column("SELECT h_id_h_LONGLONG FROM CDbWidget"), QStringList{"1"});

    // A unique index only where there are unique members; three link indexes everywhere.
    const QStringList indexes = raw.indexes();
    EXPECT_EQ(raw.indexColumns("CDbWidget_index"), QStringList{"name_h_STRING"});
    EXPECT_EQ(raw.column("SELECT \"unique\" FROM pragma_index_list('CDbWidget') WHERE name = 'CDbWidget_index'"),
              QStringList{"1"});
    EXPECT_FALSE(indexes.contains("CDbPart_index"));
    for (const char *owner : {"CDbWidget", "CDbPart"}) {
        const QString prefix = QString::fromLatin1(owner);
        EXPECT_EQ(raw.indexColumns(prefix + "_index_ONE"), (QStringList{"parent_id", "child_name"})) << owner;
        EXPECT_EQ(raw.indexColumns(prefix + "_index_TWO"), QStringList{"parent_id"}) << owner;
        EXPECT_EQ(raw.indexColumns(prefix + "_index_THREE"), (QStringList{"parent_id", "child_id", "child_type"}))
            << owner;
        // The index is named after the class but has to sit on the link table, so the table it
        // belongs to is checked as well as its columns.
        EXPECT_EQ(raw.column(QStringLiteral("SELECT tbl_name FROM sqlite_master WHERE name = '%1_index_ONE'").arg(prefix)),
                  QStringList{prefix + "_polymorphic"});
    }

    // The last class that succeeded handed its connection back.
    EXPECT_EQ(CDBConnectionPool::instance().freeConnectionCount(), 1);
}

TEST_F(DbSchemaTest, ASecondStartAddsNothing)
{
    CHIntent::createTablesForRegisteredClasses();
    RawDb raw(dbPath);
    // Indexes that SQLite makes by itself have a NULL sql, and joining NULL with || would turn the
    // whole line into NULL; ifnull keeps such entries in the comparison.
    const QStringList schema = raw.column("SELECT type || ' ' || name || ' ' || ifnull(sql, '') FROM sqlite_master "
                                          "ORDER BY name");
    // SQLite raises this number with each schema change. An index dropped and made again with the
    // same text would pass the comparison of sqlite_master but not this one.
    const QString version = raw.column("PRAGMA schema_version").value(0);

    captureStdout();
    CHIntent::createTablesForRegisteredClasses();
    EXPECT_EQ(capturedStdout(), "");
    EXPECT_EQ(raw.column("SELECT type || ' ' || name || ' ' || ifnull(sql, '') FROM sqlite_master ORDER BY name"),
              schema);
    // Not even an index was dropped and made again.
    EXPECT_EQ(raw.column("PRAGMA schema_version").value(0), version);
}

TEST_F(DbSchemaTest, NewMembersBecomeColumnsWithDefaultZeroAndOldColumnsStay)
{
    CHIntent first = activeRecord("CDbGrowing");
    first.setLongLong("size", 5);
    first.setString("dropped", "x");
    ASSERT_TRUE(first.createTable());
    RawDb raw(dbPath);
    // The row has to exist before the second createTable, since only an older row can show what
    // the added columns are filled with.
    ASSERT_TRUE(raw.exec("INSERT INTO CDbGrowing (size_h_LONGLONG, dropped_h_STRING) VALUES (7, 'old')"));

    // The second object lacks the member dropped and has three new ones. The table must end up
    // with the columns of both objects, so data of a member that went away is not lost.
    CHIntent second = activeRecord("CDbGrowing");
    second.setLongLong("size", 5);
    second.setString("label", "new");
    second.setBool("active", true);
    second.setStringList("names", QStringList());
    captureStdout();
    ASSERT_TRUE(second.createTable());
    EXPECT_EQ(capturedStdout(), "");

    const QStringList columns = raw.tableColumns("CDbGrowing");
    for (const char *column : {"label_h_STRING TEXT 0", "active_h_BOOL VARCHAR(6) 0", "names_h_STRINGLIST TEXT 0",
                               "dropped_h_STRING TEXT 0", "size_h_LONGLONG INTEGER 0"})
        EXPECT_TRUE(columns.contains(column)) << column;
    // Joining with || gives NULL as soon as one part is NULL, so the result "7|old|0|0|0" proves
    // that the added columns hold 0. Even the text column label holds 0 and not "new": createTable
    // adds columns but writes no member values into existing rows.
    EXPECT_EQ(raw.column("SELECT size_h_LONGLONG || '|' || dropped_h_STRING || '|' || label_h_STRING || '|' || "
                         "active_h_BOOL || '|' || names_h_STRINGLIST FROM CDbGrowing"),
              QStringList{"7|old|0|0|0"});
}

TEST_F(DbSchemaTest, AChangedKindIsReportedAndTheColumnKept)
{
    CHIntent first = activeRecord("CDbKind");
    first.setLongLong("size", 5);
    ASSERT_TRUE(first.createTable());
    RawDb raw(dbPath);
    ASSERT_TRUE(raw.exec("INSERT INTO CDbKind (size_h_LONGLONG) VALUES (42)"));

    CHIntent second = activeRecord("CDbKind");
    second.setString("size", "large");
    captureStdout();
    // A changed kind is reported but does not make createTable fail. The table keeps
    // size_h_LONGLONG with its 42, and no second column size_h_STRING is added beside it.
    EXPECT_TRUE(second.createTable());
    EXPECT_EQ(capturedStdout(), "Error CDbKind data mismatch for variable size got LONGLONG type from table\n");
    const QStringList columns = raw.tableColumns("CDbKind");
    EXPECT_TRUE(columns.contains("size_h_LONGLONG INTEGER 0"));
    EXPECT_FALSE(columns.join(',').contains("size_h_STRING"));
    EXPECT_EQ(raw.column("SELECT size_h_LONGLONG FROM CDbKind"), QStringList{"42"});
}

TEST_F(DbSchemaTest, AMemberNameHoldingTheSeparatorFindsItsColumn)
{
    CHIntent object = activeRecord("CDbSeparator");
    // The column is called a_h_b_h_STRING and holds the separator twice. Cut at the first one, it
    // would give a member "a" of kind "b_h_STRING"; only a cut at the last one gives back a_h_b
    // and STRING.
    object.setString("a_h_b", "x");
    ASSERT_TRUE(object.createTable());
    captureStdout();
    // The first call made the column, and this one has to match it with the member again. A
    // mismatch would show as a message or as a failed attempt to add the column twice.
    EXPECT_TRUE(object.createTable());
    EXPECT_EQ(capturedStdout(), "");
    RawDb raw(dbPath);
    EXPECT_TRUE(raw.tableColumns("CDbSeparator").contains("a_h_b_h_STRING TEXT 0"));
}

TEST_F(DbSchemaTest, AMemberMadeUniqueLaterGetsTheIndex)
{
    CHIntent first = activeRecord("CDbKeyed");
    first.setString("key", "");
    ASSERT_TRUE(first.createTable());
    RawDb raw(dbPath);
    EXPECT_FALSE(raw.indexes().contains("CDbKeyed_index"));

    CHIntent second = activeRecord("CDbKeyed");
    second.setString("key", "");
    second.setString("code", "");
    // Here key already has a column from the first object, while code gets a new one. SQLite
    // accepts an added NOT NULL column only with a default other than NULL, which the default of
    // zero provides.
    ASSERT_TRUE(second.addUniqueMember("key"));
    ASSERT_TRUE(second.addUniqueMember("code"));
    ASSERT_TRUE(second.createTable());
    // The new column is NOT NULL; the old one is not, so both are still looking for it.
    EXPECT_TRUE(raw.tableColumns("CDbKeyed").contains("code_h_STRING TEXT 1"));
    QStringList indexed = raw.indexColumns("CDbKeyed_index");
    // The order of the columns within the index is not part of the check, so the names are sorted
    // before they are compared.
    indexed.sort();
    EXPECT_EQ(indexed, (QStringList{"code_h_STRING", "key_h_STRING"}));
    // Both rows carry the pair ('k', 'c'), so the second breaks the unique index and the whole
    // insert fails.
    EXPECT_FALSE(raw.exec("INSERT INTO CDbKeyed (key_h_STRING, code_h_STRING) VALUES ('k', 'c'), ('k', 'c')", true));
}

TEST_F(DbSchemaTest, AFailedClassIsRolledBackAndTheOthersGoOn)
{
    // An index of that name elsewhere makes the widget's unique index fail.
    RawDb raw(dbPath);
    // Index names are shared by all tables of a SQLite database, so this index on another table
    // takes the name that CDbWidget needs.
    ASSERT_TRUE(raw.exec("CREATE TABLE other (x); CREATE INDEX CDbWidget_index ON other (x)"));
    captureStdout();
    CHIntent::createTablesForRegisteredClasses();
    const std::string out = capturedStdout();
    // One failure gives two lines, the first from the statement and the second with the class name
    // in front. The text is searched for and not compared as a whole, because the call writes
    // further lines, such as the one checked next.
    EXPECT_NE(out.find("Error while executing the statement  1 :: index CDbWidget_index already exists\n"
                       "CDbWidget Error 1 :: index CDbWidget_index already exists\n"),
              std::string::npos);
    EXPECT_NE(out.find("Error creating table for class CDbWidget\n"), std::string::npos);
    const QStringList tables = raw.tables();
    // The unique index fails, and neither the class table nor the link table is left behind: the
    // steps for one class share a transaction. CDbPart has its own and is still created.
    EXPECT_FALSE(tables.contains("CDbWidget"));
    EXPECT_FALSE(tables.contains("CDbWidget_polymorphic"));
    EXPECT_TRUE(tables.contains("CDbPart"));
}

TEST_F(DbSchemaTest, NamesAreQuotedIdentifiers)
{
    // A double quote inside an identifier is doubled, and so is a single quote inside a string
    // literal. Both functions also add the outer quotes, so callers must not add their own.
    EXPECT_EQ(CHIntent::quotedIdentifier("plain"), "\"plain\"");
    EXPECT_EQ(CHIntent::quotedIdentifier("a\"b"), "\"a\"\"b\"");
    EXPECT_EQ(CHIntent::sqlStringLiteral("it's"), "'it''s'");

    RawDb raw(dbPath);
    ASSERT_TRUE(raw.exec("CREATE TABLE victim (x)"));
    // Pasted into SQL without quoting, this name would end the statement early and drop the table
    // victim, which was made to show that this does not happen.
    const QString odd = "Odd \"Name\"; DROP TABLE victim; --";
    CHIntent object = activeRecord(odd);
    object.setString("a b\"c", "");
    ASSERT_TRUE(object.addUniqueMember("a b\"c"));
    captureStdout();
    EXPECT_TRUE(object.createTable());
    EXPECT_EQ(capturedStdout(), "");
    EXPECT_TRUE(object.createTable());  // found again through its quoted name
    const QStringList tables = raw.tables();
    EXPECT_TRUE(tables.contains("victim"));
    EXPECT_TRUE(tables.contains(odd));
    EXPECT_TRUE(tables.contains(odd + "_polymorphic"));
    EXPECT_TRUE(raw.tableColumns(odd).contains("a b\"c_h_STRING TEXT 1"));
    EXPECT_TRUE(raw.indexes().contains(odd + "_index"));
}

TEST_F(DbSchemaTest, ColumnNamesAndSqlTypesByKind)
{
    CDbWidget widget;
    struct Row
    {
        const char *member;
        const char *column;
        const char *type;
    };
    // The type of h_id carries the key clause and that of name carries NOT NULL, because it is a
    // unique member. An unknown member such as "missing" gives two empty strings and no error.
    const Row rows[] = {
        {"h_id", "h_id_h_LONGLONG", "INTEGER PRIMARY KEY AUTOINCREMENT"},
        {"count", "count_h_LONGLONG", "INTEGER"},
        {"enabled", "enabled_h_BOOL", "VARCHAR(6)"},
        {"ratio", "ratio_h_DOUBLE", "DOUBLE"},
        {"name", "name_h_STRING", "TEXT NOT NULL"},
        {"part", "part_h_HINTENT", "TEXT"},
        {"tags", "tags_h_STRINGLIST", "TEXT"},
        {"sizes", "sizes_h_INTLIST", "TEXT"},
        {"weights", "weights_h_DOUBLELIST", "TEXT"},
        {"flags", "flags_h_BOOLLIST", "TEXT"},
        {"parts", "parts_h_HINTENTLIST", "TEXT"},
        {"missing", "", ""},
    };
    for (const Row &row : rows) {
        EXPECT_EQ(widget.columnName(row.member), row.column) << row.member;
        EXPECT_EQ(widget.sqlType(row.member), row.type) << row.member;
    }
    // A value given explicitly decides the kind; a value of no kind gives nothing.
    const QVariant text(QStringLiteral("t"));
    EXPECT_EQ(widget.columnName("count", &text), "count_h_STRING");
    EXPECT_EQ(widget.sqlType("anything", &text), "TEXT");
    // An invalid variant is not the same as no variant: count is a known member, yet the result is
    // empty and does not fall back to the member's own kind.
    const QVariant none;
    EXPECT_EQ(widget.columnName("count", &none), "");
    EXPECT_EQ(widget.sqlType("count", &none), "");
}

TEST_F(DbSchemaTest, TypeFromTagTrimsAndIgnoresCase)
{
    struct Row
    {
        const char *tag;
        const char *trimmed;
        int type;
    };
    // The list types and the shared pointer have no constant in QMetaType, so their ids are taken
    // from memberTypeIds, while the built-in kinds are compared with the constants.
    const HIntentTypeIds &ids = CHIntent::memberTypeIds();
    const Row rows[] = {
        {" bool ", "bool", QMetaType::Bool},
        {"LONGLONG", "LONGLONG", QMetaType::LongLong},
        {"Double", "Double", QMetaType::Double},
        {"\tstring\n", "string", QMetaType::QString},
        {"hintent", "hintent", ids.hSharedPtr},
        {"STRINGLIST", "STRINGLIST", QMetaType::QStringList},
        {"intlist", "intlist", ids.intList},
        {"DOUBLELIST", "DOUBLELIST", ids.doubleList},
        {"BoolList", "BoolList", ids.boolList},
        {"HINTENTLIST", "HINTENTLIST", ids.hIntentList},
        {"TEXT", "TEXT", 0},
        {"", "", 0},
    };
    for (const Row &row : rows) {
        // typeFromTag trims its argument in place, so every row needs a string of its own. The
        // case is kept: " bool " becomes "bool", and "Double" stays "Double" although it matches.
        // TEXT is an SQL type and no tag, so it gives 0, as the empty tag does.
        QString tag = QString::fromLatin1(row.tag);
        EXPECT_EQ(CHIntent::typeFromTag(tag), row.type) << row.tag;
        EXPECT_EQ(tag, row.trimmed) << row.tag;
    }
}

TEST_F(DbSchemaTest, StatementsAndTransactionsOnAConnection)
{
    // A transaction belongs to one connection, so the same one is held for the whole test and
    // passed to each call.
    const ConnectionPtr connection = CDBConnectionPool::instance().getConnection();
    const CDbPart part;
    ASSERT_TRUE(part.executeSQL(connection, "CREATE TABLE t (a)", false));
    EXPECT_FALSE(part.executeSQL(connection, "", false));
    EXPECT_FALSE(part.executeSQL(ConnectionPtr(), "SELECT 1", false));
    EXPECT_FALSE(part.beginOrCommit(ConnectionPtr(), true));
    EXPECT_FALSE(part.rollback(ConnectionPtr()));
    RawDb raw(dbPath);

    // A failure with rollback undoes the transaction.
    ASSERT_TRUE(part.beginOrCommit(connection, true));
    ASSERT_TRUE(part.executeSQL(connection, "INSERT INTO t VALUES (1)", true));
    captureStdout();
    EXPECT_FALSE(part.executeSQL(connection, "INSERT INTO nowhere VALUES (1)", true));
    EXPECT_EQ(capturedStdout(), "Error while executing the statement  1 :: no such table: nowhere\n"
                                "CDbPart Error 1 :: no such table: nowhere\n");
    captureStdout();
    // The failed insert has already rolled back and so ended the transaction. That is why this
    // commit is refused and the row with 1 is gone.
    EXPECT_FALSE(part.beginOrCommit(connection, false));  // nothing left to commit
    EXPECT_NE(capturedStdout().find("CDbPart Error 1 :: cannot commit - no transaction is active\n"),
              std::string::npos);
    EXPECT_EQ(raw.column("SELECT count(*) FROM t"), QStringList{"0"});

    // Without rollback the transaction stays open and commits what went through.
    ASSERT_TRUE(part.beginOrCommit(connection, true));
    ASSERT_TRUE(part.executeSQL(connection, "INSERT INTO t VALUES (2)", false));
    captureStdout();
    EXPECT_FALSE(part.executeSQL(connection, "INSERT INTO nowhere VALUES (1)", false));
    // Called only to end the capture; the text was already checked for the same failure above.
    capturedStdout();
    // The failed insert never got past its preparation, which leaves the transaction open, so the
    // row with 2 is committed.
    ASSERT_TRUE(part.beginOrCommit(connection, false));
    EXPECT_EQ(raw.column("SELECT a FROM t"), QStringList{"2"});

    ASSERT_TRUE(part.beginOrCommit(connection, true));
    ASSERT_TRUE(part.executeSQL(connection, "INSERT INTO t VALUES (3)", false));
    ASSERT_TRUE(part.rollback(connection));
    EXPECT_EQ(raw.column("SELECT a FROM t"), QStringList{"2"});
}

TEST_F(DbSchemaTest, ExistsQueryTableListAndDrop)
{
    CHIntent::createTablesForRegisteredClasses();
    RawDb raw(dbPath);
    ASSERT_TRUE(raw.exec("INSERT INTO CDbPart (label_h_STRING) VALUES ('here')"));
    // The flag starts with the opposite of the expected value, so a call that forgets to set it is
    // noticed. It is needed because false is returned both for no matching row and for a failed
    // query; only ok tells them apart.
    bool ok = false;
    EXPECT_TRUE(CHIntent::executeExistsQuery("SELECT h_id_h_LONGLONG FROM CDbPart WHERE label_h_STRING = 'here'", &ok));
    EXPECT_TRUE(ok);
    ok = false;
    EXPECT_FALSE(CHIntent::executeExistsQuery("SELECT h_id_h_LONGLONG FROM CDbPart WHERE label_h_STRING = 'gone'", &ok));
    EXPECT_TRUE(ok);
    captureStdout();
    EXPECT_FALSE(CHIntent::executeExistsQuery("SELECT * FROM nowhere", &ok));
    // The second line starts with a space because the static call has no class name to put in
    // front of "Error".
    EXPECT_EQ(capturedStdout(), "Error while executing the statement  1 :: no such table: nowhere\n"
                                " Error 1 :: no such table: nowhere\n");
    EXPECT_FALSE(ok);
    // Three queries have run, one of them failing, and the connection is back in the pool after
    // them.
    EXPECT_EQ(CDBConnectionPool::instance().freeConnectionCount(), 1);

    // The list also holds sqlite_sequence, which SQLite makes for AUTOINCREMENT tables, so a
    // caller that drops or walks these tables must expect names that belong to no class.
    const QStringList tables = CHIntent::tableNames();
    for (const char *table : {"CDbWidget", "CDbPart_polymorphic", "sqlite_sequence"})
        EXPECT_TRUE(tables.contains(table)) << table;

    EXPECT_TRUE(CHIntent::dropTable(QStringList()));
    captureStdout();
    // The missing table comes first on purpose: its failure makes the result false, but the loop
    // goes on and CDbPart is still dropped. An empty list counts as success.
    EXPECT_FALSE(CHIntent::dropTable({"nowhere", "CDbPart"}));
    EXPECT_EQ(capturedStdout(), "Error while executing the statement  1 :: no such table: nowhere\n"
                                "nowhere Error 1 :: no such table: nowhere\n");
    EXPECT_FALSE(raw.tables().contains("CDbPart"));
    EXPECT_TRUE(CHIntent::dropTable({"CDbPart_polymorphic"}));
    EXPECT_FALSE(CHIntent::tableNames().contains("CDbPart_polymorphic"));
}
