// The built vek and the files an administrator names, with a local user (an existing
// unprivileged account) preparing what stands at the name in a shared directory: the export
// never writes through the user's link or into a pipe, and a file it replaces is root's with the
// mode of a new one; the import takes only a regular file of root's that no one else may
// write and that has no second name; a hard link at "/tmp/installer.lock" blocks no command.
#include <gtest/gtest.h>

#include <QByteArray>
#include <QFile>
#include <QString>

#include <functional>
#include <memory>
#include <string>

#include <sys/stat.h>
#include <unistd.h>

#include "agenttestroot.h"
#include "harness.h"
#include "systemsimulator.h"

namespace {

// A local user: an existing unprivileged account.
constexpr uid_t kLocalUser = 65534;

// What stands at a path at one moment, so that a test can compare the state before and after a
// command. The defaults mean that nothing was found; owner 0 alone therefore does not prove a file
// of root's.
struct FileState
{
    bool exists = false;
    bool link = false;
    bool regular = false;
    uid_t owner = 0;
    mode_t mode = 0;
};

FileState stateOf(const QString &path)
{
    struct stat st;
    FileState state;
    // lstat describes a link itself; stat would follow it and report root's file in place of the
    // user's link.
    if (::lstat(QFile::encodeName(path).constData(), &st) == 0) {
        state.exists = true;
        state.link = S_ISLNK(st.st_mode);
        state.regular = S_ISREG(st.st_mode);
        state.owner = st.st_uid;
        // Drops the file type and keeps the permission, set-ID and sticky bits: 0100600 becomes
        // 0600.
        state.mode = st.st_mode & 07777;
    }
    return state;
}

// Runs the built vek on names prepared by the planting helpers below. Giving files to another
// account needs root's rights, so the tests do too.
class AdministratorFilesTest : public SystemSimulatorTest
{
protected:
    void SetUp() override
    {
        SystemSimulatorTest::SetUp();
        // A fatal failure in the base set-up returns from that function alone, so it is checked
        // here before the root is used.
        if (HasFatalFailure())
            return;
        // The first command registers the agent and lays out its documents.
        const AgentTestRoot::Run first = root->run({QStringLiteral("-exportconfig"), root->path(QStringLiteral("/first.cfg"))});
        ASSERT_EQ(first.exitCode, 0) << first.out.toStdString();
        // The shared temporary directory as a host has it, and root's own file in a private one.
        ASSERT_EQ(::chmod(QFile::encodeName(root->path(QStringLiteral("/tmp"))).constData(), 01777), 0);
        // The tests compare this content, and the export test also the mode, to show that no
        // command wrote through a link.
        root->writeFile(QStringLiteral("/secret/root-only"), "keep", 0600);
        secret = root->path(QStringLiteral("/secret/root-only"));
    }
    // What the agent printed and the tail of its log, for a failed expectation.
    std::string shown(const AgentTestRoot::Run &run) const
    {
        return "printed:\n" + run.out.toStdString() + "\nlog tail:\n"
               + root->logText(QStringLiteral("vek")).right(3000).toStdString();
    }
    // lchown changes the owner of a link itself and leaves its target root's, which is what a link
    // made by the user looks like.
    void asUser(const QString &path) const
    {
        ASSERT_EQ(::lchown(QFile::encodeName(path).constData(), kLocalUser, kLocalUser), 0);
    }
    void linkTo(const QString &target, const QString &at) const
    {
        ASSERT_EQ(::symlink(QFile::encodeName(target).constData(), QFile::encodeName(at).constData()), 0);
    }
    // No process holds the other end, so a plain blocking open of the pipe would wait without end.
    // That is why the tests check that the run finished before they look at its result.
    void fifo(const QString &at) const { ASSERT_EQ(::mkfifo(QFile::encodeName(at).constData(), 0666), 0); }
    // Whether `out` holds `line` as one line of its own.
    static bool printedLine(const QByteArray &out, const QString &line)
    {
        // The whole line has to match once the white space at its ends is trimmed; a longer line
        // that merely contains the text does not count.
        for (const QByteArray &printed : out.split('\n'))
            if (QString::fromUtf8(printed).trimmed() == line)
                return true;
        return false;
    }

