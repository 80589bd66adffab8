// The staging directory's static routines: the three disk-space checks against the df
// stand-in, the component signature copy and the removal of components that do not apply.
#include "stagecommandexecutor.h"

#include "hintent.h"
#include "standinenvironment.h"
#include "testroot.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <memory>

namespace {

class StagingFilesTest : public VekTest
{
protected:
    void SetUp() override
    {
        VekTest::SetUp();
        environment = std::make_unique<StandInEnvironment>(root->path());
        staging = root->path(QStringLiteral("/staging"));
        bundle = root->path(QStringLiteral("/bundle"));
        root->mkdir(QStringLiteral("/staging"));
        // Matching engine files of 1000 bytes in all, at two depths, and one that does not match.
        root->writeFile(QStringLiteral("/bundle/gatherlogs.sh"), QByteArray(400, 'g'));
        root->writeFile(QStringLiteral("/bundle/x64/talvoncfg"), QByteArray(600, 't'));
        // If this file were counted, the engine check would ask for 12,000 bytes plus the margin
        // instead of 2,000 plus the margin.
        root->writeFile(QStringLiteral("/bundle/other.bin"), QByteArray(5000, 'o'));
    }
    void TearDown() override
    {
        environment.reset();
        VekTest::TearDown();
    }
    // The df stand-in reports `blocks` free 1024-byte blocks (empty: df fails).
    void freeBlocks(const QByteArray &blocks)
    {
        if (blocks.isEmpty()) {
            QFile::remove(root->path(QStringLiteral("/testbed/df_exit")));
        root->writeFile(QStringLiteral("/testbed/df.txt"), "");
            root->writeFile(QStringLiteral("/testbed/df_exit"), "1");
            return;
        }
        QFile::remove(root->path(QStringLiteral("/testbed/df_exit")));
        // The count goes in the fourth column, Available; the other figures are fillers.
        root->writeFile(QStringLiteral("/testbed/df.txt"),
                        "Filesystem 1024-blocks Used Available Capacity Mounted on\n/dev/sda1 1 1 " + blocks +
                            " 1% /\n");
    }
    // Builds one record per name, in order. A null QString gives a record with no filename at all,
    // which is not the same as an empty filename.
    static HIntentList installSet(const QStringList &names)
    {
        HIntentList set;
        for (const QString &name : names) {
            HSharedPtr record(new CHIntent());
            if (!name.isNull())
                record->setString(QStringLiteral("filename"), name);
            set.append(record);
        }
        return set;
    }
    // Lists files and directories together, sorted without regard to case, so expected lists put
    // gatherlogs.sh before Keep_A01.rpm. A directory that does not exist gives an empty list.
    QStringList entries(const QString &dir) const
    {
        return QDir(dir).entryList(QDir::AllEntries | QDir::NoDotAndDotDot, QDir::Name | QDir::IgnoreCase);
    }

