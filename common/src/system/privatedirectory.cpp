/*
 * Opens checked directories and makes private ones below them, handing out descriptors instead of
 * paths. openWay lets CPathWalk do the walk and takes over its descriptor, which can serve as
 * parentFd for openOrMake; the descriptor returned there can be the parent of the next name.
 * Either gives -1 with a reason on failure, and a descriptor that is not returned is closed.
 */
#include "privatedirectory.h"

#include <QByteArray>
#include <QFile>

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "logtext.h"
#include "pathwalk.h"

namespace {

constexpr int kOpenDirectory = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;

CPathWalk::End walkEnd(CPrivateDirectory::WayEnd end)
{
    return end == CPrivateDirectory::WayEnd::MayBeShared ? CPathWalk::End::MayBeShared : CPathWalk::End::Private;
}

}  // namespace

QString CPrivateDirectory::ownerName(uid_t uid)
{
    return CPathWalk::ownerName(uid);
}

int CPrivateDirectory::openWay(const QString &path, WayEnd end, QString &reason)
{
    CPathWalk::Result way;
    if (!CPathWalk::walk(path, walkEnd(end), way)) {
        reason = way.reason;
        return -1;
    }
    if (!way.missing.isEmpty()) {
        // Names the first gap only: with "a" and "b" missing from "/var/a/b", the reason says
        // "/var/a".
        way.missing = way.missing.mid(0, 1);
        reason = QStringLiteral("%1 does not exist").arg(CLogText::printable(way.wanted()));
        return -1;
    }
    return way.take();
}

int CPrivateDirectory::openOrMake(int parentFd, const QString &name, const QString &shownPath, QString &reason)
{
    const QByteArray bytes = QFile::encodeName(name);
    if (name.isEmpty() || name.contains(QLatin1Char('/')) || name == QLatin1String(".") || name == QLatin1String("..")) {
        reason = QStringLiteral("%1 is not a plain directory name").arg(CLogText::printable(name));
        return -1;
    }
    // Made without asking first, so there is no gap between test and creation; EEXIST leads to the
    // same checks as a new directory.
    if (::mkdirat(parentFd, bytes.constData(), 0700) != 0 && errno != EEXIST) {
        reason = QStringLiteral("%1 could not be created").arg(CLogText::printable(shownPath));
        return -1;
    }
    // Whatever is there now, made by us a moment ago or found, is examined through the
    // descriptor it is opened with; a link is never followed.
    struct stat st;
    // This look serves the message, which names the link's owner; the open below refuses links by
    // itself through O_NOFOLLOW.
    if (::fstatat(parentFd, bytes.constData(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(st.st_mode)) {
        reason = CPathWalk::linkText(shownPath, st.st_uid);
        return -1;
    }
    const int fd = ::openat(parentFd, bytes.constData(), kOpenDirectory);
    if (fd < 0) {
        reason = errno == ELOOP ? QStringLiteral("%1 is a link").arg(CLogText::printable(shownPath))
                                : QStringLiteral("%1 is not a directory").arg(CLogText::printable(shownPath));
        return -1;
    }
    // fchmod comes last, so nothing changes on a directory the rule refuses; an accepted 0755
    // becomes 0700.
    if (::fstat(fd, &st) != 0 || !CPathWalk::checkDirectory(shownPath, st, true, CPathWalk::End::Private, reason)
        || ::fchmod(fd, 0700) != 0) {
        if (reason.isEmpty())
            reason = QStringLiteral("%1 cannot be made private").arg(CLogText::printable(shownPath));
        ::close(fd);
        return -1;
    }
    return fd;
}
