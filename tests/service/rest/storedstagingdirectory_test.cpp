// The one way to the stored staging directory: which directories it opens (and why it refuses
// the others), files written, read and copied relative to its descriptor without following a
// link, without blocking on a FIFO, and only root's files read.
#include "storedstagingdirectory.h"

#include "testroot.h"

#ifdef VEK_TESTBED

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <functional>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "global.h"
#include "stagingdirectory.h"

namespace {

// The expected reasons below spell this user out as "nobody (uid 65534)", so another number, or a
// system whose user database gives 65534 another name, breaks those comparisons. Giving files to
// it with chown needs the tests to run as root.
constexpr uid_t kOtherUser = 65534;

// Every test starts with a marked staging directory of mode 0700 under the test root, plus a file
// outside it that links can aim at. Paths passed to the helpers as rel are resolved under that
// root.
class StoredStagingTest : public VekTest
{
protected:
    void SetUp() override
    {
        VekTest::SetUp();
        root->mkdir(QStringLiteral("/opt/vek/vital"));
        // World-writable with the sticky bit, like a real /tmp, so the accepted case also shows
        // that such a parent does not by itself rule a staging directory out.
        root->mkdir(QStringLiteral("/tmp"));
        ::chmod(bytes(QStringLiteral("/tmp")).constData(), 01777);
        root->mkdir(QStringLiteral("/tmp/staging"));
        ::chmod(bytes(QStringLiteral("/tmp/staging")).constData(), 0700);
        // Marking comes after the directory exists and has its mode. Without the marker open()
        // refuses the directory, and each test would fail for that reason instead of its own.
        ASSERT_TRUE(CStagingDirectory::mark(staging()));
        // Lies outside the staging directory and serves as the target of planted links. Its text
        // is compared later to tell whether a write went through a link.
        root->writeFile(QStringLiteral("/secret"), "root's secret", 0600);
    }
    QString staging() const { return root->path(QStringLiteral("/tmp/staging")); }
    QByteArray bytes(const QString &rel) const { return QFile::encodeName(root->path(rel)); }
    // The target is taken as it is, so callers pass a full path already under the test root, while
    // rel is resolved here. A failed assertion leaves only this helper, not the calling test.
    void link(const QString &target, const QString &rel)
    {
        ASSERT_EQ(::symlink(QFile::encodeName(target).constData(), bytes(rel).constData()), 0) << rel.toStdString();
    }
    QString marker() const { return QStringLiteral("/tmp/staging/") + QLatin1String(CGlobal::kOwnerMarkerName); }
};

}  // namespace

TEST_F(StoredStagingTest, OnlyAMarkedDirectoryOfRootsThatPassesTheRuleIsOpened)
{
    struct Case
    {
        const char *what;
        // Runs on a freshly marked directory just before open(), so each case differs from the
        // accepted one only in what it plants.
        std::function<void()> plant;
        QString stored;  // empty: the staging directory
        QString reason;  // part of the reason; empty: opened
    };
    const QString tmp = root->path(QStringLiteral("/tmp"));
    const Case cases[] = {
        {"the agent's own", [] {}, QString(), QString()},
        {"nothing stored", [] {}, QStringLiteral("-"), QStringLiteral("no staging directory is set")},
        {"missing", [] {}, root->path(QStringLiteral("/tmp/gone")), QStringLiteral("does not exist")},
        {"another user's",
         [&] { ASSERT_EQ(::chown(bytes(QStringLiteral("/tmp/staging")).constData(), kOtherUser, kOtherUser), 0); },
         QString(), QStringLiteral("is owned by nobody (uid 65534)")},
        {"open to others", [&] { ::chmod(bytes(QStringLiteral("/tmp/staging")).constData(), 0777); }, QString(),
         QStringLiteral("writable by group or others")},
        {"without the marker", [&] { QFile::remove(root->path(marker())); }, QString(),
         QStringLiteral("does not carry VEK's marker")},
        {"a marker of another user",
         [&] { ASSERT_EQ(::chown(bytes(marker()).constData(), kOtherUser, kOtherUser), 0); }, QString(),
         QStringLiteral("does not carry VEK's marker")},
        {"a marker that is a link",
         [&] {
             // The marker has to go first, since symlink() fails on a name that exists. The link's
             // target is an existing regular file written by the test itself, so a check that
             // followed the link would find nothing wrong with its owner.
             QFile::remove(root->path(marker()));
             link(root->path(QStringLiteral("/secret")), marker());
         },
         QString(), QStringLiteral("VEK's marker")},
        {"the shared /tmp itself", [] {}, tmp, QStringLiteral("system or agent directory")},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // Earlier cases change the owner, the mode or the marker, so the directory is rebuilt each
        // time. Otherwise the chown of one case would still decide the reason reported in the
        // next.
        QDir(staging()).removeRecursively();
        root->mkdir(QStringLiteral("/tmp/staging"));
        ::chmod(bytes(QStringLiteral("/tmp/staging")).constData(), 0700);
        ASSERT_TRUE(CStagingDirectory::mark(staging()));
        c.plant();
        // An empty string in the table already means the usual directory, so "-" stands for
        // nothing stored: it becomes a null QString, which open() must answer with "no staging
        // directory is set".
        const QString stored = c.stored == QLatin1String("-") ? QString() : c.stored.isEmpty() ? staging() : c.stored;
        const CStoredStagingDirectory way = CStoredStagingDirectory::open(stored);
        if (c.reason.isEmpty()) {
            EXPECT_TRUE(way.isOpen()) << way.reason().toStdString();
            EXPECT_EQ(way.path(), staging());
            EXPECT_TRUE(way.reason().isEmpty());
        } else {
            EXPECT_FALSE(way.isOpen());
            EXPECT_LT(way.fd(), 0);
            // Matching the text, not just the failure, proves that the intended rule refused.
            // /tmp, for instance, is also world-writable and unmarked, yet must be reported as a
            // system directory.
            EXPECT_TRUE(way.reason().contains(c.reason)) << way.reason().toStdString();
            // The refusal is the message for the user: whatever the cause, it has to end with the
            // command that gets them out of it.
            EXPECT_TRUE(way.refusal().endsWith(QStringLiteral("Move the staging directory with: vek -set "
                                                              "stagingdirectory=<path>")))
                << way.refusal().toStdString();
        }
    }
}

