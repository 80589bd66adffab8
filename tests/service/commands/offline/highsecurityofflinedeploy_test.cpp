// The offline high-security deploy against the testbed's mount listing, a USB directory and a
// boot-medium tree under the test root: the install-set item rules, the copy from "packages"
// or its fallback into a staging directory made afresh for every run, the deploy in document
// order through CInstall (an unsigned firmware never runs) with one console line per listed
// component and success only when all were deployed, the waits on the virtual clock with
// their cap, every failure before the components only logged with result 1, and the
// factory's row.
#include "highsecurityofflinedeploycommandexecutor.h"

#include "standintest.h"

#ifdef VEK_TESTBED

#include "clock.h"
#include "commandexecutorfactory.h"
#include "commandindex.h"
#include "consolecapture.h"
#include "executortest.h"
#include "globals.h"
#include "logentries.h"
#include "globals.h"
#include "logger.h"
#include "standinenvironment.h"
#include "systempath.h"
#include "zipwriter.h"

#include <QDir>
#include <QFileInfo>

#include <functional>
#include <stdexcept>

#include <sys/stat.h>
#include <unistd.h>

#include "cryptotestroot.h"
#include "signingkeys.h"

namespace {

using Executor = CHighSecurityOfflineDeployCommandExecutor;

// A local user: an existing unprivileged account.
constexpr uid_t kLocalUser = 65534;

// What a refused run must leave unchanged on a path. The defaults also stand for a path that does
// not exist, so a missing path compares equal to another missing one.
struct FileState
{
    uid_t owner = 0;
    mode_t mode = 0;
    bool link = false;
    bool operator==(const FileState &other) const
    {
        return owner == other.owner && mode == other.mode && link == other.link;
    }
};

// Uses lstat, so a link is described itself and not the directory it leads to; with stat the rows
// that plant a link could not be told from those that plant a directory.
FileState stateOf(const QString &path)
{
    struct stat st;
    FileState state;
    if (::lstat(QFile::encodeName(path).constData(), &st) == 0) {
        state.owner = st.st_uid;
        // Drops the file type but keeps the sticky bit with the permissions, so a shared directory
        // reads as 01777 and not as 0777.
        state.mode = st.st_mode & 07777;
        state.link = S_ISLNK(st.st_mode);
    }
    return state;
}

// Each test puts components on the boot medium and an install set on the USB directory, then calls
// run(), which leaves the printed text in console. The log and the clock's list of sleeps grow
// over the whole test, so a test with several runs notes their sizes before a run and looks at
// what came after.
class HighSecurityOfflineDeployTest : public StandInTest
{
protected:
    void SetUp() override
    {
        StandInTest::SetUp();
        // The waits of the install set then pass on the virtual clock, and a wait of an hour costs
        // the test no time.
        CClock::install(&clock);
        root->mkdir(QStringLiteral("/media/usb0"));
        root->mkdir(QStringLiteral("/mnt/boot/packages"));
        // The shared temporary directory as a host has it.
        root->mkdir(QStringLiteral("/var/tmp"));
        ::chmod(QFile::encodeName(root->path(QStringLiteral("/var/tmp"))).constData(), 01777);
        usbMounted(true);
    }
    void TearDown() override
    {
        // The installed pointer leads to a member of this fixture, so it is withdrawn before the
        // fixture is destroyed.
        CClock::install(nullptr);
        StandInTest::TearDown();
    }
    // Both listings hold the fixed disk on /boot, so "no USB mount" is tested against a table that
    // is not empty. The USB line names the real path under the test root and is told apart by its
    // "usb" option.
    void usbMounted(bool mounted)
    {
        fixture(QStringLiteral("mtab"), mounted ? QStringLiteral("/dev/sda1 on /boot type ext4 (rw)\n/dev/sdb1 on %1 type vfat (rw,usb)\n")
                                                      .arg(root->path(QStringLiteral("/media/usb0")))
                                                      .toUtf8()
                                                : QByteArray("/dev/sda1 on /boot type ext4 (rw)\n"));
    }
    // Writes to the directory whether or not the mount table lists it; usbMounted() alone decides
    // if the command can find it.
    void installSet(const QByteArray &json) { root->writeFile(QStringLiteral("/media/usb0/installset.json"), json); }
    // The wait is pasted into the JSON as it stands: 40 becomes a number and "\"30\"" a string.
    // File name and parameters are not escaped, so they must not hold quotes or backslashes.
    static QByteArray item(const char *fileName, const char *parameters = "", const char *wait = "0")
    {
        return QByteArray(R"({"UpdatableBy":["RuntimeAgent"],"Command":"ApplyUpdate","Filename":")") + fileName
               + R"(","ExecutionParameters":")" + parameters + R"(","WaitTimeSeconds":)" + wait + "}";
    }
    static QByteArray sequence(const QList<QByteArray> &items) { return "{\"Sequence\":[" + items.toVector().toList().join(',') + "]}"; }
    // Every run gets a new executor, so nothing but the files under the test root, the log and the
    // clock carries over. The start value -1 differs from both results the tests expect, 0 and 1.
    int run(bool offline = true)
    {
        Executor executor(false, false, nullptr, offline);
        int result = -1;
        console = withConsole(QByteArray(), [&] { result = executor.execute(); });
        return result;
    }
    QString staging() const { return sysPath(Executor::STAGING_DIRECTORY); }
    // Parses the log from its beginning each time, so messages of earlier runs in the same test
    // are included.
    QStringList messages(int level) const
    {
        QStringList found;
        for (const LogEntry &entry : parseLogEntries(log->text()))
            if (entry.level == level)
                found.append(entry.message);
        return found;
    }
    // The waits of 10 s and more since the `from`th sleep (the tools' short retries left out).
    QList<int> longWaits(int from) const
    {
        // The argument is an index into the list of sleeps and not a time; a caller passes the
        // list's size from before the run to see that run's waits.
        QList<int> waits;
        for (int ms : clock.sleeps().mid(from))
            if (ms >= 10000)
                waits.append(ms);
        return waits;
    }
    QStringList deployLines() const { return messages(LogLevel::Info).filter(QStringLiteral("Deploying component (")); }

    // A directory of the local user's own at `rel`, with `mode`.
    void usersDirectory(const QString &rel, mode_t mode) const
    {
        // Made by the test's own account first and then given away, which needs root rights. The
        // mode is set by chmod because the one given at creation would be cut by the umask.
        root->mkdir(rel);
        const QByteArray path = QFile::encodeName(root->path(rel));
        ASSERT_EQ(::chown(path.constData(), kLocalUser, kLocalUser), 0);
        ASSERT_EQ(::chmod(path.constData(), mode), 0);
    }
    void usersLink(const QString &target, const QString &rel) const
    {
        const QByteArray path = QFile::encodeName(root->path(rel));
        ASSERT_EQ(::symlink(QFile::encodeName(target).constData(), path.constData()), 0);
        // lchown changes the link's own owner; chown would follow it and change the target
        // instead.
        ASSERT_EQ(::lchown(path.constData(), kLocalUser, kLocalUser), 0);
    }

    CVirtualClock clock;
    std::string console;
};

}  // namespace

