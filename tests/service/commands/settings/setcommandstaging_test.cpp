// STAGINGDIRECTORY through SET and through an import: the new directory created and checked,
// the staged tree copied in the copying states, the previous directory removed after the agent
// write only when it passes the staging directory check, and the refusals (UNC path, a
// directory inside or around the current one, a system directory, a directory that is not
// empty, a control character, busy states). A failed copy takes back what it wrote.
#include "setcommandexecutor.h"

#include "setcommandtest.h"
#include "stagingdirectory.h"

#ifdef VEK_TESTBED

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <sys/stat.h>
#include <unistd.h>

namespace {

const QString kAgent = QStringLiteral("CVEKData");

class SetStagingTest : public SetCommandTest
{
protected:
    void SetUp() override
    {
        SetCommandTest::SetUp();
        if (HasFatalFailure())
            return;
        previous = root->path(QStringLiteral("/stage/old"));
        ASSERT_TRUE(QDir().mkpath(previous));
        ::chmod(QFile::encodeName(previous).constData(), 0700);
        root->writeFile(QStringLiteral("/stage/old/component.tcexe"), "payload", 0600);
        // The agent's own staging directory of an earlier run.
        ASSERT_TRUE(CStagingDirectory::mark(previous));
        setLocal(kAgent, QStringLiteral("StagingDirectory"), previous);
    }
    int setStaging(const QString &path, std::string *console)
    {
        return set(QStringLiteral("stagingdirectory=") + path, console);
    }
    QString previous;
};

TEST_F(SetStagingTest, NewDirectoryIsCreatedStoredAndThePreviousRemoved)
{
    const QString target = root->path(QStringLiteral("/stage/new"));
    std::string console;
    ASSERT_EQ(setStaging(target, &console), 0) << console;
    EXPECT_NE(console.find(("Set StagingDirectory: " + target + "\n").toStdString()), std::string::npos) << console;
    EXPECT_NE(console.find(("Previous staging directory " + previous + " deleted").toStdString()), std::string::npos);
    EXPECT_EQ(console.find("Staged components moved"), std::string::npos);
    EXPECT_EQ(agent(QStringLiteral("StagingDirectory")), target);
    EXPECT_FALSE(QFileInfo::exists(previous));
    EXPECT_FALSE(QFileInfo::exists(target + QStringLiteral("/component.tcexe")));
    struct stat st;
    ASSERT_EQ(::stat(QFile::encodeName(target).constData(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    EXPECT_EQ(backupProbe->runs, 1);
}

TEST_F(SetStagingTest, StagedComponentsAreMovedInTheCopyingStates)
{
    for (const char *state : {"Staged", "Scheduled", "InstalledPendingReboot"}) {
        SCOPED_TRACE(state);
        setRequestStatus(QLatin1String(state));
        const QString target = root->path(QStringLiteral("/stage/") + QLatin1String(state));
        std::string console;
        ASSERT_EQ(setStaging(target, &console), 0) << console;
        EXPECT_NE(console.find(("Staged components moved to " + target).toStdString()), std::string::npos) << console;
        EXPECT_EQ(root->readFile(QStringLiteral("/stage/") + QLatin1String(state) + QStringLiteral("/component.tcexe")),
                  QByteArray("payload"));
        EXPECT_FALSE(QFileInfo::exists(previous));
        previous = target;
    }
}

TEST_F(SetStagingTest, SamePathAfterNormalisingIsReportedAndNothingIsRemoved)
{
    std::string console;
    ASSERT_EQ(setStaging(previous + QStringLiteral("/"), &console), 0);
    EXPECT_NE(console.find(("Set StagingDirectory: " + previous).toStdString()), std::string::npos) << console;
    EXPECT_EQ(console.find("deleted"), std::string::npos);
    EXPECT_TRUE(QFileInfo::exists(previous + QStringLiteral("/component.tcexe")));

}

TEST_F(SetStagingTest, TwoSpellingsOfTheCurrentDirectoryMoveNothing)
{
    ASSERT_EQ(::symlink(QFile::encodeName(previous).constData(),
                        QFile::encodeName(root->path(QStringLiteral("/alias"))).constData()),
              0);
    setRequestStatus(QStringLiteral("Staged"));
    const QString spellings[] = {root->path(QStringLiteral("/stage/OLD")), root->path(QStringLiteral("/STAGE/Old")),
                                 root->path(QStringLiteral("/alias"))};
    for (const QString &spelling : spellings) {
        SCOPED_TRACE(spelling.toStdString());
        std::string console;
        ASSERT_EQ(setStaging(spelling, &console), 0) << console;
        EXPECT_NE(console.find(("Set StagingDirectory: " + spelling).toStdString()), std::string::npos) << console;
        EXPECT_EQ(console.find("deleted"), std::string::npos) << console;
        EXPECT_EQ(console.find("moved"), std::string::npos) << console;
        EXPECT_EQ(agent(QStringLiteral("StagingDirectory")), previous);
        EXPECT_EQ(root->readFile(QStringLiteral("/stage/old/component.tcexe")), QByteArray("payload"));
    }
    EXPECT_FALSE(QFileInfo::exists(root->path(QStringLiteral("/stage/OLD"))));
}

TEST_F(SetStagingTest, TheNewDirectoryIsTheAgentsAndOnlyTheAgentsPreviousOneIsRemoved)
{
    // Reached through a link: made where the link leads, the path stored as given.
    root->mkdir(QStringLiteral("/data"));
    ASSERT_EQ(::symlink(QFile::encodeName(root->path(QStringLiteral("/data"))).constData(),
                        QFile::encodeName(root->path(QStringLiteral("/datalink"))).constData()),
              0);
    const QString target = root->path(QStringLiteral("/datalink/stage"));
    std::string console;
    ASSERT_EQ(setStaging(target, &console), 0) << console;
    EXPECT_EQ(agent(QStringLiteral("StagingDirectory")), target);
    EXPECT_TRUE(CStagingDirectory::isMarked(root->path(QStringLiteral("/data/stage"))));
    EXPECT_FALSE(QFileInfo::exists(previous));

    // A previous directory without the marker is kept.
    root->writeFile(QStringLiteral("/unmarked/keep"), "k", 0600);
    setLocal(kAgent, QStringLiteral("StagingDirectory"), root->path(QStringLiteral("/unmarked")));
    ASSERT_EQ(setStaging(root->path(QStringLiteral("/stage/next")), &console), 0) << console;
    EXPECT_NE(console.find("Failed to remove previous staging directory"), std::string::npos) << console;
    EXPECT_EQ(root->readFile(QStringLiteral("/unmarked/keep")), QByteArray("k"));

    // A directory of another user is refused, whoever names it, and the command says so.
    root->mkdir(QStringLiteral("/foreign"));
    ASSERT_EQ(::chown(QFile::encodeName(root->path(QStringLiteral("/foreign"))).constData(), 65534, 65534), 0);
    ASSERT_EQ(setStaging(root->path(QStringLiteral("/foreign")), &console), 16);
    EXPECT_NE(console.find("is owned by nobody (uid 65534)"), std::string::npos) << console;
    EXPECT_EQ(agent(QStringLiteral("StagingDirectory")), root->path(QStringLiteral("/stage/next")));
}

TEST_F(SetStagingTest, RefusedTargetsChangeNothing)
{
    root->mkdir(QStringLiteral("/stage/full"));
    root->writeFile(QStringLiteral("/stage/full/file"), "x", 0600);
    struct Case
    {
        QString target;
        const char *text;
    };
    const Case cases[] = {
        {QStringLiteral("\\\\server\\share"), "Failed to set StagingDirectory: Target directory cannot be a UNC path"},
        {previous + QStringLiteral("/inner"),
         "Failed to set StagingDirectory: Target directory cannot be inside the current staging directory"},
        {root->path(QStringLiteral("/stage")),
         "Failed to set StagingDirectory: Target directory cannot be inside the current staging directory"},
        {QStringLiteral("/etc/vekstaging"), "Failed to set StagingDirectory: Target directory is not allowed as a staging directory"},
        {QStringLiteral("relative/staging"), "Failed to set StagingDirectory: Target directory is not allowed as a staging directory"},
        {root->path(QStringLiteral("/missing/parent/dir")),
         "Failed to set StagingDirectory: Target directory could not be created"},
        {root->path(QStringLiteral("/stage/full")), "Failed to set StagingDirectory: Target directory is not empty"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.target.toStdString());
        std::string console;
        // The command fails: the key did not take effect.
        EXPECT_EQ(setStaging(c.target, &console), 16);
        EXPECT_NE(console.find(c.text), std::string::npos) << console;
        EXPECT_NE(console.find("Settings not applied: STAGINGDIRECTORY"), std::string::npos) << console;
        EXPECT_EQ(agent(QStringLiteral("StagingDirectory")), previous);
        EXPECT_TRUE(QFileInfo::exists(previous + QStringLiteral("/component.tcexe")));
    }
    EXPECT_FALSE(QFileInfo::exists(QStringLiteral("/etc/vekstaging")));
    EXPECT_FALSE(QFileInfo::exists(previous + QStringLiteral("/inner")));
}

TEST_F(SetStagingTest, AControlCharacterInTheValueIsRefusedBeforeAnythingIsStored)
{
    const QString base = root->path(QStringLiteral("/stage/new"));
    const struct
    {
        QString target;
        const char *shown;
    } cases[] = {
        {base + QStringLiteral("\nforged line"), "new\\nforged line"},
        {base + QChar(0) + QStringLiteral("x"), "new\\x00x"},
        {base + QStringLiteral("\tx"), "new\\tx"},
        {base + QChar(0x7f), "new\\x7f"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.shown);
        std::string console;
        EXPECT_EQ(importEntries({QStringLiteral("STAGINGDIRECTORY=") + c.target}, &console), 16);
        EXPECT_NE(console.find("Failed to set StagingDirectory: Target directory is not allowed as a staging directory"),
                  std::string::npos)
            << console;
        EXPECT_NE(console.find(std::string(c.shown) + " holds a control character"), std::string::npos) << console;
        EXPECT_EQ(agent(QStringLiteral("StagingDirectory")), previous);
        EXPECT_TRUE(QFileInfo::exists(previous + QStringLiteral("/component.tcexe")));
    }
    EXPECT_EQ(QDir(root->path(QStringLiteral("/stage"))).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
              QStringList{QStringLiteral("old")})
        << "nothing was made";
    EXPECT_FALSE(log->text().contains(QStringLiteral("new\nforged"))) << "one log line";
}

TEST_F(SetStagingTest, HiddenEntriesDoNotCountAndBusyStatesRefuse)
{
    root->mkdir(QStringLiteral("/stage/hidden"));
    ::chmod(QFile::encodeName(root->path(QStringLiteral("/stage/hidden"))).constData(), 0700);
    root->writeFile(QStringLiteral("/stage/hidden/.keep"), "", 0600);
    std::string console;
    setRequestStatus(QStringLiteral("Activating"));
    EXPECT_EQ(setStaging(root->path(QStringLiteral("/stage/hidden")), &console), 15);
    EXPECT_NE(console.find("Failed to set StagingDirectory: Current deploy status is Activating. Staging directory "
                           "cannot be changed in this state."),
              std::string::npos)
        << console;
    setRequestStatus(QStringLiteral("Pending"));
    EXPECT_EQ(setStaging(root->path(QStringLiteral("/stage/hidden")), &console), 0) << console;
    EXPECT_EQ(agent(QStringLiteral("StagingDirectory")), root->path(QStringLiteral("/stage/hidden")));
}

TEST_F(SetStagingTest, APreviousDirectoryFailingTheCheckIsKept)
{
    ::chmod(QFile::encodeName(previous).constData(), 0777);
    std::string console;
    ASSERT_EQ(setStaging(root->path(QStringLiteral("/stage/new")), &console), 0);
    EXPECT_NE(console.find(("Failed to remove previous staging directory " + previous).toStdString()),
              std::string::npos)
        << console;
    EXPECT_TRUE(QFileInfo::exists(previous + QStringLiteral("/component.tcexe")));
    EXPECT_TRUE(logged(QStringLiteral("is kept: it is not a directory of the agent's own")));
}

TEST_F(SetStagingTest, AFailedCopyInAnImportTakesBackWhatItWrote)
{
    setRequestStatus(QStringLiteral("Staged"));
    root->writeFile(QStringLiteral("/stage/old/a.txt"), "a", 0600);
    root->writeFile(QStringLiteral("/stage/old/zz.txt"), "new", 0600);
    root->mkdir(QStringLiteral("/stage/old/sub"));
    root->writeFile(QStringLiteral("/stage/old/sub/b.txt"), "b", 0600);
    // The import does not require an empty target; a file of the same name makes the copy fail.
    const QString target = root->path(QStringLiteral("/stage/target"));
    root->mkdir(QStringLiteral("/stage/target"));
    ::chmod(QFile::encodeName(target).constData(), 0700);
    root->writeFile(QStringLiteral("/stage/target/zz.txt"), "kept", 0600);

    std::string console;
    EXPECT_EQ(importEntries({QStringLiteral("STAGINGDIRECTORY=") + target}, &console), 16);
    EXPECT_NE(console.find("Failed to set StagingDirectory: Copy operation Failed"), std::string::npos) << console;
    EXPECT_EQ(agent(QStringLiteral("StagingDirectory")), previous);
    EXPECT_EQ(QDir(target).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
              QStringList{QStringLiteral("zz.txt")});
    EXPECT_EQ(root->readFile(QStringLiteral("/stage/target/zz.txt")), QByteArray("kept"));
    EXPECT_TRUE(QFileInfo::exists(previous + QStringLiteral("/a.txt")));
}

}  // namespace

#endif  // VEK_TESTBED
