#pragma once
// A test root for starts of the built `vek` as its own process: the binary copied to
// <root>/opt/vek/bin with the shipped documents in <root>/opt/vek/data beside it, the
// installation's directories (vital, tmp, the pid directory "/var/run/vmware", "/tmp"), the
// host's libcrypto linked where the agent looks for it, and an environment with VEK_TEST_ROOT
// set and testbed/bin first on PATH. Runs of the binary have a time limit; a process still
// running at the end is killed.
//
// Every failing expectation of a test while a root lives is followed by the root's account
// (account()): what the agent printed in its last run and in the processes the root started,
// and the tail of its logs, so that a failure shows why without digging.
#include <QByteArray>
#include <QProcess>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>

#include <memory>
#include <vector>

#include "testroot.h"

class AgentTestRoot : public TempRoot
{
public:
    enum class Crypto { Linked, Missing };
    explicit AgentTestRoot(Crypto crypto = Crypto::Linked);
    ~AgentTestRoot();

    // The copied binary.
    QString vekPath() const { return path(QStringLiteral("/opt/vek/bin/vek")); }
    // The environment of every run: the test process's own, VEK_TEST_ROOT, PATH with
    // testbed/bin first, and `extra` ("NAME=value" entries).
    QProcessEnvironment environment(const QStringList &extra = {}) const;

    struct Run
    {
        bool finished = false;  // ended by itself within the time limit
        int exitCode = -1;
        QByteArray out;
        QByteArray err;
    };
    // Runs vek with `arguments` to its end (killed after `timeoutMs`), standard input `input`.
    Run run(const QStringList &arguments, const QStringList &extraEnvironment = {}, int timeoutMs = 60000,
            const QByteArray &input = QByteArray()) const;
    // Starts vek and returns the process (owned by the root, killed at its end if still running).
    QProcess *start(const QStringList &arguments, const QStringList &extraEnvironment = {});
    // Waits for the file root + rel (at most `timeoutMs`).
    bool waitForFile(const QString &rel, int timeoutMs = 20000) const;
    // Waits until `text` is in the concatenated log files "<base>_*.log" (at most `timeoutMs`).
    bool waitForLog(const QString &base, const QString &text, int timeoutMs = 20000) const;
    // The concatenated log files "<base>_*.log" of the log directory.
    QString logText(const QString &base) const;
    // Every log file of the log directory.
    QStringList logFiles() const;

    static QString pidFile() { return QStringLiteral("/var/run/vmware/daemon-vek-vek.pid"); }
    // The pid the service's pid file names once it holds one (the file appears before its
    // text), waiting at most `timeoutMs`; 0 when it holds none by then.
    qint64 waitForServicePid(int timeoutMs = 20000) const;

    // Sends `sig` to process `pid` when it is one of this root's live processes (its
    // environment carries this VEK_TEST_ROOT) other than the test itself: never to 0 or a
    // negative pid (the caller's process group, or a group), an ended process, or a pid that
    // another program now has. True when sent.
    bool signal(qint64 pid, int sig) const;
    // The same for a process the root started (none once it has ended).
    bool signal(const QProcess *process, int sig) const;

    // What the agent printed in the last run() and in each process start() began (the tail
    // of each), and the last lines of each of its logs.
    std::string account() const;

private:
    struct RunRecord
    {
        QStringList arguments;
        Run run;
    };
    std::vector<std::unique_ptr<QProcess>> m_processes;
    std::vector<QStringList> m_startArguments;
    mutable std::unique_ptr<RunRecord> m_lastRun;
};
