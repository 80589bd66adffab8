/*
 * Runs real child processes through the CGlobal runners and checks what comes back: output, exit
 * code, signal, time limit, log lines, and out arguments that stay untouched when a run fails.
 * Most children are the test program, whose arguments form a small script of steps carried out in
 * order, such as out, err, exit, signal, pidfile and sleep. The ps listings come from fixtures.
 * Several tests install a SteppingClock through CClock so that long limits pass without the real
 * wait; it is process-wide, and TearDown removes it.
 */
#include "global.h"
#include "logger.h"
#include "standintest.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QThread>

#include <cerrno>
#include <csignal>
#include <unistd.h>

namespace {

// Gives 0 when the file is missing or holds no number. Callers check for a positive value where it
// matters, since kill with pid 0 addresses the caller's own process group and would look like a
// live process.
qint64 readPid(const QString &path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return 0;
    return f.readAll().trimmed().toLongLong();
}

// Waits (for real, briefly) until the file exists.
bool waitForFile(const QString &path)
{
    QElapsedTimer timer;
    timer.start();
    // The file exists a moment before the pid is written into it, so an empty file still counts as
    // not ready.
    while (!QFile::exists(path) || QFileInfo(path).size() == 0) {
        if (timer.elapsed() > 10000)
            return false;
        QThread::msleep(10);
    }
    return true;
}

// True while the pid names a process or an unreaped zombie.
bool pidExists(qint64 pid)
{
    // Any error but ESRCH, such as EPERM for another user's process, means the pid is in use.
    // errno is read only when kill has failed, so an old value cannot mislead.
    return ::kill(static_cast<pid_t>(pid), 0) == 0 || errno != ESRCH;
}

// True while the pid names a process that has not ended. A zombie counts as ended: an orphaned
// grandchild is reaped by whatever adopts it, which the test does not control.
bool pidRunning(qint64 pid)
{
    if (::kill(static_cast<pid_t>(pid), 0) != 0)
        return false;
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly))
        return false;
    const QByteArray text = stat.readAll();
    // The state letter follows the program name, which stands in parentheses and may itself
    // contain blanks and parentheses, so the last one is sought. In "42 (a) b) Z 1" it is at index
    // 8, and index 10 holds the Z. Text without one counts as still running.
    const int close = text.lastIndexOf(')');
    return close < 0 || text.mid(close + 2, 1) != "Z";
}

}  // namespace

class GlobalProcessTest : public StandInTest
{
protected:
    // The clocks are locals of the test bodies and no longer exist at this point, so the installed
    // one is dropped before the base class cleans up.
    void TearDown() override
    {
        CClock::install(nullptr);
        StandInTest::TearDown();
    }
    QString prog() const { return testProgram(); }
};

TEST_F(GlobalProcessTest, MissingProgramLeavesEveryOutArgumentAsItWas)
{
    const QString missing = root->path("/opt/vek/bin/no-such-program");
    // Each out argument gets a recognisable value first; a program that cannot start must leave
    // them all exactly so.
    QByteArray out("o"), err("e");
    int code = 77;
    EXPECT_FALSE(CGlobal::runProcess("", missing, {}, out, 1000));
    EXPECT_FALSE(CGlobal::runProcessMergedOutput("", missing, {}, out, err, 1000));
    EXPECT_FALSE(CGlobal::runProcessWithExitCode("", missing, {}, out, err, code, 1000));
    EXPECT_FALSE(CGlobal::runProcessWithEnvironment("", missing, {}, "key", out, err, code, 1000,
                                                    "/e", true));
    EXPECT_EQ(out, "o");
    EXPECT_EQ(err, "e");
    EXPECT_EQ(code, 77);
    qint64 pid = 5;
    EXPECT_FALSE(CGlobal::startDetachedProcess("", missing, {}, &pid));
    EXPECT_EQ(pid, 5);
    // This form has no separate failure value: a program that did not start is reported as 1,
    // while the log shows -1.
    EXPECT_EQ(CGlobal::runSystemCommand(missing, {}, "", false, true), 1);
    EXPECT_TRUE(logged("System command completed with return code (-1)"));
    QString text = "t";
    EXPECT_FALSE(CGlobal::executeShellCommand(missing, {}, text));
    EXPECT_EQ(text, "t");
    EXPECT_FALSE(log->contains("Timeout occurred"));
}

