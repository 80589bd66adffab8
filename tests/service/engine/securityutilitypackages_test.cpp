// Package checks: rpm's signature check of one package, the maker's known keys, and the
// verification of the staged ".tcexe" and ".rpm" packages.
#include "securityutilitytest.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

// Stages fake packages and checks how rpm's signature report, the maker's known keys and the
// built-in hash list together decide whether verifyComponents passes. That call imports missing
// known keys, checks the ".tcexe" files against the hash list, then takes each ".rpm" by its
// signer and falls back to the hash list for the rest. A signer counts when its key is installed
// in rpm and also recorded in .GPGimportkeys, so tests that expect a signer to pass set up both.
// The later tests feed sample tool output straight to the static readers.
class PackageChecksTest : public SecurityUtilityTest
{
protected:
    void SetUp() override
    {
        SecurityUtilityTest::SetUp();
        writeKnownKeyResources();
    }
    // The prefix selects the kind of call, such as "--import" or "-qa". The count covers all runs
    // since the start of the test.
    int rpmCalls(const QString &prefix) const
    {
        int count = 0;
        for (const QString &call : calls(QStringLiteral("rpm")))
            count += call.startsWith(prefix) ? 1 : 0;
        return count;
    }
    // Hidden and system entries are included, so that a leftover of any kind in the temporary
    // directory shows up.
    QStringList tempFiles() const
    {
        return QDir(root->path("/opt/vek/tmp")).entryList(QDir::Files | QDir::Hidden | QDir::System);
    }
};

TEST_F(PackageChecksTest, ChecksigPassesOnlySignedPackages)
{
    installKnownKeys();
    struct Case { const char *name; QString signer; bool digests; int expected; };
    // The last row is signed as well as the first and fails for its name alone, because the report
    // line must name a ".rpm" file. The unsigned package fails although rpm prints "digests OK"
    // for it: without the word "signatures" that is not a pass.
    const Case cases[] = {
        {"signed.rpm", trustedSigner(), true, 0},
        {"unsigned.rpm", QStringLiteral("none"), true, 1},
        {"foreign.rpm", foreignSigner(), true, 1},
        {"damaged.rpm", trustedSigner(), false, 1},
        {"signed.tcexe", trustedSigner(), true, 1},
    };
    for (const Case &c : cases) {
        writePackage(c.name, c.signer, c.digests);
        EXPECT_EQ(utility.verifyRpmChecksig(stagePath(c.name)), c.expected) << c.name;
    }
    EXPECT_EQ(utility.verifyRpmChecksig(stagePath("missing.rpm")), 1);
    EXPECT_TRUE(logged(QStringLiteral("RPM Checksig verification failed for rpm : [%1] with output [%1: digests OK]")
                           .arg(stagePath("unsigned.rpm"))));
    EXPECT_TRUE(logged("open failed: No such file or directory]"));
}

TEST_F(PackageChecksTest, ChecksigStartAndTimeLimitFailures)
{
    const QString command = "rpm --checksig " + stagePath("a.rpm");
    // The package a.rpm is never written. Neither fault lets rpm get as far as reading it, so the
    // log lines come from the start and the time limit.
    shadowTool("rpm", ToolFault::DoesNotStart);
    EXPECT_EQ(utility.verifyRpmChecksig(stagePath("a.rpm")), 1);
    EXPECT_TRUE(logged("Process start failed with command : " + command));
    shadowTool("rpm", ToolFault::Hangs);
    useSteppingClock(60000);
    EXPECT_EQ(utility.verifyRpmChecksig(stagePath("a.rpm")), 1);
    EXPECT_TRUE(logged("RPM query [" + command + "] timed out"));
}

