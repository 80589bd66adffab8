#ifdef VEK_TESTBED
// The engine's log gathering with the stand-in's gatherlogs.sh as the staged engine's and the
// agent's copy: which script runs where, its arguments, the archive name in its output, the
// rename, the move into the logs directory and the pruning there; and the controller
// interface's offline log collection through the installed gatherer.
#include "dornenginefixture.h"
#include "dornloggatherer.h"
#include "dornstagingtree.h"
#include "filetime.h"
#include "global.h"
#include "globals.h"
#include "loggatherer.h"
#include "moxinterface.h"
#include "systempath.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <string>

class TalvDornLogsTest : public DornEngineTest
{
protected:
    void SetUp() override
    {
        DornEngineTest::SetUp();
        if (HasFatalFailure())
            return;
        // Expected archive paths are compared as text, so the directory is made absolute once
        // here.
        appDir = QDir(CSystemPath::applicationDirPath()).absolutePath();
        QDir().mkpath(appDir);
        QDir().mkpath(stage());
    }

    // Runs gatherlogs with `archive` preset to "unset".
    bool gather(const QString &label, bool preferEngine, bool keep, bool agentLogs = false, bool debugDir = false)
    {
        archive = QStringLiteral("unset");
        return CTALVDORNAdapter::gatherlogs(label, preferEngine, keep, stage(), archive, agentLogs, debugDir);
    }
    QString logsDir() const { return g_logDirectory.absoluteFilePath(QStringLiteral("logs")); }
    // System entries are listed so that a link whose target has gone would still show up. Sorting
    // by name gives the lists a fixed order to compare.
    QStringList logsEntries() const { return QDir(logsDir()).entryList(QDir::Files | QDir::System, QDir::Name); }

    QString appDir;
    QString archive;
};

TEST_F(TalvDornLogsTest, TheArchiveNameInTheScriptsOutput)
{
    struct Case
    {
        QByteArray output;
        const char *name;
    };
    // A name runs from one of the prefixes to .zip or .tar.gz; a directory in front of it is
    // dropped. White space or a NUL inside breaks it, and so do two dots in a row, while an empty
    // middle part, as in DORN_VEK_Logs_.zip, is accepted. The length of 20 keeps the NUL in the
    // array, where a plain literal would end. The literal with U+0085 is split because the hex
    // escape would otherwise take in the b.
    const Case cases[] = {
        {"DORN_VEK_Logs_localhost.tar.gz\n", "DORN_VEK_Logs_localhost.tar.gz"},
        {"Collecting...\nwrote ./TALVDORN_Logs_host.zip done\n", "TALVDORN_Logs_host.zip"},
        // A name printed twice stays one line.
        {"DORN_VEK_Logs_localhost.tar.gz\nDORN_VEK_Logs_localhost.tar.gz\n", "DORN_VEK_Logs_localhost.tar.gz"},
        // Leftmost, and there the longest of the forms.
        {"TALVDORN_Logs_a.zip.tar.gz DORN_VEK_Logs_b.zip", "TALVDORN_Logs_a.zip.tar.gz"},
        {"x DORN_VEK_Logs_b.zip TALVDORN_Logs_a.zip", "DORN_VEK_Logs_b.zip"},
        {"/var/tmp/DORN_VEK_Logs_h.tar.gz", "DORN_VEK_Logs_h.tar.gz"},
        {QByteArray("DORN_VEK_Logs_a\0.zip", 20), ""},
        {"DORN_VEK_Logs_..tar.gz", ""},
        {"DORN_VEK_Logs_ host.zip", ""},
        // A next-line character (U+0085) is white space too.
        {"DORN_VEK_Logs_a\xc2\x85" "b.zip", ""},
        {"DORN_VEK_Logs_.zip", "DORN_VEK_Logs_.zip"},
        {"DORN_VEK_Logs_zip", ""},
        {"nothing here", ""},
    };
    for (const Case &c : cases)
        EXPECT_EQ(CTALVDORNAdapter::findLogArchiveName(c.output), QLatin1String(c.name)) << c.output.toStdString();
}

