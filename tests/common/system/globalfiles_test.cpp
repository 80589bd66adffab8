#include "global.h"
#include "globalsstage.h"
#include "logentries.h"
#include "standintest.h"
#include "zipwriter.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>

#include <functional>
#include <iterator>

#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

namespace {

// Whether one of `entries` holds `text`, white space ignored (a blank at a cut of a long
// entry is lost).
bool holds(const QList<LogEntry> &entries, const QString &text)
{
    const auto squash = [](QString s) { return s.remove(QRegularExpression(QStringLiteral("\\s"))); };
    for (const LogEntry &entry : entries)
        if (squash(entry.message).contains(squash(text)))
            return true;
    return false;
}

int modeOf(const QString &path)
{
    struct stat st;
    return ::lstat(QFile::encodeName(path).constData(), &st) == 0 ? int(st.st_mode & 0777) : -1;
}

// A local user: an existing unprivileged account.
constexpr uid_t kLocalUser = 65534;

void symlinkTo(const QString &target, const QString &link)
{
    ASSERT_EQ(::symlink(QFile::encodeName(target).constData(), QFile::encodeName(link).constData()), 0);
}

}  // namespace

class GlobalFilesTest : public StandInTest
{
protected:
    void SetUp() override
    {
        StandInTest::SetUp();
        g_tempDirectory = QDir(root->path("/opt/vek/tmp"));
        g_vmwComponentAllowed = true;
    }
    void TearDown() override
    {
        CClock::install(nullptr);
        g_tempDirectory = QDir(QString());
        g_stageTimer.invalidate();
        StandInTest::TearDown();
    }
};

TEST_F(GlobalFilesTest, ReadFileContentsDropsCarriageReturns)
{
    root->writeFile("/a.txt", "a\r\nb\rc");
    QString text = "old";
    ASSERT_TRUE(CGlobal::readFileContents(&text, root->path("/a.txt")));
    EXPECT_EQ(text, "a\nbc");
    root->writeFile("/u16.txt", QByteArray("\xff\xfe" "h\0i\0", 6));
    ASSERT_TRUE(CGlobal::readFileContents(&text, root->path("/u16.txt")));
    EXPECT_EQ(text, "hi");
    text = "old";
    EXPECT_FALSE(CGlobal::readFileContents(&text, root->path("/missing.txt")));
    EXPECT_FALSE(CGlobal::readFileContents(&text, root->path("/opt")));
    EXPECT_EQ(text, "old");
    EXPECT_FALSE(CGlobal::readFileContents(nullptr, root->path("/a.txt")));
}

TEST_F(GlobalFilesTest, ReadFileLinesAppendsSimplifiedNonEmptyLines)
{
    root->writeFile("/lines.txt", "  a  b \r\n\n   \n\tc\n");
    QStringList lines = {"kept"};
    EXPECT_EQ(CGlobal::readFileLines(root->path("/lines.txt"), lines), 0);
    EXPECT_EQ(lines, QStringList({"kept", "a b", "c"}));
    root->writeFile("/blank.txt", "  \n\n \t \n");
    EXPECT_EQ(CGlobal::readFileLines(root->path("/blank.txt"), lines), 1);
    EXPECT_TRUE(logged("Failed to read file [" + root->path("/blank.txt") + "] or file is empty"));
    EXPECT_EQ(CGlobal::readFileLines(root->path("/none.txt"), lines), 1);
    EXPECT_TRUE(logged("Failed to open file [" + root->path("/none.txt") + "] in read only mode"));
    EXPECT_EQ(lines.size(), 3);
}

TEST_F(GlobalFilesTest, ReadBinaryFile)
{
    root->writeFile("/bin.dat", QByteArray("\0\1\2\r\n", 5));
    QByteArray buffer;
    int length = 0;
    ASSERT_EQ(CGlobal::readBinaryFile(root->path("/bin.dat"), buffer, length), 0);
    EXPECT_EQ(buffer, QByteArray("\0\1\2\r\n", 5));
    EXPECT_EQ(length, 5);
    root->writeFile("/empty.dat", "");
    buffer = "untouched";
    EXPECT_EQ(CGlobal::readBinaryFile(root->path("/empty.dat"), buffer, length), 1);
    EXPECT_TRUE(logged("Failed during ftell while determining the length of the file"));
    EXPECT_EQ(CGlobal::readBinaryFile(root->path("/missing.dat"), buffer, length), 1);
    EXPECT_TRUE(logged("Could not open the file " + root->path("/missing.dat")));
    EXPECT_EQ(buffer, "untouched");
    EXPECT_EQ(length, 5);
}

TEST_F(GlobalFilesTest, WriteFileContentsReplacesTheWholeFile)
{
    const QString file = root->path("/opt/vek/vital/doc.json");
    root->writeFile("/opt/vek/vital/doc.json", "a much longer old content", 0600);
    ASSERT_TRUE(CGlobal::writeFileContents(QString::fromUtf8("n\xc3\xa9w") + QChar(0) + "tail", file));
    EXPECT_EQ(root->readFile("/opt/vek/vital/doc.json"), "n\xc3\xa9w");
    EXPECT_EQ(modeOf(file), 0600);
    EXPECT_EQ(QDir(root->path("/opt/vek/vital")).entryList(QDir::Files | QDir::Hidden),
              QStringList({"doc.json"}));
    EXPECT_TRUE(CGlobal::writeFileContents("fresh", root->path("/opt/vek/vital/new.json")));
    EXPECT_EQ(root->readFile("/opt/vek/vital/new.json"), "fresh");
    EXPECT_FALSE(CGlobal::writeFileContents("x", root->path("/no/such/dir/f.txt")));
}

namespace {

// Root's file that a user's link may lead to.
QString g_rootOnly;

void swapForALinkToRootsFile(const QString &path)
{
    QFile::remove(path);
    if (::symlink(QFile::encodeName(g_rootOnly).constData(), QFile::encodeName(path).constData()) != 0)
        ADD_FAILURE() << "cannot plant the link";
    ::lchown(QFile::encodeName(path).constData(), kLocalUser, kLocalUser);
}

}  // namespace

