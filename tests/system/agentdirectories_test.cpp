// The built vek in an installation whose own directories are missing: it makes them
// owner-only before the logger and the database open, or says in one line which one it
// cannot make and ends with status 1.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <sys/stat.h>

#include "agenttestroot.h"

namespace {

struct MissingCase
{
    const char *name;
    QStringList missing;   // directories removed before the run
};

class AgentDirectoriesTest : public ::testing::TestWithParam<MissingCase>
{
};

TEST_P(AgentDirectoriesTest, MissingDirectoriesAreMadeOwnerOnlyAndVersionRunsCleanly)
{
    AgentTestRoot root;
    for (const QString &rel : GetParam().missing)
        ASSERT_TRUE(QDir(root.path(rel)).removeRecursively());
    const AgentTestRoot::Run run = root.run({QStringLiteral("-version")});
    ASSERT_TRUE(run.finished);
    EXPECT_EQ(run.exitCode, 0) << run.out.toStdString();
    EXPECT_TRUE(run.out.contains("version 4.6.0")) << run.out.toStdString();
    EXPECT_FALSE(run.out.contains("ERROR")) << run.out.toStdString();
    for (const QString &rel : {QStringLiteral("/opt/vek/vital"), QStringLiteral("/opt/vek/tmp")}) {
        const QFileInfo info(root.path(rel));
        EXPECT_TRUE(info.isDir() && !info.isSymLink()) << rel.toStdString();
        struct stat st;
        ASSERT_EQ(::stat(QFile::encodeName(info.filePath()).constData(), &st), 0);
        if (GetParam().missing.contains(rel)) {
            EXPECT_EQ(st.st_mode & 07777, 0700u) << rel.toStdString();
        }
    }
    EXPECT_TRUE(root.logText(QStringLiteral("vek")).contains(QStringLiteral("Arguments=-version")));
    EXPECT_TRUE(root.exists(QStringLiteral("/opt/vek/vital/vek.pdb")));
}

INSTANTIATE_TEST_SUITE_P(Cases, AgentDirectoriesTest,
                         ::testing::Values(MissingCase{"Vital", {QStringLiteral("/opt/vek/vital")}},
                                           MissingCase{"Tmp", {QStringLiteral("/opt/vek/tmp")}},
                                           MissingCase{"Both", {QStringLiteral("/opt/vek/vital"),
                                                                QStringLiteral("/opt/vek/tmp")}}),
                         [](const ::testing::TestParamInfo<MissingCase> &info) { return info.param.name; });

struct BlockedCase
{
    const char *name;
    const char *directory;   // the directory
    bool regularFile;        // a regular file in its place; else a link to a missing place
};

class AgentDirectoryBlockedTest : public ::testing::TestWithParam<BlockedCase>
{
};

TEST_P(AgentDirectoryBlockedTest, ADirectoryThatCannotBeMadeIsNamedInOneLine)
{
    AgentTestRoot root;
    const QString rel = QString::fromLatin1(GetParam().directory);
    ASSERT_TRUE(QDir(root.path(rel)).removeRecursively());
    if (GetParam().regularFile)
        root.writeFile(rel, "not a directory");
    else
        ASSERT_TRUE(QFile::link(root.path(QStringLiteral("/elsewhere")), root.path(rel)));
    const AgentTestRoot::Run run = root.run({QStringLiteral("-version")});
    ASSERT_TRUE(run.finished);
    EXPECT_EQ(run.exitCode, 1);
    const QList<QByteArray> lines = run.out.trimmed().split('\n');
    ASSERT_EQ(lines.size(), 1) << run.out.toStdString();
    EXPECT_TRUE(lines.first().contains(root.path(rel).toUtf8())) << run.out.toStdString();
    EXPECT_TRUE(lines.first().startsWith("VEK cannot start:")) << run.out.toStdString();
    EXPECT_FALSE(run.out.contains("version 4.6.0"));
    EXPECT_FALSE(root.exists(QStringLiteral("/elsewhere"))) << "nothing is made through a link";
}

INSTANTIATE_TEST_SUITE_P(Cases, AgentDirectoryBlockedTest,
                         ::testing::Values(BlockedCase{"TmpIsAFile", "/opt/vek/tmp", true},
                                           BlockedCase{"VitalIsAFile", "/opt/vek/vital", true},
                                           BlockedCase{"TmpIsADanglingLink", "/opt/vek/tmp", false}),
                         [](const ::testing::TestParamInfo<BlockedCase> &info) { return info.param.name; });

}  // namespace