TEST_F(TalvDornLogsTest, TheScriptChoiceAndItsWorkingDirectory)
{
    DornStagingTree::build(engine, stage(), Generation::Newer);
    // The engine's script is there but not asked for, and the agent has none.
    EXPECT_FALSE(gather("Stage", false, false));
    // On failure the path is not written, so the preset value is still there.
    EXPECT_EQ(archive, "unset");
    EXPECT_TRUE(logged("app file exists 0"));
    EXPECT_TRUE(logged("Unable to collect logs ; gatherlogs file doesn't exist"));
    EXPECT_TRUE(engine.gatherlogsCalls().isEmpty());

    // With the agent's copy in place the same call succeeds. The archive stays next to that script
    // and gets the label as a prefix.
    engine.installGatherlogs(appDir);
    EXPECT_TRUE(gather("Stage", false, false));
    EXPECT_EQ(archive, appDir + "/Stage_DORN_VEK_Logs_localhost.tar.gz");
    EXPECT_TRUE(QFile::exists(archive));

    // Asked for and verified: the engine's files are copied into the agent's own directory,
    // and the verified copy runs there.
    EXPECT_TRUE(gather("Verify", true, false));
    EXPECT_TRUE(logged("file exists 1"));
    // The path lies below the log directory and not in the stage, which shows that the copy ran
    // and not the staged script.
    EXPECT_EQ(archive, g_logDirectory.absoluteFilePath("gatherlogs/Verify_DORN_VEK_Logs_localhost.tar.gz"));
    EXPECT_TRUE(QFile::exists(archive));
    // One call for the agent's script and one for the engine's; the refused attempt at the start
    // ran nothing.
    EXPECT_EQ(engine.gatherlogsCalls().size(), 2);
}

TEST_F(TalvDornLogsTest, ATamperedEngineScriptIsNotRun)
{
    DornStagingTree::build(engine, stage(), Generation::Newer);
    // The script is changed after staging, so its content no longer matches what was staged. The
    // added line would leave a marker file in the test root if the script ever ran.
    QFile script(stage() + "/gatherlogs.sh");
    ASSERT_TRUE(script.open(QIODevice::Append));
    script.write("touch \"$VEK_TEST_ROOT/tampered\"\n");
    // Closing writes the buffered line to disk before the adapter reads the script.
    script.close();

    EXPECT_FALSE(gather("Deploy", true, false)) << "no agent's copy to fall back to";
    EXPECT_TRUE(logged("their gatherlogs script is not run"));
    engine.installGatherlogs(appDir);
    // The engine's script is still preferred here, but a failed check falls back to the agent's
    // copy, as the archive's directory shows.
    EXPECT_TRUE(gather("Deploy", true, false));
    EXPECT_EQ(archive, appDir + "/Deploy_DORN_VEK_Logs_localhost.tar.gz");
    // The marker is missing after both attempts, so the changed script ran in neither.
    EXPECT_FALSE(root->exists("/tampered"));
}

TEST_F(TalvDornLogsTest, TheArgumentsInTheirOrder)
{
    engine.installGatherlogs(appDir);
    struct Case
    {
        bool agentLogs;
        bool debugDir;
        QString arguments;
    };
    // canonicalPath() resolves links, as the expected argument needs, and returns an empty string
    // for a missing directory; hence the check that follows.
    const QString tempDir = QDir(g_tempDirectory.absolutePath()).canonicalPath();
    ASSERT_FALSE(tempDir.isEmpty());
    // The two choices are independent. When both are set, --debuglogdir and its path come before
    // -veklogs.
    const Case cases[] = {{false, false, ""},
                          {true, false, "-veklogs"},
                          {false, true, "--debuglogdir " + tempDir + "/dorn"},
                          {true, true, "--debuglogdir " + tempDir + "/dorn -veklogs"}};
    for (const Case &c : cases) {
        EXPECT_TRUE(gather("Stage", false, false, c.agentLogs, c.debugDir));
        EXPECT_EQ(engine.gatherlogsCalls().last(), c.arguments);
    }
    EXPECT_TRUE(logged("Path for dorn debug log directory: " + tempDir + "/dorn"));

    // Without the temp directory the engine directory stands in for it.
    QDir(g_tempDirectory.absolutePath()).removeRecursively();
    // The engine directory takes the place of the missing one, and the dorn subdirectory is still
    // appended to it.
    EXPECT_TRUE(gather("Stage", false, false, false, true));
    EXPECT_EQ(engine.gatherlogsCalls().last(), "--debuglogdir " + stage() + "/dorn");
    EXPECT_TRUE(logged("TEMP path is empty passing " + stage() + " as debuglogdir to gatherlog"));
}

