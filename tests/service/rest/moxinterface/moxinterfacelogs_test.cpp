// The engine's log archive into the controller's BLOB store, against the controller simulator:
// chunking, stale keys, failed writes and their revert, the local files, the error-status
// writer of the deployment image.
#ifdef VEK_TESTBED

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <sys/stat.h>
#include <unistd.h>

#include <memory>
#include <string>

#include "global.h"
#include "errorstatuswriter.h"
#include "globals.h"
#include "loggatherer.h"
#include "moxadapter.h"
#include "moxadaptersimfixture.h"
#include "moxinterface.h"

namespace {

// Key that holds the number of chunks as decimal text. The chunks that belong to a run are
// chunkKey(0) up to that number minus one.
const char kCount[] = "FWU_TALVDORNDETAILLOG_NCHUNKS";

// Hands over a prepared archive (or fails, or names a file that is not there).
class FakeGatherer : public CLogGatherer
{
public:
    // The arguments are recorded before anything can fail, so calls, label, directory and flags
    // are valid after a failing run too. With succeed off, archivePath is left untouched; with
    // writeArchive off, the call reports success and names a file it did not write.
    bool gatherlogs(const QString &label, bool preferEngineScript, bool keepInLogsDirectory,
                    const QString &engineDirectory, QString &archivePath, bool addAgentLogs,
                    bool addDebugLogDir) override
    {
        ++calls;
        this->label = label;
        directory = engineDirectory;
        // The order here is the one the expected flags array uses: engine script, keep in logs
        // directory, agent logs, debug log directory.
        flags = {preferEngineScript, keepInLogsDirectory, addAgentLogs, addDebugLogDir};
        if (!succeed)
            return false;
        if (writeArchive) {
            // The file is written anew on each call because a run may delete the archive. It
            // closes at the end of this block, so its bytes are on disk before the path is handed
            // out.
            QFile file(archive);
            if (!file.open(QIODevice::WriteOnly) || file.write(content) != content.size())
                return false;
        }
        archivePath = archive;
        return true;
    }

    QString archive;
    QByteArray content;
    bool succeed = true;
    bool writeArchive = true;
    int calls = 0;
    QString label;
    QString directory;
    std::array<bool, 4> flags{};
};

// Fills the archive with letters whose pattern moves on by one at every multiple of 15280. The
// first three chunks begin with a, x and u, so chunks that are swapped or repeated do not match.
QByteArray archiveBytes(int size)
{
    QByteArray bytes(size, '\0');
    for (int i = 0; i < size; ++i)
        bytes[i] = static_cast<char>('a' + (i * 7 + i / 15280) % 26);
    return bytes;
}

}  // namespace

// Runs the log archive path against the simulator's BLOB store: the fake gatherer writes an
// archive into the stage directory, the interface cuts it up, and the tests read the stored keys
// back. The gatherer and the error status writer are installed process-wide, so TearDown has to
// take them out again.
class MOXInterfaceLogsTest : public MOXAdapterSimTest
{
protected:
    void SetUp() override
    {
        MOXAdapterSimTest::SetUp();
        // A fatal assertion leaves just the function it stands in, so a failed base SetUp returns
        // here normally and has to be noticed explicitly.
        if (HasFatalFailure())
            return;
        root->mkdir(QStringLiteral("/opt/vek/tmp"));
        root->mkdir(QStringLiteral("/stage"));
        stage = root->path(QStringLiteral("/stage"));
        gatherer = std::make_shared<FakeGatherer>();
        gatherer->archive = root->path(QStringLiteral("/stage/DORN_VEK_Logs_host.tar.gz"));
        CLogGatherer::install(gatherer);
        adapter = std::make_unique<CMOXAdapter>(QString(), false, true);
        mox = std::make_unique<CMOXInterface>(adapter.get(), false, false);
    }

    void TearDown() override
    {
        // The interface was built on a raw pointer to the adapter, so it has to go first. The
        // declaration order of the two members gives the same order on destruction.
        mox.reset();
        adapter.reset();
        CLogGatherer::install(nullptr);
        CGlobal::setErrorStatusWriter(nullptr);
        MOXAdapterSimTest::TearDown();
    }

