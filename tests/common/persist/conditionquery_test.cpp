// Queries by condition: the SELECT text built from a condition and the finders that run it.
// Rows are written with plain SQL.
#include "dbtestsupport.h"
#include "hintent.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <memory>

// Creates the CDbWidget table through its registered prototype, then opens a separate plain SQLite
// connection to the same file for writing rows. The table has to exist before insertWidget() is
// called, and the rows do not pass through the persistence code under test.
class ConditionQueryTest : public DbTest
{
protected:
    void SetUp() override
    {
        DbTest::SetUp();
        initializePool();
        ASSERT_TRUE(CHIntent::registeredPrototype("CDbWidget")->createTable());
        raw = std::make_unique<RawDb>(dbPath);
    }
    void TearDown() override
    {
        // The extra connection to the file is closed before the base class cleans up.
        raw.reset();
        DbTest::TearDown();
    }

    // Inserts one row and returns the row id SQLite gave it. The name goes through
    // sqlStringLiteral, so that a quote as in O'Brien does not end the literal; enabled is stored
    // as the text TRUE or FALSE.
    int insertWidget(const QString &name, int count, double ratio, const char *enabled)
    {
        raw->exec(QStringLiteral("INSERT INTO CDbWidget (name_h_STRING,count_h_LONGLONG,ratio_h_DOUBLE,enabled_h_BOOL) "
                                 "VALUES (%1,%2,%3,'%4')")
                      .arg(CHIntent::sqlStringLiteral(name))
                      .arg(count)
                      .arg(ratio)
                      .arg(QLatin1String(enabled)));
        return int(sqlite3_last_insert_rowid(raw->handle()));
    }

    static QStringList names(const HIntentList &list)
    {
        QStringList result;
        for (const HSharedPtr &object : list)
            result.append(object->getString("name"));
        return result;
    }

    std::unique_ptr<RawDb> raw;
};

TEST_F(ConditionQueryTest, ConditionBecomesQuotedColumnsAndStringLiterals)
{
    const HSharedPtr widget = CHIntent::registeredPrototype("CDbWidget");
    // After the condition come the offset, the row limit, the member to sort by and whether the
    // order is ascending, so 0, 5, "count", false ends in DESC LIMIT 5. Member names are replaced
    // by their column names, the quote in O'Brien is doubled, and %20 becomes a space again.
    EXPECT_EQ(widget->buildConditionQuery("name = {O'Brien  jr%20} AND (count >= {5} OR ratio < count)", 0, 5, "count",
                                          false),
              "SELECT h_id_h_LONGLONG FROM \"CDbWidget\" WHERE \"name_h_STRING\" = 'O''Brien  jr ' AND  ( "
              "\"count_h_LONGLONG\" >= '5' OR \"ratio_h_DOUBLE\" < \"count_h_LONGLONG\" )  ORDER BY "
              "\"count_h_LONGLONG\" DESC LIMIT 5 ");
    // An empty sort member falls back to h_id. An offset other than zero is written before the
    // limit, as in LIMIT 2 , 3, and the % of w% stays a wildcard.
    EXPECT_EQ(widget->buildConditionQuery("name LIKE {w%}", 2, 3, "", true),
              "SELECT h_id_h_LONGLONG FROM \"CDbWidget\" WHERE \"name_h_STRING\" LIKE 'w%' ORDER BY "
              "\"h_id_h_LONGLONG\" ASC LIMIT 2 , 3");
}

TEST_F(ConditionQueryTest, RefusedConditionsGiveAnEmptyText)
{
    const HSharedPtr widget = CHIntent::registeredPrototype("CDbWidget");
    // The empty condition and the one ending in AND already fail in the parser. The others parse
    // and are refused afterwards, for an unknown member or for a value that does not survive the
    // split.
    const char *const refused[] = {
        "",
        "missing = {x}",
        "name = missing",
        // A number without braces is looked up as a member.
        "count >= 5",
        // A value cut at "|$|" by the split of its token.
        "name = {a|$|b}",
        "name = {\"|$|\"}",
        "name = {x} AND",
    };
    for (const char *condition : refused) {
        captureStdout();
        EXPECT_EQ(widget->buildConditionQuery(condition, 0, 5, "h_id", true), QString()) << condition;
        capturedStdout();
    }
}