TEST_F(GlobalFilesTest, WriteFileContentsNeverWritesIntoWhatAUserPutAtTheName)
{
    root->writeFile("/secret/root-only", "keep", 0600);
    g_rootOnly = root->path("/secret/root-only");
    const mode_t mask = ::umask(0);
    ::umask(mask);
    const int created = int(0666 & ~mask);
    const auto asUser = [](const QString &path) {
        ASSERT_EQ(::lchown(QFile::encodeName(path).constData(), kLocalUser, kLocalUser), 0);
    };
    struct Row
    {
        const char *what;
        std::function<void(const QString &at)> plant;
        CGlobal::FileAccess access;
        const char *refusal;  // nullptr: written
        int mode;             // of the file written
        void (*hook)(const QString &);
    };
    const Row rows[] = {
        {"a user's link to root's file", [&](const QString &at) { symlinkTo(g_rootOnly, at); asUser(at); },
         CGlobal::FileAccess::AsCreated, "is a symbolic link, not a regular file; nothing is written to it", 0, nullptr},
        {"a dangling link", [&](const QString &at) { symlinkTo(root->path("/secret/new"), at); },
         CGlobal::FileAccess::AsBefore, "is a symbolic link, not a regular file", 0, nullptr},
        {"a pipe", [](const QString &at) { ASSERT_EQ(::mkfifo(QFile::encodeName(at).constData(), 0666), 0); },
         CGlobal::FileAccess::AsCreated, "is a pipe, not a regular file", 0, nullptr},
        {"a directory", [](const QString &at) { ASSERT_TRUE(QDir().mkpath(at)); }, CGlobal::FileAccess::AsBefore,
         "is a directory, not a regular file", 0, nullptr},
        {"a user's file open to all", [&](const QString &at) { root->writeFile(at.mid(root->path().size()), "u", 0666); asUser(at); },
         CGlobal::FileAccess::AsCreated, nullptr, created, nullptr},
        {"root's own file, kept as before", [&](const QString &at) { root->writeFile(at.mid(root->path().size()), "o", 0640); },
         CGlobal::FileAccess::AsBefore, nullptr, 0640, nullptr},
        {"a file open to all, owner only", [&](const QString &at) { root->writeFile(at.mid(root->path().size()), "o", 0666); },
         CGlobal::FileAccess::OwnerOnly, nullptr, 0600, nullptr},
        {"a user's file swapped for a link after the check",
         [&](const QString &at) { root->writeFile(at.mid(root->path().size()), "u", 0666); asUser(at); },
         CGlobal::FileAccess::AsCreated, nullptr, created, &swapForALinkToRootsFile},
    };
    LogEntryReader reader(log);
    int n = 0;
    for (const Row &r : rows) {
        SCOPED_TRACE(r.what);
        const QString dir = root->path(QString("/shared%1").arg(++n));
        ASSERT_TRUE(QDir().mkpath(dir));
        ::chmod(QFile::encodeName(dir).constData(), 01777);
        const QString at = dir + "/vek.cfg";
        r.plant(at);
        CGlobal::setReplaceCheckedHook(r.hook);
        QString refusal;
        const bool written = CGlobal::writeFileContents("[<MODE>]\nautostage\n", at, r.access, &refusal);
        CGlobal::setReplaceCheckedHook(nullptr);
        EXPECT_EQ(root->readFile("/secret/root-only"), "keep");
        EXPECT_EQ(modeOf(g_rootOnly), 0600);
        if (r.refusal) {
            EXPECT_FALSE(written);
            EXPECT_TRUE(refusal.startsWith(at + " " + r.refusal)) << refusal.toStdString();
            EXPECT_TRUE(holds(reader.next(), at + " " + r.refusal)) << log->text().toStdString();
        } else {
            EXPECT_TRUE(written);
            EXPECT_TRUE(reader.next().isEmpty()) << log->text().toStdString();
            EXPECT_TRUE(refusal.isEmpty());
            struct stat st;
            ASSERT_EQ(::lstat(QFile::encodeName(at).constData(), &st), 0);
            EXPECT_TRUE(S_ISREG(st.st_mode));
            EXPECT_EQ(st.st_uid, 0u);
            EXPECT_EQ(int(st.st_mode & 07777), r.mode);
            EXPECT_EQ(root->readFile(at.mid(root->path().size())), "[<MODE>]\nautostage\n");
        }
        EXPECT_EQ(QDir(dir).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot),
                  QStringList({"vek.cfg"}))
            << "nothing is left beside it";
    }
    // A device is refused too, without opening it (one of the root's own, never the host's).
    const QString device = root->path("/null");
    if (::mknod(QFile::encodeName(device).constData(), S_IFCHR | 0666, makedev(1, 3)) != 0)
        GTEST_SKIP() << "no device node can be made here";
    QString refusal;
    EXPECT_FALSE(CGlobal::writeFileContents("discarded", device, CGlobal::FileAccess::AsCreated, &refusal));
    EXPECT_EQ(refusal.toStdString(), (device + " is a device, not a regular file; nothing is written to it").toStdString());
    struct stat st;
    ASSERT_EQ(::lstat(QFile::encodeName(device).constData(), &st), 0);
    EXPECT_TRUE(S_ISCHR(st.st_mode));
}

TEST_F(GlobalFilesTest, DeleteFile)
{
    root->writeFile("/ro.txt", "x", 0400);
    ASSERT_EQ(::link(QFile::encodeName(root->path("/ro.txt")).constData(),
                     QFile::encodeName(root->path("/ro-second-name.txt")).constData()),
              0);
    root->writeFile("/outside/target.txt", "keep");
    symlinkTo(root->path("/outside/target.txt"), root->path("/link"));
    symlinkTo(root->path("/nowhere"), root->path("/dangling"));
    struct Row
    {
        QString path;
        bool result;
    };
    const Row rows[] = {{"", false},
                        {root->path("/missing.txt"), true},
                        {root->path("/ro.txt"), true},
                        {root->path("/link"), true},
                        {root->path("/dangling"), true},
                        {root->path("/outside"), false}};
    for (const Row &r : rows) {
        EXPECT_EQ(CGlobal::deleteFile(r.path), r.result) << r.path.toStdString();
        if (r.result) {
            EXPECT_EQ(modeOf(r.path), -1) << r.path.toStdString();
        }
    }
    EXPECT_EQ(root->readFile("/outside/target.txt"), "keep");
    EXPECT_EQ(modeOf(root->path("/outside/target.txt")), 0644);
    // Removal changes no mode: the file's other name keeps it.
    EXPECT_EQ(modeOf(root->path("/ro-second-name.txt")), 0400);
}

TEST_F(GlobalFilesTest, CopyFileWithRetryPausesBetweenAttempts)
{
    CVirtualClock clock;
    CClock::install(&clock);
    root->writeFile("/src.txt", "new");
    root->writeFile("/dst.txt", "old");
    EXPECT_FALSE(CGlobal::copyFileWithRetry(root->path("/src.txt"), root->path("/dst.txt"), false));
    EXPECT_EQ(clock.sleeps(), QList<int>({2000, 2000}));
    EXPECT_EQ(root->readFile("/dst.txt"), "old");
    ASSERT_TRUE(CGlobal::copyFileWithRetry(root->path("/src.txt"), root->path("/dst.txt"), true));
    EXPECT_EQ(root->readFile("/dst.txt"), "new");
    EXPECT_FALSE(CGlobal::copyFileWithRetry(root->path("/none.txt"), root->path("/x.txt"), true));
    EXPECT_EQ(clock.sleeps().size(), 2);
}

