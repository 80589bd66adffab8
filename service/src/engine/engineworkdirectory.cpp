/*
 * Brings a working directory into the agent's sole control and removes matching files below it.
 * Both entry points open the parent through openParent and then address the last name relative to
 * that descriptor, so a later change in the path above does not redirect the following steps.
 * prepare keeps a private directory or replaces whatever else has the name, whereas
 * removeMatchingFiles refuses a directory that is not private and leaves it alone. On failure they
 * return false with a sentence in reason.
 */
#include "engineworkdirectory.h"

#include "global.h"
#include "logger.h"
#include "privatedirectory.h"
#include "systempath.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>

#include <cerrno>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// O_NOFOLLOW makes a link in the last place fail to open, O_DIRECTORY refuses other kinds of
// entry, and O_CLOEXEC keeps the descriptor out of programs the agent starts.
constexpr int kOpenDirectory = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
// Deeper trees than this are not walked.
constexpr int kMaxDepth = 64;

#ifdef VEK_TESTBED
// Test builds can act at named moments between a check and the step that relies on it. In other
// builds the macro expands to an empty statement.
CEngineWorkDirectory::Hook g_hook;
#define VEK_WORKDIR_MOMENT(moment) \
    do { \
        if (g_hook) \
            g_hook(CEngineWorkDirectory::Moment::moment); \
    } while (false)
#else
#define VEK_WORKDIR_MOMENT(moment) \
    do { \
    } while (false)
#endif

// Closes a descriptor when it goes out of scope.
struct Fd
{
    // A negative value means nothing is held, so the result of a failed open can be wrapped
    // directly.
    int fd = -1;
    explicit Fd(int value) : fd(value) {}
    // Two copies would close the same number twice, and the second close could hit an unrelated
    // descriptor opened since.
    Fd(const Fd &) = delete;
    Fd &operator=(const Fd &) = delete;
    ~Fd()
    {
        if (fd >= 0)
            ::close(fd);
    }
};

bool ours(const struct stat &st)
{
    // Besides root, the account the process runs under is accepted, so the checks also work
    // without root rights.
    return st.st_uid == 0 || st.st_uid == ::geteuid();
}

// Root's directory that no one else can change.
bool isPrivate(const struct stat &st)
{
    // Only write access for others counts: mode 0755 passes and 0775 does not. prepare narrows the
    // mode to 0700 afterwards.
    return S_ISDIR(st.st_mode) && ours(st) && (st.st_mode & (S_IWGRP | S_IWOTH)) == 0;
}

QString kindOf(const struct stat &st)
{
    if (S_ISLNK(st.st_mode))
        return QStringLiteral("a link");
    if (S_ISDIR(st.st_mode))
        return QStringLiteral("a directory");
    if (S_ISREG(st.st_mode))
        return QStringLiteral("a file");
    return QStringLiteral("a special file");
}

// "path (a link owned by nobody (uid 65534))"
QString described(const QString &path, const struct stat &st)
{
    // The mode is shown as four octal digits, for example "0700", or "1777" with the sticky bit.
    return QStringLiteral("%1 (%2 owned by %3, mode %4)")
        .arg(path, kindOf(st), CPrivateDirectory::ownerName(st.st_uid))
        .arg(st.st_mode & 07777, 4, 8, QLatin1Char('0'));
}

// Why a directory that is there is not taken as the agent's own.
QString refusal(const QString &path, const struct stat &st)
{
    // The tests follow the order of isPrivate, and the last sentence is what remains, so it fits
    // only an entry that failed that check.
    if (!S_ISDIR(st.st_mode))
        return QStringLiteral("%1 is %2 owned by %3, not a directory").arg(path, kindOf(st), CPrivateDirectory::ownerName(st.st_uid));
    if (!ours(st))
        return QStringLiteral("%1 is owned by %2, not by root").arg(path, CPrivateDirectory::ownerName(st.st_uid));
    return QStringLiteral("%1 is writable by group or others").arg(path);
}