TEST_F(TalvDornLogsTest, TheInstalledGathererHandsOnTheAgentAndDebugLogChoices)
{
    engine.installGatherlogs(appDir);
    const QString tempDir = QDir(g_tempDirectory.absolutePath()).canonicalPath();
    ASSERT_FALSE(tempDir.isEmpty());
    struct Case
    {
        bool agentLogs;
        bool debugDir;
        QString arguments;
    };
    const Case cases[] = {{false, false, ""},
                          {true, false, "-veklogs"},
                          {false, true, "--debuglogdir " + tempDir + "/dorn"},
                          {true, true, "--debuglogdir " + tempDir + "/dorn -veklogs"}};
    // One object serves all four cases, so a choice that carried over from one call to the next
    // would show up: the third case must not repeat the -veklogs of the second.
    CDORNLogGatherer gatherer;
    for (const Case &c : cases) {
        // Names the case in the message of any check that fails inside this pass.
        SCOPED_TRACE(c.arguments.toStdString());
        QString path;
        EXPECT_TRUE(gatherer.gatherlogs(QStringLiteral("Stage"), false, false, stage(), path, c.agentLogs, c.debugDir));
        EXPECT_EQ(engine.gatherlogsCalls().last(), c.arguments);
        EXPECT_TRUE(QFileInfo(path).fileName().startsWith(QLatin1String("Stage_"))) << path.toStdString();
    }
}

TEST_F(TalvDornLogsTest, TheScriptsModes)
{
    engine.installGatherlogs(appDir);
    struct Case
    {
        const char *mode;
        bool result;
        const char *archive;
    };
    // The run succeeds whenever an archive name is found, in either form and also when it is
    // printed twice. A null name stands for a failed run, after which the path must still be the
    // preset one.
    const Case cases[] = {
        {"exit3", true, "Deploy_DORN_VEK_Logs_localhost.tar.gz"},
        {"old", true, "Deploy_TALVDORN_Logs_localhost.tar.gz"},
        {"twice", true, "Deploy_DORN_VEK_Logs_localhost.tar.gz"},
        {"silent", false, nullptr},
    };
    for (const Case &c : cases) {
        // Two of the modes end in the same archive name, so a file left by an earlier case could
        // satisfy the existence check of a later one.
        for (const QString &name : QDir(appDir).entryList({"*Logs_*"}, QDir::Files))
            QFile::remove(appDir + "/" + name);
        engine.setGatherlogsMode(QLatin1String(c.mode));
        EXPECT_EQ(gather("Deploy", false, false), c.result) << c.mode;
        const QString expected = c.archive ? appDir + "/" + QLatin1String(c.archive) : QStringLiteral("unset");
        EXPECT_EQ(archive, expected) << c.mode;
        if (c.archive) {
            EXPECT_TRUE(QFile::exists(archive)) << c.mode;
        }
    }
    EXPECT_TRUE(logged("Error while locating logs file"));
}

