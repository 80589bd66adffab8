// The baseline image's bundle description file, the removal of the engine database's journal
// files, the engine-file comparison, the generations' names and the build-file test.
#include "dornsimfixture.h"
#include "dornstagingtree.h"
#include "standintest.h"
#include "talvdornadapter.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <unistd.h>

// Tests the adapter's file handling on empty staging and image directories, without a metadata
// interface: the adapters here get a null one, so only operations that do without it belong in
// these tests. The process list shows just init, because a running engine service changes what the
// journal removal does.
class TalvDornChecksTest : public StandInTest
{
protected:
    void SetUp() override
    {
        StandInTest::SetUp();
        root->mkdir(QStringLiteral("/stage"));
        root->mkdir(QStringLiteral("/image"));
        // No engine service runs.
        fixture(QStringLiteral("ps.txt"), "  PID TTY          TIME CMD\n    1 ?        00:00:01 init\n");
    }
    QString stage() const { return root->path(QStringLiteral("/stage")); }
    QString image() const { return root->path(QStringLiteral("/image")); }
    // Every call builds a new adapter, so successive checks share nothing but the files on disk
    // and the log.
    CTALVDORNAdapter adapter(bool newEngine = true) const
    {
        return CTALVDORNAdapter(stage(), image(), nullptr, false, newEngine);
    }
    // The log grows throughout a test, so this returns the lines of all comparisons so far. A test
    // that wants the lines of one comparison takes the difference of two counts.
    QStringList dornFilesLines() const
    {
        return logText().split(QLatin1Char('\n')).filter(QStringLiteral("DORN Files : "));
    }
    QString logText() const { return log->text(); }
};

TEST_F(TalvDornChecksTest, GenerationsNameTheirFilesDirectoriesAndReports)
{
    // The fourth argument is the offline mode, the fifth selects the newer generation.
    CTALVDORNAdapter newer(stage(), image(), nullptr, true, true);
    EXPECT_EQ(newer.stagingDirectory(), stage());
    EXPECT_EQ(newer.sourceDirectory(), image());
    EXPECT_TRUE(newer.isOfflineMode());
    EXPECT_TRUE(newer.dornVersion().isEmpty());
    EXPECT_FALSE(newer.hasFailedDependencies());
    EXPECT_FALSE(newer.hasOmittedComponents());
    EXPECT_TRUE(newer.getFailedDependencyComponents().isEmpty());
    // The names carry no directories, and their order matters: compareTALVDORNFiles goes through
    // them in this order and stops at the first one missing. The newer engine has three more than
    // the older one.
    EXPECT_EQ(newer.dornFileNames(),
              (QStringList{"talvoncfg", "dorn_bin_x64", "libtalvoncfg64.so", "dorn_service_x64", "gatherlogs.sh",
                           "velmrest", "velmrest_brel.so", "redfish.conf"}));
    EXPECT_EQ(adapter(false).dornFileNames(),
              (QStringList{"talvoncfg", "talvdorn_bin_x64", "libtalvoncfg64.so", "talvdorn_service_x64",
                           "gatherlogs.sh"}));
    // The starting text shows that the call really overwrites its argument.
    QString work = QStringLiteral("unchanged");
    EXPECT_TRUE(newer.getDORNWorkDirectory(work));
    EXPECT_EQ(work, QStringLiteral("/tmp/TALVDORN/"));
    EXPECT_EQ(CTALVDORNAdapter::getDORNLogDirectory(true), QStringLiteral("/var/log/dorn/localhost"));
    EXPECT_EQ(CTALVDORNAdapter::getDORNLogDirectory(false), QStringLiteral("/var/talv/log/localhost"));
    EXPECT_EQ(CTALVDORNAdapter::getDORNInstallDetailsFilePath(true),
              QStringLiteral("/var/log/dorn/localhost/DORN_InstallDetails.xml"));
    EXPECT_EQ(CTALVDORNAdapter::getDORNInstallDetailsFilePath(false),
              QStringLiteral("/var/talv/log/localhost/TALVDORN_InstallDetails.xml"));
}

TEST_F(TalvDornChecksTest, BuildFileTestNeedsReleaseEightHundredOrMore)
{
    struct Case { const char *file; bool valid; };
    // 810 passes and 750 is below 800. "DORN900_b1.txt" fails although 900 is high enough, because
    // the prefix must be in lower case. The null entry stands for an empty directory.
    const Case cases[] = {{"dorn810_b1.txt", true}, {"dorn750_b1.txt", false}, {"DORN900_b1.txt", false},
                          {nullptr, false}};
    for (const Case &c : cases) {
        // The directory is emptied for each case, so an earlier build file cannot answer for a
        // later one.
        QDir(stage()).removeRecursively();
        root->mkdir(QStringLiteral("/stage"));
        if (c.file)
            root->writeFile(QStringLiteral("/stage/") + QLatin1String(c.file), "build");
        EXPECT_EQ(CTALVDORNAdapter::isDORNBuildFileValid(stage()), c.valid) << (c.file ? c.file : "none");
    }
}

