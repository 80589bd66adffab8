#include "globalprocess.h"

#include "logger.h"
#include "toollimit.h"

#include <QFile>
#include <QProcess>
#include <QProcessEnvironment>
#include <QRegularExpression>
#include <QTextStream>

#include <cerrno>
#include <csignal>
#include <sys/types.h>
#include <unistd.h>

namespace {

// Slice of one wait: the limit is checked on the clock seam between slices.
constexpr int WAIT_SLICE_MS = 100;
// How long a killed child is given to be reaped.
constexpr int REAP_WAIT_MS = 30000;

const char *const ENGINE_SERVICE_NAMES[] = {"talvdorn_service_x86", "dorn_service_x86",
                                            "talvdorn_service_x64", "dorn_service_x64"};

// A child that leads its own process group, so that a time-out can end whatever it started.
class GroupedProcess : public QProcess
{
protected:
    void setupChildProcess() override { ::setpgid(0, 0); }
};

// What the child wrote to one of its channels so far. A child whose output all goes elsewhere
// (a file, the agent's own descriptors) leaves the process open for writing only, and a read
// would only warn.
QByteArray readChannel(QProcess &process, QProcess::ProcessChannel channel)
{
    if (!(process.openMode() & QIODevice::ReadOnly))
        return QByteArray();
    return channel == QProcess::StandardOutput ? process.readAllStandardOutput() : process.readAllStandardError();
}

// The captured output of a child whose tail alone is kept (tailBytes > 0) while it runs.
class OutputTail
{
public:
    explicit OutputTail(int tailBytes) : m_tailBytes(tailBytes) {}

    // Moves what the child has written so far out of the process's buffers, keeping the tail.
    void drain(QProcess &process)
    {
        if (m_tailBytes <= 0)
            return;
        keep(m_output, readChannel(process, QProcess::StandardOutput));
        keep(m_error, readChannel(process, QProcess::StandardError));
    }
    // All that was kept and the rest the process still holds.
    QByteArray output(QProcess &process)
    {
        keep(m_output, readChannel(process, QProcess::StandardOutput));
        return m_output;
    }
    QByteArray error(QProcess &process)
    {
        keep(m_error, readChannel(process, QProcess::StandardError));
        return m_error;
    }

private:
    void keep(QByteArray &kept, const QByteArray &more) const
    {
        kept.append(more);
        if (m_tailBytes > 0 && kept.size() > m_tailBytes)
            kept.remove(0, kept.size() - m_tailBytes);
    }

