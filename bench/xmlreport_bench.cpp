// Reading deployment-engine reports into object trees (CHIntent's plain XML reader) beside
// a bare QXmlStreamReader pass over the same text. Reports of 1 000 and 10 000 repeated
// Component elements at depth 6; prints our time over the bare pass and how each grows
// from the small report to the large one (linear reading grows by the size ratio).
#include "hintent.h"

#include "../tests/support/xmlreportgenerator.h"

#include <benchmark/benchmark.h>

#include <QString>
#include <QXmlStreamReader>

#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

namespace {

const bool kTiny = std::getenv("VEK_BENCH_TINY") != nullptr;
const int kSmall = kTiny ? 50 : 1000;
const int kLarge = kTiny ? 500 : 10000;

const QString &report(int components)
{
    static std::map<int, QString> reports;
    auto it = reports.find(components);
    if (it == reports.end())
        it = reports.emplace(components, QString::fromUtf8(makeComponentReport(components, 6))).first;
    return it->second;
}

void BM_ReadReport(benchmark::State &state)
{
    const QString &text = report(int(state.range(0)));
    for (auto _ : state) {
        HSharedPtr tree = CHIntent::fromXMLString(text);
        if (!tree)
            state.SkipWithError("report did not read");
        benchmark::DoNotOptimize(tree.data());
    }
    state.SetBytesProcessed(state.iterations() * text.size() * 2);
}

void BM_BareReaderPass(benchmark::State &state)
{
    const QString &text = report(int(state.range(0)));
    for (auto _ : state) {
        QXmlStreamReader reader(text);
        long tokens = 0;
        while (!reader.atEnd()) {
            reader.readNext();
            ++tokens;
        }
        if (reader.hasError())
            state.SkipWithError("bare pass failed");
        benchmark::DoNotOptimize(tokens);
    }
    state.SetBytesProcessed(state.iterations() * text.size() * 2);
}

BENCHMARK(BM_ReadReport)->Arg(kSmall)->Arg(kLarge)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BareReaderPass)->Arg(kSmall)->Arg(kLarge)->Unit(benchmark::kMillisecond);

// Keeps the time per iteration of every run for the summary.
class SummaryReporter : public benchmark::ConsoleReporter
{
public:
    void ReportRuns(const std::vector<Run> &runs) override
    {
        for (const Run &run : runs) {
            if (run.run_type == Run::RT_Iteration && !run.error_occurred)
                times[run.benchmark_name()] = run.GetAdjustedRealTime();
        }
        ConsoleReporter::ReportRuns(runs);
    }
    std::map<std::string, double> times;
};

double timeOf(const SummaryReporter &reporter, const char *name, int components)
{
    const auto it = reporter.times.find(std::string(name) + "/" + std::to_string(components));
    return it == reporter.times.end() ? 0.0 : it->second;
}

} // namespace

int main(int argc, char **argv)
{
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    SummaryReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();

    for (const int components : {kSmall, kLarge}) {
        const double ours = timeOf(reporter, "BM_ReadReport", components);
        const double bare = timeOf(reporter, "BM_BareReaderPass", components);
        if (ours > 0 && bare > 0)
            std::printf("report of %d components: object tree / bare reader = %.2f\n", components, ours / bare);
    }
    const double oursSmall = timeOf(reporter, "BM_ReadReport", kSmall);
    const double bareSmall = timeOf(reporter, "BM_BareReaderPass", kSmall);
    if (oursSmall > 0 && bareSmall > 0)
        std::printf("growth from %d to %d components (size x%d): object tree x%.2f, bare reader x%.2f\n", kSmall,
                    kLarge, kLarge / kSmall, timeOf(reporter, "BM_ReadReport", kLarge) / oursSmall,
                    timeOf(reporter, "BM_BareReaderPass", kLarge) / bareSmall);
    return 0;
}
