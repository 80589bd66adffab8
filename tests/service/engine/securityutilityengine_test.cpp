// The staged engine's verification: the aggregate, hash-list and per-version schemes.
#include "cryptotestroot.h"
#include "securityutilitytest.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

namespace {
// Stages an engine directory, runs verifyDORNFiles over it, and checks the result, the log and the
// files left behind. The contents of the staging directory select the scheme: an aggregate wins
// over a hash list, and with neither of them the build text files name versions whose check lists
// are tried in turn. A list meant to catch a change has to be made before that change, because the
// listings are computed from the staged files. The log is not cleared between runs within one
// test, so its counts can span several runs.
const QString kAggregate = QStringLiteral("dorn_aggr_linux64.hash");
}

class EngineFilesTest : public SecurityUtilityTest
{
protected:
    // The base set-up has to run first, because the resources are written below the test root it
    // provides. Each generation has its own key under its own resource name, so a test can pair a
    // hash file with the wrong one.
    void SetUp() override
    {
        SecurityUtilityTest::SetUp();
        writeResource(QStringLiteral("NEWVELM5.pem"), newerKey().publicPem(true));
        writeResource(QStringLiteral("VELM5.rsa"), olderKey().publicPem(false));
    }
    // A fresh staging directory.
    void restage() const
    {
        // Removing the whole tree also takes away key copies, computed hashes and check lists left
        // by an earlier run. The directory itself goes too, so it has to be made again before
        // anything is staged.
        QDir(stage()).removeRecursively();
        root->mkdir(QStringLiteral("/stage"));
    }
};

TEST_F(EngineFilesTest, AggregateSchemePassesAndOneChangedByteFails)
{
    // An empty `changed` means that nothing is altered. The three messages differ because the log
    // is shared by all cases: an earlier case must not be able to satisfy a later one.
    struct Case { const char *what; QString changed; int expected; const char *message; };
    const Case cases[] = {
        {"untouched", QString(), 0, "Verification of x64/dorn_migration_x64 has succeeded"},
        {"hash file", kAggregate, 1, "EVP_DigestVerifyFinal failure"},
        {"engine file", QStringLiteral("x64/dorn_service_x64"), 1, "Verification failed for x64/dorn_service_x64"},
    };
    for (const Case &c : cases) {
        restage();
        stageEngine(Generation::Newer);
        // Signing comes before the change. An altered hash file then fails its signature, while an
        // altered engine file leaves the signature valid and is found when the digests are
        // compared.
        stageAggregate(newerKey());
        if (!c.changed.isEmpty())
            changeStagedByte(c.changed, c.changed == kAggregate ? 20 : 3);
        EXPECT_EQ(utility.verifyDORNFiles(stage()), c.expected) << c.what;
        EXPECT_TRUE(logged(c.message)) << c.what;
    }
    // Only the untouched run got past the failing file: nothing after it is hashed.
    EXPECT_EQ(logCount(log, "Verification of x64/dorn_drop_table_x64 has succeeded"), 1);
    // x64/dorn_bin_x64 is hashed before x64/dorn_service_x64, so it passes in the untouched run
    // and again in the run with the changed service file: 1 + 0 + 1 = 2. The changed hash file
    // adds nothing, as its signature fails before any engine file is hashed.
    EXPECT_EQ(logCount(log, "Verification of x64/dorn_bin_x64 has succeeded"), 2);
    // The file is read after the loop, so this is the digest of the altered service file from the
    // last case, not of the original.
    EXPECT_TRUE(logged("Command output=" + sha512Hex(readStaged("x64/dorn_service_x64"))));
}

