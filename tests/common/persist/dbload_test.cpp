// Loading objects back from their rows and link rows, the loaders, the finders and the query
// builders. Rows are written with plain SQL, so these tests do not depend on saving.
#include "dbconnection.h"
#include "dbconnectionpool.h"
#include "dbstatement.h"
#include "dbtestsupport.h"
#include "hintentregistry.h"

#include <sqlite3.h>

#include <functional>
#include <iterator>
#include <memory>

using ConnectionPtr = QSharedPointer<CDBConnection>;

// CDbNode: an active record whose list member holds objects of its own class, so that link
// rows can form chains and cycles.
class CDbNode : public CHIntentInheritor
{
    VEK_HINTENT_DATA_CLASS(CDbNode)
public:
    CDbNode()
    {
        // The class name doubles as the table name, and the link rows of a node go to
        // CDbNode_polymorphic.
        setClassName(QStringLiteral("CDbNode"));
        setString(QStringLiteral("label"), "");
        setHIntentList(QStringLiteral("children"), HIntentList(), true);
        enableActiveRecord();
    }
};

namespace {

// Registration happens during static initialization, before a test runs, so SetUp() can ask for
// the prototype by name and a link row can name CDbNode as its child type.
const CHIntentRegistrar<CDbNode> s_registerNode(QStringLiteral("CDbNode"));

// Records the text of every statement that runs on the pool's connections.
class StatementRecorder
{
public:
    StatementRecorder()
    {
        CDBConnectionPool &pool = CDBConnectionPool::instance();
        QList<ConnectionPtr> connections;
        // Every connection the pool would hand out, and one more when it holds none.
        do
            connections.append(pool.getConnection());
        while (pool.freeConnectionCount() > 0);
        for (const ConnectionPtr &connection : qAsConst(connections)) {
            // SQLITE_TRACE_STMT calls back when a prepared statement starts to run. The recorder's
            // own address is the context, so the object must stay where it is until the destructor
            // has removed the callback.
            sqlite3_trace_v2(connection->handle(), SQLITE_TRACE_STMT, &StatementRecorder::trace, this);
            // The shared pointer keeps the connection object alive until the destructor, even if
            // the pool lets go of it in the meantime.
            m_traced.append(connection);
        }
        // Released only after the loop above has taken them all. Giving one back earlier would
        // keep the free count above zero and let the pool hand the same connection out again.
        for (const ConnectionPtr &connection : qAsConst(connections))
            pool.releaseConnection(connection);
    }
    // The connections go on living in the pool after the recorder is gone, so a callback left on
    // them would write to a destroyed object.
    ~StatementRecorder()
    {
        for (const ConnectionPtr &connection : qAsConst(m_traced)) {
            // A connection closed since the constructor has no handle and so nothing to remove the
            // callback from.
            if (connection->handle())
                sqlite3_trace_v2(connection->handle(), 0, nullptr, nullptr);
        }
    }

    // The statements run so far, without the pool's own housekeeping.
    QStringList statements() const
    {
        QStringList texts;
        for (const QString &text : m_texts) {
            // BEGIN and COMMIT do stay in the list; the transaction test at the end depends on
            // seeing them.
            if (!text.startsWith(QLatin1String("PRAGMA")))
                texts.append(text);
        }
        return texts;
    }
    void clear() { m_texts.clear(); }

private:
    // Static because SQLite takes a plain function pointer; the recorder comes back through the
    // context argument.
    static int trace(unsigned, void *context, void *statement, void *)
    {
        auto *self = static_cast<StatementRecorder *>(context);
        // sqlite3_sql() gives the text as it was prepared, so a bound parameter still shows as a
        // question mark. The text belongs to the statement and is copied into a QString here.
        self->m_texts.append(QString::fromUtf8(sqlite3_sql(static_cast<sqlite3_stmt *>(statement))));
        return 0;
    }

    QList<ConnectionPtr> m_traced;
    QStringList m_texts;
};

QString num(int value)
{
    return QString::number(value);
}

} // namespace

// Tests write rows through raw, a connection of their own outside the pool, and read them back
// through CHIntent, which uses the pool. StatementRecorder traces the pool's connections, so the
// inserts made here do not show up among the recorded statements.
class DbLoadTest : public DbTest
{
protected:
    void SetUp() override
    {
        DbTest::SetUp();
        initializePool();
        // CDbNote gets no table here. The tests of a failing count and of a child that cannot be
        // loaded rely on that.
        for (const char *name : {"CDbWidget", "CDbPart", "CDbNode"})
            ASSERT_TRUE(CHIntent::registeredPrototype(QString::fromLatin1(name))->createTable()) << name;
        raw = std::make_unique<RawDb>(dbPath);
    }
    void TearDown() override
    {
        // The plain connection closes before the base class takes its fixture down.
        raw.reset();
        DbTest::TearDown();
    }

    // A widget row with the given column values (SQL literals), its id returned.
    int insertWidget(const QString &name, const QStringList &columns = {}, const QStringList &values = {})
    {
        // Columns and values pair up by position, and only the name is quoted here; the other
        // values go in as they are. With "w", count_h_LONGLONG and 7 the statement is INSERT INTO
        // CDbWidget (name_h_STRING,count_h_LONGLONG) VALUES ('w',7).
        QStringList allColumns{QStringLiteral("name_h_STRING")};
        QStringList allValues{CHIntent::sqlStringLiteral(name)};
        allColumns += columns;
        allValues += values;
        // Passing both texts to one arg() call fills the markers in a single pass, so a percent
        // sign inside a value is not taken for a marker.
        raw->exec(QStringLiteral("INSERT INTO CDbWidget (%1) VALUES (%2)").arg(allColumns.join(','), allValues.join(',')));
        // SQLite keeps the last rowid per connection, so it has to be asked of the handle that did
        // the insert. The loaders report the same number as h_id.
        return int(sqlite3_last_insert_rowid(raw->handle()));
    }
    // Columns and values are ready SQL text: the caller writes the quotes itself or uses
    // sqlStringLiteral().
    int insertRow(const QString &table, const QString &columns, const QString &values)
    {
        raw->exec(QStringLiteral("INSERT INTO %1 (%2) VALUES (%3)").arg(table, columns, values));
        return int(sqlite3_last_insert_rowid(raw->handle()));
    }
    // Adds one row to the parent class's link table. The row carries the child's class and the
    // member that holds it, so one table serves single children and list children alike. The order
    // of the calls matters, because list children come back in the order of their link rows.
    void link(const QString &parentClass, int parentId, int childId, const QString &childType,
              const QString &childName)
    {
        // The ids are filled in first, since digits cannot bring in a new marker. The two texts
        // follow together in one call, which leaves a percent sign in them untouched.
        insertRow(parentClass + "_polymorphic", "parent_id,child_id,child_type,child_name",
                  QStringLiteral("%1,%2,%3,%4")
                      .arg(parentId)
                      .arg(childId)
                      .arg(CHIntent::sqlStringLiteral(childType), CHIntent::sqlStringLiteral(childName)));
    }
    // The children column is left as an empty text; a node's children come from its link rows,
    // which a test adds with link().
    int insertNode(const QString &label)
    {
        return insertRow("CDbNode", "label_h_STRING,children_h_HINTENTLIST", CHIntent::sqlStringLiteral(label) + ",''");
    }