TEST_F(GlobalFilesTest, CopyDirectoryExclusionsIgnoreCaseAtTheTopLevelOnly)
{
    root->writeFile("/src/Keep.txt", "k");
    root->writeFile("/src/skip.TXT", "s");
    root->writeFile("/src/.hidden.txt", "h");
    root->writeFile("/src/other.bin", "b");
    root->writeFile("/src/sub/skip.txt", "deep");
    ASSERT_TRUE(CGlobal::copyDirectory(root->path("/src"), root->path("/dst/a/b"), {"*.txt"}, true,
                                       true, false, {"SKIP.txt"}, 0));
    EXPECT_EQ(root->readFile("/dst/a/b/Keep.txt"), "k");
    EXPECT_FALSE(root->exists("/dst/a/b/skip.TXT"));
    EXPECT_FALSE(root->exists("/dst/a/b/.hidden.txt"));
    EXPECT_FALSE(root->exists("/dst/a/b/other.bin"));
    EXPECT_EQ(root->readFile("/dst/a/b/sub/skip.txt"), "deep");
    EXPECT_TRUE(QFileInfo(root->path("/dst/a/b/Keep.txt")).permissions() & QFileDevice::ExeOwner);
    EXPECT_TRUE(logged("File skip.TXT present in exclusion List. Not copying it"));
    EXPECT_TRUE(root->exists("/src/Keep.txt"));
}

TEST_F(GlobalFilesTest, CopyDirectoryNeverOverwritesAndStopsAtTheFailedFile)
{
    root->writeFile("/src/a.txt", "a");
    root->writeFile("/src/b.txt", "b");
    root->writeFile("/src/c.txt", "c");
    root->writeFile("/dst/b.txt", "old");
    EXPECT_FALSE(CGlobal::copyDirectory(root->path("/src"), root->path("/dst"), {}, false, false,
                                        true, {}, 0));
    EXPECT_FALSE(root->exists("/src/a.txt"));  // moved
    EXPECT_EQ(root->readFile("/dst/b.txt"), "old");
    EXPECT_FALSE(root->exists("/dst/c.txt"));
    EXPECT_TRUE(logged("File : " + root->path("/src/b.txt") + " copy failed. Retrying the operation"));

    root->mkdir("/empty");
    EXPECT_TRUE(CGlobal::copyDirectory(root->path("/empty"), root->path("/made"), {}, true, false,
                                       false, {}, 0));
    EXPECT_TRUE(QFileInfo(root->path("/made")).isDir());
    EXPECT_FALSE(CGlobal::copyDirectory(root->path("/none"), root->path("/made2"), {}, true, false,
                                        false, {}, 0));
}

TEST_F(GlobalFilesTest, CopyDirectoryStopsWithFalseOnceTheStageTimeHasPassed)
{
    CVirtualClock clock;
    CClock::install(&clock);
    for (int i = 0; i < 12; ++i)
        root->writeFile(QStringLiteral("/src/f%1.txt").arg(i, 2, 10, QLatin1Char('0')), "x");
    g_stageTimer.restart();
    ASSERT_TRUE(CGlobal::copyDirectory(root->path("/src"), root->path("/ok"), {}, false, false,
                                       false, {}, 7200000));
    EXPECT_EQ(QDir(root->path("/ok")).entryList(QDir::Files).size(), 12);
    EXPECT_TRUE(logged("Count  =10 Time elapsed = 0, TimeOut = 7200000"));

    clock.advance(7200001);
    EXPECT_FALSE(CGlobal::copyDirectory(root->path("/src"), root->path("/late"), {}, false, false,
                                        false, {}, 7200000));
    EXPECT_EQ(QDir(root->path("/late")).entryList(QDir::Files).size(), 10);
    EXPECT_TRUE(logged("Count  =10 Time elapsed = 7200001, TimeOut = 7200000"));
}

TEST_F(GlobalFilesTest, StageTimerCountsTimeOfDayModuloOneDay)
{
    CVirtualClock clock(QDateTime(QDate(2024, 3, 2), QTime(23, 59, 0)));
    CClock::install(&clock);
    CStageTimer timer;
    EXPECT_FALSE(timer.isValid());
    EXPECT_EQ(timer.elapsed(), 0);
    timer.restart();
    clock.advance(120000);  // past midnight
    EXPECT_EQ(timer.elapsed(), 120000);
    clock.advance(CStageTimer::MS_PER_DAY);
    EXPECT_EQ(timer.elapsed(), 120000);
}

TEST_F(GlobalFilesTest, CopyDirectoryDoesNotLoopThroughALinkToItsOwnTree)
{
    root->writeFile("/src/a.txt", "a");
    root->writeFile("/src/sub/b.txt", "b");
    symlinkTo(root->path("/src"), root->path("/src/sub/loop"));
    ASSERT_TRUE(CGlobal::copyDirectory(root->path("/src"), root->path("/dst"), {}, true, false,
                                       false, {}, 0));
    EXPECT_EQ(root->readFile("/dst/sub/b.txt"), "b");
    EXPECT_FALSE(root->exists("/dst/sub/loop"));
}

TEST_F(GlobalFilesTest, CopyDirectoryWithRemoveSourceNeverRemovesThroughALink)
{
    root->writeFile("/outside/precious.txt", "keep");
    root->writeFile("/outside/deeper/also.txt", "also");
    root->writeFile("/src/a.txt", "a");
    root->writeFile("/src/sub/b.txt", "b");
    symlinkTo(root->path("/outside"), root->path("/src/sub/linked"));
    symlinkTo(root->path("/outside/precious.txt"), root->path("/src/filelink.txt"));
    ASSERT_TRUE(CGlobal::copyDirectory(root->path("/src"), root->path("/dst"), {}, true, false,
                                       true, {}, 0));
    // Everything copied; the tree's own files moved.
    EXPECT_EQ(root->readFile("/dst/a.txt"), "a");
    EXPECT_EQ(root->readFile("/dst/sub/b.txt"), "b");
    EXPECT_EQ(root->readFile("/dst/sub/linked/precious.txt"), "keep");
    EXPECT_EQ(root->readFile("/dst/filelink.txt"), "keep");
    EXPECT_FALSE(root->exists("/src/a.txt"));
    EXPECT_FALSE(root->exists("/src/sub/b.txt"));
    // The links and what lies behind them stay.
    EXPECT_TRUE(QFileInfo(root->path("/src/sub/linked")).isSymLink());
    EXPECT_TRUE(QFileInfo(root->path("/src/filelink.txt")).isSymLink());
    EXPECT_EQ(root->readFile("/outside/precious.txt"), "keep");
    EXPECT_EQ(root->readFile("/outside/deeper/also.txt"), "also");
}

