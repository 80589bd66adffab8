// The staging directory rule under a test root: the path rule along the whole way (owners,
// modes, links, missing parts), the places a controller value may name (datastores by their
// link too), the owner marker, in-place emptying and removal of the agent's own directory
// only, two spellings of one directory, and the one-time take-over of an installation's
// directory.
#include "stagingdirectory.h"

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

namespace {

constexpr uid_t kOtherUser = 65534;

class StagingRuleTest : public VekTest
{
protected:
    void SetUp() override
    {
        VekTest::SetUp();
        root->mkdir(QStringLiteral("/opt/vek/vital"));
        // The shared temporary directories as a host has them.
        for (const char *shared : {"/tmp", "/var/tmp"}) {
            root->mkdir(QLatin1String(shared));
            chmodTo(QLatin1String(shared), 01777);
        }
        root->mkdir(QStringLiteral("/scratch"));
        root->mkdir(QStringLiteral("/vmfs/volumes/5f1e2d3c-aaaa"));
        root->mkdir(QStringLiteral("/vmfs/volumes/6a7b8c9d-bbbb"));
        link(QStringLiteral("5f1e2d3c-aaaa"), QStringLiteral("/vmfs/volumes/datastore1"));
        link(QStringLiteral("6a7b8c9d-bbbb"), QStringLiteral("/vmfs/volumes/my datastore"));
    }
    void chmodTo(const QString &rel, mode_t mode) { ASSERT_EQ(::chmod(bytes(rel).constData(), mode), 0) << rel.toStdString(); }
    void chownTo(const QString &rel, uid_t uid) { ASSERT_EQ(::lchown(bytes(rel).constData(), uid, uid), 0) << rel.toStdString(); }
    void link(const QString &target, const QString &rel)
    {
        ASSERT_EQ(::symlink(QFile::encodeName(target).constData(), bytes(rel).constData()), 0) << rel.toStdString();
    }
    QByteArray bytes(const QString &rel) const { return QFile::encodeName(root->path(rel)); }
    static int modeOf(const QString &path)
    {
        struct stat st;
        return ::lstat(QFile::encodeName(path).constData(), &st) == 0 ? static_cast<int>(st.st_mode & 07777) : -1;
    }
    QString marker(const QString &rel) const { return root->path(rel) + QLatin1Char('/') + QLatin1String(CGlobal::kOwnerMarkerName); }
};

TEST_F(StagingRuleTest, EveryDirectoryOnTheWayToALinkAndToItsTargetIsChecked)
{
    root->mkdir(QStringLiteral("/ok/stage"));
    root->mkdir(QStringLiteral("/foreign/stage"));
    chownTo(QStringLiteral("/foreign"), kOtherUser);
    root->mkdir(QStringLiteral("/group/stage"));
    chmodTo(QStringLiteral("/group"), 0775);
    root->mkdir(QStringLiteral("/tmp/own"));
    root->mkdir(QStringLiteral("/tmp/others"));
    chownTo(QStringLiteral("/tmp/others"), kOtherUser);
    root->writeFile(QStringLiteral("/ok/file"), "x");
    link(root->path(QStringLiteral("/ok/stage")), QStringLiteral("/tmp/tostage"));
    link(QStringLiteral("../ok/stage"), QStringLiteral("/tmp/relative"));
    link(root->path(QStringLiteral("/foreign/stage")), QStringLiteral("/tmp/toforeign"));
    link(root->path(QStringLiteral("/ok/stage")), QStringLiteral("/tmp/plantedlink"));
    chownTo(QStringLiteral("/tmp/plantedlink"), kOtherUser);
    link(root->path(QStringLiteral("/tmp")), QStringLiteral("/ok/totmp"));
    link(QStringLiteral("loop"), QStringLiteral("/ok/loop"));
    link(root->path(QStringLiteral("/etc")), QStringLiteral("/ok/toetc"));
    root->mkdir(QStringLiteral("/etc"));

    struct Case
    {
        const char *path;
        bool passes;
        const char *resolved;  // below the root; "" when refused
        bool exists;
        const char *reason;    // part of the reason when refused
    };
    const Case cases[] = {
        {"/ok/stage", true, "/ok/stage", true, ""},
        {"/ok/new/deeper", true, "/ok/new/deeper", false, ""},
        {"/tmp/own", true, "/tmp/own", true, ""},                           // a sticky directory on the way
        {"/tmp/tostage", true, "/ok/stage", true, ""},                      // a link followed
        {"/tmp/relative", true, "/ok/stage", true, ""},                     // a relative link
        {"/tmp/tostage/new", true, "/ok/stage/new", false, ""},             // missing below a link
        {"/tmp", false, "", false, "system or agent directory"},            // the shared directory itself
        {"/ok/totmp", false, "", false, "shared with other users"},         // reached through a link
        {"/foreign/stage", false, "", false, "is owned by nobody (uid 65534)"},
        {"/tmp/others", false, "", false, "is owned by nobody (uid 65534)"},
        {"/tmp/toforeign", false, "", false, "is owned by nobody (uid 65534)"},
        {"/tmp/plantedlink", false, "", false, "The link"},
        {"/group/stage", false, "", false, "writable by group or others"},
        {"/ok/file", false, "", false, "is not a directory"},
        {"/ok/loop", false, "", false, "too many links"},
        {"/ok/toetc", false, "", false, "system or agent directory"},
        {"/ok/stage/", false, "", false, "not an absolute path"},
        {"/ok/../ok/stage", false, "", false, "not an absolute path"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.path);
        CStagingDirectory::Resolution r;
        EXPECT_EQ(CStagingDirectory::resolve(root->path(QLatin1String(c.path)), r), c.passes) << r.reason.toStdString();
        if (c.passes) {
            EXPECT_EQ(r.directory, root->path(QLatin1String(c.resolved)));
            EXPECT_EQ(r.exists, c.exists);
        } else {
            EXPECT_TRUE(r.reason.contains(QLatin1String(c.reason))) << r.reason.toStdString();
        }
    }
    EXPECT_FALSE(root->exists(QStringLiteral("/ok/new"))) << "the rule alone creates nothing";
}

TEST_F(StagingRuleTest, TheControllerNamesOnlyPlacesBelowTheSharedDirectoriesAndInsideDatastores)
{
    root->mkdir(QStringLiteral("/var/lib/data"));
    root->writeFile(QStringLiteral("/var/lib/data/db"), "x");
    root->mkdir(QStringLiteral("/usr/local/bin"));
    root->mkdir(QStringLiteral("/root"));
    chmodTo(QStringLiteral("/root"), 0700);
    root->mkdir(QStringLiteral("/srvdata/empty"));
    link(root->path(QStringLiteral("/root")), QStringLiteral("/tmp/toroot"));
    link(root->path(QStringLiteral("/srvdata/empty")), QStringLiteral("/tmp/toempty"));
    link(root->path(QStringLiteral("/vmfs/volumes/5f1e2d3c-aaaa/vekstage")), QStringLiteral("/tmp/todatastore"));
    root->mkdir(QStringLiteral("/vmfs/volumes/5f1e2d3c-aaaa/vekstage"));

    const struct
    {
        QString path;
        bool taken;
    } cases[] = {
        {root->path(QStringLiteral("/root/.ssh")), false},
        {root->path(QStringLiteral("/var/lib/data")), false},
        {root->path(QStringLiteral("/usr/local/bin")), false},
        {root->path(QStringLiteral("/srvdata/empty")), false},
        {root->path(QStringLiteral("/tmp")), false},
        {root->path(QStringLiteral("/scratch")), false},
        {root->path(QStringLiteral("/tmp/toroot")), false},
        {root->path(QStringLiteral("/tmp/toroot/.ssh")), false},
        {root->path(QStringLiteral("/tmp/toempty")), false},
        {root->path(QStringLiteral("/vmfs/volumes/5f1e2d3c-aaaa")), false},
        {root->path(QStringLiteral("/vmfs/volumes/datastore1")), false},
        {root->path(QStringLiteral("/vmfs/volumes")), false},
        {root->path(QStringLiteral("/tmp/../root/.ssh")), false},
        {QStringLiteral("/tmp/stagingdirectory"), false},  // outside the test root
        {QStringLiteral("tmp/stage"), false},
        {root->path(QStringLiteral("/tmp/stagingdirectory")), true},
        {root->path(QStringLiteral("/var/tmp/a/b")), true},
        {root->path(QStringLiteral("/scratch/stage")), true},
        {root->path(QStringLiteral("/tmp/todatastore")), true},
        {root->path(QStringLiteral("/vmfs/volumes/5f1e2d3c-aaaa/vekstage")), true},
        {root->path(QStringLiteral("/vmfs/volumes/datastore1/vekstage")), true},
        {root->path(QStringLiteral("/vmfs/volumes/my datastore/vek stage")), true},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.path.toStdString());
        QString reason;
        EXPECT_EQ(CStagingDirectory::isControllerPlace(c.path, &reason), c.taken) << reason.toStdString();
        EXPECT_EQ(reason.isEmpty(), c.taken);
    }
    EXPECT_FALSE(root->exists(QStringLiteral("/root/.ssh")));
    EXPECT_FALSE(root->exists(QStringLiteral("/var/tmp/a")));

