// The start-up of the agent as a command: "vek -version" under a test root (the binary copied
// to <root>/opt/vek/bin with its documents, the host's libcrypto linked, the testbed's tools
// first on PATH), in interleaved rounds with the start of a bare QCoreApplication program
// (this benchmark itself, started with --bare-qt). It prints the median of each, their ratio
// (goal: at most 2) and the time of each start-up step measured in this process: the platform
// probe and the hypervisor probe (each a shell and a child), the crypto library, logging, the
// application object and the start-up migration check.
//
// VEK_BENCH_TINY=1 runs three rounds and judges nothing.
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
#include <QString>

#include <openssl/crypto.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <dlfcn.h>
#include <fcntl.h>
#include <functional>
#include <random>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

extern char **environ;

namespace {

bool tiny()
{
    const char *text = std::getenv("VEK_BENCH_TINY");
    return text && *text == '1';
}

double median(std::vector<double> values)
{
    if (values.empty())
        return 0.0;
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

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

// Runs the program to its end with standard output and error to /dev/null; its wall time in
// milliseconds, or a negative value when it failed.
double timedRun(const std::vector<std::string> &arguments)
{
    std::vector<char *> argv;
    for (const std::string &a : arguments)
        argv.push_back(const_cast<char *>(a.c_str()));
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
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

}  // namespace

int main(int argc, char **argv)
{
    if (argc > 1 && std::string(argv[1]) == "--bare-qt") {
        QCoreApplication application(argc, argv);
        return 0;
    }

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
    if (QDir::setCurrent(root)) {
        // The agent's relative paths start from its working directory in an installation.
    }

    const std::string vek = (root + QStringLiteral("/opt/vek/bin/vek")).toStdString();
    char self[4096] = {0};
    const ssize_t selfLength = ::readlink("/proc/self/exe", self, sizeof(self) - 1);
    if (selfLength <= 0)
        return 1;
    const std::vector<std::string> ours = {vek, "-version"};
    const std::vector<std::string> bare = {std::string(self, static_cast<std::size_t>(selfLength)), "--bare-qt"};

    const int rounds = tiny() ? 3 : 41;
    std::vector<double> oursMs;
    std::vector<double> bareMs;
    std::mt19937 random(20261227u);
    // A first start of each warms the page cache; it is not counted.
    timedRun(ours);
    timedRun(bare);
    for (int i = 0; i < rounds; ++i) {
        const bool oursFirst = (random() & 1u) != 0;
        for (int k = 0; k < 2; ++k) {
            const bool runOurs = (k == 0) == oursFirst;
            const double ms = timedRun(runOurs ? ours : bare);
            if (ms < 0) {
                std::fprintf(stderr, "startup_bench: %s failed\n", runOurs ? "vek -version" : "the bare program");
                return 1;
            }
            (runOurs ? oursMs : bareMs).push_back(ms);
        }
    }
    const double o = median(oursMs);
    const double b = median(bareMs);
    std::printf("vek -version        median %8.2f ms\n", o);
    std::printf("bare QCoreApplication median %6.2f ms\n", b);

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
        {"platform probe (lspci)", [] { CGlobal::detectSupportedPlatform(); }},
        {"hypervisor probe (vmware -v)",
         [] {
             QString name, version;
             CGlobal::getHypervisorVersion(name, version);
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
    for (const Step &step : steps) {
        std::vector<double> times;
        for (int i = 0; i < stepRuns; ++i)
            times.push_back(timedStep(step.run));
        std::printf("  %-30s %8.2f ms\n", step.name, median(times));
    }
    CGlobal::cleanupAtExit();

    const double ratio = b > 0 ? o / b : 0.0;
    const double threshold = 2.0;
    const char *verdict = ratio <= 0 ? "NOT RUN" : tiny() ? "not judged (tiny run)" : ratio <= threshold ? "PASS" : "FAIL";
    std::printf("goal %-44s ratio %5.2f  threshold <= %.2f  (median of %d interleaved) %s\n",
                "vek -version start / bare Qt start", ratio, threshold, rounds, verdict);
    if (ownRoot)
        QDir(root).removeRecursively();
    return 0;
}
