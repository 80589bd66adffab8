/*
 * Lays out a directory tree holding a copy of the built agent and its data, and runs the agent
 * there with VEK_TEST_ROOT pointing at the tree. A run is waited for and its output returned,
 * while a started process stays with the root until the destructor kills it. Tests follow a
 * running agent by polling its files, its pid file and its logs. Live roots are also registered in
 * a shared list guarded by a mutex, from which a test listener prints each root's account after a
 * failed expectation.
 */
#include "agenttestroot.h"

#include "cryptotestroot.h"

#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QThread>

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <mutex>
#include <string>
#include <sys/types.h>
#include <unistd.h>

namespace {

// The roots alive now, whose accounts follow each failing expectation.
std::mutex g_rootsMutex;
// Plain pointers, not owned. The constructor adds a root as its last step and the destructor
// removes it as its first, so the listener meets only fully built roots.
std::vector<const AgentTestRoot *> g_roots;

class AccountOnFailure : public ::testing::EmptyTestEventListener
{
public:
    void OnTestPartResult(const ::testing::TestPartResult &result) override
    {
        if (!result.failed())
            return;
        // Held while the accounts are built, and not recursive: an expectation that failed inside
        // account() would come back here and block on the same mutex.
        const std::lock_guard<std::mutex> lock(g_rootsMutex);
        for (const AgentTestRoot *root : g_roots)
            std::printf("%s", root->account().c_str());
        // Gets the account out even if the test process dies soon afterwards.
        std::fflush(stdout);
    }
};

void installAccountOnFailure()
{
    static std::once_flag once;
    // Once per process, however many roots are made; a listener per root would print each account
    // several times. The listener list takes ownership of the object.
    std::call_once(once, [] { ::testing::UnitTest::GetInstance()->listeners().Append(new AccountOnFailure); });
}

// The last `maxBytes` of `text`, marked when cut.
std::string tailOf(const QByteArray &text, int maxBytes = 3000)
{
    if (text.size() <= maxBytes)
        return text.toStdString();
    // Counted in bytes: a text of 5000 bytes becomes the mark and its last 3000 bytes, and a
    // multi-byte character may be split at the cut.
    return "[...]" + text.right(maxBytes).toStdString();
}

// The last `lines` lines of `text` that hold something.
QString lastLines(const QString &text, int lines)
{
    const QStringList all = text.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    // With 12 lines and 30 wanted, the start would be -18; qMax makes it 0, so the whole text is
    // kept.
    return all.mid(qMax(0, all.size() - lines)).join(QLatin1Char('\n'));
}

// Text read from a file of /proc for `pid` (empty when it cannot be read).
QByteArray procFile(qint64 pid, const char *name)
{
    QFile file(QStringLiteral("/proc/%1/%2").arg(pid).arg(QLatin1String(name)));
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// `from` must have no trailing slash, since the rest of each path is taken from its length on:
// from /a/data, the file /a/data/x/y goes to `to` plus /x/y. Hidden files are not listed and so
// not copied. QFile::copy neither makes directories nor overwrites, so directories are made as
// they are met and an existing target is reported as a failure.
void copyTree(const QString &from, const QString &to)
{
    QDir().mkpath(to);
    QDirIterator it(from, QDir::Files | QDir::Dirs | QDir::NoDotAndDotDot, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString source = it.next();
        const QString target = to + source.mid(from.size());
        if (it.fileInfo().isDir())
            QDir().mkpath(target);
        else if (!QFile::copy(source, target))
            ADD_FAILURE() << "cannot copy " << source.toStdString();
    }
}

}  // namespace

AgentTestRoot::AgentTestRoot(Crypto crypto)
{
    const QString built = QStringLiteral(VEK_EXECUTABLE);
    mkdir(QStringLiteral("/opt/vek/bin"));
    if (!QFile::copy(built, vekPath()))
        ADD_FAILURE() << "cannot copy " << built.toStdString();
    QFile::setPermissions(vekPath(), QFile::permissions(built));
    copyTree(QFileInfo(built).absolutePath() + QStringLiteral("/../data"), path(QStringLiteral("/opt/vek/data")));
    for (const char *dir : {"/opt/vek/vital", "/opt/vek/tmp", "/var/run/vmware", "/tmp", "/testbed"})
        mkdir(QString::fromLatin1(dir));
    // Linking the host's crypto library is left to the caller's choice, so a test can also have a
    // root without that link.
    if (crypto == Crypto::Linked)
        CryptoTestRoot::linkHostLibrary(*this);
    installAccountOnFailure();
    // Comes last, so a copy failure reported above does not ask a half-built root for its account.
    const std::lock_guard<std::mutex> lock(g_rootsMutex);
    g_roots.push_back(this);
}

AgentTestRoot::~AgentTestRoot()
{
    {
        // The inner scope releases the mutex before the processes are ended, as each of them may
        // take up to five seconds. Once the root is off the list, the listener can no longer reach
        // members being torn down.
        const std::lock_guard<std::mutex> lock(g_rootsMutex);
        g_roots.erase(std::remove(g_roots.begin(), g_roots.end(), this), g_roots.end());
    }
    for (const auto &p : m_processes) {
        if (p->state() != QProcess::NotRunning) {
            p->kill();
            p->waitForFinished(5000);
        }
    }
}

// The test's own environment, changed in three steps of which the later win. VEK_TEST_ROOT is also
// the mark by which signal() recognises this root's processes, and the testbed's directory goes in
// front of PATH so that its commands are found first. Extras are split at the first equals sign:
// A=b=c sets A to b=c, while entries with no name or no equals sign are skipped.
QProcessEnvironment AgentTestRoot::environment(const QStringList &extra) const
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("VEK_TEST_ROOT"), path());
    env.insert(QStringLiteral("PATH"), QStringLiteral(VEK_TESTBED_BIN ":") + env.value(QStringLiteral("PATH")));
    for (const QString &e : extra) {
        const int eq = e.indexOf(QLatin1Char('='));
        if (eq > 0)
            env.insert(e.left(eq), e.mid(eq + 1));
    }
    return env;
}

