// Saving and loading run the same few texts once per object: a connection keeps the
// compiled form of a released statement for the next one of the same text.
#include "dbconnection.h"
#include "dbconnectionpool.h"
#include "dbsavesupport.h"
#include "dbstatement.h"

#include <sqlite3.h>

class DbStatementReuseTest : public DbTest
{
protected:
    void SetUp() override
    {
        DbTest::SetUp();
        connection = new CDBConnection(dbPath);
        ASSERT_TRUE(connection->open());
        run("CREATE TABLE t (a INTEGER, b TEXT)");
    }
    void TearDown() override
    {
        delete connection;
        DbTest::TearDown();
    }
    void run(const char *sql)
    {
        CDBStatement *statement = connection->prepareStatement(sql);
        ASSERT_TRUE(statement->execute()) << sql;
        connection->releaseStatement(statement);
    }

    CDBConnection *connection = nullptr;
};

TEST_F(DbStatementReuseTest, AReleasedStatementServesTheNextOfTheSameTextFresh)
{
    const int idle = connection->idleStatementCount();
    CDBStatement *first = connection->prepareStatement("INSERT INTO t (a, b) VALUES (?1, ?2)");
    sqlite3_stmt *compiled = first->handle();
    ASSERT_TRUE(first->bindInt(1, 7));
    ASSERT_TRUE(first->bindText(2, QStringLiteral("seven")));
    ASSERT_TRUE(first->execute());
    connection->releaseStatement(first);
    EXPECT_EQ(connection->statementCount(), 0);
    EXPECT_EQ(connection->idleStatementCount(), idle + 1);

    // The same compiled statement, fresh: binds accepted, none left over from before.
    CDBStatement *second = connection->prepareStatement("INSERT INTO t (a, b) VALUES (?1, ?2)");
    EXPECT_EQ(second->handle(), compiled);
    EXPECT_EQ(second->resultCode(), 0);
    EXPECT_EQ(connection->idleStatementCount(), idle);
    ASSERT_TRUE(second->bindInt(1, 8));
    ASSERT_TRUE(second->execute());
    connection->releaseStatement(second);

    CDBStatement *select = connection->prepareStatement("SELECT a, coalesce(b, 'null') FROM t ORDER BY a");
    ASSERT_TRUE(select->execute());
    EXPECT_EQ(select->columnText(1), "seven");
    ASSERT_TRUE(select->next());
    EXPECT_EQ(select->columnInt(0), 8);
    EXPECT_EQ(select->columnText(1), "null");
    // Released before its last row: its next use starts at the first row again.
    connection->releaseStatement(select);
    select = connection->prepareStatement("SELECT a, coalesce(b, 'null') FROM t ORDER BY a");
    ASSERT_TRUE(select->execute());
    EXPECT_EQ(select->columnInt(0), 7);
    connection->releaseStatement(select);
}

TEST_F(DbStatementReuseTest, OnlySingleStatementsAreKeptAndOnlyUpToTheLimit)
{
    const int idle = connection->idleStatementCount();
    CDBStatement *two = connection->prepareStatement("SELECT 1; SELECT 2");
    EXPECT_STREQ(two->tail(), " SELECT 2");
    connection->releaseStatement(two);
    EXPECT_EQ(connection->idleStatementCount(), idle);

    // Two of one text at once: each its own; one is kept.
    CDBStatement *a = connection->prepareStatement("SELECT 3 ");
    CDBStatement *b = connection->prepareStatement("SELECT 3 ");
    EXPECT_NE(a->handle(), b->handle());
    connection->releaseStatement(a);
    connection->releaseStatement(b);
    EXPECT_EQ(connection->idleStatementCount(), idle + 1);

    for (int i = 0; i < CDBConnection::IdleStatementLimit + 10; ++i) {
        CDBStatement *statement = connection->prepareStatement(QStringLiteral("SELECT %1").arg(i));
        ASSERT_TRUE(statement->execute());
        connection->releaseStatement(statement);
    }
    EXPECT_EQ(connection->idleStatementCount(), CDBConnection::IdleStatementLimit);

    // Kept statements do not keep the connection from closing.
    EXPECT_TRUE(connection->close());
    EXPECT_EQ(connection->idleStatementCount(), 0);
}

