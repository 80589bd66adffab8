#pragma once
// The engine's work directory "/tmp/TALVDORN": a fixed name in the shared temporary
// directory, which any local user can make first. Before the engine runs it is made root's
// and 0700; what stands in its place otherwise is removed first. Files below it are removed
// only when it is root's and closed to others, walking by descriptors (never a name looked
// up again after a check, never a link followed).
#include <QString>
#include <QStringList>

#ifdef VEK_TESTBED
#include <functional>
#endif

class CEngineWorkDirectory
{
public:
    CEngineWorkDirectory() = delete;

    // Makes `path` (an absolute fixed path, put through the path seam here) a directory of
    // root's with mode 0700. Its parent must pass the private-directory walk (a sticky shared
    // directory allowed at its end). An existing one that is root's and not writable by group
    // or others is kept (its mode becomes 0700); anything else there (another user's
    // directory, a link, a file, a directory open to others) is removed without following a
    // link, and the directory is made anew relative to the parent's descriptor. False, with
    // `reason`, when that fails; when something took the place again in between, `reason`
    // names it and its owner and nothing of it is touched.
    static bool prepare(const QString &path, QString &reason);

    // Removes the regular files matching `patterns` (any letter case; hidden names are kept)
    // below `path` at every depth, never through a link. The directory must be root's and
    // closed to others: otherwise nothing is removed and false comes with `reason`. A missing
    // directory has nothing to remove (true). False too when a matching file could not be
    // removed (the others are removed all the same).
    static bool removeMatchingFiles(const QString &path, const QStringList &patterns, QString &reason);

#ifdef VEK_TESTBED
    // Tests only: the moments at which a test can play what another user does.
    enum class Moment {
        BeforeMake,        // prepare: what stood in the place was removed, nothing made yet
        Opened,            // removeMatchingFiles: the directory passed its check
        BeforeEntering,    // removeMatchingFiles: a sub-directory was seen, not yet entered
    };
    using Hook = std::function<void(Moment)>;
    static void setHook(Hook hook);
#endif
};
