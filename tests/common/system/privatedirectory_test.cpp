// Directories reached and made through descriptors under a test root: the rule along the way
// (owners, modes, a sticky shared directory only on the way unless allowed at the end, links
// followed only when root's, ".." after a link as the kernel takes it), and the levels the
// agent owns made or found private.
#include "privatedirectory.h"

#include "testroot.h"

#include <QFile>

#include <sys/stat.h>
#include <unistd.h>

namespace {

// The expected reasons spell this owner as "nobody (uid 65534)", so the tests need an account
// database that gives this uid that name.
constexpr uid_t kLocalUser = 65534;

// The helpers take paths below the test root. Giving entries to another user needs root's
// privileges, and a failed ASSERT inside a helper leaves only that helper, not the test calling
// it.
class PrivateDirectoryTest : public VekTest
{
protected:
    QByteArray bytes(const QString &rel) const { return QFile::encodeName(root->path(rel)); }
    void chmodTo(const QString &rel, mode_t mode) const { ASSERT_EQ(::chmod(bytes(rel).constData(), mode), 0); }
    // Changes the owner of the entry itself: with a following call, "/shared/userslink" would stay
    // root's and "/ok/a" would be given away instead.
    void chownTo(const QString &rel) const { ASSERT_EQ(::lchown(bytes(rel).constData(), kLocalUser, kLocalUser), 0); }
    void link(const QString &target, const QString &rel) const
    {
        ASSERT_EQ(::symlink(QFile::encodeName(target).constData(), bytes(rel).constData()), 0);
    }
    // Looks at the entry itself, not a link's target, and keeps the permission and sticky bits
    // without the file type. An entry that cannot be examined gives 0.
    mode_t modeOf(const QString &rel) const
    {
        struct stat st;
        return ::lstat(bytes(rel).constData(), &st) == 0 ? st.st_mode & 07777 : 0;
    }
};

}  // namespace

TEST_F(PrivateDirectoryTest, TheWayIsCheckedThroughDescriptors)
{
    root->mkdir("/ok/a");
    root->mkdir("/shared/x");
    chmodTo("/shared", 01777);
    root->mkdir("/open/a");
    chmodTo("/open", 0777);
    root->mkdir("/users/a");
    // Only the parent is handed over; "/users/a" stays as made, so its refusal must come from a
    // level along the way.
    chownTo("/users");
    link(root->path("/ok/a"), "/shared/rootslink");
    link(root->path("/ok/a"), "/shared/userslink");
    chownTo("/shared/userslink");
    link("../ok", "/shared/relative");
    root->writeFile("/ok/file", "f");
    // ".." after a link is the parent of where the link went, not of where it stands.
    root->mkdir("/a/x");
    root->mkdir("/elsewhere/deep");
    root->mkdir("/elsewhere/x");
    link(root->path("/elsewhere/deep"), "/a/sub");
    // The link leads through "sub" to "/elsewhere/deep", up to "/elsewhere", then to
    // "/elsewhere/x". Shortening the text first would give "/a/x", which also exists, so that
    // mistake would open the wrong directory rather than fail.
    link("sub/../x", "/a/tricky");
    const QString owner = "nobody (uid 65534)";
    struct Row
    {
        const char *path;
        CPrivateDirectory::WayEnd end;
        QString reason;     // empty: opened
        const char *opens;  // the directory opened
    };
    using End = CPrivateDirectory::WayEnd;
    // A refusal names the first level that breaks the rule: "/ok/missing/deeper" reports
    // "/ok/missing". MayBeShared admits the sticky "/shared" as the end, but not "/open", which is
    // writable by all without the sticky bit.
    const Row rows[] = {
        {"/ok/a", End::Private, "", "/ok/a"},
        {"/shared/x", End::Private, "", "/shared/x"},
        {"/shared", End::Private, root->path("/shared") + " is a directory shared with other users", ""},
        {"/shared", End::MayBeShared, "", "/shared"},
        {"/shared/rootslink", End::Private, "", "/ok/a"},
        {"/shared/relative/a", End::Private, "", "/ok/a"},
        {"/a/tricky", End::Private, "", "/elsewhere/x"},
        {"/shared/userslink", End::Private, "The link " + root->path("/shared/userslink") + " is owned by " + owner + ", not by root", ""},
        {"/open/a", End::Private, root->path("/open") + " is writable by group or others", ""},
        {"/open", End::MayBeShared, root->path("/open") + " is writable by group or others", ""},
        {"/users/a", End::Private, root->path("/users") + " is owned by " + owner + ", not by root", ""},
        {"/ok/missing", End::Private, root->path("/ok/missing") + " does not exist", ""},
        {"/ok/missing/deeper", End::Private, root->path("/ok/missing") + " does not exist", ""},
        {"/ok/file", End::Private, root->path("/ok/file") + " is not a directory", ""},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.path);
        QString reason;
        const int fd = CPrivateDirectory::openWay(root->path(r.path), r.end, reason);
        EXPECT_EQ(fd >= 0, r.reason.isEmpty());
        EXPECT_EQ(reason, r.reason);
        if (fd < 0)
            continue;
        // The directory the kernel reaches by that path, and the one the row names.
        struct stat opened;
        struct stat kernels;
        struct stat named;
        ASSERT_EQ(::fstat(fd, &opened), 0);
        ASSERT_EQ(::stat(bytes(r.path).constData(), &kernels), 0);
        ASSERT_EQ(::stat(bytes(r.opens).constData(), &named), 0);
        // Inode numbers are compared because a link and its target have different paths but must
        // lead to the same directory.
        EXPECT_EQ(opened.st_ino, kernels.st_ino);
        EXPECT_EQ(opened.st_ino, named.st_ino);
        ::close(fd);
    }
}

