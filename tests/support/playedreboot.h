#pragma once
// A reboot of the host played for a system test. The esxcli stand-in only records a reboot
// request (testbed/reboots); the test plays what the host would then do:
//   1. every process of the test root dies: the agent's commands and service, the stand-in
//      engine, any stand-in tool still running (each process whose environment carries
//      VEK_TEST_ROOT=<root>, ended by its pid; the test process and the simulator are spared);
//   2. the run-time directory forgets the service's pid file;
//   3. the host's boot time moves on: the esxcli stand-in reports an uptime counted from a new
//      boot one minute ago (at least 6 s after the boot it reported before, so the agent's
//      5-second rule sees a reboot);
//   4. the components that the stand-in engine deployed pending a reboot run at their new
//      versions (testbed/dorn/installed.json: each "pending" version becomes the "version");
//   5. the controller sees the reboot: the simulator's `reboot` (log-store handles forgotten,
//      channels dropped, the firmware's task-queue work) and the end of the REST sessions the
//      dead processes left open;
//   6. the agent's service starts again when it is registered (the init script "vekd.sh" in
//      <root>/opt/vek/bin), as the service manager stand-in starts it: "vek /svc" detached.
// Nothing waits for the service: wait for its pid file (AgentTestRoot::pidFile) where needed,
// and end it with endProcesses at the end of the test.
#include <QDateTime>
#include <QList>
#include <QString>
#include <QStringList>

#include "agenttestroot.h"
#include "harness.h"

class PlayedReboot
{
public:
    PlayedReboot() = delete;

    struct Outcome
    {
        bool ok = false;          // every step done
        QString problem;          // what went wrong when not ok
        int endedProcesses = 0;   // processes of the root ended in step 1
        int expiredSessions = 0;  // REST sessions that the dead processes had left open
        QDateTime bootTime;       // the new boot time
        QStringList activated;    // the components whose pending versions now run
        bool serviceStarted = false;
    };

    // Plays one reboot of the host of `root`, whose controller is `sim`. `serviceEnvironment`
    // holds extra "NAME=value" entries for the service's environment (e.g. the time scale).
    static Outcome play(const AgentTestRoot &root, velmsim::Harness &sim, const QStringList &serviceEnvironment = {});

    // Ends (SIGKILL) every process whose environment carries VEK_TEST_ROOT=`rootPath`, except
    // this process and `spared`, and waits (at most 10 s) until they are gone. Returns how many
    // were ended, or -1 when some outlived the wait.
    static int endProcesses(const QString &rootPath, const QList<qint64> &spared = {});

    // Whether process `pid` has ended: gone, or a zombie left for its parent to reap.
    static bool hasEnded(qint64 pid);

    // The boot time that the esxcli stand-in reports for `root` (from testbed/esxcli_boottime,
    // else from the fixed uptime testbed/esxcli_uptime or its default of one hour).
    static QDateTime bootTime(const TempRoot &root);
    // Fixes the boot time that the stand-in reports (whole seconds).
    static void setBootTime(const TempRoot &root, const QDateTime &bootTime);
};
