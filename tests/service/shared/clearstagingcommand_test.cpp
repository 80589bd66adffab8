// CLEARSTAGING and the clear-staging step of the workflows against the controller simulator:
// the state rules of the command and of a sub-executor, the directory emptied with its mode
// kept, a missing directory, the move from the maker-named location, and the paths that are
// never cleared ("/", system and agent directories, links, others' directories).
#include "clearstagingdirectorycommandexecutor.h"

#include "servicecommandtest.h"

#ifdef VEK_TESTBED

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <sys/stat.h>
#include <unistd.h>

#include "global.h"
#include "globals.h"
#include "stagingdirectory.h"

namespace {

const QString kAgent = QStringLiteral("CVEKData");

class ClearStagingTest : public ServiceCommandTest
{
protected:
    void SetUp() override
    {
        ServiceCommandTest::SetUp();
        if (HasFatalFailure())
            return;
        staging = root->path(QStringLiteral("/staging"));
        fill(staging);
        ::chmod(QFile::encodeName(staging).constData(), 0700);
        // The agent's own staging directory of an earlier run.
        ASSERT_TRUE(CStagingDirectory::mark(staging));
        setLocal(kAgent, QStringLiteral("StagingDirectory"), staging);
    }
    void fill(const QString &directory)
    {
        QDir().mkpath(directory + QStringLiteral("/engine"));
        QFile f(directory + QStringLiteral("/engine/dorn.bin"));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("engine");
    }
    // Emptied: nothing left but the agent's marker.
    static bool isEmptyDirectory(const QString &path)
    {
        return QFileInfo(path).isDir()
               && QDir(path).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot)
                      == QStringList{QLatin1String(CGlobal::kOwnerMarkerName)};
    }
    static int modeOf(const QString &path)
    {
        struct stat st;
        return ::lstat(QFile::encodeName(path).constData(), &st) == 0 ? static_cast<int>(st.st_mode & 07777) : -1;
    }
    int clear(bool isSubExecutor, bool allowInBusyState, std::string *console = nullptr)
    {
        CClearStagingDirectoryCommandExecutor executor(false, false, metadata, isSubExecutor, allowInBusyState);
        return run(executor, console);
    }

    QString staging;
};

TEST_F(ClearStagingTest, StateRules)
{
    struct Case
    {
        const char *status;
        bool command;      // the CLEARSTAGING command (no flag)
        bool subExecutor;  // a workflow's step
        bool busy;         // built by the automatic deploy or the deploy finish
    };
    const Case cases[] = {
        {"Staging", false, false, true},
        {"staging", false, false, true},
        {"INSTALLING", false, false, true},
        {"InstalledPendingReboot", false, false, true},
        {"Staged", false, true, true},
        {"staged", false, true, true},
        {"Activating", true, true, true},
        {"InstallFailed", true, true, true},
        {"Idle", true, true, true},
        {"", true, true, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.status);
        setRequestStatus(QString::fromLatin1(c.status));
        const struct
        {
            bool subExecutor;
            bool busy;
            bool expected;
        } flags[] = {{false, false, c.command}, {true, false, c.subExecutor}, {false, true, c.busy}};
        for (const auto &f : flags) {
            fill(staging);
            std::string console;
            const int result = clear(f.subExecutor, f.busy, &console);
            EXPECT_EQ(result, f.expected ? 0 : 1) << f.subExecutor << f.busy;
            EXPECT_EQ(isEmptyDirectory(staging), f.expected);
            const std::string refusal = "Current deploy status is " + std::string(c.status)
                                        + ". Staging directory cannot be cleared in this state\n";
            EXPECT_EQ(console, f.expected ? "Cleared Staging directory\n" : refusal);
        }
    }
}

TEST_F(ClearStagingTest, EmptiesTheDirectoryAndKeepsItsMode)
{
    setRequestStatus(QStringLiteral("Staged"));
    root->writeFile(QStringLiteral("/staging/.hidden"), "x");
    std::string console;
    EXPECT_EQ(clear(true, false, &console), 0);
    EXPECT_EQ(console, "Cleared Staging directory\n");
    EXPECT_TRUE(isEmptyDirectory(staging));
    EXPECT_EQ(modeOf(staging), 0700);
    EXPECT_TRUE(CStagingDirectory::isMarked(staging));
    EXPECT_TRUE(logged(QStringLiteral("Clearing staging directory %1").arg(staging)));
}

TEST_F(ClearStagingTest, AMissingDirectoryIsReportedAndCountsAsDone)
{
    const QString missing = root->path(QStringLiteral("/nowhere/staging"));
    setLocal(kAgent, QStringLiteral("StagingDirectory"), missing);
    std::string console;
    EXPECT_EQ(clear(false, false, &console), 0);
    EXPECT_EQ(console, "Clear staging: Staging directory " + missing.toStdString() + " does not exist\n");
    EXPECT_FALSE(QFileInfo::exists(missing)) << "nothing is created";
}