// Each row plants one unsuitable layout, and the run must refuse it with that row's reason,
// leaving the directories, their files, owners and modes as they were. The last part runs the same
// install set without any planted layout, which shows that the refusals came from the directories
// alone.
TEST_F(HighSecurityOfflineDeployTest, ALocalUsersStagingDirectoryIsRefusedBeforeAnythingIsCopied)
{
    root->writeFile(QStringLiteral("/mnt/boot/packages/a.bin"), "component");
    installSet(sequence({item("a.bin")}));
    const QString vek = root->path(QStringLiteral("/var/tmp/vek"));
    const QString user = root->path(QStringLiteral("/home/user"));
    // The reason is the middle part of the printed sentence; the staging path in front of it is
    // the same for all rows, even where the fault lies a level higher.
    struct Row
    {
        const char *what;
        std::function<void()> plant;
        QString reason;
    };
    // The message gives the account's name beside its number, so the rows rely on the host calling
    // uid 65534 "nobody".
    const QString owner = QStringLiteral("nobody (uid 65534)");
    // Three levels are covered: /var/tmp, vek below it and the staging directory itself. In the
    // first row both lower levels belong to the user and the reason names vek, so the upper one is
    // judged first. Mode 0777 and mode 01777 on vek give different reasons, because the sticky bit
    // marks a directory meant for sharing. /var/tmp itself may be 01777, as the last run shows,
    // but must belong to root.
    const Row rows[] = {
        {"the upper level is the user's",
         [&] { usersDirectory(QStringLiteral("/var/tmp/vek"), 0700); usersDirectory(QStringLiteral("/var/tmp/vek/stagingdirectory"), 0777); },
         vek + QStringLiteral(" is owned by ") + owner + QStringLiteral(", not by root")},
        {"the upper level is open to all",
         [&] { root->mkdir(QStringLiteral("/var/tmp/vek/stagingdirectory")); ::chmod(QFile::encodeName(vek).constData(), 0777); },
         vek + QStringLiteral(" is writable by group or others")},
        {"the upper level is shared",
         [&] { root->mkdir(QStringLiteral("/var/tmp/vek/stagingdirectory")); ::chmod(QFile::encodeName(vek).constData(), 01777); },
         vek + QStringLiteral(" is a directory shared with other users")},
        {"the upper level is a link",
         [&] { usersDirectory(QStringLiteral("/home/user/stagingdirectory"), 0777); usersLink(user, QStringLiteral("/var/tmp/vek")); },
         vek + QStringLiteral(" is a link (owned by ") + owner + QLatin1Char(')')},
        {"the staging directory is the user's",
         [&] { root->mkdir(QStringLiteral("/var/tmp/vek")); usersDirectory(QStringLiteral("/var/tmp/vek/stagingdirectory"), 0777); },
         staging() + QStringLiteral(" is owned by ") + owner + QStringLiteral(", not by root")},
        {"the staging directory is open to all",
         [&] { root->mkdir(QStringLiteral("/var/tmp/vek/stagingdirectory")); ::chmod(QFile::encodeName(staging()).constData(), 0777); },
         staging() + QStringLiteral(" is writable by group or others")},
        {"the staging directory is a link",
         [&] { root->mkdir(QStringLiteral("/var/tmp/vek")); usersDirectory(QStringLiteral("/home/user"), 0777); usersLink(user, QStringLiteral("/var/tmp/vek/stagingdirectory")); },
         staging() + QStringLiteral(" is a link (owned by ") + owner + QLatin1Char(')')},
        {"the shared directory is the user's",
         [&] { ASSERT_EQ(::chown(QFile::encodeName(root->path(QStringLiteral("/var/tmp"))).constData(), kLocalUser, kLocalUser), 0); },
         root->path(QStringLiteral("/var/tmp")) + QStringLiteral(" is owned by ") + owner + QStringLiteral(", not by root")},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.what);
        r.plant();
        // The user's own file in whatever the user made.
        QStringList planted;
        // Links are left out so that the file is written once, in the real directory. Rows where
        // root owns an open directory plant no file; for them the comparison of owner and mode has
        // to do.
        for (const QString &dir : {staging(), user + QStringLiteral("/stagingdirectory"), user}) {
            if (QFileInfo(dir).isDir() && !QFileInfo(dir).isSymLink() && stateOf(dir).owner == kLocalUser) {
                // writeFile takes a path relative to the test root, so the root's own path is cut
                // off the front.
                root->writeFile(dir.mid(root->path().size()) + QStringLiteral("/mine"), "the user's");
                planted << dir;
            }
        }
        // What the user made keeps its owner and mode (a level of root's own may become 0700).
        QStringList users;
        // Takes the paths that belong to the user or are writable by group or others. A link
        // counts through its owner, and a path that does not exist has owner 0 and mode 0 and
        // drops out.
        for (const QString &path : {vek, staging(), user, user + QStringLiteral("/stagingdirectory")})
            if (stateOf(path).owner == kLocalUser || stateOf(path).mode & 0022)
                users << path;
        QList<FileState> before;
        for (const QString &path : users)
            before << stateOf(path);
        // The count is compared after the run: a refusal must not go through any wait.
        const int sleeps = clock.sleeps().size();

        EXPECT_EQ(run(), 1);
        // The whole printed text is compared, so a component line beside the refusal would fail
        // the test.
        EXPECT_EQ(console, (QStringLiteral("The staging directory %1 cannot be used: %2; nothing in it is touched\n")
                                .arg(staging(), r.reason))
                               .toStdString());
        // The log carries the same sentence; trimmed() takes off the newline that ends it on the
        // console.
        EXPECT_TRUE(messages(LogLevel::Error).contains(QString::fromStdString(console).trimmed()));
        for (const QString &dir : planted) {
            EXPECT_EQ(root->readFile(dir.mid(root->path().size()) + QStringLiteral("/mine")), "the user's") << dir.toStdString();
            // The component is on the medium and in the install set, so its absence here shows
            // that the refusal came before the copy.
            EXPECT_FALSE(QFileInfo::exists(dir + QStringLiteral("/a.bin"))) << dir.toStdString();
        }
        QList<FileState> after;
        for (const QString &path : users)
            after << stateOf(path);
        EXPECT_TRUE(before == after) << "no owner or mode changed";
        EXPECT_TRUE(deployLines().isEmpty());
        EXPECT_EQ(clock.sleeps().size(), sleeps);

        // Back to a host without the planted directories.
        ::unlink(QFile::encodeName(staging()).constData());
        // The unlink above removes the path when it is a link and fails without effect on a real
        // directory, which is then removed here. The inner path goes first, while vek still leads
        // to it.
        QDir(staging()).removeRecursively();
        ::unlink(QFile::encodeName(vek).constData());
        QDir(vek).removeRecursively();
        QDir(user).removeRecursively();
        ::chown(QFile::encodeName(root->path(QStringLiteral("/var/tmp"))).constData(), 0, 0);
    }
    // Without them the same run makes both levels root's alone.
    EXPECT_EQ(run(), 1);
    // Result 1 comes from a.bin being a plain file that cannot be deployed. The line proves that
    // this time the directory was accepted and the component was copied and tried.
    EXPECT_EQ(deployLines(), QStringList({QStringLiteral("Deploying component (a.bin) with parameters ()")}));
    EXPECT_EQ(QDir(staging()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot), QStringList())
        << "the deployment removed its own copy";
    // Both levels are created by this run, and neither gives the group or others any right.
    EXPECT_EQ(stateOf(vek).mode, mode_t(0700));
    EXPECT_EQ(stateOf(staging()).mode, mode_t(0700));
    EXPECT_EQ(stateOf(staging()).owner, ::geteuid());
}

