/*
 * Keeps update operations of different processes apart with an exclusive flock on one file in the
 * log directory. The first holder in a process opens and locks the file; later holders in the same
 * process only raise a shared count, and the last one to be destroyed releases it. Construction
 * never waits for another process: it either succeeds or leaves the object without the lock, which
 * refusalMessage can then explain.
 */
#include "workflowlock.h"

#include "globals.h"
#include "logger.h"
#include "systempath.h"

#include <QFile>

#include <cerrno>
#include <cstring>
#include <mutex>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

namespace {

// Guarded by s_mutex: how many holders of this process share the lock, and the descriptor
// of the lock file while they do.
std::mutex s_mutex;
int s_depth = 0;
int s_descriptor = -1;

QString errnoText(int error)
{
    return QString::fromLocal8Bit(std::strerror(error));
}

}  // namespace

CWorkflowLock::CWorkflowLock()
{
    std::lock_guard<std::mutex> guard(s_mutex);
    // flock treats a second open of the file as a competitor even within one process, so nested
    // holders must share the first descriptor through the count.
    if (s_depth > 0) {
        ++s_depth;
        m_held = true;
        return;
    }
    const QString path = lockFilePath();
    if (path.isEmpty()) {
        VEK_LOG(LogLevel::Error, QStringLiteral("Unable to open the workflow lock: the log directory does not exist"));
        return;
    }
    const QByteArray encoded = QFile::encodeName(path);
    int fd;
    do {
        // O_CLOEXEC keeps programs started by this process from inheriting the descriptor, which
        // could keep the lock alive after this process exits. O_NOFOLLOW makes the open fail if
        // the file itself is a symbolic link.
        fd = ::open(encoded.constData(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) {
        VEK_LOG(LogLevel::Error, QStringLiteral("Unable to open the lock file %1: %2").arg(path, errnoText(errno)));
        return;
    }
    int rc;
    do {
        rc = ::flock(fd, LOCK_EX | LOCK_NB);
    } while (rc != 0 && errno == EINTR);
    if (rc != 0) {
        // Saved at once, because logging may overwrite errno.
        const int error = errno;
        m_heldElsewhere = error == EWOULDBLOCK;
        if (m_heldElsewhere)
            VEK_LOG(LogLevel::Warn, QStringLiteral("Another process holds the workflow lock %1").arg(path));
        else
            VEK_LOG(LogLevel::Error, QStringLiteral("Unable to lock %1: %2").arg(path, errnoText(error)));
        ::close(fd);
        return;
    }
    s_descriptor = fd;
    s_depth = 1;
    m_held = true;
}

CWorkflowLock::~CWorkflowLock()
{
    // An object that failed to get the lock never raised the count, so it must not lower it.
    if (!m_held)
        return;
    std::lock_guard<std::mutex> guard(s_mutex);
    // With two nested holders the count goes 2, 1, 0, and the file is unlocked only at the last
    // step.
    if (--s_depth == 0) {
        ::flock(s_descriptor, LOCK_UN);
        ::close(s_descriptor);
        s_descriptor = -1;
    }
}

bool CWorkflowLock::isHeldByThisProcess()
{
    std::lock_guard<std::mutex> guard(s_mutex);
    return s_depth > 0;
}

bool CWorkflowLock::isHeldByAnyProcess()
{
    if (isHeldByThisProcess())
        return true;
    const QString path = lockFilePath();
    if (path.isEmpty())
        return false;
    const QByteArray encoded = QFile::encodeName(path);
    int fd;
    do {
        fd = ::open(encoded.constData(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0)
        return false;  // never made, so never held
    int rc;
    do {
        // A shared request is refused only while someone holds the exclusive lock, so simultaneous
        // probes do not mistake each other for a holder.
        rc = ::flock(fd, LOCK_SH | LOCK_NB);
    } while (rc != 0 && errno == EINTR);
    // Any other flock error is reported as not held.
    const bool held = rc != 0 && errno == EWOULDBLOCK;
    if (rc == 0)
        ::flock(fd, LOCK_UN);
    ::close(fd);
    return held;
}

QString CWorkflowLock::lockFilePath()
{
    // The empty path makes the constructor give up and isHeldByAnyProcess answer false.
    if (!g_logDirectory.exists())
        return QString();
    return sysPath(g_logDirectory.absoluteFilePath(QLatin1String(LockFileName)));
}

QString CWorkflowLock::refusalMessage(const QString &action) const
{
    return (m_heldElsewhere ? QStringLiteral("Another update operation is in progress. %1 not allowed")
                            : QStringLiteral("Unable to take the update operation lock. %1 not allowed"))
        .arg(action);
}