    QString secret;
};

TEST_F(AdministratorFilesTest, TheExportNeverWritesThroughWhatAUserPutAtItsName)
{
    // The umask can be read only by setting it, so it is put back at once. The expected mode of an
    // exported file is worked out from it.
    const mode_t mask = ::umask(0);
    ::umask(mask);
    struct Row
    {
        const char *what;
        std::function<void(const QString &at)> plant;
        const char *refusal;  // nullptr: exported
    };
    const Row rows[] = {
        {"a user's link to root's file",
         [&](const QString &at) {
             linkTo(secret, at);
             asUser(at);
         },
         "is a symbolic link, not a regular file; nothing is written to it"},
        {"a user's file open to all",
         [&](const QString &at) {
             // writeFile puts the root in front of its argument, so the root is cut off first:
             // <root>/tmp/vek2.cfg becomes /tmp/vek2.cfg. The mode is exact whatever the umask, so
             // the file really is open to all.
             root->writeFile(at.mid(root->path().size()), "[<STAGINGDIRECTORY>]\n/home/user\n", 0666);
             asUser(at);
         },
         nullptr},
        {"a pipe", [&](const QString &at) { fifo(at); }, "is a pipe, not a regular file; nothing is written to it"},
    };
    int n = 0;
    for (const Row &r : rows) {
        SCOPED_TRACE(r.what);
        // A new name for each row, so that no row meets what an earlier one left behind.
        const QString at = root->path(QStringLiteral("/tmp/vek%1.cfg").arg(++n));
        r.plant(at);
        const FileState planted = stateOf(at);
        const AgentTestRoot::Run run = root->run({QStringLiteral("-exportconfig"), at}, {}, 60000);
        ASSERT_TRUE(run.finished) << "the export waited on " << at.toStdString();
        // Checked after each row, though only the link leads here: neither the content nor the
        // mode of root's file may change.
        EXPECT_EQ(root->readFile(QStringLiteral("/secret/root-only")), "keep");
        EXPECT_EQ(stateOf(secret).mode, mode_t(0600));
        const FileState after = stateOf(at);
        if (r.refusal) {
            EXPECT_EQ(run.exitCode, 1) << shown(run);
            EXPECT_TRUE(printedLine(run.out, QStringLiteral("Failed to export: Unable to create %1 file").arg(at)))
                << shown(run);
            EXPECT_TRUE(printedLine(run.out, at + QLatin1Char(' ') + QLatin1String(r.refusal))) << shown(run);
            EXPECT_FALSE(run.out.contains("successfully")) << shown(run);
            // A refusal leaves the planted object where it was: a link is still a link, and the
            // owner is the same.
            EXPECT_EQ(after.link, planted.link);
            EXPECT_EQ(after.owner, planted.owner);
        } else {
            EXPECT_EQ(run.exitCode, 0) << shown(run);
            EXPECT_TRUE(printedLine(run.out, QStringLiteral("Exported to %1 successfully").arg(at))) << shown(run);
            EXPECT_TRUE(after.regular);
            // The planted file was the user's with mode 0666. Owner 0 and a mode cut by the umask
            // (0644 for 022) show that neither was kept, as simply rewriting the file in place
            // would have done.
            EXPECT_EQ(after.owner, uid_t(0));
            EXPECT_EQ(after.mode, mode_t(0666 & ~mask)) << "the mode of a file the export creates";
            const QByteArray text = root->readFile(at.mid(root->path().size()));
            EXPECT_TRUE(text.startsWith("[<FORCE>]\n")) << text.toStdString();
            EXPECT_FALSE(text.contains("/home/user")) << text.toStdString();
        }
    }
}

TEST_F(AdministratorFilesTest, TheImportTakesOnlyARegularFileOfRootsThatNoOneElseMayWrite)
{
    // The value 77 serves as a marker: the accepted row looks for it in the controller's resource.
    const QByteArray text = "[<POLLINGINTERVALINMINUTES>]\n77\n";
    root->writeFile(QStringLiteral("/secret/settings.cfg"), text, 0600);
    // Returns a planting function for a mode and an owner. The inner lambda copies both, because
    // they are parameters of the outer call, which has ended by the time a row is planted.
    const auto file = [&](int mode, uid_t owner) {
        return [=](const QString &at) {
            root->writeFile(at.mid(root->path().size()), text, mode);
            ASSERT_EQ(::chown(QFile::encodeName(at).constData(), owner, owner), 0);
        };
    };
    struct Row
    {
        const char *what;
        std::function<void(const QString &at)> plant;
        const char *refusal;  // nullptr: imported
    };
    const Row rows[] = {
        {"a pipe", [&](const QString &at) { fifo(at); }, "is a pipe, not a regular file; it is not read"},
        {"a user's file", file(0644, kLocalUser),
         "is not read: it is owned by nobody (uid 65534) with mode 0644; it must be root's and not writable by group "
         "or others"},
        {"root's file open to all", file(0666, 0),
         "is not read: it is owned by root (uid 0) with mode 0666; it must be root's and not writable by group or "
         "others"},
        {"a user's link to root's settings file",
         [&](const QString &at) {
             linkTo(root->path(QStringLiteral("/secret/settings.cfg")), at);
             asUser(at);
         },
         "is a symbolic link; it is not read"},
        // Where hard links are not protected, the user may give root's file a second name.
        {"a user's hard link to root's settings file",
         [&](const QString &at) {
             // A hard link shares root's owner and mode, so only the count of names gives it away.
             // It also leaves the settings file with two names from here on; the next row writes a
             // file of its own, which has one.
             ASSERT_EQ(::link(QFile::encodeName(root->path(QStringLiteral("/secret/settings.cfg"))).constData(),
                              QFile::encodeName(at).constData()),
                       0);
         },
         "is not read: it has 2 names; root's file must have one"},
        {"root's own file", file(0600, 0), nullptr},
    };
    int n = 0;
    for (const Row &r : rows) {
        SCOPED_TRACE(r.what);
        const QString at = root->path(QStringLiteral("/tmp/import%1.cfg").arg(++n));
        r.plant(at);
        const AgentTestRoot::Run run = root->run({QStringLiteral("-importconfig"), at}, {}, 60000);
        ASSERT_TRUE(run.finished) << "the import waited on " << at.toStdString();
        if (r.refusal) {
            EXPECT_EQ(run.exitCode, 1) << shown(run);
            // A refusal prints two lines: the general error with the path, then the path with the
            // reason, which ties each row to its own check and not to some other failure.
            EXPECT_TRUE(printedLine(run.out, QStringLiteral("Error while reading config file %1").arg(at))) << shown(run);
            EXPECT_TRUE(printedLine(run.out, at + QLatin1Char(' ') + QLatin1String(r.refusal))) << shown(run);
            EXPECT_FALSE(run.out.contains("PollingIntervalInMinutes")) << shown(run);
        } else {
            EXPECT_EQ(run.exitCode, 0) << shown(run);
            EXPECT_TRUE(run.out.contains("Configuration settings imported successfully")) << shown(run);
            // The message alone would not prove the import, so the value is read back from the
            // simulated controller.
            EXPECT_EQ(simResource(*sim, "/redfish/v1/systems/1/talvvek/")["PollingIntervalInMinutes"].asInt(), 77);
        }
    }
}

// Runs a harmless command with each kind of file at the lock's name: the installer's lock has to
// stop it with exit code 1, while a hard link has to be ignored with exit code 0 and a note in the
// log.
TEST_F(AdministratorFilesTest, AHardLinkAtTheInstallerLockBlocksNoCommand)
{
    const QString lock = root->path(QStringLiteral("/tmp/installer.lock"));
    struct Row
    {
        const char *what;
        std::function<void()> plant;
        int exitCode;
        const char *logged;
    };
    const Row rows[] = {
        {"the installer's own lock", [&] { root->writeFile(QStringLiteral("/tmp/installer.lock"), "", 0644); }, 1,
         "VEK installation is in progress, please retry the command later"},
        {"a user's hard link to root's file",
         [&] {
             ASSERT_EQ(::link(QFile::encodeName(secret).constData(), QFile::encodeName(lock).constData()), 0);
         },
         0, "the file has 2 names, so it is not the installer's lock"},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.what);
        // The rows share one name, and link() fails when the name exists. Removing a hard link
        // takes away just that name, so root's file stays.
        QFile::remove(lock);
        r.plant();
        const AgentTestRoot::Run run = root->run({QStringLiteral("-version")});
        ASSERT_TRUE(run.finished);
        EXPECT_EQ(run.exitCode, r.exitCode) << shown(run);
        // The message has to appear exactly when the command is refused, so this one check serves
        // both rows.
        EXPECT_EQ(run.out.contains("VEK installation is in progress"), r.exitCode == 1) << shown(run);
        // Spaces and line breaks are taken out of both texts, so a log entry broken over several
        // lines still matches.
        EXPECT_TRUE(root->logText(QStringLiteral("vek")).simplified().remove(QLatin1Char(' ')).contains(
            QString::fromLatin1(r.logged).remove(QLatin1Char(' '))))
            << shown(run);
    }
    // The lock's name led to root's file during the last run, so this shows that the command did
    // not write to it or empty it.
    EXPECT_EQ(root->readFile(QStringLiteral("/secret/root-only")), "keep");
}

}  // namespace