TEST_F(GlobalProcessTest, OutcomesOfEveryRunner)
{
    struct Row
    {
        QStringList steps;
        QByteArray output;
        int exitCode;
        bool shellResult;
    };
    // A signal is reported by its number, so signal 9 looks like exit code 9 and only the
    // signalled flag tells them apart. The shell form succeeds only with exit code 0 and some
    // output, which is why the last row, silent but with code 0, is false.
    const Row rows[] = {
        {{"out", "  abc\\n"}, "abc", 0, true},
        {{"out", "x", "exit", "3"}, "x", 3, false},
        {{"out", "y", "signal", "9"}, "y", 9, false},
        {{}, "", 0, false},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.steps.join(' ').toStdString());
        QByteArray out, err;
        int code = -1;
        ASSERT_TRUE(CGlobal::runProcess("", prog(), r.steps, out, 10000));
        EXPECT_EQ(out, r.output);
        ASSERT_TRUE(CGlobal::runProcessWithExitCode("", prog(), r.steps, out, err, code, 10000));
        EXPECT_EQ(out, r.output);
        EXPECT_EQ(code, r.exitCode);
        code = -1;
        // Starts as the opposite of the expected answer, so the check passes only if the runner
        // really writes the flag. The flip further down does the same for the second runner.
        bool signalled = !r.steps.contains("signal");
        ASSERT_TRUE(CGlobal::runProcessWithEnvironment("", prog(), r.steps, "", out, err, code,
                                                       10000, "", false, &signalled));
        EXPECT_EQ(code, r.exitCode);
        EXPECT_EQ(signalled, r.steps.contains("signal"));
        signalled = !signalled;
        ASSERT_TRUE(CGlobal::runProcessWithExitCode("", prog(), r.steps, out, err, code, 10000, &signalled));
        EXPECT_EQ(signalled, r.steps.contains("signal"));
        EXPECT_EQ(CGlobal::runSystemCommand(prog(), r.steps, "/dev/null", true, false), r.exitCode);
        QString text = "before";
        EXPECT_EQ(CGlobal::executeShellCommand(prog(), r.steps, text), r.shellResult);
        // The text is replaced even when the result is false, unlike after a program that never
        // started.
        EXPECT_EQ(text, QString::fromUtf8(r.output));
        const QString failure = QStringLiteral("The command %1 failed with return code (%2)")
                                    .arg((QStringList() << prog() << r.steps).join(' '))
                                    .arg(r.exitCode);
        // The failure line follows the result, not the code: the silent last row is logged as
        // failed with return code (0).
        EXPECT_EQ(logged(failure), !r.shellResult);
    }
}

TEST_F(GlobalProcessTest, ErrorTextIsCapturedApartOrMergedInOrder)
{
    // The blanks around b tell the two modes apart. Captured alone the text is trimmed to "b";
    // merged, they lie inside "a b c" and survive, since only the ends are trimmed.
    const QStringList steps = {"out", "a", "err", " b ", "out", "c"};
    QByteArray out, err = "stale";
    int code = -1;
    ASSERT_TRUE(CGlobal::runProcessWithExitCode("", prog(), steps, out, err, code, 10000));
    EXPECT_EQ(out, "ac");
    EXPECT_EQ(err, "b");
    err = "stale";
    ASSERT_TRUE(CGlobal::runProcessMergedOutput("", prog(), steps, out, err, 10000));
    EXPECT_EQ(out, "a b c");
    // Merging leaves nothing for the error argument, and its stale content is cleared.
    EXPECT_TRUE(err.isEmpty());
    ASSERT_TRUE(CGlobal::runProcess("", prog(), steps, out, 10000));
    // This runner has no argument for error text, and that text must not leak into the output.
    EXPECT_EQ(out, "ac");
}

TEST_F(GlobalProcessTest, WorkingDirectoryIsTheChildsOwn)
{
    QByteArray out;
    ASSERT_TRUE(CGlobal::runProcess(root->path("/opt/vek/tmp"), prog(), {"pwd"}, out, 10000));
    // Both sides are resolved because the test root may be reached through a link, while the child
    // can report the real path.
    EXPECT_EQ(QDir(QString::fromLocal8Bit(out)).canonicalPath(),
              QDir(root->path("/opt/vek/tmp")).canonicalPath());
}

