// CRedfishLib's BLOB store commands and the component download against the controller
// simulator: listing, deleting, reading into and writing from local files, the store's error
// codes, invalid commands, and repository files byte for byte.
#include "redfishlib.h"

#include "restsimfixture.h"

#ifdef VEK_TESTBED

namespace {

// Runs one CRedfishLib against the simulator. The blob helpers go through the library, while put
// places a BLOB behind its back, so a listing or deletion can be tested without relying on the
// write command.
class RedfishLibBlobTest : public RestSimTest
{
protected:
    // Set in the constructor because GoogleTest runs it before SetUp, where the base fixture
    // starts up.
    RedfishLibBlobTest() { openHostInterface = true; }
    void SetUp() override
    {
        RestSimTest::SetUp();
        if (HasFatalFailure())
            return;
        lib = std::make_unique<CRedfishLib>(QString(), QString(), true, QString(), QString(), QString());
    }
    void TearDown() override
    {
        // The library object goes before the base fixture takes the simulator down.
        lib.reset();
        RestSimTest::TearDown();
    }
    // Sends the command text as the call's second argument and returns the library's result. The
    // ETag is dropped, as these tests do not look at it.
    int blob(const QString &command, QByteArray &output)
    {
        QString etag;
        return lib->executeRedfishCall(QStringLiteral("talvgooey"), command, QString(), output, etag, 0);
    }
    // For tests that need just the result code; whatever the command outputs is discarded.
    int blob(const QString &command)
    {
        QByteArray output;
        return blob(command, output);
    }
    void put(const std::string &key, const std::string &text)
    {
        Json::Value c;
        c["cmd"] = "blobPut";
        c["namespace"] = "tmp";
        c["key"] = key;
        c["text"] = text;
        simJson(c);
    }

