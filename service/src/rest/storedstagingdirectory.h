#pragma once
// The one way to the staging directory that the settings hold, for every road that reads,
// writes or runs something in it. The stored text is taken only when it resolves, passes the
// staging rule (CStagingDirectory), and the directory reached is root's (the agent's user's),
// closed to group and others and carries the agent's marker. It is then held open: files in it
// are made, read and copied relative to that descriptor, never by name through the stored
// text again. Otherwise nothing in it is used, and `reason` says why.
#include <QByteArray>
#include <QString>
#include <QStringList>

class CVEKMetadataInterface;

class CStoredStagingDirectory
{
public:
    CStoredStagingDirectory() = default;
    ~CStoredStagingDirectory();
    CStoredStagingDirectory(const CStoredStagingDirectory &) = delete;
    CStoredStagingDirectory &operator=(const CStoredStagingDirectory &) = delete;
    CStoredStagingDirectory(CStoredStagingDirectory &&other) noexcept;
    CStoredStagingDirectory &operator=(CStoredStagingDirectory &&other) noexcept;

    // The stored path (or an already resolved one) by the rule above.
    static CStoredStagingDirectory open(const QString &stored);
    // The agent namespace's StagingDirectory through the metadata interface.
    static CStoredStagingDirectory open(CVEKMetadataInterface &metadata);

    bool isOpen() const { return m_fd >= 0; }
    // The directory's descriptor (O_DIRECTORY), owned by this object.
    int fd() const { return m_fd; }
    // The resolved directory; the stored text as given.
    const QString &path() const { return m_path; }
    const QString &stored() const { return m_stored; }
    // Why the directory is not used (empty when it is open).
    const QString &reason() const { return m_reason; }
    // The ERROR line of a road that ends here: the stored path, why, and the way on.
    QString refusal() const;

    // Writes `name` (a plain name) whole: a new owner-only file beside it, renamed over it,
    // so a link or another file in its place is replaced, never followed. False with `why`.
    bool writeFile(const QString &name, const QByteArray &bytes, QString &why) const;
    // Reads `name`: opened without following a link and without blocking, a regular file of
    // root's (the agent's user's) that group and others cannot write, at most `limit` bytes.
    bool readFile(const QString &name, qint64 limit, QByteArray &bytes, QString &why) const;
    // Removes `name` (a plain name) when it is a regular file or a link (never followed).
    bool removeFile(const QString &name) const;

    // Copies the tree below `fromFd` into `toFd`: directories and regular files only, entered
    // and opened relative to descriptors without following a link; a link or special file is
    // left out with a WARN line; the agent's marker at the top is left out. Never over an
    // existing file. Bounded in depth and count. False with `why`.
    static bool copyTree(int fromFd, int toFd, QString &why);
    // Copies the regular files `names` (relative paths, "/" between levels) below `fromFd`
    // into `toFd`, making the directories on their way (0700). A name that is missing or no
    // regular file is left out. False with `why` when a copy failed.
    static bool copyFiles(int fromFd, int toFd, const QStringList &names, QString &why);

private:
    int m_fd = -1;
    QString m_path;
    QString m_stored;
    QString m_reason;
};