TEST_F(ConditionQueryTest, FindersRunTheConditionOnTheClassTable)
{
    insertWidget("alpha", 7, 0.5, "TRUE");
    insertWidget("two  blanks", 40, 50.0, "FALSE");
    insertWidget("O'Brien", 3, 1.5, "TRUE");
    insertWidget("one blank", 40, 0.25, "FALSE");

    bool ok = false;
    HSharedPtr found = CHIntent::findByCondition("CDbWidget", &ok, "count = {40}");
    ASSERT_TRUE(found);
    EXPECT_TRUE(ok);
    // Rows 2 and 4 both have a count of 40; the one with the lower id is returned.
    EXPECT_EQ(found->getLongLong("h_id"), 2);
    EXPECT_EQ(found->getString("name"), "two  blanks");

    struct Case
    {
        const char *condition;
        QStringList names;
    };
    // The names are expected in h_id order, which is the order of insertion. {%BLANK%} finds lower
    // case names because LIKE in SQLite ignores the case of ASCII letters. For ratio > count only
    // 50.0 against 40 holds. In the last case the quotes are doubled, so the whole value, OR
    // included, is compared as one name and matches no row.
    const Case cases[] = {
        // Numeric: as text "40" >= "5" would not hold.
        {"count >= {5}", {"alpha", "two  blanks", "one blank"}},
        {"count <> {40}", {"alpha", "O'Brien"}},
        {"count == {3} OR count = {7}", {"alpha", "O'Brien"}},
        {"name like {%BLANK%}", {"two  blanks", "one blank"}},
        {"name = {two  blanks}", {"two  blanks"}},
        {"name = {one%20blank}", {"one blank"}},
        {"name = {O'Brien}", {"O'Brien"}},
        {"enabled = {TRUE} AND (ratio < count)", {"alpha", "O'Brien"}},
        {"ratio > count", {"two  blanks"}},
        {"name = {x' OR '1'='1}", {}},
    };
    for (const Case &c : cases) {
        const HIntentList all = CHIntent::findAllByCondition("CDbWidget", &ok, c.condition, 0, 10, "h_id", true);
        EXPECT_TRUE(ok) << c.condition;
        EXPECT_EQ(names(all), c.names) << c.condition;
    }

    // By name descending the rows are two  blanks, one blank, alpha, O'Brien, since upper case
    // letters sort before lower case ones in a binary comparison. Skipping one and taking two
    // leaves one blank and alpha.
    const HIntentList page = CHIntent::findAllByCondition("CDbWidget", &ok, "count > {0}", 1, 2, "name", false);
    EXPECT_TRUE(ok);
    EXPECT_EQ(names(page), QStringList({"one blank", "alpha"}));

    // Finding no row is not an error: the result is null but ok is true, which is how a caller
    // tells it from a refused condition.
    found = CHIntent::findByCondition("CDbWidget", &ok, "name = {nobody}");
    EXPECT_FALSE(found);
    EXPECT_TRUE(ok);
}

TEST_F(ConditionQueryTest, RefusedFindersGiveAnEmptyResultWithOkFalse)
{
    // This row would match {alpha}, so the empty results below come from the refusal and not from
    // an empty table.
    insertWidget("alpha", 7, 0.5, "TRUE");
    const struct
    {
        const char *className;
        const char *condition;
    } cases[] = {
        {"CNoSuchClass", "name = {alpha}"},
        {"CDbWidget", ""},
        {"CDbWidget", "name = {alpha"},
        {"CDbWidget", "missing = {alpha}"},
        {"CDbWidget", "count = 7"},
    };
    for (const auto &c : cases) {
        bool ok = true;
        captureStdout();
        EXPECT_FALSE(CHIntent::findByCondition(c.className, &ok, c.condition)) << c.condition;
        EXPECT_FALSE(ok) << c.condition;
        // Set back to true because the call before has left false in it; otherwise the check after
        // the next call would prove nothing.
        ok = true;
        EXPECT_TRUE(CHIntent::findAllByCondition(c.className, &ok, c.condition, 0, 10, "h_id", true).isEmpty())
            << c.condition;
        EXPECT_FALSE(ok) << c.condition;
        capturedStdout();
    }
}