TEST_F(GlobalProcessTest, TimeLimitKillsAndReapsTheChild)
{
    SteppingClock clock(120000);
    CClock::install(&clock);
    const QString pidFile = root->path("/tmp/child.pid");
    const QStringList steps = {"pidfile", pidFile, "out", "partial", "sleep", "600000"};
    QByteArray out("o"), err("e");
    int code = 77;
    // The child has already printed "partial" when the limit ends it, yet none of it is handed
    // over: on a timeout the out arguments keep their old values.
    EXPECT_FALSE(CGlobal::runProcessWithExitCode("", prog(), steps, out, err, code, 600000));
    EXPECT_TRUE(logged("Timeout occurred = 600000"));
    EXPECT_EQ(out, "o");
    EXPECT_EQ(err, "e");
    EXPECT_EQ(code, 77);
    const qint64 pid = readPid(pidFile);
    ASSERT_GT(pid, 0);
    EXPECT_FALSE(pidExists(pid));  // neither running nor left as a zombie

    // Without this, a second child that never wrote its pid would be judged by the first one's.
    QFile::remove(pidFile);
    EXPECT_FALSE(CGlobal::runProcess("", prog(), steps, out, 600000));
    EXPECT_EQ(out, "o");
    const qint64 pid2 = readPid(pidFile);
    ASSERT_GT(pid2, 0);
    EXPECT_FALSE(pidExists(pid2));

    EXPECT_FALSE(CGlobal::runProcessWithEnvironment("", prog(), steps, "", out, err, code, 1000,
                                                    "", false));
    EXPECT_TRUE(logged("Timeout occurred = 1000"));
}

TEST_F(GlobalProcessTest, ShellTimeLimitEndsTheWholeProcessGroup)
{
    SteppingClock clock(5000);
    CClock::install(&clock);
    const QString pidFile = root->path("/tmp/grandchild.pid");
    log->logger()->setDebugEnabled(true);
    QString text = "t";
    // The trailing echo gives the shell something left to do, so it cannot replace itself with the
    // program. The program is thus a grandchild, which killing the shell alone would leave
    // running.
    const QString command = QStringLiteral("'%1' pidfile '%2' sleep 600000; echo after").arg(prog(), pidFile);
    EXPECT_FALSE(CGlobal::executeShellCommand(command, text));
    EXPECT_EQ(text, "t");
    EXPECT_TRUE(logged("exec command: " + command));
    const qint64 pid = readPid(pidFile);
    ASSERT_GT(pid, 0);
    // The grandchild was killed with the group; its parent (init) reaps it in time.
    QElapsedTimer timer;
    // Measures real time, since the installed clock does not follow it.
    timer.start();
    bool gone = false;
    while (!gone && timer.elapsed() < 10000) {
        QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
        // A zombie counts as gone: it has ended, and when it is reaped depends on the process that
        // adopted it.
        gone = !stat.open(QIODevice::ReadOnly) || stat.readAll().contains(") Z ");
        if (!gone)
            QThread::msleep(10);
    }
    EXPECT_TRUE(gone);
}

