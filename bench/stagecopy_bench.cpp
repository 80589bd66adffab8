// The stage's copy of the applicable components (copyApplicableComponents: each package with
// its signature file and "_conf" tree, then the bundle description file) beside `cp` copying
// the same files. The image holds 2 000 packages (each with a ".compsig" file and a "_conf"
// directory), 1 000 of them applicable; the fixed wait of the copy runs on a virtual clock.
// Also an image of 1 000 packages with 500 applicable: a copy that lists the source directory a
// bounded number of times grows by about the size ratio (2), one that lists it once per
// package by about its square. Goal: at most twice the wall time of `cp` (its process started
// and waited for, so its CPU time, spent in the child, is not compared). The copy's fixed
// wait after the packages is left out of that figure (it sleeps on the virtual clock); its
// length is printed beside the ratio, with the figure it gives when counted. QFile::copy flushes each
// copied file to the disk (fdatasync) where `cp` and the agent's own copy (CGlobal::copyFile)
// do not; its time for the same files is printed beside the ratio.
#include "clearstagingdirectorycommandexecutor.h"
#include "cjsoninterface.h"
#include "clock.h"
#include "controllerclocksource.h"
#include "global.h"
#include "moxinterface.h"
#include "globals.h"
#include "securityutility.h"
#include "stagecommandexecutor.h"
#include "systempath.h"
#include "vekmetadatainterface.h"

#include <benchmark/benchmark.h>

#include "ratioreporter.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <cstdio>
#include <memory>
#include <vector>

namespace {

constexpr double kGoal = 2.0;

std::vector<int> sizes()
{
    if (vekbench::tiny())
        return {50, 100};
    return {1000, 2000};
}

class NoControllerClock : public CControllerClockSource
{
public:
    QString getVelmDateTime(QString &) override { return QString(); }
};

QString s_root;
// The virtual milliseconds the last stage copy slept (its fixed waits).
qint64 s_waitedMs = 0;

QString packageName(int i)
{
    return QStringLiteral("Component_%1_A00.rpm").arg(i, 5, 10, QLatin1Char('0'));
}

void writeFile(const QString &path, const QByteArray &content)
{
    QFile f(path);
    if (f.open(QIODevice::WriteOnly | QIODevice::Truncate))
        f.write(content);
}

// The bundle directory of an image of `packages` packages.
QString source(int packages)
{
    const QString dir = s_root + QStringLiteral("/image%1").arg(packages);
    if (QDir(dir).exists())
        return dir;
    QDir().mkpath(dir);
    const QByteArray payload(16384, 'p');
    for (int i = 0; i < packages; ++i) {
        const QString name = packageName(i);
        const QString base = name.left(name.size() - 4);
        writeFile(dir + QLatin1Char('/') + name, payload);
        writeFile(dir + QLatin1Char('/') + base + QStringLiteral(".compsig"), "signature");
        QDir().mkpath(dir + QLatin1Char('/') + base + QStringLiteral("_conf"));
        writeFile(dir + QLatin1Char('/') + base + QStringLiteral("_conf/config.json"), "{}");
    }
    writeFile(dir + QStringLiteral("/bp001.xml"), "<SoftwareBundle/>");
    return dir;
}

// Every other package applies.
QStringList applicable(int packages)
{
    QStringList names;
    for (int i = 0; i < packages; i += 2)
        names << packageName(i);
    return names;
}

QString freshTarget()
{
    const QString target = s_root + QStringLiteral("/staging");
    QDir(target).removeRecursively();
    QDir().mkpath(target);
    return target;
}

struct Agent
{
    Agent()
    {
        CClock::install(&clock);
        store.reset(new CJsonInterface(false, controllerClock));
        store->initVEKDataDB();
        store->initVEKSettingsDataDB();
        // No controller: the interface without an adapter refuses at once.
        mox.reset(new CMOXInterface(nullptr, false, false));
        metadata.reset(new CVEKMetadataInterface(mox.get(), store.get(), 0));
        executor.reset(new CStageCommandExecutor(true, true, nullptr, metadata.get(),
                                                 QSharedPointer<CClearStagingDirectoryCommandExecutor>(),
                                                 QSharedPointer<CSecurityUtility>(), false, false));
    }
    ~Agent()
    {
        executor.reset();
        metadata.reset();
        mox.reset();
        store.reset();
        CClock::install(nullptr);
    }
    NoControllerClock controllerClock;
    CVirtualClock clock;
    std::unique_ptr<CJsonInterface> store;
    std::unique_ptr<CMOXInterface> mox;
    std::unique_ptr<CVEKMetadataInterface> metadata;
    std::unique_ptr<CStageCommandExecutor> executor;
};

void BM_CopyApplicableComponents(benchmark::State &state)
{
    const int packages = static_cast<int>(state.range(0));
    const QString from = source(packages);
    const QStringList names = applicable(packages);
    Agent agent;
    for (auto _ : state) {
        state.PauseTiming();
        const QString target = freshTarget();
        HIntentList installSet;
        for (const QString &name : names) {
            HSharedPtr entry(new CHIntent());
            entry->setString(QStringLiteral("filename"), name);
            installSet.append(entry);
        }
        QString agentName;
        bool selfUpdate = false;
        bool higher = true;
        const qint64 slept = agent.clock.monotonicMs();
        state.ResumeTiming();
        if (agent.executor->copyApplicableComponents(installSet, target, from, agentName, selfUpdate, higher) != 0) {
            state.SkipWithError("copy failed");
            break;
        }
        state.PauseTiming();
        s_waitedMs = agent.clock.monotonicMs() - slept;
        state.ResumeTiming();
    }
}

void BM_CpSameFiles(benchmark::State &state)
{
    const int packages = static_cast<int>(state.range(0));
    const QString from = source(packages);
    QStringList arguments{QStringLiteral("-r")};
    for (const QString &name : applicable(packages)) {
        const QString base = name.left(name.size() - 4);
        arguments << from + QLatin1Char('/') + name << from + QLatin1Char('/') + base + QStringLiteral(".compsig")
                  << from + QLatin1Char('/') + base + QStringLiteral("_conf");
    }
    arguments << from + QStringLiteral("/bp001.xml");
    for (auto _ : state) {
        state.PauseTiming();
        const QString target = freshTarget();
        state.ResumeTiming();
        QProcess cp;
        cp.start(QStringLiteral("cp"), arguments + QStringList{target});
        if (!cp.waitForFinished(600000) || cp.exitCode() != 0) {
            state.SkipWithError("cp failed");
            break;
        }
    }
}

// The same files copied one by one with QFile::copy, which flushes each file to the disk.
void BM_QFileCopySameFiles(benchmark::State &state)
{
    const int packages = static_cast<int>(state.range(0));
    const QString from = source(packages);
    QStringList files;
    for (const QString &name : applicable(packages)) {
        const QString base = name.left(name.size() - 4);
        files << name << base + QStringLiteral(".compsig") << base + QStringLiteral("_conf/config.json");
    }
    files << QStringLiteral("bp001.xml");
    for (auto _ : state) {
        state.PauseTiming();
        const QString target = freshTarget();
        state.ResumeTiming();
        for (const QString &file : files) {
            if (file.contains(QLatin1Char('/')))
                QDir(target).mkpath(file.section(QLatin1Char('/'), 0, 0));
            if (!QFile::copy(from + QLatin1Char('/') + file, target + QLatin1Char('/') + file)) {
                state.SkipWithError("copy failed");
                return;
            }
        }
    }
}

std::string nameOf(const char *function, int n)
{
    return std::string(function) + "/" + std::to_string(n);
}

} // namespace