    std::unique_ptr<RawDb> raw;
};

// ---- Query builders -------------------------------------------------------------------------

TEST_F(DbLoadTest, IdQueryComparesOneColumnWithAStringLiteralAndEndsWithABlankAfterTheLimit)
{
    const HSharedPtr widget = CHIntent::registeredPrototype("CDbWidget");
    // A column name is the member name plus a tag for its kind, so name becomes name_h_STRING.
    // After the value come offset, limit, order member and the ascending flag; the last flag adds
    // the two attachable columns to the result.
    EXPECT_EQ(widget->buildIdQuery("name", "autostage", 0, 1, "h_id", true, false),
              "SELECT h_id_h_LONGLONG FROM \"CDbWidget\" WHERE \"name_h_STRING\"='autostage'"
              " ORDER BY \"h_id_h_LONGLONG\" ASC LIMIT 1 ");
    // The value is written as a quoted text even for a number column, with the quote inside it
    // doubled. An offset of 10 goes before the limit, while the offset of 0 above is left out
    // altogether.
    EXPECT_EQ(widget->buildIdQuery("count", "it's", 10, 5, "ratio", false, true),
              "SELECT h_id_h_LONGLONG,attachable_type_h_STRING,attachable_id_h_LONGLONG FROM \"CDbWidget\""
              " WHERE \"count_h_LONGLONG\"='it''s' ORDER BY \"ratio_h_DOUBLE\" DESC LIMIT 10 , 5");
    // An unknown member gives no query at all, where dropping the condition would select every
    // row.
    EXPECT_EQ(widget->buildIdQuery("missing", "x", 0, 1, "h_id", true, false), "");
}

TEST_F(DbLoadTest, MemberQueryLeavesOutEmptyValuesAndUnknownMembers)
{
    const HSharedPtr widget = CHIntent::registeredPrototype("CDbWidget");
    // The value of count is empty and missing is not a member, so two of the four conditions
    // remain, joined by AND. An empty order member sorts by h_id. The doubled blanks are part of
    // the text compared.
    EXPECT_EQ(widget->buildMemberQuery({"name", "count", "missing", "ratio"}, {"a", "", "b", "0.5"}, 0, 2, "", true,
                                       false),
              "SELECT h_id_h_LONGLONG FROM \"CDbWidget\" WHERE  \"name_h_STRING\"='a'  AND  \"ratio_h_DOUBLE\"='0.5' "
              " ORDER BY \"h_id_h_LONGLONG\" ASC LIMIT 2 ");
    struct Refused
    {
        QStringList members;
        QStringList values;
    };
    // Lists of unequal length cannot be paired, and the other three cases leave no condition to
    // write. The result is an empty text instead of a SELECT without WHERE, which would match
    // every row.
    const Refused refused[] = {
        {{"name", "count"}, {"x"}},
        {{}, {}},
        {{"name", "count"}, {"", ""}},
        {{"missing"}, {"x"}},
    };
    for (const Refused &r : refused)
        EXPECT_EQ(widget->buildMemberQuery(r.members, r.values, 0, 1, "h_id", true, false), "") << r.members.join(QLatin1Char(',')).toStdString();
}

TEST_F(DbLoadTest, OrderClauseFallsBackToTheIdForAnUnknownMember)
{
    const HSharedPtr widget = CHIntent::registeredPrototype("CDbWidget");
    // The clause takes its member by reference and writes back the one it really used, so the
    // caller's variable changes from missing to h_id. An empty name falls back in the same way,
    // and a known one is left alone.
    QString orderBy = "missing";
    EXPECT_EQ(widget->orderByClause(orderBy, false), " ORDER BY \"h_id_h_LONGLONG\" DESC");
    EXPECT_EQ(orderBy, "h_id");
    orderBy.clear();
    EXPECT_EQ(widget->orderByClause(orderBy, true), " ORDER BY \"h_id_h_LONGLONG\" ASC");
    EXPECT_EQ(orderBy, "h_id");
    orderBy = "count";
    EXPECT_EQ(widget->orderByClause(orderBy, true), " ORDER BY \"count_h_LONGLONG\" ASC");
    EXPECT_EQ(orderBy, "count");
}

