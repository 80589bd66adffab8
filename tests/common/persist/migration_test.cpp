// The start-up migration check and the full migration of "-migratedb", over release
// directories laid out by MigrationFixture under the test root.
#include "clock.h"
#include "dbconnectionpool.h"
#include "dbtestsupport.h"
#include "globals.h"
#include "hintent.h"
#include "migrationfixture.h"
#include "migrationsequence.h"

#include <QDir>
#include <QFileInfo>

#include <memory>

#include <sys/stat.h>

namespace {

// Matched in this order by expectLogInOrder. An entry only has to occur inside the log text, so it
// may be just part of a logged line.
const QStringList kFourStartLines{
    "The JSON file is empty",
    "No previous version of VEK DB detected to migrate",
    "No entry in the DB..adding default values",
    "written to JSON file",
};

} // namespace

// Runs the migration against a temporary root with a virtual clock and the log directory
// redirected into that root. A test lays out releases and documents first, then runs
// CMigrationSequence and checks three things: the log, the files left on disk, and the document as
// loaded again. The fixture borrows the root from DbTest, which sets the order in SetUp and
// TearDown.
class MigrationTest : public DbTest
{
protected:
    void SetUp() override
    {
        // Must come first: the lines below use root, both for the log directory and for the
        // fixture.
        DbTest::SetUp();
        // g_logDirectory is global, so its value is kept here and put back in TearDown; otherwise
        // later tests would go on using a path under this test's root.
        savedLogDirectory = g_logDirectory;
        g_logDirectory = QDir(root->path("/opt/vek/tmp"));
        // Pauses between copy attempts go to this clock, which records them, so a test can check
        // their lengths without waiting.
        CClock::install(&clock);
        fixture = std::make_unique<MigrationFixture>(*root);
    }
    void TearDown() override
    {
        // The fixture holds a reference to *root, so it goes before the base class tears down.
        fixture.reset();
        g_logDirectory = savedLogDirectory;
        DbTest::TearDown();
    }

    // Loads again on every call, so a test sees what the migration left on disk. A null result
    // means there is no document to load; ok is not looked at, and the tests check the pointer
    // instead.
    static HSharedPtr document()
    {
        bool ok = false;
        return CHIntent::loadFromJSONFile("CVEKVelmDetails", &ok);
    }
    QString vital(const QString &name) const { return root->path("/opt/vek/vital/" + name); }
    // The copy in the release's own directory, not the one in vital that document() is compared
    // with. The running version is "4.6.0." with nothing after the last dot, hence the trailing
    // underscore in the name.
    QString currentDocument() const { return fixture->releasePath("4_6_0_") + "/CVEKVelmDetails.json"; }
    // Fails unless every line is in the log, each after the one before it.
    void expectLogInOrder(const QStringList &lines) const
    {
        // A snapshot: lines logged after this call are not seen.
        const QString text = log->text();
        int from = 0;
        for (const QString &line : lines) {
            // The search starts behind the previous match, so a line that occurs only before it
            // counts as missing. After a miss, from stays where it was and the remaining lines are
            // still checked.
            const int at = text.indexOf(line, from);
            EXPECT_GE(at, 0) << "missing or out of order: " << line.toStdString();
            if (at >= 0)
                from = at + line.size();
        }
    }
    // The outcome shared by the failure tests: the old directory is still there and the log has
    // both an error and the reason. The migration itself still returns 0 in those tests, so the
    // return value does not tell a failure.
    void expectKeptWithError(const QString &release) const
    {
        EXPECT_TRUE(QFileInfo(fixture->releasePath(release)).isDir()) << release.toStdString();
        EXPECT_TRUE(log->contains("[ERROR]"));
        EXPECT_TRUE(log->contains("not carried over; older release directories kept")) << log->text().toStdString();
    }

    CVirtualClock clock;
    QDir savedLogDirectory;
    std::unique_ptr<MigrationFixture> fixture;
};

// ---- Start-up check -------------------------------------------------------------------------