TEST_F(PackageChecksTest, KnownKeysAreImportedOnlyWhenMissing)
{
    installKnownKeys();
    EXPECT_EQ(utility.importKnownKeys(), 0);
    EXPECT_TRUE(logged("All needed Keys are installed on the system, import not required."));
    EXPECT_EQ(rpmCalls("--import"), 0);

    // The second key listed with a short date part counts as missing; the fourth is absent.
    const QStringList names = CSecurityUtilityLinux::knownKeyNames();
    const QStringList ids = knownKeyIds();
    // The first and third keys are listed in full, so two remain to be imported. The second has a
    // date part of six digits where the full name has eight, which shows that the whole name is
    // compared and not just the id.
    fixture("rpm_keys", (names.at(0) + "\ngpg-pubkey-" + ids.at(1) + "-65a0c1\n" + names.at(2) + "\n").toUtf8());
    // A copy left behind by an earlier run does not block the import.
    root->writeFile("/opt/vek/tmp/" + ids.at(3).toUpper() + ".pub", "stale");
    EXPECT_EQ(utility.importKnownKeys(), 0);
    const QString missing = ids.at(1).toUpper() + ".pub, " + ids.at(3).toUpper() + ".pub";
    EXPECT_TRUE(logged("Keys [" + missing + "] are not installed on the system, will be imported."));
    const QString temp = root->path("/opt/vek/tmp/");
    // Both keys go into one rpm call, in the order of the known list, and that call is the last
    // one: there is no query afterwards to confirm the import.
    EXPECT_EQ(calls("rpm").last(), "--import " + temp + ids.at(1).toUpper() + ".pub " + temp + ids.at(3).toUpper() + ".pub");
    EXPECT_TRUE(QString::fromUtf8(root->readFile("/testbed/rpm_keys")).contains(names.at(3)));
    EXPECT_TRUE(tempFiles().isEmpty());
}

TEST_F(PackageChecksTest, KnownKeyImportFailures)
{
    const QStringList ids = knownKeyIds();
    // The third key's resource is missing: nothing is imported, the copies made are removed.
    removeResource(ids.at(2).toUpper() + ".pub");
    EXPECT_EQ(utility.importKnownKeys(), 1);
    EXPECT_TRUE(logged("Unable to copy source file [" + root->path("/testbed/resources/") + ids.at(2).toUpper() + ".pub]"));
    EXPECT_EQ(rpmCalls("--import"), 0);
    EXPECT_TRUE(tempFiles().isEmpty());

    // rpm refuses a key: the result is 1 and the copies go all the same.
    writeResource(ids.at(2).toUpper() + ".pub", "not a key");
    EXPECT_EQ(utility.importKnownKeys(), 1);
    EXPECT_TRUE(logged("failed with output : [error: " + root->path("/opt/vek/tmp/") + ids.at(2).toUpper() +
                       ".pub: import read failed(2).]"));
    EXPECT_TRUE(tempFiles().isEmpty());

    shadowTool("rpm", ToolFault::DoesNotStart);
    // When rpm cannot start, the run already ends at the query for installed keys, before anything
    // is copied.
    EXPECT_EQ(utility.importKnownKeys(), 1);
    EXPECT_TRUE(logged("Process start failed with command : rpm -q gpg-pubkey"));
}

TEST_F(PackageChecksTest, AnEmptyStagingDirectoryPassesAfterTheKeyImport)
{
    EXPECT_EQ(utility.verifyComponents(stage()), 0);
    // The keys directory is made inside the staging directory by the run itself; the test does not
    // create it.
    EXPECT_TRUE(QFileInfo(stagePath("keys")).isDir());
    EXPECT_EQ(rpmCalls("-q gpg-pubkey"), 1);
    EXPECT_TRUE(logged("The import of the public keys is successful."));
    EXPECT_TRUE(logged("Checksig verification of RPMs has succeeded."));
}

