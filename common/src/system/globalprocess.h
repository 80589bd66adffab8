#pragma once
// Running external programs: static operations of CGlobal.
//
// Programs run as child processes with an argument list; a name without "/" is looked up in
// PATH. An empty working directory means the agent's own. Time limits are milliseconds,
// measured on the clock seam with its real floor for a tool (CToolLimit); a negative limit
// means none. Every runner waits up to
// START_WAIT_MS for the child to start; a child still running at its limit is killed (with
// its process group where it has one) and reaped before the call returns. Out-arguments are
// changed only when the child finished. A child ended by a signal counts as finished, its
// exit code being the signal's number.
//
// The command-text forms (runSystemCommand(text, ...), executeShellCommand(text, ...),
// runCommandToFile) hand their text to a shell: use them only with texts built entirely from
// the program's own constants. Anything carrying an outside value (a path, a file or package
// name, a device, a URI, text from the controller or the user) goes through the runners or
// the program forms, as one argument.
#include <QByteArray>
#include <QString>
#include <QStringList>

class CGlobalProcess
{
public:
    CGlobalProcess() = delete;

    // Start-up wait of every runner for its child, and the total limit of executeShellCommand.
    static constexpr int START_WAIT_MS = 30000;

    // What the program form of runSystemCommand does with an existing output file.
    enum OutputFileMode { TruncateOutputFile, AppendToOutputFile };

    // Standard output only (trimmed); standard error is discarded. Nothing is logged.
    static bool runProcess(const QString &workingDirectory, const QString &program,
                           const QStringList &arguments, QByteArray &output, int timeLimitMs);
    // Standard error merged into standard output in the order written; errorText becomes
    // empty whenever the child finished. Nothing is logged.
    static bool runProcessMergedOutput(const QString &workingDirectory, const QString &program,
                                       const QStringList &arguments, QByteArray &output,
                                       QByteArray &errorText, int timeLimitMs);
    // Output and error text apart (both trimmed) and the exit code; a time-out logs
    // "Timeout occurred = <limit> \n". `signalled`, when given, tells a finished child that
    // a signal ended (its exit code then being the signal's number) from one that exited;
    // it is changed only when the child finished.
    static bool runProcessWithExitCode(const QString &workingDirectory, const QString &program,
                                       const QStringList &arguments, QByteArray &output,
                                       QByteArray &errorText, int &exitCode, int timeLimitMs,
                                       bool *signalled = nullptr);
    // As runProcessWithExitCode; with a non-empty engineRoot the child's environment gets
    // DORN_ROOT (newerEngine) or TALVDORN_ROOT set to it. After the start, `input` and one
    // line feed are written to the child's standard input, which stays open. A child of this
    // runner may run for hours: of its output and of its error text only the last
    // ENGINE_OUTPUT_TAIL_BYTES each are kept while it runs.
    static constexpr int ENGINE_OUTPUT_TAIL_BYTES = 4 * 1024 * 1024;
    static bool runProcessWithEnvironment(const QString &workingDirectory, const QString &program,
                                          const QStringList &arguments, const QByteArray &input,
                                          QByteArray &output, QByteArray &errorText,
                                          int &exitCode, int timeLimitMs,
                                          const QString &engineRoot, bool newerEngine,
                                          bool *signalled = nullptr);

    // Starts a detached process (output and error to /dev/null, input from /dev/null) that
    // outlives the agent. processId, when given, receives its pid on success.
    static bool startDetachedProcess(const QString &workingDirectory, const QString &program,
                                     const QStringList &arguments, qint64 *processId = nullptr);
    // Signal 0: false only when no such process exists.
    static bool isProcessRunning(qint64 processId);

    // Command-text form: the text goes to /bin/sh -c, waited for without a time limit.
    // Result: the exit status, the signal's number, or 1 when the shell could not run. With
    // `log` two INFO lines give the raw wait status and the result.
    static int runSystemCommand(const QString &command, bool log);
    // Program form: no shell. With an empty outputFile the child writes to the agent's own
    // output and error; otherwise its standard output goes to that file (truncated, or
    // appended to with AppendToOutputFile) and, with mergeError, its standard error too.
    // timeLimitMs > 0 sets a limit (0 or less: none): a child still running then is killed
    // and reaped, "Timeout occurred = <limit> \n" is logged, *timedOut (when given) is set
    // and the result is that of the kill (9). An output file that cannot be opened gives 1.
    static int runSystemCommand(const QString &program, const QStringList &arguments,
                                const QString &outputFile, bool mergeError, bool log,
                                int timeLimitMs = 0, OutputFileMode mode = TruncateOutputFile,
                                bool *timedOut = nullptr);

    // The program form with everything named: a working directory for the child ("" for the
    // agent's own) and how the run ended. The child leads a process group of its own, and at
    // the limit the whole group is killed. With captureOutput the output is not forwarded nor
    // written to outputFile but handed back in the end (trimmed), standard error merged into
    // it with mergeError and apart otherwise; the child's standard input is then not the
    // agent's.
    struct SystemCommand
    {
        QString program;
        QStringList arguments;
        QString workingDirectory;
        QString outputFile;
        bool captureOutput = false;
        bool mergeError = true;
        bool log = false;
        int timeLimitMs = 0;
        OutputFileMode mode = TruncateOutputFile;
    };
    struct SystemCommandEnd
    {
        bool started = false;   // the program could be started
        bool timedOut = false;  // it was still running at the limit and was killed
        bool finished = false;  // it started and ended within the limit
        bool signalled = false; // it ended by a signal of its own (not the time-out's kill)
        int signalNumber = 0;
        int exitCode = 0;       // as the call's result, when it finished
        QByteArray output;      // with captureOutput, when it finished
        QByteArray errorText;   // with captureOutput and without mergeError, when it finished
    };
    static int runSystemCommand(const SystemCommand &command, SystemCommandEnd *end = nullptr);

    // Runs `sh -c command` for at most START_WAIT_MS in all. True when it finished with exit
    // code 0 and printed something; the trimmed output is stored whenever it finished.
    static bool executeShellCommand(const QString &command, QString &output);
    // The same with the program run directly with its argument list.
    static bool executeShellCommand(const QString &program, const QStringList &arguments,
                                    QString &output);

    // Runs the command text through the shell with its standard output sent to outputFile
    // (by the process API, never by a shell redirection), then reads that file as text into
    // `content`. With removeFile the file is removed before and after, unless it is
    // "/dev/null". False (with an ERROR line) only when the file cannot be read afterwards.
    static bool runCommandToFile(const QString &command, QString &content,
                                 const QString &outputFile, bool removeFile);

    // A line of "ps" that holds the name followed by the end of the line or white space.
    static bool isProcessNameRunning(const QString &processName);
    // Any of the deployment engine's service processes.
    static bool isDeploymentEngineRunning();
    // Service ("vek /svc") and command ("vek -...") instances in "ps -fC vek". The counts
    // stay as they were when no listing can be taken.
    static bool countVekProcesses(int &serviceCount, int &commandCount);
    // The same count without the process whose pid is `excludedPid` (the listing's second
    // field): what other agent processes run beside this one.
    static bool countVekProcesses(int &serviceCount, int &commandCount, qint64 excludedPid);
    // countVekProcesses succeeded with a service count of 1 or more.
    static bool isOtherInstanceRunning();
};