TEST_F(TalvDornLogsTest, AHangingScriptEndsAtTheLimit)
{
    engine.installGatherlogs(appDir);
    engine.setGatherlogsMode("hang");
    stepping = std::make_unique<SteppingClock>(25000);
    // Only a raw pointer is installed; the fixture still owns the clock.
    CClock::install(stepping.get());
    // The qualified name calls the base class's version directly, without virtual dispatch, so
    // nothing SteppingClock does in a version of its own affects the measurement.
    const qint64 start = stepping->CVirtualClock::monotonicMs();
    EXPECT_FALSE(gather("Stage", false, false));
    const qint64 waited = stepping->CVirtualClock::monotonicMs() - start;
    // The fixture's clock has to be back in place before the stepping one is destroyed, or the
    // installed pointer would dangle. The check on gather() above is an EXPECT, so a failure there
    // still gets this far.
    CClock::install(&virtualClock);
    stepping.reset();
    // The time is measured on the virtual clock, so the limit is reached without waiting that long
    // in real time.
    EXPECT_GE(waited, CTALVDORNAdapter::kGatherlogsTimeLimitMs);
    EXPECT_EQ(archive, "unset");
    EXPECT_TRUE(logged("Error while running gatherlogs process"));
}

TEST_F(TalvDornLogsTest, KeptArchivesMoveIntoTheLogsDirectoryAndSixRemain)
{
    engine.installGatherlogs(appDir);
    QDir().mkpath(logsDir());
    // Seven older archives of several labels and both forms, a file of another name, and a link
    // that looks like an archive.
    const QDateTime base = QDateTime::currentDateTime().addDays(-1);
    // The order of this list is the order of age, as each entry below gets a time 60 seconds after
    // the one before it. The first two are therefore the ones to go.
    const QStringList older{"Stage_DORN_VEK_Logs_a.tar.gz", "Verify_DORN_VEK_Logs_b.zip",
                            "Deploy_DORN_VEK_Logs_c.tar.gz", "Stage_TALVDORN_VEK_DORN_VEK_Logs_d.tar.gz",
                            "Error_DORN_VEK_Logs_e.zip",    "Stage_DORN_VEK_Logs_f.zip",
                            "Deploy_DORN_VEK_Logs_g.tar.gz"};
    for (int i = 0; i < older.size(); ++i) {
        // writeFile() takes a path relative to the test root, so the root's own path is cut off
        // the front.
        root->writeFile(logsDir().mid(root->path().size()) + "/" + older.at(i), "old");
        setModifiedMs(logsDir() + "/" + older.at(i), base.addSecs(60 * i).toMSecsSinceEpoch());
    }
    root->writeFile("/outside.tar.gz", "keep");
    ASSERT_TRUE(QFile::link(root->path("/outside.tar.gz"), logsDir() + "/A_DORN_VEK_Logs_link.tar.gz"));
    // Neither this file nor the link counts as an archive. Seven old archives and the new one make
    // eight, and six of them stay, so eight entries remain in all.
    root->writeFile(logsDir().mid(root->path().size()) + "/notes.txt", "n");

    EXPECT_TRUE(gather("Deploy", false, true));
    // The path names the renamed archive where the script ran, although it has moved.
    EXPECT_EQ(archive, appDir + "/Deploy_DORN_VEK_Logs_localhost.tar.gz");
    EXPECT_FALSE(QFile::exists(archive));
    EXPECT_TRUE(logged("Gatherlogs copied to " + logsDir() + " directory successfully"));
    // Eight archives: the two oldest go.
    EXPECT_EQ(logsEntries(), (QStringList{"A_DORN_VEK_Logs_link.tar.gz", "Deploy_DORN_VEK_Logs_c.tar.gz",
                                          "Deploy_DORN_VEK_Logs_g.tar.gz", "Deploy_DORN_VEK_Logs_localhost.tar.gz",
                                          "Error_DORN_VEK_Logs_e.zip", "Stage_DORN_VEK_Logs_f.zip",
                                          "Stage_TALVDORN_VEK_DORN_VEK_Logs_d.tar.gz", "notes.txt"}));
    // The target of the link must survive with its content, even though the link's name looks like
    // an archive.
    EXPECT_EQ(root->readFile("/outside.tar.gz"), "keep");

    // A zip archive is renamed but never moved.
    engine.setGatherlogsMode("zip");
    EXPECT_TRUE(gather("Deploy", false, true));
    EXPECT_EQ(archive, appDir + "/Deploy_DORN_VEK_Logs_localhost.zip");
    EXPECT_TRUE(QFile::exists(archive));
    // The zip run also returned true, so the result does not tell whether an archive was moved.
    EXPECT_FALSE(QFile::exists(logsDir() + "/Deploy_DORN_VEK_Logs_localhost.zip"));
}

