// The staging directory rule under a test root: the path rule along the whole way (owners,
// modes, links, missing parts), the places a controller value may name (datastores by their
// link too), the owner marker, in-place emptying and removal of the agent's own directory
// only, two spellings of one directory, the one-time take-over of an installation's
// directory (only an empty one, or one with staged content where the controller may name one),
// missing parts made through descriptors while another user plays with the way (also between
// the walk's check of a directory and its open), and control characters.
#include "stagingdirectory.h"

#include "testroot.h"

#ifdef VEK_TESTBED

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>

#include <functional>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "global.h"
#include "pathwalk.h"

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
    // Whether the log holds the text; the log wraps its long lines, so blanks do not count.
    bool logged(QString text) const
    {
        const QRegularExpression blanks(QStringLiteral("\\s+"));
        return log->text().remove(blanks).contains(text.remove(blanks));
    }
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
    // ".." after a link is the parent of where the link went.
    root->mkdir(QStringLiteral("/ok/x"));
    root->mkdir(QStringLiteral("/far/deep"));
    root->mkdir(QStringLiteral("/far/x"));
    link(root->path(QStringLiteral("/far/deep")), QStringLiteral("/ok/sub"));
    link(QStringLiteral("sub/../x"), QStringLiteral("/ok/tricky"));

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
        {"/ok/tricky", true, "/far/x", true, ""},                           // ".." after a link, as the kernel
        {"/ok/tricky/new", true, "/far/x/new", false, ""},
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

TEST_F(StagingRuleTest, AnInstallationsDirectoryIsTakenOverOnceWhenItCanHoldOnlyStagedContent)
{
    root->mkdir(QStringLiteral("/root/.ssh"));
    chmodTo(QStringLiteral("/root"), 0700);
    chmodTo(QStringLiteral("/root/.ssh"), 0700);
    root->writeFile(QStringLiteral("/root/.ssh/authorized_keys"), "ssh-ed25519 AAAA admin", 0600);
    root->writeFile(QStringLiteral("/vmfs/volumes/5f1e2d3c-aaaa/vm1.vmx"), "vm");
    // What a stage and a queued run leave in a staging directory.
    for (const char *staged : {"/a.rpm", "/a.compsig", "/bp1.xml", "/comp.zip", "/DORNRegistryEN.json", "/dorn_bin_x64",
                               "/a_conf/settings.cfg", "/x64/dorn_bin_x64", "/x64/rest/velmrest", "/x64/breldriver/m/d.ko",
                               "/db/BaselineDB.pdb"})
        root->writeFile(QStringLiteral("/tmp/staged") + QLatin1String(staged), "s");
    root->mkdir(QStringLiteral("/stage/empty"));
    root->writeFile(QStringLiteral("/stage/full/staged.zip"), "z");
    root->writeFile(QStringLiteral("/tmp/mixed/a.rpm"), "s");
    root->writeFile(QStringLiteral("/tmp/mixed/notes.txt"), "mine");
    root->writeFile(QStringLiteral("/tmp/engine/x64/secret.txt"), "mine");
    root->writeFile(QStringLiteral("/tmp/database/db/other.db"), "mine");
    root->writeFile(QStringLiteral("/tmp/linked/a.rpm"), "s");
    link(root->path(QStringLiteral("/root/.ssh")), QStringLiteral("/tmp/linked/b_conf"));
    root->writeFile(QStringLiteral("/tmp/hidden/.profile"), "mine");

    const struct
    {
        const char *path;
        bool taken;
    } cases[] = {
        {"/tmp/staged", true},                    // where the controller may name one, staged content only
        {"/stage/empty", true},                   // empty, wherever it is
        {"/stage/full", false},                   // staged-looking content where the controller names none
        {"/root/.ssh", false},
        {"/vmfs/volumes/5f1e2d3c-aaaa", false},   // a datastore's root
        {"/vmfs/volumes/datastore1", false},      // the same by its link
        {"/tmp/mixed", false},
        {"/tmp/engine", false},
        {"/tmp/database", false},
        {"/tmp/linked", false},
        {"/tmp/hidden", false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.path);
        QFile::remove(root->path(QStringLiteral("/opt/vek/vital/CVEKStagingState.json")));
        const QString before = root->path(QLatin1String(c.path));
        const QStringList entries = QDir(before).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
        EXPECT_EQ(CStagingDirectory::adoptExisting(before), c.taken);
        EXPECT_EQ(CStagingDirectory::isMarked(before), c.taken);
        QStringList after = QDir(before).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
        after.removeAll(QLatin1String(CGlobal::kOwnerMarkerName));
        EXPECT_EQ(after, entries) << "nothing in it changes";
        EXPECT_EQ(logged(QStringLiteral("The staging directory %1 kept from an earlier installation is not taken "
                                                 "over")
                             .arg(before)),
                  !c.taken);
    }
    EXPECT_TRUE(logged(
        QStringLiteral("Empty it, or name another staging directory with: vek -set stagingdirectory=<empty or new path>")));
    EXPECT_EQ(root->readFile(QStringLiteral("/root/.ssh/authorized_keys")), "ssh-ed25519 AAAA admin");
    EXPECT_EQ(root->readFile(QStringLiteral("/vmfs/volumes/5f1e2d3c-aaaa/vm1.vmx")), "vm");

    // Once only: a later start does not take over another directory, even an empty one.
    root->mkdir(QStringLiteral("/tmp/later"));
    EXPECT_TRUE(CStagingDirectory::adoptExisting(root->path(QStringLiteral("/tmp/later"))));
    EXPECT_FALSE(CStagingDirectory::isMarked(root->path(QStringLiteral("/tmp/later"))));

    // A missing one is no refusal: the check creates it later.
    QFile::remove(root->path(QStringLiteral("/opt/vek/vital/CVEKStagingState.json")));
    EXPECT_TRUE(CStagingDirectory::adoptExisting(root->path(QStringLiteral("/tmp/missing"))));
    EXPECT_FALSE(root->exists(QStringLiteral("/tmp/missing")));

    // A directory that fails the path rule is not taken over at the first start either.
    QFile::remove(root->path(QStringLiteral("/opt/vek/vital/CVEKStagingState.json")));
    root->mkdir(QStringLiteral("/planted/stagingdirectory"));
    chownTo(QStringLiteral("/planted/stagingdirectory"), kOtherUser);
    EXPECT_FALSE(CStagingDirectory::adoptExisting(root->path(QStringLiteral("/planted/stagingdirectory"))));
    EXPECT_FALSE(root->exists(QStringLiteral("/planted/stagingdirectory/") + QLatin1String(CGlobal::kOwnerMarkerName)));
}