AgentTestRoot::Run AgentTestRoot::run(const QStringList &arguments, const QStringList &extraEnvironment,
                                      int timeoutMs, const QByteArray &input) const
{
    QProcess process;
    process.setProcessEnvironment(environment(extraEnvironment));
    process.setWorkingDirectory(path());
    process.start(vekPath(), arguments);
    Run result;
    // An agent that did not start leaves m_lastRun alone, so the account goes on showing the run
    // before it.
    if (!process.waitForStarted(10000))
        return result;
    if (!input.isEmpty())
        process.write(input);
    // Ends the agent's input after what was written, so an agent that reads to the end of its
    // input does not wait until the time limit.
    process.closeWriteChannel();
    result.finished = process.waitForFinished(timeoutMs);
    if (!result.finished) {
        process.kill();
        process.waitForFinished(5000);
    }
    // An agent that was killed or crashed has no usable exit code and gets -1; `finished` tells
    // whether the time limit was the cause.
    result.exitCode = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    result.out = process.readAllStandardOutput();
    result.err = process.readAllStandardError();
    m_lastRun = std::make_unique<RunRecord>(RunRecord{arguments, result});
    return result;
}

// Returns without waiting for the end. The root owns the process, so the pointer is good until the
// root is destroyed, and later starts do not move it. A failed start is reported as a test
// failure, but the process is still stored and returned.
QProcess *AgentTestRoot::start(const QStringList &arguments, const QStringList &extraEnvironment)
{
    auto process = std::make_unique<QProcess>();
    process->setProcessEnvironment(environment(extraEnvironment));
    process->setWorkingDirectory(path());
    process->start(vekPath(), arguments);
    if (!process->waitForStarted(10000))
        ADD_FAILURE() << "vek did not start";
    m_processes.push_back(std::move(process));
    // Kept in step with m_processes: account() finds the arguments by the process's index.
    m_startArguments.push_back(arguments);
    return m_processes.back().get();
}

bool AgentTestRoot::signal(qint64 pid, int sig) const
{
    // To kill(), zero and negative numbers mean process groups or every process it may reach, and
    // the test must not signal itself.
    if (pid <= 0 || pid == ::getpid())
        return false;
    // An ended process (gone, or a zombie) has no environment to read.
    const QByteArray entry = "VEK_TEST_ROOT=" + QFile::encodeName(path());
    // Guards against a pid that now belongs to some other process. The whole entry is compared, so
    // a root at /tmp/a does not match a process of /tmp/ab.
    if (!procFile(pid, "environ").split('\0').contains(entry))
        return false;
    return ::kill(static_cast<pid_t>(pid), sig) == 0;
}

