#pragma once
// A test root for starts of the built `vek` as its own process: the binary copied to
// <root>/opt/vek/bin with the shipped documents in <root>/opt/vek/data beside it, the
// installation's directories (vital, tmp, the pid directory "/var/run/vmware", "/tmp"), the
// host's libcrypto linked where the agent looks for it, and an environment with VEK_TEST_ROOT
// set and testbed/bin first on PATH. Runs of the binary have a time limit; a process still
// running at the end is killed.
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

private:
    std::vector<std::unique_ptr<QProcess>> m_processes;
};
