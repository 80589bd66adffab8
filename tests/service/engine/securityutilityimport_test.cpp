// Import of an administrator's package-signing keys: key archives and "<KEYID>.pub" files.
#include "securityutilitytest.h"

#include <QDir>
#include <QFile>
#include <QProcess>

#include <functional>

#include <sys/stat.h>
#include <unistd.h>

// Runs importPublicKeys on a key directory that each test fills, and reads the outcome from the
// recorded rpm calls, the log and the record file .GPGimportkeys. Archives are unpacked first, key
// files already in the record are dropped, and the remaining ones go to rpm one at a time. The
// result is 0 when a key was imported or all were recorded before, and 1 when no usable key was
// found or no import succeeded. The last test gives files to another account, which needs root
// rights.
class KeyImportTest : public SecurityUtilityTest
{
protected:
    QString keys() const { return root->path(QStringLiteral("/keys")); }
    // `created` ends up as the last part of the recorded name: the id abcdef01 with the default
    // value is recorded as gpg-pubkey-abcdef01-5f0e1d2c.
    void writeKey(const QString &fileName, const QString &keyId, const QString &created = "5f0e1d2c") const
    {
        writeKeyAt("/keys/" + fileName, keyId, created);
    }
    void writeKeyAt(const QString &rel, const QString &keyId, const QString &created = "5f0e1d2c") const
    {
        root->writeFile(rel, keyFixture(keyId, created));
    }
    // A gzip-compressed tar archive in the key directory of the given members, made with the
    // host's tar in <root>/pack; `extra` are further tar options.
    void makeArchive(const QString &name, const QStringList &members, const QStringList &extra = {}) const
    {
        QProcess tar;
        tar.setWorkingDirectory(root->path("/pack"));
        // Members are resolved against /pack, so plain names are stored without a directory. The
        // assertions below leave only this helper when they fail; the calling test carries on.
        tar.start("tar", QStringList{"-czf", keys() + "/" + name} + extra + members);
        ASSERT_TRUE(tar.waitForFinished(30000));
        ASSERT_EQ(tar.exitCode(), 0) << tar.readAllStandardError().toStdString();
    }
    QString gpgText() const { return QString::fromLatin1(root->readFile("/opt/vek/.GPGimportkeys")); }
    QStringList imports() const
    {
        QStringList found;
        // rpm is called for queries as well, so the calls are filtered by their first argument.
        // Their order is kept, which the tests compare.
        for (const QString &call : calls("rpm")) {
            if (call.startsWith("--import"))
                found.append(call);
        }
        return found;
    }
    void SetUp() override
    {
        SecurityUtilityTest::SetUp();
        root->mkdir("/keys");
        root->mkdir("/pack");
    }
};

TEST_F(KeyImportTest, AnArchiveIsUnpackedThenItsKeysImportedAndRecorded)
{
    root->writeFile("/pack/0A0B0C0D.pub", keyFixture("0a0b0c0d", "11112222"));
    root->writeFile("/pack/1a2b3c4d.pub", keyFixture("1a2b3c4d", "33334444"));
    makeArchive("keys.tar.gz", {"0A0B0C0D.pub", "1a2b3c4d.pub"});
    // An empty record is not the same as a missing one: getImportedKeyList adds the maker's known
    // keys to an empty file. The check below therefore looks at the end of the text, not at the
    // whole of it.
    root->writeFile("/opt/vek/.GPGimportkeys", "");
    EXPECT_EQ(utility.importPublicKeys(keys()), 0);
    EXPECT_TRUE(logged("Successfully unzipped the keys.tar.gz file"));
    EXPECT_EQ(imports(), QStringList({"--import ./0A0B0C0D.pub", "--import ./1a2b3c4d.pub"}));
    EXPECT_TRUE(gpgText().endsWith("gpg-pubkey-0a0b0c0d-11112222;gpg-pubkey-1a2b3c4d-33334444;"));
    EXPECT_TRUE(logged("Successfully written key=[gpg-pubkey-0a0b0c0d-11112222] into GPG key file"));

    // Again: every key is recorded, so nothing is imported, consecutive files included.
    EXPECT_EQ(utility.importPublicKeys(keys()), 0);
    // The record holds 0a0b0c0d while the file is named 0A0B0C0D.pub, so the match ignores letter
    // case. The import count stays at 2 because the call log still holds the first run.
    EXPECT_TRUE(logged("Removed the key=[0A0B0C0D.pub] from the list"));
    EXPECT_TRUE(logged("Removed the key=[1a2b3c4d.pub] from the list"));
    EXPECT_TRUE(logged("Found no new keys to import from the input set of public keys"));
    EXPECT_EQ(imports().size(), 2);
}