bool AgentTestRoot::signal(const QProcess *process, int sig) const
{
    if (!process || process->state() == QProcess::NotRunning)
        return false;
    // The state QProcess holds may lag behind the process, so the pid still goes through the
    // environment check.
    return this->signal(process->processId(), sig);
}

std::string AgentTestRoot::account() const
{
    std::string text = "---- the agent under " + path().toStdString() + "\n";
    if (m_lastRun) {
        const Run &run = m_lastRun->run;
        text += "last run: vek " + m_lastRun->arguments.join(QLatin1Char(' ')).toStdString() + ": " +
                (run.finished ? "exit status " + std::to_string(run.exitCode) : std::string("killed at its time limit")) +
                "\n  printed: " + tailOf(run.out) + "\n  error output: " + tailOf(run.err) + "\n";
    }
    for (std::size_t i = 0; i < m_processes.size(); ++i) {
        QProcess &process = *m_processes[i];
        // What it wrote so far, left for the test to read.
        if (process.state() != QProcess::NotRunning)
            process.waitForReadyRead(0);
        // Peeking leaves the output in place, so a test can still read it after an account was
        // printed.
        const QByteArray out = process.peek(process.bytesAvailable());
        process.setReadChannel(QProcess::StandardError);
        const QByteArray err = process.peek(process.bytesAvailable());
        // bytesAvailable() and peek() work on the current channel. Without switching back, the
        // test's next read would get the error output.
        process.setReadChannel(QProcess::StandardOutput);
        const std::string state = process.state() != QProcess::NotRunning
                                      ? "running"
                                      : process.exitStatus() == QProcess::NormalExit
                                            ? "exit status " + std::to_string(process.exitCode())
                                            : "ended by a signal";
        text += "started: vek " + m_startArguments[i].join(QLatin1Char(' ')).toStdString() + " (" + state +
                ")\n  printed (not yet read by the test): " + tailOf(out) + "\n  error output: " + tailOf(err) + "\n";
    }
    const QDir dir(path(QStringLiteral("/opt/vek/tmp")));
    for (const QString &name : dir.entryList({QStringLiteral("vek*.log")}, QDir::Files, QDir::Name)) {
        QFile file(dir.filePath(name));
        if (file.open(QIODevice::ReadOnly))
            text += "tail of " + name.toStdString() + ":\n" +
                    lastLines(QString::fromUtf8(file.readAll()), 30).toStdString() + "\n";
    }
    return text + "----\n";
}

// Looks before it checks the time, so a file already there is found even with a limit of 0.
bool AgentTestRoot::waitForFile(const QString &rel, int timeoutMs) const
{
    QElapsedTimer timer;
    timer.start();
    while (!exists(rel)) {
        if (timer.elapsed() > timeoutMs)
            return false;
        QThread::msleep(20);
    }
    return true;
}

qint64 AgentTestRoot::waitForServicePid(int timeoutMs) const
{
    QElapsedTimer timer;
    timer.start();
    for (;;) {
        // Empty or non-numeric content converts to 0 and is polled again. Only the number is
        // checked, not whether a process with that pid is alive.
        const qint64 pid = readFile(pidFile()).trimmed().toLongLong();
        if (pid > 0)
            return pid;
        if (timer.elapsed() > timeoutMs)
            return 0;
        QThread::msleep(20);
    }
}

bool AgentTestRoot::waitForLog(const QString &base, const QString &text, int timeoutMs) const
{
    QElapsedTimer timer;
    timer.start();
    // Reads the logs anew on each turn, so text written before the call counts as well.
    while (!logText(base).contains(text)) {
        if (timer.elapsed() > timeoutMs)
            return false;
        QThread::msleep(50);
    }
    return true;
}

QString AgentTestRoot::logText(const QString &base) const
{
    QString text;
    const QDir dir(path(QStringLiteral("/opt/vek/tmp")));
    // The underscore is part of the pattern: base vek takes vek_1.log but not vek.log. Files are
    // joined in name order, which need not be the order of writing.
    for (const QString &name : dir.entryList({base + QStringLiteral("_*.log")}, QDir::Files, QDir::Name)) {
        QFile f(dir.filePath(name));
        if (f.open(QIODevice::ReadOnly))
            text += QString::fromUtf8(f.readAll());
    }
    return text;
}

QStringList AgentTestRoot::logFiles() const
{
    return QDir(path(QStringLiteral("/opt/vek/tmp"))).entryList({QStringLiteral("*.log")}, QDir::Files, QDir::Name);
}