    // A datastore named by its link resolves to its directory, where the work happens.
    QString directory;
    QString reason;
    ASSERT_EQ(CStagingDirectory::prepare(root->path(QStringLiteral("/vmfs/volumes/my datastore/vek stage")),
                                         CStagingDirectory::Use::CreateOrTakeOver, directory, reason),
              CStagingDirectory::Outcome::Ready)
        << reason.toStdString();
    EXPECT_EQ(directory, root->path(QStringLiteral("/vmfs/volumes/6a7b8c9d-bbbb/vek stage")));
    EXPECT_TRUE(CStagingDirectory::isMarked(directory));
}

TEST_F(StagingRuleTest, PrepareCreatesOrTakesOverEmptyAndLeavesOthersAlone)
{
    root->mkdir(QStringLiteral("/stage/empty"));
    root->writeFile(QStringLiteral("/stage/full/keys"), "secret", 0600);
    root->writeFile(QStringLiteral("/stage/hidden/.profile"), "x", 0600);
    using Use = CStagingDirectory::Use;
    using Outcome = CStagingDirectory::Outcome;
    struct Case
    {
        const char *path;
        Use use;
        Outcome outcome;
        bool marked;  // afterwards
    };
    const Case cases[] = {
        {"/stage/missing/a", Use::CheckOnly, Outcome::Missing, false},
        {"/stage/missing/a", Use::CreateOrTakeOver, Outcome::Ready, true},
        {"/stage/empty", Use::CheckOnly, Outcome::NotOurs, false},
        {"/stage/empty", Use::CreateOrTakeOver, Outcome::Ready, true},
        {"/stage/empty", Use::CheckOnly, Outcome::Ready, true},
        {"/stage/full", Use::CreateOrTakeOver, Outcome::NotOurs, false},
        {"/stage/hidden", Use::CreateOrTakeOver, Outcome::NotOurs, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.path);
        QString directory;
        QString reason;
        EXPECT_EQ(CStagingDirectory::prepare(root->path(QLatin1String(c.path)), c.use, directory, reason), c.outcome)
            << reason.toStdString();
        EXPECT_EQ(CStagingDirectory::isMarked(root->path(QLatin1String(c.path))), c.marked);
    }
    EXPECT_EQ(modeOf(root->path(QStringLiteral("/stage/missing"))), 0700);
    EXPECT_EQ(modeOf(root->path(QStringLiteral("/stage/missing/a"))), 0700);
    EXPECT_EQ(modeOf(marker(QStringLiteral("/stage/missing/a"))), 0600);
    EXPECT_EQ(root->readFile(QStringLiteral("/stage/full/keys")), "secret");
    EXPECT_EQ(QDir(root->path(QStringLiteral("/stage/full"))).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
              QStringList{QStringLiteral("keys")});
}

