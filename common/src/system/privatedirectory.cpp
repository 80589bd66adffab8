#include "privatedirectory.h"

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QStringList>

#include <cerrno>
#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Links followed in one walk at most (as the kernel does).
constexpr int kMaxLinks = 40;
constexpr int kOpenDirectory = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;

bool ownedByUs(const struct stat &st)
{
    return st.st_uid == 0 || st.st_uid == ::geteuid();
}

QString notOurs(const QString &what, const struct stat &st)
{
    return QStringLiteral("%1 is owned by %2, not by root").arg(what, CPrivateDirectory::ownerName(st.st_uid));
}

// One directory met on the way; `end` when nothing follows it.
bool checkDirectory(const QString &path, const struct stat &st, bool end, bool sharedEndAllowed, QString &reason)
{
    if (!S_ISDIR(st.st_mode)) {
        reason = QStringLiteral("%1 is not a directory").arg(path);
        return false;
    }
    if (!ownedByUs(st)) {
        reason = notOurs(path, st);
        return false;
    }
    if ((st.st_mode & (S_IWGRP | S_IWOTH)) == 0)
        return true;
    if ((st.st_mode & S_ISVTX) && (!end || sharedEndAllowed))
        return true;
    reason = (st.st_mode & S_ISVTX) ? QStringLiteral("%1 is a directory shared with other users").arg(path)
                                    : QStringLiteral("%1 is writable by group or others").arg(path);
    return false;
}

QString joined(const QString &directory, const QString &name)
{
    return directory == QLatin1String("/") ? QLatin1Char('/') + name : directory + QLatin1Char('/') + name;
}

}  // namespace

QString CPrivateDirectory::ownerName(uid_t uid)
{
    struct passwd entry;
    struct passwd *found = nullptr;
    char buffer[1024];
    if (::getpwuid_r(uid, &entry, buffer, sizeof buffer, &found) == 0 && found && found->pw_name)
        return QStringLiteral("%1 (uid %2)").arg(QString::fromLocal8Bit(found->pw_name)).arg(uid);
    return QStringLiteral("uid %1").arg(uid);
}

int CPrivateDirectory::openWay(const QString &path, WayEnd end, QString &reason)
{
    const bool sharedEndAllowed = end == WayEnd::MayBeShared;
    if (!path.startsWith(QLatin1Char('/'))) {
        reason = QStringLiteral("%1 is not an absolute path").arg(path);
        return -1;
    }
    QString wanted = QDir::cleanPath(path);
    for (int links = 0;; ++links) {
        if (links > kMaxLinks) {
            reason = QStringLiteral("%1 leads through too many links").arg(path);
            return -1;
        }
        const QStringList names = wanted.split(QLatin1Char('/'), Qt::SkipEmptyParts);
        int fd = ::open("/", kOpenDirectory);
        struct stat st;
        if (fd < 0 || ::fstat(fd, &st) != 0) {
            if (fd >= 0)
                ::close(fd);
            reason = QStringLiteral("/ cannot be examined");
            return -1;
        }
        if (!checkDirectory(QStringLiteral("/"), st, names.isEmpty(), sharedEndAllowed, reason)) {
            ::close(fd);
            return -1;
        }
        QString current = QStringLiteral("/");
        bool restarted = false;
        for (int i = 0; i < names.size(); ++i) {
            const QString next = joined(current, names.at(i));
            const QByteArray name = QFile::encodeName(names.at(i));
            if (::fstatat(fd, name.constData(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
                reason = errno == ENOENT ? QStringLiteral("%1 does not exist").arg(next)
                                         : QStringLiteral("%1 cannot be examined").arg(next);
                ::close(fd);
                return -1;
            }
            if (S_ISLNK(st.st_mode)) {
                if (!ownedByUs(st)) {
                    reason = notOurs(QStringLiteral("The link %1").arg(next), st);
                    ::close(fd);
                    return -1;
                }
                char target[4096];
                const ssize_t length = ::readlinkat(fd, name.constData(), target, sizeof target);
                ::close(fd);
                if (length <= 0 || static_cast<size_t>(length) >= sizeof target) {
                    reason = QStringLiteral("The link %1 cannot be read").arg(next);
                    return -1;
                }
                const QString text = QFile::decodeName(QByteArray(target, static_cast<int>(length)));
                QString rest;
                for (int j = i + 1; j < names.size(); ++j)
                    rest += QLatin1Char('/') + names.at(j);
                // The way is walked again from "/" with the link's target in its place.
                wanted = QDir::cleanPath((text.startsWith(QLatin1Char('/')) ? text : joined(current, text)) + rest);
                restarted = true;
                break;
            }
            const int child = ::openat(fd, name.constData(), kOpenDirectory);
            ::close(fd);
            if (child < 0 || ::fstat(child, &st) != 0) {
                if (child >= 0)
                    ::close(child);
                reason = QStringLiteral("%1 is not a directory").arg(next);
                return -1;
            }
            fd = child;
            if (!checkDirectory(next, st, i + 1 == names.size(), sharedEndAllowed, reason)) {
                ::close(fd);
                return -1;
            }
            current = next;
        }
        if (!restarted)
            return fd;
    }
}

int CPrivateDirectory::openOrMake(int parentFd, const QString &name, const QString &shownPath, QString &reason)
{
    const QByteArray bytes = QFile::encodeName(name);
    if (name.isEmpty() || name.contains(QLatin1Char('/')) || name == QLatin1String(".") || name == QLatin1String("..")) {
        reason = QStringLiteral("%1 is not a plain directory name").arg(name);
        return -1;
    }
    if (::mkdirat(parentFd, bytes.constData(), 0700) != 0 && errno != EEXIST) {
        reason = QStringLiteral("%1 could not be created").arg(shownPath);
        return -1;
    }
    // Whatever is there now, made by us a moment ago or found, is examined through the
    // descriptor it is opened with; a link is never followed.
    struct stat st;
    if (::fstatat(parentFd, bytes.constData(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(st.st_mode)) {
        reason = QStringLiteral("%1 is a link (owned by %2)").arg(shownPath, ownerName(st.st_uid));
        return -1;
    }
    const int fd = ::openat(parentFd, bytes.constData(), kOpenDirectory);
    if (fd < 0) {
        reason = errno == ELOOP ? QStringLiteral("%1 is a link").arg(shownPath)
                                : QStringLiteral("%1 is not a directory").arg(shownPath);
        return -1;
    }
    if (::fstat(fd, &st) != 0 || !checkDirectory(shownPath, st, true, false, reason) || ::fchmod(fd, 0700) != 0) {
        if (reason.isEmpty())
            reason = QStringLiteral("%1 cannot be made private").arg(shownPath);
        ::close(fd);
        return -1;
    }
    return fd;
}