TEST_F(EngineFilesTest, AggregateDigestsCompareWithoutCaseAndNeedAListedLine)
{
    stageEngine(Generation::Newer);
    // Digests in capitals; the paths stay as the engine names them.
    QByteArray aggregate;
    for (const QByteArray &line : listingOf(engineFiles(Generation::Newer)).split('\n')) {
        // The digest ends at the first blank, and mid(blank) keeps the separator and the path as
        // they were. The text's final line break yields an empty last piece, for which indexOf
        // gives -1, so it is dropped.
        const int blank = line.indexOf(' ');
        if (blank > 0)
            aggregate += line.left(blank).toUpper() + line.mid(blank) + '\n';
    }
    writeStaged(kAggregate, aggregate);
    // The signature covers the exact bytes, so the capitalised text needs a new one; with the old
    // one the run would fail before comparing a digest.
    writeStaged("dorn_aggr_linux64.compsig", TestSigning::signFile(newerKey(), aggregate));
    EXPECT_EQ(utility.verifyDORNFiles(stage()), 0);

    // Three engine files are listed under a valid signature, so the run gets as far as
    // x64/dorn_service_x64, which has no line. The line break right after "agg hash=" in the log
    // shows that the digest looked up was empty.
    aggregate = listingOf(engineFiles(Generation::Newer).mid(0, 3));
    writeStaged(kAggregate, aggregate);
    writeStaged("dorn_aggr_linux64.compsig", TestSigning::signFile(newerKey(), aggregate));
    EXPECT_EQ(utility.verifyDORNFiles(stage()), 1);
    EXPECT_TRUE(logged("Verification failed for x64/dorn_service_x64"));
    EXPECT_TRUE(logged("Checksum available in agg hash=\n"));
}

TEST_F(EngineFilesTest, WithBothHashFilesOnlyTheAggregateCounts)
{
    stageEngine(Generation::Newer);
    stageHashList(Generation::Newer, newerKey());  // a valid hash list
    writeStaged(kAggregate, "no digests at all\n");
    writeStaged("dorn_aggr_linux64.compsig", TestSigning::signFile(newerKey(), "other text"));
    EXPECT_EQ(utility.verifyDORNFiles(stage()), 1);
    // vek-dorn.hash is what the hash-list scheme leaves behind, so its absence shows that the
    // failed aggregate did not lead to a second try with the valid hash list.
    EXPECT_FALSE(QFile::exists(stagePath("vek-dorn.hash")));

    stageAggregate(newerKey());
    writeStaged("dorn_linux64.hash", "garbage");
    EXPECT_EQ(utility.verifyDORNFiles(stage()), 0);
}

TEST_F(EngineFilesTest, ADirectoryNamedLikeTheAggregateSelectsItAndFails)
{
    stageEngine(Generation::Newer);
    stageHashList(Generation::Newer, newerKey());
    // The scheme is chosen by the presence of the name, whatever kind of entry it is. The
    // unreadable aggregate then fails the run, although the valid hash list beside it would have
    // passed.
    root->mkdir("/stage/" + kAggregate);
    EXPECT_EQ(utility.verifyDORNFiles(stage()), 1);
    EXPECT_FALSE(QFile::exists(stagePath("vek-dorn.hash")));
}

TEST_F(EngineFilesTest, AMissingEngineFileFailsEachScheme)
{
    stageEngine(Generation::Newer);
    stageAggregate(newerKey());
    QFile::remove(stagePath("x64/talvoncfg"));
    EXPECT_EQ(utility.verifyDORNFiles(stage()), 1);
    EXPECT_TRUE(logged("Unable to generate sha512sum hash for x64/talvoncfg"));

    for (Generation generation : {Generation::Newer, Generation::Older}) {
        restage();
        stageEngine(generation);
        stageHashList(generation, generation == Generation::Newer ? newerKey() : olderKey());
        // The complete directory has to pass first; otherwise the failure after the removal could
        // come from the staging or the key.
        EXPECT_EQ(utility.verifyDORNFiles(stage()), 0);
        EXPECT_TRUE(logged("Verification of dorn hash has succeeded"));
        QFile::remove(stagePath(engineFiles(generation).at(2)));
        EXPECT_EQ(utility.verifyDORNFiles(stage()), 1);
        EXPECT_TRUE(logged("Hash strings of DORN files in QUORL did not match with the hash strings carried by VEK"));
        // The computed hash stays: 128 digits, two blanks, "-".
        EXPECT_EQ(readStaged("vek-dorn.hash"),
                  sha512Hex(listingOf(engineFiles(generation))) + "  -\n");
    }

    restage();
    stageEngine(Generation::Newer);
    writeStaged("dorn740_b2.txt", "");
    // The check list is written while gatherlogs.sh still exists, so it names that file and the
    // check tool reports it as unreadable.
    writeCheckList("740");
    QFile::remove(stagePath("gatherlogs.sh"));
    EXPECT_EQ(utility.verifyDORNFiles(stage()), 1);
    EXPECT_TRUE(logged("The SHA512 verification of version=[740] has failed. DORN not verified."));
    EXPECT_TRUE(logged("The Output of the DORN verification command is [gatherlogs.sh: FAILED open or read"));
    EXPECT_FALSE(QFile::exists(stagePath("outfile.txt")));
}