TEST_F(StagingRuleTest, OnlyARealOwnerOnlyMarkerCounts)
{
    struct Case
    {
        const char *name;
        std::function<void(const QString &)> plant;
    };
    const Case cases[] = {
        {"a link", [this](const QString &m) { ASSERT_EQ(::symlink(bytes("/elsewhere").constData(), QFile::encodeName(m).constData()), 0); }},
        {"readable by others", [](const QString &m) {
             QFile f(m);
             ASSERT_TRUE(f.open(QIODevice::WriteOnly));
             f.close();
             ::chmod(QFile::encodeName(m).constData(), 0644);
         }},
        {"another user's", [](const QString &m) {
             QFile f(m);
             ASSERT_TRUE(f.open(QIODevice::WriteOnly));
             f.close();
             ::chmod(QFile::encodeName(m).constData(), 0600);
             ASSERT_EQ(::chown(QFile::encodeName(m).constData(), kOtherUser, kOtherUser), 0);
         }},
        {"a directory", [](const QString &m) { ASSERT_TRUE(QDir().mkdir(m)); }},
    };
    root->writeFile(QStringLiteral("/elsewhere"), "x");
    int n = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const QString rel = QStringLiteral("/planted%1").arg(n++);
        root->writeFile(rel + QStringLiteral("/content"), "c");
        c.plant(marker(rel));
        EXPECT_FALSE(CStagingDirectory::isMarked(root->path(rel)));
        EXPECT_FALSE(CStagingDirectory::mark(root->path(rel))) << "made only with O_EXCL";
        EXPECT_FALSE(CStagingDirectory::empty(root->path(rel)));
        EXPECT_FALSE(CStagingDirectory::remove(root->path(rel)));
        EXPECT_EQ(root->readFile(rel + QStringLiteral("/content")), "c");
    }
}

