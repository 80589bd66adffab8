// The query over several classes: the SELECT text it runs, the objects it returns with their
// children, and the fields, aliases, conditions and GROUP BY columns it refuses.
#include "dbconnectionpool.h"
#include "dbsavesupport.h"
#include "hintent.h"
#include "hintentregistry.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

// CDbOddNames: member names that hold the separators of the query's result column names.
class CDbOddNames : public CHIntentInheritor
{
    // The member names below hold "_h_", "___", "h_id" and "_orig_", the same texts that split a
    // result column name such as CDbShelf___crates_h_HINTENTLIST_orig_boxes into class, member or
    // alias, type and original member. Splitting at the wrong occurrence would lose a value in the
    // read-back test.
    VEK_HINTENT_DATA_CLASS(CDbOddNames)
public:
    CDbOddNames()
    {
        setClassName(QStringLiteral("CDbOddNames"));
        setString(QStringLiteral("a_h_b"), "");
        setLongLong(QStringLiteral("x___y"), 0);
        // Begins like the id member, so recognising the id by prefix would take this count for the
        // row's id.
        setLongLong(QStringLiteral("h_id_count"), 0);
        const CDbPart part;
        setHIntentFromPointer(QStringLiteral("kid_orig_x"), &part, true);
        enableActiveRecord();
    }
};

namespace {

// Constructed during static initialisation, before the tests run. The query finds classes by name
// in the registry and refuses an unregistered one with a message.
const CHIntentRegistrar<CDbOddNames> s_registerOddNames(QStringLiteral("CDbOddNames"));

// Sorted so that a comparison does not depend on the order in which the object gives its members.
QStringList sortedMembers(const HSharedPtr &object)
{
    QStringList names = object->memberNames();
    names.sort();
    return names;
}

// Keeps the order of the list. Callers that read rows from a query without a defined order sort
// the result themselves; child lists are compared as they come.
QStringList labels(const HIntentList &objects, const QString &member)
{
    QStringList result;
    for (const HSharedPtr &object : objects)
        result.append(object->getString(member));
    return result;
}

} // namespace

// Starts each test with two saved shelves. "first" has a box whose part is "p1", and the list
// boxes b0 and b1 with one unlabelled part each; "second" has only a box with part "p2". That
// makes 4 boxes and 4 parts, the numbers the row counts below rest on.
class DbQueryTest : public DbSaveTest
{
protected:
    void SetUp() override
    {
        DbSaveTest::SetUp();
        CDbShelf first = makeShelf("first", "p1", 2);
        shelfId = first.save(-1, QString());
        // A fatal failure in SetUp keeps the test body from running, so no test works on a
        // half-filled database.
        ASSERT_GT(shelfId, 0);
        CDbShelf second = makeShelf("second", "p2", 0);
        secondShelfId = second.save(-1, QString());
        ASSERT_GT(secondShelfId, 0);
    }

    // Runs the query and gives the SELECT it ran ("" when none ran).
    HIntentList run(const QStringList &fields, bool *ok, const QString &condition = QString(),
                    const QString &groupBy = QString(), bool distinct = false, int offset = 0, int limit = -1)
    {
        StatementRecorder recorder;
        const HIntentList result = CHIntent::query(fields, ok, condition, groupBy, distinct, offset, limit);
        // Cleared first, so a refused query leaves "" and not the statement of an earlier run.
        sql.clear();
        for (const QString &statement : recorder.statements()) {
            // "___" stands between class and member in the result column names, which tells the
            // query's own SELECT from others, such as those that read link rows. The first match
            // is kept.
            if (statement.startsWith("SELECT ") && statement.contains("___")) {
                sql = statement;
                break;
            }
        }
        return result;
    }

    // The ids returned by save(), used as expected values and to attach extra link rows to the
    // first shelf.
    int shelfId = 0;
    int secondShelfId = 0;
    QString sql;
};