    std::unique_ptr<CRedfishLib> lib;
};

TEST_F(RedfishLibBlobTest, ListAppendsOneNamePerLine)
{
    put("alpha", "1");
    put("beta", "2");
    // Filled beforehand to prove that a listing appends to the caller's buffer and does not
    // replace its content.
    QByteArray output("before\n");
    EXPECT_EQ(blob(QStringLiteral("--list --namespace tmp"), output), 0);
    EXPECT_EQ(output, QByteArray("before\nalpha\nbeta\n"));
    QByteArray empty;
    // A namespace without BLOBs is a success with no output, and the switches work in capitals
    // too.
    EXPECT_EQ(blob(QStringLiteral("--LIST --NAMESPACE other"), empty), 0);
    EXPECT_TRUE(empty.isEmpty());
    // The switch is there but its value is missing, so the command is refused and quoted in the
    // log.
    EXPECT_EQ(blob(QStringLiteral("--list --namespace")), 1);
    EXPECT_TRUE(log->contains(QStringLiteral("--list --namespace is not a valid Blob operation, could not perform.")));
}

TEST_F(RedfishLibBlobTest, StoreErrorsGiveOneWithTheirLines)
{
    // The simulator's status is 200 above the logged store code: 222 appears as 22, and 216
    // further down as 16. The second line is null where a row expects a single message.
    const struct
    {
        const char *fault;
        const char *line;
        const char *second;
    } cases[] = {
        {R"({"cmd":"blobFault","kind":"status","operation":0,"status":202})", "Invalid namespace: tmp", nullptr},
        {R"({"cmd":"fault","kind":"errorReply","command":"0x108","word":"0xFFFF0001"})",
         "KORM error during BLOB operation", nullptr},
        {R"({"cmd":"blobFault","kind":"status","operation":0,"status":222})", "Can't list namespace: tmp",
         "BLOB Store error code = 22"},
    };
    for (const auto &c : cases) {
        sim(c.fault);
        QByteArray output;
        EXPECT_EQ(blob(QStringLiteral("--list --namespace tmp"), output), 1) << c.line;
        // A failed listing must not leave partial names in the output.
        EXPECT_TRUE(output.isEmpty());
        EXPECT_TRUE(log->contains(QString::fromLatin1(c.line))) << c.line;
        if (c.second) {
            EXPECT_TRUE(log->contains(QString::fromLatin1(c.second))) << c.second;
        }
    }
    put("k", "x");
    sim(R"({"cmd":"blobFault","kind":"status","operation":5,"status":216})");
    // The fault hits one call only. The same command succeeds right after it, which also shows
    // that the failed deletion had left the BLOB in place.
    EXPECT_EQ(blob(QStringLiteral("--delete --key k --namespace tmp")), 1);
    EXPECT_TRUE(log->contains(QStringLiteral("BLOB Store error code = 16")));
    EXPECT_EQ(blob(QStringLiteral("--delete --key k --namespace tmp")), 0);
    EXPECT_TRUE(log->contains(QStringLiteral("Name k deleted from tmp")));
    EXPECT_FALSE(blobs("tmp").isMember("k"));
    EXPECT_EQ(blob(QStringLiteral("--delete --key gone --namespace tmp")), 1);
}

TEST_F(RedfishLibBlobTest, WriteAndReadThroughLocalFiles)
{
    QByteArray content;
    // The factor 7 is odd, so the pattern runs through all 256 byte values before it repeats, zero
    // included (i = 219 gives 1536, which is 6 * 256). Code that treated the content as text would
    // damage it.
    for (int i = 0; i < 9000; ++i)
        content.append(char(i * 7 + 3));
    root->writeFile(QStringLiteral("/data/in.bin"), content);
    const QString in = root->path(QStringLiteral("/data/in.bin"));
    const QString out = root->path(QStringLiteral("/data/out.bin"));
    EXPECT_EQ(blob(QStringLiteral("--write --key logs1 --namespace tmp -f ") + in), 0);
    // Checks the stored length on its own, so bytes lost while writing are told apart from bytes
    // lost while reading back.
    EXPECT_EQ(blobs("tmp")["logs1"]["length"].asInt(), content.size());
    EXPECT_EQ(blob(QStringLiteral("--read --key logs1 --namespace tmp -F ") + out), 0);
    EXPECT_EQ(root->readFile(QStringLiteral("/data/out.bin")), content);
    // An empty file becomes an empty BLOB.
    root->writeFile(QStringLiteral("/data/empty.bin"), QByteArray());
    EXPECT_EQ(blob(QStringLiteral("--write --key empty --namespace tmp -f ") + root->path(QStringLiteral("/data/empty.bin"))),
              0);
    // Needed before the length check: JsonCpp returns null for a missing member, and null read as
    // an integer is 0, so a BLOB that was never created would pass.
    ASSERT_TRUE(blobs("tmp").isMember("empty"));
    EXPECT_EQ(blobs("tmp")["empty"]["length"].asInt(), 0);

    // A file that cannot be read creates nothing.
    EXPECT_EQ(blob(QStringLiteral("--write --key logs2 --namespace tmp -f ") + root->path(QStringLiteral("/none"))), 1);
    EXPECT_FALSE(blobs("tmp").isMember("logs2"));
    // A failed read leaves the local file as it was; one into a missing directory writes nothing.
    root->writeFile(QStringLiteral("/data/keep.bin"), "keep");
    // The key does not exist, so the local file must not be opened for writing before the read has
    // succeeded; otherwise its content would be gone.
    EXPECT_EQ(blob(QStringLiteral("--read --key nothing --namespace tmp -f ") + root->path(QStringLiteral("/data/keep.bin"))),
              1);
    EXPECT_EQ(root->readFile(QStringLiteral("/data/keep.bin")), QByteArray("keep"));
    EXPECT_TRUE(log->contains(QStringLiteral("BLOB Read failed for nothing, error code = 2")));
    // The BLOB exists this time, so the failure comes from the local path alone.
    EXPECT_EQ(blob(QStringLiteral("--read --key logs1 --namespace tmp -f ") + root->path(QStringLiteral("/no/dir/x"))), 1);
    EXPECT_TRUE(log->contains(QStringLiteral("Unable to write to file")));

    // Commands that are not valid touch neither the store nor a file.
    const QString invalid[] = {
        QStringLiteral("--write --key K --namespace tmp -f a b"),
        QStringLiteral("--write --key -f --namespace tmp -f ") + in,
        QStringLiteral("--write --key K --namespace tmp"),
        QStringLiteral("--read --key K --namespace tmp"),
    };
    // The commands are a path with a blank, a switch in place of the key, and a write and a read
    // without a file.
    for (const QString &command : invalid)
        EXPECT_EQ(blob(command), 1) << command.toStdString();
    EXPECT_FALSE(blobs("tmp").isMember("K"));
    EXPECT_TRUE(log->contains(QStringLiteral("Cannot read from the blob, one of the argument value is empty")));
}

TEST_F(RedfishLibBlobTest, ComponentDownload)
{
    QByteArray content;
    // Like the pattern above, this one covers every byte value, since 13 is odd, so the comparison
    // shows that the download is exact.
    for (int i = 0; i < 5000; ++i)
        content.append(char(i * 13 + 1));
    root->writeFile(QStringLiteral("/velmsim/repository/comp.bin"), content);
    QByteArray output;
    QString etag;
    const QString destination = root->path(QStringLiteral("/tmp/comp.bin"));
    // The operation name is given in mixed case here and in lower case below; both have to be
    // recognised.
    EXPECT_EQ(lib->executeRedfishCall(QStringLiteral("DownloadComp"), QStringLiteral("comp.bin"), destination, output,
                                      etag, 0),
              0);
    EXPECT_EQ(root->readFile(QStringLiteral("/tmp/comp.bin")), content);
    EXPECT_EQ(lib->executeRedfishCall(QStringLiteral("downloadcomp"), QStringLiteral("missing.bin"),
                                      root->path(QStringLiteral("/tmp/missing.bin")), output, etag, 0),
              1);
    EXPECT_TRUE(log->contains(QStringLiteral("Error while downloading component missing.bin from repository")));
    // A failed download must not leave an empty or partial file at the destination.
    EXPECT_FALSE(root->exists(QStringLiteral("/tmp/missing.bin")));
}

}  // namespace

#endif  // VEK_TESTBED