    // A missing key is recorded as a failure but does not end the test; the caller then compares
    // against an empty text.
    std::string stored(const std::string &key)
    {
        std::string bytes;
        EXPECT_TRUE(m_sim->BlobBytes("tmp", key, &bytes)) << key;
        return bytes;
    }
    static std::string chunkKey(int n) { return "FWU_TALVDORNDETAILLOG_CHUNK" + std::to_string(n); }
    int channelRequests() { return static_cast<int>(sim(R"({"cmd":"log"})")["requests"].size()); }
    // Files left in a directory whose names begin with `stem`.
    static QStringList leftovers(const QString &directory, const QString &stem)
    {
        // The pattern ends in a wildcard because the local files carry a suffix after their stem.
        // System and hidden entries are asked for as well, so that a dangling link or a dot file
        // would not be overlooked.
        return QDir(directory).entryList({stem + QLatin1Char('*')}, QDir::Files | QDir::System | QDir::Hidden);
    }
    // The two kinds of local file live in different places: the count file in the log directory,
    // the chunk files in the stage directory.
    void expectNoLocalFiles()
    {
        EXPECT_TRUE(leftovers(g_logDirectory.absolutePath(), QStringLiteral("chunknumber")).isEmpty());
        EXPECT_TRUE(leftovers(stage, QStringLiteral("temp.txt")).isEmpty());
    }
    // Makes writes of one key fail. The first `skip` of them pass and the next `count` fail. The
    // adapter tries a write three times, so a count of 3 defeats one whole write.
    void blobFault(const std::string &key, int count, int skip = 0)
    {
        Json::Value c;
        c["cmd"] = "blobFault";
        c["kind"] = "status";
        c["operation"] = 1;
        c["status"] = 222;
        c["namespace"] = "tmp";
        c["key"] = key;
        c["count"] = count;
        c["skip"] = skip;
        simJson(c);
    }

    QString stage;
    std::shared_ptr<FakeGatherer> gatherer;
    std::unique_ptr<CMOXAdapter> adapter;
    std::unique_ptr<CMOXInterface> mox;
};

TEST_F(MOXInterfaceLogsTest, ArchiveCutIntoChunksBehindTheirCount)
{
    struct Case {
        int size;
        // Expected chunk sizes. The number of chunks is size / 15280 + 1, so an exact multiple
        // ends in an empty chunk: 15280 bytes give 2 chunks and 30560 give 3. For 40000 bytes it
        // is two full chunks and 40000 - 30560 = 9440 bytes in the third.
        std::vector<int> chunks;
    } cases[] = {{10000, {10000}}, {15280, {15280, 0}}, {30560, {15280, 15280, 0}}, {40000, {15280, 15280, 9440}}};
    for (const Case &c : cases) {
        // Without this, a chunk stored by an earlier case could pass for one written by the
        // current case.
        sim(R"({"cmd":"blobs","namespace":"tmp","clear":true})");
        gatherer->content = archiveBytes(c.size);
        EXPECT_EQ(mox->gatherOfflineLogs(stage, QStringLiteral("Stage")), 0) << c.size;
        EXPECT_EQ(stored(kCount), std::to_string(c.chunks.size())) << c.size;
        int offset = 0;
        for (size_t n = 0; n < c.chunks.size(); ++n) {
            // For the trailing empty chunk the key must still exist, with no bytes in it; stored()
            // would report a missing key.
            EXPECT_EQ(stored(chunkKey(static_cast<int>(n))),
                      gatherer->content.mid(offset, c.chunks[n]).toStdString())
                << c.size << " chunk " << n;
            offset += c.chunks[n];
        }
        EXPECT_FALSE(QFileInfo::exists(gatherer->archive)) << c.size;
        expectNoLocalFiles();
    }
    // These hold the arguments of the last of the four runs, since each call overwrites them.
    EXPECT_EQ(gatherer->label, QStringLiteral("Stage"));
    EXPECT_EQ(gatherer->directory, stage);
    EXPECT_EQ(gatherer->flags, (std::array<bool, 4>{false, false, true, false}));
    // This message is in the log although every run returned 0, so its presence alone does not
    // mark a failed run.
    EXPECT_TRUE(log->contains(QStringLiteral("Reading from original file failed")));
    EXPECT_TRUE(log->contains(QStringLiteral("The Logs have been correctly written onto the blob. Gatherlogs successful.")));
}