TEST_F(DbQueryTest, QualifiedColumnsAndMembersOfRegisteredActiveRecords)
{
    // An empty column means the name was refused. A name without exactly one dot is refused
    // silently, while an unknown class, an unknown member or a class without active record also
    // prints a message. Blanks around either part are dropped, and a star is passed on without a
    // type suffix.
    const struct
    {
        const char *name;
        // The database column is the member name, "_h_" and the type, so label of type STRING
        // becomes label_h_STRING.
        const char *column;
        const char *printed;
    } cases[] = {
        {"CDbPart.label", "CDbPart.label_h_STRING", ""},
        {" CDbPart . label ", "CDbPart.label_h_STRING", ""},
        {"CDbShelf.boxes", "CDbShelf.boxes_h_HINTENTLIST", ""},
        {"CDbPart.*", "CDbPart.*", ""},
        {"CDbPart", "", ""},
        {"CDbPart.label.x", "", ""},
        {"CDbPart.missing", "", "Variable missing not found in class CDbPart\n"},
        {"CDbNote.text", "", "Class CDbNote is not an active record enabled class\n"},
        {"CNoSuch.label", "", "Class CNoSuch not registered or doesn't exist\n"},
        // Names are printed as text, never used as the format.
        {"%s%n.x", "", "Class %s%n not registered or doesn't exist\n"},
    };
    for (const auto &c : cases) {
        // Captured anew for each case, so a message can only be matched with the name that caused
        // it.
        captureStdout();
        EXPECT_EQ(CHIntent::qualifiedColumn(c.name), c.column) << c.name;
        EXPECT_EQ(capturedStdout(), c.printed) << c.name;
    }

    // The entry already in the list shows that members are appended and nothing is replaced.
    QStringList list{"kept"};
    EXPECT_TRUE(CHIntent::appendQualifiedMembers("CDbPart", list));
    list.sort();
    EXPECT_EQ(list, (QStringList{"CDbPart.attachable_id", "CDbPart.attachable_type", "CDbPart.created_at",
                                 "CDbPart.h_id", "CDbPart.label", "CDbPart.update_at", "kept"}));
    captureStdout();
    EXPECT_FALSE(CHIntent::appendQualifiedMembers("CNoSuch", list));
    EXPECT_FALSE(CHIntent::appendQualifiedMembers("CDbNote", list));
    EXPECT_EQ(capturedStdout(), "Class CNoSuch not registered or doesn't exist\n"
                                "Class CDbNote is not an active record enabled class\n");
    // Six members of CDbPart plus "kept" make 7. The two refused classes must have added nothing.
    EXPECT_EQ(list.size(), 7);
}

TEST_F(DbQueryTest, TheIdColumnIsAddedUnlessAFieldSelectsIt)
{
    // Members are what the returned object shows; idAdded tells whether the query had to append
    // the id column itself. An id appended this way serves the query only and does not appear as a
    // member, so {"CDbPart.label"} gives just "label".
    const struct
    {
        QStringList fields;
        QStringList members;
        bool idAdded;
    } cases[] = {
        {{"CDbPart.*"},
         {"attachable_id", "attachable_type", "created_at", "h_id", "label", "update_at"},
         false},
        {{"CDbPart.label"}, {"label"}, true},
        {{"CDbPart . label ( name )"}, {"name"}, true},
        {{"CDbPart.h_id", "CDbPart.label"}, {"h_id", "label"}, false},
        // A star with a parenthesised part: the part is ignored.
        {{"CDbPart.*(ignored)"},
         {"attachable_id", "attachable_type", "created_at", "h_id", "label", "update_at"},
         false},
    };
    // The exact text of the appended column. Followed directly by " FROM" it must be the last one
    // in the select list.
    const QString added = "\"CDbPart\".\"h_id_h_LONGLONG\" AS \"CDbPart___h_id_h_LONGLONG\"";
    for (const auto &c : cases) {
        const QString name = c.fields.join(';');
        bool ok = false;
        // Only one part is labelled p1, so one row comes back whichever fields are selected.
        const HIntentList parts = run(c.fields, &ok, "CDbPart.label = {p1}");
        EXPECT_TRUE(ok) << name.toStdString();
        ASSERT_EQ(parts.size(), 1) << name.toStdString();
        // A row may mix members of several classes, so it is a plain CHIntent and not an object of
        // the selected class.
        EXPECT_EQ(parts.first()->className(), "CHIntent");
        EXPECT_EQ(sortedMembers(parts.first()), c.members) << name.toStdString();
        // Holds for the star and for an explicit h_id too: the id is selected once, whether by a
        // field or by the query.
        EXPECT_EQ(sql.count("h_id_h_LONGLONG\" AS"), 1) << sql.toStdString();
        // The added id column comes after every field.
        EXPECT_EQ(sql.contains(added + " FROM"), c.idAdded) << sql.toStdString();
    }
}