TEST_F(PackageChecksTest, TcexesPassOnlyOnTheirOwnOkLine)
{
    writeStaged("good.tcexe", "good payload");
    writeStaged("xbad.tcexe", "xbad payload");
    // The line "xbad.tcexe: OK" contains "bad.tcexe: OK". That is why bad.tcexe is staged later
    // without being listed: a plain text search in the output would let it pass.
    writeUnsignedList({"good.tcexe", "xbad.tcexe"});
    EXPECT_EQ(utility.verifyComponents(stage()), 0);
    EXPECT_TRUE(logged("The verification of the component=[xbad.tcexe] succeeded."));

    writeStaged("bad.tcexe", "bad payload");
    writeStaged("okfile.TCEXE", "changed");
    writeUnsignedList({"good.tcexe", "xbad.tcexe", "okfile.TCEXE"});
    // The list above recorded the digest of "changed", so this second write makes the file differ
    // from its entry. It is reported with the unlisted one, the two names joined by "##".
    writeStaged("okfile.TCEXE", "changed again");
    writePackage("a.rpm", trustedSigner());
    EXPECT_EQ(utility.verifyComponents(stage()), 1);
    EXPECT_TRUE(logged("The component [bad.tcexe] was not found in the RPM checksig command output."));
    EXPECT_TRUE(logged("The verification failed. The components not verified are=[bad.tcexe##okfile.TCEXE]."));
    EXPECT_TRUE(logged("SHA512SUM verification of TCEXEs has failed."));
    // The ".tcexe" check comes first and its failure ends the run, so the correctly signed a.rpm
    // is not looked at.
    EXPECT_EQ(rpmCalls("--checksig"), 0);
}

TEST_F(PackageChecksTest, APlantedHashListIsIgnored)
{
    writeStaged("comp.tcexe", "original");
    writeUnsignedList({"comp.tcexe"});
    writeStaged("comp.tcexe", "replaced");
    // This listing is computed from the replaced file and would match it. The run fails because
    // the built-in list, made from the original content, is copied over it.
    writeStaged(CSecurityUtilityLinux::kUnsignedComponentsList, listingOf({"comp.tcexe"}));
    EXPECT_EQ(utility.verifyComponents(stage()), 1);
    EXPECT_EQ(readStaged(CSecurityUtilityLinux::kUnsignedComponentsList),
              readResource(CSecurityUtilityLinux::kUnsignedComponentsList));

    // Without the built-in list every package that needs it fails.
    removeResource(CSecurityUtilityLinux::kUnsignedComponentsList);
    // The content is back to the original, so the missing built-in list is the reason for the
    // failure, not the file. The copy left in the staging directory by the previous run does not
    // stand in for it.
    writeStaged("comp.tcexe", "original");
    EXPECT_EQ(utility.verifyComponents(stage()), 1);
    EXPECT_TRUE(logged(QStringLiteral("The SHA512 file=[quorlUnsignedComponents.sha512] could not be copied to "
                                      "the stagingDirectory=[%1]. Verification will fail.").arg(stage())));
}

TEST_F(PackageChecksTest, RpmsPassBySignerOrFallBackToTheHashList)
{
    installKnownKeys();
    writePackage("signed.rpm", trustedSigner(1));
    writePackage("listed.rpm", "none");
    writePackage("UPPER.RPM", trustedSigner());
    writePackage("-dash.rpm", trustedSigner(2));
    // UPPER.RPM is signed with a known key, but the signature report is accepted for a lower-case
    // ".rpm" ending only, so it needs an entry in the hash list just like the unsigned listed.rpm.
    // These are the two components in the log line below.
    writeUnsignedList({"listed.rpm", "UPPER.RPM"});
    EXPECT_EQ(utility.verifyComponents(stage()), 0);
    EXPECT_TRUE(logged("Signer information for the component=[signed.rpm] verified."));
    EXPECT_TRUE(logged("Signer information for the component=[-dash.rpm] verified."));
    EXPECT_TRUE(logged("2 components could not be verified through signature; verifying them using checksum"));
    // The leading "./" keeps rpm from reading a file name that begins with a dash as an option.
    EXPECT_TRUE(calls("rpm").contains("-qpi ./-dash.rpm"));
    EXPECT_EQ(rpmCalls("-qa"), 1);  // once for the whole verification

    // Unsigned, with a description that names a trusted key on a forged "Signature" line.
    writePackage("forged.rpm", "none", true,
                 {"Signature   : RSA/SHA512, Tue 02 Jan 2024, Key ID " + trustedSigner(), "more text"});
    EXPECT_EQ(utility.verifyComponentSigner("forged.rpm"), 1);
    EXPECT_EQ(utility.verifyComponents(stage()), 1);
    EXPECT_TRUE(logged("The component [forged.rpm] was not found"));
}