// Mode 0755 under root's ownership is accepted, since nobody else can write there, and then
// tightened to 0700. This is the counterpart to the layouts refused in the test before.
TEST_F(HighSecurityOfflineDeployTest, ARootOwnedStagingDirectoryIsMadePrivateAndEmptied)
{
    // The leftovers cover a nested directory, a hidden file, an old file with the component's own
    // name and a link, each of which a simple listing or removal could miss or treat wrongly.
    root->mkdir(QStringLiteral("/var/tmp/vek/stagingdirectory/old/deeper"));
    root->writeFile(QStringLiteral("/var/tmp/vek/stagingdirectory/.hidden"), "h");
    root->writeFile(QStringLiteral("/var/tmp/vek/stagingdirectory/old/deeper/a.bin"), "old");
    root->writeFile(QStringLiteral("/elsewhere/keep"), "keep");
    // The link leads out of the staging directory; emptying that followed it would delete the file
    // in /elsewhere.
    ASSERT_EQ(::symlink(QFile::encodeName(root->path(QStringLiteral("/elsewhere"))).constData(),
                        QFile::encodeName(staging() + QStringLiteral("/tolink")).constData()),
              0);
    ::chmod(QFile::encodeName(root->path(QStringLiteral("/var/tmp/vek"))).constData(), 0755);
    ::chmod(QFile::encodeName(staging()).constData(), 0755);
    root->writeFile(QStringLiteral("/mnt/boot/packages/a.bin"), "component");
    installSet(sequence({item("a.bin")}));
    EXPECT_EQ(run(), 1);
    // What an earlier run left went before the copy; the deployment then removed its own copy.
    EXPECT_EQ(QDir(staging()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot), QStringList());
    // The copy from the medium arrived after the emptying, otherwise a.bin would have been
    // reported as not found.
    EXPECT_EQ(deployLines(), QStringList({QStringLiteral("Deploying component (a.bin) with parameters ()")}));
    EXPECT_EQ(root->readFile(QStringLiteral("/elsewhere/keep")), "keep") << "a link inside is removed as a link";
    EXPECT_EQ(stateOf(root->path(QStringLiteral("/var/tmp/vek"))).mode, mode_t(0700));
    EXPECT_EQ(stateOf(staging()).mode, mode_t(0700));
}

