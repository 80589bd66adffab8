// The engine's work directory in the shared temporary directory: made root's and 0700 before
// the engine runs whatever a local user left in its place, and its journal files removed only
// when it is root's and closed to others, through descriptors, also while a user swaps a
// level of it for a link.
#include "engineworkdirectory.h"

#include "testroot.h"

#ifdef VEK_TESTBED

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <functional>

#include <sys/stat.h>
#include <unistd.h>

namespace {

// A local user: an existing unprivileged account.
constexpr uid_t kLocalUser = 65534;
// Relative to the test root: each use goes through root->path() or bytes(), so the host's own /tmp
// stays out of it.
const QString kWork = QStringLiteral("/tmp/TALVDORN");
const QStringList kJournals{QStringLiteral("*.pdb-wal"), QStringLiteral("*.pdb-shm")};

// What lstat reports about one path. The defaults stand for nothing there, and owner 0 is also
// root's, so the owner means something just when `exists` is true.
struct Entry
{
    bool exists = false;
    bool link = false;
    bool directory = false;
    uid_t owner = 0;
    mode_t mode = 0;
};

class EngineWorkDirectoryTest : public VekTest
{
protected:
    // Changing owners in the helpers below needs root's rights, so these tests have to run as
    // root.
    void SetUp() override
    {
        VekTest::SetUp();
        // The shared temporary directory as a host has it, and a root-only directory beside it.
        root->mkdir(QStringLiteral("/tmp"));
        ::chmod(bytes(QStringLiteral("/tmp")).constData(), 01777);
        // The names fit the journal patterns on purpose: a removal that followed a link into this
        // directory would delete them, and secretKept() would notice.
        root->writeFile(QStringLiteral("/secret/keep.pdb-wal"), "root's");
        root->writeFile(QStringLiteral("/secret/keep.pdb-shm"), "root's");
        ::chmod(bytes(QStringLiteral("/secret")).constData(), 0700);
    }
    void TearDown() override
    {
        // The hook is static and the tests' lambdas refer to the fixture and to locals, so it must
        // not outlive the test, even one that ended early.
        CEngineWorkDirectory::setHook(nullptr);
        VekTest::TearDown();
    }
    QByteArray bytes(const QString &rel) const { return QFile::encodeName(root->path(rel)); }
    // lstat describes a link itself and not its target. The mask 07777 drops the file type and
    // keeps the permission, set-id and sticky bits.
    Entry entry(const QString &rel) const
    {
        struct stat st;
        Entry e;
        if (::lstat(bytes(rel).constData(), &st) != 0)
            return e;
        e.exists = true;
        e.link = S_ISLNK(st.st_mode);
        e.directory = S_ISDIR(st.st_mode);
        e.owner = st.st_uid;
        e.mode = st.st_mode & 07777;
        return e;
    }
    void usersDirectory(const QString &rel, mode_t mode) const
    {
        root->mkdir(rel);
        ASSERT_EQ(::chown(bytes(rel).constData(), kLocalUser, kLocalUser), 0);
        // Set explicitly, since the mode given by mkdir depends on the umask.
        ASSERT_EQ(::chmod(bytes(rel).constData(), mode), 0);
    }
    void usersLink(const QString &targetRel, const QString &rel) const
    {
        ASSERT_EQ(::symlink(bytes(targetRel).constData(), bytes(rel).constData()), 0);
        // lchown changes the link's owner; chown would follow the link and hand the root-only
        // directory to the user.
        ASSERT_EQ(::lchown(bytes(rel).constData(), kLocalUser, kLocalUser), 0);
    }
    // Removes what stands at `rel`, a link as a link.
    void wipe(const QString &rel) const
    {
        // A link to a directory has `directory` false here because of lstat, so it is unlinked and
        // its target is left alone.
        const Entry e = entry(rel);
        if (e.directory)
            QDir(root->path(rel)).removeRecursively();
        else if (e.exists)
            ::unlink(bytes(rel).constData());
    }
    bool secretKept() const
    {
        return root->readFile(QStringLiteral("/secret/keep.pdb-wal")) == "root's"
               && root->readFile(QStringLiteral("/secret/keep.pdb-shm")) == "root's";
    }
    void expectPrivateWorkDirectory() const
    {
        const Entry work = entry(kWork);
        EXPECT_TRUE(work.directory && !work.link);
        EXPECT_EQ(work.owner, ::geteuid());
        EXPECT_EQ(work.mode, mode_t(0700));
    }
};

}  // namespace