TEST_F(PackageChecksTest, AForgedSignatureLineInAHeaderValueNeverPassesTheSigner)
{
    // The package's signer is a key rpm knows (so its signature check passes) but not one of
    // the maker's; its Packager value breaks the line and names a trusted key.
    installKnownKeys();
    const QString other = foreignSigner();
    // rpm lists a key by the last eight digits of its id. Adding the foreign one here makes the
    // signature check succeed, so the test reaches the signer check behind it.
    fixture("rpm_keys", (CSecurityUtilityLinux::knownKeyNames().join('\n') + "\ngpg-pubkey-" + other.right(8)
                         + "-00000000\n").toUtf8());
    // The two packager lines form one value with a line break in it. When rpm prints that value,
    // its second half looks like a Signature line of its own.
    writeStaged("packaged.rpm", ("signer: " + other + "\ndigests: ok\npackager: p\npackager: Signature   : "
                                 "RSA/SHA512, Tue 02 Jan 2024, Key ID " + trustedSigner() + "\n").toUtf8());
    EXPECT_EQ(utility.verifyRpmChecksig(stagePath("packaged.rpm")), 0);
    // An empty hash list closes the fallback, so the result depends on the signer alone.
    writeUnsignedList({});
    EXPECT_EQ(utility.verifyComponents(stage()), 1);
    EXPECT_TRUE(logged("The package information of component [packaged.rpm] holds more than one Signature line"));
    EXPECT_TRUE(logged("Signer could not be verified for packaged.rpm"));
}

TEST_F(PackageChecksTest, SignerNeedsTheGpgKeyFile)
{
    // The keys are installed in rpm, but the record file is not written. The signature itself is
    // therefore accepted, and the package still fails because its signer cannot be looked up.
    installKnownKeys(false);
    writePackage("signed.rpm", trustedSigner());
    writeUnsignedList({});
    EXPECT_EQ(utility.verifyComponents(stage()), 1);
    EXPECT_TRUE(logged("GPG key imported list was empty. Verification failed for [signed.rpm]"));
    EXPECT_TRUE(logged("Signer could not be verified for signed.rpm"));

    // An empty file gives one empty entry and the maker's four keys, which are written to it.
    root->writeFile("/opt/vek/.GPGimportkeys", "");
    const QStringList known = CSecurityUtilityLinux::knownKeyNames();
    // Splitting an empty text gives one empty entry, so the list has five entries for four keys.
    // The call also fills the file, after which the same package passes with nothing else changed.
    EXPECT_EQ(utility.getImportedKeyList(), QStringList({""}) + known);
    EXPECT_EQ(QString::fromLatin1(root->readFile("/opt/vek/.GPGimportkeys")), known.join(';') + ";");
    EXPECT_EQ(utility.verifyComponents(stage()), 0);
}

TEST_F(PackageChecksTest, SignerOfSeveralMatchingPackagesIsTheirJoinedNames)
{
    installKnownKeys();
    const QString id = knownKeyIds().at(0);
    // This package name contains the key id, so a search of the installed packages for the signer
    // finds two names: this one and the key's own entry.
    fixture("rpm_packages", ("tool-" + id + "-1.0\n").toUtf8());
    writePackage("signed.rpm", trustedSigner());
    EXPECT_EQ(utility.verifyComponents(stage()), 1);
    EXPECT_TRUE(logged("Signer information for the component=[signed.rpm] not available in the list of "
                       "verified TALVE public keys. Verification failed."));

    // The names are joined by a blank in the order rpm lists them, and the result is compared as
    // one entry. The key's own name in the record is therefore not enough, and the package passes
    // once the joined text is recorded.
    QString joined = "tool-" + id + "-1.0 " + CSecurityUtilityLinux::knownKeyNames().at(0);
    EXPECT_TRUE(utility.writeKeyToGpgKeyFile(joined));
    // The separator is appended to the caller's string, so `joined` is changed by the call and
    // should not be used as a plain name afterwards.
    EXPECT_TRUE(joined.endsWith(';'));
    EXPECT_EQ(utility.verifyComponents(stage()), 0);
}