int main(int argc, char **argv)
{
    const QTemporaryDir directory(QStringLiteral("/tmp/veks.XXXXXX"));
    if (!directory.isValid()) {
        std::fprintf(stderr, "stagecopy_bench: no temporary directory\n");
        return 1;
    }
    s_root = directory.path();
    CSystemPath::setTestRoot(s_root);
    QDir().mkpath(s_root + QStringLiteral("/opt/vek/tmp"));
    g_logDirectory = QDir(s_root + QStringLiteral("/opt/vek/tmp"));
    if (!vekbench::initialize(argc, argv, 5))
        return 1;
    for (const int n : sizes()) {
        benchmark::RegisterBenchmark("BM_CopyApplicableComponents", BM_CopyApplicableComponents)
            ->Arg(n)->Unit(benchmark::kMillisecond)->Iterations(1);
        benchmark::RegisterBenchmark("BM_CpSameFiles", BM_CpSameFiles)
            ->Arg(n)->Unit(benchmark::kMillisecond)->Iterations(1);
        benchmark::RegisterBenchmark("BM_QFileCopySameFiles", BM_QFileCopySameFiles)
            ->Arg(n)->Unit(benchmark::kMillisecond)->Iterations(1);
    }
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();

    const std::vector<int> all = sizes();
    const std::string ours = nameOf("BM_CopyApplicableComponents", all.back());
    const std::string cp = nameOf("BM_CpSameFiles", all.back());
    // Wall time against wall time: cp's CPU is spent in its child process, so the CPU figure
    // beside the verdict compares our whole copy with cp's parent only and is not judged.
    const bool met = reporter.printGoal("stage copy of " + std::to_string(all.back() / 2) + " of " +
                                            std::to_string(all.back()) + " packages / cp (wall)",
                                        ours, cp, kGoal);
    // The benchmarks' times are in milliseconds.
    const double cpMs = reporter.time(cp);
    const double countedMs = reporter.time(ours) + double(s_waitedMs);
    if (cpMs > 0)
        std::printf("left out above: the copy's fixed wait of %lld ms per run (virtual clock); counted, the copy "
                    "takes %.0f ms against cp's %.1f ms, ratio %.1f (not judged: the wait is the stage's own)\n",
                    static_cast<long long>(s_waitedMs), countedMs, cpMs, countedMs / cpMs);
    std::printf("the same files by QFile::copy (flushed one by one) / cp: %.2f\n",
                reporter.ratio(nameOf("BM_QFileCopySameFiles", all.back()), nameOf("BM_CpSameFiles", all.back())));
    std::printf("stage copy / the same files by QFile::copy: %.2f\n",
                reporter.ratio(nameOf("BM_CopyApplicableComponents", all.back()),
                               nameOf("BM_QFileCopySameFiles", all.back())));
    const double smaller = reporter.time(nameOf("BM_CopyApplicableComponents", all.front()));
    const double larger = reporter.time(nameOf("BM_CopyApplicableComponents", all.back()));
    const double qfileSmaller = reporter.time(nameOf("BM_QFileCopySameFiles", all.front()));
    const double qfileLarger = reporter.time(nameOf("BM_QFileCopySameFiles", all.back()));
    if (smaller > 0 && qfileSmaller > 0)
        std::printf("growth from %d to %d packages: ours x%.2f, QFile::copy x%.2f (bounded listing: about x2)\n",
                    all.front(), all.back(), larger / smaller, qfileLarger / qfileSmaller);
    return met ? 0 : 1;
}
