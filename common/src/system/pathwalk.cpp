/*
 * Resolves an absolute path one name at a time while holding every directory on the way open, so
 * that what is checked and what is handed out are the same directory. walk() takes names from a
 * queue: a link puts its target's names at the front, a directory is opened, checked by
 * checkDirectory and pushed onto a Way. On success the last descriptor moves into the Result
 * together with the names that do not exist yet. On refusal the Way closes what it opened and the
 * Result carries just a reason.
 */
#include "pathwalk.h"

#include <QByteArray>
#include <QFile>

#include <cerrno>
#include <climits>
#include <vector>

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include "logtext.h"

namespace {

// As the kernel does.
constexpr int kMaxLinks = 40;
// Each level keeps a descriptor open, so this bounds them too: 255 names and "/" make 256 at most.
constexpr int kMaxDepth = 255;
constexpr int kOpenDirectory = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;

QString joined(const QString &directory, const QString &name)
{
    return directory == QLatin1String("/") ? QLatin1Char('/') + name : directory + QLatin1Char('/') + name;
}

QString shown(const QString &path)
{
    return CLogText::printable(path);
}

#ifdef VEK_TESTBED
CPathWalk::BeforeOpenHook &beforeOpenHook()
{
    static CPathWalk::BeforeOpenHook hook;
    return hook;
}
#endif

// The descriptors of the way from "/" down to the directory reached, each the parent of the
// next: ".." is the one above, never a name looked up again.
class Way
{
public:
    Way() = default;
    Way(const Way &) = delete;
    Way &operator=(const Way &) = delete;
    ~Way()
    {
        for (const int fd : m_fds)
            ::close(fd);
    }
    bool empty() const { return m_fds.empty(); }
    int top() const { return m_fds.back(); }
    int depth() const { return static_cast<int>(m_names.size()); }
    QString path() const
    {
        QString path = QStringLiteral("/");
        for (const QString &name : m_names)
            path = joined(path, name);
        return path;
    }
    void push(int fd, const QString &name)
    {
        m_fds.push_back(fd);
        // "/" comes first and has no name, so m_names stays one shorter than m_fds: "/var/tmp" is
        // three descriptors and two names.
        if (m_fds.size() > 1)
            m_names.push_back(name);
    }
    // Back to the parent; "/" stays.
    void up()
    {
        if (m_fds.size() < 2)
            return;
        ::close(m_fds.back());
        m_fds.pop_back();
        m_names.pop_back();
    }
    // Back to "/".
    void toRoot()
    {
        while (m_fds.size() > 1)
            up();
    }
    int takeTop()
    {
        // Ownership passes to the caller: once popped, the destructor no longer closes it. The Way
        // must not be empty.
        const int fd = m_fds.back();
        m_fds.pop_back();
        if (!m_names.empty())
            m_names.pop_back();
        return fd;
    }

private:
    std::vector<int> m_fds;
    std::vector<QString> m_names;
};

}  // namespace

CPathWalk::Result::~Result()
{
    clear();
}

int CPathWalk::Result::take()
{
    const int taken = fd;
    fd = -1;
    return taken;
}

QString CPathWalk::Result::wanted() const
{
    QString path = directory;
    for (const QString &name : missing)
        path = joined(path, name);
    return path;
}

void CPathWalk::Result::clear()
{
    if (fd >= 0)
        ::close(fd);
    fd = -1;
    directory.clear();
    missing.clear();
    reason.clear();
}

bool CPathWalk::isOurs(const struct stat &st)
{
    return st.st_uid == 0 || st.st_uid == ::geteuid();
}

QString CPathWalk::ownerName(uid_t uid)
{
    struct passwd entry;
    struct passwd *found = nullptr;
    char buffer[1024];
    // A zero return with no entry means an unknown uid, and an entry too large for the buffer
    // gives an error; both fall back to the bare number.
    if (::getpwuid_r(uid, &entry, buffer, sizeof buffer, &found) == 0 && found && found->pw_name)
        return QStringLiteral("%1 (uid %2)").arg(QString::fromLocal8Bit(found->pw_name)).arg(uid);
    return QStringLiteral("uid %1").arg(uid);
}

QString CPathWalk::notOursText(const QString &what, uid_t owner)
{
    return QStringLiteral("%1 is owned by %2, not by root").arg(shown(what), ownerName(owner));
}

QString CPathWalk::linkText(const QString &what, uid_t owner)
{
    return QStringLiteral("%1 is a link (owned by %2)").arg(shown(what), ownerName(owner));
}

bool CPathWalk::checkDirectory(const QString &path, const struct stat &st, bool atEnd, End end, QString &reason)
{
    if (!S_ISDIR(st.st_mode)) {
        reason = QStringLiteral("%1 is not a directory").arg(shown(path));
        return false;
    }
    if (!isOurs(st)) {
        reason = notOursText(path, st.st_uid);
        return false;
    }
    // Mode 0755 has neither write bit and passes; 0775 goes on to the sticky test and is refused.
    if ((st.st_mode & (S_IWGRP | S_IWOTH)) == 0)
        return true;
    // In a sticky directory other users cannot rename or remove entries that are not theirs, so
    // 1777 can be passed through; as the end it needs End::MayBeShared.
    if ((st.st_mode & S_ISVTX) && (!atEnd || end == End::MayBeShared))
        return true;
    reason = (st.st_mode & S_ISVTX) ? QStringLiteral("%1 is a directory shared with other users").arg(shown(path))
                                    : QStringLiteral("%1 is writable by group or others").arg(shown(path));
    return false;
}

