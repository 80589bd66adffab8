#pragma once
// The process entry of `vek`: the role decision (service or one command), logging, the
// application object, the crypto library, the admission checks, the database migration check,
// the hand-over to the service loop or the on-demand path and the exit status. main() only
// calls run().
#include <QString>

class CTALVTOOLSApplication;

class CProcessEntry
{
public:
    CProcessEntry() = delete;

    // The whole start-up; returns the exit status (0 or 1). Some refusals end the process at
    // once with status 1 (exit), as an installation's scripts expect of them.
    static int run(int argc, char **argv);

    // The on-demand command inside the exception handlers of the entry: 0 when the command's
    // result is 0 or 34, 1 otherwise. An escaping exception prints its text (or "Unknown
    // application error"), logs it and gives 1 with `flushDue` set.
    static int runOnDemand(CTALVTOOLSApplication &application, bool &flushDue);

    // Whether the installer's lock file at `path` is one to honour: a regular file, not a
    // link, owned by root or by the agent's own user, with that one name (a hard link to
    // another file is anyone's). Any other file there is logged (WARN) and ignored, so that
    // no other user can block every command.
    static bool isInstallerLockHonoured(const QString &path);

    // The agent's own directories ("/opt/vek/vital", "/opt/vek/tmp"): each one that is missing
    // is created owner-only (0700); one that exists is used as it is only when it and every
    // directory on its way are root's (or the agent's user's) and not writable by group or
    // others, checked through descriptors. False, with `problem` set to one line naming the
    // directory and the cause, when one cannot be made or must not be used.
    static bool ensureAgentDirectories(QString &problem);
};