TEST_F(StagingRuleTest, AnInstallationsDirectoryThatCannotBeMarkedIsRefusedNotTaken)
{
    // Empty but for something in the marker's place that is no marker of the agent's: the
    // mark fails, and the directory is refused like one the path rule refuses.
    root->writeFile(QStringLiteral("/etc/shadow"), "root:x", 0600);
    const struct
    {
        const char *name;
        std::function<void(const QString &)> plant;
    } cases[] = {
        {"a directory", [](const QString &m) { ASSERT_TRUE(QDir().mkdir(m)); }},
        {"a link to a root file",
         [this](const QString &m) {
             ASSERT_EQ(::symlink(bytes(QStringLiteral("/etc/shadow")).constData(), QFile::encodeName(m).constData()), 0);
         }},
        {"another user's file",
         [](const QString &m) {
             QFile f(m);
             ASSERT_TRUE(f.open(QIODevice::WriteOnly));
             f.close();
             ::chmod(QFile::encodeName(m).constData(), 0600);
             ASSERT_EQ(::chown(QFile::encodeName(m).constData(), kOtherUser, kOtherUser), 0);
         }},
    };
    int n = 0;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        QFile::remove(root->path(QStringLiteral("/opt/vek/vital/CVEKStagingState.json")));
        const QString rel = QStringLiteral("/tmp/unmarkable%1").arg(n++);
        root->mkdir(rel);
        c.plant(marker(rel));
        const QString path = root->path(rel);
        EXPECT_FALSE(CStagingDirectory::adoptExisting(path));
        EXPECT_FALSE(CStagingDirectory::isMarked(path));
        EXPECT_TRUE(logged(CStagingDirectory::refusedText(path, path + QStringLiteral(" could not be marked as VEK's own"))))
            << log->text().toStdString();
        EXPECT_FALSE(logged(QStringLiteral("The staging directory %1 of this installation is taken over").arg(path)));
    }
    struct stat st;
    ASSERT_EQ(::stat(bytes(QStringLiteral("/etc/shadow")).constData(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0600u);
    EXPECT_EQ(root->readFile(QStringLiteral("/etc/shadow")), "root:x");
}

TEST_F(StagingRuleTest, AMissingPathIsMadeOnlyWhereItWasCheckedAndNoOtherModeChanges)
{
    // A root-owned file and directory a swapped-in link may lead to.
    root->writeFile(QStringLiteral("/etc/shadow"), "root:x", 0644);
    root->mkdir(QStringLiteral("/var/lib/secret"));
    chmodTo(QStringLiteral("/var/lib/secret"), 0755);
    root->mkdir(QStringLiteral("/tmp/present"));
    chmodTo(QStringLiteral("/tmp/present"), 0700);
    root->mkdir(QStringLiteral("/stage"));
    // What another user does between the check and the creation.
    const auto asUser = [this](const QString &rel) {
        ASSERT_EQ(::mkdir(bytes(rel).constData(), 0777), 0) << rel.toStdString();
        chmodTo(rel, 0777);
        chownTo(rel, kOtherUser);
    };
    const auto userLink = [this](const QString &target, const QString &rel) {
        link(root->path(target), rel);
        chownTo(rel, kOtherUser);
    };
    struct Case
    {
        const char *name;
        const char *path;
        std::function<void()> meanwhile;
        bool ready;
        const char *reason;
        const char *madeByUs;  // the directory made and kept, "" when none
    };
    const Case cases[] = {
        {"nobody", "/tmp/a1/b", [] {}, true, "", "/tmp/a1"},
        {"the upper part made by the user, the lower a link to a root file", "/tmp/a2/b",
         [&] {
             asUser(QStringLiteral("/tmp/a2"));
             userLink(QStringLiteral("/etc/shadow"), QStringLiteral("/tmp/a2/b"));
         },
         false, "appeared after the staging directory was checked", ""},
        {"the upper part a link to a root directory", "/tmp/a3/b",
         [&] { userLink(QStringLiteral("/var/lib/secret"), QStringLiteral("/tmp/a3")); }, false,
         "appeared after the staging directory was checked", ""},
        {"the lower part a link, the upper there at the check", "/tmp/present/b",
         [&] { userLink(QStringLiteral("/etc/shadow"), QStringLiteral("/tmp/present/b")); }, false,
         "appeared after the staging directory was checked", ""},
        {"a checked part given to the user", "/stage/x/y", [&] { chownTo(QStringLiteral("/stage"), kOtherUser); }, false,
         "is owned by nobody (uid 65534)", ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const QString path = root->path(QLatin1String(c.path));
        bool called = false;
        CStagingDirectory::setBeforeCreateHook([&](const CStagingDirectory::Resolution &resolution) {
            called = true;
            EXPECT_FALSE(resolution.missing.isEmpty());
            c.meanwhile();
        });
        QString directory;
        QString reason;
        const CStagingDirectory::Outcome outcome =
            CStagingDirectory::prepare(path, CStagingDirectory::Use::CreateOrTakeOver, directory, reason);
        CStagingDirectory::setBeforeCreateHook(nullptr);
        EXPECT_TRUE(called);
        EXPECT_EQ(outcome == CStagingDirectory::Outcome::Ready, c.ready) << reason.toStdString();
        EXPECT_TRUE(reason.contains(QLatin1String(c.reason))) << reason.toStdString();
        if (c.ready) {
            EXPECT_EQ(modeOf(root->path(QLatin1String(c.madeByUs))), 0700);
            EXPECT_EQ(modeOf(path), 0700);
            EXPECT_TRUE(CStagingDirectory::isMarked(path));
        } else {
            EXPECT_FALSE(root->exists(QLatin1String(c.path) + QLatin1Char('/') + QLatin1String(CGlobal::kOwnerMarkerName)));
        }
        // Nothing of root's or the user's changed mode or owner.
        struct stat st;
        ASSERT_EQ(::stat(bytes(QStringLiteral("/etc/shadow")).constData(), &st), 0);
        EXPECT_EQ(st.st_mode & 07777, 0644u);
        EXPECT_EQ(st.st_uid, 0u);
        EXPECT_EQ(modeOf(root->path(QStringLiteral("/var/lib/secret"))), 0755);
        EXPECT_FALSE(root->exists(QStringLiteral("/var/lib/secret/b")));
        EXPECT_EQ(modeOf(root->path(QStringLiteral("/tmp/present"))), 0700);
    }
    EXPECT_EQ(modeOf(root->path(QStringLiteral("/tmp/a2"))), 0777) << "the user's directory keeps its mode";
    EXPECT_FALSE(root->exists(QStringLiteral("/stage/x"))) << "nothing made below a part that changed hands";
}

TEST_F(StagingRuleTest, ADirectorySwappedForALinkWhileTheWalkChecksItIsRefused)
{
    // A root directory the swapped-in link leads to: only the walk's refusal to open a link
    // keeps the staging directory, its missing parts and its marker out of it.
    root->mkdir(QStringLiteral("/var/lib/secret"));
    chmodTo(QStringLiteral("/var/lib/secret"), 0755);
    const struct
    {
        const char *name;
        const char *path;     // prepared
        const char *swapped;  // swapped for a link between its check and its open
    } cases[] = {
        {"a directory on the way to a missing part", "/tmp/present/b", "/tmp/present"},
        {"the existing staging directory itself", "/stage/existing", "/stage/existing"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        root->mkdir(QLatin1String(c.swapped));
        const QString swapped = root->path(QLatin1String(c.swapped));
        bool swappedOnce = false;
        CPathWalk::setBeforeOpenHook([&](const QString &path) {
            if (path != swapped || swappedOnce)
                return;
            swappedOnce = true;
            ASSERT_EQ(::rename(QFile::encodeName(swapped).constData(), QFile::encodeName(swapped + ".moved").constData()), 0);
            link(root->path(QStringLiteral("/var/lib/secret")), QLatin1String(c.swapped));
        });
        QString directory;
        QString reason;
        const CStagingDirectory::Outcome outcome = CStagingDirectory::prepare(
            root->path(QLatin1String(c.path)), CStagingDirectory::Use::CreateOrTakeOver, directory, reason);
        CPathWalk::setBeforeOpenHook(nullptr);
        EXPECT_TRUE(swappedOnce);
        EXPECT_EQ(outcome, CStagingDirectory::Outcome::Refused);
        EXPECT_EQ(reason, swapped + QStringLiteral(" is no longer the directory that was checked"));
        const QDir target(root->path(QStringLiteral("/var/lib/secret")));
        EXPECT_EQ(target.entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot), QStringList())
            << "nothing made or marked in the link's target";
        EXPECT_EQ(modeOf(root->path(QStringLiteral("/var/lib/secret"))), 0755);
    }
}

TEST_F(StagingRuleTest, AControlCharacterInAPathIsRefusedAndShownEscaped)
{
    const QString base = root->path(QStringLiteral("/tmp/stage"));
    const struct
    {
        QString path;
        const char *shown;
    } cases[] = {
        {base + QStringLiteral("\nforged line"), "stage\\nforged line"},
        {base + QChar(0) + QStringLiteral("x"), "stage\\x00x"},
        {base + QStringLiteral("\tx"), "stage\\tx"},
        {base + QChar(0x7f), "stage\\x7f"},
        {base + QChar(0x85), "stage\\x85"},
        {base + QChar(0x2028), "stage\\u2028"},
        {QStringLiteral("/x\r"), "/x\\r"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.shown);
        QString reason;
        EXPECT_FALSE(CStagingDirectory::isAcceptableText(c.path, &reason));
        EXPECT_TRUE(reason.contains(QLatin1String(c.shown))) << reason.toStdString();
        EXPECT_TRUE(reason.contains(QLatin1String("holds a control character"))) << reason.toStdString();
        EXPECT_FALSE(CStagingDirectory::isControllerPlace(c.path, &reason));
        EXPECT_TRUE(reason.contains(QLatin1String(c.shown))) << reason.toStdString();
        QString directory;
        EXPECT_EQ(CStagingDirectory::prepare(c.path, CStagingDirectory::Use::CreateOrTakeOver, directory, reason),
                  CStagingDirectory::Outcome::Refused);
    }
    EXPECT_EQ(QDir(root->path(QStringLiteral("/tmp"))).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
              QStringList()) << "nothing was made";
    // Kept for later checks in printable form only.
    CStagingDirectory::setRefusedControllerValue(base + QStringLiteral("\nx"));
    EXPECT_EQ(CStagingDirectory::refusedControllerValue(), base + QStringLiteral("\\nx"));
    CStagingDirectory::setRefusedControllerValue(QString());
}

TEST_F(StagingRuleTest, TheTextsNameTheDirectoryItsOwnerAndTheWayOn)
{
    root->mkdir(QStringLiteral("/tmp/stagingdirectory"));
    chownTo(QStringLiteral("/tmp/stagingdirectory"), kOtherUser);
    const QString planted = root->path(QStringLiteral("/tmp/stagingdirectory"));
    CStagingDirectory::Resolution r;
    ASSERT_FALSE(CStagingDirectory::resolve(planted, r));
    const QString text = CStagingDirectory::refusedText(planted, r.reason);
    EXPECT_EQ(text, QStringLiteral("Staging directory %1 cannot be used: %1 is owned by nobody (uid 65534), not by root. "
                                   "Move the staging directory with: vek -set stagingdirectory=<path>")
                        .arg(planted));
    EXPECT_TRUE(CStagingDirectory::notOursText(planted).contains(
        QStringLiteral("vek -set stagingdirectory=<empty or new path>")));
}

}  // namespace

#endif  // VEK_TESTBED
