/*
 * Checks the pool of database connections. initialize() sets the path and switches the file to
 * WAL, getConnection() hands out the longest waiting connection or a new one, and
 * releaseConnection() puts one back to wait. The tests work on the single shared instance, whose
 * path and waiting connections last until initialize() or reset() changes them. Comparing the
 * shared pointers shows whether the same connection came back.
 */
#include "dbconnection.h"
#include "dbconnectionpool.h"
#include "dbstatement.h"
#include "dbtestsupport.h"

using ConnectionPtr = QSharedPointer<CDBConnection>;

class DbConnectionPoolTest : public DbTest
{
protected:
    static QString readPragma(const ConnectionPtr &connection, const QString &sql)
    {
        CDBStatement *statement = connection->prepareStatement(sql);
        QString value;
        if (statement && statement->execute())
            value = statement->columnText(0);
        connection->releaseStatement(statement);
        return value;
    }

    CDBConnectionPool &pool = CDBConnectionPool::instance();
};

TEST_F(DbConnectionPoolTest, InitializeSwitchesTheFileToWal)
{
    captureStdout();
    pool.initialize(dbPath);
    EXPECT_EQ(capturedStdout(), "");
    EXPECT_TRUE(pool.isWALEnabled());
    EXPECT_EQ(pool.databasePath(), dbPath);
    EXPECT_EQ(fileMode(dbPath), 0600);
    // The configuration connection is not kept.
    EXPECT_EQ(pool.freeConnectionCount(), 0);
    // WAL mode is stored in the database file, so a connection that knows nothing of the pool sees
    // it too.
    RawDb raw(dbPath);
    EXPECT_EQ(raw.column("PRAGMA journal_mode"), QStringList{"wal"});
}

TEST_F(DbConnectionPoolTest, EveryConnectionRunsWithTheCacheSize)
{
    initializePool();
    const ConnectionPtr first = pool.getConnection();
    const ConnectionPtr second = pool.getConnection();
    ASSERT_TRUE(first->isOpen());
    EXPECT_EQ(first->path(), dbPath);
    EXPECT_EQ(readPragma(first, "PRAGMA cache_size"), "10000");
    EXPECT_EQ(readPragma(second, "PRAGMA cache_size"), "10000");
    EXPECT_EQ(readPragma(second, "PRAGMA journal_mode"), "wal");
}

TEST_F(DbConnectionPoolTest, ReleasedConnectionsComeBackInTheirOrder)
{
    initializePool();
    ConnectionPtr a = pool.getConnection();
    ConnectionPtr b = pool.getConnection();
    ASSERT_NE(a, b);
    // Deliberately not released, so that the pool has a statement to drop when it takes the
    // connection back.
    CDBStatement *left = a->prepareStatement("SELECT 1");
    ASSERT_NE(left, nullptr);
    pool.releaseConnection(a);
    pool.releaseConnection(b);
    // Given back without statements.
    EXPECT_EQ(a->statementCount(), 0);
    EXPECT_EQ(pool.freeConnectionCount(), 2);
    // First in, first out: a was released before b and is handed out before it.
    EXPECT_EQ(pool.getConnection(), a);
    EXPECT_EQ(pool.getConnection(), b);
    EXPECT_EQ(pool.freeConnectionCount(), 0);
    // Nothing is waiting now, so a new connection is made. The variables a and b still hold their
    // objects, so the new one cannot share an address with either.
    const ConnectionPtr fresh = pool.getConnection();
    EXPECT_NE(fresh, a);
    EXPECT_NE(fresh, b);
}