TEST_F(KeyImportTest, NoKeyFilesGiveOne)
{
    root->writeFile("/pack/readme.txt", "no keys");
    // Unpacking succeeds here, but it brings no ".pub" file. That ends in the same result as a
    // directory that does not exist, with a different log line.
    makeArchive("other.tar.gz", {"readme.txt"});
    EXPECT_EQ(utility.importPublicKeys(keys()), 1);
    EXPECT_TRUE(logged("No Keys to import. Verification of components might have a problem."));

    EXPECT_EQ(utility.importPublicKeys(root->path("/absent")), 1);
    EXPECT_TRUE(logged("No collection of public keys found."));
}

TEST_F(KeyImportTest, WithoutAGpgKeyFileEveryKeyIsImportedAndARefusedOneIsSkipped)
{
    writeKey("ABCDEF01.PUB", "abcdef01");
    root->writeFile("/keys/BAD00000.pub", "not a key");
    writeKey("c0ffee00.pub", "c0ffee00");
    EXPECT_EQ(utility.importPublicKeys(keys()), 0);
    // All three files are handed to rpm, the ".PUB" one included, and the refusal of one does not
    // stop those after it. With two keys imported the result is 0, and the refused one gets no
    // entry in the record.
    EXPECT_EQ(imports().size(), 3);
    EXPECT_TRUE(logged("Failed to import the public key=[BAD00000.pub]."));
    EXPECT_EQ(gpgText(), "gpg-pubkey-abcdef01-5f0e1d2c;gpg-pubkey-c0ffee00-5f0e1d2c;");
}

TEST_F(KeyImportTest, UnsafeArchivesAreNotUnpacked)
{
    root->mkdir("/pack/sub");
    root->writeFile("/pack/sub/0000AAAA.pub", keyFixture("0000aaaa", "00000001"));
    root->writeFile("/pack/0000BBBB.pub", keyFixture("0000bbbb", "00000002"));
    QFile::link(root->path("/pack/0000BBBB.pub"), root->path("/pack/0000CCCC.pub"));
    // Without -P tar would strip the leading "../" or "/" from the member names, and the archives
    // would hold harmless relative paths. The third archive needs no option, since tar stores a
    // symbolic link as a link.
    makeArchive("dotdot.tar.gz", {"../pack/sub/0000AAAA.pub"}, {"-P"});
    makeArchive("absolute.tar.gz", {root->path("/pack/0000BBBB.pub")}, {"-P"});
    makeArchive("link.tar.gz", {"0000CCCC.pub"});
    EXPECT_EQ(utility.importPublicKeys(keys()), 1);
    for (const char *archive : {"dotdot.tar.gz", "absolute.tar.gz", "link.tar.gz"})
        EXPECT_TRUE(logged(QStringLiteral("The archive %1 cannot be listed, or holds an absolute path").arg(archive)));
    // The three entries are the archives themselves, so nothing was unpacked beside them.
    // QDir::System is included so that a dangling link would be counted too.
    EXPECT_EQ(QDir(keys()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::System).size(), 3);
    EXPECT_TRUE(imports().isEmpty());

    // A key file that is a link is never taken.
    QFile::link(root->path("/pack/0000BBBB.pub"), keys() + "/0000DDDD.pub");
    EXPECT_EQ(utility.importPublicKeys(keys()), 1);
    EXPECT_TRUE(imports().isEmpty());
}

TEST_F(KeyImportTest, AHangingToolFailsItsStepAtItsLimit)
{
    root->writeFile("/pack/0A0B0C0D.pub", keyFixture("0a0b0c0d", "11112222"));
    makeArchive("keys.tar.gz", {"0A0B0C0D.pub"});
    writeKey("1A2B3C4D.pub", "1a2b3c4d");
    // The archive is packed before tar is replaced. Its key is lost when the listing times out,
    // but the loose key file is still imported, which is enough for a result of 0.
    shadowTool("tar", ToolFault::Hangs);
    useSteppingClock(60000);
    EXPECT_EQ(utility.importPublicKeys(keys()), 0);
    EXPECT_TRUE(logged(QStringLiteral("Timeout occurred = %1").arg(CSecurityUtilityLinux::kTarTimeLimitMs)));
    EXPECT_EQ(imports(), QStringList({"--import ./1A2B3C4D.pub"}));

    shadowTool("rpm", ToolFault::Hangs);
    EXPECT_EQ(utility.importPublicKeys(keys()), 1);
    EXPECT_TRUE(logged("Failed to import the public key=[1A2B3C4D.pub]."));
}