TEST_F(GlobalProcessTest, EnvironmentRunnerSetsTheEngineRootAndFeedsOneLine)
{
    // One variable is inherited and the other removed, so the output can tell a value that was set
    // from one that was passed on or left out.
    qputenv("DORN_ROOT", "inherited");
    qunsetenv("TALVDORN_ROOT");
    const QStringList steps = {"env", "DORN_ROOT", "out", "|", "env", "TALVDORN_ROOT", "out", "|",
                               "stdin", "stdin"};
    struct Row
    {
        QString root;
        bool newer;
        QByteArray input;
        QByteArray output;
    };
    // The flag picks the variable that receives the root: DORN_ROOT when true, TALVDORN_ROOT when
    // false. With an empty root neither is touched, so the inherited value shows through.
    const Row rows[] = {
        {"/engine", true, "secret-key", "/engine|<unset>|[secret-key][]"},
        {"/engine", false, "k", "inherited|/engine|[k][]"},
        {"", true, "", "inherited|<unset>|[][]"},
    };
    for (const Row &r : rows) {
        QByteArray out, err;
        int code = -1;
        // The second "stdin" step reads to the end of the input, which ends only because the
        // child is killed at the limit: the input channel stays open.
        SteppingClock clock(500);
        CClock::install(&clock);
        EXPECT_FALSE(CGlobal::runProcessWithEnvironment("", prog(), steps, r.input, out, err,
                                                        code, 2000, r.root, r.newer));
        // The next run has to finish normally, so it is measured in real time again.
        CClock::install(nullptr);
        // Taking nine of the ten steps drops the second "stdin", so the child ends by itself after
        // reading one line.
        ASSERT_TRUE(CGlobal::runProcessWithEnvironment("", prog(), steps.mid(0, 9), r.input, out,
                                                       err, code, 10000, r.root, r.newer));
        QByteArray expected = r.output;
        // Removes the "[]" of the read that was left out: "/engine|<unset>|[secret-key][]" becomes
        // "/engine|<unset>|[secret-key]".
        expected.chop(2);
        EXPECT_EQ(out, expected) << r.root.toStdString();
        EXPECT_EQ(code, 0);
    }
}

TEST_F(GlobalProcessTest, ProgramFormWritesItsOutputFile)
{
    const QString file = root->path("/opt/vek/tmp/out.txt");
    const QStringList steps = {"out", "a\\n", "err", "b\\n", "exit", "3"};
    EXPECT_EQ(CGlobal::runSystemCommand(prog(), steps, file, true, true), 3);
    EXPECT_EQ(root->readFile("/opt/vek/tmp/out.txt"), "a\nb\n");
    // The log shows the raw wait status, which holds the exit code in its second byte: 3 * 256 =
    // 768. The caller gets the plain 3. For a signal the number sits in the low bits, so further
    // down both are 9.
    EXPECT_TRUE(logged("System command completed with return code (768)"));
    EXPECT_TRUE(logged("The operation return code is : (3)"));
    EXPECT_EQ(CGlobal::runSystemCommand(prog(), steps, file, false, false), 3);
    // The file is truncated by default, so nothing of the first run remains, and error text stays
    // out of it when merging is off.
    EXPECT_EQ(root->readFile("/opt/vek/tmp/out.txt"), "a\n");
    EXPECT_EQ(CGlobal::runSystemCommand(prog(), {"out", "c"}, file, true, false, 0,
                                        CGlobal::AppendToOutputFile),
              0);
    EXPECT_EQ(root->readFile("/opt/vek/tmp/out.txt"), "a\nc");
    EXPECT_EQ(CGlobal::runSystemCommand(prog(), {"signal", "9"}, file, true, true), 9);
    EXPECT_TRUE(logged("System command completed with return code (9)"));
    // A file that cannot be created: the program does not run.
    EXPECT_EQ(CGlobal::runSystemCommand(prog(), {"pidfile", root->path("/tmp/ran")},
                                        root->path("/missing/dir/out.txt"), true, false),
              1);
    EXPECT_FALSE(root->exists("/tmp/ran"));
}

TEST_F(GlobalProcessTest, ProgramFormTimeLimitIsOptional)
{
    SteppingClock clock(1000);
    CClock::install(&clock);
    bool timedOut = false;
    const QString pidFile = root->path("/tmp/child.pid");
    // At the limit the result is 9, the number of the kill signal. The program itself could also
    // return 9, so timedOut is what identifies a timeout.
    EXPECT_EQ(CGlobal::runSystemCommand(prog(), {"pidfile", pidFile, "sleep", "600000"},
                                        "/dev/null", true, false, 3000,
                                        CGlobal::TruncateOutputFile, &timedOut),
              9);
    EXPECT_TRUE(timedOut);
    EXPECT_TRUE(logged("Timeout occurred = 3000"));
    EXPECT_FALSE(pidExists(readPid(pidFile)));
    // Without a limit the clock is not consulted: a short real wait finishes normally.
    EXPECT_EQ(CGlobal::runSystemCommand(prog(), {"sleep", "50", "exit", "4"}, "/dev/null", true,
                                        false, 0, CGlobal::TruncateOutputFile, &timedOut),
              4);
    // The flag was still true from the run before, so a normal end has to reset it.
    EXPECT_FALSE(timedOut);
}