// The parent directory (checked along its way) and the last name of `path` after the path seam.
int openParent(const QString &path, QString &shown, QByteArray &name, QString &reason)
{
    shown = QDir::cleanPath(sysPath(path));
    const int slash = shown.lastIndexOf(QLatin1Char('/'));
    // A name directly below the root is refused: "/opt" has its last slash at 0, while "/var/x"
    // has it at 4 and splits into "/var" and "x".
    if (slash <= 0 || slash == shown.size() - 1) {
        reason = QStringLiteral("%1 is no directory below another").arg(shown);
        return -1;
    }
    name = QFile::encodeName(shown.mid(slash + 1));
    return CPrivateDirectory::openWay(shown.left(slash), CPrivateDirectory::WayEnd::MayBeShared, reason);
}

bool matchesAny(const QString &name, const QList<QRegularExpression> &patterns)
{
    for (const QRegularExpression &pattern : patterns) {
        if (pattern.match(name).hasMatch())
            return true;
    }
    return false;
}

// Removes the matching files of the open directory `dirFd` and below (the descriptor stays
// the caller's).
bool removeMatchingAt(int dirFd, const QList<QRegularExpression> &patterns, int depth)
{
    // The starting directory has depth 0, so depth 64 is still walked and 65 gives false, which
    // the caller reports as files that could not be removed.
    if (depth > kMaxDepth)
        return false;
    // fdopendir takes over the descriptor and closedir closes it, so the listing gets one of its
    // own and dirFd stays usable for the calls below.
    const int listFd = ::openat(dirFd, ".", kOpenDirectory);
    DIR *dir = listFd >= 0 ? ::fdopendir(listFd) : nullptr;
    if (!dir) {
        if (listFd >= 0)
            ::close(listFd);
        return false;
    }
    // Names are collected first and the listing is closed before anything is removed. Deletions
    // thus do not disturb readdir, and no listing stays open during the recursion.
    QList<QByteArray> files;
    QList<QByteArray> directories;
    while (struct dirent *entry = ::readdir(dir)) {
        const QByteArray name(entry->d_name);
        if (name.startsWith('.'))
            continue;  // ".", ".." and hidden names
        struct stat st;
        // Links are examined themselves rather than their targets; being neither directory nor
        // regular file, they are left in place.
        if (::fstatat(dirFd, entry->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0)
            continue;
        if (S_ISDIR(st.st_mode))
            directories.append(name);
        else if (S_ISREG(st.st_mode) && matchesAny(QFile::decodeName(name), patterns))
            files.append(name);
    }
    ::closedir(dir);
    bool removedAll = true;
    for (const QByteArray &name : qAsConst(files)) {
        // A file that is already gone counts as removed. Another error is remembered while the
        // remaining files are still tried.
        if (::unlinkat(dirFd, name.constData(), 0) != 0 && errno != ENOENT)
            removedAll = false;
    }
    for (const QByteArray &name : qAsConst(directories)) {
        VEK_WORKDIR_MOMENT(BeforeEntering);
        // Whatever took the place of the directory since it was listed is not entered.
        const Fd child(::openat(dirFd, name.constData(), kOpenDirectory));
        if (child.fd < 0)
            continue;
        if (!removeMatchingAt(child.fd, patterns, depth + 1))
            removedAll = false;
    }
    return removedAll;
}

}  // namespace