TEST_F(TalvDornChecksTest, InstallDetailsRemoval)
{
    for (bool newer : {true, false}) {
        const QString report = CTALVDORNAdapter::getDORNInstallDetailsFilePath(newer);
        // The return value tells of failure: false means that no report is left, true that
        // something could not be removed.
        EXPECT_FALSE(CTALVDORNAdapter::removeDORNInstallDetailsFile(newer)) << "missing counts as removed";
        // The read-only mode does not prevent the removal, since deleting a file needs write
        // permission on its directory, not on the file.
        root->writeFile(report, "<InstallDetails/>", 0444);
        EXPECT_FALSE(CTALVDORNAdapter::removeDORNInstallDetailsFile(newer));
        EXPECT_FALSE(root->exists(report));
        // A directory in the report's place cannot be removed as a file.
        root->mkdir(report);
        EXPECT_TRUE(CTALVDORNAdapter::removeDORNInstallDetailsFile(newer));
    }
}

TEST_F(TalvDornChecksTest, BundleFileFoundInCaseInsensitiveOrder)
{
    // The file that should be found is written second, so creation order does not give the answer.
    // The hidden one would sort before both if hidden files were considered.
    root->writeFile(QStringLiteral("/image/bp2.xml"), "<bundle/>");
    root->writeFile(QStringLiteral("/image/BP1.XML"), "<bundle/>");
    root->writeFile(QStringLiteral("/image/.bp0.xml"), "<bundle/>");
    QString path = QStringLiteral("kept");
    EXPECT_TRUE(adapter().findBundleXmlFiles(image(), path));
    // The path keeps the spelling on disk, and the upper-case extension is accepted.
    EXPECT_EQ(path, image() + QStringLiteral("/BP1.XML"));
    // Here 0 means valid and 1 not valid, the reverse of the bool that findBundleXmlFiles returns.
    EXPECT_EQ(adapter().isValidQUORLISO(image()), 0);

    path = QStringLiteral("kept");
    // A directory without a bundle file and a directory that does not exist end alike: false, with
    // the caller's path untouched.
    EXPECT_FALSE(adapter().findBundleXmlFiles(stage(), path));
    EXPECT_FALSE(adapter().findBundleXmlFiles(root->path(QStringLiteral("/absent")), path));
    EXPECT_EQ(path, QStringLiteral("kept"));
    EXPECT_EQ(adapter().isValidQUORLISO(stage()), 1);
    EXPECT_TRUE(logText().contains("Bundle XML file is not found in this ISO; ISO is not a valid QUORL"));
}

TEST_F(TalvDornChecksTest, BaselineVersionFromValueAndRevision)
{
    struct Case { const char *version; int result; const char *text; const char *line; };
    // The text is the value, followed by a space and the revision if there is one: "2024.03.0" and
    // "2" give "2024.03.0 2". A missing value leaves just " 2", which explains the two spaces in
    // its log line. The last entry never closes its version element, so the XML is not well
    // formed. Both failures leave the caller's text as it was.
    const Case cases[] = {
        {R"(<version value="2024.03.0"/>)", 0, "2024.03.0", "QUORL version is : 2024.03.0"},
        {R"(<version value="2024.03.0" revision="2"/>)", 0, "2024.03.0 2", "QUORL version is : 2024.03.0 2"},
        {R"(<version revision="2"/>)", 0, " 2", "QUORL version is :  2"},
        {R"(<other value="1"/>)", 1, "kept", "version field is empty in xml file"},
        {R"(<version value="1">)", 1, "kept", "Failed to read the contents of file"},
    };
    for (const Case &c : cases) {
        // Each case overwrites the same file, so exactly one bundle file is there to be found.
        root->writeFile(QStringLiteral("/image/bp1.xml"),
                        QByteArray("<?xml version=\"1.0\"?>\n<bundle><name>base</name>") + c.version + "</bundle>\n");
        QString text = QStringLiteral("kept");
        EXPECT_EQ(adapter().getQUORLVersion(text), c.result) << c.version;
        EXPECT_EQ(text, QString::fromLatin1(c.text)) << c.version;
        EXPECT_TRUE(logText().contains(QLatin1String(c.line))) << c.version;
    }
    // Without any bundle file the result is the same as for an unreadable one: 1, and the text
    // stays.
    QFile::remove(image() + QStringLiteral("/bp1.xml"));
    QString text = QStringLiteral("kept");
    EXPECT_EQ(adapter().getQUORLVersion(text), 1);
    EXPECT_EQ(text, QStringLiteral("kept"));
}