TEST_F(MigrationTest, StartWithTheDocumentOnlyStampsIt)
{
    // The stored version is an older one, so the check for "4.6.0." below passes only if the
    // start-up rewrites it; username shows that the other members survive.
    root->writeFile("/opt/vek/vital/CVEKVelmDetails.json",
                    R"({"velmname":"localvelm","username":"kept","vekversionDB":"4_5_0_12"})", 0600);
    EXPECT_EQ(CMigrationSequence().checkMigrationOnStartup(), 0);

    const HSharedPtr loaded = document();
    ASSERT_TRUE(loaded);
    EXPECT_EQ(loaded->getString("vekversionDB"), "4.6.0.");
    EXPECT_EQ(loaded->getString("username"), "kept");
    EXPECT_FALSE(QFileInfo::exists(vital("vek.pdb")));
    EXPECT_FALSE(log->contains("The JSON file is empty"));
    // An empty path means the pool was left without a database: with a document present, none is
    // created or kept open.
    EXPECT_EQ(CDBConnectionPool::instance().databasePath(), "");
}

TEST_F(MigrationTest, EmptyStartCreatesTheDatabaseWithAllTablesAndTheDefaultDocument)
{
    EXPECT_EQ(CMigrationSequence().checkMigrationOnStartup(), 0);

    expectLogInOrder(kFourStartLines);
    const HSharedPtr loaded = document();
    ASSERT_TRUE(loaded);
    EXPECT_EQ(loaded->getString("velmname"), "localvelm");
    EXPECT_EQ(loaded->getString("username"), "");
    EXPECT_EQ(loaded->getString("vekversionDB"), "4.6.0.");

    ASSERT_TRUE(QFileInfo::exists(vital("vek.pdb")));
    RawDb raw(vital("vek.pdb"));
    const QStringList tables = raw.tables();
    // Every registered active record has its table, named after its prototype's class (a name
    // registered later by another test may be an alias of one; table names ignore letter case).
    for (const QString &name : CHIntent::registeredClassNames()) {
        const HSharedPtr prototype = CHIntent::registeredPrototype(name);
        if (prototype->isActiveRecord()) {
            // The prototype's class name is looked up rather than the registered name, because an
            // alias has no table of its own.
            EXPECT_TRUE(tables.contains(prototype->className(), Qt::CaseInsensitive)) << name.toStdString();
        }
    }
    EXPECT_TRUE(tables.contains("CVEKVelmDetails_polymorphic"));
    // The pool stays on the new database.
    EXPECT_EQ(CDBConnectionPool::instance().databasePath(), vital("vek.pdb"));
}

TEST_F(MigrationTest, StartWithAControllerRecordInTheDatabaseFillsTheDocument)
{
    // The row for another velm is put first, so code that simply took the first row would load
    // username "other" instead of "admin".
    MigrationFixture::Row other = MigrationFixture::controllerRow("other", "x", "4_5_0_12");
    other["velmname_h_STRING"] = "remotevelm";
    MigrationFixture::writeOldDatabase(vital("vek.pdb"),
                                       {other, MigrationFixture::controllerRow("admin", "c2VjcmV0", "4_5_0_12")});
    EXPECT_EQ(CMigrationSequence().checkMigrationOnStartup(), 0);

    const HSharedPtr loaded = document();
    ASSERT_TRUE(loaded);
    EXPECT_EQ(loaded->getString("username"), "admin");
    // Credentials are carried as stored.
    EXPECT_EQ(loaded->getString("password"), "c2VjcmV0");
    EXPECT_EQ(loaded->getLongLong("providertype"), 2);
    EXPECT_TRUE(loaded->getBool("isread"));
    EXPECT_EQ(loaded->getString("vekversionDB"), "4.6.0.");
    // A column the class no longer has, and members it has that the row lacks.
    EXPECT_FALSE(loaded->hasMember("velmaddress"));
    EXPECT_EQ(loaded->getString("certificatepath"), "");
    EXPECT_TRUE(QFileInfo::exists(vital("vek.pdb")));
    // Unlike the empty start, where the pool stays on the new database, the old one is let go once
    // its record has been read.
    EXPECT_EQ(CDBConnectionPool::instance().databasePath(), "");
}

TEST_F(MigrationTest, StartWithADatabaseWithoutTheRecordWritesTheDefaultDocument)
{
    // A missing table has to end the same way as an empty one: default document, return value 0.
    for (const bool withTable : {true, false}) {
        SCOPED_TRACE(withTable ? "empty table" : "no table");
        // The second pass needs a start without a document, since one written by the first would
        // end the check early. The -wal and -shm files are SQLite's companions of the database and
        // must not outlive it.
        for (const char *name : {"vek.pdb", "vek.pdb-wal", "vek.pdb-shm", "CVEKVelmDetails.json"})
            QFile::remove(vital(name));
        MigrationFixture::writeOldDatabase(vital("vek.pdb"), {}, withTable);
        captureStdout();
        EXPECT_EQ(CMigrationSequence().checkMigrationOnStartup(), 0);
        capturedStdout();
        expectLogInOrder({"The JSON file is empty", "No entry in the DB..adding default values", "updated the JSON file"});
        const HSharedPtr loaded = document();
        ASSERT_TRUE(loaded);
        EXPECT_EQ(loaded->getString("vekversionDB"), "4.6.0.");
        EXPECT_EQ(CDBConnectionPool::instance().databasePath(), "");
    }
}

