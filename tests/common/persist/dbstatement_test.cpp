/*
 * Drives prepared statements on a connection opened directly, without the pool: binding, stepping,
 * reading columns, rewinding and releasing. The connection hands out a statement by pointer and
 * takes it back through releaseStatement, which sets the caller's pointer to null on success. The
 * stored result code decides what a statement still accepts: 0 while it is fresh, SQLITE_ROW on a
 * row, SQLITE_DONE at the end, or an error code that stays and blocks later calls. Where a test
 * has to know what reached the table, it reads the file through RawDb.
 */
#include "dbconnection.h"
#include "dbstatement.h"
#include "dbtestsupport.h"

#include <sqlite3.h>

#include <limits>

class DbStatementTest : public DbTest
{
protected:
    void SetUp() override
    {
        DbTest::SetUp();
        connection.setPath(dbPath);
        // A failed assertion here makes GoogleTest skip the test body, so the tests can use the
        // connection and the table t without checking them.
        ASSERT_TRUE(connection.open());
        ASSERT_TRUE(run("CREATE TABLE t (a INTEGER, b TEXT)"));
    }
    void TearDown() override
    {
        connection.close();
        DbTest::TearDown();
    }

    bool run(const QString &sql)
    {
        CDBStatement *statement = connection.prepareStatement(sql);
        // A null statement gives false before execute is reached. The result is stored first
        // because the statement must still be released whether or not it succeeded.
        const bool ok = statement && statement->execute();
        connection.releaseStatement(statement);
        return ok;
    }

    CDBConnection connection;
};

TEST_F(DbStatementTest, ColumnsOfARowAndOfNoRow)
{
    CDBStatement *statement = connection.prepareStatement(
        "SELECT 42 AS i, 9000000000 AS big, 1.5 AS d, 'h\xc3\xa9llo' AS s, x'00ff01' AS bl, "
        "NULL AS n");
    // execute already takes the first step, so the first row can be read without a call to next.
    ASSERT_TRUE(statement->execute());
    EXPECT_EQ(statement->resultCode(), SQLITE_ROW);
    ASSERT_EQ(statement->columnCount(), 6);
    bool ok = false;
    EXPECT_EQ(statement->columnInt(0, &ok), 42);
    EXPECT_TRUE(ok);
    EXPECT_EQ(statement->columnInt64(1, &ok), Q_INT64_C(9000000000));
    EXPECT_DOUBLE_EQ(statement->columnDouble(2, &ok), 1.5);
    EXPECT_EQ(statement->columnText(3, &ok), QString::fromUtf8("h\xc3\xa9llo"));
    // The length is given because the blob starts with a zero byte, at which a plain C string
    // would end.
    EXPECT_EQ(statement->columnBlob(4, &ok), QByteArray("\x00\xff\x01", 3));
    EXPECT_EQ(statement->columnName(3), "s");
    EXPECT_EQ(statement->columnType(0), SQLITE_INTEGER);
    EXPECT_EQ(statement->columnType(2), SQLITE_FLOAT);
    EXPECT_EQ(statement->columnType(3), SQLITE_TEXT);
    EXPECT_EQ(statement->columnType(4), SQLITE_BLOB);

    // SQL NULL reads as the empty value, and the read counts.
    EXPECT_EQ(statement->columnType(5), SQLITE_NULL);
    // ok is set to the opposite of the expected value before each read, so a read that leaves it
    // untouched is caught.
    ok = false;
    EXPECT_EQ(statement->columnInt(5, &ok), 0);
    EXPECT_TRUE(ok);
    ok = false;
    EXPECT_EQ(statement->columnInt64(5, &ok), 0);
    EXPECT_TRUE(ok);
    ok = false;
    EXPECT_EQ(statement->columnDouble(5, &ok), 0.0);
    EXPECT_TRUE(ok);
    ok = false;
    EXPECT_TRUE(statement->columnText(5, &ok).isEmpty());
    EXPECT_TRUE(ok);
    ok = false;
    EXPECT_TRUE(statement->columnBlob(5, &ok).isEmpty());
    EXPECT_TRUE(ok);

    // Past the last column or before the first: nothing is read.
    for (int index : {6, -1}) {
        ok = true;
        EXPECT_EQ(statement->columnInt(index, &ok), 0);
        EXPECT_FALSE(ok);
        EXPECT_TRUE(statement->columnName(index).isEmpty());
        EXPECT_EQ(statement->columnType(index), 0);
    }
    EXPECT_FALSE(statement->next());
    EXPECT_EQ(statement->resultCode(), SQLITE_DONE);
    EXPECT_FALSE(statement->hasFailed());
    // The column count is that of the current row, not of the query: it falls from 6 to 0 once the
    // last row is passed, and reads then fail.
    EXPECT_EQ(statement->columnCount(), 0);
    ok = true;
    statement->columnText(0, &ok);
    EXPECT_FALSE(ok);
    connection.releaseStatement(statement);
}