TEST_F(EngineFilesTest, HashListComparesCaseAndTakesTheGenerationsKey)
{
    stageEngine(Generation::Older);
    stageHashList(Generation::Older, newerKey());  // signed with the wrong generation's key
    EXPECT_EQ(utility.verifyDORNFiles(stage()), 1);

    stageHashList(Generation::Older, olderKey());
    // The capitals are signed anew with the right key, so the signature holds and the failure
    // comes from the comparison. Unlike the aggregate's digests, this text must match in letter
    // case too.
    const QByteArray upper = readStaged("dorn_linux64.hash").toUpper();
    writeStaged("dorn_linux64.hash", upper);
    writeStaged("dorn_linux64.compsig", TestSigning::signFile(olderKey(), upper));
    EXPECT_EQ(utility.verifyDORNFiles(stage()), 1);
    EXPECT_TRUE(logged("Hash strings of DORN files in QUORL did not match"));
}

TEST_F(EngineFilesTest, APlantedKeyIsReplacedAndNeverUsed)
{
    TestKeyPair planted;
    stageEngine(Generation::Newer);
    // Signed by the planted key, which lies in the staging directory under the resource's name.
    const QByteArray aggregate = listingOf(engineFiles(Generation::Newer));
    writeStaged(kAggregate, aggregate);
    writeStaged("dorn_aggr_linux64.compsig", TestSigning::signFile(planted, aggregate));
    writeStaged("NEWVELM5.pem", planted.publicPem(true));
    EXPECT_EQ(utility.verifyDORNFiles(stage()), 1);
    // The copy of the built-in key overwrites the file already there, even though the run itself
    // fails.
    EXPECT_EQ(readStaged("NEWVELM5.pem"), newerKey().publicPem(true));

    // A key copy that cannot be put in place does not matter: the built-in key is used.
    restage();
    stageEngine(Generation::Newer);
    stageAggregate(newerKey());
    // A directory with something in it stands where the key copy would go, so a plain file cannot
    // replace it.
    root->mkdir("/stage/NEWVELM5.pem/held");
    EXPECT_EQ(utility.verifyDORNFiles(stage()), 0);

    restage();
    stageEngine(Generation::Older);
    stageHashList(Generation::Older, planted);
    writeStaged("VELM5.rsa", planted.publicPem(false));
    EXPECT_EQ(utility.verifyDORNFiles(stage()), 1);
    EXPECT_EQ(readStaged("VELM5.rsa"), olderKey().publicPem(false));
}

TEST_F(EngineFilesTest, PerVersionSchemeTakesTheFirstVersionThatVerifies)
{
    stageEngine(Generation::Newer);
    // The leading letters x, y and z give the three files a fixed order by name. The empty version
    // is logged and passed over, 740 verifies, and 750 is never tried although its check list is
    // valid as well.
    writeStaged("xdorn_b1.txt", "");      // empty version
    writeStaged("ydorn740_b2.txt", "");
    writeStaged("zdorn750_b3.txt", "");
    writeCheckList("740");
    writeCheckList("750");
    EXPECT_EQ(utility.verifyDORNFiles(stage()), 0);
    EXPECT_TRUE(logged("The version string is empty. verification will fail."));
    EXPECT_TRUE(logged("The SHA512 verification of version=[740] has succeeded. Running verified DORN."));
    EXPECT_TRUE(logged("The verification of DORN Files for version=[740] has succeeded."));
    EXPECT_FALSE(logged("version=[750]"));
    EXPECT_EQ(readStaged("dorn740.sha512"), readResource("dorn740.sha512"));
    EXPECT_FALSE(QFile::exists(stagePath("outfile.txt")));
}

