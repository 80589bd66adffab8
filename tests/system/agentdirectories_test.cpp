// The built vek in an installation whose own directories are missing: it makes them
// owner-only before the logger and the database open, or says in one line which one it
// cannot make and ends with status 1. One that exists is used only when no one but root can
// change it; otherwise the same one line, and nothing is written into it.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <sys/stat.h>
#include <unistd.h>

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
    // An existing directory open to be read by all stays usable as it is.
    for (const char *rel : {"/opt/vek/vital", "/opt/vek/tmp"})
        ASSERT_EQ(::chmod(QFile::encodeName(root.path(QString::fromLatin1(rel))).constData(), 0755), 0);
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
                         ::testing::Values(MissingCase{"None", {}},
                                           MissingCase{"Vital", {QStringLiteral("/opt/vek/vital")}},
                                           MissingCase{"Tmp", {QStringLiteral("/opt/vek/tmp")}},
                                           MissingCase{"Both", {QStringLiteral("/opt/vek/vital"),
                                                                QStringLiteral("/opt/vek/tmp")}}),
                         [](const ::testing::TestParamInfo<MissingCase> &info) { return info.param.name; });

// What stands in a directory's place.
enum class Planted
{
    RegularFile,    // a regular file
    DanglingLink,   // a link to a missing place
    UsersDirectory, // a local user's (an existing unprivileged account) 0755 directory
    OpenToOthers,   // root's directory that others may write
    OpenToGroup,    // root's directory that its group may write
};

struct BlockedCase
{
    const char *name;
    const char *directory;   // the directory
    Planted planted;
};

class AgentDirectoryBlockedTest : public ::testing::TestWithParam<BlockedCase>
{
};

TEST_P(AgentDirectoryBlockedTest, ADirectoryThatCannotBeMadeIsNamedInOneLine)
{
    AgentTestRoot root;
    const QString rel = QString::fromLatin1(GetParam().directory);
    const QByteArray native = QFile::encodeName(root.path(rel));
    ASSERT_TRUE(QDir(root.path(rel)).removeRecursively());
    // Root's file that a link in a user's directory leads to.
    root.writeFile(QStringLiteral("/secret/root-only"), "keep", 0600);
    const auto plantLinks = [&] {
        for (const char *name : {"vek_1.log", "vekservice_1.log", "vek.pdb"}) {
            const QString at = root.path(rel + QLatin1Char('/') + QLatin1String(name));
            ASSERT_TRUE(QFile::link(root.path(QStringLiteral("/secret/root-only")), at));
            ASSERT_EQ(::lchown(QFile::encodeName(at).constData(), 65534, 65534), 0);
        }
    };
    switch (GetParam().planted) {
    case Planted::RegularFile:
        root.writeFile(rel, "not a directory");
        break;
    case Planted::DanglingLink:
        ASSERT_TRUE(QFile::link(root.path(QStringLiteral("/elsewhere")), root.path(rel)));
        break;
    case Planted::UsersDirectory:
        root.mkdir(rel);
        ASSERT_EQ(::chmod(native.constData(), 0755), 0);
        ASSERT_EQ(::chown(native.constData(), 65534, 65534), 0);
        plantLinks();
        break;
    case Planted::OpenToOthers:
    case Planted::OpenToGroup:
        root.mkdir(rel);
        ASSERT_EQ(::chmod(native.constData(), GetParam().planted == Planted::OpenToOthers ? 0777 : 0775), 0);
        plantLinks();
        break;
    }
    const AgentTestRoot::Run run = root.run({QStringLiteral("-version")});
    ASSERT_TRUE(run.finished);
    EXPECT_EQ(run.exitCode, 1);
    const QList<QByteArray> lines = run.out.trimmed().split('\n');
    ASSERT_EQ(lines.size(), 1) << run.out.toStdString();
    EXPECT_TRUE(lines.first().contains(root.path(rel).toUtf8())) << run.out.toStdString();
    EXPECT_TRUE(lines.first().startsWith("VEK cannot start:")) << run.out.toStdString();
    EXPECT_FALSE(run.out.contains("version 4.6.0"));
    EXPECT_FALSE(root.exists(QStringLiteral("/elsewhere"))) << "nothing is made through a link";
    EXPECT_EQ(root.readFile(QStringLiteral("/secret/root-only")), "keep") << "nothing is written through a link";
}

INSTANTIATE_TEST_SUITE_P(Cases, AgentDirectoryBlockedTest,
                         ::testing::Values(BlockedCase{"TmpIsAFile", "/opt/vek/tmp", Planted::RegularFile},
                                           BlockedCase{"VitalIsAFile", "/opt/vek/vital", Planted::RegularFile},
                                           BlockedCase{"TmpIsADanglingLink", "/opt/vek/tmp", Planted::DanglingLink},
                                           BlockedCase{"TmpIsAUsersDirectory", "/opt/vek/tmp", Planted::UsersDirectory},
                                           BlockedCase{"VitalIsAUsersDirectory", "/opt/vek/vital",
                                                       Planted::UsersDirectory},
                                           BlockedCase{"TmpIsOpenToOthers", "/opt/vek/tmp", Planted::OpenToOthers},
                                           BlockedCase{"VitalIsOpenToItsGroup", "/opt/vek/vital", Planted::OpenToGroup}),
                         [](const ::testing::TestParamInfo<BlockedCase> &info) { return info.param.name; });

}  // namespace