TEST_F(DbQueryTest, TheStatementTextFollowsTheArguments)
{
    // The tail is everything after the select list, which is the same in all cases. In SQLite
    // "LIMIT 1 , 2" skips 1 row and returns at most 2, and a negative count sets no upper bound,
    // so "LIMIT 3 , -1" only skips. Values in braces become quoted literals with inner quotes
    // doubled: {x'y} gives 'x''y'.
    const struct
    {
        const char *condition;
        const char *groupBy;
        bool distinct;
        int offset;
        int limit;
        const char *tail;
    } cases[] = {
        {"", "", false, 0, -1, " FROM \"CDbPart\""},
        {"", "", false, 0, 10, " FROM \"CDbPart\" LIMIT 10"},
        {"", "", false, 1, 2, " FROM \"CDbPart\" LIMIT 1 , 2"},
        // No limit, but the rows are still skipped.
        {"", "", false, 3, -1, " FROM \"CDbPart\" LIMIT 3 , -1"},
        {"", "CDbPart.label", false, 0, -1, " FROM \"CDbPart\" GROUP BY \"CDbPart\".\"label_h_STRING\""},
        // A class named only by the condition joins the FROM list once.
        {"CDbBox.label = {b0} OR (CDbBox.label = CDbPart.label AND CDbBox.label != {x'y})", "", true, 0, 5,
         " FROM \"CDbPart\",\"CDbBox\" WHERE \"CDbBox\".\"label_h_STRING\" = 'b0' OR  ( "
         "\"CDbBox\".\"label_h_STRING\" = \"CDbPart\".\"label_h_STRING\" AND \"CDbBox\".\"label_h_STRING\" != "
         "'x''y' )  LIMIT 5"},
    };
    for (const auto &c : cases) {
        bool ok = false;
        run({"CDbPart.label"}, &ok, c.condition, c.groupBy, c.distinct, c.offset, c.limit);
        EXPECT_TRUE(ok) << c.tail;
        // Compared as a whole, so the blanks put around parentheses and the commas count as well.
        EXPECT_EQ(sql,
                  QString(c.distinct ? "SELECT DISTINCT " : "SELECT ")
                      + "\"CDbPart\".\"label_h_STRING\" AS \"CDbPart___label_h_STRING\","
                        "\"CDbPart\".\"h_id_h_LONGLONG\" AS \"CDbPart___h_id_h_LONGLONG\""
                      + c.tail);
    }
}

TEST_F(DbQueryTest, RowsFollowConditionOffsetLimitDistinctAndGroupBy)
{
    bool ok = false;
    // Parts: the shelf's box part "p1" and "p2" (CDbBox children b0, b1 hold parts too).
    EXPECT_EQ(run({"CDbPart.label"}, &ok).size(), 4);
    // Of the 4 parts one is skipped and two are taken; the next query skips 3 and leaves 1.
    EXPECT_EQ(run({"CDbPart.label"}, &ok, QString(), QString(), false, 1, 2).size(), 2);
    EXPECT_EQ(run({"CDbPart.label"}, &ok, QString(), QString(), false, 3, -1).size(), 1);
    EXPECT_TRUE(ok);

    // Every part paired with each of the two boxes that match: DISTINCT folds the pairs.
    const QStringList fields{"CDbPart.h_id", "CDbPart.label"};
    const QString boxes = "CDbBox.label = {b0} OR CDbBox.label = {b1}";
    // Nothing joins the two classes, so the 4 parts are each paired with b0 and b1: 4 x 2 = 8
    // rows. No box column is selected, so the pairs of one part are equal and DISTINCT leaves 4.
    EXPECT_EQ(run(fields, &ok, boxes, QString(), false).size(), 8);
    EXPECT_EQ(run(fields, &ok, boxes, QString(), true).size(), 4);

    // The 4 boxes have the labels "", "", "b0" and "b1", which make three groups. The group order
    // is not relied on, hence the sort.
    QStringList grouped = labels(run({"CDbBox.label"}, &ok, QString(), "CDbBox.label"), "label");
    grouped.sort();
    EXPECT_EQ(grouped, (QStringList{"", "b0", "b1"}));
    EXPECT_TRUE(ok);

    // Values are literals: a quote does not end them.
    EXPECT_TRUE(run({"CDbPart.label"}, &ok, "CDbPart.label = {x' OR '1'='1}").isEmpty());
    EXPECT_TRUE(ok);
    // The percent sign keeps its meaning as a wildcard, and SQLite's LIKE ignores the case of
    // ASCII letters, so SEC% finds "second".
    EXPECT_EQ(labels(run({"CDbShelf.title"}, &ok, "CDbShelf.title like {SEC%}"), "title"), QStringList{"second"});
}