// ---- Choosing the older release -------------------------------------------------------------

TEST_F(MigrationTest, VersionFileNamesTheReleaseExactlyOrTheHighestIsTaken)
{
    // By number 4_10_0_3 is the higher of the two, though as text it sorts before 4_5_0_12.
    const QStringList candidates{"4_10_0_3", "4_5_0_12"};
    struct Case
    {
        const char *file; // null: no version file
        const char *chosen;
    };
    const Case cases[] = {
        {nullptr, "4_10_0_3"},   {"4.5.0.12", "4_5_0_12"}, {"4.5.0.99", "4_10_0_3"},
        {"4.5.0.12\n", "4_10_0_3"}, {"", "4_10_0_3"},       {"4_5_0_12", "4_5_0_12"},
    };
    for (const Case &c : cases) {
        QFile::remove(root->path("/opt/vek/tmp/vekversion.txt"));
        if (c.file)
            fixture->writeVersionFile(c.file);
        EXPECT_EQ(CMigrationSequence().selectVersionDirectory(candidates), c.chosen) << (c.file ? c.file : "no file");
    }
}

TEST_F(MigrationTest, HighestVersionComparesFourNumbersAndKeepsTheFirstOfEquals)
{
    CMigrationSequence migration;
    // The second numbers decide, 10 against 9 and 5; a text comparison would pick 4_9_9_99.
    EXPECT_EQ(migration.highestVersionDirectory({"4_5_0_12", "4_10_0_3", "4_9_9_99"}), "4_10_0_3");
    // Leading zeros do not matter, so both names are equal and the first one stays; a later name
    // must be strictly higher to replace it.
    EXPECT_EQ(migration.highestVersionDirectory({"4_5_0_1", "04_5_0_1"}), "4_5_0_1");
    // All zeros is not higher than the starting point, so the result is empty, as for an empty
    // list.
    EXPECT_EQ(migration.highestVersionDirectory({"0_0_0_0"}), "");
    EXPECT_EQ(migration.highestVersionDirectory({}), "");
    // Only the last path part is compared and logged, but the entry is returned whole. A name
    // without numbers still gets its numbered log line and is then passed over.
    EXPECT_EQ(migration.highestVersionDirectory({"x_y", "base/2_0_0_1"}), "base/2_0_0_1");
    expectLogInOrder({"1. Version x_y exists.", "2. Version 2_0_0_1 exists."});
}

TEST_F(MigrationTest, VersionRules)
{
    CMigrationSequence migration;
    struct Case
    {
        const char *a;
        const char *b;
        bool newer;
    };
    const Case cases[] = {
        {"4.6.0.", "4.5.0.12", true}, {"4.6.0.", "4.10.0.3", false}, {"4.6.0.", "4.6.0.7", false},
        {"4.6.0.", "4.6.0", false},   {"4.6.0.", "2.6.9.9", true},   {"4.6.0.", "", true},
        {"4.6.0.", "4.6.x.1", false}, {"4.6.1", "4.6.x.1", true},  {"", "", false},
    };
    for (const Case &c : cases)
        EXPECT_EQ(migration.isNewerVersion(c.a, c.b), c.newer) << c.a << " vs " << c.b;

    // Major decides before minor: 1.99 is below 2.7 although 99 exceeds 7, and 3.0 is not below it
    // although 0 is less than 7.
    EXPECT_TRUE(migration.isBelow270("2.6.9.9"));
    EXPECT_TRUE(migration.isBelow270("1.99.0.0"));
    EXPECT_FALSE(migration.isBelow270("2.7.0.1"));
    EXPECT_FALSE(migration.isBelow270("3.0.0.0"));
    EXPECT_TRUE(log->contains("major = 2 minor=6"));
}