TEST_F(DbLoadTest, FindAllRunsItsSelectWithTwoBlanksBeforeOrderAndTheOffsetFirst)
{
    // Counts fall while ids rise, from 100 for w0 to 81 for w19, so sorting by count gives another
    // order than sorting by id.
    for (int i = 0; i < 20; ++i)
        insertWidget("w" + num(i), {"count_h_LONGLONG"}, {num(100 - i)});
    StatementRecorder recorder;
    bool ok = false;
    HIntentList found = CHIntent::findAll("CDbWidget", &ok, 0, 5, "", true);
    ASSERT_TRUE(ok);
    ASSERT_EQ(found.size(), 5);
    // The id select runs before the rows are read and is therefore the first text recorded.
    // value(0) yields an empty string if nothing was recorded, so the comparison fails instead of
    // reading out of range.
    EXPECT_EQ(recorder.statements().value(0),
              "SELECT h_id_h_LONGLONG FROM \"CDbWidget\"  ORDER BY \"h_id_h_LONGLONG\" ASC LIMIT 5");
    EXPECT_EQ(found.first()->getString("name"), "w0");

    recorder.clear();
    // Ascending by count starts at w19 with 81. The offset of 10 skips w19 to w10, and the next
    // five are w9 with 91 up to w5 with 95.
    found = CHIntent::findAll("CDbWidget", &ok, 10, 5, "count", true);
    ASSERT_TRUE(ok);
    EXPECT_EQ(recorder.statements().value(0),
              "SELECT h_id_h_LONGLONG FROM \"CDbWidget\"  ORDER BY \"count_h_LONGLONG\" ASC LIMIT 10, 5");
    QStringList names;
    for (const HSharedPtr &object : qAsConst(found))
        names.append(object->getString("name"));
    EXPECT_EQ(names, (QStringList{"w9", "w8", "w7", "w6", "w5"}));

    // The row read and the link read take the id as a bound parameter.
    EXPECT_TRUE(recorder.statements().contains("SELECT * FROM \"CDbWidget\" WHERE h_id_h_LONGLONG = ?"));
}

// ---- Reading rows ---------------------------------------------------------------------------

TEST_F(DbLoadTest, ColumnsReadBackByTheirTags)
{
    // Both extra columns stay in the table for the whole test and are null in the rows of the
    // cases that do not fill them.
    ASSERT_TRUE(raw->exec("ALTER TABLE CDbWidget ADD COLUMN gone_h_STRING TEXT"));
    ASSERT_TRUE(raw->exec("ALTER TABLE CDbWidget ADD COLUMN untagged TEXT"));
    struct Case
    {
        const char *column;
        // SQL text, so strings bring their own quotes and numbers go in bare.
        const char *stored;
        // Checks the loaded object.
        std::function<void(const HSharedPtr &)> check;
    };
    // A flag is true for the exact text TRUE and false for true in small letters. Lists are split
    // at |$|, and an item that is no number becomes zero: 7|$|x|$|-2 reads as 7, 0, -2. In a list
    // of flags any number but zero counts as true, as the 5 shows. 8589934592 does not fit in 32
    // bits, so a read through int would lose it.
    const Case cases[] = {
        {"enabled_h_BOOL", "'TRUE'", [](const HSharedPtr &o) { EXPECT_TRUE(o->getBool("enabled")); }},
        {"enabled_h_BOOL", "'true'", [](const HSharedPtr &o) { EXPECT_FALSE(o->getBool("enabled")); }},
        {"flags_h_BOOLLIST", "'1|$|0|$|5'",
         [](const HSharedPtr &o) { EXPECT_EQ(o->getBoolList("flags"), (BoolList{true, false, true})); }},
        {"tags_h_STRINGLIST", "'a|$||$|b'",
         [](const HSharedPtr &o) { EXPECT_EQ(o->getStringList("tags"), (QStringList{"a", "", "b"})); }},
        {"tags_h_STRINGLIST", "''", [](const HSharedPtr &o) {
             // Splitting an empty text would give one empty item. The member must come back as a
             // list without items, and still be reported as ok.
             bool ok = false;
             EXPECT_EQ(o->getStringList("tags", &ok), QStringList());
             EXPECT_TRUE(ok);
         }},
        {"sizes_h_INTLIST", "'7|$|x|$|-2'",
         [](const HSharedPtr &o) { EXPECT_EQ(o->getIntList("sizes"), (IntList{7, 0, -2})); }},
        {"weights_h_DOUBLELIST", "'1.5|$|y'",
         [](const HSharedPtr &o) { EXPECT_EQ(o->getDoubleList("weights"), (DoubleList{1.5, 0.0})); }},
        {"count_h_LONGLONG", "8589934592",
         [](const HSharedPtr &o) { EXPECT_EQ(o->getLongLong("count"), 8589934592LL); }},
        {"ratio_h_DOUBLE", "2.25", [](const HSharedPtr &o) { EXPECT_DOUBLE_EQ(o->getDouble("ratio"), 2.25); }},
        // Columns for members the class no longer has, or without a tag, are skipped.
        {"gone_h_STRING", "'old'", [](const HSharedPtr &o) { EXPECT_FALSE(o->hasMember("gone")); }},
        {"untagged", "'old'", [](const HSharedPtr &o) { EXPECT_FALSE(o->hasMember("untagged")); }},
        // An HINTENT column naming an unregistered class keeps the default child.
        {"part_h_HINTENT", "'CNoSuchClass'", [](const HSharedPtr &o) {
             // ASSERT_TRUE returns from the lambda alone, which keeps the next line from using a
             // null child; the loop over the cases goes on.
             ASSERT_TRUE(o->getHIntent("part"));
             EXPECT_EQ(o->getHIntent("part")->className(), "CDbPart");
         }},
    };
    int n = 0;
    for (const Case &c : cases) {
        // The names case0, case1 and so on are unique, so the finder can match just the row
        // written for this case.
        const QString name = "case" + num(n++);
        insertWidget(name, {c.column}, {c.stored});
        bool ok = false;
        const HSharedPtr loaded = CHIntent::findByMember("CDbWidget", &ok, "name", name);
        SCOPED_TRACE(std::string(c.column) + " = " + c.stored);
        EXPECT_TRUE(ok);
        ASSERT_TRUE(loaded);
        EXPECT_EQ(loaded->className(), "CDbWidget");
        c.check(loaded);
    }
}

TEST_F(DbLoadTest, ColumnOfAnotherKindLeavesTheMemberAlone)
{
    // A LONGLONG member with a STRING column of the same name (the member was retyped).
    ASSERT_TRUE(raw->exec("ALTER TABLE CDbWidget ADD COLUMN count_h_STRING TEXT"));
    // Both columns lead to the member count. The text column's tag does not fit the member's kind,
    // so its value is passed over whatever the order of the columns, and 9 stays.
    insertWidget("w", {"count_h_LONGLONG", "count_h_STRING"}, {"9", "'text'"});
    bool ok = false;
    const HSharedPtr loaded = CHIntent::findByMember("CDbWidget", &ok, "name", "w");
    ASSERT_TRUE(loaded);
    EXPECT_EQ(loaded->getLongLong("count"), 9);
    EXPECT_EQ(loaded->memberKind("count"), HIntentMemberType::LONGLONG);
}