TEST_F(HighSecurityOfflineDeployTest, ALocalUsersSwapsDuringTheDeploymentReachNothing)
{
    // A software bundle whose maker signature is checked by the agent ("--no-sig-check"), then
    // a signed firmware program. While the agent asks the package tool about the bundle (after
    // its signature check, before its installation), a local user tries to put its own bytes
    // in the place of both.
    ASSERT_TRUE(CryptoTestRoot::loadHostLibrary(*root));
    static const TestKeyPair key;
    // The public half of the key goes where the signature check under the test root looks for it,
    // so what the same key signs below is accepted.
    root->writeFile(QStringLiteral("/opt/vek/data/resources/NEWVELM5.pem"), key.publicPem(true));
    root->mkdir(QStringLiteral("/opt/vek/tmp"));
    // Takes both globals before they are changed and puts them back when the test is left, also by
    // a failed ASSERT. It therefore has to be created ahead of the assignments that follow.
    struct Restore
    {
        QDir logs;
        QDir temp;
        ~Restore()
        {
            g_logDirectory = logs;
            g_tempDirectory = temp;
        }
    } restore{g_logDirectory, g_tempDirectory};
    g_logDirectory = QDir(root->path(QStringLiteral("/opt/vek/tmp")));
    g_tempDirectory = QDir(root->path(QStringLiteral("/opt/vek/tmp")));
    const StandInEnvironment tools(root->path());
    QFile programFile(QStringLiteral(VEK_COMPONENT_PROGRAM));
    ASSERT_TRUE(programFile.open(QIODevice::ReadOnly));
    // The real test program's bytes are needed because this firmware is meant to run and to record
    // its run.
    const QByteArray program = programFile.readAll();
    const QByteArray depot = zipBytes({{"index.xml", "the medium's depot"}});
    fixture(QStringLiteral("esxcli_depots"), "tool_2.0.zip\n");
    // The signature lies beside its payload under the payload's name with ".compsig" added, here
    // tool_2.0.zip and tool_2.0.zip.compsig. The firmware archive follows the same pattern.
    writeZip(root->path(QStringLiteral("/mnt/boot/packages/Bundle_1.0.zip")),
             {{"tool_2.0.zip", depot}, {"tool_2.0.zip.compsig", TestSigning::signFile(key, depot)}});
    writeZip(root->path(QStringLiteral("/mnt/boot/packages/Fw_1.0.zip")),
             {{"fw_1.0.vmexe64", program}, {"fw_1.0.vmexe64.compsig", TestSigning::signFile(key, program)}});
    // The bundle comes first: the hook runs during its deployment, when the firmware archive is
    // already in the staging directory and still waits for its turn.
    installSet(sequence({item("Bundle_1.0.zip", "--no-sig-check"), item("Fw_1.0.zip")}));

    // The user's own bytes, and a way through the test root as a host's "/" has.
    ::chmod(QFile::encodeName(root->path()).constData(), 0755);
    usersDirectory(QStringLiteral("/home/user"), 0755);
    root->writeFile(QStringLiteral("/home/user/evil.zip"), "the user's bytes");
    ::chown(QFile::encodeName(root->path(QStringLiteral("/home/user/evil.zip"))).constData(), kLocalUser, kLocalUser);
    // Each line tries one way as the unprivileged user: overwriting the unpacked depot, moving its
    // directory away, building a new one, overwriting, linking and reading the firmware archive.
    // The last line writes to the user's own home and must succeed; without it a setpriv that
    // fails outright would look like a staging directory that held. The closing exit 0 keeps
    // failed attempts from becoming the hook's own result.
    fixture(QStringLiteral("esxcli_before_query"),
            "#!/bin/sh\n"
            "s=\"$VEK_TEST_ROOT/var/tmp/vek/stagingdirectory\"\n"
            "u=\"$VEK_TEST_ROOT/home/user\"\n"
            "as_user() { setpriv --reuid=65534 --regid=65534 --clear-groups \"$@\" 2>/dev/null; }\n"
            "as_user cp \"$u/evil.zip\" \"$s/Bundle_1.0/tool_2.0.zip\" && echo bundle replaced\n"
            "as_user mv \"$s/Bundle_1.0\" \"$s/old\" && echo bundle directory moved\n"
            "as_user mkdir \"$s/Bundle_1.0\" && as_user cp \"$u/evil.zip\" \"$s/Bundle_1.0/tool_2.0.zip\" "
            "&& echo bundle directory replaced\n"
            "as_user cp \"$u/evil.zip\" \"$s/Fw_1.0.zip\" && echo firmware replaced\n"
            "as_user ln -sf \"$u/evil.zip\" \"$s/Fw_1.0.zip\" && echo firmware linked\n"
            "as_user cat \"$s/Fw_1.0.zip\" >/dev/null && echo firmware read\n"
            "as_user touch \"$u/ran\" && echo the user acted\n"
            "exit 0\n");
    ::chmod(QFile::encodeName(root->path(QStringLiteral("/testbed/esxcli_before_query"))).constData(), 0755);

    // The console and the logged errors are added to the failure text, since the result alone does
    // not tell which component failed.
    EXPECT_EQ(run(), 0) << console << messages(LogLevel::Error).join('\n').toStdString();
    EXPECT_EQ(console, "Component Bundle_1.0.zip deployed (Success)\nComponent Fw_1.0.zip deployed (Success)\n");
    EXPECT_TRUE(root->exists(QStringLiteral("/home/user/ran"))) << "the hook ran as the user";
    // The installed bytes are compared with the depot made above, so a swap that went through
    // would show here even though the run reports success.
    EXPECT_EQ(root->readFile(QStringLiteral("/testbed/esxcli_installed.1")), depot) << "the package tool got the medium's bytes";
    // A second numbered file would mean a second installation.
    EXPECT_FALSE(root->exists(QStringLiteral("/testbed/esxcli_installed.2")));
    const QStringList runs = QString::fromUtf8(root->readFile(QStringLiteral("/testbed/component.log"))).split('\n', Qt::SkipEmptyParts);
    ASSERT_EQ(runs.size(), 1) << "the medium's firmware program ran";
    // The working directory shows that the program ran from its unpacked folder in the staging
    // directory. The space at the end closes the name, so a folder such as Fw_1.0x would not
    // match.
    EXPECT_TRUE(runs.first().contains(QStringLiteral(" cwd=") + staging() + QStringLiteral("/Fw_1.0 "))) << runs.first().toStdString();
}