TEST_F(DbStatementTest, EmptyResult)
{
    CDBStatement *statement = connection.prepareStatement("SELECT a, b FROM t");
    // No row is still a success, since the statement ran to its end. Reads set ok to false here,
    // unlike those of a NULL in an existing row, so a caller can tell the two cases apart.
    ASSERT_TRUE(statement->execute());
    EXPECT_EQ(statement->columnCount(), 0);
    bool ok = true;
    EXPECT_EQ(statement->columnInt(0, &ok), 0);
    EXPECT_FALSE(ok);
    ok = true;
    EXPECT_EQ(statement->columnInt64(0, &ok), 0);
    EXPECT_FALSE(ok);
    ok = true;
    EXPECT_EQ(statement->columnDouble(0, &ok), 0.0);
    EXPECT_FALSE(ok);
    ok = true;
    EXPECT_TRUE(statement->columnText(1, &ok).isEmpty());
    EXPECT_FALSE(ok);
    ok = true;
    EXPECT_TRUE(statement->columnBlob(1, &ok).isEmpty());
    EXPECT_FALSE(ok);
    EXPECT_EQ(statement->columnType(0), 0);
    EXPECT_FALSE(statement->next());
    connection.releaseStatement(statement);
}

TEST_F(DbStatementTest, RowsComeOneByOneAndNextTakesTheFirstStepOfAFreshStatement)
{
    ASSERT_TRUE(run("INSERT INTO t VALUES (1, 'x'), (2, 'y'), (3, 'z')"));
    CDBStatement *statement = connection.prepareStatement("SELECT a FROM t ORDER BY a");
    QList<int> seen;
    // There is no execute before the loop: calling it would consume the first row, and the list
    // would start with 2.
    while (statement->next())
        seen.append(statement->columnInt(0));
    EXPECT_EQ(seen, (QList<int>{1, 2, 3}));
    EXPECT_EQ(statement->resultCode(), SQLITE_DONE);
    // SQLite itself would start the query over when stepped again after SQLITE_DONE, so next has
    // to remember the end and stay false.
    EXPECT_FALSE(statement->next());
    connection.releaseStatement(statement);
}

TEST_F(DbStatementTest, AFailedNextKeepsItsCode)
{
    // abs() of the smallest integer fails on the second row.
    ASSERT_TRUE(run("INSERT INTO t VALUES (1, 'x'), (-9223372036854775808, 'y')"));
    // Ordering by rowid puts the harmless value first, so the failure comes from next and not from
    // execute.
    CDBStatement *statement = connection.prepareStatement("SELECT abs(a) FROM t ORDER BY rowid");
    ASSERT_TRUE(statement->execute());
    EXPECT_EQ(statement->columnInt(0), 1);
    captureStdout();
    EXPECT_FALSE(statement->next());
    EXPECT_EQ(capturedStdout(), "Failed getting the next row 1 :: integer overflow\n");
    EXPECT_EQ(statement->resultCode(), SQLITE_ERROR);
    EXPECT_TRUE(statement->hasFailed());
    EXPECT_EQ(statement->columnCount(), 0);
    // The error is final: a further next returns false and does not step again.
    EXPECT_FALSE(statement->next());
    connection.releaseStatement(statement);
}

TEST_F(DbStatementTest, ASecondExecuteIsRefusedWithTheStoredCode)
{
    CDBStatement *statement = connection.prepareStatement("INSERT INTO t VALUES (1, 'x')");
    ASSERT_TRUE(statement->execute());
    EXPECT_EQ(statement->resultCode(), SQLITE_DONE);
    captureStdout();
    EXPECT_FALSE(statement->execute());
    // The code 101 is SQLITE_DONE, kept from the first run. The insert is not repeated, as the
    // single row in the table shows.
    EXPECT_EQ(capturedStdout(), "Error while executing the statement  101 :: no more rows available\n");
    connection.releaseStatement(statement);
    RawDb raw(dbPath);
    EXPECT_EQ(raw.column("SELECT count(*) FROM t"), QStringList{"1"});
}