    int m_tailBytes;
    QByteArray m_output;
    QByteArray m_error;
};

// Waits for the child to finish within its limit. True when it finished.
bool waitForFinish(QProcess &process, CToolLimit &limit, OutputTail &tail)
{
    for (;;) {
        if (process.state() == QProcess::NotRunning)
            return true;
        qint64 slice = WAIT_SLICE_MS;
        if (limit.hasLimit()) {
            const qint64 left = limit.leftMs();
            if (left <= 0)
                return false;
            slice = qMin<qint64>(left, WAIT_SLICE_MS);
        }
        const bool finished = process.waitForFinished(static_cast<int>(slice));
        tail.drain(process);
        if (finished)
            return true;
    }
}

// Kills a child that is still running (its whole group when it leads one) and reaps it.
void killAndReap(QProcess &process, bool group)
{
    if (process.state() == QProcess::NotRunning)
        return;
    const qint64 pid = process.processId();
    if (group && pid > 0)
        ::kill(static_cast<pid_t>(-pid), SIGKILL);
    process.kill();
    process.waitForFinished(REAP_WAIT_MS);
}

// A shell-like exit code: the exit status, or the signal's number after a crash (Qt hands
// the signal's number as the exit code then).
int exitCodeOf(const QProcess &process)
{
    return process.exitCode();
}

// The wait status as waitpid reports it.
int rawWaitStatus(const QProcess &process)
{
    if (process.exitStatus() == QProcess::CrashExit)
        return process.exitCode() & 0x7f;
    return (process.exitCode() & 0xff) << 8;
}

enum class Capture { Separate, Merged, OutputOnly, Forwarded, ToFile };

struct RunRequest
{
    QString workingDirectory;
    QString program;
    QStringList arguments;
    Capture capture = Capture::Separate;
    // With Capture::ToFile: the output file, how it is opened, and whether standard error
    // goes there too (or to the agent's own).
    QString outputFile;
    CGlobalProcess::OutputFileMode fileMode = CGlobalProcess::TruncateOutputFile;
    bool mergeIntoFile = false;
    bool forwardInput = false; // the agent's own standard input, as system() gives it
    int timeLimitMs = -1;
    bool writeInput = false;
    QByteArray input;
    int outputTailBytes = 0; // > 0: only this much of each captured channel is kept
    bool setEnvironment = false;
    QString environmentName;
    QString environmentValue;
};

struct RunResult
{
    bool started = false;
    bool finished = false;
    bool timedOut = false;    // killed at the limit (and reaped, unless stillRunning)
    bool stillRunning = false; // killed but not reaped in time
    bool signalled = false;
    int signalNumber = 0;
    QByteArray output;
    QByteArray error;
    int exitCode = 0;       // also that of the kill after a time-out
    int rawStatus = -1;     // the wait status, once the child has ended
};

// The common steps of the runners: the child leads its own process group, which is killed
// when it outlives the limit.
RunResult runChild(const RunRequest &request)
{
    RunResult result;
    GroupedProcess process;
    if (request.forwardInput)
        process.setInputChannelMode(QProcess::ForwardedInputChannel);
    if (!request.workingDirectory.isEmpty())
        process.setWorkingDirectory(request.workingDirectory);
    switch (request.capture) {
    case Capture::Merged:
        process.setProcessChannelMode(QProcess::MergedChannels);
        break;
    case Capture::OutputOnly:
        process.setStandardErrorFile(QProcess::nullDevice());
        break;
    case Capture::Forwarded:
        process.setProcessChannelMode(QProcess::ForwardedChannels);
        break;
    case Capture::ToFile:
        process.setStandardOutputFile(request.outputFile,
                                      request.fileMode == CGlobalProcess::AppendToOutputFile
                                          ? QIODevice::Append
                                          : QIODevice::Truncate);
        process.setProcessChannelMode(request.mergeIntoFile ? QProcess::MergedChannels
                                                            : QProcess::ForwardedErrorChannel);
        break;
    case Capture::Separate:
        break;
    }
    if (request.setEnvironment) {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(request.environmentName, request.environmentValue);
        process.setProcessEnvironment(env);
    }
    // Measured from the start, as the child's own time.
    CToolLimit limit(request.timeLimitMs);
    process.start(request.program, request.arguments);
    if (!process.waitForStarted(CGlobalProcess::START_WAIT_MS)) {
        killAndReap(process, true);
        return result;
    }
    result.started = true;
    if (request.writeInput) {
        QByteArray line = request.input;
        line.append('\n');
        process.write(line);
    }
    OutputTail tail(request.outputTailBytes);
    if (!waitForFinish(process, limit, tail)) {
        result.timedOut = true;
        killAndReap(process, true);
        if (process.state() != QProcess::NotRunning) {
            result.stillRunning = true;
            return result;
        }
    } else {
        result.finished = true;
        result.output = tail.output(process).trimmed();
        result.error = tail.error(process).trimmed();
        if (process.exitStatus() == QProcess::CrashExit) {
            result.signalled = true;
            result.signalNumber = process.exitCode();
        }
    }
    result.rawStatus = rawWaitStatus(process);
    result.exitCode = exitCodeOf(process);
    return result;
}

void logTimeout(int timeLimitMs)
{
    VEK_LOG(LogLevel::Info, QStringLiteral("Timeout occurred = %1 \n").arg(timeLimitMs));
}

QString commandText(const QString &program, const QStringList &arguments)
{
    QStringList words;
    words << program << arguments;
    return words.join(QLatin1Char(' '));
}

// A time limit of the program forms: 0 or less means none.
int systemLimit(int timeLimitMs)
{
    return timeLimitMs > 0 ? timeLimitMs : -1;
}

// Runs a program with the agent's own standard input, and its output forwarded or sent to
// a file, as system() would with a redirection.
RunResult runForwarded(const QString &program, const QStringList &arguments,
                       const QString &workingDirectory, const QString &outputFile,
                       bool mergeError, int timeLimitMs, CGlobalProcess::OutputFileMode mode)
{
    RunRequest request;
    request.workingDirectory = workingDirectory;
    request.program = program;
    request.arguments = arguments;
    request.forwardInput = true;
    request.capture = outputFile.isEmpty() ? Capture::Forwarded : Capture::ToFile;
    request.outputFile = outputFile;
    request.fileMode = mode;
    request.mergeIntoFile = mergeError;
    request.timeLimitMs = systemLimit(timeLimitMs);
    const RunResult result = runChild(request);
    if (result.timedOut)
        logTimeout(timeLimitMs);
    return result;
}

// What the program forms return: the exit status or signal, 1 when the program did not
// start or outlived even its kill.
int systemResult(const RunResult &run)
{
    return run.started && !run.stillRunning ? run.exitCode : 1;
}

int reportSystemRun(const RunResult &run, bool log)
{
    const int result = systemResult(run);
    if (log) {
        VEK_LOG(LogLevel::Info,
                QStringLiteral("System command completed with return code (%1)").arg(run.rawStatus));
        VEK_LOG(LogLevel::Info,
                QStringLiteral("The operation return code is : (%1)").arg(result));
    }
    return result;
}

bool runShellLike(const QString &program, const QStringList &arguments, const QString &shown,
                  QString &output)
{
    VEK_LOG(LogLevel::Debug, QStringLiteral("exec command: %1").arg(shown));
    RunRequest request;
    request.program = program;
    request.arguments = arguments;
    request.capture = Capture::OutputOnly;
    request.timeLimitMs = CGlobalProcess::START_WAIT_MS;
    const RunResult result = runChild(request);
    if (!result.finished)
        return false;
    output = QString::fromLocal8Bit(result.output);
    if (result.exitCode != 0 || output.isEmpty()) {
        VEK_LOG(LogLevel::Error, QStringLiteral("The command %1 failed with return code (%2)")
                                     .arg(shown)
                                     .arg(result.exitCode));
        return false;
    }
    return true;
}

bool isDevNull(const QString &path)
{
    return path.endsWith(QLatin1String("/dev/null"));
}

// Lines of a process listing, simplified.
bool takeListing(const QStringList &arguments, QStringList &lines)
{
    QByteArray listing;
    if (!CGlobalProcess::runProcess(QString(), QStringLiteral("ps"), arguments, listing,
                                    CGlobalProcess::START_WAIT_MS))
        return false;
    const QStringList raw = QString::fromLocal8Bit(listing).split(QLatin1Char('\n'));
    lines.clear();
    for (const QString &line : raw)
        lines.append(line.simplified());
    return true;
}

}  // namespace