TEST_F(DbQueryTest, TheSameMemberOfTwoClassesIsOneMemberUnlessAliased)
{
    // Each half matches one object, so the unjoined pair of classes gives exactly one row.
    const QString pair = "CDbPart.label = {p1} AND CDbBox.label = {b0}";
    bool ok = false;
    HIntentList rows = run({"CDbPart.label", "CDbBox.label"}, &ok, pair);
    ASSERT_EQ(rows.size(), 1);
    EXPECT_EQ(sortedMembers(rows.first()), QStringList{"label"});
    // Both columns end up in the member "label" and the later field wins, b0 over p1. An alias on
    // one of them keeps both values.
    EXPECT_EQ(rows.first()->getString("label"), "b0");

    rows = run({"CDbPart.label", "CDbBox.label(boxLabel)"}, &ok, pair);
    ASSERT_EQ(rows.size(), 1);
    EXPECT_EQ(rows.first()->getString("label"), "p1");
    EXPECT_EQ(rows.first()->getString("boxLabel"), "b0");

    // A selected id is kept even when the id column of another class is added after it.
    rows = run({"CDbShelf.h_id", "CDbPart.label"}, &ok, "CDbPart.label = {p1}");
    // One matching part paired with two shelves gives two rows. Had the part's id replaced the
    // selected one, both rows would hold the same id.
    ASSERT_EQ(rows.size(), 2);
    QList<qlonglong> ids;
    for (const HSharedPtr &row : rows) {
        EXPECT_EQ(sortedMembers(row), (QStringList{"h_id", "label"}));
        ids.append(row->getLongLong("h_id"));
    }
    // The rows have no fixed order. The shelf saved first is expected to have the smaller id.
    std::sort(ids.begin(), ids.end());
    EXPECT_EQ(ids, (QList<qlonglong>{shelfId, secondShelfId}));
}

TEST_F(DbQueryTest, ChildrenComeFromTheLinkRowsOfTheRow)
{
    bool ok = false;
    const HIntentList rows =
        run({"CDbShelf.title", "CDbShelf.box", "CDbShelf.boxes(crates)"}, &ok, QString(), QString(), false, 0, -1);
    ASSERT_TRUE(ok);
    ASSERT_EQ(rows.size(), 2);
    // The alias takes the member's place in the result name, and "_orig_" carries the real name.
    // Link rows store the member name, here "boxes", so the children could not be found by
    // "crates".
    EXPECT_TRUE(sql.contains("\"CDbShelf\".\"boxes_h_HINTENTLIST\" AS \"CDbShelf___crates_h_HINTENTLIST_orig_boxes\""))
        << sql.toStdString();
    // Without an ORDER BY either shelf may come first, so they are told apart by title.
    const HSharedPtr first = rows.at(0)->getString("title") == "first" ? rows.at(0) : rows.at(1);
    const HSharedPtr box = first->getHIntent("box");
    ASSERT_TRUE(box);
    // Unlike the row itself, a child is built as its registered class, and its own children are
    // loaded as well, down to the part.
    EXPECT_EQ(box->className(), "CDbBox");
    EXPECT_GT(box->getLongLong("h_id"), 0);
    EXPECT_EQ(box->getHIntent("part")->getString("label"), "p1");
    EXPECT_EQ(labels(first->getHIntentList("crates"), "label"), (QStringList{"b0", "b1"}));
    EXPECT_EQ(first->getHIntentList("crates").first()->getHIntent("part")->className(), "CDbPart");
    const HSharedPtr second = rows.at(0) == first ? rows.at(1) : rows.at(0);
    // A shelf without list boxes gives an empty list; it does not fail the query.
    EXPECT_TRUE(second->getHIntentList("crates").isEmpty());
    EXPECT_EQ(second->getHIntent("box")->getHIntent("part")->getString("label"), "p2");

    // The id under an alias still finds the row's children.
    const HIntentList aliased = run({"CDbShelf.h_id(sid)", "CDbShelf.boxes"}, &ok, "CDbShelf.title = {first}");
    ASSERT_EQ(aliased.size(), 1);
    EXPECT_EQ(aliased.first()->getLongLong("sid"), shelfId);
    // The alias replaces the member name, and the id column is used for the children without
    // showing up as h_id.
    EXPECT_FALSE(aliased.first()->hasMember("h_id"));
    EXPECT_EQ(labels(aliased.first()->getHIntentList("boxes"), "label"), (QStringList{"b0", "b1"}));
}