TEST_F(StoredStagingTest, FilesAreWrittenAndReadThroughTheDirectoryNeverThroughALink)
{
    // Opened once and kept for the whole test; the files planted later are found through this same
    // object.
    const CStoredStagingDirectory way = CStoredStagingDirectory::open(staging());
    ASSERT_TRUE(way.isOpen()) << way.reason().toStdString();
    QString why;
    // A link in the file's place is replaced, its target kept.
    link(root->path(QStringLiteral("/secret")), QStringLiteral("/tmp/staging/out.json"));
    ASSERT_TRUE(way.writeFile(QStringLiteral("out.json"), "{}", why)) << why.toStdString();
    EXPECT_EQ(root->readFile(QStringLiteral("/secret")), "root's secret");
    EXPECT_FALSE(QFileInfo(staging() + QStringLiteral("/out.json")).isSymLink());
    EXPECT_EQ(QFileInfo(staging() + QStringLiteral("/out.json")).permissions() & 0077, 0);
    QByteArray read;
    ASSERT_TRUE(way.readFile(QStringLiteral("out.json"), 1024, read, why)) << why.toStdString();
    EXPECT_EQ(read, "{}");
    // Both halves matter: the name with ".." must be refused, and nothing may have been created
    // beside the staging directory before the refusal.
    EXPECT_FALSE(way.writeFile(QStringLiteral("../escape"), "x", why));
    EXPECT_FALSE(root->exists(QStringLiteral("/tmp/escape")));

    struct Refusal
    {
        const char *what;
        std::function<void()> plant;
        QString reason;
    };
    // Each entry plants in.json with one fault. The FIFO has no writer, so a plain blocking open
    // for reading would hang the test instead of failing it. The 2048 bytes exceed the limit of
    // 1024 passed to readFile(), and the reason must name that limit.
    const Refusal refusals[] = {
        {"a link", [&] { link(root->path(QStringLiteral("/secret")), QStringLiteral("/tmp/staging/in.json")); },
         QStringLiteral("is a link")},
        {"a FIFO", [&] { ASSERT_EQ(::mkfifo(bytes(QStringLiteral("/tmp/staging/in.json")).constData(), 0600), 0); },
         QStringLiteral("not a regular file")},
        {"another user's file",
         [&] {
             root->writeFile(QStringLiteral("/tmp/staging/in.json"), "{}", 0600);
             ASSERT_EQ(::chown(bytes(QStringLiteral("/tmp/staging/in.json")).constData(), kOtherUser, kOtherUser), 0);
         },
         QStringLiteral("is owned by nobody (uid 65534)")},
        {"a file others may write", [&] { root->writeFile(QStringLiteral("/tmp/staging/in.json"), "{}", 0666); },
         QStringLiteral("writable by group or others")},
        {"a file over the limit", [&] { root->writeFile(QStringLiteral("/tmp/staging/in.json"), QByteArray(2048, 'x'), 0600); },
         QStringLiteral("larger than 1024 bytes")},
        {"no file", [] {}, QStringLiteral("does not exist")},
    };
    // The name is cleared before each plant, because symlink() and mkfifo() fail on an existing
    // one. unlink() removes a link itself, so the secret survives the first case.
    for (const Refusal &r : refusals) {
        SCOPED_TRACE(r.what);
        ::unlink(bytes(QStringLiteral("/tmp/staging/in.json")).constData());
        r.plant();
        // Filled beforehand to show that a failed read leaves the caller's buffer untouched,
        // neither emptied nor partly overwritten.
        QByteArray bytesRead = "kept";
        EXPECT_FALSE(way.readFile(QStringLiteral("in.json"), 1024, bytesRead, why));
        EXPECT_TRUE(why.contains(r.reason)) << why.toStdString();
        EXPECT_EQ(bytesRead, "kept");
    }
}

