#pragma once
// The one walk of a path for every check of a way: the private directories, the staging
// directory rule and whatever reaches a directory a local user may have had a hand in.
//
// The path is walked from "/" one name at a time on descriptors (fstatat, readlinkat, openat
// with O_NOFOLLOW), as the kernel resolves it: a link is followed where it stands and ".."
// after it leads to the parent of where the link went. What the rule saw of a directory is
// what the descriptor holds: each one is examined through its own descriptor once open.
//
// The rule along the way: every directory belongs to root or to the agent's (effective) user
// and is not writable by group or others; a sticky shared directory such as "/tmp" may stand
// on the way, and at the end only when the caller allows it. A link on the way belongs to
// root or the agent's user too. At most 40 links are followed and the resolved way is at most
// 255 directories deep.
#include <QString>
#include <QStringList>

#include <sys/types.h>

#ifdef VEK_TESTBED
#include <functional>
#endif

struct stat;

class CPathWalk
{
public:
    CPathWalk() = delete;

    // Whether the directory at the end of a way may be a sticky shared directory.
    enum class End { Private, MayBeShared };

    // What a walk found. Holds the descriptor of `directory` and closes it unless taken.
    struct Result
    {
        Result() = default;
        Result(const Result &) = delete;
        Result &operator=(const Result &) = delete;
        ~Result();

        // The deepest directory of the way that exists and passed the rule: its path (links
        // followed, no "." or ".."), its descriptor (O_RDONLY | O_DIRECTORY | O_CLOEXEC),
        // and the names of the way that are missing below it, in order (empty when the whole
        // way exists; then `directory` is its end and was checked as the end).
        QString directory;
        int fd = -1;
        QStringList missing;
        // Why the walk was refused: the directory or link at fault and, for one of another
        // user, its owner.
        QString reason;

        // The descriptor for the caller to close; the result no longer holds it.
        int take();
        // `directory` with the missing names below it.
        QString wanted() const;
        void clear();
    };

    // Walks the absolute `path` by the rule above. False with `reason` (and no descriptor)
    // when the rule refuses the way, when a missing name is followed by "." or "..", or when
    // a directory changed between its check and its open.
    static bool walk(const QString &path, End end, Result &result);

    // The rule for one directory met; `atEnd` when nothing follows it. False with `reason`
    // naming `shown` (made printable).
    static bool checkDirectory(const QString &shown, const struct stat &st, bool atEnd, End end, QString &reason);
    // Owned by root or by the agent's effective user.
    static bool isOurs(const struct stat &st);

    // The texts every caller gives: "<what> is owned by <owner>, not by root", "<what> is a
    // link (owned by <owner>)", and the owner as "name (uid N)" or "uid N".
    static QString notOursText(const QString &what, uid_t owner);
    static QString linkText(const QString &what, uid_t owner);
    static QString ownerName(uid_t uid);

#ifdef VEK_TESTBED
    // Tests only: called with the path of a directory the walk examined, before it opens it,
    // so that a test can swap it for something else at that moment. Empty: nothing is called.
    using BeforeOpenHook = std::function<void(const QString &path)>;
    static void setBeforeOpenHook(BeforeOpenHook hook);
#endif
};