TEST_F(GlobalFilesTest, CopyWithinFollowsOnlyLinksThatStayInsideTheBoundary)
{
    root->writeFile("/etc-like/shadow", "secret");
    root->writeFile("/medium/packages/pkg_conf/a.cfg", "a");
    root->writeFile("/medium/packages/pkg_conf/deep/b.cfg", "b");
    root->writeFile("/medium/packages/shared/c.cfg", "c");
    symlinkTo("/", root->path("/medium/packages/pkg_conf/root"));
    symlinkTo(root->path("/etc-like"), root->path("/medium/packages/pkg_conf/etc"));
    symlinkTo(root->path("/etc-like/shadow"), root->path("/medium/packages/pkg_conf/shadow"));
    symlinkTo(root->path("/medium/packages/shared"), root->path("/medium/packages/pkg_conf/shared"));
    symlinkTo(root->path("/medium/packages/shared/c.cfg"), root->path("/medium/packages/pkg_conf/c.cfg"));
    symlinkTo(root->path("/medium/packages/pkg_conf"), root->path("/medium/packages/pkg_conf/deep/loop"));
    const QString boundary = root->path("/medium/packages");
    ASSERT_TRUE(CGlobal::copyDirectoryWithin(root->path("/medium/packages/pkg_conf"), root->path("/stage/pkg_conf"),
                                             boundary, 0));
    EXPECT_EQ(root->readFile("/stage/pkg_conf/a.cfg"), "a");
    EXPECT_EQ(root->readFile("/stage/pkg_conf/deep/b.cfg"), "b");
    EXPECT_EQ(root->readFile("/stage/pkg_conf/shared/c.cfg"), "c");
    EXPECT_EQ(root->readFile("/stage/pkg_conf/c.cfg"), "c");
    for (const char *left : {"/stage/pkg_conf/root", "/stage/pkg_conf/etc", "/stage/pkg_conf/shadow",
                             "/stage/pkg_conf/deep/loop"})
        EXPECT_FALSE(QFileInfo(root->path(left)).exists()) << left;
    EXPECT_TRUE(logged("Not following the link " + root->path("/medium/packages/pkg_conf/root")));

    // A tree that is itself a link out of the boundary is not copied at all.
    symlinkTo(root->path("/etc-like"), root->path("/medium/packages/evil_conf"));
    EXPECT_FALSE(CGlobal::copyDirectoryWithin(root->path("/medium/packages/evil_conf"),
                                              root->path("/stage/evil_conf"), boundary, 0));
    EXPECT_FALSE(root->exists("/stage/evil_conf"));
}

TEST_F(GlobalFilesTest, CopyWithinStopsOnceTheStageTimeHasPassed)
{
    CVirtualClock clock;
    CClock::install(&clock);
    root->writeFile("/medium/x_conf/sub/a.cfg", "a");
    g_stageTimer.restart();
    clock.advance(7200001);
    EXPECT_FALSE(CGlobal::copyDirectoryWithin(root->path("/medium/x_conf"), root->path("/stage/x_conf"),
                                              root->path("/medium"), 7200000));
    EXPECT_FALSE(root->exists("/stage/x_conf/sub/a.cfg"));
    EXPECT_TRUE(logged("Copy stopped: the time limit of 7200000 ms has passed"));
}

TEST_F(GlobalFilesTest, TreeRemovalNeverFollowsLinks)
{
    root->writeFile("/outside/precious.txt", "keep");
    root->writeFile("/tree/a.txt", "a");
    root->writeFile("/tree/sub/deeper/b.txt", "b");
    symlinkTo(root->path("/outside"), root->path("/tree/sub/link"));
    symlinkTo(root->path("/outside/precious.txt"), root->path("/tree/filelink"));
    ASSERT_TRUE(CGlobal::removeDirectoryRecursively(root->path("/tree")));
    EXPECT_FALSE(root->exists("/tree"));
    EXPECT_EQ(root->readFile("/outside/precious.txt"), "keep");

    // A link given as the tree itself is removed as a link.
    symlinkTo(root->path("/outside"), root->path("/toplink"));
    ASSERT_TRUE(CGlobal::removeDirectoryRecursively(root->path("/toplink")));
    EXPECT_EQ(modeOf(root->path("/toplink")), -1);
    EXPECT_EQ(root->readFile("/outside/precious.txt"), "keep");

    EXPECT_FALSE(CGlobal::removeDirectoryRecursively(root->path("/missing")));
    root->writeFile("/hidden/.keep", "");
    root->writeFile("/hidden/x.txt", "");
    EXPECT_FALSE(CGlobal::removeDirectoryRecursively(root->path("/hidden")));
    EXPECT_TRUE(root->exists("/hidden/.keep"));
    EXPECT_FALSE(root->exists("/hidden/x.txt"));
}

TEST_F(GlobalFilesTest, EngineTempCleanUpLeavesLinkTargetsAlone)
{
    root->writeFile("/outside/precious.txt", "keep");
    root->writeFile("/tmp/TALVDORN/localhost/report.xml", "r");
    symlinkTo(root->path("/outside"), root->path("/tmp/TALVDORN/localhost/out"));
    ASSERT_TRUE(CGlobal::cleanEngineTempDirectories(true));
    EXPECT_FALSE(root->exists("/tmp/TALVDORN"));
    EXPECT_EQ(root->readFile("/outside/precious.txt"), "keep");

    // The engine directory itself planted as a link in the shared temporary directory.
    symlinkTo(root->path("/outside"), root->path("/tmp/TALVDORN"));
    ASSERT_TRUE(CGlobal::cleanEngineTempDirectories(false));
    EXPECT_EQ(modeOf(root->path("/tmp/TALVDORN")), -1);
    EXPECT_EQ(root->readFile("/outside/precious.txt"), "keep");
    EXPECT_TRUE(CGlobal::cleanEngineTempDirectories(false));  // nothing there
}

TEST_F(GlobalFilesTest, EngineTempCleanUpLeavesNothingOfAUsersTreeBehind)
{
    // Hidden entries a user planted go too, and a link among them is removed as a link.
    constexpr uid_t kLocalUser = 65534;
    root->writeFile("/outside/precious.txt", "keep");
    root->writeFile("/tmp/TALVDORN/.hidden/.deeper/x.pdb", "x");
    root->writeFile("/tmp/TALVDORN/.note", "n");
    symlinkTo(root->path("/outside"), root->path("/tmp/TALVDORN/.hidden/.out"));
    for (const char *entry : {"/tmp/TALVDORN", "/tmp/TALVDORN/.hidden", "/tmp/TALVDORN/.hidden/.deeper"})
        ASSERT_EQ(::chown(QFile::encodeName(root->path(entry)).constData(), kLocalUser, kLocalUser), 0);
    EXPECT_TRUE(CGlobal::cleanEngineTempDirectories(true));
    EXPECT_EQ(modeOf(root->path("/tmp/TALVDORN")), -1);
    EXPECT_EQ(root->readFile("/outside/precious.txt"), "keep");

    // A file of that name is no tree: it goes as a file.
    root->writeFile("/tmp/TALVDORN", "f");
    EXPECT_TRUE(CGlobal::cleanEngineTempDirectories(true));
    EXPECT_EQ(modeOf(root->path("/tmp/TALVDORN")), -1);
}