TEST_F(GlobalProcessTest, CommandTextFormReportsExitStatusAndSignal)
{
    EXPECT_EQ(CGlobal::runSystemCommand("exit 3", true), 3);
    EXPECT_TRUE(logged("System command completed with return code (768)"));
    // $$ is the shell's own pid, so the shell dies by the signal instead of passing on a child's
    // status.
    EXPECT_EQ(CGlobal::runSystemCommand("kill -9 $$", false), 9);
    // 127 is the shell's own code for a command it cannot find; the shell did start, so this
    // differs from the 1 of a program that could not.
    EXPECT_EQ(CGlobal::runSystemCommand("no-such-command-anywhere 2>/dev/null", false), 127);
    EXPECT_EQ(CGlobal::runSystemCommand("true", false), 0);
}

TEST_F(GlobalProcessTest, CommandToFileDropsCarriageReturnsAndKeepsNamesOutOfTheShell)
{
    // A name that a shell would split into two commands.
    const QString file = root->path("/opt/vek/tmp/a b;touch pwned");
    QString content = "old";
    // The last argument asks for the file to be removed once it has been read; the content is then
    // the only result left.
    ASSERT_TRUE(CGlobal::runCommandToFile("printf 'x\\r\\ny'", content, file, true));
    EXPECT_EQ(content, "x\ny");
    EXPECT_FALSE(QFile::exists(file));
    // If the name were pasted into the command text, the part after the semicolon would run and
    // create this file in the current directory.
    EXPECT_FALSE(QFile::exists(QDir::current().filePath("pwned")));
    ASSERT_TRUE(CGlobal::runCommandToFile("echo kept", content, file, false));
    EXPECT_EQ(content, "kept\n");
    EXPECT_TRUE(QFile::exists(file));

    // A name ending with /dev/null is never removed (shown on a stand-in file of that name).
    root->writeFile("/fake/dev/null", "");
    const QString fakeNull = root->path("/fake/dev/null");
    ASSERT_TRUE(CGlobal::runCommandToFile("echo z", content, fakeNull, true));
    EXPECT_EQ(content, "z\n");
    EXPECT_TRUE(QFile::exists(fakeNull));

    content = "unchanged";
    EXPECT_FALSE(CGlobal::runCommandToFile("echo z", content, root->path("/missing/out.txt"), true));
    // A file that cannot be opened means failure, and the caller's text stays as it was.
    EXPECT_EQ(content, "unchanged");
    EXPECT_TRUE(logged("Could not open the file : " + root->path("/missing/out.txt")));
}

TEST_F(GlobalProcessTest, ProcessNameIsALiteralFollowedByTheEndOrWhiteSpace)
{
    fixture("ps.txt", "  PID TTY          TIME CMD\n"
                      " 4242 ?        00:00:01 talvdorn_service_x64 --run\n"
                      " 4243 ?        00:00:00 abc\n"
                      " 4244 ?        00:00:00 toolx\n");
    struct Row
    {
        const char *name;
        bool running;
    };
    // The name may begin inside a word, so "dorn_service_x64" is found within the longer name, but
    // "tool" fails because an x follows it. The dot in "a.c" is no wildcard. The last row has
    // single blanks where the listing has several, so the width of a gap does not matter.
    const Row rows[] = {{"talvdorn_service_x64", true}, {"dorn_service_x64", true},
                        {"abc", true},  {"a.c", false},
                        {"tool", false}, {"toolx", true}, {"4243 ? 00:00:00 abc", true}};
    for (const Row &r : rows)
        EXPECT_EQ(CGlobal::isProcessNameRunning(r.name), r.running) << r.name;
    EXPECT_TRUE(CGlobal::isDeploymentEngineRunning());
    // One more digit after the name is enough to make it a different program.
    fixture("ps.txt", " 4243 ?        00:00:00 talvdorn_service_x640\n");
    EXPECT_FALSE(CGlobal::isDeploymentEngineRunning());
    EXPECT_EQ(calls("ps").first(), "");
}