bool CPathWalk::walk(const QString &path, End end, Result &result)
{
    result.clear();
    QString &reason = result.reason;
    if (!path.startsWith(QLatin1Char('/'))) {
        reason = QStringLiteral("%1 is not an absolute path").arg(shown(path));
        return false;
    }
    // Counted in encoded bytes, not characters, and PATH_MAX includes the ending zero byte, hence
    // >=.
    if (QFile::encodeName(path).size() >= PATH_MAX) {
        reason = QStringLiteral("%1 is longer than a path can be").arg(shown(path.left(64) + QStringLiteral("...")));
        return false;
    }
    Way way;
    struct stat st;
    const int rootFd = ::open("/", kOpenDirectory);
    if (rootFd < 0) {
        reason = QStringLiteral("/ cannot be examined");
        return false;
    }
    way.push(rootFd, QString());
    if (::fstat(rootFd, &st) != 0) {
        reason = QStringLiteral("/ cannot be examined");
        return false;
    }
    if (!checkDirectory(QStringLiteral("/"), st, false, end, reason))
        return false;

    // Empty parts vanish, so "//var/tmp/" gives "var", "tmp"; for "/" the queue is empty and the
    // loop is skipped.
    QStringList pending = path.split(QLatin1Char('/'), Qt::SkipEmptyParts);
    int links = 0;
    while (!pending.isEmpty()) {
        const QString name = pending.takeFirst();
        if (name == QLatin1String("."))
            continue;
        if (name == QLatin1String("..")) {
            // The parent of where the way really is, after every link before it.
            way.up();
            continue;
        }
        const QString next = joined(way.path(), name);
        const QByteArray bytes = QFile::encodeName(name);
        if (::fstatat(way.top(), bytes.constData(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
            // Only ENOENT counts as missing; a denied permission, for instance, must not pass for
            // a name still to be made.
            if (errno != ENOENT) {
                reason = QStringLiteral("%1 cannot be examined").arg(shown(next));
                return false;
            }
            // The rest is missing: it could only be made below the directory reached.
            for (const QString &rest : qAsConst(pending)) {
                if (rest == QLatin1String(".") || rest == QLatin1String("..")) {
                    reason = QStringLiteral("%1 does not exist").arg(shown(next));
                    return false;
                }
            }
            // With "/var/a/b" and no "a", pending holds "b" and becomes "a", "b", while the way
            // stays at "/var".
            pending.prepend(name);
            result.missing = pending;
            break;
        }
        if (S_ISLNK(st.st_mode)) {
            // The 40th link is followed and the 41st refused, which also ends links that lead in a
            // circle.
            if (++links > kMaxLinks) {
                reason = QStringLiteral("%1 leads through too many links").arg(shown(path));
                return false;
            }
            if (!isOurs(st)) {
                reason = notOursText(QStringLiteral("The link ") + next, st.st_uid);
                return false;
            }
            char target[PATH_MAX];
            const ssize_t length = ::readlinkat(way.top(), bytes.constData(), target, sizeof target);
            // readlinkat adds no ending zero and cuts silently, so a length that fills the buffer
            // may be a cut target.
            if (length <= 0 || static_cast<size_t>(length) >= sizeof target) {
                reason = QStringLiteral("The link %1 cannot be read").arg(shown(next));
                return false;
            }
            const QString text = QFile::decodeName(QByteArray(target, static_cast<int>(length)));
            // The target takes the link's place, relative to the directory that holds it.
            if (text.startsWith(QLatin1Char('/')))
                way.toRoot();
            // For "/a/l/c" with l pointing to "../x", pending goes from "c" to "..", "x", "c", and
            // the way ends at "/x/c".
            pending = text.split(QLatin1Char('/'), Qt::SkipEmptyParts) + pending;
            continue;
        }
        if (!S_ISDIR(st.st_mode)) {
            reason = QStringLiteral("%1 is not a directory").arg(shown(next));
            return false;
        }
        if (way.depth() >= kMaxDepth) {
            reason = QStringLiteral("%1 lies more than %2 directories deep").arg(shown(path)).arg(kMaxDepth);
            return false;
        }
#ifdef VEK_TESTBED
        if (beforeOpenHook())
            beforeOpenHook()(next);
#endif
        // Never through a link: what is opened is examined again through its descriptor.
        const int child = ::openat(way.top(), bytes.constData(), kOpenDirectory);
        if (child < 0) {
            reason = QStringLiteral("%1 is no longer the directory that was checked").arg(shown(next));
            return false;
        }
        // Pushed before the checks so that the Way closes it on each return below.
        way.push(child, name);
        if (::fstat(child, &st) != 0) {
            reason = QStringLiteral("%1 cannot be examined").arg(shown(next));
            return false;
        }
        // Not yet treated as the end, even for the last name: that is judged once after the loop,
        // since a ".." may still move the way.
        if (!checkDirectory(next, st, false, end, reason))
            return false;
    }
    // Built first because takeTop also drops the last name.
    const QString reached = way.path();
    // With names missing, the directory reached was checked only as part of the way: "/tmp/new"
    // with End::Private succeeds at a "/tmp" of mode 1777 if "new" does not exist.
    if (result.missing.isEmpty()) {
        // The end of the way, whatever led there.
        if (::fstat(way.top(), &st) != 0) {
            reason = QStringLiteral("%1 cannot be examined").arg(shown(reached));
            return false;
        }
        if (!checkDirectory(reached, st, true, end, reason))
            return false;
    }
    result.directory = reached;
    result.fd = way.takeTop();
    return true;
}

#ifdef VEK_TESTBED
void CPathWalk::setBeforeOpenHook(BeforeOpenHook hook)
{
    beforeOpenHook() = std::move(hook);
}
#endif