TEST_F(DbQueryTest, MemberNamesHoldingTheSeparatorsReadBack)
{
    CDbOddNames odd;
    odd.setString("a_h_b", "text");
    odd.setLongLong("x___y", 7);
    odd.setLongLong("h_id_count", 42);
    // Changes the part held by odd, which save() then stores and links under the name
    // "kid_orig_x".
    odd.getHIntent("kid_orig_x")->setString("label", "kid");
    const int id = odd.save(-1, QString());
    ASSERT_GT(id, 0);

    bool ok = false;
    // The star selects every odd name at once, so each must be split correctly for the values
    // below to return to their own members.
    HIntentList rows = run({"CDbOddNames.*"}, &ok);
    ASSERT_TRUE(ok);
    ASSERT_EQ(rows.size(), 1);
    HSharedPtr row = rows.first();
    EXPECT_EQ(row->getString("a_h_b"), "text");
    EXPECT_EQ(row->getLongLong("x___y"), 7);
    EXPECT_EQ(row->getLongLong("h_id_count"), 42);
    EXPECT_EQ(row->getLongLong("h_id"), id);
    ASSERT_TRUE(row->getHIntent("kid_orig_x"));
    EXPECT_EQ(row->getHIntent("kid_orig_x")->getString("label"), "kid");

    // "h_id_count" is no id: the row's id still comes from the added id column.
    rows = run({"CDbOddNames.h_id_count", "CDbOddNames.kid_orig_x(kid)"}, &ok);
    ASSERT_EQ(rows.size(), 1);
    row = rows.first();
    EXPECT_EQ(sortedMembers(row), (QStringList{"h_id_count", "kid"}));
    ASSERT_TRUE(row->getHIntent("kid"));
    // Taking h_id_count for the id would look for the children of parent 42 and find no kid.
    EXPECT_EQ(row->getHIntent("kid")->getString("label"), "kid");
}

TEST_F(DbQueryTest, RefusedQueriesRunNoStatement)
{
    // Covers each argument in turn: fields, aliases, condition and GROUP BY. Malformed or
    // unqualified names are refused silently, others with a message. An alias becomes part of a
    // quoted column name that is split again later, so quotes and the separators are refused.
    // "ab\n" matters because a pattern ending in $ also matches before a final line break. GROUP
    // BY takes single columns, not a star.
    const struct
    {
        QStringList fields;
        const char *condition;
        const char *groupBy;
        const char *printed;
    } cases[] = {
        {{}, "", "", ""},
        {{"label"}, "", "", ""},
        {{"CDbPart.label", "(alias)"}, "", "", ""},
        {{"CDbPart.label.x"}, "", "", ""},
        {{"CDbPart.label(x"}, "", "", ""},
        {{"CDbPart.*x"}, "", "", "Variable *x not found in class CDbPart\n"},
        {{"CDbPart.missing"}, "", "", "Variable missing not found in class CDbPart\n"},
        {{"CNoSuch.*"}, "", "", "Class CNoSuch not registered or doesn't exist\n"},
        {{"CDbNote.*"}, "", "", "Class CDbNote is not an active record enabled class\n"},
        {{"CDbPart.label(a_h_b)"}, "", "", "Alias a_h_b refused: only letters, digits and _, without _h_ or ___\n"},
        {{"CDbPart.label(a___b)"}, "", "", "Alias a___b refused: only letters, digits and _, without _h_ or ___\n"},
        {{"CDbPart.label(a\"b)"}, "", "", "Alias a\"b refused: only letters, digits and _, without _h_ or ___\n"},
        {{"CDbPart.label(x'y)"}, "", "", "Alias x'y refused: only letters, digits and _, without _h_ or ___\n"},
        {{"CDbPart.label()"}, "", "", "Alias  refused: only letters, digits and _, without _h_ or ___\n"},
        {{"CDbPart.label(ab\n)"}, "", "", "Alias ab\n refused: only letters, digits and _, without _h_ or ___\n"},
        {{"CDbPart.label"}, "CDbPart.label = {x", "", "Error parsing ident/value at CDbPart.label =\n"},
        {{"CDbPart.label"}, "label = {x}", "", ""},
        {{"CDbPart.label"}, "CDbPart.label = CDbNote.text", "", "Class CDbNote is not an active record enabled class\n"},
        {{"CDbPart.label"}, "CDbPart.nope = {x}", "", "Variable nope not found in class CDbPart\n"},
        {{"CDbPart.label"}, "", "CDbPart.nope", "Variable nope not found in class CDbPart\n"},
        {{"CDbPart.label"}, "", "label", ""},
        {{"CDbPart.label"}, "", "CDbPart.*", ""},
    };
    for (const auto &c : cases) {
        const std::string name = c.fields.join(';').toStdString() + " / " + c.condition + " / " + c.groupBy;
        // Starts as true, so the check below proves that the query itself set it to false.
        bool ok = true;
        captureStdout();
        EXPECT_TRUE(run(c.fields, &ok, c.condition, c.groupBy).isEmpty()) << name;
        EXPECT_EQ(capturedStdout(), c.printed) << name;
        EXPECT_FALSE(ok) << name;
        // run() clears sql first, so "" shows that the refusal came before the SELECT was sent.
        EXPECT_EQ(sql, "") << name;
    }

    // Accepted aliases, for comparison.
    bool ok = false;
    // A leading underscore, digits and a single letter are allowed, and one column may be selected
    // twice under different aliases.
    const HIntentList rows = run({"CDbPart.label(_a_b9)", "CDbPart.label(Z)"}, &ok, "CDbPart.label = {p2}");
    ASSERT_EQ(rows.size(), 1);
    EXPECT_EQ(rows.first()->getString("_a_b9"), "p2");
    EXPECT_EQ(rows.first()->getString("Z"), "p2");
}