TEST_F(ClearStagingTest, TheMakerNamedLocationMovesToTheNeutralOne)
{
    const QString neutral = g_logDirectory.absoluteFilePath(QStringLiteral("stagingdirectory"));
    for (const char *stored : {"/OPT/Talv/TalvVek/StagingDirectory", "/opt/talv/talvvek/stagingdirectory"}) {
        SCOPED_TRACE(stored);
        setLocal(kAgent, QStringLiteral("StagingDirectory"), QString::fromLatin1(stored));
        QDir(neutral).removeRecursively();
        std::string console;
        EXPECT_EQ(clear(false, false, &console), 0);
        EXPECT_EQ(console, "Clear staging: Staging directory " + neutral.toStdString() + " does not exist\n");
        EXPECT_EQ(localString(kAgent, QStringLiteral("StagingDirectory")), neutral);
        EXPECT_EQ(resource(agentPath)["StagingDirectory"].asString(), neutral.toStdString());
    }
    EXPECT_TRUE(logged(QStringLiteral("Updating branded staging directory to debranded one")));
    EXPECT_TRUE(logged(QStringLiteral("The new staging directory is: %1").arg(neutral)));

    // Once moved, later runs clear the neutral directory (the agent's own by then).
    fill(neutral);
    ::chmod(QFile::encodeName(neutral).constData(), 0700);
    ASSERT_TRUE(CStagingDirectory::mark(neutral));
    EXPECT_EQ(clear(false, false), 0);
    EXPECT_TRUE(isEmptyDirectory(neutral));
}

TEST_F(ClearStagingTest, PathsThatAreNeverCleared)
{
    fill(root->path(QStringLiteral("/target")));
    ASSERT_EQ(::symlink(QFile::encodeName(root->path(QStringLiteral("/target"))).constData(),
                        QFile::encodeName(root->path(QStringLiteral("/link"))).constData()),
              0);
    fill(root->path(QStringLiteral("/shared")));
    ::chmod(QFile::encodeName(root->path(QStringLiteral("/shared"))).constData(), 0777);
    root->mkdir(QStringLiteral("/opt/vek/vital"));
    const QString cases[] = {
        QStringLiteral("/"),
        QStringLiteral("/etc"),
        QStringLiteral("/etc/ssh"),
        QStringLiteral("/usr"),
        root->path(),
        root->path(QStringLiteral("/opt/vek")),
        root->path(QStringLiteral("/opt/vek/vital")),
        g_logDirectory.absolutePath(),
        root->path(QStringLiteral("/link")),
        root->path(QStringLiteral("/link/engine")),
        root->path(QStringLiteral("/shared")),
        root->path(QStringLiteral("/target/engine/../engine")),
        root->path(QStringLiteral("/target/")),
    };
    for (const QString &path : cases) {
        SCOPED_TRACE(path.toStdString());
        // Checked first on its own: the executor must never be run on a path the check takes.
        ASSERT_FALSE(CVEKMetadataInterface::isSafeStagingDirectory(path));
        setLocal(kAgent, QStringLiteral("StagingDirectory"), path);
        std::string console;
        EXPECT_EQ(clear(true, true, &console), 1);
        // An ERROR line naming the directory and the way on, then the failure.
        const std::string failed = "Failed to clear staging directory\n";
        ASSERT_GE(console.size(), failed.size()) << console;
        EXPECT_EQ(console.substr(console.size() - failed.size()), failed) << console;
        EXPECT_EQ(console.find("Staging directory " + path.toStdString()), 0u) << console;
        EXPECT_NE(console.find("vek -set stagingdirectory=<"), std::string::npos) << console;
    }
    EXPECT_TRUE(QFile::exists(root->path(QStringLiteral("/target/engine/dorn.bin"))));
    EXPECT_TRUE(QFile::exists(root->path(QStringLiteral("/shared/engine/dorn.bin"))));
    EXPECT_TRUE(QFileInfo(root->path(QStringLiteral("/link"))).isSymLink());
}

TEST(StagingDirectoryCheck, CreatesOnlyWhenAsked)
{
    TempRoot scratch;
    const QString path = scratch.path(QStringLiteral("/a/b/staging"));
    EXPECT_FALSE(CVEKMetadataInterface::isSafeStagingDirectory(path));
    EXPECT_FALSE(QFileInfo::exists(scratch.path(QStringLiteral("/a"))));
    EXPECT_TRUE(CVEKMetadataInterface::isSafeStagingDirectory(path, CVEKMetadataInterface::StagingCheck::CreateMissing));
    struct stat st;
    ASSERT_EQ(::lstat(QFile::encodeName(path).constData(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    EXPECT_TRUE(CVEKMetadataInterface::isSafeStagingDirectory(path));
    // Nothing is created for a path the rule refuses.
    EXPECT_FALSE(CVEKMetadataInterface::isSafeStagingDirectory(QStringLiteral("/etc/vek-staging-test"),
                                                               CVEKMetadataInterface::StagingCheck::CreateMissing));
    EXPECT_FALSE(QFileInfo::exists(QStringLiteral("/etc/vek-staging-test")));
    EXPECT_FALSE(CVEKMetadataInterface::isSafeStagingDirectory(QStringLiteral("relative/staging"),
                                                               CVEKMetadataInterface::StagingCheck::CreateMissing));
    EXPECT_FALSE(QFileInfo::exists(QStringLiteral("relative")));
}

}  // namespace

#endif  // VEK_TESTBED