TEST_F(GlobalFilesTest, RecreateDirectoryEmptiesItInPlace)
{
    EXPECT_FALSE(CGlobal::recreateDirectory(root->path("/opt/vek/tmp/staging")));
    EXPECT_FALSE(root->exists("/opt/vek/tmp/staging"));
    root->writeFile("/opt/vek/tmp/staging/.hidden", "h");
    root->writeFile("/opt/vek/tmp/staging/sub/x.txt", "x");
    root->writeFile("/opt/vek/tmp/staging/sub/.deep", "d");
    root->writeFile(QStringLiteral("/opt/vek/tmp/staging/") + QLatin1String(CGlobal::kOwnerMarkerName), "m", 0600);
    root->writeFile("/outside/precious.txt", "keep");
    symlinkTo(root->path("/outside"), root->path("/opt/vek/tmp/staging/out"));
    const QString staging = root->path("/opt/vek/tmp/staging");
    ASSERT_EQ(::chmod(QFile::encodeName(staging).constData(), 02750), 0);
    struct stat before;
    ASSERT_EQ(::lstat(QFile::encodeName(staging).constData(), &before), 0);
    g_logDirectory = QDir(root->path("/opt/vek/tmp"));
    ASSERT_TRUE(CGlobal::recreateDirectory(staging));
    // The same directory, its mode bits and the marker stay; everything else went.
    struct stat after;
    ASSERT_EQ(::lstat(QFile::encodeName(staging).constData(), &after), 0);
    EXPECT_EQ(after.st_ino, before.st_ino);
    EXPECT_EQ(after.st_mode & 07777, 02750u);
    EXPECT_EQ(QDir(staging).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot),
              QStringList{QLatin1String(CGlobal::kOwnerMarkerName)});
    EXPECT_EQ(root->readFile("/outside/precious.txt"), "keep") << "a link is removed as a link";
    EXPECT_FALSE(root->exists("/opt/vek/tmp/tmp"));
    EXPECT_TRUE(logged("exists. Emptying it."));
    g_logDirectory = QDir(QString());

    // A link in place of the marker goes; a link in place of the directory is not followed.
    ASSERT_TRUE(QFile::remove(staging + QLatin1Char('/') + QLatin1String(CGlobal::kOwnerMarkerName)));
    symlinkTo(root->path("/outside/precious.txt"), staging + QLatin1Char('/') + QLatin1String(CGlobal::kOwnerMarkerName));
    ASSERT_TRUE(CGlobal::recreateDirectory(staging));
    EXPECT_TRUE(QDir(staging).isEmpty(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot));
    EXPECT_EQ(root->readFile("/outside/precious.txt"), "keep");
    symlinkTo(root->path("/outside"), root->path("/linked"));
    EXPECT_FALSE(CGlobal::recreateDirectory(root->path("/linked")));
    EXPECT_EQ(root->readFile("/outside/precious.txt"), "keep");
}

TEST_F(GlobalFilesTest, MakePathTakesInstallRootPathsRelativeToTheBase)
{
    const QString cwd = QDir::currentPath();
    struct Row
    {
        QString base;
        QString path;
        QString created;  // below the test root
    };
    const Row rows[] = {
        {root->path("/opt/vek/tmp"), root->path("/opt/vek/tmp"), "/opt/vek/tmp"},
        {root->path("/opt/vek/tmp"), root->path("/opt/vek/x"), "/opt/vek/tmp/x"},
        {"/opt/vek/tmp", "/opt/vek/x", "/opt/vek/tmp/x"},
        {"/opt/vek/tmp", "/OPT/VEK/y/z", "/opt/vek/tmp/y/z"},
        {root->path("/opt/vek/tmp"), "rel/a", "/opt/vek/tmp/rel/a"},
        {root->path("/data"), "rel/b", "/data/rel/b"},
        {root->path("/opt/vek/tmp"), root->path("/elsewhere/c"), "/elsewhere/c"},
    };
    for (const Row &r : rows) {
        EXPECT_TRUE(CGlobal::makePath(QDir(r.base), r.path)) << r.path.toStdString();
        EXPECT_TRUE(QFileInfo(root->path(r.created)).isDir()) << r.created.toStdString();
    }
    EXPECT_EQ(QDir::currentPath(), cwd);
    root->writeFile("/afile", "");
    EXPECT_FALSE(CGlobal::makePath(QDir(root->path("/afile")), "sub"));
}

TEST_F(GlobalFilesTest, DirectorySizeAddsMatchingEntriesAtEveryDepth)
{
    root->writeFile("/sz/a.bin", QByteArray(100, 'a'));
    root->writeFile("/sz/b.txt", QByteArray(7, 'b'));
    root->writeFile("/sz/sub/c.BIN", QByteArray(50, 'c'));
    root->writeFile("/sz/sub/deep/d.bin", QByteArray(5, 'd'));
    qint64 total = 1000;
    CGlobal::directorySize(root->path("/sz"), {"*.bin"}, total);
    EXPECT_EQ(total, 1155);
    CGlobal::directorySize(root->path("/missing"), {"*"}, total);
    EXPECT_EQ(total, 1155);
    // Directory entries count with their own size when they match.
    qint64 withDirs = 0;
    CGlobal::directorySize(root->path("/sz/sub"), {"deep"}, withDirs);
    EXPECT_EQ(withDirs, QFileInfo(root->path("/sz/sub/deep")).size());
}

TEST_F(GlobalFilesTest, LastPathComponent)
{
    EXPECT_EQ(CGlobal::lastPathComponent("/a/b/c.iso"), "c.iso");
    EXPECT_EQ(CGlobal::lastPathComponent("c.iso"), "c.iso");
    EXPECT_EQ(CGlobal::lastPathComponent("/a/b/"), "");
    EXPECT_EQ(CGlobal::lastPathComponent(""), "");
}

TEST(GlobalFilesNames, PlainFileNames)
{
    struct Row
    {
        QString name;
        bool plain;
    };
    const Row rows[] = {{"cp1.zip", true},          {"Name_1.2.3_VMw.zip", true}, {".zip", true},
                        {"a..b", true},             {"x-1.vmexe", true},          {"", false},
                        {".", false},               {"..", false},                {"../x.zip", false},
                        {"dir/x.zip", false},       {"/x.zip", false},            {"x.zip/", false},
                        {QString("a") + QChar(0) + "b", false},                    {"-rf", false},
                        {"--no-sig-check", false},  {"a\\b.zip", false},            {"a\nb.zip", false},
                        {"a\tb", false},            {QString("a") + QChar(0x7f), false},
                        {QString(255, 'x'), true},  {QString(256, 'x'), false},
                        // 254 bytes and one character of two bytes: 256 bytes.
                        {QString(254, 'x') + QChar(0xe9), false},
                        {QString::fromUtf8("Pr\xc3\xa9sentation_1.0.zip"), true}};
    for (const Row &r : rows)
        EXPECT_EQ(CGlobal::isPlainFileName(r.name), r.plain) << r.name.toStdString();
}