TEST_F(GlobalProcessTest, CountsServiceAndCommandInstances)
{
    // 1001 and 1002 are services, whatever the gap before /svc, and 1003 is a command. 1004 counts
    // as neither, which gives 2 and 1.
    fixture("ps_fC.txt",
            "UID          PID    PPID  C STIME TTY          TIME CMD\n"
            "root        1001       1  0 10:00 ?        00:00:01 /opt/vek/bin/vek /svc\n"
            "root        1002       1  0 10:00 ?        00:00:01 /opt/vek/bin/vek   /svc\n"
            "root        1003     900  0 10:01 pts/0    00:00:00 /opt/vek/bin/vek -stage\n"
            "root        1004     900  0 10:01 pts/0    00:00:00 /opt/vek/bin/VEK -stage a/b\n");
    int services = -1, commands = -1;
    ASSERT_TRUE(CGlobal::countVekProcesses(services, commands));
    EXPECT_EQ(services, 2);
    EXPECT_EQ(commands, 1);
    EXPECT_TRUE(CGlobal::isOtherInstanceRunning());
    EXPECT_EQ(calls("ps").last(), "-fC vek");
    // Without one's own line: the process that asks is not counted.
    ASSERT_TRUE(CGlobal::countVekProcesses(services, commands, 1003));
    EXPECT_EQ(services, 2);
    EXPECT_EQ(commands, 0);
    ASSERT_TRUE(CGlobal::countVekProcesses(services, commands, 1001));
    EXPECT_EQ(services, 1);
    EXPECT_EQ(commands, 1);

    // A listing with a single command and no service does not count as another instance.
    fixture("ps_fC.txt", "root 1003 900 0 10:01 pts/0 00:00:00 /opt/vek/bin/vek -stage\n");
    EXPECT_FALSE(CGlobal::isOtherInstanceRunning());

    // No listing at all: false, counts untouched.
    qputenv("PATH", QFile::encodeName(root->path("/opt/vek/bin")));
    services = commands = 7;
    EXPECT_FALSE(CGlobal::countVekProcesses(services, commands));
    EXPECT_EQ(services, 7);
    EXPECT_EQ(commands, 7);
    EXPECT_FALSE(CGlobal::isOtherInstanceRunning());
    EXPECT_FALSE(CGlobal::isProcessNameRunning("abc"));
}

TEST_F(GlobalProcessTest, DetachedProcessRunsOnItsOwn)
{
    const QString pidFile = root->path("/opt/vek/tmp/detached.pid");
    qint64 pid = 0;
    // The pid file is given by a relative name, so it turns up at the awaited place only if the
    // working directory was applied.
    ASSERT_TRUE(CGlobal::startDetachedProcess(root->path("/opt/vek/tmp"), prog(),
                                              {"pidfile", "detached.pid", "sleep", "100"}, &pid));
    // The start returns without waiting for the child, so the file may not be there yet.
    ASSERT_TRUE(waitForFile(pidFile));
    EXPECT_EQ(readPid(pidFile), pid);
    EXPECT_TRUE(CGlobal::startDetachedProcess("", prog(), {"exit", "0"}));
}

TEST_F(GlobalProcessTest, ProcessAliveCheck)
{
    EXPECT_TRUE(CGlobal::isProcessRunning(::getpid()));
    // For an ordinary user, signalling pid 1 is refused for lack of permission; that still has to
    // count as running.
    EXPECT_TRUE(CGlobal::isProcessRunning(1));
    const QString pidFile = root->path("/tmp/p.pid");
    QByteArray out;
    // This runner waits for the child to end and reaps it, so the pid it wrote no longer belongs
    // to a process, not even a zombie.
    ASSERT_TRUE(CGlobal::runProcess("", prog(), {"pidfile", pidFile}, out, 10000));
    EXPECT_FALSE(CGlobal::isProcessRunning(readPid(pidFile)));
    // Needs its own treatment: kill with pid 0 means the caller's process group and would succeed.
    EXPECT_FALSE(CGlobal::isProcessRunning(0));
}