TEST_F(TalvDornChecksTest, JournalWalkRemovesNestedFilesAndLeavesLinksAlone)
{
    const QString work = QStringLiteral("/tmp/TALVDORN");
    root->writeFile(work + QStringLiteral("/BaselineDB.pdb"), "db");
    // Two levels down and with an upper-case extension: the walk has to descend and to ignore
    // case.
    root->writeFile(work + QStringLiteral("/a/b/BaselineDB.PDB-WAL"), "wal");
    root->writeFile(work + QStringLiteral("/a/x.pdb-shm"), "shm");
    root->writeFile(work + QStringLiteral("/a/.hidden.pdb-wal"), "hidden");
    root->writeFile(QStringLiteral("/outside/kept.pdb-wal"), "outside");
    // Two kinds of link lead out of the work directory: one to a folder, through which a careless
    // walk would reach the file outside, and one to a file whose own name matches the pattern.
    ASSERT_EQ(::symlink(root->path(QStringLiteral("/outside")).toLocal8Bit().constData(),
                        root->path(work + QStringLiteral("/linked")).toLocal8Bit().constData()), 0);
    ASSERT_EQ(::symlink(root->path(QStringLiteral("/outside/kept.pdb-wal")).toLocal8Bit().constData(),
                        root->path(work + QStringLiteral("/link.pdb-wal")).toLocal8Bit().constData()), 0);

    EXPECT_TRUE(adapter().removeDatabaseJournalFiles(CTALVDORNAdapter::kWorkDirectory));
    EXPECT_FALSE(root->exists(work + QStringLiteral("/a/b/BaselineDB.PDB-WAL")));
    EXPECT_FALSE(root->exists(work + QStringLiteral("/a/x.pdb-shm")));
    EXPECT_TRUE(root->exists(work + QStringLiteral("/BaselineDB.pdb")));
    EXPECT_TRUE(root->exists(work + QStringLiteral("/a/.hidden.pdb-wal")));
    EXPECT_TRUE(root->exists(QStringLiteral("/outside/kept.pdb-wal")));
    // isSymLink looks at the link itself, whereas an existence test would follow it to the target.
    EXPECT_TRUE(QFileInfo(root->path(work + QStringLiteral("/link.pdb-wal"))).isSymLink());

    // Nothing to remove: true. A linked work directory is not walked, and says why.
    EXPECT_TRUE(adapter().removeDatabaseJournalFiles(CTALVDORNAdapter::kWorkDirectory));
    // The name has to be free before symlink() can use it. removeRecursively deletes links without
    // following them, so the file outside survives this step too.
    QDir(root->path(work)).removeRecursively();
    ASSERT_EQ(::symlink(root->path(QStringLiteral("/outside")).toLocal8Bit().constData(),
                        root->path(QStringLiteral("/tmp/TALVDORN")).toLocal8Bit().constData()), 0);
    EXPECT_FALSE(adapter().removeDatabaseJournalFiles(CTALVDORNAdapter::kWorkDirectory));
    EXPECT_TRUE(root->exists(QStringLiteral("/outside/kept.pdb-wal")));
    EXPECT_TRUE(logged(QStringLiteral("The journal files below /tmp/TALVDORN/ are not removed: %1 is a link")
                           .arg(root->path(work))));
}

TEST_F(TalvDornChecksTest, JournalFilesOfAWorkDirectoryOthersCanChangeAreKept)
{
    // A local user made the work directory, or root's one is open to all: a user could swap
    // any level of it for a link while it is walked.
    const QString work = QStringLiteral("/tmp/TALVDORN");
    // Each case breaks one condition only: the first has a strict mode but a foreign owner, the
    // second has the right owner but an open mode. Either one is enough to refuse the walk.
    const struct
    {
        const char *what;
        uid_t owner;
        mode_t mode;
        const char *reason;
    } cases[] = {
        {"a user's directory", 65534, 0700, "is owned by nobody (uid 65534), not by root"},
        {"root's directory open to all", 0, 0777, "is writable by group or others"},
    };
    for (const auto &c : cases) {
        // Adds the case's name to the failure messages of this pass.
        SCOPED_TRACE(c.what);
        root->writeFile(work + QStringLiteral("/sub/one.pdb-wal"), "wal");
        // Giving a directory to another user needs root's rights on Linux, so without them the
        // test stops here.
        ASSERT_EQ(::chown(QFile::encodeName(root->path(work)).constData(), c.owner, c.owner), 0);
        // chmod() is not subject to the umask, so 0777 arrives in full, which a mode given at
        // creation might not.
        ASSERT_EQ(::chmod(QFile::encodeName(root->path(work)).constData(), c.mode), 0);
        EXPECT_FALSE(adapter().removeDatabaseJournalFiles(CTALVDORNAdapter::kWorkDirectory));
        EXPECT_TRUE(root->exists(work + QStringLiteral("/sub/one.pdb-wal")));
        // The two-argument form of arg() replaces both markers in one pass, so a percent sign in
        // the path cannot disturb the reason.
        EXPECT_TRUE(logged(QStringLiteral("The journal files below /tmp/TALVDORN/ are not removed: %1 %2; "
                                          "nothing in it is touched")
                               .arg(root->path(work), QLatin1String(c.reason))));
        // The next case must not inherit this one's owner and mode.
        QDir(root->path(work)).removeRecursively();
    }
}

