/*
 * Opens the stored staging directory once and then does its file work relative to the held
 * descriptor, so a path exchanged later is not followed. open() lets CStagingDirectory::prepare
 * judge the path, walks to the resolved directory, and examines owner, mode and marker again
 * through the descriptor; a refused object has a reason and no descriptor. Reading, writing and
 * removing a file need an open object and a plain name, and fail otherwise. copyTree and copyFiles
 * are static: they work between two descriptors that stay the caller's, and both rest on copyOne
 * and openOrMakeBelow.
 */
#include "storedstagingdirectory.h"

#include <QFile>

#include <cerrno>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "constants.h"
#include "global.h"
#include "logger.h"
#include "logtext.h"
#include "privatedirectory.h"
#include "stagingdirectory.h"
#include "vekmetadatainterface.h"

namespace {

// Bounds the recursion of copyLevel, and with it the stack and the descriptors held open at once.
constexpr int kMaxDepth = 32;
// Counted over a whole copyTree call, not per directory; links that are left out count too.
constexpr int kMaxEntries = 100000;

bool closedToOthers(const struct stat &st)
{
    // Only the write bits matter: 0755 passes, 0775 does not.
    return (st.st_mode & (S_IWGRP | S_IWOTH)) == 0;
}

bool writeAll(int fd, const char *data, qint64 size)
{
    // write may take fewer bytes than asked, so each round goes on where the last one stopped.
    // After a false, part of the data may have been written.
    while (size > 0) {
        const ssize_t written = ::write(fd, data, static_cast<size_t>(size));
        if (written < 0 && errno == EINTR)
            continue;
        if (written <= 0)
            return false;
        data += written;
        size -= written;
    }
    return true;
}

// Copies the regular file `name` of `fromFd` to a new file of that name in `toFd`.
bool copyOne(int fromFd, int toFd, const QByteArray &name, const QString &shown, QString &why)
{
    // O_NONBLOCK keeps the open from hanging on a FIFO; fstat then judges the object really
    // opened, not the name.
    const int source = ::openat(fromFd, name.constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    struct stat st;
    if (source < 0 || ::fstat(source, &st) != 0 || !S_ISREG(st.st_mode)) {
        if (source >= 0)
            ::close(source);
        why = QStringLiteral("%1 could not be opened as a regular file").arg(shown);
        return false;
    }
    // O_EXCL makes an existing entry an error instead of overwriting it, and 0600 keeps the
    // content private until the final mode is set.
    const int target = ::openat(toFd, name.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (target < 0) {
        ::close(source);
        why = errno == EEXIST ? QStringLiteral("%1 is already there").arg(shown)
                              : QStringLiteral("%1 could not be created").arg(shown);
        return false;
    }
    bool ok = true;
    char buffer[65536];
    for (;;) {
        const ssize_t got = ::read(source, buffer, sizeof buffer);
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0)
            ok = false;
        if (got <= 0)
            break;
        if (!writeAll(target, buffer, got)) {
            ok = false;
            break;
        }
    }
    // The mask drops write for group and others and the set-id bits: 0664 becomes 0644, 04777
    // becomes 0755. fchmod is not subject to the umask.
    ok = ::fchmod(target, st.st_mode & 0755) == 0 && ok;
    // close stands before `ok` so that the descriptor is released after a failed copy too; its
    // error counts because a file system may report a failed write only here.
    ok = ::close(target) == 0 && ok;
    ::close(source);
    // The file removed is the one made above, since O_EXCL ensured that the name was new.
    if (!ok) {
        ::unlinkat(toFd, name.constData(), 0);
        why = QStringLiteral("%1 could not be copied").arg(shown);
    }
    return ok;
}

// The directory `name` below `parentFd`, made 0700 when missing; never a link.
int openOrMakeBelow(int parentFd, const QByteArray &name, bool make)
{
    // An existing directory is accepted, with its mode unchanged, so that several files can share
    // it; the openat below fails when the entry is a link or a file.
    if (make && ::mkdirat(parentFd, name.constData(), 0700) != 0 && errno != EEXIST)
        return -1;
    return ::openat(parentFd, name.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
}

// Copies one level and calls itself for each subdirectory. `budget` is one count shared by the
// whole recursion, and `shown` serves messages only. The first failure ends the walk; what was
// copied before it stays in `toFd`.
bool copyLevel(int fromFd, int toFd, const QString &shown, int depth, int &budget, QString &why)
{
    // The top is level 0, so level 32 is still copied and level 33 fails the whole copy.
    if (depth > kMaxDepth) {
        why = QStringLiteral("%1 is nested too deep").arg(shown);
        return false;
    }
    // closedir closes the descriptor given to fdopendir, so a duplicate is used and `fromFd` stays
    // open for the openat calls below. Duplicates share one read position, hence the rewind:
    // without it an already listed directory would seem empty.
    const int listed = ::dup(fromFd);
    DIR *dir = listed < 0 ? nullptr : ::fdopendir(listed);
    if (!dir) {
        if (listed >= 0)
            ::close(listed);
        why = QStringLiteral("%1 could not be listed").arg(shown);
        return false;
    }
    ::rewinddir(dir);
    bool ok = true;
    while (ok) {
        errno = 0;
        const struct dirent *entry = ::readdir(dir);
        if (!entry)
            break;
        const QByteArray name(entry->d_name);
        if (name == "." || name == "..")
            continue;
        // Below the top, an entry of this name is ordinary content and is copied.
        if (depth == 0 && name == CGlobal::kOwnerMarkerName)
            continue;
        // The 100000th entry brings the budget to 0 and passes; the next one brings it to -1 and
        // fails.
        if (--budget < 0) {
            why = QStringLiteral("%1 holds too many entries").arg(shown);
            ok = false;
            break;
        }
        // The decoded text is for messages; the system calls get the raw bytes of `name`.
        const QString path = shown + QLatin1Char('/') + CLogText::printable(QFile::decodeName(name));
        struct stat st;
        // The type found here only picks the branch. Both branches open the entry with O_NOFOLLOW,
        // so one exchanged for a link in between is refused.
        if (::fstatat(fromFd, name.constData(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
            why = QStringLiteral("%1 could not be examined").arg(path);
            ok = false;
        } else if (S_ISREG(st.st_mode)) {
            ok = copyOne(fromFd, toFd, name, path, why);
        } else if (S_ISDIR(st.st_mode)) {
            const int from = ::openat(fromFd, name.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
            // Nothing is made in the target for a source directory that could not be entered.
            const int to = from < 0 ? -1 : openOrMakeBelow(toFd, name, true);
            ok = from >= 0 && to >= 0 && copyLevel(from, to, path, depth + 1, budget, why);
            // A nested call has already given its own, more exact reason, which must not be
            // overwritten.
            if ((from < 0 || to < 0) && why.isEmpty())
                why = QStringLiteral("%1 could not be copied").arg(path);
            if (from >= 0)
                ::close(from);
            if (to >= 0)
                ::close(to);
        } else {
            VEK_LOG(LogLevel::Warn, QStringLiteral("%1 is a link or a special file; it is not copied").arg(path));
        }
    }
    ::closedir(dir);
    return ok;
}

}  // namespace

CStoredStagingDirectory::~CStoredStagingDirectory()
{
    if (m_fd >= 0)
        ::close(m_fd);
}

CStoredStagingDirectory::CStoredStagingDirectory(CStoredStagingDirectory &&other) noexcept
    : m_fd(other.m_fd), m_path(std::move(other.m_path)), m_stored(std::move(other.m_stored)),
      m_reason(std::move(other.m_reason))
{
    // Without this the destructor of `other` would close the descriptor that now belongs to this
    // object.
    other.m_fd = -1;
}

CStoredStagingDirectory &CStoredStagingDirectory::operator=(CStoredStagingDirectory &&other) noexcept
{
    // A self-move would otherwise close the descriptor and leave the object not open.
    if (this != &other) {
        if (m_fd >= 0)
            ::close(m_fd);
        m_fd = other.m_fd;
        other.m_fd = -1;
        m_path = std::move(other.m_path);
        m_stored = std::move(other.m_stored);
        m_reason = std::move(other.m_reason);
    }
    return *this;
}

CStoredStagingDirectory CStoredStagingDirectory::open(CVEKMetadataInterface &metadata)
{
    return open(metadata.getString(AGENT_NAMESPACE, QStringLiteral("StagingDirectory")));
}

CStoredStagingDirectory CStoredStagingDirectory::open(const QString &stored)
{
    CStoredStagingDirectory result;
    result.m_stored = stored;
    if (stored.isEmpty()) {
        result.m_reason = QStringLiteral("no staging directory is set");
        return result;
    }
    QString directory;
    QString reason;
    // CheckOnly creates and marks nothing, so opening never makes a foreign directory the agent's.
    switch (CStagingDirectory::prepare(stored, CStagingDirectory::Use::CheckOnly, directory, reason)) {
    case CStagingDirectory::Outcome::Ready:
        break;
    case CStagingDirectory::Outcome::Missing:
        result.m_reason = QStringLiteral("%1 does not exist").arg(CLogText::printable(directory));
        return result;
    case CStagingDirectory::Outcome::NotOurs:
        result.m_reason = QStringLiteral("%1 does not carry VEK's marker; nothing in it is touched")
                              .arg(CLogText::printable(directory));
        return result;
    case CStagingDirectory::Outcome::Refused:
        result.m_reason = reason;
        return result;
    }
    // Held open from here on: what is checked below is what every later step works in.
    const int fd = CPrivateDirectory::openWay(directory, CPrivateDirectory::WayEnd::Private, reason);
    if (fd < 0) {
        result.m_reason = reason;
        return result;
    }
    struct stat st;
    // The marker must be a regular file of the effective user without permission bits for group or
    // others: 0600 passes, 0640 does not.
    struct stat marker;
    const QString shown = CLogText::printable(directory);
    // prepare looked at the directory before this descriptor existed, so what it found is checked
    // again on the directory now held.
    if (::fstat(fd, &st) != 0 || !S_ISDIR(st.st_mode)) {
        result.m_reason = QStringLiteral("%1 is not a directory").arg(shown);
    } else if (st.st_uid != ::geteuid()) {
        result.m_reason = QStringLiteral("%1 is owned by %2, not by root").arg(shown, CPrivateDirectory::ownerName(st.st_uid));
    } else if (!closedToOthers(st)) {
        result.m_reason = QStringLiteral("%1 is writable by group or others").arg(shown);
    } else if (::fstatat(fd, CGlobal::kOwnerMarkerName, &marker, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(marker.st_mode)
               || marker.st_uid != ::geteuid() || (marker.st_mode & 077) != 0) {
        result.m_reason = QStringLiteral("%1 does not carry VEK's marker; nothing in it is touched").arg(shown);
    }
    // isOpen() goes by the descriptor alone, so a refused directory must not leave one in the
    // result.
    if (!result.m_reason.isEmpty()) {
        ::close(fd);
        return result;
    }
    result.m_fd = fd;
    result.m_path = directory;
    return result;
}

QString CStoredStagingDirectory::refusal() const
{
    return CStagingDirectory::refusedText(CLogText::printable(m_stored), m_reason);
}

bool CStoredStagingDirectory::writeFile(const QString &name, const QByteArray &bytes, QString &why) const
{
    const QString shown = m_path + QLatin1Char('/') + CLogText::printable(name);
    // openat ignores the directory descriptor for an absolute path and follows "..", so the
    // plain-name check is what keeps the file inside.
    if (m_fd < 0 || !CGlobal::isPlainFileName(name)) {
        why = QStringLiteral("%1 cannot be written").arg(shown);
        return false;
    }
    const QByteArray target = QFile::encodeName(name);
    int fd = -1;
    QByteArray temporary;
    // A leftover temporary only costs one attempt; an error other than EEXIST ends the loop. For
    // "a.xml" in process 42 the first name is ".a.xml.vek-42-0".
    for (int attempt = 0; attempt < 100 && fd < 0; ++attempt) {
        temporary = "." + target + ".vek-" + QByteArray::number(::getpid()) + "-" + QByteArray::number(attempt);
        fd = ::openat(m_fd, temporary.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd < 0 && errno != EEXIST)
            break;
    }
    if (fd < 0) {
        why = QStringLiteral("%1 could not be created").arg(shown);
        return false;
    }
    // The data is flushed before the rename, so that after a crash the name does not stand for a
    // file whose content never reached the disk.
    bool ok = writeAll(fd, bytes.constData(), bytes.size()) && ::fsync(fd) == 0;
    ok = ::close(fd) == 0 && ok;
    // A rename replaces whatever entry has the name (a link as a link); it follows nothing.
    ok = ok && ::renameat(m_fd, temporary.constData(), m_fd, target.constData()) == 0;
    // An existing file under `name` is still as it was; only the temporary is removed.
    if (!ok) {
        ::unlinkat(m_fd, temporary.constData(), 0);
        why = QStringLiteral("%1 could not be written").arg(shown);
    }
    return ok;
}

bool CStoredStagingDirectory::readFile(const QString &name, qint64 limit, QByteArray &bytes, QString &why) const
{
    const QString shown = m_path + QLatin1Char('/') + CLogText::printable(name);
    if (m_fd < 0 || !CGlobal::isPlainFileName(name)) {
        why = QStringLiteral("%1 cannot be read").arg(shown);
        return false;
    }
    const int fd = ::openat(m_fd, QFile::encodeName(name).constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        why = errno == ENOENT ? QStringLiteral("%1 does not exist").arg(shown)
              : errno == ELOOP ? QStringLiteral("%1 is a link").arg(shown)
                               : QStringLiteral("%1 cannot be opened").arg(shown);
        return false;
    }
    struct stat st;
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        why = QStringLiteral("%1 is not a regular file").arg(shown);
    } else if (st.st_uid != ::geteuid()) {
        why = QStringLiteral("%1 is owned by %2, not by root").arg(shown, CPrivateDirectory::ownerName(st.st_uid));
    } else if (!closedToOthers(st)) {
        why = QStringLiteral("%1 is writable by group or others").arg(shown);
    } else if (st.st_size > limit) {
        why = QStringLiteral("%1 is larger than %2 bytes").arg(shown).arg(limit);
    }
    QByteArray read;
    // `why` also steers the loop: a check that failed above, or text the caller left in it, skips
    // the reading and makes the call return false.
    while (why.isEmpty()) {
        char buffer[65536];
        const ssize_t got = ::read(fd, buffer, sizeof buffer);
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0)
            why = QStringLiteral("%1 could not be read").arg(shown);
        if (got <= 0)
            break;
        // The file can grow after fstat, so the limit is applied again to what is really read;
        // exactly `limit` bytes still pass.
        if (read.size() + got > limit)
            why = QStringLiteral("%1 is larger than %2 bytes").arg(shown).arg(limit);
        else
            read.append(buffer, static_cast<int>(got));
    }
    ::close(fd);
    if (!why.isEmpty())
        return false;
    // Assigned only on success, so after a failure the caller's `bytes` are unchanged.
    bytes = read;
    return true;
}

bool CStoredStagingDirectory::removeFile(const QString &name) const
{
    if (m_fd < 0 || !CGlobal::isPlainFileName(name))
        return false;
    const QByteArray encoded = QFile::encodeName(name);
    struct stat st;
    // A name that is already gone counts as removed, so the call can be repeated.
    if (::fstatat(m_fd, encoded.constData(), &st, AT_SYMLINK_NOFOLLOW) != 0)
        return errno == ENOENT;
    if (S_ISDIR(st.st_mode))
        return false;
    return ::unlinkat(m_fd, encoded.constData(), 0) == 0;
}

bool CStoredStagingDirectory::copyTree(int fromFd, int toFd, QString &why)
{
    int budget = kMaxEntries;
    return copyLevel(fromFd, toFd, QStringLiteral("."), 0, budget, why);
}

bool CStoredStagingDirectory::copyFiles(int fromFd, int toFd, const QStringList &names, QString &why)
{
    for (const QString &name : names) {
        // Empty parts fall away, so "/x64//a.zip" is taken as "x64/a.zip" below `fromFd`.
        const QStringList parts = name.split(QLatin1Char('/'), Qt::SkipEmptyParts);
        if (parts.isEmpty())
            continue;
        bool plain = true;
        for (const QString &part : parts)
            plain = plain && CGlobal::isPlainFileName(part);
        if (!plain)
            continue;
        // The walk closes each level as it leaves it; duplicates keep it from closing the caller's
        // descriptors.
        int from = ::dup(fromFd);
        int to = ::dup(toFd);
        // For "x64/db/a.zip" this enters "x64" and "db" on both sides. A level missing in the
        // source sets both descriptors to -1, which ends the walk and leaves the file out.
        for (int i = 0; i + 1 < parts.size() && from >= 0 && to >= 0; ++i) {
            const QByteArray level = QFile::encodeName(parts.at(i));
            const int nextFrom = ::openat(from, level.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
            const int nextTo = nextFrom < 0 ? -1 : openOrMakeBelow(to, level, true);
            ::close(from);
            ::close(to);
            from = nextFrom;
            to = nextTo;
        }
        bool ok = true;
        struct stat st;
        const QByteArray last = QFile::encodeName(parts.last());
        if (from >= 0 && to >= 0 && ::fstatat(from, last.constData(), &st, AT_SYMLINK_NOFOLLOW) == 0
            && S_ISREG(st.st_mode))
            ok = copyOne(from, to, last, CLogText::printable(name), why);
        if (from >= 0)
            ::close(from);
        if (to >= 0)
            ::close(to);
        // The first failed copy ends the call; files copied before it stay.
        if (!ok)
            return false;
    }
    return true;
}