TEST_F(EngineFilesTest, PerVersionSchemeFailures)
{
    stageEngine(Generation::Newer);
    // The file pattern ignores letter case, but the version is looked for after a lower-case
    // "dorn", so this name yields no version at all, not even an empty one.
    writeStaged("DORN740_b2.txt", "");  // matches the pattern, names no version
    EXPECT_EQ(utility.verifyDORNFiles(stage()), 1);
    EXPECT_TRUE(logged(QStringLiteral("The TALVDORN version cannot be determined at stagingDirectory=[%1]. "
                                      "Staging will fail.").arg(stage())));

    // Without the built-in check list.
    writeStaged("dorn760_b2.txt", "");
    EXPECT_EQ(utility.verifyDORNFiles(stage()), 1);
    EXPECT_TRUE(logged("The SHA512 file=[dorn760.sha512] could not be copied"));
    EXPECT_TRUE(logged(QStringLiteral("The SHA512 file=[dorn760.sha512] could not be located in "
                                      "stagingDirectory=[%1]. verification will fail.")
                           .arg(stagePath("dorn760.sha512"))));

    // A planted check list that matches changed engine files is replaced by the built-in one.
    writeCheckList("760");
    changeStagedByte("x64/dorn_bin_x64");
    writeStaged("dorn760.sha512", listingOf(engineFiles(Generation::Newer)));
    EXPECT_EQ(utility.verifyDORNFiles(stage()), 1);
    EXPECT_TRUE(logged("x64/dorn_bin_x64: FAILED"));
    EXPECT_EQ(readStaged("dorn760.sha512"), readResource("dorn760.sha512"));
}

TEST_F(EngineFilesTest, AHangingOrMissingCheckToolFailsTheVersion)
{
    stageEngine(Generation::Newer);
    writeStaged("dorn740_b2.txt", "");
    writeCheckList("740");
    shadowTool("sha512sum", ToolFault::DoesNotStart);
    EXPECT_EQ(utility.verifyDORNFiles(stage()), 1);
    EXPECT_TRUE(logged("Reading of the SHA512SUM command output failed. verification failed for DORN version =[740]."));

    shadowTool("sha512sum", ToolFault::Hangs);
    // With the stepping clock the hanging tool is given up at kCheckListTimeLimitMs, and the
    // output file is removed on this path too.
    useSteppingClock(300000);
    EXPECT_EQ(utility.verifyDORNFiles(stage()), 1);
    EXPECT_TRUE(logged(QStringLiteral("Timeout occurred = %1").arg(CSecurityUtilityLinux::kCheckListTimeLimitMs)));
    EXPECT_FALSE(QFile::exists(stagePath("outfile.txt")));
}

TEST(EngineFileReaders, HashFromAggregateAndBuildFileVersions)
{
    // Only a line whose path field is the name itself counts: names that contain one another,
    // another letter case or a longer path name other files.
    const QString text = "AAA  x64/dorn_bin_x64.old\nBBB  x64/DORN_BIN_X64\nGGG  a/x64/dorn_bin_x64\n"
                         "DDD  x64/dorn_bin_x64\nCCC\nEEE *gatherlogs.sh\r\nFFF  x64/talvoncfg\r\n"
                         "HHH  x64/libtalvoncfg64.so.1\n";
    struct Case { const char *name; const char *digest; };
    // A digest is returned without the "*" mark or the carriage return around its path: "EEE
    // *gatherlogs.sh\r" gives EEE for gatherlogs.sh. The line "CCC" has no path field, so neither
    // the name CCC nor the empty name finds it.
    const Case cases[] = {
        {"x64/dorn_bin_x64", "DDD"},   {"x64/DORN_BIN_X64", "BBB"}, {"x64/dorn_bin_x64.old", "AAA"},
        {"dorn_bin_x64", ""},          {"CCC", ""},                 {"gatherlogs.sh", "EEE"},
        {"x64/talvoncfg", "FFF"},      {"x64/libtalvoncfg64.so", ""}, {"x64", ""},
        {"", ""},
    };
    for (const Case &c : cases)
        EXPECT_EQ(CSecurityUtilityLinux::getHashFromAggregate(text, c.name), c.digest) << c.name;
    EXPECT_EQ(CSecurityUtilityLinux::getHashFromAggregate("", "x"), "");

    const QStringList names = {"dorn810_b17.txt", "talvdorn730_b4.txt", "DORN740_b2.txt",
                               "xdorn_b1.txt", "adorn7dorn8_b2.txt", "nodash.txt"};
    // Six names give four entries. DORN740_b2.txt and nodash.txt hold no lower-case "dorn" and are
    // left out, xdorn_b1.txt keeps its place with an empty version, and adorn7dorn8_b2.txt gives
    // the 7 after the first "dorn".
    EXPECT_EQ(CSecurityUtilityLinux::getBuildFileVersions(names),
              QStringList({"810", "730", "", "7"}));
}