TEST_F(MigrationTest, OnlyWholeReleaseNamesHoldingTheFileAreCandidates)
{
    // Only the last name is four whole numbers. The others lack one, or carry a letter before or
    // after; 4_6_0_, the running release's own directory name, is ruled out for its missing fourth
    // number.
    for (const char *name : {"4_5_0", "4_5_0_1a", "v4_5_0_1", "4_6_0_", "4_5_0_7"})
        fixture->addOldDatabase(name, {});
    fixture->addRelease("4_5_0_8"); // no database in it
    root->writeFile("/opt/vek/4_5_0_9", "a file, not a directory");
    // Holds a document but no database, so it is found only when the search is for the JSON file.
    fixture->addDocument("4_5_0_10", "{}");

    CMigrationSequence migration;
    EXPECT_EQ(migration.findOldDatabase(QDir(fixture->base()), "vek.pdb"), QStringList{"4_5_0_7"});
    EXPECT_EQ(migration.findOldDatabase(QDir(fixture->base()), "CVEKVelmDetails.json"), QStringList{"4_5_0_10"});
    EXPECT_TRUE(log->contains("Found a DB file in 4_5_0_7 directory."));
    EXPECT_TRUE(log->contains("Found a DB file in 4_5_0_10 directory."));
}

// ---- Full migration -------------------------------------------------------------------------

TEST_F(MigrationTest, WithoutOlderReleasesTheDefaultDocumentIsWrittenOnlyWhenMissing)
{
    EXPECT_EQ(CMigrationSequence().migrateDatabase(), 0);
    EXPECT_TRUE(log->contains("No previous version of VEK detected to migrate, migration is not needed."));
    EXPECT_TRUE(log->contains("Created JSON file with default values."));
    ASSERT_TRUE(document());
    EXPECT_EQ(document()->getString("velmname"), "localvelm");

    // Has no vekversionDB, so the byte comparison below also shows that this path does not stamp
    // an existing document.
    const QByteArray existing = R"({"velmname":"localvelm","username":"mine"})";
    root->writeFile("/opt/vek/vital/CVEKVelmDetails.json", existing, 0600);
    EXPECT_EQ(CMigrationSequence().migrateDatabase(), 0);
    EXPECT_EQ(root->readFile("/opt/vek/vital/CVEKVelmDetails.json"), existing);
}

TEST_F(MigrationTest, TheHighestReleaseIsChosenAndALaterOneIsNotMigrated)
{
    for (const char *release : {"4_5_0_12", "4_10_0_3"}) {
        fixture->addOldDatabase(release, {});
        fixture->addDocument(release, R"({"username":"old"})");
    }
    EXPECT_EQ(CMigrationSequence().migrateDatabase(), 0);

    // The found lines come in text order of the names, 4_10 before 4_5. The choice is made by
    // number afterwards.
    expectLogInOrder({"Found a DB file in 4_10_0_3 directory.", "Found a DB file in 4_5_0_12 directory.",
                      "1. Version 4_10_0_3 exists.", "2. Version 4_5_0_12 exists.",
                      "Migration not allowed from 4.10.0.3 to 4.6.0."});
    // Refusing the highest release ends the migration: it does not fall back to 4_5_0_12, which
    // would have been old enough, and nothing is removed.
    EXPECT_TRUE(QFileInfo(fixture->releasePath("4_10_0_3")).isDir());
    EXPECT_TRUE(QFileInfo(fixture->releasePath("4_5_0_12")).isDir());
}

TEST_F(MigrationTest, TheChosenReleaseIsCarriedOverAndEveryOlderReleaseRemoved)
{
    fixture->addOldDatabase("4_5_0_12", {});
    fixture->addDocument("4_5_0_12", R"({"username":"from 4.5.0.12"})");
    fixture->addOldDatabase("4_5_0_3", {});
    fixture->addDocument("4_5_0_3", R"({"username":"from 4.5.0.3"})");
    fixture->addOldDatabase("4_4_0_30", {});
    // Names the lower of the two 4.5.0 builds, so the result shows that the version file wins over
    // the highest number.
    fixture->writeVersionFile("4.5.0.3");

    EXPECT_EQ(CMigrationSequence().migrateDatabase(), 0);

    expectLogInOrder({"Version is greater than or equal to 270", "Paths are ", "Dir created", "File copied successfully"});
    EXPECT_TRUE(log->contains("4_5_0_3/CVEKVelmDetails.json"));
    ASSERT_TRUE(QFileInfo::exists(currentDocument()));
    EXPECT_EQ(root->readFile("/opt/vek/4_6_0_/CVEKVelmDetails.json"), R"({"username":"from 4.5.0.3"})");
    // Removal covers more than the chosen release: 4_5_0_12, higher than the chosen one, and
    // 4_4_0_30, which never had a document, go as well.
    for (const char *release : {"4_5_0_12", "4_5_0_3", "4_4_0_30"})
        EXPECT_FALSE(QFileInfo::exists(fixture->releasePath(release))) << release;
    EXPECT_FALSE(log->contains("[ERROR]"));
}

