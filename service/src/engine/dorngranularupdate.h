#pragma once
// CDornGranularUpdate: the progress watcher. While the deployment engine runs as a child
// process, this thread follows the engine's execution-details file in "/var/log/dorn" and
// turns the engine's node status, or else its baseline status, into the agent's current
// additional message ID (CVEKMetadataInterface::setAdditionalMessageIDs).
//
// Which file is followed: only a file of this run. The constructor notes how each file
// named in `previousFiles` (the files present before the engine started) stood; a file
// counts as this run's when it was not there then, or when it has been written since
// (another modification time or another file behind the name). Until such a file appears
// the thread keeps looking, every poll and once more in its final pass; once it follows one,
// a poll costs one file-status query, and the file is parsed only when it has changed.
//
// Lifecycle: constructed and started by the engine run before the engine process exists;
// stop() once the engine has ended ends the current wait at once, the thread makes its
// final pass over the file and ends; the owner waits for it before destroying it. The
// thread writes through the metadata interface, whose own lock serialises it with any other
// user; the owner only waits for the engine meanwhile.
#include "hintent.h"

#include <QHash>
#include <QMutex>
#include <QString>
#include <QStringList>
#include <QThread>
#include <QWaitCondition>

#include <atomic>

class CVEKMetadataInterface;

class CDornGranularUpdate : public QThread
{
    Q_OBJECT

public:
    static constexpr int kDefaultPollIntervalMs = 10000;

    // `previousFiles`: names (without directory) of the execution-details files present
    // before the engine started. The metadata interface is not owned; it may be null (then
    // nothing is posted).
    CDornGranularUpdate(const QStringList &previousFiles, CVEKMetadataInterface *metadataInterface,
                        int pollIntervalMs = kDefaultPollIntervalMs);
    // Runs only after the thread has finished.
    ~CDornGranularUpdate() override;

    // Asks the thread to end: its current wait ends at once and the final pass follows.
    // Called from the owner's thread; returns at once.
    void stop();

    // The absolute path of the newest execution-details file of this run, or "".
    QString findExecutionDetailsFile() const;
    // Reads the followed file and posts at most one message.
    void readExecutionDetails();
    // True when the node part of the tree was new.
    bool updateNodeStatus(const HSharedPtr &tree);
    // True when a baseline status was posted.
    bool updateBaselineStatus(const HSharedPtr &tree);

    const QString &currentFile() const { return m_currentFile; }
    // Follows `path` from now on (the thread does this itself when it finds a file).
    void setCurrentFile(const QString &path) { m_currentFile = path; }

protected:
    void run() override;
    // One posted message; the result is not looked at.
    virtual void postMessage(const QString &messageId, const QString &messageArgs, bool split);

private:
    // How a file stood: its modification time (ns) and the file behind the name.
    struct FileStamp
    {
        bool exists = false;
        qint64 modifiedNs = 0;
        quint64 device = 0;
        quint64 inode = 0;
        bool operator==(const FileStamp &other) const
        {
            return exists == other.exists && modifiedNs == other.modifiedNs && device == other.device
                   && inode == other.inode;
        }
    };
    static FileStamp stampOf(const QString &path);
    // Not one of the previous files as it stood before the run.
    bool isOfThisRun(const QString &path) const;
    // Sleeps one poll interval; false when a stop was requested (before or during it).
    bool waitUnlessStopped();
    // Takes a file when none is followed yet; true when one is followed.
    bool takeFile();
    // Reads the followed file when it exists and has changed since the last change read.
    // With `evenUnchanged` (the final pass) it is read whatever its stamp says.
    void readWhenChanged(bool evenUnchanged = false);

    QString m_currentFile;
    std::atomic<bool> m_stopRequested;
    QString m_lastBaselineStatusCode;
    QString m_lastNodeStatusCode;
    QString m_lastNodeStatusArgs;
    QStringList m_previousFiles;
    CVEKMetadataInterface *m_metadataInterface;
    int m_pollIntervalMs;
    QHash<QString, FileStamp> m_previousStamps;
    bool m_hasReadChange;
    qint64 m_lastChangeNs;
    QMutex m_waitMutex;
    QWaitCondition m_wake;
};