TEST_F(GlobalProcessTest, ProgramFormWithWorkingDirectoryAndHowTheRunEnded)
{
    CGlobal::SystemCommand command;
    command.program = prog();
    command.arguments = QStringList{"pwd"};
    command.workingDirectory = root->path("/tmp");
    command.outputFile = root->path("/out.txt");
    CGlobal::SystemCommandEnd end;
    EXPECT_EQ(CGlobal::runSystemCommand(command, &end), 0);
    EXPECT_EQ(root->readFile("/out.txt").trimmed(), QFile::encodeName(root->path("/tmp")));
    EXPECT_TRUE(end.started);
    EXPECT_FALSE(end.timedOut || end.signalled);

    command.arguments = QStringList{"signal", "15"};
    EXPECT_EQ(CGlobal::runSystemCommand(command, &end), 15);
    EXPECT_TRUE(end.signalled);
    EXPECT_EQ(end.signalNumber, 15);

    command.program = root->path("/no-such-program");
    // The same end object is used for all three runs, so started has to go back to false here and
    // not keep the true of the earlier ones.
    EXPECT_EQ(CGlobal::runSystemCommand(command, &end), 1);
    EXPECT_FALSE(end.started);
}

TEST_F(GlobalProcessTest, ProgramFormEndsTheWholeProcessGroupAtItsLimit)
{
    const QString pidFile = root->path("/tmp/grandchild.pid");
    CGlobal::SystemCommand command;
    command.program = "/bin/sh";
    // The & and wait keep the shell alive as parent of the program, which is therefore a
    // grandchild that only a kill of the whole group reaches.
    command.arguments = QStringList{"-c", prog() + " pidfile " + pidFile + " sleep 600000 & wait"};
    command.outputFile = "/dev/null";
    // No clock is installed in this test, so this limit passes in real time and must leave the
    // grandchild long enough to write its pid.
    command.timeLimitMs = 1500;
    CGlobal::SystemCommandEnd end;
    EXPECT_EQ(CGlobal::runSystemCommand(command, &end), 9);
    EXPECT_TRUE(end.timedOut);
    // The kill at the limit is reported as a timeout, not as a signal, although the result is 9.
    EXPECT_FALSE(end.signalled);
    const qint64 grandchild = readPid(pidFile);
    ASSERT_GT(grandchild, 0);
    // Waits at most 50 * 20 ms, one second. pidRunning is used because an orphan may stay a zombie
    // for a while after its death.
    for (int i = 0; i < 50 && pidRunning(grandchild); ++i)
        QThread::msleep(20);
    EXPECT_FALSE(pidRunning(grandchild));
}

TEST_F(GlobalProcessTest, ProgramFormCapturesOutputApartOrMerged)
{
    CGlobal::SystemCommand command;
    command.program = prog();
    command.arguments = QStringList{"out", "a", "err", " b ", "out", "c", "exit", "3"};
    command.workingDirectory = root->path("/tmp");
    // Capturing takes precedence over the output file: the name is set, yet the file must not be
    // created.
    command.outputFile = root->path("/not-written.txt");
    command.captureOutput = true;
    command.mergeError = false;
    CGlobal::SystemCommandEnd end;
    EXPECT_EQ(CGlobal::runSystemCommand(command, &end), 3);
    EXPECT_TRUE(end.started && end.finished);
    EXPECT_EQ(end.exitCode, 3);
    EXPECT_EQ(end.output, "ac");
    EXPECT_EQ(end.errorText, "b");
    EXPECT_FALSE(root->exists("/not-written.txt"));

    command.mergeError = true;
    // Only the merge flag differs from the run before, and the error text of that run has to be
    // gone from the reused end object.
    EXPECT_EQ(CGlobal::runSystemCommand(command, &end), 3);
    EXPECT_EQ(end.output, "a b c");
    EXPECT_TRUE(end.errorText.isEmpty());

    SteppingClock clock(1000);
    CClock::install(&clock);
    const QString pidFile = root->path("/tmp/child.pid");
    command.arguments = QStringList{"pidfile", pidFile, "out", "partial", "sleep", "600000"};
    command.timeLimitMs = 3000;
    EXPECT_EQ(CGlobal::runSystemCommand(command, &end), 9);
    EXPECT_TRUE(end.started && end.timedOut);
    EXPECT_FALSE(end.finished);
    // As with the other runners, text printed before the limit is dropped. The result is 9 with
    // finished false, so exitCode says nothing about such a run.
    EXPECT_TRUE(end.output.isEmpty());
    EXPECT_TRUE(logged("Timeout occurred = 3000"));
    EXPECT_FALSE(pidExists(readPid(pidFile)));
}

