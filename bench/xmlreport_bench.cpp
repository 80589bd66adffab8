// Reading deployment-engine reports into object trees (CHIntent's plain XML reader) beside
// a bare QXmlStreamReader pass over the same text, from a string and from a file. Reports of
// 1 000, 10 000 and 100 000 repeated Component elements at depth 6; prints our time over the
// bare pass, how each grows from one size to the next (linear reading grows by the size
// ratio), the goal (a 10 000-component report read into its tree at most twice the bare
// pass) with its verdict, and the memory the tree takes per component.
#include "hintent.h"

#include "../tests/support/xmlreportgenerator.h"

#include <benchmark/benchmark.h>

#include "ratioreporter.h"

#include <QDir>
#include <QFile>
#include <QString>
#include <QXmlStreamReader>

#include <malloc.h>

#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

namespace {

std::vector<int> sizes()
{
    if (vekbench::tiny())
        return {50, 500};
    return {1000, 10000, 100000};
}

// The size the goal is judged at, and the goal.
int judgedSize()
{
    return vekbench::tiny() ? 500 : 10000;
}
constexpr double kGoal = 2.0;
// Bytes of tree per component the memory goal allows: half of what the tree took before its
// keys were shared and its lists stored contiguously.
constexpr double kMemoryGoal = 1075;

const QByteArray &reportBytes(int components)
{
    static std::map<int, QByteArray> reports;
    auto it = reports.find(components);
    if (it == reports.end())
        it = reports.emplace(components, makeComponentReport(components, 6)).first;
    return it->second;
}

const QString &report(int components)
{
    static std::map<int, QString> reports;
    auto it = reports.find(components);
    if (it == reports.end())
        it = reports.emplace(components, QString::fromUtf8(reportBytes(components))).first;
    return it->second;
}

QString s_directory;

// The report written to a file of the benchmark's temporary directory.
QString reportFile(int components)
{
    const QString path = s_directory + QStringLiteral("/report%1.xml").arg(components);
    if (!QFile::exists(path)) {
        QFile file(path);
        if (file.open(QIODevice::WriteOnly))
            file.write(reportBytes(components));
    }
    return path;
}

long bareTokens(QXmlStreamReader &reader)
{
    long tokens = 0;
    while (!reader.atEnd()) {
        reader.readNext();
        ++tokens;
    }
    return reader.hasError() ? -1 : tokens;
}

bool readTree(const QString &text)
{
    HSharedPtr tree = CHIntent::fromXMLString(text);
    benchmark::DoNotOptimize(tree.data());
    return !tree.isNull();
}

bool bareRead(const QString &text)
{
    QXmlStreamReader reader(text);
    const long tokens = bareTokens(reader);
    benchmark::DoNotOptimize(tokens);
    return tokens >= 0;
}

void BM_ReadReport(benchmark::State &state)
{
    const QString &text = report(int(state.range(0)));
    for (auto _ : state) {
        if (!readTree(text))
            state.SkipWithError("report did not read");
    }
    state.SetBytesProcessed(state.iterations() * text.size() * 2);
}

void BM_BareReaderPass(benchmark::State &state)
{
    const QString &text = report(int(state.range(0)));
    for (auto _ : state) {
        if (!bareRead(text))
            state.SkipWithError("bare pass failed");
    }
    state.SetBytesProcessed(state.iterations() * text.size() * 2);
}

void BM_ReadReportFile(benchmark::State &state)
{
    const QString path = reportFile(int(state.range(0)));
    for (auto _ : state) {
        HSharedPtr tree = CHIntent::loadFromXMLFile(path);
        if (!tree)
            state.SkipWithError("report did not read");
        benchmark::DoNotOptimize(tree.data());
    }
}

void BM_BareReaderFilePass(benchmark::State &state)
{
    const QString path = reportFile(int(state.range(0)));
    for (auto _ : state) {
        QFile file(path);
        if (!file.open(QIODevice::ReadOnly | QIODevice::Text)) {
            state.SkipWithError("no report file");
            break;
        }
        QXmlStreamReader reader(&file);
        const long tokens = bareTokens(reader);
        if (tokens < 0)
            state.SkipWithError("bare pass failed");
        benchmark::DoNotOptimize(tokens);
    }
}

void registerAll()
{
    const struct
    {
        const char *name;
        void (*function)(benchmark::State &);
    } benchmarks[] = {
        {"BM_ReadReport", BM_ReadReport},
        {"BM_BareReaderPass", BM_BareReaderPass},
        {"BM_ReadReportFile", BM_ReadReportFile},
        {"BM_BareReaderFilePass", BM_BareReaderFilePass},
    };
    for (const auto &b : benchmarks) {
        for (const int n : sizes()) {
            benchmark::internal::Benchmark *made = benchmark::RegisterBenchmark(b.name, b.function);
            made->Arg(n)->Unit(benchmark::kMillisecond);
            if (!vekbench::tiny())
                made->Repetitions(n >= 100000 ? 3 : 9);
        }
    }
}

std::string nameOf(const char *name, int components)
{
    return std::string(name) + "/" + std::to_string(components);
}

// Whether the program runs on a sanitizer's allocator.
constexpr bool sanitizedHeap()
{
#if defined(__SANITIZE_ADDRESS__)
    return true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
    return true;
#else
    return false;
#endif
#else
    return false;
#endif
}

// Heap bytes in use (glibc's count of allocated chunks).
std::size_t heapInUse()
{
    return mallinfo2().uordblks;
}

// The heap the tree of a report takes, per component, beside the report's UTF-8 text.
void printMemory(int components)
{
    const QString &text = report(components);
    const std::size_t before = heapInUse();
    HSharedPtr tree = CHIntent::fromXMLString(text);
    const std::size_t after = heapInUse();
    if (!tree)
        return;
    // The sanitizers' allocator keeps its own heap, which glibc's count does not see.
    if (sanitizedHeap() || after <= before) {
        std::printf("goal %-44s not measured (the heap count does not see this build's allocator)\n",
                    "report tree memory per component");
        return;
    }
    const double perComponent = double(after - before) / components;
    const double textPerComponent = double(reportBytes(components).size()) / components;
    std::printf("memory of the tree of %d components: %.0f bytes per component, %.1f times the report's text "
                "(%.0f bytes per component)\n",
                components, perComponent, perComponent / textPerComponent, textPerComponent);
    std::printf("goal %-44s %6.0f B  threshold <= %.0f B  %s\n", "report tree memory per component", perComponent,
                kMemoryGoal,
                vekbench::tiny() ? "not judged (tiny run)" : perComponent <= kMemoryGoal ? "PASS" : "FAIL");
}

} // namespace