TEST_F(MOXInterfaceLogsTest, KeysOfAnEarlierRunAreDeletedBeforeTheirWrite)
{
    sim(R"({"cmd":"blobPut","namespace":"tmp","key":"FWU_TALVDORNDETAILLOG_NCHUNKS","text":"7"})");
    sim(R"({"cmd":"blobPut","namespace":"tmp","key":"FWU_TALVDORNDETAILLOG_CHUNK1","text":"old"})");
    sim(R"({"cmd":"blobPut","namespace":"tmp","key":"FWU_TALVDORNDETAILLOG_CHUNK5","text":"older"})");
    // 30560 bytes make three chunks, keys 0 to 2. Of the keys planted above, the count and chunk 1
    // are about to be rewritten, while chunk 5 lies outside the run.
    gatherer->content = archiveBytes(30560);
    EXPECT_EQ(mox->gatherOfflineLogs(stage, QStringLiteral("Stage")), 0);
    EXPECT_TRUE(log->contains(QStringLiteral("Deleted FWU_TALVDORNDETAILLOG_NCHUNKS, return code=0")));
    EXPECT_TRUE(log->contains(QStringLiteral("Deleted FWU_TALVDORNDETAILLOG_CHUNK1, return code=0")));
    // No chunk 0 was in the store, so no deletion may be logged for it: deletion follows what the
    // store lists, not the range about to be written.
    EXPECT_FALSE(log->contains(QStringLiteral("Deleted FWU_TALVDORNDETAILLOG_CHUNK0")));
    EXPECT_EQ(stored(kCount), "3");
    EXPECT_EQ(stored(chunkKey(1)), gatherer->content.mid(15280, 15280).toStdString());
    // A chunk beyond the new count stays, outside the count.
    EXPECT_EQ(stored(chunkKey(5)), "older");
}

TEST_F(MOXInterfaceLogsTest, FailedChunkWriteRevertsTheCount)
{
    // Chunk 2 of 4 fails on every try of the adapter's retries.
    gatherer->content = archiveBytes(3 * 15280 + 100);
    // The content is 3 * 15280 + 100 = 45940 bytes, which gives chunks 0 to 3. The count is
    // written ahead of the chunks, so when chunk 2 fails the store already promises 4.
    blobFault(chunkKey(2), 3);
    EXPECT_EQ(mox->gatherOfflineLogs(stage, QStringLiteral("Stage")), 63);
    // Setting the count to 0 is the revert. It makes the store claim no chunks, whatever chunk
    // keys were already written.
    EXPECT_EQ(stored(kCount), "0");
    EXPECT_TRUE(log->contains(
        QStringLiteral("The write operation numbered 2 has failed. Reverting changes, Gatherlogs operation failed")));
    EXPECT_TRUE(log->contains(QStringLiteral("Successfully reverted the content from Blob data.")));
    std::string ignored;
    // The run stops at the failed chunk; the one after it is not attempted.
    EXPECT_FALSE(m_sim->BlobBytes("tmp", chunkKey(3), &ignored));
    expectNoLocalFiles();

    // The second write of the count (the revert) fails as well: the store keeps the stale count.
    sim(R"({"cmd":"blobClearFaults"})");
    blobFault(chunkKey(1), 3);
    // One write of the count is let through, the initial 4, and the next three tries, which are
    // the revert to 0, fail. The 4 therefore stays, and the result is still the 63 of the failed
    // chunk.
    blobFault(kCount, 3, 1);
    EXPECT_EQ(mox->gatherOfflineLogs(stage, QStringLiteral("Stage")), 63);
    EXPECT_EQ(stored(kCount), "4");
    EXPECT_TRUE(log->contains(
        QStringLiteral("Blob Write Error : Unable to revert changes back. Blob has stale/incorrect data")));
}

TEST_F(MOXInterfaceLogsTest, SingleChunkWriteFailureAndCountWriteFailure)
{
    gatherer->content = archiveBytes(100);
    // 100 bytes make a single chunk. That case has its own message without a chunk number, but the
    // same result and the same revert.
    blobFault(chunkKey(0), 3);
    EXPECT_EQ(mox->gatherOfflineLogs(stage, QStringLiteral("Stage")), 63);
    EXPECT_EQ(stored(kCount), "0");
    EXPECT_TRUE(log->contains(
        QStringLiteral("The write operation has failed. Reverting changes, Gatherlogs operation failed")));

    // The count cannot be written: 1, the archive stays for a later attempt.
    sim(R"({"cmd":"blobClearFaults"})");
    // Six faults are enough for two complete writes of the count at three tries each, so a second
    // attempt within the run would not get through either.
    blobFault(kCount, 6);
    EXPECT_EQ(mox->gatherOfflineLogs(stage, QStringLiteral("Stage")), 1);
    EXPECT_TRUE(QFileInfo::exists(gatherer->archive));
    expectNoLocalFiles();
}

