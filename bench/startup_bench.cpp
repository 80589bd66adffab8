// The start-up of the agent as a command, whole processes under a test root (the binary copied
// to <root>/opt/vek/bin with its documents, the host's libcrypto linked, the testbed's tools
// first on PATH), in interleaved rounds beside a bare start: a QCoreApplication program linked
// with the agent's shared libraries that also loads the crypto library, as the agent's start
// does, and nothing else (bench/bareqt.cpp, the vek_bareqt target).
//
// Goals, each printed with its verdict:
// - "vek -version" and "vek -help" within 3 x the bare start plus the two platform probes the
//   agent's start makes (the lspci and vmware stand-ins, each a shell and a child, run side by
//   side as the agent runs them; measured in this process).
// - "vek -status" against the controller simulator within the fixed waits of the channel
//   protocol (kStatusFixedWaits, each named with its length and count: a wait the command
//   makes beyond them counts against the goal) plus 3 x the bare Redfish client's cost of the
//   same REST calls. The bare client is a
//   whole process too, as the command is: this benchmark started with --bare-client, a
//   QCoreApplication that loads the crypto library, plus a channel, a login, the calls and the
//   logout, with the library's fixed waits passing at once. The same calls made inside this process are printed beside.
// The step list names every wait of more than 10 ms that each command makes (from strace of
// one run; the lengths name the waits of the controller access library), and the in-process
// cost of each start-up step. The first "vek -status" on a fresh controller (registration
// included) is printed beside.
//
// VEK_BENCH_TINY=1 runs a few rounds and judges nothing.
#include "global.h"
#include "logger.h"
#include "migrationsequence.h"
#include "systempath.h"
#include "talvtoolsapplication.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QString>

#include <openssl/crypto.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <dlfcn.h>
#include <fcntl.h>
#include <functional>
#include <map>
#include <random>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "ratioreporter.h"

#ifdef VEK_BENCH_SIMULATOR
#include "harness.h"
#include "talvsrv/brel.h"
#include "talvsrv/brelsecurity.h"
#include "talvsrv/httpresponse.h"
#include "talvsrv/korm.h"
#include "talvsrv/redfishclient.h"
#include "talvsrv/seams.h"
#include "talvsrv/systemroot.h"

#include <json/reader.h>
#include <json/writer.h>
#include <memory>
#endif

extern char **environ;

