#pragma once
// The service's pid file, written under an exclusive lock on the file itself that the
// service holds for its whole life. The lock dies with the process, so a second service
// (or the admission check of the process entry) can tell a live service from a stale file;
// a service that cannot take the lock leaves the file as it is, and the file is deleted only
// by the process that holds the lock.
#include <QString>

class CServicePidLock
{
public:
    enum class Result
    {
        Acquired,      // lock taken and this process's pid written
        HeldElsewhere, // another live process holds the lock; the file was not touched
        Failed         // the file could not be opened, locked or written
    };

    CServicePidLock() = delete;

    // Takes the lock on `path` (created when missing) and writes the decimal pid into it.
    // Taking it again in the process that holds it only rewrites the pid.
    static Result acquire(const QString &path);
    // Deletes the file and drops the lock, only when this process holds it. True when it did.
    static bool release();
    // True when this process holds the lock.
    static bool isHeld();
    // True when a process other than this one holds the lock on `path`.
    static bool isHeldByAnother(const QString &path);
};