// Feeds single items to the parser without a medium or a run. A refused item is dropped without an
// error, so the number of entries is the result.
TEST_F(HighSecurityOfflineDeployTest, InstallSetItemRules)
{
    // File name and wait are compared only for items that are taken; in the other rows they are
    // fillers.
    struct Case
    {
        const char *item;
        bool taken;
        const char *fileName;
        int wait;
    };
    // UpdatableBy must be an array whose single entry is the agent, and the values are compared
    // without regard to letter case. Command, Filename and ExecutionParameters must all be
    // present, though empty parameters are fine. A number as file name is read as text, so 7 gives
    // "7". A wait may be a number or a string of digits; "30s" and "1e9" count as 0, while -5 is
    // passed on unchanged.
    const Case cases[] = {
        {R"({"UpdatableBy":["runtimeagent"],"Command":"applyupdate","Filename":"a.bin","ExecutionParameters":"-s"})", true, "a.bin", 0},
        {R"({"UpdatableBy":["RuntimeAgent","Other"],"Command":"ApplyUpdate","Filename":"a.bin","ExecutionParameters":""})", false, "", 0},
        {R"({"UpdatableBy":"RuntimeAgent","Command":"ApplyUpdate","Filename":"a.bin","ExecutionParameters":""})", false, "", 0},
        {R"({"UpdatableBy":["Other"],"Command":"ApplyUpdate","Filename":"a.bin","ExecutionParameters":""})", false, "", 0},
        {R"({"UpdatableBy":["RuntimeAgent"],"Filename":"a.bin","ExecutionParameters":""})", false, "", 0},
        {R"({"UpdatableBy":["RuntimeAgent"],"Command":"Install","Filename":"a.bin","ExecutionParameters":""})", false, "", 0},
        {R"({"UpdatableBy":["RuntimeAgent"],"Command":"ApplyUpdate","Filename":"a.bin"})", false, "", 0},
        {R"({"UpdatableBy":["RuntimeAgent"],"Command":"ApplyUpdate","ExecutionParameters":""})", false, "", 0},
        {R"({"UpdatableBy":["RuntimeAgent"],"Command":"ApplyUpdate","Filename":7,"ExecutionParameters":""})", true, "7", 0},
        // WaitTimeSeconds forms.
        {R"({"UpdatableBy":["RuntimeAgent"],"Command":"ApplyUpdate","Filename":"w","ExecutionParameters":"","WaitTimeSeconds":30})", true, "w", 30},
        {R"({"UpdatableBy":["RuntimeAgent"],"Command":"ApplyUpdate","Filename":"w","ExecutionParameters":"","WaitTimeSeconds":"30"})", true, "w", 30},
        {R"({"UpdatableBy":["RuntimeAgent"],"Command":"ApplyUpdate","Filename":"w","ExecutionParameters":"","WaitTimeSeconds":"30s"})", true, "w", 0},
        {R"({"UpdatableBy":["RuntimeAgent"],"Command":"ApplyUpdate","Filename":"w","ExecutionParameters":"","WaitTimeSeconds":"1e9"})", true, "w", 0},
        {R"({"UpdatableBy":["RuntimeAgent"],"Command":"ApplyUpdate","Filename":"w","ExecutionParameters":"","WaitTimeSeconds":-5})", true, "w", -5},
        {R"({"UpdatableBy":["RuntimeAgent"],"Command":"ApplyUpdate","Filename":"w","ExecutionParameters":""})", true, "w", 0},
        // Names from the medium are plain file names without wildcards.
        {R"({"UpdatableBy":["RuntimeAgent"],"Command":"ApplyUpdate","Filename":"*","ExecutionParameters":""})", false, "", 0},
        {R"({"UpdatableBy":["RuntimeAgent"],"Command":"ApplyUpdate","Filename":"../x","ExecutionParameters":""})", false, "", 0},
        {R"({"UpdatableBy":["RuntimeAgent"],"Command":"ApplyUpdate","Filename":"fw[1]?.bin","ExecutionParameters":""})", false, "", 0},
        {R"({"UpdatableBy":["RuntimeAgent"],"Command":"ApplyUpdate","Filename":"-rf","ExecutionParameters":""})", false, "", 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.item);
        QList<Executor::InstallSetEntry> entries;
        Executor::parseInstallSetText(QStringLiteral("{\"Sequence\":[%1]}").arg(QLatin1String(c.item)), entries);
        // An ASSERT, because first() below must not be called on an empty list.
        ASSERT_EQ(entries.size(), c.taken ? 1 : 0);
        if (c.taken) {
            EXPECT_EQ(entries.first().fileName, QLatin1String(c.fileName));
            EXPECT_EQ(entries.first().waitTimeSeconds, c.wait);
        }
    }
    // Documents without a sequence of objects.
    for (const char *text : {"", "[]", R"({"Sequence":{}})", R"({"Sequence":"x"})", R"({"Sequence":[]})", "{\"Seq"}) {
        // The texts run from an empty one over wrong types for the document and for Sequence to
        // JSON cut off in the middle. Each must end with an empty list.
        QList<Executor::InstallSetEntry> entries;
        Executor::parseInstallSetText(QLatin1String(text), entries);
        EXPECT_TRUE(entries.isEmpty()) << text;
    }
}