TEST_F(GlobalFilesTest, FindComponentFilesFollowsTheBundleFlagAndTheHypervisor)
{
    root->writeFile("/c1/X_VMw.zip", "z");
    root->writeFile("/c1/X.vmexe64", "e");
    root->writeFile("/c1/X.vmexe", "e");
    root->writeFile("/c1/metadata.zip", "m");
    fixture("vmware_version", "7.0.0");
    QString name = "none";
    ASSERT_EQ(CGlobal::findComponentFiles(root->path("/c1"), name, 1), 0);
    EXPECT_EQ(name, "X_VMw.zip");
    g_vmwComponentAllowed = false;
    ASSERT_EQ(CGlobal::findComponentFiles(root->path("/c1"), name, 1), 0);
    EXPECT_EQ(name, "X.vmexe64");
    fixture("vmware_version", "6.7.0");
    ASSERT_EQ(CGlobal::findComponentFiles(root->path("/c1"), name, 1), 0);
    EXPECT_EQ(name, "X.vmexe");
    EXPECT_FALSE(root->exists("/opt/vek/tmp/output.txt"));

    root->writeFile("/c2/Only_VMW.ZIP", "z");
    name = "none";
    EXPECT_EQ(CGlobal::findComponentFiles(root->path("/c2"), name, 1), 1);
    EXPECT_EQ(name, "none");
    g_vmwComponentAllowed = true;
    ASSERT_EQ(CGlobal::findComponentFiles(root->path("/c2"), name, 1), 0);
    EXPECT_EQ(name, "Only_VMW.ZIP");
    ASSERT_EQ(CGlobal::findComponentFiles(root->path("/c2"), name, 2), 0);

    root->writeFile("/c3/a.zip", "a");
    root->writeFile("/c3/b.zip", "b");
    EXPECT_EQ(CGlobal::findComponentFiles(root->path("/c3"), name, 2), 1);
    EXPECT_TRUE(logged("No Firmware or Software component found"));
}

TEST_F(GlobalFilesTest, MaskingLeavesNoCharacterOfThePassword)
{
    struct Row
    {
        QString uri;
        QString masked;
        QString password;
    };
    const Row rows[] = {
        {"https://admin:s3cret@10.0.0.5/share/base.iso", "https://<********>10.0.0.5/share/base.iso",
         "s3cret"},
        {"http://user:Qx@Zy@host:8080/a?b=1", "http://<********>host:8080/a?b=1", "Qx@Zy"},
        {"https://user:pa/ss@host/iso", "https://<********>host/iso", "pa/ss"},
        {"https://user:k9@Q7/Z3@W5@host/iso", "https://<********>host/iso", "k9@Q7/Z3@W5"},
        {"https://us:er:Pw8:@host", "https://<********>host", "Pw8:"},
        // Any scheme and letter case: a user part never reaches a log in clear.
        {"ftp://u:Pq7@host/x", "ftp://<********>host/x", "Pq7"},
        {"HTTPS://a:Zt4@h/x.ISO", "HTTPS://<********>h/x.ISO", "Zt4"},
        {"https://u:p@ss@host/x", "https://<********>host/x", "p@ss"},
        {"https://user:Pa?s#1@host:443/x", "https://<********>host:443/x", "Pa?s#1"},
        // Without "://": "scheme:/" and the scheme-less "user:pw@host:/path".
        {"u:Kw7@host:/x", "<********>host:/x", "Kw7"},
        {"https:/u:Rt5@host", "https:/<********>host", "Rt5"},
        // Password parameters of the query, any letter case.
        {"https://host/x.iso?password=Hq3&a=1", "https://host/x.iso?password=<********>&a=1", "Hq3"},
        {"https://host/x?a=1&PassWD=Vb2#top", "https://host/x?a=1&PassWD=<********>#top", "Vb2"},
        {"https://a:Lm4@host/x?pwd=Jn6", "https://<********>host/x?pwd=<********>", "Jn6"},
        // Hosts of every form a URI may name: non-ASCII, with the characters a registered
        // name may hold, an IPv6 address with its zone, none at all.
        {QString::fromUtf8("https://u:Pw9x@h\xc3\xb6st.example/x"), QString::fromUtf8("https://<********>h\xc3\xb6st.example/x"),
         "Pw9x"},
        {"https://u:Ty6w@my+host!/x", "https://<********>my+host!/x", "Ty6w"},
        {"https://u:Zq8y@[fe80::1%25eth0]:443/x", "https://<********>[fe80::1%25eth0]:443/x", "Zq8y"},
        {"file://u:Gh5k@/srv/x", "file://<********>/srv/x", "Gh5k"},
        // A user name written with its "@" (a mail address) unencoded.
        {"https://ops@corp.example:Fd3s@host/x", "https://<********>host/x", "Fd3s"},
    };
    for (const Row &r : rows) {
        QString uri = r.uri;
        CGlobal::maskUriCredentials(uri);
        EXPECT_EQ(uri, r.masked);
        for (const QString &piece : r.password.split(QRegularExpression("[@/:?#]"), Qt::SkipEmptyParts))
            if (piece.size() > 1) {  // a single letter may be part of the host
                EXPECT_FALSE(uri.contains(piece)) << piece.toStdString();
            }
        EXPECT_FALSE(log->contains(r.password));
        EXPECT_TRUE(logged("the masked uri is : " + r.masked));
    }
    // No user part: an "@" in the path or the query, a user without a password, an address.
    for (const QString &plain :
         {QStringLiteral("https://host/share/base.iso"), QStringLiteral("https://host/a@b/x.iso"),
          QStringLiteral("https://host/x.iso?mail=a@b"), QStringLiteral("https://ops@host/x"), QStringLiteral("https://ops@host:8080/x"),
          QStringLiteral("https://host/x?pwd="), QStringLiteral("mailto:ops@host"), QStringLiteral("None")}) {
        QString uri = plain;
        CGlobal::maskUriCredentials(uri);
        EXPECT_EQ(uri, plain);
    }
    EXPECT_EQ(log->text().count("the masked uri is"), int(std::size(rows)));
}

TEST_F(GlobalFilesTest, ExtractZipCreatesDirectoriesAndFiles)
{
    const QString zip = root->path("/a.zip");
    writeZip(zip, {{"d/", ""}, {"d/e/", ""}, {"d/e/f.txt", "hello"}, {"p/q/r.txt", "deep"}});
    ASSERT_EQ(CGlobal::extractZipFile(zip, root->path("/out")), 0);
    EXPECT_TRUE(QFileInfo(root->path("/out/d/e")).isDir());
    EXPECT_EQ(root->readFile("/out/d/e/f.txt"), "hello");
    EXPECT_EQ(root->readFile("/out/p/q/r.txt"), "deep");
}