bool CGlobalProcess::runProcess(const QString &workingDirectory, const QString &program,
                                const QStringList &arguments, QByteArray &output, int timeLimitMs)
{
    RunRequest request;
    request.workingDirectory = workingDirectory;
    request.program = program;
    request.arguments = arguments;
    request.capture = Capture::OutputOnly;
    request.timeLimitMs = timeLimitMs;
    const RunResult result = runChild(request);
    if (!result.finished)
        return false;
    output = result.output;
    return true;
}

bool CGlobalProcess::runProcessMergedOutput(const QString &workingDirectory, const QString &program,
                                            const QStringList &arguments, QByteArray &output,
                                            QByteArray &errorText, int timeLimitMs)
{
    RunRequest request;
    request.workingDirectory = workingDirectory;
    request.program = program;
    request.arguments = arguments;
    request.capture = Capture::Merged;
    request.timeLimitMs = timeLimitMs;
    const RunResult result = runChild(request);
    if (!result.finished)
        return false;
    output = result.output;
    errorText = QByteArray("");
    return true;
}

namespace {

// Hands a finished run's output, error text and exit code to the caller; a run that did not
// finish leaves them as they were (and logs the time-out when the child had started).
bool deliverWithExitCode(const RunResult &result, int timeLimitMs, QByteArray &output,
                         QByteArray &errorText, int &exitCode, bool *signalled)
{
    if (!result.finished) {
        if (result.started)
            logTimeout(timeLimitMs);
        return false;
    }
    output = result.output;
    errorText = result.error;
    exitCode = result.exitCode;
    if (signalled)
        *signalled = result.signalled;
    return true;
}

}  // namespace