TEST_F(StagingRuleTest, EmptyKeepsTheDirectoryAndRemoveTakesItAll)
{
    root->mkdir(QStringLiteral("/stage/mine"));
    chmodTo(QStringLiteral("/stage/mine"), 0750);
    ASSERT_TRUE(CStagingDirectory::mark(root->path(QStringLiteral("/stage/mine"))));
    root->writeFile(QStringLiteral("/stage/mine/sub/.hidden"), "h");
    root->writeFile(QStringLiteral("/stage/mine/a.zip"), "a");
    root->writeFile(QStringLiteral("/outside/kept"), "k");
    link(root->path(QStringLiteral("/outside")), QStringLiteral("/stage/mine/out"));
    root->writeFile(QStringLiteral("/stage/theirs/a.zip"), "a");

    EXPECT_FALSE(CStagingDirectory::empty(root->path(QStringLiteral("/stage/theirs"))));
    EXPECT_FALSE(CStagingDirectory::remove(root->path(QStringLiteral("/stage/theirs"))));
    EXPECT_TRUE(root->exists(QStringLiteral("/stage/theirs/a.zip")));

    ASSERT_TRUE(CStagingDirectory::empty(root->path(QStringLiteral("/stage/mine"))));
    EXPECT_EQ(modeOf(root->path(QStringLiteral("/stage/mine"))), 0750);
    EXPECT_TRUE(CStagingDirectory::isMarked(root->path(QStringLiteral("/stage/mine"))));
    EXPECT_TRUE(CStagingDirectory::isEmpty(root->path(QStringLiteral("/stage/mine")), true));
    EXPECT_EQ(root->readFile(QStringLiteral("/outside/kept")), "k");

    root->writeFile(QStringLiteral("/stage/mine/b.zip"), "b");
    ASSERT_TRUE(CStagingDirectory::remove(root->path(QStringLiteral("/stage/mine"))));
    EXPECT_FALSE(root->exists(QStringLiteral("/stage/mine")));
}