TEST_F(MigrationTest, TheSameReleaseIsNotMigrated)
{
    // Differs from the running version only in the fourth number, which is not compared, so it
    // counts as the same release.
    fixture->addOldDatabase("4_6_0_7", {MigrationFixture::controllerRow("a", "b", "4_6_0_7")});
    fixture->addOldDatabase("4_5_0_1", {});
    EXPECT_EQ(CMigrationSequence().migrateDatabase(), 0);

    EXPECT_TRUE(log->contains("Migration not allowed from 4.6.0.7 to 4.6.0."));
    EXPECT_TRUE(QFileInfo(fixture->releasePath("4_6_0_7")).isDir());
    EXPECT_TRUE(QFileInfo(fixture->releasePath("4_5_0_1")).isDir());
    EXPECT_FALSE(QFileInfo::exists(fixture->releasePath("4_6_0_")));
    // A refused migration writes no default document either, unlike a run that finds no older
    // release.
    EXPECT_FALSE(document());
}

TEST_F(MigrationTest, From27OnTheDocumentIsCopied)
{
    fixture->addDocument("2_7_0_1", R"({"velmname":"localvelm","username":"u27"})");
    // The source is made readable to others, so the 0600 expected below cannot simply have been
    // taken over from it.
    ASSERT_EQ(::chmod(QFile::encodeName(fixture->releasePath("2_7_0_1") + "/CVEKVelmDetails.json").constData(), 0644), 0);
    fixture->addDocument("2_5_0_0", R"({"username":"older"})");
    root->writeFile("/opt/vek/vital/CVEKVelmDetails.json", R"({"velmname":"localvelm","vekversionDB":"2_7_0_1"})",
                    0600);

    EXPECT_EQ(CMigrationSequence().migrateDatabase(), 0);

    expectLogInOrder({"major = 2 minor=7", "Version is greater than or equal to 270", "File copied successfully"});
    // The copy is byte for byte and gets no version. The stamp goes to the document in vital,
    // which is a separate file and keeps its own members.
    EXPECT_EQ(root->readFile("/opt/vek/4_6_0_/CVEKVelmDetails.json"), R"({"velmname":"localvelm","username":"u27"})");
    EXPECT_EQ(fileMode(currentDocument()), 0600);
    ASSERT_TRUE(document());
    EXPECT_EQ(document()->getString("vekversionDB"), "4.6.0.");
    EXPECT_FALSE(QFileInfo::exists(fixture->releasePath("2_7_0_1")));
    EXPECT_FALSE(QFileInfo::exists(fixture->releasePath("2_5_0_0")));
}

TEST_F(MigrationTest, Before27TheRecordComesFromTheOldDatabase)
{
    // 2.6 is the last minor version on the database side of the 2.7 boundary. The row of 2_6_0_1
    // has another username, which would show if the wrong release were read.
    fixture->addOldDatabase("2_6_9_9", {MigrationFixture::controllerRow("legacy", "ZW5j", "2_6_9_9")});
    fixture->addOldDatabase("2_6_0_1", {MigrationFixture::controllerRow("oldest", "x", "2_6_0_1")});

    captureStdout();
    EXPECT_EQ(CMigrationSequence().migrateDatabase(), 0);
    capturedStdout();

    expectLogInOrder({"major = 2 minor=6", "Migration will be done from 2.6.9.9 to 4.6.0.", "Dir created",
                      "Updated the version in the JSON file"});
    const HSharedPtr loaded = document();
    ASSERT_TRUE(loaded);
    EXPECT_EQ(loaded->getString("username"), "legacy");
    EXPECT_EQ(loaded->getString("password"), "ZW5j");
    EXPECT_EQ(loaded->getString("vekversionDB"), "4.6.0.");
    // The release directory is created on this path too, although the record itself goes to the
    // document in vital.
    EXPECT_TRUE(QFileInfo(fixture->releasePath("4_6_0_")).isDir());
    EXPECT_FALSE(QFileInfo::exists(fixture->releasePath("2_6_9_9")));
    EXPECT_FALSE(QFileInfo::exists(fixture->releasePath("2_6_0_1")));
    EXPECT_EQ(CDBConnectionPool::instance().databasePath(), "");
    EXPECT_FALSE(log->contains("[ERROR]"));
}