TEST_F(DbLoadTest, AMissingRowLeavesTheObjectAsItWas)
{
    const HSharedPtr widget = CHIntent::createSharedObject("CDbWidget", false);
    widget->setInt("h_id", 42);
    const QSharedPointer<CDBConnection> connection = CDBConnectionPool::instance().getConnection();
    // The tables are empty, so no row has the id 42 and the read reports 0. The connection is
    // borrowed by the caller, who also has to release it.
    EXPECT_EQ(widget->readRow(connection), 0);
    CDBConnectionPool::instance().releaseConnection(connection);
    EXPECT_EQ(widget->getString("name"), "widget");

    // The loader does not look at the read: the target comes back, ok.
    bool ok = false;
    const HSharedPtr target = CHIntent::createSharedObject("CDbWidget", false);
    // The query's one value serves as the id to load. The loader puts 42 into h_id before looking
    // for the row, so the target keeps that id along with its old name.
    EXPECT_EQ(CHIntent::loadFromQuery(target, "SELECT 42", &ok), target);
    EXPECT_TRUE(ok);
    EXPECT_EQ(target->getLongLong("h_id"), 42);
    EXPECT_EQ(target->getString("name"), "widget");
}

// ---- ok flags and refusals ------------------------------------------------------------------

TEST_F(DbLoadTest, OkTellsAFailedStatementFromOneWithoutRows)
{
    // A null result alone does not say why nothing came back; ok does. Before each of the first
    // four calls ok is set to the opposite of what is expected, so a loader that forgot to write
    // it would fail the test.
    bool ok = false;
    const HSharedPtr target = CHIntent::createSharedObject("CDbWidget", false);
    EXPECT_FALSE(CHIntent::loadFromQuery(target, "SELECT h_id_h_LONGLONG FROM CDbWidget", &ok));
    EXPECT_TRUE(ok);

    ok = true;
    captureStdout();
    EXPECT_FALSE(CHIntent::loadFromQuery(target, "SELECT h_id_h_LONGLONG FROM NoTable", &ok));
    EXPECT_NE(capturedStdout().find("no such table"), std::string::npos);
    EXPECT_FALSE(ok);

    ok = true;
    captureStdout();
    EXPECT_TRUE(CHIntent::loadListFromQuery("SELECT nothing FROM NoTable", "CDbWidget", &ok).isEmpty());
    capturedStdout();
    EXPECT_FALSE(ok);

    ok = false;
    EXPECT_TRUE(CHIntent::findAll("CDbWidget", &ok, 0, 10, "h_id", true).isEmpty());
    EXPECT_TRUE(ok);
    EXPECT_FALSE(CHIntent::findFirst("CDbWidget", &ok));
    EXPECT_TRUE(ok);
}

TEST_F(DbLoadTest, RefusedFindersRunNoStatement)
{
    // With a row in the table, a finder that merely dropped its bad argument would find something
    // and be noticed.
    insertWidget("w");
    StatementRecorder recorder;
    struct Case
    {
        const char *what;
        std::function<bool(bool *ok)> call; // true when something was found
    };
    const Case cases[] = {
        {"empty value", [](bool *ok) { return !CHIntent::findByMember("CDbWidget", ok, "name", "").isNull(); }},
        {"empty member", [](bool *ok) { return !CHIntent::findByMember("CDbWidget", ok, "", "w").isNull(); }},
        {"unregistered", [](bool *ok) { return !CHIntent::findByMember("CNoSuchClass", ok, "name", "w").isNull(); }},
        {"unknown member", [](bool *ok) { return !CHIntent::findByMember("CDbWidget", ok, "missing", "w").isNull(); }},
        {"unequal lists",
         [](bool *ok) { return !CHIntent::findByMembers("CDbWidget", ok, {"name", "count"}, {"w"}).isNull(); }},
        {"all values empty",
         [](bool *ok) { return !CHIntent::findAllByMembers("CDbWidget", ok, {"name"}, {""}, 0, 5, "", true).isEmpty(); }},
        {"list empty value",
         [](bool *ok) { return !CHIntent::findAllByMember("CDbWidget", ok, "name", "", 0, 5, "", true).isEmpty(); }},
        {"findAll unregistered",
         [](bool *ok) { return !CHIntent::findAll("CNoSuchClass", ok, 0, 5, "", true).isEmpty(); }},
        {"exists empty value", [](bool *ok) { return CHIntent::exists("CDbWidget", ok, "name", ""); }},
        {"exists unequal", [](bool *ok) { return CHIntent::exists("CDbWidget", ok, QStringList{"name"}, {}); }},
    };
    for (const Case &c : cases) {
        // Starts as true, so the refusal itself has to clear it.
        bool ok = true;
        EXPECT_FALSE(c.call(&ok)) << c.what;
        EXPECT_FALSE(ok) << c.what;
    }
    // count() has no ok flag and reports a refusal as -1, which cannot be mistaken for the 0 of an
    // empty table.
    EXPECT_EQ(CHIntent::count("CNoSuchClass"), -1);
    EXPECT_EQ(CHIntent::count(""), -1);
    // Checked once at the end, which covers the finders in the table as well as the two counts.
    EXPECT_EQ(recorder.statements(), QStringList());
}

// ---- Finders --------------------------------------------------------------------------------