bool CGlobalProcess::runProcessWithExitCode(const QString &workingDirectory, const QString &program,
                                            const QStringList &arguments, QByteArray &output,
                                            QByteArray &errorText, int &exitCode, int timeLimitMs,
                                            bool *signalled)
{
    RunRequest request;
    request.workingDirectory = workingDirectory;
    request.program = program;
    request.arguments = arguments;
    request.timeLimitMs = timeLimitMs;
    return deliverWithExitCode(runChild(request), timeLimitMs, output, errorText, exitCode, signalled);
}

bool CGlobalProcess::runProcessWithEnvironment(const QString &workingDirectory,
                                               const QString &program,
                                               const QStringList &arguments,
                                               const QByteArray &input, QByteArray &output,
                                               QByteArray &errorText, int &exitCode,
                                               int timeLimitMs, const QString &engineRoot,
                                               bool newerEngine, bool *signalled)
{
    RunRequest request;
    request.workingDirectory = workingDirectory;
    request.program = program;
    request.arguments = arguments;
    request.timeLimitMs = timeLimitMs;
    request.writeInput = true;
    request.input = input;
    request.outputTailBytes = ENGINE_OUTPUT_TAIL_BYTES;
    if (!engineRoot.isEmpty()) {
        request.setEnvironment = true;
        request.environmentName =
            newerEngine ? QStringLiteral("DORN_ROOT") : QStringLiteral("TALVDORN_ROOT");
        request.environmentValue = engineRoot;
    }
    return deliverWithExitCode(runChild(request), timeLimitMs, output, errorText, exitCode, signalled);
}

bool CGlobalProcess::startDetachedProcess(const QString &workingDirectory, const QString &program,
                                          const QStringList &arguments, qint64 *processId)
{
    QProcess process;
    process.setProgram(program);
    process.setArguments(arguments);
    if (!workingDirectory.isEmpty())
        process.setWorkingDirectory(workingDirectory);
    process.setStandardInputFile(QProcess::nullDevice());
    process.setStandardOutputFile(QProcess::nullDevice());
    process.setStandardErrorFile(QProcess::nullDevice());
    qint64 pid = 0;
    if (!process.startDetached(&pid))
        return false;
    if (processId)
        *processId = pid;
    return true;
}

bool CGlobalProcess::isProcessRunning(qint64 processId)
{
    if (processId <= 0)
        return false;  // 0 and negative ids name process groups, not a process
    if (::kill(static_cast<pid_t>(processId), 0) == 0)
        return true;
    return errno != ESRCH;
}

int CGlobalProcess::runSystemCommand(const QString &command, bool log)
{
    const RunResult run = runForwarded(QStringLiteral("/bin/sh"), {QStringLiteral("-c"), command},
                                       QString(), QString(), false, 0, TruncateOutputFile);
    return reportSystemRun(run, log);
}

int CGlobalProcess::runSystemCommand(const QString &program, const QStringList &arguments,
                                     const QString &outputFile, bool mergeError, bool log,
                                     int timeLimitMs, OutputFileMode mode, bool *timedOut)
{
    const RunResult run =
        runForwarded(program, arguments, QString(), outputFile, mergeError, timeLimitMs, mode);
    if (timedOut)
        *timedOut = run.timedOut;
    return reportSystemRun(run, log);
}

