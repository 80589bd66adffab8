// dornsim: the deployment engine's stand-in. See ../README.md for the scenario it reads,
// the faults it plays and the files it writes.
#include "hoststate.h"
#include "inputfile.h"
#include "reports.h"
#include "simfiles.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <fcntl.h>
#include <poll.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <unistd.h>

namespace dornsim {
namespace {

// Returned when the argument list does not parse; no execution-details file is written then.
constexpr int ExitBadArguments = 254;
constexpr int ExitStartupError = 255;
// Returned when the scenario file cannot be used, so a broken test setup stands apart from a
// played result.
constexpr int ExitTestSetup = 2;
// Limit for the whole key line, not for each byte.
constexpr qint64 KeyWaitMs = 5000;
constexpr qint64 HangCapMs = 600000;
// Used when "spawnChild" is true instead of a number of milliseconds.
constexpr qint64 ChildSleepDefaultMs = 120000;

// Started under any other name (such as "dorn_bin_x64") it plays the newer engine.
const char *const OlderName = "talvdorn_bin_x64";

// Plays one run. run() claims a record file, loads the scenario and parses the arguments, then
// hands over to versionQuery() or engineRun(). Both pick the scenario's object for their
// operation, play the start faults, write their output and end in finish(), unless a start-up
// error ends the run earlier. The record is saved again after each stage, so a run that is killed
// still shows how far it got.
class Engine
{
public:
    // m_newer is computed from m_name, so m_name has to stay declared before it. Directories are
    // cut off first: "/x/talvdorn_bin_x64" is still the older engine.
    Engine(const QString &program, const QStringList &args)
        : m_name(QFileInfo(program).fileName()), m_newer(m_name != QLatin1String(OlderName)),
          m_args(args)
    {
    }

    int run();

private:
    int versionQuery();
    int engineRun(bool overrideDb, bool ignoreWarnings, const QString &inputPath);
    int startupError(const char *code, const QString &reason);
    void startFaults();
    // The arguments are only defaults; "exit" and "signal" in the scenario override them.
    int finish(int defaultExit, int defaultSignal = 0);
    void writeProgress();
    void writeExecutionDetails(const QString &fileName, const QByteArray &xml, bool truncated, bool inPlace);
    void writeCombinedReport();
    void writeInstallDetails(int *crashSignal, int *defaultExit);
    QString sourcePath() const;
    bool loadScenario();
    void allocateRecord();
    void saveRecord();
    void addFile(const QString &path);

