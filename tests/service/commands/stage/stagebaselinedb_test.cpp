// The self-discovery read of an image's baseline database: the query's branches, the merge
// with the bundle's listing, damaged and foreign files, and the agent's own database staying
// the connection pool's.
#include "stagecommandexecutor.h"

#include "dbconnection.h"
#include "dbconnectionpool.h"
#include "dbstatement.h"
#include "dornbaselineimage.h"
#include "testroot.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>

#include <algorithm>

namespace {

// Each test starts from an image whose bundle directory and baseline database belong together. A
// test then changes one side, calls read() and checks the return code, the list and what became of
// the files.
class StageBaselineDbTest : public VekTest
{
protected:
    // The base set-up comes first because it supplies the root that the paths and files below are
    // made under.
    void SetUp() override
    {
        VekTest::SetUp();
        bundle = root->path(QStringLiteral("/image/packages"));
        // The sample image's own package names become files, since the read compares the database
        // with what is in the directory, not with the database alone.
        for (const QString &name : DornBaselineImage::packages())
            root->writeFile(QStringLiteral("/image/packages/") + name, "package");
        // Entries the listing leaves out: a directory with a package's name, another type.
        root->mkdir(QStringLiteral("/image/packages/Dir_Like_A01.rpm"));
        root->writeFile(QStringLiteral("/image/packages/readme.txt"), "text");
        database = root->path(QStringLiteral("/staging/db/BaselineDB.pdb"));
        DornBaselineImage::writeDatabase(database, DornBaselineImage::databaseRows());
    }

    // The list is filled in place. The tests below expect 0 for a finished read, even one that
    // finds nothing, and 1 for a database that cannot be queried.
    int read(QStringList &list) { return CStageCommandExecutor::readSelfDiscoveryComponents(list, database, bundle); }

    // A file that cannot be opened gives an empty array, which never equals the 32 bytes of a real
    // SHA-256 digest.
    static QByteArray digest(const QString &path)
    {
        QFile f(path);
        return f.open(QIODevice::ReadOnly) ? QCryptographicHash::hash(f.readAll(), QCryptographicHash::Sha256)
                                           : QByteArray();
    }