TEST_F(HighSecurityOfflineDeployTest, OutsideTheDeploymentImageOnlyLogs)
{
    // The install set and the mount are in order, so the offline flag is the single cause of the
    // refusal.
    installSet(sequence({item("a.bin")}));
    EXPECT_EQ(run(false), 1);
    // The refusal goes to the log and not to the console.
    EXPECT_EQ(console, std::string());
    EXPECT_EQ(messages(LogLevel::Info),
              QStringList({QStringLiteral("This command is not supported; it is supported only in offline mode")}));
    EXPECT_FALSE(QFileInfo::exists(staging()));
}

// The document lists third, missing, upper and first, which is neither the order of the names nor
// that of their creation, so the expected lines can only follow the document. The second pass
// starts with the staging directory the first one left.
TEST_F(HighSecurityOfflineDeployTest, ComponentsRunInOrderAndASecondRunDeploysAgain)
{
    root->writeFile(QStringLiteral("/mnt/boot/packages/first.bin"), "one");
    root->writeFile(QStringLiteral("/mnt/boot/packages/third.bin"), "three");
    root->writeFile(QStringLiteral("/mnt/boot/packages/UPPER.BIN"), "upper");
    // This file lies in the fallback directory, which is not consulted as long as "packages"
    // exists, even for a name that "packages" lacks.
    root->writeFile(QStringLiteral("/mnt/boot/talv/swpackages/missing.bin"), "fallback is not used");
    // The wait of 30 is given as a string and must work like a number. The wait of 40 belongs to a
    // component that is not found.
    installSet(sequence({item("third.bin", "a  b", "\"30\""), item("missing.bin", "", "40"), item("upper.bin"),
                         item("first.bin", "-s", "0")}));
    for (int pass = 0; pass < 2; ++pass) {
        SCOPED_TRACE(pass);
        // Log and sleeps go on growing over both passes, so each pass is judged from these marks
        // on.
        const int before = deployLines().size();
        const int sleepsBefore = clock.sleeps().size();
        EXPECT_EQ(run(), 1) << "two listed components were not deployed";
        // One line per listed component, in order; neither of the two plain files is a
        // component that CInstall deploys.
        EXPECT_EQ(console, "Component third.bin was not deployed (96)\n"
                           "Component missing.bin was not deployed (not found on the boot medium)\n"
                           "Component upper.bin was not deployed (not found on the boot medium)\n"
                           "Component first.bin was not deployed (96)\n");
        // The two spaces in "a  b" arrive unchanged, and the components that were not found get no
        // such line.
        EXPECT_EQ(deployLines().mid(before),
                  QStringList({QStringLiteral("Deploying component (third.bin) with parameters (a  b)"),
                               QStringLiteral("Deploying component (first.bin) with parameters (-s)")}));
        const QStringList errors = messages(LogLevel::Error);
        EXPECT_TRUE(errors.contains(QStringLiteral("Component missing.bin do not exist in the staging directory")));
        EXPECT_TRUE(errors.contains(QStringLiteral("Component upper.bin do not exist in the staging directory")));
        // A name without a match on the medium is reported as a missing component, not as a failed
        // copy.
        EXPECT_TRUE(errors.filter(QStringLiteral("Unable to copy folder")).isEmpty());
        // The 30 s follow third.bin although it ended with 96: the wait depends on the attempt and
        // not on its success. The 40 s of missing.bin are skipped, and first.bin asks for none.
        EXPECT_EQ(longWaits(sleepsBefore), QList<int>({30000})) << "only a deployed entry waits";
    }
    EXPECT_TRUE(messages(LogLevel::Info).contains(QStringLiteral("Floppy mounted at ") + root->path(QStringLiteral("/media/usb0"))));
    // Neither the group's read bit nor the others' write bit may be set.
    EXPECT_EQ(QFileInfo(staging()).permissions() & (QFile::ReadGroup | QFile::WriteOther), QFile::Permissions());
    // "upper.bin" fetched the file UPPER.BIN from the medium, but the check for the component
    // compares the exact name. It is therefore reported as not found, and its copy stays behind.
    EXPECT_TRUE(QFileInfo::exists(staging() + QStringLiteral("/UPPER.BIN"))) << "patterns ignore letter case";
}