TEST_F(DbStatementReuseTest, AKeptStatementFollowsSchemaChanges)
{
    run("INSERT INTO t (a, b) VALUES (1, 'x')");
    CDBStatement *select = connection->prepareStatement("SELECT * FROM t");
    ASSERT_TRUE(select->execute());
    EXPECT_EQ(select->columnCount(), 2);
    connection->releaseStatement(select);

    run("ALTER TABLE t ADD COLUMN c TEXT DEFAULT 'new'");
    select = connection->prepareStatement("SELECT * FROM t");
    ASSERT_TRUE(select->execute());
    EXPECT_EQ(select->columnCount(), 3);
    EXPECT_EQ(select->columnText(2), "new");
    connection->releaseStatement(select);

    // Another connection drops the table: the kept statement fails like a new one would.
    {
        RawDb other(dbPath);
        other.exec("DROP TABLE t");
    }
    select = connection->prepareStatement("SELECT * FROM t");
    EXPECT_FALSE(select->execute());
    connection->releaseStatement(select);
}

TEST_F(DbStatementReuseTest, PooledConnectionsKeepTheirCompiledStatementsAcrossCalls)
{
    delete connection;
    connection = nullptr;
    initializePool();
    CHIntent::createTablesForRegisteredClasses();
    CDbPart first;
    ASSERT_GT(first.save(-1, QString()), 0);
    const QSharedPointer<CDBConnection> pooled = CDBConnectionPool::instance().getConnection();
    const int kept = pooled->idleStatementCount();
    EXPECT_GT(kept, 0);
    CDBConnectionPool::instance().releaseConnection(pooled);

    // The second save of the class compiles nothing new.
    CDbPart second;
    ASSERT_GT(second.save(-1, QString()), 0);
    EXPECT_EQ(pooled->idleStatementCount(), kept);
    EXPECT_EQ(pooled->statementCount(), 0);
}

// A text given as the same string is found by its characters' address: a string changed
// since (in place, or given a new text) is the text it holds now.
TEST_F(DbStatementReuseTest, AStringChangedSinceItsLastUseRunsItsNewText)
{
    QString sql = QString::fromLatin1("SELECT 1");
    const auto result = [&] {
        CDBStatement *statement = connection->prepareStatement(sql);
        EXPECT_TRUE(statement->execute()) << sql.toStdString();
        const int value = statement->columnInt(0);
        connection->releaseStatement(statement);
        return value;
    };
    EXPECT_EQ(result(), 1);
    sql[7] = QLatin1Char('2');
    EXPECT_EQ(result(), 2);
    sql = QStringLiteral("SELECT 3");
    EXPECT_EQ(result(), 3);
    // An equal text in another string finds the kept statement all the same.
    CDBStatement *statement = connection->prepareStatement(QString::fromLatin1("SELECT 1"));
    sqlite3_stmt *compiled = statement->handle();
    connection->releaseStatement(statement);
    CDBStatement *again = connection->prepareStatement(QStringLiteral("SELECT %1").arg(1));
    EXPECT_EQ(again->handle(), compiled);
    connection->releaseStatement(again);
}

// The indexes of named parameters are learnt per text: texts naming their parameters in
// other orders each get their own, also when a name is given as another string.
TEST_F(DbStatementReuseTest, NamedParameterIndexesBelongToTheirText)
{
    struct Case
    {
        const char *sql;
        int a;
        int b;
    };
    const Case cases[] = {{"INSERT INTO t (a, b) VALUES (:a, :b)", 1, 2}, {"INSERT INTO t (b, a) VALUES (:b, :a)", 2, 1}};
    for (int round = 0; round < 2; ++round) {
        for (const Case &c : cases) {
            CDBStatement *statement = connection->prepareStatement(QString::fromLatin1(c.sql));
            EXPECT_EQ(statement->parameterIndex(QStringLiteral(":a")), c.a) << c.sql;
            EXPECT_EQ(statement->parameterIndex(QString::fromLatin1(":b")), c.b) << c.sql;
            EXPECT_EQ(statement->parameterIndex(QStringLiteral(":c")), 0) << c.sql;
            connection->releaseStatement(statement);
        }
    }
}

// Statements released in another order than they were made: each is released once, the
// others stay registered and usable.
TEST_F(DbStatementReuseTest, StatementsReleasedInAnyOrder)
{
    CDBStatement *statements[4];
    for (int i = 0; i < 4; ++i)
        statements[i] = connection->prepareStatement(QStringLiteral("SELECT %1").arg(i));
    int left = 4;
    for (int i : {1, 3, 0}) {
        EXPECT_TRUE(connection->releaseStatement(statements[i]));
        EXPECT_EQ(statements[i], nullptr);
        EXPECT_EQ(connection->statementCount(), --left);
    }
    ASSERT_TRUE(statements[2]->execute());
    EXPECT_EQ(statements[2]->columnInt(0), 2);
    EXPECT_TRUE(connection->releaseStatement(statements[2]));
    EXPECT_EQ(connection->statementCount(), 0);
}