TEST_F(MOXInterfaceLogsTest, NothingSentWithoutArchiveOrCountFile)
{
    // Cleared once for the whole test, so the zero at the end covers each of the runs in between.
    sim(R"({"cmd":"log","clear":true})");
    // No gatherer installed, and one that fails.
    CLogGatherer::install(nullptr);
    EXPECT_EQ(mox->gatherOfflineLogs(stage, QStringLiteral("Stage")), 1);
    CLogGatherer::install(gatherer);
    gatherer->succeed = false;
    EXPECT_EQ(mox->gatherOfflineLogs(stage, QStringLiteral("Stage")), 1);
    EXPECT_EQ(log->text().count(QStringLiteral("Unable to gatherlogs")), 2);
    gatherer->succeed = true;

    // An empty archive, and one that is not there.
    gatherer->content.clear();
    EXPECT_EQ(mox->gatherOfflineLogs(stage, QStringLiteral("Stage")), 61);
    EXPECT_FALSE(QFileInfo::exists(gatherer->archive));
    // The previous run has deleted the archive, so the gatherer now names a path with nothing
    // behind it. It gets the same 61 as an empty archive.
    gatherer->writeArchive = false;
    EXPECT_EQ(mox->gatherOfflineLogs(stage, QStringLiteral("Stage")), 61);
    EXPECT_TRUE(log->contains(
        QStringLiteral("The gatherlogs were not correctly zipped. There will not be any logs in the blob.")));

    // The count file cannot be made: the log directory is missing.
    gatherer->writeArchive = true;
    gatherer->content = archiveBytes(100);
    // The count file is made in the log directory, so a directory that does not exist fails the
    // run at that point with 62. The archive is deleted in this case, unlike when the store
    // refuses the count.
    g_logDirectory = QDir(root->path(QStringLiteral("/missing")));
    EXPECT_EQ(mox->gatherOfflineLogs(stage, QStringLiteral("Stage")), 62);
    EXPECT_TRUE(log->contains(QStringLiteral("Unable to create %1 file. There will not be any logs in the blob.")
                                  .arg(root->path(QStringLiteral("/missing/chunknumber")))));
    EXPECT_FALSE(QFileInfo::exists(gatherer->archive));
    EXPECT_EQ(channelRequests(), 0);
}

TEST_F(MOXInterfaceLogsTest, ChunkFileThatCannotBeMadeFailsTheRun)
{
    gatherer->content = archiveBytes(20000);
    // The log directory is intact, so the count file is made and the count is sent. The missing
    // stage directory stops the run at its first chunk file, which is handled like a failed chunk
    // write: 63, with the count put back to 0.
    EXPECT_EQ(mox->gatherOfflineLogs(root->path(QStringLiteral("/nowhere")), QStringLiteral("Stage")), 63);
    EXPECT_EQ(stored(kCount), "0");
    std::string ignored;
    EXPECT_FALSE(m_sim->BlobBytes("tmp", chunkKey(0), &ignored));
    // Called directly, the writer refuses a chunk count of zero, and below an archive that cannot
    // be read, with 1 in both cases.
    EXPECT_EQ(mox->writeLogChunks(0, stage, gatherer->archive, {}), 1);
    EXPECT_TRUE(log->contains(QStringLiteral("Number of chunks is Zero. Gatherlogs will not be written onto the blob")));
    EXPECT_EQ(mox->writeLogChunks(2, stage, root->path(QStringLiteral("/none.zip")), {}), 1);
}