TEST_F(DbLoadTest, FindersMatchValuesAsTextAndTakeTheLowestId)
{
    // The rows get the ids 1 to 3. All share the count 7, and the ratio 0.25 is given to the
    // second alone.
    insertWidget("first", {"count_h_LONGLONG"}, {"7"});
    insertWidget("O'Brien", {"count_h_LONGLONG", "ratio_h_DOUBLE"}, {"7", "0.25"});
    insertWidget("third", {"count_h_LONGLONG"}, {"7"});

    bool ok = false;
    HSharedPtr found = CHIntent::findByMember("CDbWidget", &ok, "name", "O'Brien");
    ASSERT_TRUE(found);
    EXPECT_TRUE(ok);
    EXPECT_EQ(found->getLongLong("h_id"), 2);
    EXPECT_DOUBLE_EQ(found->getDouble("ratio"), 0.25);

    // A value cannot widen the comparison.
    EXPECT_FALSE(CHIntent::findByMember("CDbWidget", &ok, "name", "x' OR '1'='1"));
    // The quotes in the value are doubled, so the whole text is compared as one name and matches
    // no row. That is a query that worked, hence ok is true.
    EXPECT_TRUE(ok);
    EXPECT_FALSE(CHIntent::exists("CDbWidget", &ok, "name", "x' OR '1'='1"));
    EXPECT_TRUE(ok);

    // The value is sent as the text '7' and still matches the number in the column. All three rows
    // fit, and the lowest id wins.
    found = CHIntent::findByMember("CDbWidget", &ok, "count", "7");
    ASSERT_TRUE(found);
    EXPECT_EQ(found->getString("name"), "first");
    found = CHIntent::findByMembers("CDbWidget", &ok, {"count", "name"}, {"7", "third"});
    ASSERT_TRUE(found);
    EXPECT_EQ(found->getLongLong("h_id"), 3);

    // Descending by id the matches are third, O'Brien and first. The offset of 1 skips third, and
    // the limit of 5 is not reached.
    const HIntentList all = CHIntent::findAllByMember("CDbWidget", &ok, "count", "7", 1, 5, "h_id", false);
    ASSERT_EQ(all.size(), 2);
    EXPECT_EQ(all.at(0)->getString("name"), "O'Brien");
    EXPECT_EQ(all.at(1)->getString("name"), "first");
    EXPECT_EQ(CHIntent::findAllByMembers("CDbWidget", &ok, {"count", "ratio"}, {"7", "0.25"}, 0, 5, "", true).size(), 1);

    EXPECT_TRUE(CHIntent::exists("CDbWidget", &ok, "name", "O'Brien"));
    EXPECT_TRUE(ok);
    EXPECT_TRUE(CHIntent::exists("CDbWidget", &ok, QStringList{"name", "count"}, QStringList{"third", "7"}));
    EXPECT_FALSE(CHIntent::exists("CDbWidget", &ok, QStringList{"name", "count"}, QStringList{"third", "8"}));
    EXPECT_EQ(CHIntent::count("CDbWidget"), 3);
    EXPECT_EQ(CHIntent::count("CDbPart"), 0);
    EXPECT_EQ(CHIntent::findFirst("CDbWidget", &ok)->getString("name"), "first");
}

TEST_F(DbLoadTest, CountOfAClassWithoutTableFails)
{
    // Unlike an unregistered class, CDbNote gets as far as running its statement, so SQLite's
    // message is printed before -1 comes back.
    captureStdout();
    EXPECT_EQ(CHIntent::count("CDbNote"), -1);
    EXPECT_NE(capturedStdout().find("no such table"), std::string::npos);
}

// ---- Children -------------------------------------------------------------------------------

TEST_F(DbLoadTest, ChildrenComeBackFromTheLinkRowsInTheirOrder)
{
    // The parts get the ids 1 to 4 in this order, whatever their variable names suggest. The list
    // is linked as 4, 3, 2 below, so sorting by child id would give nine, three, seven instead of
    // the expected seven, three, nine.
    const int part = insertRow("CDbPart", "label_h_STRING", "'single'");
    const int p9 = insertRow("CDbPart", "label_h_STRING", "'nine'");
    const int p3 = insertRow("CDbPart", "label_h_STRING", "'three'");
    const int p7 = insertRow("CDbPart", "label_h_STRING", "'seven'");
    const int w = insertWidget("w", {"part_h_HINTENT", "parts_h_HINTENTLIST"}, {"'CDbPart'", "'CDbPart'"});
    // Link rows in an order that is neither the child ids' nor the hash's.
    link("CDbWidget", w, p7, "CDbPart", "parts");
    link("CDbWidget", w, part, "CDbPart", "part");
    link("CDbWidget", w, p3, "CDbPart", "parts");
    link("CDbWidget", w, p9, "CDbPart", "parts");
    // Ignored: child id 0, no class, no member, and a member the widget does not have.
    link("CDbWidget", w, 0, "CDbPart", "parts");
    link("CDbWidget", w, p3, "", "parts");
    link("CDbWidget", w, p3, "CDbPart", "");
    link("CDbWidget", w, p3, "CDbPart", "others");

    // The second round loads the same widget again, so anything the first load left behind that
    // changes the result would show.
    for (int round = 0; round < 2; ++round) {
        bool ok = false;
        const HSharedPtr loaded = CHIntent::findByMember("CDbWidget", &ok, "name", "w");
        ASSERT_TRUE(loaded);
        const HSharedPtr single = loaded->getHIntent("part");
        ASSERT_TRUE(single);
        EXPECT_EQ(single->getString("label"), "single");
        EXPECT_EQ(single->getLongLong("h_id"), part);
        // The child must point back to the object just loaded, not to the prototype or a template
        // it was made from.
        EXPECT_EQ(single->parent(), loaded.data());
        QStringList labels;
        for (const HSharedPtr &child : loaded->getHIntentList("parts")) {
            labels.append(child->getString("label"));
            EXPECT_EQ(child->parent(), loaded.data());
        }
        EXPECT_EQ(labels, (QStringList{"seven", "three", "nine"}));
    }
}