int main(int argc, char **argv)
{
    char tmpl[] = "/tmp/vekb.XXXXXX";
    if (const char *made = ::mkdtemp(tmpl))
        s_directory = QString::fromLocal8Bit(made);
    if (s_directory.isEmpty()) {
        std::fprintf(stderr, "xmlreport_bench: no temporary directory\n");
        return 1;
    }
    if (!vekbench::initialize(argc, argv))
        return 1;
    registerAll();
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();

    const std::vector<int> all = sizes();
    for (const char *from : {"", "File"}) {
        const std::string ours = std::string("BM_ReadReport") + from;
        const std::string bare = std::string("BM_BareReader") + from + "Pass";
        for (std::size_t i = 0; i < all.size(); ++i) {
            const int n = all[i];
            const double ratio = reporter.ratio(nameOf(ours.c_str(), n), nameOf(bare.c_str(), n));
            if (ratio <= 0)
                continue;
            std::printf("report of %d components%s: object tree / bare reader = %.2f", n, *from ? " from a file" : "",
                        ratio);
            if (i > 0 && reporter.time(nameOf(ours.c_str(), all[i - 1])) > 0)
                std::printf("; growth from %d (size x%d): object tree x%.2f, bare reader x%.2f", all[i - 1],
                            n / all[i - 1],
                            reporter.time(nameOf(ours.c_str(), n)) / reporter.time(nameOf(ours.c_str(), all[i - 1])),
                            reporter.time(nameOf(bare.c_str(), n)) / reporter.time(nameOf(bare.c_str(), all[i - 1])));
            std::printf("\n");
        }
    }
    // The goal is judged by paired rounds (both sides straight after one another), with the
    // interleaved repetitions' ratio beside it; the rounds run only when those did.
    const int n = judgedSize();
    const double interleaved = reporter.ratio(nameOf("BM_ReadReport", n), nameOf("BM_BareReaderPass", n));
    vekbench::PairedRatio paired;
    if (interleaved > 0) {
        const QString &text = report(n);
        paired = vekbench::pairedRatio([&text] { readTree(text); }, [&text] { bareRead(text); },
                                       vekbench::tiny() ? 1 : 21, vekbench::tiny() ? 0.0 : 0.1);
    }
    vekbench::printGoal("report of " + std::to_string(n) + " components, tree / bare reader", paired.wall, kGoal,
                        paired.rounds, "paired rounds", paired.cpu, interleaved, "interleaved", reporter.load());
    printMemory(judgedSize());
    QDir(s_directory).removeRecursively();
    return 0;
}