TEST_F(MOXInterfaceLogsTest, LocalFilesAreFreshOwnerOnlyAndNeverFollowPlantedLinks)
{
    // Links planted at the names an earlier design used lead nowhere near the run.
    root->writeFile(QStringLiteral("/victim"), "keep");
    root->mkdir(QStringLiteral("/tmp"));
    ASSERT_EQ(::symlink(QFile::encodeName(root->path(QStringLiteral("/victim"))).constData(),
                        QFile::encodeName(root->path(QStringLiteral("/tmp/chunknumber"))).constData()),
              0);
    ASSERT_EQ(::symlink(QFile::encodeName(root->path(QStringLiteral("/victim"))).constData(),
                        QFile::encodeName(stage + QStringLiteral("/temp.txt")).constData()),
              0);
    gatherer->content = archiveBytes(20000);
    EXPECT_EQ(mox->gatherOfflineLogs(stage, QStringLiteral("Stage")), 0);
    EXPECT_EQ(root->readFile(QStringLiteral("/victim")), QByteArray("keep"));
    // The planted link is the one entry left: the run removed its own chunk files and did not
    // touch a name it had not created.
    EXPECT_EQ(leftovers(stage, QStringLiteral("temp.txt")), QStringList{QStringLiteral("temp.txt")});

    ::umask(0);
    // The umask is 0 at this point, so the 0600 checked below has to come from createPrivateFile
    // itself and cannot be owed to a strict mask.
    const QString first = CMOXInterface::createPrivateFile(stage, QStringLiteral("temp.txt"), "abc");
    const QString second = CMOXInterface::createPrivateFile(stage, QStringLiteral("temp.txt"), "");
    ::umask(022);
    ASSERT_FALSE(first.isEmpty());
    // The same stem gives a different name each time, because a suffix is added after the stem and
    // a dot.
    EXPECT_NE(first, second);
    EXPECT_TRUE(first.startsWith(stage + QStringLiteral("/temp.txt.")));
    struct stat st;
    // lstat looks at the entry itself. With stat a link to a regular file would pass the check as
    // well.
    ASSERT_EQ(::lstat(QFile::encodeName(first).constData(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));
    EXPECT_EQ(st.st_mode & 07777, 0600u);
    QFile file(first);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_EQ(file.readAll(), QByteArray("abc"));
    // A directory that does not exist gives an empty name, which is how callers learn of the
    // failure.
    EXPECT_TRUE(CMOXInterface::createPrivateFile(root->path(QStringLiteral("/nowhere")), QStringLiteral("x"), "a")
                    .isEmpty());
}

TEST_F(MOXInterfaceLogsTest, ListingSplitIntoKeys)
{
    // Line ends of both kinds separate keys, blank lines yield no key, and letter case is kept.
    EXPECT_EQ(CMOXInterface::splitBlobListing("a\nB\r\n\nc"),
              (QStringList{QStringLiteral("a"), QStringLiteral("B"), QStringLiteral("c")}));
    EXPECT_TRUE(CMOXInterface::splitBlobListing("").isEmpty());
    EXPECT_TRUE(CMOXInterface::splitBlobListing("\n\n").isEmpty());
}

TEST_F(MOXInterfaceLogsTest, ErrorStatusOfTheDeploymentImageStoresTheLogs)
{
    gatherer->content = archiveBytes(20000);
    const QString staging = g_logDirectory.absoluteFilePath(QStringLiteral("stagingdirectory"));
    // The directory has to exist beforehand, as chunk files cannot be made in a missing one.
    QDir().mkpath(staging);
    sim(R"({"cmd":"log","clear":true})");

    // Without the service's writer, and outside the deployment image, nothing happens.
    CGlobal::writeErrorStatus(QString(), true, true, false);
    CErrorStatusWriter::install();
    CGlobal::writeErrorStatus(QString(), false, true, false);
    // Two calls have been made by now, one with no writer installed and one with the second
    // argument false. Neither may have reached the gatherer.
    EXPECT_EQ(gatherer->calls, 0);
    EXPECT_EQ(channelRequests(), 0);

    // This differs from the call before it just in the second argument, the one that stands for
    // the deployment image.
    CGlobal::writeErrorStatus(QString(), true, true, false);
    EXPECT_EQ(gatherer->calls, 1);
    EXPECT_EQ(gatherer->label, QStringLiteral("Error"));
    EXPECT_EQ(gatherer->directory, staging);
    EXPECT_EQ(stored(kCount), "2");
    // 20000 bytes are stored as 15280 and 4720, and joining the two chunks gives the archive back.
    EXPECT_EQ(stored(chunkKey(0)) + stored(chunkKey(1)), gatherer->content.toStdString());
    EXPECT_TRUE(leftovers(staging, QStringLiteral("temp.txt")).isEmpty());
}

#endif  // VEK_TESTBED
