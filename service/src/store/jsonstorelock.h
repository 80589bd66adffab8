#pragma once
// The lock of the local namespace store. A read-modify-write of the documents in the data
// directory holds it from its first load to its last write:
// - a process-wide mutex orders the threads of this process (the main thread and the
//   deployment engine's watcher both reach the store);
// - an exclusive flock on "documents.lock" in the data directory orders the processes (the
//   service and any on-demand command work on the same documents).
//
// The lock is re-entrant on the thread that holds it: an operation that holds it may call
// others that take it again, so a larger operation (several members, a whole namespace,
// two documents) is one step for every other writer. The outermost holder of the file lock
// opens the lock file and takes the file lock, and closes the file when it lets go; a
// process forked while its parent holds no lock therefore never shares one with it. State of the store
// object itself that no document reflects needs only the threads' part (Extent::Threads).
//
// The first time a process takes the file lock, it removes what writers killed in the middle
// of a write left behind: temporary files of documents older than a minute.
//
// Waiting for another process is bounded: the file lock is polled until the time limit
// (measured on the clock seam) has passed, then the holder gets nothing and the operation
// fails. Readers need no lock: every document is replaced by a rename, so a load always
// sees one whole version of it.
#include <QString>

class CJsonStoreLock
{
public:
    static constexpr const char *LockFileName = "documents.lock";
    static constexpr int DefaultTimeoutMs = 30000;

    enum class Extent {
        Threads,             // the process mutex only; always taken
        ThreadsAndProcesses, // the process mutex and the file lock
    };

    // Takes the lock, waiting at most timeoutMs for another process; isHeld() tells
    // whether it was taken (a failure is logged at ERROR).
    explicit CJsonStoreLock(Extent extent = Extent::ThreadsAndProcesses, int timeoutMs = DefaultTimeoutMs);
    ~CJsonStoreLock();

    CJsonStoreLock(const CJsonStoreLock &) = delete;
    CJsonStoreLock &operator=(const CJsonStoreLock &) = delete;

    bool isHeld() const { return m_held; }

    // Whether the calling thread holds the file lock now.
    static bool isHeldByThisThread();
    // The lock file of the data directory (through the path seam).
    static QString lockFilePath();

private:
    bool m_held = false;
    bool m_holdsFile = false;
};