TEST_F(StoredStagingTest, ACopyTakesDirectoriesAndRegularFilesOnly)
{
    root->writeFile(QStringLiteral("/tmp/staging/fw.rpm"), "package", 0644);
    root->writeFile(QStringLiteral("/tmp/staging/x64/dorn_bin_x64"), "engine", 0755);
    link(root->path(QStringLiteral("/secret")), QStringLiteral("/tmp/staging/passwd"));
    // Points at the test root, which itself contains the staging directory, so a copy that
    // followed it would leave the tree and come round to this link again.
    link(root->path(QStringLiteral("/")), QStringLiteral("/tmp/staging/x64/up"));
    ASSERT_EQ(::mkfifo(bytes(QStringLiteral("/tmp/staging/pipe")).constData(), 0600), 0);
    root->mkdir(QStringLiteral("/new"));
    const CStoredStagingDirectory way = CStoredStagingDirectory::open(staging());
    ASSERT_TRUE(way.isOpen()) << way.reason().toStdString();
    const int target = ::open(bytes(QStringLiteral("/new")).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(target, 0);
    QString why;
    // Links, the FIFO and the marker are passed over without making the copy fail, so true does
    // not mean that everything in the source arrived.
    EXPECT_TRUE(CStoredStagingDirectory::copyTree(way.fd(), target, why)) << why.toStdString();
    EXPECT_EQ(root->readFile(QStringLiteral("/new/fw.rpm")), "package");
    EXPECT_EQ(root->readFile(QStringLiteral("/new/x64/dorn_bin_x64")), "engine");
    EXPECT_TRUE(QFileInfo(root->path(QStringLiteral("/new/x64/dorn_bin_x64"))).isExecutable());
    // System makes QDir list FIFOs and Hidden lists dot files, so a wrongly copied entry cannot
    // escape the comparison. The default sort by name fixes the order expected below.
    QStringList copied = QDir(root->path(QStringLiteral("/new"))).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
    EXPECT_EQ(copied, (QStringList{QStringLiteral("fw.rpm"), QStringLiteral("x64")})) << "no link, FIFO or marker";
    EXPECT_EQ(QDir(root->path(QStringLiteral("/new/x64"))).entryList(QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot),
              QStringList{QStringLiteral("dorn_bin_x64")});
    // Never over a file that is there.
    EXPECT_FALSE(CStoredStagingDirectory::copyTree(way.fd(), target, why));
    EXPECT_TRUE(why.contains(QStringLiteral("is already there"))) << why.toStdString();

    // Named files: a link among them is left out.
    root->mkdir(QStringLiteral("/named"));
    // A new empty target, because the first one already holds x64/dorn_bin_x64 and an existing
    // file makes a copy fail.
    const int named = ::open(bytes(QStringLiteral("/named")).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(named, 0);
    // A name that does not exist is skipped like the link, and the call still succeeds. A caller
    // that needs a certain file must check for it afterwards.
    EXPECT_TRUE(CStoredStagingDirectory::copyFiles(
        way.fd(), named, {QStringLiteral("x64/dorn_bin_x64"), QStringLiteral("passwd"), QStringLiteral("missing")}, why))
        << why.toStdString();
    // The relative path is kept: x64 did not exist in the target and is created on the way.
    EXPECT_EQ(root->readFile(QStringLiteral("/named/x64/dorn_bin_x64")), "engine");
    // exists() follows links, and this one's target is there, so a copied link would be noticed as
    // well as a copied file.
    EXPECT_FALSE(QFileInfo::exists(root->path(QStringLiteral("/named/passwd"))));
    ::close(target);
    ::close(named);
}

#endif