TEST_F(KeyImportTest, OnlyKeysThatNoOneButRootCouldHavePlacedAreImported)
{
    // A local user (an existing unprivileged account) reaches the key directory or a
    // directory on its way, or owns a file in it: a key of its own would then pass the
    // package tool's signature check.
    constexpr uid_t user = 65534;
    // The mode is set apart from the owner so that a case can show which of the two is refused:
    // 0755 and 0644 give others no write access, yet the foreign owner alone is enough.
    const auto own = [&](const QString &rel, mode_t mode) {
        const QByteArray path = QFile::encodeName(root->path(rel));
        ASSERT_EQ(::chown(path.constData(), user, user), 0);
        ASSERT_EQ(::chmod(path.constData(), mode), 0);
    };
    struct Case
    {
        const char *what;
        std::function<void()> plant;
        QString directory;       // below the test root
        QStringList imported;    // the import calls of the package tool
        QString line;            // logged; "%1" the test root
    };
    const Case cases[] = {
        {"the key directory is a user's", [&] { own("/keys", 0777); }, "/keys", {},
         "The key directory %1/keys is not used: %1/keys is owned by nobody (uid 65534), not by root; no key is "
         "imported"},
        {"root's key directory is open to all", [&] { ::chmod(QFile::encodeName(keys()).constData(), 0777); }, "/keys", {},
         "The key directory %1/keys is not used: %1/keys is writable by group or others; no key is imported"},
        {"a user's directory on the way",
         [&] {
             // The key directory and the key stay root's here; only the parent is handed over,
             // because its owner could swap the directory below it.
             root->mkdir("/home/user/keys");
             writeKeyAt("/home/user/keys/0A0B0C0D.pub", "0a0b0c0d");
             own("/home/user", 0755);
         },
         "/home/user/keys", {},
         "The key directory %1/home/user/keys is not used: %1/home/user is owned by nobody (uid 65534), not by root; no "
         "key is imported"},
        {"a user's key beside root's", [&] { own("/keys/BAD0BAD0.pub", 0644); }, "/keys", {"--import ./0A0B0C0D.pub"},
         "%1/keys/BAD0BAD0.pub is not taken: it is owned by nobody (uid 65534), not by root"},
        {"root's key open to all", [&] { ::chmod(QFile::encodeName(keys() + "/BAD0BAD0.pub").constData(), 0666); }, "/keys",
         {"--import ./0A0B0C0D.pub"}, "%1/keys/BAD0BAD0.pub is not taken: it is writable by group or others (owned by root"},
        {"a user's archive",
         [&] {
             // The loose copy is removed first, so the archive is the one way left for this key to
             // be imported.
             QFile::remove(keys() + "/BAD0BAD0.pub");
             root->writeFile("/pack/BAD0BAD0.pub", keyFixture("bad0bad0", "11112222"));
             makeArchive("user.tar.gz", {"BAD0BAD0.pub"});
             own("/keys/user.tar.gz", 0644);
         },
         "/keys", {"--import ./0A0B0C0D.pub"}, "%1/keys/user.tar.gz is not taken: it is owned by nobody (uid 65534)"},
    };
    ::chmod(QFile::encodeName(root->path()).constData(), 0755);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        QDir(keys()).removeRecursively();
        root->mkdir("/keys");
        writeKey("0A0B0C0D.pub", "0a0b0c0d");
        writeKey("BAD0BAD0.pub", "bad0bad0");
        root->writeFile("/opt/vek/.GPGimportkeys", "");
        // Each case starts with both keys, an empty record and no earlier rpm calls; otherwise
        // imports() would also return those of the cases before.
        QFile::remove(root->path("/testbed/rpm.log"));
        c.plant();
        const int result = utility.importPublicKeys(root->path(c.directory));
        EXPECT_EQ(result, c.imported.isEmpty() ? 1 : 0);
        EXPECT_EQ(imports(), c.imported);
        // One arg() call is enough for lines with several "%1", since it replaces each occurrence
        // of the lowest-numbered marker.
        EXPECT_TRUE(logged(QString(c.line).arg(root->path()))) << log->text().right(2000).toStdString();
        EXPECT_FALSE(gpgText().contains("bad0bad0")) << gpgText().toStdString();
    }
}