    std::unique_ptr<StandInEnvironment> environment;
    QString staging;
    QString bundle;
};

const QStringList kEngineFilters = {QStringLiteral("gatherlogs.sh"), QStringLiteral("talvoncfg")};

TEST_F(StagingFilesTest, EngineNeedsTwiceItsSizeAndTheFixedMargin)
{
    // 2 x 1000 + 10^9 = 1,000,002,000 bytes; 976,564.453125 blocks.
    struct Case
    {
        const char *name;
        QByteArray blocks;
        bool room;
    };
    // 976,564 blocks are 1,000,001,536 bytes, 464 too few; one block more gives 1,000,002,560,
    // which is 560 to spare. The third count does not fit in 32 bits. When df fails the free space
    // is unknown, and the check lets the copy go ahead.
    const Case cases[] = {
        {"one block short", "976564", false},
        {"just enough", "976565", true},
        {"above 2^32 blocks", "5000000000", true},
        {"df fails", "", true},
    };
    for (const Case &c : cases) {
        freeBlocks(c.blocks);
        // A value no calculation can yield, so the test can tell whether the out argument was
        // written. Only a refusal writes it; with room, or when df fails, it stays -7.
        qint64 required = -7;
        EXPECT_EQ(CStageCommandExecutor::hasDiskSpaceForDORN(bundle, kEngineFilters, staging, required), c.room)
            << c.name;
        EXPECT_EQ(required, c.room ? -7 : 1000002000) << c.name << ": the out argument";
    }
    // Nothing to copy still needs the margin.
    freeBlocks("976562");  // 999,999,488 bytes
    qint64 required = 0;
    EXPECT_FALSE(CStageCommandExecutor::hasDiskSpaceForDORN(bundle, {QStringLiteral("absent")}, staging, required));
    EXPECT_EQ(required, 1000000000);
    EXPECT_TRUE(log->contains(QStringLiteral("Available disk space is less than required space to copy DORN")));
}

// Components get no fixed margin, only the factor of two. The variant taking names and the one
// taking an install set must agree, so both run against the same files and the same free space.
TEST_F(StagingFilesTest, ComponentsNeedTwiceTheirSizeEqualPassesOneByteLessFails)
{
    root->writeFile(QStringLiteral("/bundle/a.rpm"), QByteArray(1024, 'a'));
    root->writeFile(QStringLiteral("/bundle/b.tcexe"), QByteArray(512, 'b'));
    // Missing files and names that are no plain file names count 0: 2 x 1536 = 3072 = 3 blocks.
    const QStringList names = {QStringLiteral("a.rpm"), QStringLiteral("b.tcexe"), QStringLiteral("absent.rpm"),
                               QStringLiteral("../bundle/a.rpm")};
    // Exactly 3072 bytes are free. Had "../bundle/a.rpm" been followed to the real file, its 1024
    // bytes would raise the need to 2 x 2560 = 5120 and the check would fail.
    freeBlocks("3");
    qint64 required = -1;
    EXPECT_TRUE(CStageCommandExecutor::hasDiskSpaceForComponentFiles(bundle, names, staging, required));
    EXPECT_TRUE(CStageCommandExecutor::hasDiskSpaceForComponents(bundle, installSet(names), staging));
    EXPECT_EQ(required, -1);
    // One more byte in the file makes 2 x 1537 = 3074, two bytes over what is free.
    root->writeFile(QStringLiteral("/bundle/b.tcexe"), QByteArray(513, 'b'));
    EXPECT_FALSE(CStageCommandExecutor::hasDiskSpaceForComponentFiles(bundle, names, staging, required));
    EXPECT_EQ(required, 3074);
    EXPECT_FALSE(CStageCommandExecutor::hasDiskSpaceForComponents(bundle, installSet(names), staging));
    EXPECT_TRUE(log->contains(QStringLiteral("Insufficient available disk space to copy the components; Staging Failed")));
    freeBlocks("");
    EXPECT_TRUE(CStageCommandExecutor::hasDiskSpaceForComponentFiles(bundle, names, staging, required));
    EXPECT_TRUE(CStageCommandExecutor::hasDiskSpaceForComponents(bundle, installSet(names), staging));
}

// For an rpm, the signature files that begin with its name without the suffix are copied, but not
// the rpm. For a tcexe the package is copied and its compsig file is left behind.
TEST_F(StagingFilesTest, CompsigFilesOfRpmPackagesAndTcexePackagesThemselves)
{
    for (const char *name : {"fw_A01.rpm", "fw_A01.compsig", "fw_A01_x64.compsig", "other_A01.compsig", "tool.tcexe",
                             "tool.compsig"})
        root->writeFile(QStringLiteral("/bundle/") + QLatin1String(name), name);
    const QString target = root->path(QStringLiteral("/target"));
    EXPECT_TRUE(CStageCommandExecutor::copyCompsigFiles(bundle, target,
                                                        {QStringLiteral("fw_A01.rpm"), QStringLiteral("tool.tcexe")}));
    // fw_A01 also picks up fw_A01_x64.compsig, while other_A01.compsig and tool.compsig stay out.
    // The target did not exist before the call.
    EXPECT_EQ(entries(target), (QStringList{QStringLiteral("fw_A01.compsig"), QStringLiteral("fw_A01_x64.compsig"),
                                            QStringLiteral("tool.tcexe")}));
    // The package copied before does not stop the signature files that follow it by name.
    const QString staged = root->path(QStringLiteral("/staged"));
    root->writeFile(QStringLiteral("/staged/tool.tcexe"), "tool.tcexe");
    root->writeFile(QStringLiteral("/bundle/zz_A01.rpm"), "zz");
    root->writeFile(QStringLiteral("/bundle/zz_A01.compsig"), "zz signature");
    EXPECT_TRUE(CStageCommandExecutor::copyCompsigFiles(bundle, staged,
                                                        {QStringLiteral("tool.tcexe"), QStringLiteral("zz_A01.rpm")}));
    EXPECT_EQ(entries(staged), (QStringList{QStringLiteral("tool.tcexe"), QStringLiteral("zz_A01.compsig")}));
    // Nothing matching, or no package at all: nothing copied, true.
    const QString empty = root->path(QStringLiteral("/empty"));
    EXPECT_TRUE(CStageCommandExecutor::copyCompsigFiles(bundle, empty, {QStringLiteral("absent.rpm")}));
    EXPECT_TRUE(CStageCommandExecutor::copyCompsigFiles(bundle, empty, QStringList()));
    // The target directory is not created when there is nothing to put in it.
    EXPECT_FALSE(QFileInfo::exists(empty));
    EXPECT_TRUE(log->contains(QStringLiteral("No components have compsig files")));
}

class InapplicableComponentsTest : public StagingFilesTest
{
protected:
    // Lays out packages with their signature files and configuration directories, and engine
    // files that are never candidates, below `dir`.
    void layOut(const QString &dir)
    {
        for (const char *name : {"Keep_A01.rpm", "Keep_A01.compsig", "Keep_A01_Extra.rpm", "Drop_A01.rpm",
                                 "Drop_A01.compsig", "Tool_A02.tcexe", "Gone_A03.tcexe", "gatherlogs.sh", "bp001.xml"})
            writeAt(dir + QLatin1Char('/') + QLatin1String(name));
        for (const char *name : {"Keep_A01_conf", "Drop_A01_conf"})
            writeAt(dir + QLatin1Char('/') + QLatin1String(name) + QStringLiteral("/config.json"));
        writeAt(dir + QStringLiteral("/x64/dorn_bin_x64"));
    }
    // Creates an empty file along with its missing parent directories. ASSERT_TRUE returns from
    // the enclosing function, which therefore has to be void, and it ends only this helper, not
    // the test.
    static void writeAt(const QString &path)
    {
        QDir().mkpath(QFileInfo(path).path());
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    }
};

// Names match regardless of case. Keep_A01_Extra.rpm is not in the set but survives because it
// begins with Keep_A01. Of the twelve entries four go: the three Drop_A01 ones and Gone_A03.tcexe.
TEST_F(InapplicableComponentsTest, KeepsTheInstallSetsPackagesWithTheirFiles)
{
    layOut(staging);
    EXPECT_EQ(CStageCommandExecutor::deleteInapplicableComponents(
                  staging, installSet({QStringLiteral("keep_a01.RPM"), QStringLiteral("Tool_A02.TCEXE")})),
              0);
    EXPECT_EQ(entries(staging),
              (QStringList{QStringLiteral("bp001.xml"), QStringLiteral("gatherlogs.sh"), QStringLiteral("Keep_A01.compsig"),
                           QStringLiteral("Keep_A01.rpm"), QStringLiteral("Keep_A01_conf"),
                           QStringLiteral("Keep_A01_Extra.rpm"), QStringLiteral("Tool_A02.tcexe"), QStringLiteral("x64")}));
}

// The "_conf" that marks a configuration directory must be looked for in the entry's own name.
// Judged by the full path, every package here would count as a directory and not be removed as a
// file.
TEST_F(InapplicableComponentsTest, AStagingPathHoldingConfStillRemovesPackagesAsFiles)
{
    const QString confStaging = root->path(QStringLiteral("/stage_conf"));
    layOut(confStaging);
    EXPECT_EQ(CStageCommandExecutor::deleteInapplicableComponents(confStaging, installSet({QStringLiteral("Keep_A01.rpm")})),
              0);
    EXPECT_EQ(entries(confStaging),
              (QStringList{QStringLiteral("bp001.xml"), QStringLiteral("gatherlogs.sh"), QStringLiteral("Keep_A01.compsig"),
                           QStringLiteral("Keep_A01.rpm"), QStringLiteral("Keep_A01_conf"),
                           QStringLiteral("Keep_A01_Extra.rpm"), QStringLiteral("x64")}));
}

// An install set that yields no usable name must not be read as "nothing applies", which would
// empty the staging directory. Each case expects result 0 and an unchanged listing.
TEST_F(InapplicableComponentsTest, PatternsThatKeepEverything)
{
    struct Case
    {
        const char *name;
        QStringList names;  // a null entry: a record without filename
    };
    const Case cases[] = {
        {"empty install set", {}},
        {"record without a file name", {QString()}},
        {"name of four characters", {QStringLiteral("a.rp")}},
    };
    for (const Case &c : cases) {
        // This removes the staging directory itself too; writeAt creates it again, so every case
        // starts from the full layout.
        QDir(staging).removeRecursively();
        layOut(staging);
        const QStringList before = entries(staging);
        EXPECT_EQ(CStageCommandExecutor::deleteInapplicableComponents(staging, installSet(c.names)), 0) << c.name;
        EXPECT_EQ(entries(staging), before) << c.name;
    }
}

TEST_F(InapplicableComponentsTest, AFailedRemovalGivesOneAndTheRestGoesOn)
{
    layOut(staging);
    // A configuration "directory" that is a file cannot be removed as a tree.
    QDir(staging + QStringLiteral("/Drop_A01_conf")).removeRecursively();
    // The name still ends in _conf, so the entry is handled as a directory, and that removal
    // fails.
    writeAt(staging + QStringLiteral("/Drop_A01_conf"));
    EXPECT_EQ(CStageCommandExecutor::deleteInapplicableComponents(staging, installSet({QStringLiteral("Keep_A01.rpm")})),
              1);
    // Both packages are gone although the result is 1. Gone_A03.tcexe has nothing to do with the
    // entry that failed, so one failure does not end the clean-up.
    EXPECT_FALSE(QFileInfo::exists(staging + QStringLiteral("/Drop_A01.rpm")));
    EXPECT_FALSE(QFileInfo::exists(staging + QStringLiteral("/Gone_A03.tcexe")));
    EXPECT_TRUE(log->contains(QStringLiteral("Unable to delete folder")));
}

}  // namespace