TEST_F(TalvDornChecksTest, JournalWalkFailuresAndARunningEngine)
{
    const QString work = QStringLiteral("/tmp/TALVDORN");
    root->writeFile(work + QStringLiteral("/locked/one.pdb-wal"), "wal");
    root->writeFile(work + QStringLiteral("/open/two.pdb-shm"), "shm");
    // Without write permission the directory can still be listed and entered, but nothing in it
    // can be deleted.
    QFile::setPermissions(root->path(work + QStringLiteral("/locked")), QFile::ReadOwner | QFile::ExeOwner);
    // Root is not bound by permission bits, so the failure can be provoked only as another user.
    if (::geteuid() != 0) {
        EXPECT_FALSE(adapter().removeDatabaseJournalFiles(CTALVDORNAdapter::kWorkDirectory));
        // One file that cannot be removed makes the result false but does not end the walk.
        EXPECT_FALSE(root->exists(work + QStringLiteral("/open/two.pdb-shm"))) << "the walk goes on";
    }
    // With the permission back, a file that survives the next call is kept because of the running
    // engine, not because of its directory.
    QFile::setPermissions(root->path(work + QStringLiteral("/locked")),
                          QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);

    // The write-ahead log of the running engine's database holds committed data.
    fixture(QStringLiteral("ps.txt"), "  PID TTY          TIME CMD\n  812 ?        00:00:03 dorn_service_x64\n");
    EXPECT_FALSE(adapter().removeDatabaseJournalFiles(CTALVDORNAdapter::kWorkDirectory));
    EXPECT_TRUE(root->exists(work + QStringLiteral("/locked/one.pdb-wal")));
}

TEST_F(TalvDornChecksTest, EngineFileComparison)
{
    DornSimFixture engine(root->path());
    DornStagingTree::build(engine, stage(), DornStagingTree::Generation::Newer);
    // The listed name is "gatherlogs.sh", so the comparison passes only if it ignores case.
    QFile::rename(stage() + QStringLiteral("/gatherlogs.sh"), stage() + QStringLiteral("/Gatherlogs.sh"));
    // False means that every name was found, true that one is missing.
    EXPECT_FALSE(adapter().compareTALVDORNFiles());
    EXPECT_TRUE(logText().contains("In CTALVDORNAdapter::compareTALVDORNFiles():"));
    // One line for each of the newer engine's eight names.
    EXPECT_EQ(dornFilesLines().size(), 8);

    // The second name missing: exactly two lines, the walk stops there.
    QFile::remove(stage() + QStringLiteral("/x64/dorn_bin_x64"));
    // The eight lines of the first comparison are still in the log, so only the growth counts.
    // "talvoncfg" is found and "dorn_bin_x64" is not, which makes two lines, the last one naming
    // the missing file.
    const int before = dornFilesLines().size();
    EXPECT_TRUE(adapter().compareTALVDORNFiles());
    EXPECT_EQ(dornFilesLines().size() - before, 2);
    EXPECT_TRUE(dornFilesLines().last().contains("DORN Files : dorn_bin_x64"));

    // The older generation finds its own names; a missing "rest" folder contributes nothing.
    QDir(stage()).removeRecursively();
    // The older list has no names from the "rest" folder, so its removal does not matter there.
    // The newer adapter still fails on the same tree, since the older engine's executable is named
    // "talvdorn_bin_x64".
    DornStagingTree::build(engine, stage(), DornStagingTree::Generation::Older);
    QDir(stage() + QStringLiteral("/x64/rest")).removeRecursively();
    EXPECT_FALSE(adapter(false).compareTALVDORNFiles());
    EXPECT_TRUE(adapter(true).compareTALVDORNFiles());
}