namespace {

using vekbench::median;
using vekbench::tiny;

// The host's libcrypto: the file this benchmark's own OpenSSL symbols come from.
QString hostLibcrypto()
{
    Dl_info info{};
    if (dladdr(reinterpret_cast<void *>(&OpenSSL_version), &info) == 0 || !info.dli_fname)
        return QString();
    return QFileInfo(QString::fromLocal8Bit(info.dli_fname)).canonicalFilePath();
}

// Lays out the test root; false when something is missing.
bool layOut(const QString &root)
{
    const QString vek = QStringLiteral(VEK_EXECUTABLE);
    if (vek.isEmpty() || !QFileInfo::exists(vek)) {
        std::fprintf(stderr, "startup_bench: no vek binary at \"%s\"\n", VEK_EXECUTABLE);
        return false;
    }
    for (const char *dir : {"/opt/vek/bin", "/opt/vek/vital", "/opt/vek/tmp", "/var/run/vmware", "/tmp", "/testbed",
                            "/usr/lib64"})
        QDir().mkpath(root + QLatin1String(dir));
    const QString target = root + QStringLiteral("/opt/vek/bin/vek");
    QFile::remove(target);
    if (!QFile::copy(vek, target))
        return false;
    QFile::setPermissions(target, QFile::permissions(vek));
    if (QProcess::execute(QStringLiteral("cp"), {QStringLiteral("-r"), QFileInfo(vek).absolutePath() + QStringLiteral("/../data"),
                                                  root + QStringLiteral("/opt/vek/data")}) != 0)
        return false;
    const QString crypto = hostLibcrypto();
    if (crypto.isEmpty())
        return false;
    const QString link = root + QStringLiteral("/usr/lib64/") + QFileInfo(crypto).fileName();
    QFile::remove(link);
    return QFile::link(crypto, link);
}

using Arguments = std::vector<std::string>;

// Runs the program to its end with standard output and error to /dev/null; its wall time in
// milliseconds, or a negative value when it failed.
double timedRun(const Arguments &arguments)
{
    std::vector<char *> argv;
    for (const std::string &a : arguments)
        argv.push_back(const_cast<char *>(a.c_str()));
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    QElapsedTimer timer;
    timer.start();
    pid_t pid = 0;
    const int spawned = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0)
        return -1.0;
    int status = 0;
    if (waitpid(pid, &status, 0) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
        return -1.0;
    return static_cast<double>(timer.nsecsElapsed()) / 1e6;
}

double timedStep(const std::function<void()> &step)
{
    QElapsedTimer timer;
    timer.start();
    step();
    return static_cast<double>(timer.nsecsElapsed()) / 1e6;
}

// Interleaved rounds of whole runs: the median milliseconds of each; empty when a run failed.
std::vector<double> interleaved(const std::vector<Arguments> &programs, int rounds)
{
    std::vector<std::vector<double>> times(programs.size());
    std::mt19937 random(20261227u);
    for (const Arguments &p : programs)
        timedRun(p);  // a first start of each warms the page cache; it is not counted
    std::vector<std::size_t> order(programs.size());
    for (std::size_t i = 0; i < order.size(); ++i)
        order[i] = i;
    for (int round = 0; round < rounds; ++round) {
        std::shuffle(order.begin(), order.end(), random);
        for (std::size_t i : order) {
            const double ms = timedRun(programs[i]);
            if (ms < 0) {
                std::fprintf(stderr, "startup_bench: %s %s failed\n", programs[i][0].c_str(),
                             programs[i].size() > 1 ? programs[i][1].c_str() : "");
                return {};
            }
            times[i].push_back(ms);
        }
    }
    std::vector<double> medians;
    for (const auto &t : times)
        medians.push_back(median(t));
    return medians;
}

// What the controller access library's fixed waits are, by their length.
const char *waitName(long ms)
{
    switch (ms) {
    case 100: return "channel settle (before creating / draining a device channel)";
    case 1000: return "channel close wait (once, when the last channel user ends)";
    case 2000: return "device open retry, or REST retry";
    case 50: return "busy device write";
    case 5000: return "service wait slice";
    default: return "other";
    }
}

// The sleeps of one run of the program, from strace (microseconds each); false when strace is
// not available here.
bool sleepsOf(const Arguments &arguments, std::vector<long> *sleeps)
{
    QStringList args = {QStringLiteral("-f"), QStringLiteral("-qq"), QStringLiteral("-e"),
                        QStringLiteral("trace=nanosleep,clock_nanosleep"), QStringLiteral("-o"),
                        QStringLiteral("/dev/stderr")};
    for (const std::string &a : arguments)
        args << QString::fromStdString(a);
    QProcess strace;
    strace.setStandardOutputFile(QProcess::nullDevice());
    strace.start(QStringLiteral("strace"), args);
    if (!strace.waitForStarted(5000) || !strace.waitForFinished(120000) || strace.exitCode() != 0)
        return false;
    static const QRegularExpression sleep(QStringLiteral("nanosleep\\((?:CLOCK_\\w+, \\d+, )?\\{tv_sec=(\\d+), tv_nsec=(\\d+)\\}"));
    const QString text = QString::fromLocal8Bit(strace.readAllStandardError());
    auto it = sleep.globalMatch(text);
    while (it.hasNext()) {
        const QRegularExpressionMatch m = it.next();
        sleeps->push_back(m.captured(1).toLong() * 1000000 + m.captured(2).toLong() / 1000);
    }
    return true;
}

// Prints the step list of one command's waits over 10 ms and the count and sum of the shorter
// ones; the sum of all in milliseconds (-1 unknown).
double printWaits(const char *label, const Arguments &arguments)
{
    std::vector<long> sleeps;
    if (!sleepsOf(arguments, &sleeps)) {
        std::printf("  %-22s waits over 10 ms: not known (strace not available)\n", label);
        return -1;
    }
    std::map<long, int> counts;
    double sum = 0;
    int shortCount = 0;
    double shortSum = 0;
    for (long us : sleeps) {
        const double ms = double(us) / 1000.0;
        sum += ms;
        if (us > 10000) {
            ++counts[us / 1000];
        } else {
            ++shortCount;
            shortSum += ms;
        }
    }
    std::printf("  %-22s waits over 10 ms: %s\n", label, counts.empty() ? "none" : "");
    for (const auto &c : counts)
        std::printf("    %2d x %5ld ms  %s\n", c.second, c.first, waitName(c.first));
    std::printf("    shorter waits: %d, %.1f ms together\n", shortCount, shortSum);
    return sum;
}

// The fixed waits of the controller access protocol that one "vek -status" makes, named one
// by one with their lengths: the allowance of its limit. The waits the command was seen to
// make are printed beside them, but they do not set the limit: an added sleep or a retry is
// not in this list and so counts against the goal.
struct FixedWait
{
    const char *what;
    int count;
    double ms;
};

const FixedWait kStatusFixedWaits[] = {
    {"channel settle before the REST channel's first exchange (the login's security-state query)", 1, 100},
    {"channel settle before the log-store channel's first exchange (the audit log's feeders)", 1, 100},
    {"device layer pause after opening a device channel (REST and log store)", 2, 1},
    {"device layer pause after closing a device channel (REST and log store)", 2, 1},
    {"close wait before the closed channel records are freed (once, at the end)", 1, 1000},
};

// Prints the fixed waits and gives their sum in milliseconds.
double printFixedWaits()
{
    double sum = 0;
    std::printf("  the fixed waits allowed for (the limit's allowance):\n");
    for (const FixedWait &w : kStatusFixedWaits) {
        std::printf("    %d x %6.0f ms  %s\n", w.count, w.ms, w.what);
        sum += w.count * w.ms;
    }
    std::printf("    together %.0f ms\n", sum);
    return sum;
}

void printGoal(const char *label, double ours, double limit, int rounds, const char *what)
{
    const double ratio = limit > 0 && ours > 0 ? ours / limit : 0.0;
    std::printf("  %s: %.2f ms against a limit of %.2f ms (%s)\n", label, ours, limit, what);
    vekbench::printGoal(label, ratio, 1.0, rounds, "interleaved; ratio to the limit", 0.0, limit, "limit ms",
                        vekbench::loadAverage());
}

#ifdef VEK_BENCH_SIMULATOR
// The library's fixed waits pass at once for the bare client: its figure is the cost of the
// calls themselves.
void noSleep(void *, std::uint32_t) {}
std::int64_t seconds(void *) { return 0; }
std::int32_t deviceWait(void *, std::int32_t ms) { return ms; }
const talvsrv::TimeHook kNoWaits{&noSleep, &seconds, &deviceWait, nullptr};

struct RestCall
{
    std::string method;
    std::string path;
    std::string body;
};

// The REST calls of one run of the program, from the simulator's request log.
std::vector<RestCall> restCallsOf(velmsim::Harness &sim, const Arguments &program)
{
    sim.Command(R"({"cmd":"restLog","clear":true})");
    if (timedRun(program) < 0)
        return {};
    const Json::Value log = sim.Command(R"({"cmd":"restLog"})")["requests"];
    std::vector<RestCall> calls;
    for (const Json::Value &r : log)
        calls.push_back({r["method"].asString(), r["path"].asString(), r["body"].asString()});
    return calls;
}

// The bare Redfish client making the same calls over a channel of this process: a channel, a
// login without credentials, the requests, the logout; milliseconds.
double bareClientRun(const std::vector<RestCall> &calls)
{
    QElapsedTimer timer;
    timer.start();
    talvsrv::BrelInitialize(0);
    // The simulator's controller is in production mode: the agent runs its channel in the
    // clear there, and so does the bare client.
    talvsrv::BrelDisableSecurity();
    KORM::Channel holder;
    holder.Open(0);
    bool ok = true;
    {
        redfish::Client client;
        client.UseLocalServer(&holder);
        ok = client.Login("", "") == 0;
        for (const RestCall &c : calls) {
            talvsrv::HttpResponse response;
            if (c.method == "POST" && c.path.find("/SessionService/Sessions") != std::string::npos)
                continue;  // the login above
            if (c.method == "DELETE" && c.path.find("/SessionService/Sessions") != std::string::npos)
                continue;  // the logout below
            client.Request(c.method.c_str(), c.path.c_str(), nullptr, c.body.empty() ? nullptr : c.body.data(),
                           c.body.size(), &response);
        }
        client.Logout();
    }
    holder.Close();
    talvsrv::BrelTerminate();
    return ok ? static_cast<double>(timer.nsecsElapsed()) / 1e6 : -1.0;
}

// The calls in a file, for the bare client process: a JSON array of [method, path, body].
bool writeCalls(const std::vector<RestCall> &calls, const QString &path)
{
    Json::Value all(Json::arrayValue);
    for (const RestCall &c : calls) {
        Json::Value one(Json::arrayValue);
        one.append(c.method);
        one.append(c.path);
        one.append(c.body);
        all.append(one);
    }
    QFile file(path);
    Json::StreamWriterBuilder builder;
    builder["indentation"] = "";
    const std::string text = Json::writeString(builder, all);
    return file.open(QIODevice::WriteOnly) &&
           file.write(text.data(), static_cast<qint64>(text.size())) == static_cast<qint64>(text.size());
}

std::vector<RestCall> readCalls(const char *path)
{
    QFile file(QString::fromLocal8Bit(path));
    Json::Value all;
    if (!file.open(QIODevice::ReadOnly))
        return {};
    const QByteArray bytes = file.readAll();
    Json::CharReaderBuilder builder;
    const std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
    std::string error;
    if (!reader->parse(bytes.constData(), bytes.constData() + bytes.size(), &all, &error) || !all.isArray())
        return {};
    std::vector<RestCall> calls;
    for (const Json::Value &one : all)
        calls.push_back({one[0].asString(), one[1].asString(), one[2].asString()});
    return calls;
}

// The bare client as a process of its own: the bare start (a QCoreApplication that loads the
// crypto library), then the calls over a channel, the library's fixed waits passing at once.
int bareClientProcess(int argc, char **argv)
{
    QCoreApplication application(argc, argv);
    if (argc < 4 || !::dlopen(argv[3], RTLD_NOW | RTLD_LOCAL))
        return 1;
    const std::vector<RestCall> calls = readCalls(argv[2]);
    if (calls.empty())
        return 1;
    const QByteArray root = qgetenv("VEK_TEST_ROOT");
    talvsrv::SetSystemRootOverride(root.constData());
    talvsrv::SetTimeHook(&kNoWaits);
    return bareClientRun(calls) < 0 ? 1 : 0;
}
#endif

}  // namespace

