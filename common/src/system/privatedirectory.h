#pragma once
// Directories that no one but root (or the agent's own user) can change, reached and made
// through descriptors only. A path is walked by the one walk of pathwalk.h (from "/", one name
// at a time with O_NOFOLLOW, links followed where they stand); what a check saw is what the
// returned descriptor holds, so nothing is looked up by name again after it.
//
// The rule along the way: every directory belongs to root or to the agent's user and is not
// writable by group or others; a sticky shared directory such as "/var/tmp" may stand on the
// way, but is never the end of the way unless the caller allows it. A link on the way is
// followed only when it is root's or the agent's user's, and the way to its target is checked
// in the same way.
#include <QString>

#include <sys/types.h>

class CPrivateDirectory
{
public:
    CPrivateDirectory() = delete;

    // Whether the directory at the end of a way may be a sticky shared directory.
    enum class WayEnd { Private, MayBeShared };

    // Opens the existing directory `path` (absolute) by the rule above. A descriptor
    // (O_RDONLY | O_DIRECTORY | O_CLOEXEC) for the caller to close, or -1 with `reason`
    // naming the directory or link at fault and, for one of another user, its owner.
    static int openWay(const QString &path, WayEnd end, QString &reason);

    // The directory `name` (a plain name) below the checked directory `parentFd`, made with
    // mode 0700 when it is missing. An existing one is refused when it is a link, no
    // directory, not root's or the agent's user's, or writable by group or others; otherwise
    // its mode becomes 0700 through its descriptor. `shownPath` names it in `reason`.
    // A descriptor for the caller to close, or -1.
    static int openOrMake(int parentFd, const QString &name, const QString &shownPath, QString &reason);

    // "name (uid N)", or "uid N" for an account without a name (CPathWalk::ownerName).
    static QString ownerName(uid_t uid);
};