TEST_F(DbStatementTest, BindsByIndexAndAFailedBindStopsTheStatement)
{
    CDBStatement *statement = connection.prepareStatement("INSERT INTO t (a, b) VALUES (:count, :label)");
    // Parameters are numbered from 1, which leaves 0 free to mean that a name is unknown.
    ASSERT_EQ(statement->parameterIndex(":count"), 1);
    ASSERT_EQ(statement->parameterIndex(":label"), 2);
    EXPECT_TRUE(statement->bindInt64(1, Q_INT64_C(-9000000000)));
    EXPECT_TRUE(statement->bindText(2, QString::fromUtf8("\xc3\xa9t\xc3\xa9")));
    ASSERT_TRUE(statement->execute());
    connection.releaseStatement(statement);

    statement = connection.prepareStatement("INSERT INTO t (a, b) VALUES (:count, :label)");
    EXPECT_EQ(statement->parameterIndex(":missing"), 0);
    // This is what happens when the 0 of an unknown name is passed on unchecked: the bind fails
    // with SQLITE_RANGE, code 25, and the statement is spent.
    EXPECT_FALSE(statement->bindInt(0, 7));
    EXPECT_EQ(statement->resultCode(), SQLITE_RANGE);
    // Every later bind and the execution are refused.
    EXPECT_FALSE(statement->bindInt(1, 7));
    // The name exists, but after the failed bind even this lookup gives 0, so a 0 does not always
    // mean a missing parameter.
    EXPECT_EQ(statement->parameterIndex(":count"), 0);
    captureStdout();
    EXPECT_FALSE(statement->execute());
    EXPECT_EQ(capturedStdout(), "Error while executing the statement  25 :: column index out of range\n");
    connection.releaseStatement(statement);

    RawDb raw(dbPath);
    EXPECT_EQ(raw.column("SELECT a || '|' || b FROM t"), QStringList{QString::fromUtf8("-9000000000|\xc3\xa9t\xc3\xa9")});
}

TEST_F(DbStatementTest, BoundValuesOfEveryKindReadBack)
{
    // The columns have no declared type, so SQLite converts nothing and each value comes back in
    // the kind it was bound with.
    ASSERT_TRUE(run("CREATE TABLE v (i, d, s, bl)"));
    CDBStatement *statement = connection.prepareStatement("INSERT INTO v VALUES (?1, ?2, ?3, ?4)");
    EXPECT_TRUE(statement->bindInt(1, -5));
    EXPECT_TRUE(statement->bindDouble(2, 2.25));
    const QByteArray text("abc\0def", 7);
    // Only 3 of the 7 bytes are bound, so "abc" is stored and the zero byte and "def" are left
    // out. The explicit length decides, not the end of the array.
    EXPECT_TRUE(statement->bindText(3, text.constData(), 3));
    const QByteArray blob("\x01\x00\x02", 3);
    EXPECT_TRUE(statement->bindBlob(4, blob.constData(), blob.size()));
    ASSERT_TRUE(statement->execute());
    connection.releaseStatement(statement);

    statement = connection.prepareStatement("SELECT i, d, s, bl FROM v");
    ASSERT_TRUE(statement->execute());
    EXPECT_EQ(statement->columnInt(0), -5);
    EXPECT_DOUBLE_EQ(statement->columnDouble(1), 2.25);
    EXPECT_EQ(statement->columnText(2), "abc");
    EXPECT_EQ(statement->columnBlob(3), blob);
    connection.releaseStatement(statement);
}

TEST_F(DbStatementTest, OnlyTheFirstOfTwoStatementsRuns)
{
    CDBStatement *statement =
        connection.prepareStatement("INSERT INTO t VALUES (1, 'x'); INSERT INTO t VALUES (2, 'y')");
    ASSERT_TRUE(statement->execute());
    // The tail starts right after the first semicolon, so the space before the second INSERT is
    // part of it. A caller with several statements would have to prepare this rest separately.
    EXPECT_STREQ(statement->tail(), " INSERT INTO t VALUES (2, 'y')");
    connection.releaseStatement(statement);
    RawDb raw(dbPath);
    EXPECT_EQ(raw.column("SELECT a FROM t"), QStringList{"1"});
}

TEST_F(DbStatementTest, ABlankTextHasNoStatementToRun)
{
    CDBStatement *statement = connection.prepareStatement("   ");
    ASSERT_NE(statement, nullptr);
    // SQLite prepares blank text without an error but makes no statement, so the code is 0 and the
    // handle null. execute must check the handle as well, and its refusal prints the odd text "not
    // an error".
    EXPECT_EQ(statement->resultCode(), SQLITE_OK);
    EXPECT_EQ(statement->handle(), nullptr);
    captureStdout();
    EXPECT_FALSE(statement->execute());
    EXPECT_EQ(capturedStdout(), "Error while executing the statement  0 :: not an error\n");
    EXPECT_FALSE(statement->next());
    connection.releaseStatement(statement);
}