TEST_F(DbLoadTest, ObjectsWithoutChildMembersHaveNoLinkRowsRead)
{
    const int p1 = insertRow("CDbPart", "label_h_STRING", "'one'");
    const int p2 = insertRow("CDbPart", "label_h_STRING", "'two'");
    const int w = insertWidget("w", {"part_h_HINTENT", "parts_h_HINTENTLIST"}, {"'CDbPart'", "'CDbPart'"});
    link("CDbWidget", w, p1, "CDbPart", "part");
    link("CDbWidget", w, p2, "CDbPart", "parts");
    // A part holds no child member: what its link table names cannot become a child of it.
    link("CDbPart", p1, p2, "CDbPart", "label");
    link("CDbPart", p2, p1, "CDbPart", "parts");

    StatementRecorder recorder;
    bool ok = false;
    const HIntentList found = CHIntent::findAll("CDbWidget", &ok, 0, 10, "", true);
    ASSERT_TRUE(ok);
    ASSERT_EQ(found.size(), 1);
    const HSharedPtr single = found.first()->getHIntent("part");
    ASSERT_TRUE(single);
    EXPECT_EQ(single->getString("label"), "one");
    // The link row above names label, which is a text member of the part. Equal member names show
    // that it neither replaced that member nor added one.
    EXPECT_EQ(single->memberNames(), CHIntent::registeredPrototype("CDbPart")->memberNames());
    const HIntentList parts = found.first()->getHIntentList("parts");
    ASSERT_EQ(parts.size(), 1);
    EXPECT_EQ(parts.first()->getString("label"), "two");
    EXPECT_EQ(parts.first()->memberNames(), CHIntent::registeredPrototype("CDbPart")->memberNames());

    const QStringList statements = recorder.statements();
    // One select covers both members of the one widget. CDbPart has no member that could hold a
    // child, so its link table is not asked at all, although it holds rows for both parts.
    EXPECT_EQ(statements.filter("CDbWidget_polymorphic").size(), 1) << statements.join('\n').toStdString();
    EXPECT_TRUE(statements.filter("CDbPart_polymorphic").isEmpty()) << statements.join('\n').toStdString();
}

// A child member whose column is gone from the table, or holds another kind there (a table
// of another release): the object still holds the member, so its link rows are read and its
// children come back.
TEST_F(DbLoadTest, ChildrenComeBackWhenTheirColumnIsGoneOrOfAnotherKind)
{
    ASSERT_TRUE(raw->exec("ALTER TABLE CDbNode DROP COLUMN children_h_HINTENTLIST"));
    const struct
    {
        const char *table;
        const char *root;
        const char *columns;
        const char *values;
    } cases[] = {
        {"the column gone", "root without", "label_h_STRING", "'root without'"},
        {"a text column in its place", "root with text", "label_h_STRING,children_h_STRING", "'root with text','x'"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.table);
        // The first case needs the table without any children column, so the text column is added
        // when the second case starts. The cases depend on this order.
        if (std::string(c.table) != "the column gone") {
            ASSERT_TRUE(raw->exec("ALTER TABLE CDbNode ADD COLUMN children_h_STRING TEXT"));
        }
        const int root = insertRow("CDbNode", c.columns, c.values);
        const int child = insertRow("CDbNode", "label_h_STRING", "'child'");
        link("CDbNode", root, child, "CDbNode", "children");
        bool ok = false;
        const HSharedPtr loaded = CHIntent::findByMember("CDbNode", &ok, "label", c.root);
        ASSERT_TRUE(ok);
        ASSERT_TRUE(loaded);
        // The member's kind comes from the class, not from the table, and that is what lets the
        // link rows be read.
        EXPECT_EQ(loaded->memberKind("children"), HIntentMemberType::HINTENTLIST);
        const HIntentList children = loaded->getHIntentList("children");
        ASSERT_EQ(children.size(), 1);
        EXPECT_EQ(children.first()->getString("label"), "child");
        // The same through a list finder, whose loader reads every tree with one template.
        const HIntentList all = CHIntent::findAll("CDbNode", &ok, 0, 100, "h_id", true);
        ASSERT_TRUE(ok);
        // The table also holds the child nodes and, in the second round, the root of the first
        // case with a child of its own. The label picks out the one root meant here.
        int withChild = 0;
        for (const HSharedPtr &node : all)
            withChild += node->getString("label") == c.root && node->getHIntentList("children").size() == 1 ? 1 : 0;
        EXPECT_EQ(withChild, 1);
    }
}

TEST_F(DbLoadTest, TextsOfConsecutiveRowsReadBackExactly)
{
    // Each row's texts against the row before: the same, the same length with one character
    // changed at the end, the start or the middle, other UTF-8 of the same byte length, empty.
    struct Case
    {
        // UTF-8 bytes. The literals below are split before a final f, because f is a hex digit and
        // would otherwise be read as part of the escape.
        const char *name;
        // The flag texts change along with the names. TRUEX and TRU show that the whole text is
        // compared, not just its beginning or a shared length.
        const char *enabled;
        bool expected;
    };
    // The order of the cases is the test. Each name but the empty one is four bytes long, so
    // comparing lengths cannot tell neighbours apart: samf differs from same in its last byte,
    // famf from samf in its first, fbmf from famf in the second. The two accented letters differ
    // in their second byte alone.
    const Case cases[] = {
        {"same", "TRUE", true},
        {"same", "TRUE", true},
        {"samf", "TRUEX", false},
        {"famf", "TRU", false},
        {"fbmf", "true", false},
        {"f\xc3\xa4" "f", "TRUE", true},
        {"f\xc3\xa5" "f", "FALSE", false},
        {"fa\xc3\xa5", "TRUE", true},
        {"", "", false},
        {"same", "TRUE", true},
        {"same", "TRUE", true},
    };
    // The texts as part labels, the flags in widgets (whose names are unique).
    int row = 0;
    for (const Case &c : cases) {
        insertRow("CDbPart", "label_h_STRING", CHIntent::sqlStringLiteral(QString::fromUtf8(c.name)));
        insertWidget("w" + num(row++), {"enabled_h_BOOL"}, {CHIntent::sqlStringLiteral(QString::fromUtf8(c.enabled))});
    }
    bool ok = false;
    // An empty order member sorts by id, which is the order of the inserts, so item i of either
    // list belongs to case i.
    const HIntentList parts = CHIntent::findAll("CDbPart", &ok, 0, 100, "", true);
    ASSERT_TRUE(ok);
    const HIntentList widgets = CHIntent::findAll("CDbWidget", &ok, 0, 100, "", true);
    ASSERT_TRUE(ok);
    // Both sizes must match before the loop uses one index for the two lists and the cases.
    ASSERT_EQ(parts.size(), int(std::size(cases)));
    ASSERT_EQ(widgets.size(), int(std::size(cases)));
    for (int i = 0; i < parts.size(); ++i) {
        const Case &c = cases[i];
        EXPECT_EQ(parts.at(i)->getString("label"), QString::fromUtf8(c.name)) << i;
        // An empty text in the row must come back as an empty string, not as a null one.
        EXPECT_FALSE(parts.at(i)->getString("label").isNull()) << i;
        EXPECT_EQ(widgets.at(i)->getBool("enabled"), c.expected) << i;
    }
}