int CGlobalProcess::runSystemCommand(const SystemCommand &command, SystemCommandEnd *end)
{
    RunResult run;
    if (command.captureOutput) {
        RunRequest request;
        request.workingDirectory = command.workingDirectory;
        request.program = command.program;
        request.arguments = command.arguments;
        request.capture = command.mergeError ? Capture::Merged : Capture::Separate;
        request.timeLimitMs = systemLimit(command.timeLimitMs);
        run = runChild(request);
        if (run.timedOut)
            logTimeout(command.timeLimitMs);
    } else {
        run = runForwarded(command.program, command.arguments, command.workingDirectory,
                           command.outputFile, command.mergeError, command.timeLimitMs, command.mode);
    }
    if (end) {
        SystemCommandEnd ended;
        ended.started = run.started;
        ended.timedOut = run.timedOut;
        ended.finished = run.finished;
        ended.signalled = run.signalled;
        ended.signalNumber = run.signalNumber;
        ended.exitCode = run.finished ? run.exitCode : 0;
        ended.output = run.output;
        ended.errorText = run.error;
        *end = ended;
    }
    return reportSystemRun(run, command.log);
}

bool CGlobalProcess::executeShellCommand(const QString &command, QString &output)
{
    return runShellLike(QStringLiteral("sh"), {QStringLiteral("-c"), command}, command, output);
}

bool CGlobalProcess::executeShellCommand(const QString &program, const QStringList &arguments,
                                         QString &output)
{
    return runShellLike(program, arguments, commandText(program, arguments), output);
}

bool CGlobalProcess::runCommandToFile(const QString &command, QString &content,
                                      const QString &outputFile, bool removeFile)
{
    const bool mayRemove = removeFile && !isDevNull(outputFile);
    if (mayRemove)
        QFile::remove(outputFile);
    // The shell sees the command text alone; the output file is opened by the process API.
    runForwarded(QStringLiteral("/bin/sh"), {QStringLiteral("-c"), command}, QString(), outputFile,
                 false, 0, TruncateOutputFile);
    QFile file(outputFile);
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text)) {
        VEK_LOG(LogLevel::Error, QStringLiteral("Could not open the file : ") + outputFile);
        return false;
    }
    QTextStream stream(&file);
    content = stream.readAll();
    file.close();
    if (mayRemove)
        QFile::remove(outputFile);
    return true;
}

bool CGlobalProcess::isProcessNameRunning(const QString &processName)
{
    QStringList lines;
    if (!takeListing({}, lines))
        return false;
    // The name is a literal, not a pattern.
    const QRegularExpression expression(QRegularExpression::escape(processName) +
                                        QStringLiteral("($|\\s)"));
    for (const QString &line : qAsConst(lines)) {
        if (expression.match(line).hasMatch())
            return true;
    }
    return false;
}

bool CGlobalProcess::isDeploymentEngineRunning()
{
    for (const char *name : ENGINE_SERVICE_NAMES) {
        if (isProcessNameRunning(QString::fromLatin1(name)))
            return true;
    }
    return false;
}

bool CGlobalProcess::countVekProcesses(int &serviceCount, int &commandCount)
{
    return countVekProcesses(serviceCount, commandCount, 0);
}

bool CGlobalProcess::countVekProcesses(int &serviceCount, int &commandCount, qint64 excludedPid)
{
    const QString program = QStringLiteral("vek");
    QStringList lines;
    if (!takeListing({QStringLiteral("-fC"), program}, lines))
        return false;
    int services = 0;
    int commands = 0;
    for (const QString &line : qAsConst(lines)) {
        const int at = line.lastIndexOf(program, -1, Qt::CaseInsensitive);
        if (at < 0)
            continue;
        if (excludedPid > 0 && line.section(QLatin1Char(' '), 1, 1).toLongLong() == excludedPid)
            continue;
        const QString rest = line.mid(at).trimmed();
        const QStringList bySlash = rest.split(QLatin1Char('/'));
        if (bySlash.size() >= 2) {
            if (bySlash.at(0).trimmed() == program && bySlash.at(1).trimmed() == QLatin1String("svc"))
                ++services;
            continue;
        }
        const QStringList byDash = rest.split(QLatin1Char('-'));
        if (byDash.size() >= 2 && byDash.at(0).trimmed() == program)
            ++commands;
    }
    serviceCount = services;
    commandCount = commands;
    return true;
}

bool CGlobalProcess::isOtherInstanceRunning()
{
    int services = 0;
    int commands = 0;
    return countVekProcesses(services, commands) && services >= 1;
}
