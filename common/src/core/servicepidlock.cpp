/*
 * Ties a pid file to an exclusive flock, so that the lock and not the presence of the file shows a
 * live service. acquire() opens, locks, checks and writes, then keeps the descriptor in g_lockFd.
 * It has to stay open until release(), since closing it drops the lock.
 */
#include "servicepidlock.h"

#include <QFile>

#include <cerrno>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

int g_lockFd = -1;
QString g_lockPath;

// Compares device and inode: an unlinked file lives on under its open descriptor while the path
// already names another file, or none.
bool sameFile(int fd, const QByteArray &path)
{
    struct stat opened {};
    struct stat named {};
    return ::fstat(fd, &opened) == 0 && ::stat(path.constData(), &named) == 0 && opened.st_dev == named.st_dev &&
           opened.st_ino == named.st_ino;
}

bool writePid(int fd)
{
    const QByteArray pid = QByteArray::number(static_cast<qlonglong>(::getpid()));
    // Emptied first, or a shorter pid would leave old digits behind: 87 written over 1234 would
    // read 8734.
    if (::ftruncate(fd, 0) != 0 || ::lseek(fd, 0, SEEK_SET) != 0)
        return false;
    return ::write(fd, pid.constData(), static_cast<size_t>(pid.size())) == static_cast<ssize_t>(pid.size());
}

}  // namespace

CServicePidLock::Result CServicePidLock::acquire(const QString &path)
{
    // A flock belongs to one open of the file, so a second open in this process would collide with
    // its own lock; the kept descriptor is reused.
    if (g_lockFd >= 0 && g_lockPath == path)
        return writePid(g_lockFd) ? Result::Acquired : Result::Failed;
    const QByteArray name = QFile::encodeName(path);
    // The file a holder deletes at its stop may be the one opened here: lock again on the
    // file that is now at the path.
    for (int attempt = 0; attempt < 8; ++attempt) {
        const int fd = ::open(name.constData(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0644);
        if (fd < 0)
            return Result::Failed;
        if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
            // Read before close(), which may change errno.
            const bool busy = errno == EWOULDBLOCK;
            ::close(fd);
            return busy ? Result::HeldElsewhere : Result::Failed;
        }
        if (!sameFile(fd, name)) {
            ::close(fd);
            continue;
        }
        if (!writePid(fd)) {
            ::close(fd);
            return Result::Failed;
        }
        // Reached with a lock on a different path: closing drops that lock but leaves its file in
        // place.
        if (g_lockFd >= 0)
            ::close(g_lockFd);
        g_lockFd = fd;
        g_lockPath = path;
        return Result::Acquired;
    }
    return Result::Failed;
}

bool CServicePidLock::release()
{
    if (g_lockFd < 0)
        return false;
    // Unlinked while the lock is still held, so no other service's file is ever removed.
    const bool removed = ::unlink(QFile::encodeName(g_lockPath).constData()) == 0;
    ::close(g_lockFd);
    g_lockFd = -1;
    g_lockPath.clear();
    return removed;
}

bool CServicePidLock::isHeld()
{
    return g_lockFd >= 0;
}

bool CServicePidLock::isHeldByAnother(const QString &path)
{
    if (g_lockFd >= 0 && g_lockPath == path)
        return false;
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0)
        return false;
    // A shared try-lock is refused while an exclusive lock exists; when granted, the close below
    // gives it back.
    const bool held = ::flock(fd, LOCK_SH | LOCK_NB) != 0 && errno == EWOULDBLOCK;
    ::close(fd);
    return held;
}