int main(int argc, char **argv)
{
#ifdef VEK_BENCH_SIMULATOR
    if (argc > 1 && std::string(argv[1]) == "--bare-client")
        return bareClientProcess(argc, argv);
#endif
    QString root = qEnvironmentVariable("VEK_TEST_ROOT");
    char tmpl[] = "/tmp/vekstartb.XXXXXX";
    const bool ownRoot = root.isEmpty();
    if (ownRoot) {
        if (!::mkdtemp(tmpl))
            return 1;
        root = QString::fromLocal8Bit(tmpl);
    }
    if (!layOut(root))
        return 1;
    qputenv("VEK_TEST_ROOT", QFile::encodeName(root));
    qputenv("PATH", QByteArray(VEK_TESTBED_BIN ":") + qgetenv("PATH"));
    QDir::setCurrent(root);  // the agent's relative paths start from its working directory

    const std::string vek = (root + QStringLiteral("/opt/vek/bin/vek")).toStdString();
    char self[4096] = {0};
    const ssize_t selfLength = ::readlink("/proc/self/exe", self, sizeof(self) - 1);
    if (selfLength <= 0)
        return 1;
    const Arguments version = {vek, "-version"};
    const Arguments help = {vek, "-help"};
    if (!QFileInfo::exists(QStringLiteral(VEK_BARE_QT))) {
        std::fprintf(stderr, "startup_bench: no bare start program at \"%s\"\n", VEK_BARE_QT);
        return 1;
    }
    const std::string crypto = hostLibcrypto().toStdString();
    const Arguments bare = {VEK_BARE_QT, crypto};
    const int rounds = tiny() ? 3 : 31;

    // The steps of the start-up, in this process (median of a few runs each).
    CSystemPath::setTestRoot(root);
    const int stepRuns = tiny() ? 1 : 9;
    struct Step
    {
        const char *name;
        std::function<void()> run;
    };
    int appArgc = 2;
    char arg0[] = "vek";
    char arg1[] = "-version";
    char *appArgv[] = {arg0, arg1, nullptr};
    const std::vector<Step> steps = {
        {"platform probes (lspci and vmware -v, side by side, as the agent's start makes them)",
         [] {
             CGlobal::resetHypervisorVersionCache();
             CGlobal::detectPlatformWithHypervisor();
         }},
        {"platform probe (lspci) alone", [] { CGlobal::detectSupportedPlatform(); }},
        {"hypervisor probe (vmware -v) alone",
         [] {
             CGlobal::resetHypervisorVersionCache();
             QString name, osVersion;
             CGlobal::getHypervisorVersion(name, osVersion);
         }},
        {"crypto library", [] { CGlobal::loadCryptoLibrary(); }},
        {"logging",
         [] {
             CGlobal::destroyGlobalLogger();
             CGlobal::initLogging(QStringLiteral("vek"));
         }},
        {"application object",
         [&] { CTALVTOOLSApplication application(appArgc, appArgv, false, true, false); }},
        {"migration check",
         [] {
             CMigrationSequence migration;
             migration.checkMigrationOnStartup();
         }},
    };
    std::printf("start-up steps (median of %d, in-process):\n", stepRuns);
    double probes = 0;
    for (std::size_t s = 0; s < steps.size(); ++s) {
        std::vector<double> times;
        for (int i = 0; i < stepRuns; ++i)
            times.push_back(timedStep(steps[s].run));
        const double ms = median(times);
        if (s == 0)
            probes = ms;
        std::printf("  %-84s %8.2f ms\n", steps[s].name, ms);
    }
    CGlobal::cleanupAtExit();

    const std::vector<double> m = interleaved({version, help, bare}, rounds);
    if (m.size() != 3)
        return 1;
    std::printf("vek -version median %8.2f ms, vek -help median %8.2f ms, bare start with the crypto library "
                "median %6.2f ms, platform probes %6.2f ms\n",
                m[0], m[1], m[2], probes);
    std::printf("the waits of each command:\n");
    printWaits("vek -version", version);
    printWaits("vek -help", help);
    const double commandLimit = 3 * m[2] + probes;
    printGoal("vek -version / (3 x bare start + probes)", m[0], commandLimit, rounds, "3 x bare start + probes");
    printGoal("vek -help / (3 x bare start + probes)", m[1], commandLimit, rounds, "3 x bare start + probes");

#ifdef VEK_BENCH_SIMULATOR
    {
        const QByteArray rootBytes = root.toLocal8Bit();
        velmsim::Options options;
        options.root = rootBytes.toStdString();
        options.devices = {0, 1, 2, 3};
        velmsim::Harness sim(options);
        std::string error;
        if (!sim.Start(velmsim::Harness::Mode::Process, &error)) {
            std::fprintf(stderr, "startup_bench: the simulator did not start: %s\n", error.c_str());
            return 1;
        }
        sim.Command(R"({"cmd":"restPolicy","openHostInterface":true})");
        const Arguments status = {vek, "-status"};
        // A fresh controller: the first command registers the agent as a provider.
        const double first = timedRun(status);
        std::printf("vek -status, first on a fresh controller (registration included): %.2f ms\n", first);
        const std::vector<RestCall> calls = restCallsOf(sim, status);
        const QString callsFile = root + QStringLiteral("/tmp/startup_bench_calls.json");
        const Arguments bareClient = {std::string(self, static_cast<std::size_t>(selfLength)), "--bare-client",
                                      callsFile.toStdString(), crypto};
        std::vector<double> ours;
        std::vector<double> plain;
        std::vector<double> inProcess;
        const int statusRounds = tiny() ? 2 : 15;
        bool failed = calls.empty() || !writeCalls(calls, callsFile);
        if (failed)
            std::fprintf(stderr, "startup_bench: no REST calls of vek -status recorded\n");
        for (int round = 0; round < statusRounds && !failed; ++round) {
            const bool oursFirst = round % 2 == 0;
            for (int k = 0; k < 2; ++k) {
                const bool runOurs = (k == 0) == oursFirst;
                const double ms = timedRun(runOurs ? status : bareClient);
                if (ms < 0)
                    std::fprintf(stderr, "startup_bench: %s failed\n", runOurs ? "vek -status" : "the bare client");
                failed = failed || ms < 0;
                (runOurs ? ours : plain).push_back(ms);
            }
        }
        talvsrv::SetSystemRootOverride(rootBytes.constData());
        talvsrv::SetTimeHook(&kNoWaits);
        for (int round = 0; round < statusRounds && !failed; ++round)
            inProcess.push_back(bareClientRun(calls));
        talvsrv::SetTimeHook(nullptr);
        std::printf("the waits of vek -status:\n");
        const double seen = printWaits("vek -status", status);
        const double waits = printFixedWaits();
        if (seen > waits + 0.5)
            std::printf("  the command was seen to wait %.1f ms more than the fixed waits allow for\n", seen - waits);
        if (failed) {
            std::fprintf(stderr, "startup_bench: vek -status or the bare client failed\n");
            // The goal's line still appears, without a verdict, so that the summary counts it.
            vekbench::printGoal("vek -status / (fixed waits + 3 x bare client)", 0.0, 1.0, 0,
                                "interleaved; ratio to the limit", 0.0, waits, "limit ms", vekbench::loadAverage());
        } else {
            std::printf("vek -status median %.2f ms (%zu REST calls); the bare client process making the same calls "
                        "median %.2f ms (the same calls inside this process %.2f ms)\n",
                        median(ours), calls.size(), median(plain), median(inProcess));
            printGoal("vek -status / (fixed waits + 3 x bare client)", median(ours), waits + 3 * median(plain),
                      statusRounds, "the named fixed waits + 3 x bare client process");
        }
        const int open = sim.RestSessionCount();
        sim.Stop();
        if (open != 0 || failed)
            return 1;
    }
#else
    std::printf("vek -status: not measured (no controller simulator in this build)\n");
#endif

    if (ownRoot)
        QDir(root).removeRecursively();
    return 0;
}