TEST_F(PackageChecksTest, AKeyEntryThatCannotBeWrittenIsReported)
{
    // The file opens for appending, but nothing can be written to it.
    ASSERT_TRUE(QFile::link("/dev/full", root->path("/opt/vek/.GPGimportkeys")));
    QString entry = CSecurityUtilityLinux::knownKeyNames().at(0);
    EXPECT_FALSE(utility.writeKeyToGpgKeyFile(entry));
    EXPECT_TRUE(entry.endsWith(';'));
}

TEST_F(PackageChecksTest, AToolThatFailsSendsRpmsToTheHashList)
{
    installKnownKeys();
    writePackage("signed.rpm", trustedSigner());
    writeUnsignedList({"signed.rpm"});
    shadowTool("rpm", ToolFault::Hangs);
    useSteppingClock(60000);
    // Neither the failed key import nor the failed signature check ends the run. The package
    // counts as not verified by signature, and its digest in the hash list gives the result 0.
    EXPECT_EQ(utility.verifyComponents(stage()), 0);
    EXPECT_TRUE(logged("The import of the public keys has failed."));
    EXPECT_TRUE(logged("RPM Checksig verification failed to run. Staging will not proceed."));

    // With sha512sum gone as well, there is no second way to verify the package and the result
    // turns to 1.
    shadowTool("sha512sum", ToolFault::DoesNotStart);
    EXPECT_EQ(utility.verifyComponents(stage()), 1);
    EXPECT_TRUE(logged("RPM verification failed to run. Staging will not proceed."));
}

TEST(PackageReaders, ChecksigLines)
{
    struct Row { const char *line; const char *package; };
    // A package name is returned only for a line that reports good signatures in exactly this
    // letter case, and it is cut at the last separator, so "/s/x.rpm:y.rpm: ..." gives
    // x.rpm:y.rpm. A "NOT OK" anywhere before a later "signatures OK" spoils the line.
    const Row rows[] = {
        {"/s/a.rpm: digests signatures OK", "a.rpm"},
        {"/s/a.rpm: digests OK", ""},
        {"/s/a.rpm: digests SIGNATURES NOT OK", ""},
        {"/s/A.RPM: digests signatures OK", ""},
        {"/s/x.rpm:y.rpm: digests signatures OK", "x.rpm:y.rpm"},
        {"error: /s/a.rpm: open failed: No such file or directory", ""},
        {"/s/b.rpm: NOT OK and later signatures OK", ""},
        {"", ""},
    };
    for (const Row &r : rows)
        EXPECT_EQ(CSecurityUtilityLinux::checksigOkPackage(r.line), QString::fromLatin1(r.package)) << r.line;
    // The length of 42 is given because the text holds a zero byte, at which the array would
    // otherwise end. Line breaks and double blanks become single blanks, and the "NOT OK" behind
    // the zero byte does not count.
    EXPECT_TRUE(CSecurityUtilityLinux::isChecksigOk(
        CSecurityUtilityLinux::simplifiedToolOutput(QByteArray("/s/a.rpm:\n digests  signatures OK\n\0 NOT OK", 42))));
}