// A private directory is kept with its contents, another entry of that name is removed and made
// anew, and a missing one is created.
bool CEngineWorkDirectory::prepare(const QString &path, QString &reason)
{
    QString shown;
    QByteArray name;
    const Fd parent(openParent(path, shown, name, reason));
    if (parent.fd < 0)
        return false;
    struct stat st;
    if (::fstatat(parent.fd, name.constData(), &st, AT_SYMLINK_NOFOLLOW) == 0) {
        if (isPrivate(st)) {
            const Fd fd(::openat(parent.fd, name.constData(), kOpenDirectory));
            struct stat opened;
            // The name may have changed hands between the examination and the open, so the
            // descriptor is checked again; equal inode and device numbers show that it is the same
            // directory.
            if (fd.fd >= 0 && ::fstat(fd.fd, &opened) == 0 && isPrivate(opened) && opened.st_ino == st.st_ino
                && opened.st_dev == st.st_dev) {
                if (::fchmod(fd.fd, 0700) != 0) {
                    reason = QStringLiteral("%1 cannot be made private").arg(shown);
                    return false;
                }
                return true;
            }
            // It changed since it was examined: taken as not the agent's.
            if (::fstatat(parent.fd, name.constData(), &st, AT_SYMLINK_NOFOLLOW) != 0)
                st.st_mode = 0;
        }
        // Mode 0 marks an entry that vanished in the meantime: there is nothing to remove, and
        // creation follows at once.
        if (st.st_mode != 0) {
            VEK_LOG(LogLevel::Warn, QStringLiteral("%1; it is removed and made anew").arg(refusal(shown, st)));
            struct stat left;
            // A failed removal matters only if the name is still occupied afterwards.
            if (!CGlobal::removeEntryAt(parent.fd, name)
                && ::fstatat(parent.fd, name.constData(), &left, AT_SYMLINK_NOFOLLOW) == 0) {
                reason = QStringLiteral("%1 could not be removed").arg(described(shown, left));
                return false;
            }
        }
    } else if (errno != ENOENT) {
        reason = QStringLiteral("%1 cannot be examined").arg(shown);
        return false;
    }

    VEK_WORKDIR_MOMENT(BeforeMake);
    // mkdirat fails with EEXIST on an existing name, a link included, so an entry that turned up
    // since the removal is reported rather than adopted.
    if (::mkdirat(parent.fd, name.constData(), 0700) != 0) {
        if (errno == EEXIST && ::fstatat(parent.fd, name.constData(), &st, AT_SYMLINK_NOFOLLOW) == 0) {
            reason = QStringLiteral("%1 appeared again after it was removed; nothing in it is touched")
                         .arg(described(shown, st));
        } else {
            reason = QStringLiteral("%1 could not be created").arg(shown);
        }
        return false;
    }
    const Fd fd(::openat(parent.fd, name.constData(), kOpenDirectory));
    // The umask can take bits away from the mode given to mkdirat, so 0700 is set again on the
    // descriptor, once the opened entry has proved to be a directory with an accepted owner.
    if (fd.fd < 0 || ::fstat(fd.fd, &st) != 0 || !S_ISDIR(st.st_mode) || !ours(st) || ::fchmod(fd.fd, 0700) != 0) {
        reason = QStringLiteral("%1 could not be made private").arg(shown);
        return false;
    }
    return true;
}

bool CEngineWorkDirectory::removeMatchingFiles(const QString &path, const QStringList &patterns, QString &reason)
{
    QString shown;
    QByteArray name;
    const Fd parent(openParent(path, shown, name, reason));
    if (parent.fd < 0)
        return false;
    const Fd fd(::openat(parent.fd, name.constData(), kOpenDirectory));
    struct stat st;
    if (fd.fd < 0) {
        // With no directory there is nothing to remove, which counts as success.
        if (errno == ENOENT)
            return true;
        if (::fstatat(parent.fd, name.constData(), &st, AT_SYMLINK_NOFOLLOW) == 0)
            reason = refusal(shown, st) + QStringLiteral("; nothing in it is touched");
        else
            reason = QStringLiteral("%1 cannot be opened").arg(shown);
        return false;
    }
    if (::fstat(fd.fd, &st) != 0) {
        reason = QStringLiteral("%1 cannot be examined").arg(shown);
        return false;
    }
    // The check is made on the open descriptor, so the directory that was judged is the one that
    // is walked.
    if (!isPrivate(st)) {
        reason = refusal(shown, st) + QStringLiteral("; nothing in it is touched");
        return false;
    }
    VEK_WORKDIR_MOMENT(Opened);
    QList<QRegularExpression> expressions;
    // The converted wildcard must match the whole name, in either letter case: "*.xml" takes
    // "a.XML" but not "a.xml.bak". An empty pattern list removes nothing.
    for (const QString &pattern : patterns)
        expressions.append(QRegularExpression(QRegularExpression::wildcardToRegularExpression(pattern),
                                              QRegularExpression::CaseInsensitiveOption));
    if (!removeMatchingAt(fd.fd, expressions, 0)) {
        reason = QStringLiteral("some files below %1 could not be removed").arg(shown);
        return false;
    }
    return true;
}

#ifdef VEK_TESTBED
void CEngineWorkDirectory::setHook(Hook hook)
{
    g_hook = std::move(hook);
}
#endif
