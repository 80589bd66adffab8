#include "jsonstorelock.h"

#include "clock.h"
#include "damagedcopies.h"
#include "hintent.h"
#include "logger.h"
#include "systempath.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>

#include <cerrno>
#include <cstring>
#include <ctime>
#include <mutex>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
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
// The process that last looked for stale temporary files (a forked child looks again).
pid_t s_tidiedBy = 0;

// A temporary file is this old before it counts as left behind by a killed writer.
constexpr std::time_t kStaleTemporarySeconds = 60;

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

// A write that was killed between linking its finished temporary file into the data directory
// and renaming it over the document leaves a whole copy named "<name>.json.XXXXXX" (or, for a
// damaged copy, "<name>.json.bad.XXXXXX" and "<name>.json.bad.<n>.XXXXXX"). Removes such
// regular files older than a minute; a younger one may belong to a write going on now. Runs
// with the file lock held, so no writer of the store is among them.
void removeStaleTemporaries()
{
    static const QRegularExpression temporary(
        QStringLiteral("^[A-Za-z][A-Za-z0-9_]*\\.json(\\.bad(\\.[1-%1])?)?\\.[A-Za-z0-9]{6}$")
            .arg(CDamagedCopies::MaxKept - 1));
    const QString directory = sysPath(QLatin1String(CHIntent::JSONDataDirectory));
    // File modification times are the file system's real time, whatever clock is installed.
    const std::time_t now = std::time(nullptr);
    const QStringList names = QDir(directory).entryList(QDir::Files | QDir::Hidden | QDir::System);
    for (const QString &name : names) {
        if (!temporary.match(name).hasMatch())
            continue;
        const QString path = QDir(directory).filePath(name);
        const QByteArray encoded = QFile::encodeName(path);
        struct stat st;
        if (::lstat(encoded.constData(), &st) != 0 || !S_ISREG(st.st_mode) || now - st.st_mtime <= kStaleTemporarySeconds)
            continue;
        if (::unlink(encoded.constData()) == 0)
            VEK_LOG(LogLevel::Info, QStringLiteral("Removed %1, left behind by an interrupted write").arg(path));
        else
            VEK_LOG(LogLevel::Warn, QStringLiteral("Unable to remove %1, left behind by an interrupted write: %2")
                                        .arg(path, errnoText(errno)));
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
    if (s_tidiedBy != ::getpid()) {
        s_tidiedBy = ::getpid();
        removeStaleTemporaries();
    }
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