TEST_F(MigrationTest, Before27WithNothingToCarryTheDefaultDocumentIsWritten)
{
    // A readable database without the table counts as having nothing to carry, so its release is
    // removed; compare the unreadable database further down, which keeps its release.
    fixture->addOldDatabase("2_6_9_9", {}, false);
    captureStdout();
    EXPECT_EQ(CMigrationSequence().migrateDatabase(), 0);
    capturedStdout();

    expectLogInOrder({"No entry in the DB..adding default values", "updated the JSON file"});
    ASSERT_TRUE(document());
    EXPECT_EQ(document()->getString("username"), "");
    EXPECT_FALSE(QFileInfo::exists(fixture->releasePath("2_6_9_9")));
}

// ---- Older releases stay when their record was not carried over -----------------------------

TEST_F(MigrationTest, ACopyThatCannotReachItsTargetKeepsTheOlderRelease)
{
    // With this the only record of the account, removing the release after a failed copy would
    // lose it.
    fixture->addDocument("4_5_0_12", R"({"username":"only copy"})");
    // Something that is no directory where this release's directory belongs.
    root->writeFile("/opt/vek/4_6_0_", "in the way");

    EXPECT_EQ(CMigrationSequence().migrateDatabase(), 0);

    EXPECT_TRUE(log->contains("Dir not created"));
    EXPECT_FALSE(log->contains("File copied successfully"));
    expectKeptWithError("4_5_0_12");
    EXPECT_EQ(root->readFile("/opt/vek/4_5_0_12/CVEKVelmDetails.json"), R"({"username":"only copy"})");
}

TEST_F(MigrationTest, ACopyOntoAnExistingDocumentKeepsTheOlderRelease)
{
    fixture->addDocument("4_5_0_12", R"({"username":"old"})");
    // The copy does not overwrite: even a document with an empty username stays as it is, and the
    // old release is kept because its record was not carried over.
    root->writeFile("/opt/vek/4_6_0_/CVEKVelmDetails.json", R"({"username":""})", 0600);

    EXPECT_EQ(CMigrationSequence().migrateDatabase(), 0);

    // Three attempts, two pauses, in virtual time.
    EXPECT_EQ(clock.sleeps(), (QList<int>{2000, 2000}));
    expectKeptWithError("4_5_0_12");
    EXPECT_EQ(root->readFile("/opt/vek/4_6_0_/CVEKVelmDetails.json"), R"({"username":""})");
}

TEST_F(MigrationTest, AnUnreadableOldDatabaseKeepsTheOlderRelease)
{
    fixture->addRelease("2_6_9_9");
    // Not a SQLite file, so reading the record fails instead of finding nothing. The default
    // values are logged in both cases; the error and the kept directory tell them apart.
    root->writeFile("/opt/vek/2_6_9_9/vek.pdb", QByteArray(4096, 'x'));

    captureStdout();
    EXPECT_EQ(CMigrationSequence().migrateDatabase(), 0);
    capturedStdout();

    EXPECT_TRUE(log->contains("No entry in the DB..adding default values"));
    expectKeptWithError("2_6_9_9");
    EXPECT_EQ(root->readFile("/opt/vek/2_6_9_9/vek.pdb").left(4), "xxxx");
}

TEST_F(MigrationTest, ARecordThatCannotBeWrittenKeepsTheOlderRelease)
{
    fixture->addOldDatabase("2_6_9_9", {MigrationFixture::controllerRow("legacy", "ZW5j", "2_6_9_9")});
    // The data directory is not a directory: the document cannot be written.
    QDir(vital("")).removeRecursively();
    // The directory had to be removed first, since a plain file cannot be written at the path of
    // an existing directory.
    root->writeFile("/opt/vek/vital", "not a directory");

    captureStdout();
    EXPECT_EQ(CMigrationSequence().migrateDatabase(), 0);
    capturedStdout();

    EXPECT_TRUE(log->contains("Updated the version in the JSON file"));
    // Reading the old record worked here and only the last step failed, so the release may go only
    // after the document has really been written.
    expectKeptWithError("2_6_9_9");
}
