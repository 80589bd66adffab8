/*
 * Builds the file tree that the security utility is tested against, all of it below the per-test
 * root. Engine files are staged first; listings, the aggregate, the hash list and the check list
 * are then computed from what is on disk, so a helper that hashes must run after the files it
 * covers are written. A byte changed afterwards makes those recorded hashes stale while their
 * signatures stay intact. The resource override and the stepping clock act on the whole process,
 * so TearDown takes both back.
 */
#include "securityutilitytest.h"

#include "builtinresources.h"
#include "clock.h"
#include "cryptotestroot.h"
#include "global.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>

void SecurityUtilityTest::SetUp()
{
    StandInTest::SetUp();
    // Taken before the assertion below, so that TearDown can compare directories even when SetUp
    // ends there.
    savedCwd = QDir::currentPath();
    ASSERT_TRUE(CryptoTestRoot::loadHostLibrary(*root));
    root->mkdir(QStringLiteral("/testbed/resources"));
    root->mkdir(QStringLiteral("/stage"));
    CBuiltinResources::setDirectoryOverride(root->path(QStringLiteral("/testbed/resources")));
    CGlobal::initTempDirectory();
}

void SecurityUtilityTest::TearDown()
{
    // Every operation leaves the process's working directory where it was.
    EXPECT_EQ(QDir::currentPath(), savedCwd);
    // The clock is uninstalled before it is deleted, so CClock does not keep a pointer to a
    // destroyed object. The pointer is null in a test that never asked for a stepping clock.
    if (m_clock) {
        CClock::install(nullptr);
        delete m_clock;
        m_clock = nullptr;
    }
    CBuiltinResources::setDirectoryOverride(QString());
    StandInTest::TearDown();
}

QStringList SecurityUtilityTest::engineFiles(Generation generation)
{
    const QString prefix = generation == Generation::Newer ? QStringLiteral("dorn") : QStringLiteral("talvdorn");
    // This order is also the line order of every listing made from these names, so it enters the
    // hash in stageHashList. Only four names carry the prefix: the second one is
    // "x64/dorn_bin_x64" or "x64/talvdorn_bin_x64" by generation, while "gatherlogs.sh" is the
    // same in both.
    return {QStringLiteral("gatherlogs.sh"),
            QStringLiteral("x64/talvoncfg"),
            QStringLiteral("x64/") + prefix + QStringLiteral("_bin_x64"),
            QStringLiteral("x64/") + prefix + QStringLiteral("_service_x64"),
            QStringLiteral("x64/") + prefix + QStringLiteral("_drop_table_x64"),
            QStringLiteral("x64/libtalvoncfg64.so"),
            QStringLiteral("x64/") + prefix + QStringLiteral("_migration_x64")};
}

QByteArray SecurityUtilityTest::sha512Hex(const QByteArray &data)
{
    return QCryptographicHash::hash(data, QCryptographicHash::Sha512).toHex();
}

TestKeyPair &SecurityUtilityTest::newerKey()
{
    // Made at the first call and then shared by later tests. It is a different object from
    // olderKey's, so signing with the other generation's key gives a signature this pair did not
    // make.
    static TestKeyPair key;
    return key;
}

TestKeyPair &SecurityUtilityTest::olderKey()
{
    static TestKeyPair key;
    return key;
}

void SecurityUtilityTest::writeStaged(const QString &name, const QByteArray &content) const
{
    root->writeFile(QStringLiteral("/stage/") + name, content);
}

QByteArray SecurityUtilityTest::readStaged(const QString &name) const
{
    return root->readFile(QStringLiteral("/stage/") + name);
}

// The old file goes first because a rewrite would meet its 0444 mode, which a process without
// root's rights cannot open for writing.
void SecurityUtilityTest::writeResource(const QString &name, const QByteArray &content) const
{
    // Resources are read-only, as installed.
    removeResource(name);
    root->writeFile(QStringLiteral("/testbed/resources/") + name, content, 0444);
}

QByteArray SecurityUtilityTest::readResource(const QString &name) const
{
    return root->readFile(QStringLiteral("/testbed/resources/") + name);
}

void SecurityUtilityTest::removeResource(const QString &name) const
{
    QFile::remove(root->path(QStringLiteral("/testbed/resources/") + name));
}

void SecurityUtilityTest::changeStagedByte(const QString &name, int offset) const
{
    QByteArray content = readStaged(name);
    // An offset at or past the end fails the test instead of indexing outside the array: 300 bytes
    // allow 0 to 299. The assertion leaves only this helper, and the calling test runs on.
    ASSERT_GT(content.size(), offset);
    // The length stays the same and the content is sure to differ: 'e' (0x65) becomes 'd' (0x64).
    // A second call at the same offset restores the byte.
    content[offset] = static_cast<char>(content.at(offset) ^ 0x01);
    writeStaged(name, content);
}

void SecurityUtilityTest::stageEngine(Generation generation) const
{
    // Each file carries its own name, so no two files of a generation share a hash.
    for (const QString &name : engineFiles(generation))
        writeStaged(name, "engine file " + name.toUtf8() + "\n" + QByteArray(300, 'e'));
}

QByteArray SecurityUtilityTest::listingOf(const QStringList &names) const
{
    QByteArray listing;
    for (const QString &name : names) {
        if (QFile::exists(stagePath(name)))
            listing += sha512Hex(readStaged(name)) + "  " + name.toUtf8() + "\n";
    }
    return listing;
}