TEST_F(StagingRuleTest, TwoSpellingsOfOneDirectory)
{
    root->mkdir(QStringLiteral("/stage/one"));
    root->mkdir(QStringLiteral("/stage/two"));
    link(root->path(QStringLiteral("/stage/one")), QStringLiteral("/alias"));
    const QString one = root->path(QStringLiteral("/stage/one"));
    const struct
    {
        QString other;
        bool same;
    } cases[] = {
        {one, true},
        {root->path(QStringLiteral("/STAGE/ONE")), true},  // ignoring case, even where nothing is
        {one + QStringLiteral("/"), true},
        {root->path(QStringLiteral("/alias")), true},      // the same device and inode
        {root->path(QStringLiteral("/stage/two")), false},
        {root->path(QStringLiteral("/stage/one/inner")), false},
        {QString(), false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.other.toStdString());
        EXPECT_EQ(CStagingDirectory::isSameDirectory(one, c.other), c.same);
        EXPECT_EQ(CStagingDirectory::isSameDirectory(c.other, one), c.same);
    }
}

TEST_F(StagingRuleTest, AnInstallationsDirectoryIsTakenOverOnceWhenItPassesThePathRule)
{
    root->writeFile(QStringLiteral("/stage/existing/staged.zip"), "z");
    root->writeFile(QStringLiteral("/stage/later/staged.zip"), "z");
    const QString existing = root->path(QStringLiteral("/stage/existing"));
    CStagingDirectory::adoptExisting(existing);
    EXPECT_TRUE(CStagingDirectory::isMarked(existing));
    EXPECT_EQ(root->readFile(QStringLiteral("/stage/existing/staged.zip")), "z");
    // Once only: a later start does not take over another full directory.
    CStagingDirectory::adoptExisting(root->path(QStringLiteral("/stage/later")));
    EXPECT_FALSE(CStagingDirectory::isMarked(root->path(QStringLiteral("/stage/later"))));

    // A directory that fails the path rule is not taken over at the first start either.
    QFile::remove(root->path(QStringLiteral("/opt/vek/vital/CVEKStagingState.json")));
    root->writeFile(QStringLiteral("/planted/stagingdirectory/x"), "x");
    chownTo(QStringLiteral("/planted/stagingdirectory"), kOtherUser);
    CStagingDirectory::adoptExisting(root->path(QStringLiteral("/planted/stagingdirectory")));
    EXPECT_FALSE(root->exists(QStringLiteral("/planted/stagingdirectory/") + QLatin1String(CGlobal::kOwnerMarkerName)));
}

TEST_F(StagingRuleTest, TheTextsNameTheDirectoryItsOwnerAndTheWayOn)
{
    root->mkdir(QStringLiteral("/tmp/stagingdirectory"));
    chownTo(QStringLiteral("/tmp/stagingdirectory"), kOtherUser);
    const QString planted = root->path(QStringLiteral("/tmp/stagingdirectory"));
    CStagingDirectory::Resolution r;
    ASSERT_FALSE(CStagingDirectory::resolve(planted, r));
    const QString text = CStagingDirectory::refusedText(planted, r.reason);
    EXPECT_EQ(text, QStringLiteral("Staging directory %1 cannot be used: %1 is owned by nobody (uid 65534), not by root "
                                   "or VEK's user. Move the staging directory with: vek -set stagingdirectory=<path>")
                        .arg(planted));
    EXPECT_TRUE(CStagingDirectory::notOursText(planted).contains(
        QStringLiteral("vek -set stagingdirectory=<empty or new path>")));
}

}  // namespace

#endif  // VEK_TESTBED