TEST_F(DbLoadTest, LinkMapKeepsEveryRowOfAChild)
{
    StatementRecorder recorder;
    // Borrowed after the recorder was made, because the recorder puts its callback on the
    // connections that are free in the pool at that time.
    const QSharedPointer<CDBConnection> connection = CDBConnectionPool::instance().getConnection();
    const HSharedPtr widget = CHIntent::registeredPrototype("CDbWidget");
    // The blanks around the class and the member name are trimmed on reading, so this row yields
    // CDbPart_h_parts.
    link("CDbWidget", 1, 5, "  CDbPart", "parts  ");
    link("CDbWidget", 1, 5, "CDbPart", "part");
    link("CDbWidget", 1, 6, "CDbPart", "parts");
    link("CDbWidget", 2, 7, "CDbPart", "parts");

    CHIntent::ChildLinkMap links = widget->loadChildLinks(connection, "", "CDbWidget", 1);
    // Three entries for parent 1: two under child 5 and one under child 6. The row of parent 2 is
    // left out.
    EXPECT_EQ(links.size(), 3);
    QStringList five = links.values(5);
    // Sorted because the order of several values under one key is not what is tested here.
    five.sort();
    EXPECT_EQ(five, (QStringList{"CDbPart_h_part", "CDbPart_h_parts"}));
    EXPECT_EQ(links.values(6), QStringList{"CDbPart_h_parts"});

    // A member name narrows the result to an exact match: part does not bring in the rows for
    // parts.
    links = widget->loadChildLinks(connection, "part", "CDbWidget", 1);
    EXPECT_EQ(links.size(), 1);
    EXPECT_EQ(links.value(5), "CDbPart_h_part");

    // One statement for each of the two calls so far; the link() inserts ran on the plain
    // connection and are not counted.
    EXPECT_EQ(recorder.statements().size(), 2);
    recorder.clear();
    // An id of 0 or an empty class name gives an empty map without asking the database.
    EXPECT_TRUE(widget->loadChildLinks(connection, "", "CDbWidget", 0).isEmpty());
    EXPECT_TRUE(widget->loadChildLinks(connection, "", "", 1).isEmpty());
    EXPECT_EQ(recorder.statements(), QStringList());
    CDBConnectionPool::instance().releaseConnection(connection);
}

TEST_F(DbLoadTest, ListChildOfAClassThatCannotBeLoadedStopsTheRead)
{
    const int w = insertWidget("w", {"count_h_LONGLONG", "parts_h_HINTENTLIST"}, {"5", "''"});
    const int p = insertRow("CDbPart", "label_h_STRING", "'kept'");
    // This link comes first, so its child is already in the list when the next row fails.
    link("CDbWidget", w, p, "CDbPart", "parts");
    link("CDbWidget", w, 1, "CDbNote", "parts"); // registered, but without table
    link("CDbWidget", w, 2, "CNoSuchClass", "parts");

    const HSharedPtr widget = CHIntent::createSharedObject("CDbWidget", false);
    widget->setInt("h_id", w);
    const QSharedPointer<CDBConnection> connection = CDBConnectionPool::instance().getConnection();
    captureStdout();
    // The result is 0 just as for a missing row, but here the columns and the first child are
    // already in the object. A caller cannot tell from the return value how much was filled in.
    EXPECT_EQ(widget->readRow(connection), 0);
    EXPECT_NE(capturedStdout().find("CDbNote"), std::string::npos);
    CDBConnectionPool::instance().releaseConnection(connection);
    // What was read before stays.
    EXPECT_EQ(widget->getLongLong("count"), 5);
    ASSERT_EQ(widget->listSize("parts"), 1);
    EXPECT_EQ(widget->getHIntentListAt("parts", 0)->getString("label"), "kept");
}

TEST_F(DbLoadTest, LinkCyclesAndDeepChainsAreNotFollowed)
{
    // 1 -> 2 -> 1, and 3 -> 3.
    const int a = insertNode("a");
    const int b = insertNode("b");
    const int self = insertNode("self");
    link("CDbNode", a, b, "CDbNode", "children");
    link("CDbNode", b, a, "CDbNode", "children");
    link("CDbNode", self, self, "CDbNode", "children");
    // A chain one level deeper than the bound, and one that fits.
    int previous = 0;
    int deepRoot = 0;
    // The comparison includes the bound, so this makes MaxLoadDepth + 1 nodes, each linked below
    // the one before.
    for (int i = 0; i <= CHIntent::MaxLoadDepth; ++i) {
        const int node = insertNode(i == 0 ? "deep" : "deep" + num(i));
        // Row ids start at 1, so 0 stands for no previous node, and the first one becomes the
        // root.
        if (previous)
            link("CDbNode", previous, node, "CDbNode", "children");
        else
            deepRoot = node;
        previous = node;
    }
    previous = 0;
    // One node fewer than above, which makes a chain exactly as deep as the bound allows.
    for (int i = 0; i < CHIntent::MaxLoadDepth; ++i) {
        const int node = insertNode(i == 0 ? "fits" : "fits" + num(i));
        if (previous)
            link("CDbNode", previous, node, "CDbNode", "children");
        previous = node;
    }
    Q_UNUSED(deepRoot);

    captureStdout();
    // From a the links lead through b back to a, and from b through a back to b; self meets itself
    // at once. The whole tree is refused with null and ok false instead of being cut short.
    for (const char *label : {"a", "b", "self", "deep"}) {
        bool ok = true;
        EXPECT_FALSE(CHIntent::findByMember("CDbNode", &ok, "label", label)) << label;
        EXPECT_FALSE(ok) << label;
    }
    bool ok = true;
    // The limit is larger than the 132 nodes, so the bad trees are among those read. One of them
    // is enough to empty the whole list, even though the chain that fits would load.
    EXPECT_TRUE(CHIntent::findAll("CDbNode", &ok, 0, 9999, "", true).isEmpty());
    EXPECT_FALSE(ok);
    const std::string printed = capturedStdout();
    EXPECT_NE(printed.find("linked more than once"), std::string::npos);
    // The bound is spelled out in the expected text, so this line has to change together with
    // MaxLoadDepth.
    EXPECT_NE(printed.find("nest deeper than 64"), std::string::npos);

    const HSharedPtr fits = CHIntent::findByMember("CDbNode", &ok, "label", "fits");
    ASSERT_TRUE(fits);
    EXPECT_TRUE(ok);
    // Counts the root as one and adds one for each step into an only child. The leaf has an empty
    // list and ends the loop, so the result is the number of nodes on the chain.
    int depth = 1;
    for (HSharedPtr node = fits; node->listSize("children") == 1; node = node->getHIntentListAt("children", 0))
        ++depth;
    EXPECT_EQ(depth, CHIntent::MaxLoadDepth);
}