void SecurityUtilityTest::stageAggregate(const TestKeyPair &key) const
{
    // The comment line belongs to the signed bytes, so the signature covers it as well as the
    // seven hashes.
    const QByteArray aggregate = "# aggregate\n" + listingOf(engineFiles(Generation::Newer));
    writeStaged(QStringLiteral("dorn_aggr_linux64.hash"), aggregate);
    writeStaged(QStringLiteral("dorn_aggr_linux64.compsig"), TestSigning::signFile(key, aggregate));
}

void SecurityUtilityTest::stageHashList(Generation generation, const TestKeyPair &key) const
{
    writeStaged(generation == Generation::Newer ? QStringLiteral("dorn810_b17.txt")
                                                : QStringLiteral("talvdorn730_b4.txt"),
                "build");
    // This is one hash over the listing text, not over the files themselves, in the form sha512sum
    // prints for standard input: 128 hex digits, two spaces and a dash. A changed engine file
    // alters its line in the listing and through it this hash.
    const QByteArray hash = sha512Hex(listingOf(engineFiles(generation))) + "  -\n";
    // Both generations use these two names, so staging a second hash list replaces the first.
    writeStaged(QStringLiteral("dorn_linux64.hash"), hash);
    writeStaged(QStringLiteral("dorn_linux64.compsig"), TestSigning::signFile(key, hash));
}

void SecurityUtilityTest::writeCheckList(const QString &version) const
{
    // Needs stageEngine first: with nothing staged the listing, and so the resource, is empty.
    writeResource(QStringLiteral("dorn") + version + QStringLiteral(".sha512"),
                  listingOf(engineFiles(Generation::Newer)));
}

void SecurityUtilityTest::writePackage(const QString &name, const QString &signer, bool goodDigests,
                                       const QStringList &description) const
{
    QByteArray content = "signer: " + signer.toUtf8() + "\ndigests: " + (goodDigests ? "ok" : "bad") + "\n";
    for (const QString &line : description)
        content += "description: " + line.toUtf8() + "\n";
    writeStaged(name, content);
}

void SecurityUtilityTest::writeUnsignedList(const QStringList &names) const
{
    writeResource(CSecurityUtilityLinux::kUnsignedComponentsList, listingOf(names));
}

QByteArray SecurityUtilityTest::keyFixture(const QString &keyId, const QString &created)
{
    // Eight zeros and an eight-digit ID make the 16 digits, in upper case here: 1a2b3c4d becomes
    // 000000001A2B3C4D. trustedSigner gives the same ID in the case of the key's name.
    return "keyid: 00000000" + keyId.toUpper().toUtf8() + "\ncreated: " + created.toUtf8() + "\n";
}

QStringList SecurityUtilityTest::knownKeyIds()
{
    QStringList ids;
    // Sections count from zero: in rpm's form gpg-pubkey-1a2b3c4d-5e6f7a8b, section 2 is 1a2b3c4d
    // and section 3, used for the key fixtures, is 5e6f7a8b.
    for (const QString &name : CSecurityUtilityLinux::knownKeyNames())
        ids.append(name.section(QLatin1Char('-'), 2, 2));
    return ids;
}

QString SecurityUtilityTest::trustedSigner(int index)
{
    return QStringLiteral("00000000") + knownKeyIds().at(index);
}

void SecurityUtilityTest::writeKnownKeyResources() const
{
    for (const QString &name : CSecurityUtilityLinux::knownKeyNames()) {
        const QString id = name.section(QLatin1Char('-'), 2, 2);
        writeResource(id.toUpper() + QStringLiteral(".pub"), keyFixture(id, name.section(QLatin1Char('-'), 3, 3)));
    }
}

void SecurityUtilityTest::installKnownKeys(bool inGpgKeyFile) const
{
    const QStringList names = CSecurityUtilityLinux::knownKeyNames();
    // rpm gets one name per line, the GPG key file the same names each ended by a semicolon. With
    // the flag false the two records disagree: rpm knows the keys and the file is not written.
    fixture(QStringLiteral("rpm_keys"), names.join(QLatin1Char('\n')).toUtf8() + "\n");
    if (inGpgKeyFile)
        root->writeFile(QStringLiteral("/opt/vek/.GPGimportkeys"), names.join(QLatin1Char(';')).toUtf8() + ";");
}

void SecurityUtilityTest::shadowTool(const QString &tool, ToolFault fault)
{
    // With exec the sleep takes over the shell's process, so ending the started process leaves no
    // child behind. The other script exists and is executable, but the kernel cannot start it
    // because its interpreter is missing.
    const QByteArray script = fault == ToolFault::Hangs ? QByteArray("#!/bin/sh\nexec sleep 600\n")
                                                        : QByteArray("#!/nonexistent/interpreter\n");
    root->writeFile(QStringLiteral("/faultbin/") + tool, script, 0755);
    qputenv("PATH", QFile::encodeName(root->path(QStringLiteral("/faultbin"))) + ':' + qgetenv("PATH"));
}

void SecurityUtilityTest::useSteppingClock(qint64 stepMs)
{
    // A second call keeps the installed clock and its first step; the new step is ignored.
    if (!m_clock) {
        m_clock = new SteppingClock(stepMs);
        CClock::install(m_clock);
    }
}
