#pragma once
// The staging directory rule, the one rule on every road that creates, empties, removes or
// writes into the staging directory. The agent runs as root and the directory's path may come
// from the controller, so:
//
// - Where it may be. A value that comes from the controller is taken only below "/tmp",
//   "/var/tmp", "/scratch" or inside a datastore ("/vmfs/volumes/<name>/..."), never one of
//   these directories itself nor a datastore's root; the administrator may name any directory
//   that passes the path rule.
// - The path rule. The path is resolved once by the one walk (CPathWalk: on descriptors,
//   links followed where they stand, ".." after a link as the kernel takes it), and every
//   directory on the way (to a link and to its target) belongs to root or to the agent's
//   (effective) user and is not writable by group or others. A sticky directory such as
//   "/tmp" may be on the way, but is never the staging directory itself; a link on the way
//   belongs to root or the agent's user too. System and agent directories are never staging
//   directories. Every later step works on the resolved directory.
// - Whose it is. The agent marks a directory that it creates, or takes over empty, with an
//   owner-only marker file made with O_EXCL (CGlobalFiles::kOwnerMarkerName, hidden, a name
//   no staged content has). It empties and removes only a directory that carries the marker,
//   and empties it in place: the directory, its mode bits and the marker stay.
//
// - Making it. Missing parts are made below the deepest directory the path rule checked,
//   through the descriptor the walk left open on it (examined again through it before
//   anything is made): each missing part made with mkdirat, opened with
//   O_NOFOLLOW|O_DIRECTORY and given its mode through the descriptor. A part that shows up
//   between the check and the creation is refused before anything changes; only the
//   directories the agent made itself ever get a mode. The marker of an existing directory is
//   looked for and made through the walk's descriptor too.
//
// Fixed system paths ("/tmp", "/vmfs/volumes", ...) go through the path seam; the value
// stored in the settings stays the path as given.
#include <QString>
#include <QStringList>

#ifdef VEK_TESTBED
#include <functional>
#endif

class CStagingDirectory
{
public:
    CStagingDirectory() = delete;

    // The command that moves the staging directory, as the messages name it.
    static QString wayOn();

    // The text alone: no control character, absolute, normalised (no ".", "..", "//" or
    // trailing "/"), not a system or agent directory nor one that holds one. `reason` (may be
    // null) says why not, with the text made printable.
    static bool isAcceptableText(const QString &path, QString *reason = nullptr);

    // The path rule. True when the path passes: `directory` is then the resolved directory
    // (links followed; for a path whose last parts are missing, the resolved existing part
    // with the missing names appended) and `exists` tells whether it is there. False with
    // `reason` (naming the directory or link at fault and, for one of another user, its owner).
    // `existing` is the deepest directory that was there and passed the rule, `missing` the
    // names that would be made below it (empty when the directory exists).
    struct Resolution
    {
        QString directory;
        bool exists = false;
        QString reason;
        QString existing;
        QStringList missing;
    };
    static bool resolve(const QString &path, Resolution &resolution);

    // The place rule for a value from the controller, on the text and on the resolved
    // directory, together with the path rule. `reason` (may be null) says why not.
    static bool isControllerPlace(const QString &path, QString *reason);

    // Whether the directory (resolved) carries the agent's marker: a regular file, not a
    // link, of the effective user, readable and writable by that user only.
    static bool isMarked(const QString &directory);
    // Makes the marker (O_EXCL, mode 0600) in the resolved directory; true when it carries
    // the marker afterwards.
    static bool mark(const QString &directory);
    // Whether the directory holds nothing but the marker; `countHidden` false leaves hidden
    // entries out of the count.
    static bool isEmpty(const QString &directory, bool countHidden);

    // What a road may do with a staging directory before using it.
    enum class Use {
        CheckOnly,         // nothing is created or marked
        CreateOrTakeOver,  // a missing directory is created (missing parts 0700) and marked, an
                           // existing empty one is marked
    };
    enum class Outcome {
        Ready,    // the resolved directory is the agent's (marked)
        Missing,  // CheckOnly: the path passes but the directory is not there
        Refused,  // the path rule refuses it, or it could not be created or marked
        NotOurs,  // it exists, is not empty and carries no marker: nothing in it is touched
    };
    // The path rule, then the marker. `directory` is set to the resolved directory whenever
    // the path rule passed; `reason` tells why a path was refused.
    static Outcome prepare(const QString &path, Use use, QString &directory, QString &reason);

    // Empties the resolved, marked directory in place (CGlobal::recreateDirectory). False,
    // touching nothing, when it carries no marker.
    static bool empty(const QString &directory);
    // Removes the resolved, marked directory with its content and its marker. False,
    // touching nothing, when it carries no marker.
    static bool remove(const QString &directory);

    // Two spellings of one staging directory: equal ignoring letter case (after cleaning), or
    // naming one directory (same device and inode).
    static bool isSameDirectory(const QString &first, const QString &second);

    // The ERROR texts of the roads: a path the rule refuses (with the way on), and an existing
    // directory that is not empty and not the agent's (with the way on).
    static QString refusedText(const QString &path, const QString &reason);
    static QString notOursText(const QString &path);

    // The controller's staging directory that the synchronisation refused, kept (in the local
    // document "CVEKStagingState") until the controller's value changes; empty when none.
    static QString refusedControllerValue();
    static void setRefusedControllerValue(const QString &value);
    // Once per installation of this version: the staging directory already in the local
    // settings is marked when it exists, passes the path rule, and either holds nothing or
    // lies where the controller may name a staging directory and holds only what the stage
    // and the queued road put there: the engine's files, component packages, their signature
    // and "_conf" directories, queued component zips, the "x64" and "db" trees (no link, no
    // special file, bounded in depth and count). Any other is left unmarked and
    // untouched, with an ERROR line saying how to go on. Later calls do nothing. False when
    // an existing directory was left unmarked this way (or fails the path rule), so that the
    // caller publishes it as refused.
    static bool adoptExisting(const QString &path);

#ifdef VEK_TESTBED
    // Tests only: called by prepare after the path rule passed and before the missing parts
    // are made, with the resolution, so that a test can play what another user does in that
    // moment. An empty function (the default) does nothing.
    using BeforeCreateHook = std::function<void(const Resolution &)>;
    static void setBeforeCreateHook(BeforeCreateHook hook);
#endif
};