// ---- Objects of one loader call -----------------------------------------------------------------

TEST_F(DbLoadTest, LoadedObjectsHaveTheConstructorsMembersInItsOrderAndChildrenOfTheirOwn)
{
    // A child read from its row, one whose column names no class, one without a column value.
    const int w0 = insertWidget("w0", {"part_h_HINTENT", "count_h_LONGLONG"}, {"'CDbPart'", "7"});
    link("CDbWidget", w0, insertRow("CDbPart", "label_h_STRING", "'read'"), "CDbPart", "part");
    insertWidget("w1", {"part_h_HINTENT"}, {"'CNoSuchClass'"});
    insertWidget("w2");
    bool ok = false;
    const HIntentList found = CHIntent::findAll("CDbWidget", &ok, 0, 10, "h_id", true);
    ASSERT_TRUE(ok);
    ASSERT_EQ(found.size(), 3);

    // Built directly by the constructor, without registry or loader, as the reference for the
    // members and their order.
    const CDbWidget made;
    const HSharedPtr prototype = CHIntent::registeredPrototype("CDbWidget");
    for (const HSharedPtr &widget : found) {
        EXPECT_EQ(widget->memberNames(), made.memberNames()) << widget->getString("name").toStdString();
        const HSharedPtr part = widget->getHIntent("part");
        ASSERT_TRUE(part);
        EXPECT_EQ(part->parent(), widget.data());
        // A child shared with the prototype would let a change to one loaded widget reach every
        // later one.
        EXPECT_NE(part.data(), prototype->getHIntent("part").data());
    }
    // The child a column names is a new object of its class; a child kept is the one the
    // widget's constructor makes.
    EXPECT_EQ(found.at(0)->getHIntent("part")->memberNames(), CDbPart().memberNames());
    EXPECT_EQ(found.at(1)->getHIntent("part")->memberNames(), made.getHIntent("part")->memberNames());
    EXPECT_EQ(found.at(2)->getHIntent("part")->memberNames(), made.getHIntent("part")->memberNames());
    EXPECT_EQ(found.at(0)->getLongLong("count"), 7);
    EXPECT_EQ(found.at(0)->getHIntent("part")->getString("label"), "read");
    // The column of w1 names an unregistered class and there is no link row, so the constructor's
    // child with its empty label stays.
    EXPECT_EQ(found.at(1)->getHIntent("part")->getString("label"), "");
    EXPECT_NE(found.at(1)->getHIntent("part").data(), found.at(2)->getHIntent("part").data());

    // A child kept from the defaults changes in its own object only.
    found.at(1)->getHIntent("part")->setString("label", "changed");
    EXPECT_EQ(found.at(2)->getHIntent("part")->getString("label"), "");
    // A new load after the change must show the empty label again, so the change reached neither
    // the row nor anything the loader copies from.
    const HIntentList again = CHIntent::findAll("CDbWidget", &ok, 0, 10, "h_id", true);
    ASSERT_EQ(again.size(), 3);
    EXPECT_EQ(again.at(1)->getHIntent("part")->getString("label"), "");
    EXPECT_EQ(CDbWidget().getHIntent("part")->getString("label"), "");
    // The first widget was not changed, so two separate loads of it must agree in every value that
    // the JSON holds.
    EXPECT_EQ(again.at(0)->toJSON(), found.at(0)->toJSON());
}

TEST_F(DbLoadTest, AFinderReadsItsTreesInOneReadTransactionAfterItsIdSelect)
{
    for (int i = 0; i < 4; ++i)
        insertWidget("w" + num(i));
    StatementRecorder recorder;
    bool ok = false;
    EXPECT_EQ(CHIntent::findAll("CDbWidget", &ok, 0, 10, "h_id", true).size(), 4);
    EXPECT_TRUE(ok);
    QStringList statements = recorder.statements();
    // The id select, BEGIN and COMMIT are the least that must be there, which also keeps at(1) in
    // range.
    ASSERT_GE(statements.size(), 3);
    EXPECT_TRUE(statements.first().startsWith("SELECT h_id_h_LONGLONG FROM"));
    EXPECT_EQ(statements.at(1), "BEGIN");
    EXPECT_EQ(statements.last(), "COMMIT");
    // One transaction spans all four trees, so their rows and link rows are read from the same
    // state of the database.
    EXPECT_EQ(statements.count("BEGIN"), 1);

    recorder.clear();
    // A finder for a single object follows the same path as the list finder.
    EXPECT_TRUE(CHIntent::findByMember("CDbWidget", &ok, "name", "w2"));
    statements = recorder.statements();
    EXPECT_EQ(statements.count("BEGIN"), 1);
    EXPECT_EQ(statements.last(), "COMMIT");

    // Nothing found: no transaction.
    recorder.clear();
    EXPECT_FALSE(CHIntent::findByMember("CDbWidget", &ok, "name", "none"));
    EXPECT_TRUE(ok);
    // The id select gave no id, so there was no tree to read and no BEGIN was run.
    EXPECT_EQ(recorder.statements().count("BEGIN"), 0);
}