    QString bundle;
    QString database;
};

TEST_F(StageBaselineDbTest, SelfDiscoveryPackagesOfTheBundleThenTheUnknownOnes)
{
    QStringList list;
    ASSERT_EQ(read(list), 0);
    const QStringList expected = DornBaselineImage::selfDiscoveryList();
    // The size is asserted first, so that the slices of three and of the rest compare like with
    // like.
    ASSERT_EQ(list.size(), expected.size()) << list.join(QLatin1Char(',')).toStdString();
    // The query gives its names in no fixed order; the appended names follow the listing.
    QStringList found = list.mid(0, 3);
    // Only the names found are sorted. The first three of the expected list are compared as they
    // stand, so the helper has to keep them in ascending order.
    std::sort(found.begin(), found.end());
    EXPECT_EQ(found, expected.mid(0, 3));
    EXPECT_EQ(list.mid(3), expected.mid(3));
    // Dropped: missing from the bundle (two in a row), differing in case, not self-discovery.
    for (const char *dropped : {"Gone_One_A01.rpm", "Gone_Two_A01.rpm", "CaseDiff_A01.rpm", "Firmware_Only_A01.rpm",
                                "Plain_Driver_A01.rpm", "No_Key_A01.tcexe", "Dir_Like_A01.rpm"})
        EXPECT_FALSE(list.contains(QLatin1String(dropped))) << dropped;
}

TEST_F(StageBaselineDbTest, NothingToDiscoverAndEverythingKnownGivesAnEmptyList)
{
    DornBaselineImage::writeDatabase(database, {{"Plain_Driver_A01.rpm", {QStringLiteral("/driver")}}});
    // The whole directory goes, because a package left from SetUp would count as unknown to the
    // new one-row database and be appended.
    QDir(bundle).removeRecursively();
    root->writeFile(QStringLiteral("/image/packages/Plain_Driver_A01.rpm"), "package");
    QStringList list;
    EXPECT_EQ(read(list), 0);
    EXPECT_TRUE(list.isEmpty());
}

TEST_F(StageBaselineDbTest, FilesThatAreNoBaselineDatabaseGiveOne)
{
    struct Case
    {
        const char *name;
        QByteArray content;  // empty: no file at all
    };
    // The text case comes to 40 times 58 bytes, 2320 in all, so the file is neither empty nor tiny
    // and fails by its content.
    const Case cases[] = {
        {"missing file", QByteArray()},
        {"not a database", QByteArray("this is no database at all, only text that goes on and on\n").repeated(40)},
    };
    for (const Case &c : cases) {
        QFile::remove(database);
        if (!c.content.isEmpty())
            root->writeFile(QStringLiteral("/staging/db/BaselineDB.pdb"), c.content);
        // The list starts with an entry, so that a failed read which cleared or extended it would
        // show.
        QStringList list{QStringLiteral("kept")};
        EXPECT_EQ(read(list), 1) << c.name;
        EXPECT_EQ(list, QStringList{QStringLiteral("kept")}) << c.name;
        // Existence must match the case: the missing file stays missing, the text file stays in
        // place.
        EXPECT_EQ(QFile::exists(database), !c.content.isEmpty()) << c.name << ": the read created the file";
    }
    // Either message will do, as the fault may show on connecting or only when the query is
    // prepared.
    EXPECT_TRUE(log->contains(QStringLiteral("Unable to connect to Database.")) ||
                log->contains(QStringLiteral("Unable to create query statement.")));
}

TEST_F(StageBaselineDbTest, MissingTablesGiveOne)
{
    for (const char *table : {"CComponent", "CSWKey"}) {
        // The database is written afresh in each pass, so that the second pass lacks CSWKey alone
        // and not CComponent as well.
        DornBaselineImage::writeDatabase(database, DornBaselineImage::databaseRows());
        CDBConnection connection(database);
        ASSERT_TRUE(connection.open());
        CDBStatement *drop = connection.prepareStatement(QStringLiteral("DROP TABLE %1").arg(QLatin1String(table)));
        ASSERT_TRUE(drop && drop->execute()) << table;
        // The statement is given back before its connection closes, and the connection closes
        // before the read opens the same file.
        connection.releaseStatement(drop);
        connection.close();
        QStringList list;
        EXPECT_EQ(read(list), 1) << table;
    }
    EXPECT_TRUE(log->contains(QStringLiteral("Unable to create query statement.")));
}

TEST_F(StageBaselineDbTest, TheImageFileIsOnlyReadAndThePoolStaysOnTheAgentsDatabase)
{
    const QString agentDatabase = root->path(QStringLiteral("/opt/vek/vital/vek.pdb"));
    CDBConnectionPool &pool = CDBConnectionPool::instance();
    // The pool gets the agent's path before the read, so a read that went through the pool and
    // pointed it at the image would show in databasePath() afterwards.
    pool.initialize(agentDatabase);
    const QByteArray before = digest(database);
    QStringList list;
    ASSERT_EQ(read(list), 0);
    EXPECT_EQ(digest(database), before);
    // A "-wal" file beside the database would be the trace of a connection that had switched on
    // write-ahead logging.
    EXPECT_FALSE(QFile::exists(database + QStringLiteral("-wal")));
    EXPECT_EQ(pool.databasePath(), agentDatabase);

    // A write of the agent after the read lands in its own database.
    QSharedPointer<CDBConnection> connection = pool.getConnection();
    ASSERT_TRUE(connection && connection->isOpen());
    EXPECT_EQ(connection->path(), agentDatabase);
    CDBStatement *create = connection->prepareStatement(QStringLiteral("CREATE TABLE AgentWrite (x INTEGER)"));
    ASSERT_TRUE(create && create->execute());
    connection->releaseStatement(create);
    pool.releaseConnection(connection, true);
    // The test's own reference goes before the pool is reset, so nothing here still holds the
    // connection.
    connection.reset();
    pool.reset();
    // The digest is compared once more after the CREATE TABLE, which would have changed the
    // image's file had it landed there.
    EXPECT_EQ(digest(database), before);
    // This connection bypasses the pool and opens the agent's file by path; the count succeeds
    // only if the table really is in that file.
    CDBConnection check(agentDatabase);
    ASSERT_TRUE(check.open());
    CDBStatement *select = check.prepareStatement(QStringLiteral("SELECT count(*) FROM AgentWrite"));
    EXPECT_TRUE(select && select->execute());
    check.releaseStatement(select);
}

TEST_F(StageBaselineDbTest, ReadOnlyOpenRefusesWritesAndCreatesNothing)
{
    CDBConnection connection(database);
    ASSERT_TRUE(connection.openReadOnly());
    CDBStatement *write = connection.prepareStatement(QStringLiteral("DELETE FROM CComponent"));
    // Preparing the DELETE works even on a read-only connection; the refusal comes on execution,
    // so the two steps are checked apart.
    ASSERT_NE(write, nullptr);
    EXPECT_FALSE(write->execute());
    connection.releaseStatement(write);
    connection.close();
    // The file would lie directly in the existing root, so the open fails for want of the file and
    // not of its directory.
    CDBConnection absent(root->path(QStringLiteral("/nowhere.pdb")));
    EXPECT_FALSE(absent.openReadOnly());
    EXPECT_FALSE(root->exists(QStringLiteral("/nowhere.pdb")));
}

}  // namespace