    QString m_name;
    bool m_newer;
    QStringList m_args;
    QString m_operation;
    // Stays empty when there is no scenario file, so each lookup falls back to its default.
    QJsonObject m_scenario;
    // The scenario's object for the current operation. It is empty until the operation is known,
    // so earlier start-up errors see no scripted values.
    QJsonObject m_op;
    // The run's JSON record, written out as a whole by saveRecord().
    QJsonObject m_record;
    // What is known of the input file so far; it grows during engineRun() and is copied into the
    // record.
    QJsonObject m_input;
    // Empty when no record file could be created, which turns saving off.
    QString m_recordPath;
    int m_runNumber = 0;
    // Time stamp in milliseconds of the last atomic write of the execution details, 0 before the
    // first.
    qint64 m_lastMtime = 0;
    // Chosen at the first write of the execution details and kept for the run.
    QString m_detailsName;
};

// Reads one line from standard input, waiting at most KeyWaitMs, never for an end of input.
bool readKeyLine(QByteArray *line)
{
    // One deadline for the whole line, so a sender that trickles bytes cannot stretch the wait.
    const qint64 deadline = QDateTime::currentMSecsSinceEpoch() + KeyWaitMs;
    // A line that reaches 4096 bytes without a line break counts as unterminated.
    while (line->size() < 4096) {
        const qint64 left = deadline - QDateTime::currentMSecsSinceEpoch();
        if (left <= 0)
            return false;
        struct pollfd p = {STDIN_FILENO, POLLIN, 0};
        const int r = ::poll(&p, 1, static_cast<int>(left));
        // An interrupted call is repeated, and the time left is worked out anew.
        if (r < 0 && errno == EINTR)
            continue;
        if (r <= 0)
            return false;
        char c;
        // Reads single bytes without buffering, so nothing after the line break is consumed.
        const ssize_t n = ::read(STDIN_FILENO, &c, 1);
        if (n < 0 && errno == EINTR)
            continue;
        // At the end of input the bytes read so far stay in `line`, and the caller records them as
        // an unterminated line.
        if (n <= 0)
            return false;
        if (c == '\n')
            return true;
        line->append(c);
    }
    return false;
}

int Engine::run()
{
    // Must come first: it sets the run number and the path that the lines below and each save use.
    allocateRecord();
    appendLine(underRoot(QStringLiteral("/testbed/dorn.log")),
               QFile::encodeName((QStringList{m_name} + m_args).join(QLatin1Char(' '))));
    m_record.insert(QStringLiteral("run"), m_runNumber);
    m_record.insert(QStringLiteral("pid"), static_cast<qint64>(::getpid()));
    m_record.insert(QStringLiteral("name"), m_name);
    m_record.insert(QStringLiteral("generation"),
                    m_newer ? QStringLiteral("newer") : QStringLiteral("older"));
    m_record.insert(QStringLiteral("arguments"), QJsonArray::fromStringList(m_args));
    m_record.insert(QStringLiteral("workingDirectory"), QDir::currentPath());
    QJsonObject env;
    // Both variables are recorded whichever engine is played, so a test can see that the wrong one
    // was set.
    for (const char *var : {"DORN_ROOT", "TALVDORN_ROOT"}) {
        if (qEnvironmentVariableIsSet(var))
            env.insert(QLatin1String(var), QFile::decodeName(qgetenv(var)));
    }
    m_record.insert(QStringLiteral("environment"), env);
    // Saved before the scenario is read, so even a run with a broken scenario leaves its arguments
    // and environment behind.
    saveRecord();
    if (!loadScenario())
        return ExitTestSetup;

    // Only a lone "-v" is a version query; with further arguments it falls through and is rejected
    // below.
    if (m_args == QStringList{QStringLiteral("-v")})
        return versionQuery();

    // [-tpmbypass|-ignore_tpm] [-overridedb] [-ignore_warnings] -inputfileenc <path>
    int i = 0;
    // The options are recognised in this order only. For "-tpmbypass -overridedb -inputfileenc
    // /a", i ends at 2 and the size 4 equals 2 + 2.
    if (i < m_args.size() && (m_args.at(i) == QLatin1String("-tpmbypass") ||
                              m_args.at(i) == QLatin1String("-ignore_tpm")))
        ++i;
    const bool overrideDb = i < m_args.size() && m_args.at(i) == QLatin1String("-overridedb");
    if (overrideDb)
        ++i;
    const bool ignoreWarnings =
        i < m_args.size() && m_args.at(i) == QLatin1String("-ignore_warnings");
    if (ignoreWarnings)
        ++i;
    // The two options exclude each other; -1 forces the rejection below.
    if (overrideDb && ignoreWarnings)
        i = -1;
    // i < 0 is tested first, so at(i) is not reached with -1. Exactly two arguments must be left,
    // the option and a path that is not empty.
    if (i < 0 || m_args.size() != i + 2 || m_args.at(i) != QLatin1String("-inputfileenc") ||
        m_args.at(i + 1).isEmpty()) {
        m_record.insert(QStringLiteral("error"), QStringLiteral("unknown argument list"));
        m_record.insert(QStringLiteral("exitCode"), ExitBadArguments);
        saveRecord();
        std::fprintf(stderr, "dornsim: unknown argument list\n");
        return ExitBadArguments;
    }
    return engineRun(overrideDb, ignoreWarnings, m_args.at(i + 1));
}

int Engine::versionQuery()
{
    m_operation = QStringLiteral("version");
    m_op = m_scenario.value(m_operation).toObject();
    m_record.insert(QStringLiteral("operation"), m_operation);
    saveRecord();
    // The scripted delay runs before the text is printed, so the caller waits for the answer.
    startFaults();
    const QString text =
        m_op.value(QStringLiteral("text")).toString(QStringLiteral("Tessara Manager 8.2.0"));
    std::fputs(text.toUtf8().constData(), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
    return finish(0);
}

// Reads the key, decrypts and checks the input file, then plays the operation. Each failing step
// ends the run through startupError() with its own code, and what was learned before it is already
// in the record or in m_input.
int Engine::engineRun(bool overrideDb, bool ignoreWarnings, const QString &inputPath)
{
    QByteArray key;
    const bool terminated = readKeyLine(&key);
    QJsonObject in;
    in.insert(QStringLiteral("line"), QString::fromLatin1(key));
    // Tells a complete key line from a partial one left by a timeout or an end of input.
    in.insert(QStringLiteral("terminated"), terminated);
    m_record.insert(QStringLiteral("stdin"), in);
    m_input.insert(QStringLiteral("path"), inputPath);
    m_record.insert(QStringLiteral("input"), m_input);
    saveRecord();
    if (!terminated)
        return startupError(StartupCode::KeyNotRead, QStringLiteral("no key line on standard input"));
    if (!isValidKeyLine(key))
        return startupError(StartupCode::BadKey,
                            QStringLiteral("the key is not 32 lower-case hexadecimal digits"));

    QFile file(inputPath);
    if (!file.open(QIODevice::ReadOnly))
        return startupError(StartupCode::InputFileUnreadable,
                            QStringLiteral("cannot read the input file"));
    QString text;
    QString why;
    if (!decryptInputFile(file.readAll(), key, &text, &why))
        return startupError(StartupCode::DecryptionFailed, why);
    // Kept before the grammar check, so the record shows the text even when it is rejected.
    m_input.insert(QStringLiteral("text"), text);
    const InputText input = checkInputText(text, m_newer, overrideDb, ignoreWarnings);
    m_input.insert(QStringLiteral("lines"), QJsonArray::fromStringList(input.lines));
    m_input.insert(QStringLiteral("keys"), input.keys);
    m_input.insert(QStringLiteral("credentials"), input.credentials);
    m_record.insert(QStringLiteral("input"), m_input);
    if (!input.error.isEmpty())
        return startupError(StartupCode::BadInputText, input.error);
    m_operation = input.operation;
    m_record.insert(QStringLiteral("operation"), m_operation);
    // Only a stage compares the variable, and only the one of the engine's own generation. The
    // comparison is by exact text: "/a/" does not equal "/a".
    if (m_operation == QLatin1String("stage")) {
        const char *var = m_newer ? "DORN_ROOT" : "TALVDORN_ROOT";
        if (!qEnvironmentVariableIsSet(var) ||
            QFile::decodeName(qgetenv(var)) != input.keys.value(QStringLiteral("SOURCEPATH")).toString())
            return startupError(StartupCode::RootMismatch,
                                QLatin1String(var) + QStringLiteral(" does not equal SOURCEPATH"));
    }
    saveRecord();

    // From here on scripted values apply; the start-up errors above ran with an empty m_op.
    m_op = m_scenario.value(m_operation).toObject();
    startFaults();
    // Written after the start delay and before a scripted start-up error, so that error leaves a
    // debug log behind as well.
    if (m_newer) {
        const QString dir = input.keys.value(QStringLiteral("DEBUGLOGDIR")).toString();
        const QString log = dir + QStringLiteral("/dorn_debug.log");
        writeFileAtomically(log, QStringLiteral("dornsim run %1: %2\n")
                                     .arg(m_runNumber)
                                     .arg(m_operation)
                                     .toUtf8());
        addFile(log);
    }
    if (m_op.contains(QStringLiteral("startupError"))) {
        const QString code = jsonText(m_op.value(QStringLiteral("startupError")));
        // The temporary byte array lives until the call returns, so the pointer stays valid inside
        // it.
        return startupError(code.toUtf8().constData(), QStringLiteral("scripted start-up error"));
    }
    // Progress is complete before the report is written, so a reader can see the final status
    // while the report is still absent.
    writeProgress();
    int crashSignal = 0;
    int defaultExit = 0;
    // Only a deploy can change the two defaults; a stage or verify ends with exit 0 unless
    // scripted otherwise.
    if (m_operation == QLatin1String("deploy"))
        writeInstallDetails(&crashSignal, &defaultExit);
    else
        writeCombinedReport();
    return finish(defaultExit, crashSignal);
}

// Ends the run without finish(), so a scripted exit, signal or hang has no effect on a start-up
// error.
int Engine::startupError(const char *code, const QString &reason)
{
    QJsonObject err;
    err.insert(QStringLiteral("code"), QLatin1String(code));
    err.insert(QStringLiteral("reason"), reason);
    m_record.insert(QStringLiteral("startupError"), err);
    // Copied again, because m_input may have gained the text since the record last took it.
    m_record.insert(QStringLiteral("input"), m_input);
    writeExecutionDetails(m_op.value(QStringLiteral("fileName")).toString(),
                          startupErrorXml(QLatin1String(code)), false, false);
    m_record.insert(QStringLiteral("exitCode"), ExitStartupError);
    m_record.insert(QStringLiteral("finished"), true);
    saveRecord();
    std::fprintf(stderr, "dornsim: start-up error %s: %s\n", code, reason.toUtf8().constData());
    return ExitStartupError;
}

void Engine::startFaults()
{
    sleepMs(m_op.value(QStringLiteral("delayMs")).toInt());
    const QJsonValue spawn = m_op.value(QStringLiteral("spawnChild"));
    if (!(spawn.toBool() || spawn.toDouble() > 0))
        return;
    const qint64 sleep = spawn.isDouble() ? static_cast<qint64>(spawn.toDouble()) : ChildSleepDefaultMs;
    // Emptied before the fork, so the child does not start with a copy of unwritten output.
    std::fflush(stdout);
    std::fflush(stderr);
    const pid_t child = ::fork();
    if (child == 0) {
        // A sleeper in the engine's process group, holding none of its pipes.
        const int null = ::open("/dev/null", O_RDWR);
        ::dup2(null, STDIN_FILENO);
        ::dup2(null, STDOUT_FILENO);
        ::dup2(null, STDERR_FILENO);
        struct timespec t;
        t.tv_sec = sleep / 1000;
        // Example: 1500 ms becomes 1 second and 500000000 nanoseconds.
        t.tv_nsec = (sleep % 1000) * 1000000;
        // On an interruption nanosleep() stores the time left in t, so the next round sleeps only
        // the rest.
        while (::nanosleep(&t, &t) != 0 && errno == EINTR) {
        }
        ::_exit(0);
    }
    // A failed fork returns -1: no "childPid" is recorded and the run goes on. The parent does not
    // wait for the child, which can therefore outlive it.
    if (child > 0) {
        m_record.insert(QStringLiteral("childPid"), static_cast<qint64>(child));
        saveRecord();
    }
}

// Ends the run in one of three ways: a hang wins over a signal, and a signal over an exit code.
// The record names only the one chosen.
int Engine::finish(int defaultExit, int defaultSignal)
{
    const int code = m_op.value(QStringLiteral("exit")).toInt(defaultExit);
    const int sig = m_op.value(QStringLiteral("signal")).toInt(defaultSignal);
    const bool hang = m_op.value(QStringLiteral("hang")).toBool();
    if (hang)
        m_record.insert(QStringLiteral("hang"), true);
    else if (sig > 0)
        m_record.insert(QStringLiteral("signal"), sig);
    else
        m_record.insert(QStringLiteral("exitCode"), code);
    // Set and saved before the hang or the signal, because nothing can be written after the
    // process is killed.
    m_record.insert(QStringLiteral("finished"), true);
    saveRecord();
    std::fflush(stdout);
    std::fflush(stderr);
    // The parent is noted before the death signal is requested. If it dies in between, no signal
    // comes, but the changed parent id ends the loop.
    if (hang) {
        // Until killed; bounded, and never outliving the process that started it.
        const pid_t parent = ::getppid();
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);
        // At most 600000 / 200 = 3000 rounds; then the run gives up with exit 1.
        for (qint64 waited = 0; waited < HangCapMs && ::getppid() == parent; waited += 200)
            sleepMs(200);
        return 1;
    }
    if (sig > 0) {
        // A core size limit of zero keeps the played crash from leaving a core file.
        struct rlimit none = {0, 0};
        ::setrlimit(RLIMIT_CORE, &none);
        // Restores the default action, since an ignored signal can be inherited from the parent.
        // If the default action does not end the process, the exit code below is returned.
        std::signal(sig, SIG_DFL);
        ::raise(sig);
    }
    return code;
}

// Plays the run's progress by writing the execution details once per step, to the same file each
// time.
void Engine::writeProgress()
{
    QJsonArray steps;
    // Scripted steps replace the default ones completely; an empty array writes no execution
    // details at all.
    if (m_op.contains(QStringLiteral("steps"))) {
        steps = m_op.value(QStringLiteral("steps")).toArray();
    } else {
        const QString prefix = m_operation == QLatin1String("deploy") ? QStringLiteral("DORN.Deploy.")
                               : m_operation == QLatin1String("stage") ? QStringLiteral("DORN.Inventory.")
                                                                       : QStringLiteral("DORN.Verify.");
        const QString done = m_operation == QLatin1String("deploy") ? QStringLiteral("DeploymentCompleted")
                             : m_operation == QLatin1String("stage") ? QStringLiteral("InventoryCompleted")
                                                                     : QStringLiteral("VerificationCompleted");
        // The default is two steps. A deploy goes from "DORN.Deploy.Started" to
        // "DORN.Deploy.DeploymentCompleted", a stage from "DORN.Inventory.Started" to
        // "DORN.Inventory.InventoryCompleted".
        steps.append(QJsonObject{{"node", QJsonObject{{"statusCode", prefix + "Started"}}},
                                 {"baselineStatusCode", "DORN.Baseline.Running"}});
        steps.append(QJsonObject{{"node", QJsonObject{{"statusCode", prefix + done},
                                                      {"statusArgs", "2,2"}}},
                                 {"baselineStatusCode", "DORN.Baseline.Completed"}});
    }
    const QString fixedName = m_op.value(QStringLiteral("fileName")).toString();
    // Holds back the first file only; each step may add its own delay before its write.
    sleepMs(m_op.value(QStringLiteral("firstFileDelayMs")).toInt());
    for (const QJsonValue &v : steps) {
        const QJsonObject step = v.toObject();
        sleepMs(step.value(QStringLiteral("delayMs")).toInt());
        writeExecutionDetails(fixedName, executionDetailsXml(step),
                              step.value(QStringLiteral("truncated")).toBool(),
                              step.value(QStringLiteral("inPlace")).toBool());
    }
}

// `truncated` plays a reader catching half a file, and `inPlace` a change that the time stamp does
// not reveal.
void Engine::writeExecutionDetails(const QString &fileName, const QByteArray &xml, bool truncated, bool inPlace)
{
    // The name is fixed by the first write, so later steps update the same file. The run number
    // keeps two runs started within one second apart.
    if (m_detailsName.isEmpty()) {
        m_detailsName = !fileName.isEmpty()
                            ? fileName
                            : QStringLiteral("DORN_Execution_Details_%1_%2.xml")
                                  .arg(QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMdd_HHmmss")))
                                  .arg(m_runNumber);
    }
    const QString path = underRoot(QStringLiteral("/var/log/dorn/")) + m_detailsName;
    // Example: 1001 bytes are cut to the first 500.
    const QByteArray bytes = truncated ? xml.left(xml.size() / 2) : xml;
    // With no earlier write there is no stamp to keep, so a first step marked in place is written
    // the normal way.
    if (inPlace && m_lastMtime > 0) {
        // The file itself is rewritten, and keeps the time stamp of the write before (as on a
        // file system whose stamps are whole seconds, within the same second).
        rewriteFileInPlace(path, bytes, m_lastMtime);
        addFile(path);
        return;
    }
    // Each write carries a modification time later than the one before.
    const qint64 mtime = qMax(QDateTime::currentMSecsSinceEpoch(), m_lastMtime + 1);
    // Example: with the last stamp at 5000 and the clock still at 5000, the new stamp is 5001.
    // Quick steps therefore stay distinguishable.
    m_lastMtime = mtime;
    writeFileAtomically(path, bytes, mtime);
    addFile(path);
}

// Writes the report of a stage or verify. The content comes from the first source that applies:
// the malformed fault, a scripted file, a scripted object, the catalogue, then the fixed report.
void Engine::writeCombinedReport()
{
    const QString fault = m_op.value(QStringLiteral("reportFault")).toString();
    // No report appears, yet the progress written earlier says completed and the exit code is
    // unchanged.
    if (fault == QLatin1String("none"))
        return;
    const QString prefix = m_newer ? QStringLiteral("DORN_Combined_Report")
                                   : QStringLiteral("TALVDORN_Combined_Report");
    // The fallback ignores REPORTDIR, so the report turns up where the input text did not ask for
    // it.
    const QString dir = fault == QLatin1String("fallback")
                            ? underRoot(QStringLiteral("/tmp/TALVDORN/localhost"))
                            : m_input.value(QStringLiteral("keys")).toObject().value(QStringLiteral("REPORTDIR")).toString();
    const QString path = dir + QLatin1Char('/') + prefix + QStringLiteral("_localhost.xml");
    if (fault == QLatin1String("malformed")) {
        writeFileAtomically(path, malformedXml());
    } else if (m_op.contains(QStringLiteral("reportFile"))) {
        copyFile(m_op.value(QStringLiteral("reportFile")).toString(), path);
    } else if (m_op.contains(QStringLiteral("report"))) {
        writeFileAtomically(path, combinedReportXml(m_op.value(QStringLiteral("report")).toObject()));
    } else {
        // The source's catalogue against the installed versions; without one, the fixed report.
        bool catalogue = false;
        // Installed versions are read only when a catalogue was found; the report depends on the
        // current state file, not on earlier steps of this run.
        const QList<CataloguePackage> packages = readCatalogue(sourcePath(), &catalogue);
        const QJsonObject report = catalogue ? catalogueCombinedReport(packages, HostState())
                                             : defaultCombinedReport(m_operation == QLatin1String("verify"));
        writeFileAtomically(path, combinedReportXml(report));
    }
    addFile(path);
    // The second report is a copy of the first, so only the name differs.
    if (fault == QLatin1String("two")) {
        const QString second = dir + QLatin1Char('/') + prefix + QStringLiteral("_localhost_2.xml");
        copyFile(path, second);
        addFile(second);
    } else if (fault == QLatin1String("extras")) {
        // These extras share the report's name prefix, so a search by prefix alone finds more than
        // the XML report.
        const QString csv = dir + QLatin1Char('/') + prefix + QStringLiteral("_localhost.csv");
        writeFileAtomically(csv, "filename,name,version\n");
        addFile(csv);
        for (const QString &folder : {prefix + QStringLiteral("_localhost"),
                                      prefix + QStringLiteral("_xml_parts")}) {
            const QString inner = dir + QLatin1Char('/') + folder + QStringLiteral("/part1.txt");
            writeFileAtomically(inner, "part\n");
            // The folder is recorded rather than the file inside it.
            addFile(dir + QLatin1Char('/') + folder);
        }
    }
}

// Gives an empty string until engineRun() has stored the keys of the checked text.
QString Engine::sourcePath() const
{
    return m_input.value(QStringLiteral("keys")).toObject().value(QStringLiteral("SOURCEPATH")).toString();
}

// Writes the deploy's report and, when working from a catalogue, updates the installed versions.
// Both out parameters keep the caller's values unless a branch sets them.
void Engine::writeInstallDetails(int *crashSignal, int *defaultExit)
{
    const QString fault = m_op.value(QStringLiteral("installDetailsFault")).toString();
    // Returns before the catalogue is read, so nothing is installed and the default exit stays 0.
    // The malformed fault and scripted reports leave the state alone as well.
    if (fault == QLatin1String("none"))
        return;
    const QString path = m_newer
                             ? underRoot(QStringLiteral("/var/log/dorn/localhost/DORN_InstallDetails.xml"))
                             : underRoot(QStringLiteral("/var/talv/log/localhost/TALVDORN_InstallDetails.xml"));
    if (fault == QLatin1String("malformed")) {
        writeFileAtomically(path, malformedXml());
    } else if (m_op.contains(QStringLiteral("installDetailsFile"))) {
        copyFile(m_op.value(QStringLiteral("installDetailsFile")).toString(), path);
    } else if (m_op.contains(QStringLiteral("installDetails"))) {
        writeFileAtomically(path, installDetailsXml(m_op.value(QStringLiteral("installDetails")).toObject()));
    } else {
        bool catalogue = false;
        const QList<CataloguePackage> packages = readCatalogue(sourcePath(), &catalogue);
        if (!catalogue) {
            // The fixed report is given the scripted exit code, so the two agree.
            writeFileAtomically(path, installDetailsXml(defaultInstallDetails(m_op.value(QStringLiteral("exit")).toInt(0))));
        } else {
            // Installs what differs: exit 1 when one of them needs a reboot, 3 when nothing did.
            HostState state;
            QList<CataloguePackage> deployed;
            bool reboot = false;
            for (const CataloguePackage &p : packages) {
                // A version already waiting for a reboot is not deployed twice. Example: installed
                // 1.0, pending 2.0, package 2.0 is skipped although it still differs.
                if (state.differs(p) && state.pendingVersion(p) != p.version) {
                    deployed.append(p);
                    reboot = reboot || p.rebootRequired;
                }
            }
            *defaultExit = deployed.isEmpty() ? 3 : reboot ? 1 : 0;
            // A scripted exit wins over the computed one, and the winner goes into the report and
            // decides whether anything is installed.
            const int code = m_op.value(QStringLiteral("exit")).toInt(*defaultExit);
            // Has to come before install(), because the report is built from the versions held
            // before the deploy.
            writeFileAtomically(path, installDetailsXml(catalogueInstallDetails(deployed, state, code)));
            // Any other code counts as a failed deploy and leaves the state file as it was, so the
            // same packages still differ on the next run.
            if (code == 0 || code == 1) {
                for (const CataloguePackage &p : deployed)
                    state.install(p);
                state.save();
                addFile(HostState::path());
            }
        }
    }
    addFile(path);
    // The signal is only handed back here. The report and state are already written, and finish()
    // raises it unless the scenario names another.
    if (fault == QLatin1String("crash"))
        *crashSignal = SIGSEGV;
}

// Returns false only for a scenario file that exists but cannot be used; a missing file means that
// defaults are played.
bool Engine::loadScenario()
{
    QFile f(underRoot(QStringLiteral("/testbed/dorn/scenario.json")));
    if (!f.exists())
        return true;
    QJsonParseError err;
    // A file that cannot be opened gives an empty document, so it fails the object test below just
    // like bad JSON or a JSON array.
    const QJsonDocument doc = f.open(QIODevice::ReadOnly) ? QJsonDocument::fromJson(f.readAll(), &err)
                                                          : QJsonDocument();
    if (!doc.isObject()) {
        std::fprintf(stderr, "dornsim: testbed/dorn/scenario.json is not a JSON object\n");
        m_record.insert(QStringLiteral("error"), QStringLiteral("scenario.json is not a JSON object"));
        m_record.insert(QStringLiteral("exitCode"), ExitTestSetup);
        saveRecord();
        return false;
    }
    m_scenario = doc.object();
    return true;
}

// Claims the lowest free run number by creating its record file, so the number also counts as this
// run's identity in logs and file names.
void Engine::allocateRecord()
{
    const QString dir = underRoot(QStringLiteral("/testbed/dorn"));
    makePath(dir);
    for (int n = 1;; ++n) {
        const QString path = dir + QStringLiteral("/run-%1.json").arg(n);
        // O_EXCL makes the check and the creation one step, so two engines started together cannot
        // get the same number.
        const int fd = ::open(QFile::encodeName(path).constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
        if (fd >= 0) {
            ::close(fd);
            m_runNumber = n;
            m_recordPath = path;
            return;
        }
        // Only an existing file leads to the next number. Any other error, such as a directory
        // that cannot be written, would repeat without end; the run then goes on as number 0
        // without a record.
        if (errno != EEXIST)
            return;
    }
}

// Writes the whole record each time, so the file on disk reflects the members set up to this call.
void Engine::saveRecord()
{
    if (!m_recordPath.isEmpty())
        writeFileAtomically(m_recordPath, QJsonDocument(m_record).toJson());
}

// Called after each written file. The list keeps the order of first writes, and a path written
// many times, like the execution details, appears once.
void Engine::addFile(const QString &path)
{
    // value() returns a copy, so the changed array has to be inserted again.
    QJsonArray files = m_record.value(QStringLiteral("files")).toArray();
    if (!files.contains(path))
        files.append(path);
    m_record.insert(QStringLiteral("files"), files);
    saveRecord();
}

} // namespace
} // namespace dornsim

int main(int argc, char **argv)
{
    // An empty value counts as not set. Checked before the engine is created, so no file is
    // written without a test root.
    if (qEnvironmentVariableIsEmpty("VEK_TEST_ROOT")) {
        std::fprintf(stderr, "dornsim: VEK_TEST_ROOT is not set\n");
        return 2;
    }
    QStringList args;
    for (int i = 1; i < argc; ++i)
        args << QString::fromLocal8Bit(argv[i]);
    // The name the program was started under selects the engine generation, so argv[0] is passed
    // apart from the other arguments.
    dornsim::Engine engine(QString::fromLocal8Bit(argv[0]), args);
    return engine.run();
}
