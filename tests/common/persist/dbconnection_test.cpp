/*
 * Checks CDBConnection by itself, without the pool. A connection is built with a path and then
 * opened; prepareStatement() hands out statements, which go back through releaseStatement() or are
 * dropped by close(). File modes are read from the disk, and messages are taken from captured
 * stdout.
 */
#include "dbconnection.h"
#include "dbstatement.h"
#include "dbtestsupport.h"

#include <QFile>

#include <sqlite3.h>

#include <sys/stat.h>

class DbConnectionTest : public DbTest {};

TEST_F(DbConnectionTest, TheDatabaseIsPrivateAfterEveryOpen)
{
    // New file, and an existing one whatever its mode was.
    for (int before : {-1, 0644, 0666, 0400}) {
        // Every round starts without the file. With -1 it stays missing and open() creates it;
        // otherwise an empty file, which SQLite accepts as an empty database, is put there with
        // the given mode. 0400 covers a file that has to gain a permission and not just lose some.
        QFile::remove(dbPath);
        if (before != -1)
            root->writeFile("/opt/vek/vital/test.pdb", QByteArray(), before);
        CDBConnection connection(dbPath);
        ASSERT_TRUE(connection.open()) << before;
        EXPECT_EQ(fileMode(dbPath), 0600) << before;
        ASSERT_TRUE(connection.close());
    }
}

TEST_F(DbConnectionTest, WalAndSharedMemoryFilesArePrivate)
{
    CDBConnection writer(dbPath);
    ASSERT_TRUE(writer.open());
    // SQLite creates the -wal and -shm files once the database is used in WAL mode and removes
    // them when its last connection closes, so writer has to stay open through the checks below.
    for (const char *sql : {"PRAGMA journal_mode = WAL", "CREATE TABLE t (a)", "INSERT INTO t VALUES (1)"}) {
        CDBStatement *statement = writer.prepareStatement(sql);
        ASSERT_TRUE(statement->execute()) << sql;
        writer.releaseStatement(statement);
    }
    const QString wal = dbPath + "-wal";
    const QString shm = dbPath + "-shm";
    EXPECT_EQ(fileMode(wal), 0600);
    EXPECT_EQ(fileMode(shm), 0600);

    // Left wider by someone else: the next open narrows them again.
    ::chmod(wal.toUtf8().constData(), 0644);
    ::chmod(shm.toUtf8().constData(), 0666);
    CDBConnection reader(dbPath);
    ASSERT_TRUE(reader.open());
    EXPECT_EQ(fileMode(wal), 0600);
    EXPECT_EQ(fileMode(shm), 0600);
}

TEST_F(DbConnectionTest, OneOpenPerConnectionUntilClosed)
{
    CDBConnection connection(dbPath);
    EXPECT_FALSE(connection.isOpen());
    // -1 stands for an open that has not been tried; after a try the SQLite result code is found
    // here.
    EXPECT_EQ(connection.openResult(), -1);
    ASSERT_TRUE(connection.open());
    EXPECT_TRUE(connection.isOpen());
    EXPECT_NE(connection.handle(), nullptr);
    // A second open() is refused, not treated as a success.
    EXPECT_FALSE(connection.open());

    // Left unreleased on purpose: close() has to drop it, as the count of 0 shows, and the pointer
    // must not be used after that.
    CDBStatement *statement = connection.prepareStatement("SELECT 1");
    ASSERT_NE(statement, nullptr);
    EXPECT_TRUE(connection.close());
    EXPECT_EQ(connection.statementCount(), 0);
    EXPECT_FALSE(connection.isOpen());
    EXPECT_EQ(connection.handle(), nullptr);
    // Closing a closed connection succeeds too, and the same object can be opened again
    // afterwards.
    EXPECT_TRUE(connection.close());
    EXPECT_TRUE(connection.open());
}

TEST_F(DbConnectionTest, NeverOpenedOrFailedToOpen)
{
    CDBConnection unnamed;
    EXPECT_FALSE(unnamed.open());
    EXPECT_FALSE(unnamed.isOpen());
    captureStdout();
    EXPECT_EQ(unnamed.prepareStatement("SELECT 1"), nullptr);
    EXPECT_EQ(capturedStdout(), "ERROR :: Database not yet initialized");

    // A failed open still counts as tried: statements come back and fail.
    CDBConnection missing(root->path("/no/such/dir/x.pdb"));
    captureStdout();
    EXPECT_FALSE(missing.open());
    EXPECT_EQ(capturedStdout(), "ERROR 14 :: unable to open database file\n");
    EXPECT_TRUE(missing.isOpen());
    // Since isOpen() is true here as well, openResult() is what tells a working connection from a
    // failed one.
    EXPECT_EQ(missing.openResult(), SQLITE_CANTOPEN);
    EXPECT_FALSE(missing.open());
    CDBStatement *statement = missing.prepareStatement("SELECT 1");
    ASSERT_NE(statement, nullptr);
    captureStdout();
    EXPECT_FALSE(statement->execute());
    EXPECT_NE(capturedStdout().find("Error while executing the statement"), std::string::npos);
    // Neither the failed open nor the failed statement creates the file.
    EXPECT_FALSE(QFile::exists(root->path("/no/such/dir/x.pdb")));
}

TEST_F(DbConnectionTest, BackupCopiesIntoAPrivateFile)
{
    CDBConnection connection(dbPath);
    ASSERT_TRUE(connection.open());
    for (const char *sql : {"CREATE TABLE t (a)", "INSERT INTO t VALUES ('kept')"}) {
        CDBStatement *statement = connection.prepareStatement(sql);
        ASSERT_TRUE(statement->execute());
        connection.releaseStatement(statement);
    }
    // Without a target name the result is 1, SQLite's general error code.
    EXPECT_EQ(connection.backupDatabase(QString()), 1);
    const QString copy = root->path("/opt/vek/vital/copy.pdb");
    EXPECT_EQ(connection.backupDatabase(copy), SQLITE_OK);
    EXPECT_EQ(fileMode(copy), 0600);
    // The copy is read through a connection of its own, so the row must really be in the new file.
    RawDb raw(copy);
    EXPECT_EQ(raw.column("SELECT a FROM t"), QStringList{"kept"});
}

TEST_F(DbConnectionTest, StatisticsNameEveryCounter)
{
    captureStdout();
    CDBConnection::printMemoryStatistics();
    const std::string memory = capturedStdout();
    // rfind() with position 0 can match only at the start, so this tests for a prefix. The
    // counters differ from run to run, so the comparison stops before the first number.
    EXPECT_EQ(memory.rfind("SQLlite usage statistics\n---------------------------\nMemory used :: pCurrent=", 0), 0u);
    EXPECT_NE(memory.find("\nMalloc count :: pCurrent="), std::string::npos);

    CDBConnection connection(dbPath);
    captureStdout();
    connection.printDatabaseStatistics();
    // As with prepareStatement(), this message has no line break, unlike the SQLite errors.
    EXPECT_EQ(capturedStdout(), "Database not yet initialized");
    ASSERT_TRUE(connection.open());
    captureStdout();
    connection.printDatabaseStatistics();
    const std::string database = capturedStdout();
    EXPECT_EQ(database.rfind("Database usage statistics for file " + dbPath.toStdString() + "\n", 0), 0u);
    EXPECT_NE(database.find("\nCache write :: pCurrent="), std::string::npos);
}
