#pragma once
// The one exclusive lock of the update workflow: a stage, deploy, deploy finish, recover,
// schedule or queued run holds it for its whole course, so two such runs in two processes
// (the service and an on-demand command, or two commands) never pass their admission checks
// at the same time and work on one request and one staging directory together.
//
// Across processes it is an exclusive flock on "vekworkflow.lock" in the log directory; it
// is never waited for: a run that finds it held is refused at once. Within a process it is
// re-entrant: a run that holds it may start another workflow run (the deploy runs the stage),
// which then shares the hold. The outermost holder opens the lock file and takes the flock;
// the last one to let go unlocks and closes it.
#include <QString>

class CWorkflowLock
{
public:
    static constexpr const char *LockFileName = "vekworkflow.lock";

    // Takes the lock when no other process holds it; isHeld() tells whether it was taken.
    CWorkflowLock();
    ~CWorkflowLock();
    CWorkflowLock(const CWorkflowLock &) = delete;
    CWorkflowLock &operator=(const CWorkflowLock &) = delete;

    bool isHeld() const { return m_held; }
    // Not held because another process holds it (false: the lock file could not be used).
    bool isHeldElsewhere() const { return m_heldElsewhere; }

    // Whether this process holds the lock now.
    static bool isHeldByThisProcess();
    // Whether any process holds the lock now, this one included. Only looks: a missing lock
    // file is not created, and the test holds the lock shared for no longer than the test.
    static bool isHeldByAnyProcess();
    // The lock file in the log directory ("" when the log directory does not exist).
    static QString lockFilePath();
    // What a run refused for want of this lock shows: "Another update operation is in
    // progress. <action> not allowed", or "Unable to take the update operation lock. <action>
    // not allowed" when the lock file could not be used.
    QString refusalMessage(const QString &action) const;

private:
    bool m_held = false;
    bool m_heldElsewhere = false;
};