// Each case plants something at the work path and expects the same end: a real directory, owned by
// the running user, mode 0700, with the root-only directory untouched.
TEST_F(EngineWorkDirectoryTest, WhatALocalUserLeftInThePlaceGivesWayToRootsPrivateDirectory)
{
    struct Case
    {
        const char *what;
        std::function<void()> plant;
        bool contentKept;  // the directory found there is root's own and stays
    };
    // Both owner and mode decide. Root's directory at 0755 keeps its content and is narrowed to
    // 0700, but at 0777 others could have put files in, so it is replaced. A user's directory is
    // replaced even at 0700.
    const Case cases[] = {
        {"nothing there (a reboot emptied /tmp)", [] {}, false},
        {"root's own directory, readable by all",
         [&] {
             root->writeFile(kWork + QStringLiteral("/engine.db"), "root's");
             ::chmod(bytes(kWork).constData(), 0755);
         },
         true},
        {"a user's directory open to all, with a link inside",
         [&] {
             usersDirectory(kWork, 0777);
             root->writeFile(kWork + QStringLiteral("/.hidden"), "the user's");
             // Clearing the directory must remove this link as a link; going through it would
             // empty the root-only directory.
             usersLink(QStringLiteral("/secret"), kWork + QStringLiteral("/sub"));
         },
         false},
        {"a user's private directory", [&] { usersDirectory(kWork, 0700); }, false},
        {"a user's link to a root-only directory", [&] { usersLink(QStringLiteral("/secret"), kWork); }, false},
        {"root's directory writable by others",
         [&] {
             root->writeFile(kWork + QStringLiteral("/planted"), "someone's");
             ::chmod(bytes(kWork).constData(), 0777);
         },
         false},
        {"a user's file", [&] { root->writeFile(kWork, "the user's"); ::chown(bytes(kWork).constData(), kLocalUser, kLocalUser); },
         false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        c.plant();
        QString reason;
        EXPECT_TRUE(CEngineWorkDirectory::prepare(kWork, reason)) << reason.toStdString();
        expectPrivateWorkDirectory();
        EXPECT_EQ(root->exists(kWork + QStringLiteral("/engine.db")), c.contentKept);
        // Hidden and System make the count take in dot files and broken links, so 0 really means
        // empty. In the kept case the one entry is engine.db.
        EXPECT_EQ(QDir(root->path(kWork)).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot).size(),
                  c.contentKept ? 1 : 0);
        EXPECT_TRUE(secretKept());
        EXPECT_EQ(entry(QStringLiteral("/secret")).mode, mode_t(0700));
        // Leaves the place empty for the next case, whose planting counts on that.
        wipe(kWork);
    }
}

TEST_F(EngineWorkDirectoryTest, SomethingThatAppearsAgainBeforeTheMakeEndsTheStepTouchingNothing)
{
    usersDirectory(kWork, 0777);
    // Runs after the user's directory was removed and before the new one is made, the moment at
    // which a local user could put something back.
    CEngineWorkDirectory::setHook([&](CEngineWorkDirectory::Moment moment) {
        if (moment == CEngineWorkDirectory::Moment::BeforeMake)
            usersLink(QStringLiteral("/secret"), kWork);
    });
    QString reason;
    EXPECT_FALSE(CEngineWorkDirectory::prepare(kWork, reason));
    // Linux reports mode 0777 for a symbolic link, whatever its target has; here the target is at
    // 0700.
    EXPECT_EQ(reason, QStringLiteral("%1 (a link owned by nobody (uid 65534), mode 0777) appeared again after it was "
                                     "removed; nothing in it is touched")
                          .arg(root->path(kWork)));
    EXPECT_TRUE(entry(kWork).link);
    EXPECT_EQ(entry(kWork).owner, kLocalUser);
    EXPECT_TRUE(secretKept());
    EXPECT_EQ(entry(QStringLiteral("/secret")).mode, mode_t(0700));
}