TEST_F(PrivateDirectoryTest, AnOwnedLevelIsMadeOrFoundPrivate)
{
    root->mkdir("/base/found");
    // Starts wider than private, so the 0700 expected later shows that a level found with the
    // right owner is tightened.
    chmodTo("/base/found", 0755);
    root->mkdir("/base/open");
    chmodTo("/base/open", 0777);
    root->mkdir("/base/users");
    chownTo("/base/users");
    root->mkdir("/elsewhere");
    // The target is an acceptable directory and the link is root's, yet it is refused: openWay
    // follows such links along the way, but an owned level must be a directory itself.
    link(root->path("/elsewhere"), "/base/link");
    root->writeFile("/base/file", "f");
    QString reason;
    // The levels below are opened by name relative to this descriptor, so it has to stay open
    // until the loop ends.
    const int base = CPrivateDirectory::openWay(root->path("/base"), CPrivateDirectory::WayEnd::Private, reason);
    ASSERT_GE(base, 0) << reason.toStdString();
    struct Row
    {
        const char *name;
        QString reason;
    };
    const Row rows[] = {
        {"made", ""},
        {"found", ""},
        {"open", "B/open is writable by group or others"},
        {"users", "B/users is owned by nobody (uid 65534), not by root"},
        {"link", "B/link is a link (owned by root (uid 0))"},
        {"file", "B/file is not a directory"},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.name);
        // The string is shared by all rows, and the successful ones expect it empty.
        reason.clear();
        // The "B/" text is only the label used in reasons; the level itself is found through the
        // descriptor and the name.
        const int fd = CPrivateDirectory::openOrMake(base, r.name, "B/" + QString::fromLatin1(r.name), reason);
        EXPECT_EQ(fd >= 0, r.reason.isEmpty());
        EXPECT_EQ(reason, r.reason);
        if (fd >= 0) {
            EXPECT_EQ(modeOf("/base/" + QString::fromLatin1(r.name)), mode_t(0700));
            ::close(fd);
        }
    }
    ::close(base);
    EXPECT_EQ(modeOf("/base/open"), mode_t(0777)) << "a refused level keeps its mode";
    // The refused link must not have passed the 0700 mode on to its target.
    EXPECT_EQ(modeOf("/elsewhere"), mode_t(0755));
}
