#include "jsonstorelock.h"

#include "clock.h"
#include "hintent.h"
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

std::recursive_mutex &storeMutex()
{
    static std::recursive_mutex mutex;
    return mutex;
}

// Guarded by storeMutex: how often the holding thread has taken the file lock, and the
// descriptor of the lock file while it is held.
int s_fileDepth = 0;
int s_descriptor = -1;

QString errnoText(int error)
{
    return QString::fromLocal8Bit(std::strerror(error));
}

int openLockFile(const QString &path)
{
    const QByteArray encoded = QFile::encodeName(path);
    int fd;
    do {
        fd = ::open(encoded.constData(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0)
        VEK_LOG(LogLevel::Error, QStringLiteral("Unable to open the lock file %1: %2").arg(path, errnoText(errno)));
    return fd;
}

bool lockWithin(int fd, int timeoutMs, const QString &path)
{
    CClock &clock = CClock::instance();
    const qint64 start = clock.monotonicMs();
    int pauseMs = 1;
    for (;;) {
        if (::flock(fd, LOCK_EX | LOCK_NB) == 0)
            return true;
        const int error = errno;
        if (error == EINTR)
            continue;
        if (error != EWOULDBLOCK) {
            VEK_LOG(LogLevel::Error, QStringLiteral("Unable to lock %1: %2").arg(path, errnoText(error)));
            return false;
        }
        if (clock.monotonicMs() - start >= timeoutMs) {
            VEK_LOG(LogLevel::Error,
                    QStringLiteral("Unable to lock %1: another process has held it for %2 ms").arg(path).arg(timeoutMs));
            return false;
        }
        clock.sleepMs(pauseMs);
        pauseMs = qMin(pauseMs * 2, 8);
    }
}

} // namespace

CJsonStoreLock::CJsonStoreLock(Extent extent, int timeoutMs)
{
    storeMutex().lock();
    if (extent == Extent::Threads) {
        m_held = true;
        return;
    }
    if (s_fileDepth > 0) {
        ++s_fileDepth;
        m_held = m_holdsFile = true;
        return;
    }
    const QString path = lockFilePath();
    const int fd = openLockFile(path);
    if (fd < 0 || !lockWithin(fd, timeoutMs, path)) {
        if (fd >= 0)
            ::close(fd);
        storeMutex().unlock();
        return;
    }
    s_descriptor = fd;
    s_fileDepth = 1;
    m_held = m_holdsFile = true;
}

CJsonStoreLock::~CJsonStoreLock()
{
    if (!m_held)
        return;
    if (m_holdsFile && --s_fileDepth == 0) {
        ::flock(s_descriptor, LOCK_UN);
        ::close(s_descriptor);
        s_descriptor = -1;
    }
    storeMutex().unlock();
}

bool CJsonStoreLock::isHeldByThisThread()
{
    // Only the holding thread can take the recursive mutex while the depth is above 0.
    std::unique_lock<std::recursive_mutex> guard(storeMutex(), std::try_to_lock);
    return guard.owns_lock() && s_fileDepth > 0;
}

QString CJsonStoreLock::lockFilePath()
{
    return sysPath(QLatin1String(CHIntent::JSONDataDirectory)) + QLatin1String(LockFileName);
}