TEST_F(EngineFilesTest, CompanionFilesNamedByTheAggregateMustMatchIt)
{
    const QStringList companions = {"x64/rest/velmrest", "x64/rest/velmrest_brel.so",
                                    "x64/breldriver/linux/brel.ko", "x64/breldriver/brel.conf"};
    // All four companions are put on disk every time, while `listed` decides which of them the
    // signed aggregate names. Starting from a fresh directory undoes the change made for the
    // previous check.
    const auto stageWith = [&](const QStringList &listed) {
        restage();
        stageEngine(Generation::Newer);
        for (const QString &name : companions) {
            root->mkdir("/stage/" + QFileInfo(name).path());
            writeStaged(name, name.toUtf8() + " content");
        }
        const QByteArray aggregate = listingOf(engineFiles(Generation::Newer) + listed);
        writeStaged(kAggregate, aggregate);
        writeStaged("dorn_aggr_linux64.compsig", TestSigning::signFile(newerKey(), aggregate));
    };

    // Every companion named and unchanged.
    stageWith(companions);
    // The result has an order of its own, with the x64/rest files first and brel.conf ahead of
    // linux/brel.ko, not the order in which the files were staged.
    EXPECT_EQ(CSecurityUtilityLinux::engineCompanionFiles(stage(), true),
              (QStringList{"x64/rest/velmrest", "x64/rest/velmrest_brel.so", "x64/breldriver/brel.conf",
                           "x64/breldriver/linux/brel.ko"}));
    EXPECT_EQ(CSecurityUtilityLinux::verifyEngineCompanions(stage(), true), 0);
    EXPECT_TRUE(logged("Verification of x64/breldriver/linux/brel.ko has succeeded"));

    // A named companion that changed fails, whether a tool, its library or a driver file.
    for (const QString &name : {QStringLiteral("x64/rest/velmrest"), QStringLiteral("x64/breldriver/linux/brel.ko")}) {
        stageWith(companions);
        changeStagedByte(name, 2);
        EXPECT_EQ(CSecurityUtilityLinux::verifyEngineCompanions(stage(), true), 1) << name.toStdString();
        EXPECT_TRUE(logged("Verification failed for " + name));
    }

    // Not named by the signed list: logged as not verified, and not a failure.
    stageWith({"x64/rest/velmrest"});
    // The altered library has no digest in the aggregate to differ from, so the change goes into
    // the log as an unverified file and the result stays 0.
    changeStagedByte("x64/rest/velmrest_brel.so", 2);
    EXPECT_EQ(CSecurityUtilityLinux::verifyEngineCompanions(stage(), true), 0);
    EXPECT_TRUE(logged("x64/rest/velmrest_brel.so is used by the DORN but no signed hash list names it"));

    // A changed aggregate fails before any companion is trusted; the older engine has none.
    stageWith(companions);
    changeStagedByte(kAggregate, 20);
    EXPECT_EQ(CSecurityUtilityLinux::verifyEngineCompanions(stage(), true), 1);
    EXPECT_TRUE(CSecurityUtilityLinux::engineCompanionFiles(stage(), false).isEmpty());
    EXPECT_EQ(CSecurityUtilityLinux::verifyEngineCompanions(stage(), false), 0);
}