TEST_F(TalvDornLogsTest, AnExistingTargetFailsTheMoveButPruningRuns)
{
    engine.installGatherlogs(appDir);
    QDir().mkpath(logsDir());
    const QDateTime base = QDateTime::currentDateTime().addDays(-1);
    // The entry with i = 0 is the oldest. The last one, the newest, takes the very name that the
    // new archive will get.
    for (int i = 0; i < 7; ++i) {
        const QString name = i == 6 ? QStringLiteral("Deploy_DORN_VEK_Logs_localhost.tar.gz")
                                    : QStringLiteral("Stage_DORN_VEK_Logs_%1.tar.gz").arg(i);
        root->writeFile(logsDir().mid(root->path().size()) + "/" + name, "old");
        setModifiedMs(logsDir() + "/" + name, base.addSecs(60 * i).toMSecsSinceEpoch());
    }
    // A failed move does not make the run fail, because the archive exists and its path is valid.
    EXPECT_TRUE(gather("Deploy", false, true));
    EXPECT_TRUE(logged("Gatherlogs copy failed"));
    EXPECT_TRUE(QFile::exists(appDir + "/Deploy_DORN_VEK_Logs_localhost.tar.gz")) << "left where it was";
    // The old content shows that the existing archive was not overwritten.
    EXPECT_EQ(root->readFile(logsDir().mid(root->path().size()) + "/Deploy_DORN_VEK_Logs_localhost.tar.gz"), "old");
    // The new archive never arrived, so pruning finds seven and removes one, the oldest.
    EXPECT_EQ(logsEntries().size(), 6);
    EXPECT_FALSE(logsEntries().contains("Stage_DORN_VEK_Logs_0.tar.gz"));
}

TEST_F(TalvDornLogsTest, OfflineLogCollectionStoresTheStandInsArchive)
{
    engine.installGatherlogs(appDir);
    CLogGatherer::install(std::make_shared<CDORNLogGatherer>());
    CMOXInterface &mox = objects->moxInterface;
    const int result = mox.gatherOfflineLogs(stage(), QStringLiteral("Error"));
    // The gatherer is taken out before the first ASSERT, since a failed one would leave the test
    // and keep it installed for the tests that follow.
    CLogGatherer::install(nullptr);
    ASSERT_EQ(result, 0);
    // Offline collection asks for the agent's logs but for no debug directory, and runs the script
    // once.
    EXPECT_EQ(engine.gatherlogsCalls(), QStringList{"-veklogs"});
    std::string count;
    // The archive is stored in numbered chunks, with their count as text; this one fits into a
    // single chunk.
    ASSERT_TRUE(m_sim->BlobBytes("tmp", "FWU_TALVDORNDETAILLOG_NCHUNKS", &count));
    ASSERT_EQ(count, "1");
    std::string chunk;
    ASSERT_TRUE(m_sim->BlobBytes("tmp", "FWU_TALVDORNDETAILLOG_CHUNK0", &chunk));
    // A gzip stream.
    ASSERT_GE(chunk.size(), 2u);
    // char may be signed, and 0x8b would then be negative and never equal the expected number,
    // hence the casts.
    EXPECT_EQ(static_cast<unsigned char>(chunk[0]), 0x1f);
    EXPECT_EQ(static_cast<unsigned char>(chunk[1]), 0x8b);
    // The archive is in the blob store by now, and its local file must not stay behind in the
    // agent's directory.
    EXPECT_FALSE(QFile::exists(appDir + "/Error_DORN_VEK_Logs_localhost.tar.gz"));
}

#endif  // VEK_TESTBED