TEST_F(DbStatementTest, APrepareErrorIsReportedByExecute)
{
    CDBStatement *statement = connection.prepareStatement("SELECT x FROM nowhere");
    // A failed preparation still gives an object, which carries the error code. Checking for null
    // is therefore not enough; the failure shows in the result code or when execute returns false.
    ASSERT_NE(statement, nullptr);
    EXPECT_EQ(statement->resultCode(), SQLITE_ERROR);
    EXPECT_FALSE(statement->bindInt(1, 1));
    captureStdout();
    EXPECT_FALSE(statement->execute());
    statement->printError("CDbWidget");
    EXPECT_EQ(capturedStdout(), "Error while executing the statement  1 :: no such table: nowhere\n"
                                "CDbWidget Error 1 :: no such table: nowhere\n");
    connection.releaseStatement(statement);
}

TEST_F(DbStatementTest, ReleasingTwiceAndReleasingAnotherConnectionsStatement)
{
    CDBStatement *statement = connection.prepareStatement("SELECT 1");
    const int before = connection.statementCount();
    EXPECT_TRUE(connection.releaseStatement(statement));
    EXPECT_EQ(statement, nullptr);
    EXPECT_EQ(connection.statementCount(), before - 1);
    captureStdout();
    EXPECT_FALSE(connection.releaseStatement(statement));
    EXPECT_EQ(capturedStdout(), "ERROR :: Database not yet initialized");

    // Ids are per connection: another connection's statement with a taken id stays alive.
    CDBConnection other(dbPath);
    ASSERT_TRUE(other.open());
    CDBStatement *mine = connection.prepareStatement("SELECT 1");
    CDBStatement *theirs = other.prepareStatement("SELECT 2");
    // Ids count up by one on each connection, and this one has handed out more statements than the
    // other, so preparing further ones reaches the same id exactly.
    while (theirs->id() < mine->id())
        theirs = other.prepareStatement("SELECT 2");
    ASSERT_EQ(theirs->id(), mine->id());
    // The release goes through a copy, so theirs stays usable even if the call were to clear the
    // pointer it is given.
    CDBStatement *alias = theirs;
    // The id alone would match a statement of this connection. The refusal shows that the object
    // itself is compared, and the pointer is left as it was.
    EXPECT_FALSE(connection.releaseStatement(alias));
    EXPECT_EQ(alias, theirs);
    ASSERT_TRUE(theirs->execute());
    EXPECT_EQ(theirs->columnInt(0), 2);
    EXPECT_TRUE(connection.releaseStatement(mine));
    EXPECT_TRUE(other.releaseStatement(theirs));
}

TEST_F(DbStatementTest, StatementIdsCountUpAndAreNotReused)
{
    CDBStatement *first = connection.prepareStatement("SELECT 1");
    const int firstId = first->id();
    connection.releaseStatement(first);
    CDBStatement *second = connection.prepareStatement("SELECT 1");
    // The first statement is already released, yet its number is not given out again, so an old id
    // cannot come to mean a newer statement.
    EXPECT_EQ(second->id(), firstId + 1);
    connection.releaseStatement(second);
}

TEST_F(DbStatementTest, RewindMakesARunStatementFreshForItsNextBinding)
{
    ASSERT_TRUE(run("INSERT INTO t VALUES (1, 'one'), (2, 'two')"));
    CDBStatement *statement = connection.prepareStatement("SELECT b FROM t WHERE a = ?");
    // The values 1 and 2 find a row, while 3 finds none and ends in SQLITE_DONE with an empty
    // text. The first round needs no rewind because the statement is still fresh.
    for (const int a : {1, 2, 3}) {
        if (a > 1) {
            ASSERT_TRUE(statement->rewind());
        }
        // rewind has to clear the stored code to 0, since a statement that has already run refuses
        // another execute.
        EXPECT_EQ(statement->resultCode(), 0) << a;
        ASSERT_TRUE(statement->bindInt(1, a));
        ASSERT_TRUE(statement->execute());
        EXPECT_EQ(statement->columnText(0), a == 1 ? "one" : a == 2 ? "two" : "") << a;
        EXPECT_EQ(statement->resultCode(), a < 3 ? SQLITE_ROW : SQLITE_DONE) << a;
    }
    connection.releaseStatement(statement);
    // A default-made statement was never prepared, so there is nothing to rewind and the call
    // returns false.
    EXPECT_FALSE(CDBStatement().rewind());
}