TEST_F(DbQueryTest, AFailingStatementFailsTheQuery)
{
    // The class stays registered, so the names pass the checks and the failure comes from the
    // database.
    raw->exec("DROP TABLE CDbBox");
    bool ok = true;
    captureStdout();
    EXPECT_TRUE(CHIntent::query({"CDbBox.label"}, &ok, QString(), QString(), false, 0, -1).isEmpty());
    const std::string printed = capturedStdout();
    EXPECT_NE(printed.find("no such table: CDbBox"), std::string::npos) << printed;
    EXPECT_FALSE(ok);

    // Without a database there is no statement to run.
    CDBConnectionPool::instance().reset();
    // Set back to true, since the first query left it false.
    ok = true;
    captureStdout();
    EXPECT_TRUE(CHIntent::query({"CDbPart.label"}, &ok, QString(), QString(), false, 0, -1).isEmpty());
    // Ends the capture; the text printed without a database is not checked.
    capturedStdout();
    EXPECT_FALSE(ok);
}

TEST_F(DbQueryTest, LinkRowsNamingNoLoadableClassFailTheQuery)
{
    // Class names read from link rows name tables only when they are registered active records.
    for (const char *childType : {"CDbNote", "CNoSuch", "CDbPart\"; DROP TABLE CDbPart; --"}) {
        // Adds a third entry to the list "boxes" of the first shelf, next to the valid b0 and b1.
        // The type goes through sqlStringLiteral() so that its quotes are stored as plain text.
        raw->exec(QStringLiteral("INSERT INTO CDbShelf_polymorphic (parent_id,child_id,child_type,child_name) "
                                 "VALUES (%1,1,%2,'boxes')")
                      .arg(shelfId)
                      .arg(CHIntent::sqlStringLiteral(childType)));
        bool ok = true;
        captureStdout();
        // One entry that cannot be loaded fails the whole query; the shelf is not returned with
        // only b0 and b1.
        EXPECT_TRUE(run({"CDbShelf.boxes"}, &ok, "CDbShelf.title = {first}").isEmpty()) << childType;
        EXPECT_EQ(capturedStdout(),
                  "CDbShelf Error :: " + std::string(childType) + " is not a registered active-record class\n");
        EXPECT_FALSE(ok) << childType;
        // Removed before the next round, so each type is refused on its own account and not
        // because of the previous row.
        raw->exec(QStringLiteral("DELETE FROM CDbShelf_polymorphic WHERE child_type = %1")
                      .arg(CHIntent::sqlStringLiteral(childType)));
    }
    // The third type would have dropped CDbPart had it been pasted into a statement as a table
    // name.
    EXPECT_EQ(rowCount("CDbPart"), 4);
}