TEST_F(GlobalFilesTest, ExtractZipRefusesNamesThatLeaveTheDestination)
{
    // Each archive passes every other check: the directories an escaping name walks through
    // exist (made by earlier entries), so only the name check stands between the entry and a
    // file outside the destination.
    const QByteArray absolute = QFile::encodeName(root->path("/abs.txt"));
    struct Row
    {
        QList<ZipEntry> entries;
        QByteArray refused;
        const char *outside;  // where the entry would land, below the root
    };
    const Row rows[] = {
        {{{"ok.txt", "fine"}, {"../x", "evil"}}, "../x", "/dest/x"},
        {{{"ok.txt", "fine"}, {absolute, "evil"}}, absolute, "/abs.txt"},
        {{{"ok.txt", "fine"}, {"d/", ""}, {"d/../../y", "evil"}}, "d/../../y", "/dest/y"},
        {{{"ok.txt", "fine"}, {"a/", ""}, {"a/b/", ""}, {"a/b/../../../z", "evil"}}, "a/b/../../../z", "/dest/z"},
        {{{"ok.txt", "fine"}, {"d/", ""}, {"d/../../w/", ""}}, "d/../../w/", "/dest/w"},
        {{{"ok.txt", "fine"}, {"d/", ""}, {"d/..", "evil"}}, "d/..", "/dest/in"},
    };
    root->mkdir("/dest/in");
    for (const Row &r : rows) {
        SCOPED_TRACE(r.refused.constData());
        const QString zip = root->path("/evil.zip");
        QFile::remove(zip);
        writeZip(zip, r.entries);
        bool unsafe = false;
        EXPECT_EQ(CGlobal::extractZipFile(zip, root->path("/dest/in"), &unsafe), 1);
        EXPECT_TRUE(unsafe);
        EXPECT_TRUE(logged("Zip entry " + QFile::decodeName(r.refused) + " refused: its name is absolute or leads outside "
                           + root->path("/dest/in")));
        EXPECT_EQ(root->readFile("/dest/in/ok.txt"), "fine");  // written before the refusal
        EXPECT_TRUE(QFileInfo(root->path(r.outside)).isDir() == (QLatin1String(r.outside) == "/dest/in"));
        EXPECT_FALSE(QFileInfo(root->path(r.outside)).isFile());
    }
    EXPECT_EQ(QDir(root->path("/dest")).entryList(QDir::AllEntries | QDir::NoDotAndDotDot), QStringList({"in"}));
    EXPECT_FALSE(log->text().contains("Failed to open")) << "each refusal came from the name check";
}

TEST_F(GlobalFilesTest, ExtractZipNeverWritesThroughALink)
{
    // Root's own files that a link planted at or below the destination leads to.
    root->writeFile("/secret/victim", "keep");
    root->writeFile("/secret/hard", "keep hard");
    struct Row
    {
        const char *what;
        std::function<void(const QString &dest)> plant;
        QList<ZipEntry> entries;
        const char *refused;  // the entry refused and the link it met ("" for the destination)
        const char *link;
    };
    const auto link = [](const QString &target, const QString &at) {
        ASSERT_EQ(::symlink(QFile::encodeName(target).constData(), QFile::encodeName(at).constData()), 0);
    };
    const QString secret = root->path("/secret");
    const Row rows[] = {
        {"the destination itself", [&](const QString &dest) { link(secret, dest); }, {{"victim", "evil"}}, "victim", ""},
        {"a directory level", [&](const QString &dest) { QDir().mkpath(dest); link(secret, dest + "/sub"); },
         {{"sub/victim", "evil"}}, "sub/victim", "sub"},
        {"a deeper level", [&](const QString &dest) { QDir().mkpath(dest + "/a"); link(secret, dest + "/a/b"); },
         {{"a/b/c/victim", "evil"}}, "a/b/c/victim", "a/b"},
        {"a directory entry", [&](const QString &dest) { QDir().mkpath(dest); link(secret, dest + "/sub"); },
         {{"sub/", ""}}, "sub", "sub"},
        {"the file", [&](const QString &dest) { QDir().mkpath(dest); link(secret + "/victim", dest + "/f.txt"); },
         {{"f.txt", "evil"}}, "f.txt", "f.txt"},
        {"a dangling link as the file",
         [&](const QString &dest) { QDir().mkpath(dest); link(secret + "/new", dest + "/f.txt"); }, {{"f.txt", "evil"}},
         "f.txt", "f.txt"},
    };
    // Each row looks only at what its own extraction logged.
    LogEntryReader reader(log);
    int n = 0;
    for (const Row &r : rows) {
        SCOPED_TRACE(r.what);
        const QString dest = root->path(QString("/out%1").arg(++n));
        r.plant(dest);
        writeZip(root->path("/a.zip"), r.entries);
        bool unsafe = false;
        EXPECT_EQ(CGlobal::extractZipFile(root->path("/a.zip"), dest, &unsafe), 1);
        EXPECT_TRUE(unsafe);
        EXPECT_EQ(root->readFile("/secret/victim"), "keep");
        EXPECT_EQ(QDir(secret).entryList(QDir::AllEntries | QDir::NoDotAndDotDot), QStringList({"hard", "victim"}));
        const QString where = *r.link ? QString::fromLatin1(r.link) : dest;
        EXPECT_TRUE(holds(reader.next(), QString("Zip entry %1 refused: %2 is a link at or below %3")
                                             .arg(QString::fromLatin1(r.refused), where, dest)))
            << log->text().toStdString();
    }
    // An older file of the entry's name is replaced, not written into: a hard link to root's
    // file keeps that file's bytes.
    root->mkdir("/outh");
    ASSERT_EQ(::link(QFile::encodeName(secret + "/hard").constData(), QFile::encodeName(root->path("/outh/h.txt")).constData()), 0);
    writeZip(root->path("/a.zip"), {{"h.txt", "new"}});
    bool unsafe = true;
    EXPECT_EQ(CGlobal::extractZipFile(root->path("/a.zip"), root->path("/outh"), &unsafe), 0);
    EXPECT_FALSE(unsafe);
    EXPECT_EQ(root->readFile("/outh/h.txt"), "new");
    EXPECT_EQ(root->readFile("/secret/hard"), "keep hard");
}

TEST_F(GlobalFilesTest, ExtractZipRefusesAnEntryWhoseOnlyFaultIsItsCrc)
{
    const QByteArray data(4000, 'q');
    writeZip(root->path("/good.zip"), {{"f.txt", data}});
    const QByteArray good = root->readFile("/good.zip");
    // The same archive with the checksum of its entry changed in both headers alike: names,
    // sizes and the compressed data stay sound, only the data no longer matches its CRC.
    QByteArray bad = good;
    const auto setCrc = [&bad](const QByteArray &signature, int offset) {
        const int at = bad.indexOf(signature);
        ASSERT_GE(at, 0);
        bad[at + offset] = static_cast<char>(bad[at + offset] ^ 0x5a);
    };
    setCrc(QByteArray("PK\x03\x04", 4), 14);
    setCrc(QByteArray("PK\x01\x02", 4), 16);
    root->writeFile("/bad.zip", bad);

    EXPECT_EQ(CGlobal::extractZipFile(root->path("/good.zip"), root->path("/out1")), 0);
    EXPECT_EQ(root->readFile("/out1/f.txt"), data);
    bool unsafe = true;
    EXPECT_EQ(CGlobal::extractZipFile(root->path("/bad.zip"), root->path("/out2"), &unsafe), 1);
    EXPECT_FALSE(unsafe);
    EXPECT_TRUE(logged("Zip entry f.txt is damaged (CRC mismatch)"));
    EXPECT_FALSE(log->text().contains("bytes are read")) << "no earlier check failed";
    EXPECT_FALSE(root->exists("/out2/f.txt"));
}