TEST(PackageReaders, SignerKeyIdComesFromTheHeaderOnly)
{
    using SK = CSecurityUtilityLinux::SignerKey;
    struct Row { const char *info; SK result; const char *keyId; };
    // The id is cut to its last eight digits, the form used in rpm's key names: 0123456789abcdef
    // gives 89abcdef, while a shorter id such as abc is taken whole. The label and "key id" are
    // matched without regard to letter case, and the search ends at the Description line.
    const Row rows[] = {
        {"Name : a\nSignature   : RSA/SHA512, Tue, Key ID 0123456789abcdef\nDescription :\nx", SK::Found, "89abcdef"},
        {"Name : a\nSignature   : (none)\nDescription :\nSignature : RSA, Key ID 1111222233334444", SK::NoKeyId, ""},
        {"Name : a\nDescription :\nSignature : RSA, Key ID 1111222233334444", SK::NoSignatureLine, ""},
        {"signature: key id abc", SK::Found, "abc"},
        {"Signature : key ID ", SK::EmptyKeyId, ""},
        // A header value holding a line break can forge a second Signature line, before or
        // after the real one: which of them rpm wrote cannot be told, so neither counts.
        {"Name : a\nGroup : x\nSignature   : RSA/SHA512, Tue, Key ID 1111222233334444\n"
         "Signature   : (none)\nDescription :\nx",
         SK::SeveralSignatureLines, ""},
        {"Name : a\nSignature   : RSA/SHA512, Tue, Key ID 0123456789abcdef\nPackager : p\n"
         "Signature   : RSA/SHA512, Tue, Key ID 1111222233334444\nDescription :\nx",
         SK::SeveralSignatureLines, ""},
    };
    for (const Row &r : rows) {
        QString keyId;
        EXPECT_EQ(CSecurityUtilityLinux::signerKeyId(r.info, keyId), r.result) << r.info;
        // The id stays empty for each result other than Found, so a caller cannot pick up one of
        // several candidates by accident.
        EXPECT_EQ(keyId, QString::fromLatin1(r.keyId)) << r.info;
    }
}

TEST(PackageReaders, ChecksumReportNeedsTheExactLine)
{
    using CR = CSecurityUtilityLinux::ChecksumReport;
    const QString output = "xbad.tcexe: OK\nokfile.tcexe: FAILED\nsha512sum: WARNING: 1 computed checksum did NOT match";
    EXPECT_EQ(CSecurityUtilityLinux::checksumReport(output, "xbad.tcexe"), CR::Passed);
    EXPECT_EQ(CSecurityUtilityLinux::checksumReport(output, "bad.tcexe"), CR::NotListed);
    EXPECT_EQ(CSecurityUtilityLinux::checksumReport(output, "okfile.tcexe"), CR::Failed);
    // A line that starts with the name but does not end in OK counts as a failure, even where it
    // is the tool's own warning. An empty name matches no line.
    EXPECT_EQ(CSecurityUtilityLinux::checksumReport(output, "sha512sum"), CR::Failed);
    EXPECT_EQ(CSecurityUtilityLinux::checksumReport(output, ""), CR::NotListed);
    // The separator ends each entry, so a well-formed file always yields an empty last entry,
    // which readers of the list have to expect.
    EXPECT_EQ(CSecurityUtilityLinux::splitKeyFile("a;b;"), QStringList({"a", "b", ""}));
}

TEST(ShippedResources, EveryResourceTheChecksNameIsShipped)
{
    const QString shipped = QStringLiteral(VEK_SOURCE_DIR "/data/resources/");
    QStringList names = {CSecurityUtilityLinux::kAggregateKeyResource, CSecurityUtilityLinux::kLegacyKeyResource,
                         CSecurityUtilityLinux::kUnsignedComponentsList};
    // The third field of "gpg-pubkey-id-date" is the key id. The resource files carry it in
    // capitals, which matters on a file system that tells letter case apart.
    for (const QString &key : CSecurityUtilityLinux::knownKeyNames())
        names.append(key.section('-', 2, 2).toUpper() + ".pub");
    for (const QString &name : names)
        EXPECT_TRUE(QFileInfo(shipped + name).isFile()) << name.toStdString();
}
