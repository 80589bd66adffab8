#pragma once
// The benchmarks' common frame. Every benchmark runs in interleaved repetitions (each round
// runs every benchmark once, in a new random order), so that a machine busy with other work
// slows both sides of a comparison alike; a ratio is the median time of our code over the
// median time of the raw library. A goal prints its threshold, the ratio and a verdict.
//
// With VEK_BENCH_TINY=1 (the test command's pass) every benchmark runs once in a minimal
// time, the per-run table is left out and only the summary lines are printed; such a pass
// checks that the benchmarks run, not how fast, so its goals say "not judged".
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

namespace vekbench {

inline bool tiny()
{
    static const bool value = [] {
        const char *text = std::getenv("VEK_BENCH_TINY");
        return text && *text == '1';
    }();
    return value;
}

// Google Benchmark's initialisation with the defaults of our runs placed before the caller's
// own arguments (a later argument wins): repetitions interleaved at random, only the
// aggregates of repetitions shown. False when an argument is not understood.
inline bool initialize(int &argc, char **&argv, int repetitions = 9)
{
    static std::vector<std::string> texts;
    static std::vector<char *> pointers;
    texts.clear();
    texts.emplace_back(argc > 0 ? argv[0] : "bench");
    if (tiny()) {
        texts.emplace_back("--benchmark_repetitions=1");
        texts.emplace_back("--benchmark_min_time=0.001");
    } else {
        texts.emplace_back("--benchmark_repetitions=" + std::to_string(repetitions));
        texts.emplace_back("--benchmark_enable_random_interleaving=true");
        texts.emplace_back("--benchmark_report_aggregates_only=true");
        texts.emplace_back("--benchmark_min_time=0.05");
    }
    for (int i = 1; i < argc; ++i)
        texts.emplace_back(argv[i]);
    pointers.clear();
    for (std::string &text : texts)
        pointers.push_back(&text[0]);
    pointers.push_back(nullptr);
    argc = int(texts.size());
    argv = pointers.data();
    benchmark::Initialize(&argc, argv);
    return !benchmark::ReportUnrecognizedArguments(argc, argv);
}

} // namespace vekbench

class RatioReporter : public benchmark::ConsoleReporter
{
public:
    // A table without colours: the summary lines that follow it start at the beginning of a
    // line, for the scripts that pick them out.
    RatioReporter() : ConsoleReporter(OO_Tabular) {}

    bool ReportContext(const Context &context) override
    {
        return vekbench::tiny() ? true : ConsoleReporter::ReportContext(context);
    }
    void ReportRuns(const std::vector<Run> &runs) override
    {
        for (const Run &r : runs) {
            if (r.error_occurred)
                continue;
            std::string name = r.run_name.function_name;
            if (!r.run_name.args.empty())
                name += "/" + r.run_name.args;
            // With repetitions only their aggregates arrive here; a single run reports itself.
            if (r.run_type == Run::RT_Aggregate && r.aggregate_name == "median") {
                times[name] = r.GetAdjustedRealTime();
                m_repetitions[name] = int(r.repetitions);
            } else if (r.run_type == Run::RT_Iteration) {
                times[name] = r.GetAdjustedRealTime();
                m_repetitions[name] = 1;
            }
        }
        if (!vekbench::tiny())
            ConsoleReporter::ReportRuns(runs);
    }

    // The median time of a benchmark (its name and arguments, "name/arg"); 0 when it did not run.
    double time(const std::string &name) const
    {
        const auto it = times.find(name);
        return it == times.end() ? 0.0 : it->second;
    }
    int repetitions(const std::string &name) const
    {
        const auto it = m_repetitions.find(name);
        return it == m_repetitions.end() ? 0 : it->second;
    }
    // ours / plain of the medians; 0 when either did not run.
    double ratio(const std::string &ours, const std::string &plain) const
    {
        const double o = time(ours);
        const double p = time(plain);
        return o > 0 && p > 0 ? o / p : 0.0;
    }

    // One goal: "goal <label>: <ratio> (median of n interleaved repetitions) threshold <= t PASS|FAIL".
    // Returns false only for a judged goal that is missed.
    bool printGoal(const std::string &label, const std::string &ours, const std::string &plain,
                   double threshold) const
    {
        const double r = ratio(ours, plain);
        const int n = std::min(repetitions(ours), repetitions(plain));
        const char *verdict = r <= 0 ? "NOT RUN" : vekbench::tiny() ? "not judged (tiny run)"
                                                   : r <= threshold    ? "PASS"
                                                                       : "FAIL";
        std::printf("goal %-44s ratio %5.2f  threshold <= %.2f  (median of %d interleaved) %s\n", label.c_str(), r,
                    threshold, n, verdict);
        return vekbench::tiny() || r <= 0 || r <= threshold;
    }

    // Median times per benchmark name, "name/arg".
    std::map<std::string, double> times;

private:
    std::map<std::string, int> m_repetitions;
};
