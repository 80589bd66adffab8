/*
 * Runs CGlobal::initDatabase() below the fixture's root, once with its directories in place and
 * once with the data directory removed. Both cases expect a return of 0, so the captured standard
 * output is what tells a failed start from a good one.
 */
#include "dbconnectionpool.h"
#include "dbtestsupport.h"
#include "global.h"
#include "globals.h"

#include <QDir>

class DbInitTest : public DbTest {};

TEST_F(DbInitTest, InitDatabaseOpensTheAgentDatabaseWithItsTables)
{
    g_logDirectory = QDir(root->path("/opt/vek/tmp"));
    captureStdout();
    EXPECT_EQ(CGlobal::initDatabase(), 0);
    EXPECT_EQ(capturedStdout(), "");

    const QString database = root->path("/opt/vek/vital/vek.pdb");
    EXPECT_EQ(CDBConnectionPool::instance().databasePath(), database);
    EXPECT_TRUE(CDBConnectionPool::instance().isWALEnabled());
    // Read and write for the owner, no bits for group and others.
    EXPECT_EQ(fileMode(database), 0600);
    RawDb raw(database);
    EXPECT_TRUE(raw.tables().contains("CDbWidget"));
    EXPECT_TRUE(raw.tables().contains("CDbPart_polymorphic"));

    // The database channel gets its banner.
    EXPECT_TRUE(root->readFile("/opt/vek/tmp/database.log").contains("Database Log"));

    // A second start finds everything in place.
    captureStdout();
    EXPECT_EQ(CGlobal::initDatabase(), 0);
    EXPECT_EQ(capturedStdout(), "");
}

TEST_F(DbInitTest, InitDatabaseReportsNothingWhenTheDatabaseCannotBeOpened)
{
    g_logDirectory = QDir(root->path("/opt/vek/tmp"));
    // Without its directory the database file cannot be created, so enabling WAL and creating the
    // tables both print an error.
    QDir(root->path("/opt/vek/vital")).removeRecursively();
    captureStdout();
    EXPECT_EQ(CGlobal::initDatabase(), 0);
    const std::string out = capturedStdout();
    EXPECT_NE(out.find("Failed to enable WAL journal mode\n"), std::string::npos);
    EXPECT_NE(out.find("Error creating table for class CDbWidget\n"), std::string::npos);
}