TEST_F(GlobalProcessTest, TheEngineRunnerKeepsOnlyTheTailOfALongOutput)
{
    // Six MiB on each channel, then a last line.
    const QString script = QStringLiteral(
        "head -c 6291456 /dev/zero | tr '\\0' a; echo; echo END-OUT; "
        "head -c 6291456 /dev/zero | tr '\\0' b >&2; echo >&2; echo END-ERR >&2");
    QByteArray out, err;
    int code = -1;
    bool signalled = true;
    // Both channels carry far more than a pipe holds, so the runner has to keep reading the two of
    // them while the child runs; otherwise the child would block on a full pipe.
    ASSERT_TRUE(CGlobal::runProcessWithEnvironment("", "sh", {"-c", script}, "", out, err, code, 60000, "", false,
                                                   &signalled));
    EXPECT_EQ(code, 0);
    EXPECT_FALSE(signalled);
    EXPECT_LE(out.size(), CGlobal::ENGINE_OUTPUT_TAIL_BYTES);
    // The lower bound leaves 16 bytes of room because trimming the final line end makes the kept
    // tail slightly shorter than its limit.
    EXPECT_GE(out.size(), CGlobal::ENGINE_OUTPUT_TAIL_BYTES - 16);
    EXPECT_TRUE(out.endsWith("aaaa\nEND-OUT"));
    EXPECT_LE(err.size(), CGlobal::ENGINE_OUTPUT_TAIL_BYTES);
    EXPECT_TRUE(err.endsWith("bbbb\nEND-ERR"));
    // The other runners keep everything.
    ASSERT_TRUE(CGlobal::runProcessWithExitCode("", "sh", {"-c", script}, out, err, code, 60000));
    // The whole text is 6291456 letters, a line end and END-OUT, 6291464 bytes in all.
    EXPECT_GT(out.size(), 6291456);
}

namespace {

// What a block writes on the process's standard error (descriptor 2), Qt's warnings included.
template <typename Fn>
QByteArray captureStderr(Fn fn)
{
    // Flushed before the switch so that text buffered earlier goes to the real standard error and
    // is not taken for output of fn.
    std::fflush(stderr);
    std::FILE *err = std::tmpfile();
    // Keeps the real standard error open under another number, the only way back once descriptor 2
    // points to the temporary file. Children started by fn inherit descriptor 2, so their text is
    // caught too.
    const int saved = ::dup(2);
    ::dup2(::fileno(err), 2);
    fn();
    // Has to come before descriptor 2 is switched back, or text still in the buffer would miss the
    // file.
    std::fflush(stderr);
    ::dup2(saved, 2);
    ::close(saved);
    // Descriptor 2 shared its position with this file, which therefore stands at the end of what
    // was written.
    std::rewind(err);
    QByteArray text;
    // An int, since a char could not tell the byte 0xFF from EOF.
    int c;
    while ((c = std::fgetc(err)) != EOF)
        text.append(static_cast<char>(c));
    std::fclose(err);
    return text;
}

}  // namespace

// Runs whose output all goes to a file or to the agent's own descriptors have nothing to read
// back: no read is tried, so nothing warns on standard error.
TEST_F(GlobalProcessTest, RunsWithoutCapturedOutputLeaveStandardErrorQuiet)
{
    const QString file = root->path("/opt/vek/tmp/out.txt");
    const QByteArray err = captureStderr([&] {
        EXPECT_EQ(CGlobal::runSystemCommand(prog(), {"out", "a"}, file, true, false), 0);
        EXPECT_EQ(CGlobal::runSystemCommand(prog(), {"out", "b"}, file, false, false), 0);
        EXPECT_EQ(CGlobal::runSystemCommand(prog(), {"exit", "0"}, QString(), false, false), 0);
        QString content;
        EXPECT_TRUE(CGlobal::runCommandToFile(QStringLiteral("echo c"), content, file, false));
        EXPECT_EQ(content.trimmed(), QStringLiteral("c"));
    });
    // Qt begins its warnings about reading a device that is not open with this class name. Only
    // that is looked for, so unrelated text on standard error does not fail the test.
    EXPECT_FALSE(err.contains("QIODevice")) << err.toStdString();
    // The file passes through three runs, and the last one replaced the "b" instead of adding to
    // it.
    EXPECT_EQ(root->readFile("/opt/vek/tmp/out.txt"), "c\n");
}