// The three cases plant the same files and differ in just the owner or mode of the top directory,
// so that alone decides whether anything is removed.
TEST_F(EngineWorkDirectoryTest, JournalFilesGoOnlyFromRootsPrivateDirectory)
{
    struct Case
    {
        const char *what;
        std::function<void()> plant;
        bool removed;
        const char *reason;
    };
    const Case cases[] = {
        {"root's private directory", [&] { ::chmod(bytes(kWork).constData(), 0700); }, true, ""},
        {"a user's directory", [&] { ::chown(bytes(kWork).constData(), kLocalUser, kLocalUser); }, false,
         " is owned by nobody (uid 65534), not by root; nothing in it is touched"},
        {"root's directory writable by others", [&] { ::chmod(bytes(kWork).constData(), 0777); }, false,
         " is writable by group or others; nothing in it is touched"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // Two levels down and in upper case: the walk enters sub-directories, and the patterns
        // match without regard to case. engine.pdb fits neither pattern and stays.
        root->writeFile(kWork + QStringLiteral("/a/b/engine.PDB-WAL"), "wal");
        root->writeFile(kWork + QStringLiteral("/top.pdb-shm"), "shm");
        root->writeFile(kWork + QStringLiteral("/engine.pdb"), "db");
        c.plant();
        QString reason;
        EXPECT_EQ(CEngineWorkDirectory::removeMatchingFiles(kWork, kJournals, reason), c.removed);
        EXPECT_EQ(reason, c.removed ? QString() : root->path(kWork) + QLatin1String(c.reason));
        // Existence and `removed` must be opposites: the file is gone when removal was allowed and
        // still there when it was refused.
        EXPECT_NE(root->exists(kWork + QStringLiteral("/a/b/engine.PDB-WAL")), c.removed);
        EXPECT_NE(root->exists(kWork + QStringLiteral("/top.pdb-shm")), c.removed);
        EXPECT_TRUE(root->exists(kWork + QStringLiteral("/engine.pdb")));
        wipe(kWork);
    }

    // A link in the place is not followed; a missing directory has nothing to remove.
    usersLink(QStringLiteral("/secret"), kWork);
    QString reason;
    EXPECT_FALSE(CEngineWorkDirectory::removeMatchingFiles(kWork, kJournals, reason));
    EXPECT_EQ(reason, root->path(kWork) + QStringLiteral(" is a link owned by nobody (uid 65534), not a directory; "
                                                         "nothing in it is touched"));
    EXPECT_TRUE(secretKept());
    ASSERT_EQ(::unlink(bytes(kWork).constData()), 0);
    // Still holds the refusal from the call before, which would make the check for an empty reason
    // fail.
    reason.clear();
    EXPECT_TRUE(CEngineWorkDirectory::removeMatchingFiles(kWork, kJournals, reason));
    EXPECT_TRUE(reason.isEmpty());
}

// Swaps a directory for a link in the middle of the walk. A walk by path names would then enter
// the root-only directory and delete its journal files; one through descriptors stays with the
// directory it opened.
TEST_F(EngineWorkDirectoryTest, ALevelSwappedForALinkDuringTheWalkIsNotFollowed)
{
    struct Case
    {
        const char *what;
        CEngineWorkDirectory::Moment moment;
        QString moved;  // the level swapped for a link to the root-only directory
    };
    const Case cases[] = {
        {"the directory itself, once checked", CEngineWorkDirectory::Moment::Opened, kWork},
        {"a sub-directory, once listed", CEngineWorkDirectory::Moment::BeforeEntering, kWork + QStringLiteral("/sub")},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        root->writeFile(kWork + QStringLiteral("/sub/inner.pdb-wal"), "wal");
        ::chmod(bytes(kWork).constData(), 0700);
        bool swapped = false;
        CEngineWorkDirectory::setHook([&](CEngineWorkDirectory::Moment moment) {
            // The hook is called at several moments and may come back to the same one, so the flag
            // limits it to a single swap.
            if (moment != c.moment || swapped)
                return;
            swapped = ::rename(bytes(c.moved).constData(), bytes(QStringLiteral("/moved")).constData()) == 0;
            usersLink(QStringLiteral("/secret"), c.moved);
        });
        QString reason;
        // The result is not checked: the walk may finish or give up after the swap, as long as the
        // root-only files stay.
        CEngineWorkDirectory::removeMatchingFiles(kWork, kJournals, reason);
        // The lambda refers to `swapped` and `c`, which end with this pass of the loop.
        CEngineWorkDirectory::setHook(nullptr);
        // Without a swap that really took place, the check of the root-only files would prove
        // nothing.
        EXPECT_TRUE(swapped);
        EXPECT_TRUE(secretKept());
        wipe(kWork);
        // A non-empty directory left here would make the rename in the next case fail.
        wipe(QStringLiteral("/moved"));
    }
}

#endif  // VEK_TESTBED