TEST_F(GlobalFilesTest, ExtractZipRefusesLongNamesInsteadOfCuttingThem)
{
    const QByteArray longest(255, 'n');
    writeZip(root->path("/long.zip"), {{longest, "ok"}});
    EXPECT_EQ(CGlobal::extractZipFile(root->path("/long.zip"), root->path("/out")), 0);
    EXPECT_EQ(root->readFile("/out/" + QString::fromLatin1(longest)), "ok");
    writeZip(root->path("/longer.zip"), {{QByteArray(256, 'm'), "no"}});
    EXPECT_EQ(CGlobal::extractZipFile(root->path("/longer.zip"), root->path("/out2")), 1);
    EXPECT_FALSE(root->exists("/out2/" + QString(255, 'm')));
    EXPECT_TRUE(logged("Zip entry name of 256 bytes refused"));
}

TEST_F(GlobalFilesTest, ExtractZipStreamsEntriesAndChecksTheirDeclaredSize)
{
    QByteArray big(3 * 256 * 1024 + 17, '\0');
    for (int i = 0; i < big.size(); ++i)
        big[i] = static_cast<char>((static_cast<unsigned>(i) * 7919u) >> 5);
    writeZip(root->path("/big.zip"), {{"dir/big.bin", big}});
    EXPECT_EQ(CGlobal::extractZipFile(root->path("/big.zip"), root->path("/out")), 0);
    EXPECT_EQ(root->readFile("/out/dir/big.bin"), big);

    // An entry that declares 2 GiB in both headers but holds 1000 bytes: read in chunks, no
    // allocation of the declared size, and no partial file.
    writeZip(root->path("/liar.zip"), {{"liar.bin", QByteArray(1000, 'l')}});
    QByteArray bytes = root->readFile("/liar.zip");
    const auto setSize = [&bytes](const QByteArray &signature, int offset) {
        const int at = bytes.indexOf(signature);
        ASSERT_GE(at, 0);
        const quint32 declared = 0x80000000u;
        for (int b = 0; b < 4; ++b)
            bytes[at + offset + b] = static_cast<char>((declared >> (8 * b)) & 0xff);
    };
    setSize(QByteArray("PK\x03\x04", 4), 22);
    setSize(QByteArray("PK\x01\x02", 4), 24);
    root->writeFile("/liar.zip", bytes);
    EXPECT_EQ(CGlobal::extractZipFile(root->path("/liar.zip"), root->path("/out4")), 1);
    EXPECT_FALSE(root->exists("/out4/liar.bin"));
    EXPECT_TRUE(logged("Only 1000 bytes are read from liar.bin whereas actual file size is 2147483648"));
}

TEST_F(GlobalFilesTest, ExtractZipNeverWritesMoreThanAnEntryDeclares)
{
    // An entry whose data is 100 times longer than the size both headers declare.
    const QString zip = root->path("/over.zip");
    writeZip(zip, {{"small.txt", "ok"}, {"big.bin", QByteArray(100000, 'A')}});
    QByteArray bytes = root->readFile("/over.zip");
    const auto declare = [&bytes](const QByteArray &signature, int offset, int nameOffset) {
        for (int at = bytes.indexOf(signature); at >= 0; at = bytes.indexOf(signature, at + 1)) {
            if (bytes.mid(at + nameOffset, 7) != "big.bin")
                continue;
            for (int b = 0; b < 4; ++b)
                bytes[at + offset + b] = static_cast<char>((1000u >> (8 * b)) & 0xff);
            return;
        }
        ADD_FAILURE() << "no header";
    };
    declare(QByteArray("PK\x03\x04", 4), 22, 30);
    declare(QByteArray("PK\x01\x02", 4), 24, 46);
    root->writeFile("/over.zip", bytes);
    EXPECT_EQ(CGlobal::extractZipFile(zip, root->path("/out")), 1);
    EXPECT_FALSE(root->exists("/out/big.bin"));
    EXPECT_EQ(root->readFile("/out/small.txt"), "ok");
}

TEST_F(GlobalFilesTest, ExtractZipStopsAtTheFreeSpaceOfItsDestinationBeforeWritingAnything)
{
    // 4 KiB free where the archive unpacks (df reports 1024-byte blocks).
    fixture("df.txt", "Filesystem 1024-blocks Used Available Capacity Mounted on\n"
                      "/dev/sdb1 999999 5 4 1% /\n");
    struct Row
    {
        QList<ZipEntry> entries;
        int result;
    };
    const Row rows[] = {
        {{{"a.bin", QByteArray(4096, 'a')}}, 0},
        {{{"a.bin", QByteArray(4097, 'a')}}, 1},
        {{{"a.bin", QByteArray(2048, 'a')}, {"dir/", ""}, {"dir/b.bin", QByteArray(2048, 'b')}}, 0},
        {{{"a.bin", QByteArray(2048, 'a')}, {"b.bin", QByteArray(2048, 'b')}, {"c.bin", "c"}}, 1},
        {{{"bomb.bin", QByteArray(50 * 1024 * 1024, '\0')}}, 1},
    };
    int n = 0;
    for (const Row &r : rows) {
        const QString out = QString("/out%1").arg(++n);
        writeZip(root->path("/a.zip"), r.entries);
        EXPECT_EQ(CGlobal::extractZipFile(root->path("/a.zip"), root->path(out)), r.result) << n;
        if (r.result == 0) {
            EXPECT_EQ(root->readFile(out + "/a.bin"), r.entries.first().data) << n;
        } else {
            EXPECT_TRUE(logged(QString("Zip archive %1 unpacks to more than the 4096 bytes free at %2; nothing of it "
                                       "is unpacked")
                                   .arg(root->path("/a.zip"), root->path())))
                << n;
            EXPECT_FALSE(root->exists(out)) << n;
        }
    }
    // The free space of the destination itself once it exists.
    root->mkdir("/made");
    writeZip(root->path("/a.zip"), {{"a.bin", QByteArray(5000, 'a')}});
    EXPECT_EQ(CGlobal::extractZipFile(root->path("/a.zip"), root->path("/made")), 1);
    EXPECT_TRUE(QDir(root->path("/made")).isEmpty());
    EXPECT_TRUE(calls("df").contains("-P " + root->path("/made")));
}

TEST_F(GlobalFilesTest, ExtractZipFailures)
{
    EXPECT_EQ(CGlobal::extractZipFile(root->path("/missing.zip"), root->path("/out")), 1);
    EXPECT_TRUE(logged("Unable to open the zip file " + root->path("/missing.zip")));
    writeZip(root->path("/empty.zip"), {});
    const QString before = log->text();
    EXPECT_EQ(CGlobal::extractZipFile(root->path("/empty.zip"), root->path("/out")), 1);
    EXPECT_EQ(log->text().toStdString(), before.toStdString());
    // A damaged entry: flip a byte of the compressed data.
    writeZip(root->path("/bad.zip"), {{"f.txt", QByteArray(4000, 'q')}});
    QByteArray bytes = root->readFile("/bad.zip");
    bytes[40] = static_cast<char>(bytes[40] ^ 0x55);
    root->writeFile("/bad.zip", bytes);
    EXPECT_EQ(CGlobal::extractZipFile(root->path("/bad.zip"), root->path("/out3")), 1);
    EXPECT_FALSE(root->exists("/out3/f.txt"));
}