TEST_F(HighSecurityOfflineDeployTest, SuccessOnlyWhenEveryListedComponentWasDeployed)
{
    // Software bundles that the testbed's esxcli installs.
    const StandInEnvironment tools(root->path());
    fixture(QStringLiteral("esxcli_depots"), "depot.zip\n");
    root->mkdir(QStringLiteral("/opt/vek/tmp/logs"));
    // Put back by hand after the loop. No ASSERT may stand in between, as its early return would
    // leave the global pointing into this test's root.
    const QDir savedLogs = g_logDirectory;
    g_logDirectory = QDir(root->path(QStringLiteral("/opt/vek/tmp")));
    writeZip(root->path(QStringLiteral("/mnt/boot/packages/tool_2.0.zip")), {{"depot.zip", "depot bytes"}});
    writeZip(root->path(QStringLiteral("/mnt/boot/packages/other_1.0.zip")), {{"depot.zip", "other bytes"}});
    // Has the name of an archive but no archive's content, so it is found and copied and then
    // refused with 96.
    root->writeFile(QStringLiteral("/mnt/boot/packages/plain_1.0.zip"), "no archive");
    struct Case
    {
        const char *what;
        QList<QByteArray> items;
        int result;
        std::string console;
    };
    // The third case shows that a refused component does not stop the ones behind it:
    // other_1.0.zip is still deployed, yet the result is 1. The first and the last case give 0
    // because all their lines end in success.
    const Case cases[] = {
        {"all deployed", {item("tool_2.0.zip"), item("other_1.0.zip")}, 0,
         "Component tool_2.0.zip deployed (Success)\nComponent other_1.0.zip deployed (Success)\n"},
        {"one missing", {item("tool_2.0.zip"), item("gone_1.0.zip")}, 1,
         "Component tool_2.0.zip deployed (Success)\n"
         "Component gone_1.0.zip was not deployed (not found on the boot medium)\n"},
        {"one refused", {item("plain_1.0.zip"), item("other_1.0.zip")}, 1,
         "Component plain_1.0.zip was not deployed (96)\nComponent other_1.0.zip deployed (Success)\n"},
        // Each listing of a file gets its own copy: the first deployment used its copy up.
        {"one listed twice", {item("tool_2.0.zip"), item("other_1.0.zip"), item("tool_2.0.zip")}, 0,
         "Component tool_2.0.zip deployed (Success)\nComponent other_1.0.zip deployed (Success)\n"
         "Component tool_2.0.zip deployed (Success)\n"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // Replaces the install set of the case before, while the medium's packages stay the same
        // for all cases.
        installSet(sequence(c.items));
        EXPECT_EQ(run(), c.result);
        EXPECT_EQ(console, c.console);
    }
    g_logDirectory = savedLogs;
    EXPECT_TRUE(messages(LogLevel::Info).contains(
        QStringLiteral("Deployment of component tool_2.0.zip ended with result 0 (Success)")));
}

// Number and message id must both speak for success. 0 with "UpdateFailed", 96 with "Success" and
// 0 with an empty id each fail, so neither value decides alone. A needed restart and a component
// that is already up to date count as deployed.
TEST_F(HighSecurityOfflineDeployTest, WhatCountsAsDeployed)
{
    struct Case
    {
        int result;
        const char *messageId;
        bool deployed;
    };
    const Case cases[] = {{0, "Success", true},          {1, "SystemResetRequired", true},
                          {2, "AlreadyUpToDate", true},  {0, "UpdateFailed", false},
                          {100, "InternalError", false}, {96, "Success", false},
                          {96, "", false},               {0, "", false},
                          {5, "UpdateCancelled", false}, {6, "UpdateDependencyFailure", false}};
    for (const Case &c : cases)
        EXPECT_EQ(Executor::isDeployed(c.result, QLatin1String(c.messageId)), c.deployed)
            << c.result << " " << c.messageId;
}

TEST_F(HighSecurityOfflineDeployTest, TheFallbackDirectoryServesOnlyWithoutPackages)
{
    // The fixture makes this directory for every test; it has to be gone altogether for the
    // fallback to be used.
    QDir(root->path(QStringLiteral("/mnt/boot/packages"))).removeRecursively();
    root->writeFile(QStringLiteral("/mnt/boot/talv/swpackages/fw.bin"), "fw");
    installSet(sequence({item("fw.bin", "x")}));
    EXPECT_EQ(run(), 1);
    // This line is logged for a component found in the staging directory, so it proves the copy
    // from the fallback. The result is 1 merely because fw.bin is a plain file.
    EXPECT_EQ(deployLines(), QStringList({QStringLiteral("Deploying component (fw.bin) with parameters (x)")}));
}

TEST_F(HighSecurityOfflineDeployTest, AnUnsignedFirmwareNeverRuns)
{
    // The script would leave a file under the test root if it were started, which makes a run
    // visible whatever the command reports.
    const QByteArray program = "#!/bin/sh\ntouch \"$VEK_TEST_ROOT/firmware-ran\"\n";
    // The archive holds the program without a ".compsig" file beside it.
    writeZip(root->path(QStringLiteral("/mnt/boot/packages/Fw_Update_1.0.zip")), {{"Fw_Update_1.0.vmexe64", program}});
    installSet(sequence({item("Fw_Update_1.0.zip", "-q")}));
    EXPECT_EQ(run(), 1);
    // The component got as far as its deployment, so the refusal comes from there and not from the
    // copy or the item rules.
    EXPECT_EQ(deployLines().size(), 1);
    EXPECT_FALSE(root->exists(QStringLiteral("/firmware-ran")));
    EXPECT_FALSE(messages(LogLevel::Error).filter(QStringLiteral("Deployment of component Fw_Update_1.0.zip ended")).isEmpty());
}

TEST_F(HighSecurityOfflineDeployTest, AnOptionTheInstallSetInjectsIsRefusedBeforeThePackageToolRuns)
{
    fixture(QStringLiteral("esxcli_depots"), "depot.zip\n");
    // The package tool's console logs go to the log directory.
    root->mkdir(QStringLiteral("/opt/vek/tmp"));
    g_logDirectory = QDir(root->path(QStringLiteral("/opt/vek/tmp")));
    // Runs on any way out of the test, so the global does not go on naming a folder under this
    // test's root.
    struct LogDirectoryReset
    {
        ~LogDirectoryReset() { g_logDirectory = QDir(QString()); }
    } reset;
    writeZip(root->path(QStringLiteral("/mnt/boot/packages/Bundle_1.0.zip")), {{"depot.zip", zipBytes({{"index.xml", "x"}})}});
    // One parameter string holds two options. The error names just -d/tmp/evil.zip, so the string
    // is split and each option judged by itself.
    installSet(sequence({item("Bundle_1.0.zip", "--maintenance-mode -d/tmp/evil.zip")}));
    EXPECT_EQ(run(), 1);
    // Other calls of the tool are allowed here; what must be absent is the call that applies a
    // component.
    EXPECT_TRUE(calls(QStringLiteral("esxcli")).filter(QStringLiteral("software component apply")).isEmpty());
    const QStringList errors = messages(LogLevel::Error);
    EXPECT_FALSE(errors.filter(QStringLiteral("The execution parameter [-d/tmp/evil.zip] is not an option the package "
                                              "tool may be given"))
                     .isEmpty())
        << errors.join('\n').toStdString();
    // The refused option becomes an ordinary failed deployment, with its result and message id in
    // the log.
    EXPECT_FALSE(errors.filter(QStringLiteral("Deployment of component Bundle_1.0.zip ended with result 96 "
                                              "(UpdateBadParameter)"))
                     .isEmpty())
        << errors.join('\n').toStdString();
}

TEST_F(HighSecurityOfflineDeployTest, AWaitIsCapped)
{
    root->writeFile(QStringLiteral("/mnt/boot/packages/a.bin"), "a");
    // A billion seconds would be 10^12 milliseconds, far beyond a 32-bit int, so the cap has to be
    // applied before the conversion.
    installSet(sequence({item("a.bin", "", "1000000000")}));
    EXPECT_EQ(run(), 1);
    // The cap of 3600 seconds gives one wait of 3600000 ms; the entry is still deployed and its
    // wait shortened, not dropped.
    EXPECT_EQ(longWaits(0), QList<int>({Executor::MAX_WAIT_SECONDS * 1000}));
    EXPECT_FALSE(messages(LogLevel::Warn).filter(QStringLiteral("is capped at 3600 seconds")).isEmpty());
}

// Three runs fail one step later each time: no mount, a mount without an install set, an install
// set without a usable item. None gets as far as the staging directory.
TEST_F(HighSecurityOfflineDeployTest, FailuresAreOnlyLogged)
{
    // No USB mount at all.
    usbMounted(false);
    // No install set has been written yet either, but the missing mount is reported first.
    EXPECT_EQ(run(), 1);
    EXPECT_TRUE(messages(LogLevel::Error).contains(QStringLiteral("Unable to detect floppy mount location")));
    // A USB mount without the install set.
    usbMounted(true);
    EXPECT_EQ(run(), 1);
    EXPECT_TRUE(messages(LogLevel::Error).contains(
        QStringLiteral("Could not find the installset.json file in all available mount paths")));
    // Every item skipped: the text is logged, cut to its cap.
    const QByteArray skipped = R"({"Sequence":[{"Command":"ApplyUpdate"}],"pad":")" + QByteArray(10000, 'p') + "\"}";
    installSet(skipped);
    EXPECT_EQ(run(), 1);
    const QStringList lines = messages(LogLevel::Error).filter(QStringLiteral("No component found in installset.json"));
    // The log covers all three runs, so the single line also shows that the first two did not get
    // this far.
    ASSERT_EQ(lines.size(), 1);
    EXPECT_TRUE(lines.first().contains(QStringLiteral("{\"Sequence\":[{\"Command\":\"ApplyUpdate\"}]")));
    // The allowance of 200 characters is for the message's own words around the logged text.
    EXPECT_LT(lines.first().size(), Executor::MAX_LOGGED_TEXT + 200);
    // Holds for the last run, since each run replaces the text in console.
    EXPECT_EQ(console, std::string());
    EXPECT_FALSE(QFileInfo::exists(staging())) << "nothing was copied";
}

TEST_F(HighSecurityOfflineDeployTest, FactoryBuildsItForDeployWithTheWordWhateverTheQueuedMode)
{
    // The flag is the last argument of the factory; both values must lead to the same executor.
    for (const bool queued : {false, true}) {
        CCommandExecutorFactory factory(fakeMetadataInterface(), nullptr, nullptr, false, true, false, queued);
        CCommandExecutorSharedPtr executor;
        // The word stands second, behind another parameter, so it has to be found at any place in
        // this list.
        ASSERT_TRUE(factory.createExecutor(CommandIndex::Deploy, makeParameters({"noautoverify", "OfflineHighSecurity"}),
                                           executor, false));
        // Gives null if the factory built another kind of executor for the deploy command; the
        // check that follows keeps the call below from using it.
        auto *offline = dynamic_cast<Executor *>(executor.data());
        ASSERT_NE(offline, nullptr) << queued;
        EXPECT_TRUE(offline->isCommandAllowed());
    }
}

#endif  // VEK_TESTBED