TEST_F(DbConnectionPoolTest, ConnectionsThatAreNotKept)
{
    initializePool();
    ConnectionPtr discarded = pool.getConnection();
    // With true as second argument the connection is not put back to wait.
    pool.releaseConnection(discarded, true);
    EXPECT_EQ(pool.freeConnectionCount(), 0);
    EXPECT_TRUE(discarded->isOpen());  // the caller's pointer is unchanged

    // A null pointer is accepted and adds nothing.
    pool.releaseConnection(ConnectionPtr());
    EXPECT_EQ(pool.freeConnectionCount(), 0);

    // Given back twice, it is still waiting only once.
    ConnectionPtr twice = pool.getConnection();
    pool.releaseConnection(twice);
    pool.releaseConnection(twice);
    EXPECT_EQ(pool.freeConnectionCount(), 1);

    // Taken before the pool moved to another database: not handed out for the new one.
    ConnectionPtr old = pool.getConnection();
    pool.initialize(root->path("/opt/vek/vital/other.pdb"));
    // This connection still belongs to the first file, so putting it back to wait would give a
    // later caller the wrong database.
    pool.releaseConnection(old);
    EXPECT_EQ(pool.freeConnectionCount(), 0);
    EXPECT_EQ(pool.getConnection()->path(), root->path("/opt/vek/vital/other.pdb"));
}

TEST_F(DbConnectionPoolTest, InitializeWithTheSameOrAnotherPath)
{
    initializePool();
    ConnectionPtr a = pool.getConnection();
    ConnectionPtr b = pool.getConnection();
    pool.releaseConnection(a);
    pool.releaseConnection(b);
    // Lets go of the test's own reference to the connection that initialize() is about to take and
    // close.
    a.clear();

    // The same path: the first waiting connection configures the database and is closed.
    pool.initialize(dbPath);
    EXPECT_TRUE(pool.isWALEnabled());
    // Two were waiting and one was used up, so b remains: initializing with the same path keeps
    // the other waiting connections.
    EXPECT_EQ(pool.freeConnectionCount(), 1);
    EXPECT_EQ(pool.getConnection(), b);
    pool.releaseConnection(b);

    // Another path: nothing of the old one waits.
    const QString other = root->path("/opt/vek/vital/other.pdb");
    pool.initialize(other);
    EXPECT_EQ(pool.freeConnectionCount(), 0);
    EXPECT_EQ(pool.databasePath(), other);
    EXPECT_EQ(pool.getConnection()->path(), other);
}

TEST_F(DbConnectionPoolTest, ResetForgetsEverything)
{
    initializePool();
    ConnectionPtr connection = pool.getConnection();
    pool.releaseConnection(connection);
    pool.reset();
    EXPECT_TRUE(pool.databasePath().isEmpty());
    EXPECT_FALSE(pool.isWALEnabled());
    EXPECT_EQ(pool.freeConnectionCount(), 0);

    // With no path a new connection is never opened.
    const ConnectionPtr unopened = pool.getConnection();
    // Here isOpen() is false because open() did not take place, unlike after a failed open, where
    // it is true.
    EXPECT_FALSE(unopened->isOpen());
    captureStdout();
    EXPECT_EQ(unopened->prepareStatement("SELECT 1"), nullptr);
    EXPECT_EQ(capturedStdout(), "ERROR :: Database not yet initialized");
}

TEST_F(DbConnectionPoolTest, ADatabaseThatCannotBeOpenedStillGivesConnections)
{
    const QString unreachable = root->path("/no/such/dir/x.pdb");
    captureStdout();
    pool.initialize(unreachable);
    const std::string out = capturedStdout();
    EXPECT_NE(out.find("ERROR 14 :: unable to open database file\n"), std::string::npos);
    EXPECT_NE(out.find("Failed to enable WAL journal mode\n"), std::string::npos);
    EXPECT_FALSE(pool.isWALEnabled());
    // The path is kept although the file could not be opened; later requests need it to try again.
    EXPECT_EQ(pool.databasePath(), unreachable);

    // Each request tries again.
    captureStdout();
    const ConnectionPtr connection = pool.getConnection();
    EXPECT_EQ(capturedStdout(), "ERROR 14 :: unable to open database file\n");
    // The caller gets a connection and not a null pointer, and has to look at openResult() to
    // learn that the open failed; 14 is SQLITE_CANTOPEN.
    EXPECT_TRUE(connection->isOpen());
    EXPECT_EQ(connection->openResult(), 14);
}
