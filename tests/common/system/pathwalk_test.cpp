// The one walk under a test root: the deepest existing directory, its resolved path and the
// names missing below it, links followed where they stand (".." after a link as the kernel
// takes it), the bounds on links and depth, and a directory swapped for a link between its
// check and its open.
#include "pathwalk.h"

#include "testroot.h"

#ifdef VEK_TESTBED

#include <QFile>

#include <sys/stat.h>
#include <unistd.h>

namespace {

class PathWalkTest : public VekTest
{
protected:
    QByteArray bytes(const QString &rel) const { return QFile::encodeName(root->path(rel)); }
    void link(const QString &target, const QString &rel) const
    {
        ASSERT_EQ(::symlink(QFile::encodeName(target).constData(), bytes(rel).constData()), 0);
    }
    ino_t inodeOf(const QString &rel) const
    {
        struct stat st;
        return ::stat(bytes(rel).constData(), &st) == 0 ? st.st_ino : 0;
    }
};

}  // namespace

TEST_F(PathWalkTest, TheDeepestDirectoryItsResolvedPathAndTheMissingNames)
{
    root->mkdir("/ok/a");
    root->mkdir("/a/x");
    root->mkdir("/elsewhere/deep");
    root->mkdir("/elsewhere/x");
    link(root->path("/elsewhere/deep"), "/a/sub");
    link("sub/../x", "/a/tricky");
    link(root->path("/ok/nothing"), "/ok/dangling");
    link("loop", "/ok/loop");
    QString deep = "/deep";
    for (int i = 0; i < 256; ++i)
        deep += "/d";
    root->mkdir(deep);
    struct Row
    {
        QString path;   // below the root
        const char *directory;  // below the root; "" when refused
        QStringList missing;
        const char *reason;  // part of the reason when refused
    };
    const Row rows[] = {
        {"/ok/a", "/ok/a", {}, ""},
        {"/ok/a/new/deeper", "/ok/a", {"new", "deeper"}, ""},
        {"/ok/./a/../a", "/ok/a", {}, ""},
        {"/a/tricky", "/elsewhere/x", {}, ""},
        {"/a/tricky/new", "/elsewhere/x", {"new"}, ""},
        {"/a/sub/../x", "/elsewhere/x", {}, ""},
        {"/ok/dangling", "/ok", {"nothing"}, ""},
        {"/ok/new/..", "", {}, "/ok/new does not exist"},
        {"/ok/loop", "", {}, "leads through too many links"},
        {deep, "", {}, "directories deep"},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.path.toStdString());
        CPathWalk::Result way;
        const bool walked = CPathWalk::walk(root->path(r.path), CPathWalk::End::Private, way);
        EXPECT_EQ(walked, *r.directory != '\0') << way.reason.toStdString();
        if (!walked) {
            EXPECT_TRUE(way.reason.contains(QLatin1String(r.reason))) << way.reason.toStdString();
            EXPECT_EQ(way.fd, -1);
            continue;
        }
        EXPECT_EQ(way.directory, root->path(r.directory));
        EXPECT_EQ(way.missing, r.missing);
        struct stat held;
        ASSERT_EQ(::fstat(way.fd, &held), 0);
        EXPECT_EQ(held.st_ino, inodeOf(r.directory));
        if (r.missing.isEmpty()) {
            EXPECT_EQ(held.st_ino, inodeOf(r.path)) << "the kernel's answer";
        }
    }
}

TEST_F(PathWalkTest, ADirectorySwappedForALinkBetweenItsCheckAndItsOpenIsRefused)
{
    // A directory of root's the link leads to: only the refusal to open a link keeps the
    // walk out of it.
    root->mkdir("/secret");
    root->mkdir("/way/swapped/below");
    const QString swapped = root->path("/way/swapped");
    CPathWalk::setBeforeOpenHook([&](const QString &path) {
        if (path != swapped)
            return;
        ASSERT_EQ(::rename(bytes("/way/swapped").constData(), bytes("/way/moved").constData()), 0);
        link(root->path("/secret"), "/way/swapped");
    });
    CPathWalk::Result way;
    const bool walked = CPathWalk::walk(root->path("/way/swapped/below"), CPathWalk::End::Private, way);
    CPathWalk::setBeforeOpenHook(nullptr);
    EXPECT_FALSE(walked);
    EXPECT_EQ(way.reason, swapped + " is no longer the directory that was checked");
    EXPECT_EQ(way.fd, -1);
}

#endif  // VEK_TESTBED
