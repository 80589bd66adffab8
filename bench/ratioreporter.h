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
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include <time.h>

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
// own arguments (a later argument wins): repetitions interleaved at random. Every
// repetition reaches the reporter, which keeps their times and shows only the aggregates.
// False when an argument is not understood.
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

// The median of values (the mean of the middle two for an even count); 0 when empty.
inline double median(std::vector<double> values)
{
    if (values.empty())
        return 0.0;
    std::sort(values.begin(), values.end());
    const std::size_t middle = values.size() / 2;
    return values.size() % 2 ? values[middle] : (values[middle - 1] + values[middle]) / 2;
}

// The system's load average over the last minute, as /proc/loadavg gives it; -1 unknown.
inline double loadAverage()
{
    double load = -1;
    if (std::FILE *file = std::fopen("/proc/loadavg", "r")) {
        if (std::fscanf(file, "%lf", &load) != 1)
            load = -1;
        std::fclose(file);
    }
    return load;
}

// One goal's line: "goal <label> ratio <r> threshold <= t (median of n <how>; cpu <c>,
// <other> <o>, load <l>) PASS|FAIL". The verdict is the wall-time ratio's; the CPU-time
// ratio (the time the machine gave each side) and another estimate beside it show whether
// a miss comes from the code or from a busy machine. Returns false only for a judged goal
// that is missed.
inline bool printGoal(const std::string &label, double ratio, double threshold, int n, const char *how, double cpu,
                      double other, const char *otherName, double load)
{
    const char *verdict = ratio <= 0 ? "NOT RUN" : tiny() ? "not judged (tiny run)" : ratio <= threshold ? "PASS" : "FAIL";
    std::printf("goal %-44s ratio %5.2f  threshold <= %.2f  (median of %d %s; cpu %.2f, %s %.2f, load %.1f) %s\n",
                label.c_str(), ratio, threshold, n, how, cpu, otherName, other, load, verdict);
    return tiny() || ratio <= 0 || ratio <= threshold;
}

// The CPU seconds this thread has used.
inline double threadCpuSeconds()
{
    struct timespec now;
    ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return double(now.tv_sec) + double(now.tv_nsec) / 1e9;
}

// Wall and CPU seconds of one call or run; a wall time of 0 (or below) for a run that failed.
struct Timing
{
    double wall = 0;
    double cpu = 0;
};

// The mean time of one call of work, called again until at least `seconds` have passed
// (once when 0).
template <typename Work>
Timing timeRepeated(Work &&work, double seconds)
{
    const auto wallStart = std::chrono::steady_clock::now();
    const double cpuStart = threadCpuSeconds();
    int calls = 0;
    double elapsed = 0;
    do {
        work();
        ++calls;
        elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - wallStart).count();
    } while (elapsed < seconds);
    Timing timing;
    timing.wall = elapsed / calls;
    timing.cpu = (threadCpuSeconds() - cpuStart) / calls;
    return timing;
}

// The ratio ours / plain of rounds that each run both sides straight after one another (ours
// first in every other round): a machine busy with other work slows the two runs of a round
// alike, which separate repetitions far apart in time do not see. The medians of the rounds'
// wall-time and CPU-time ratios; rounds 0 when a run failed.
struct PairedRatio
{
    double wall = 0;
    double cpu = 0;
    int rounds = 0;
};

// The paired rounds of two timed runs: timeOurs and timePlain each run their side once and
// give its Timing.
template <typename TimeOurs, typename TimePlain>
PairedRatio pairedRounds(TimeOurs &&timeOurs, TimePlain &&timePlain, int rounds)
{
    std::vector<double> wall;
    std::vector<double> cpu;
    for (int round = 0; round < rounds; ++round) {
        Timing ours;
        Timing plain;
        if (round % 2 == 0) {
            ours = timeOurs();
            plain = timePlain();
        } else {
            plain = timePlain();
            ours = timeOurs();
        }
        if (ours.wall <= 0 || plain.wall <= 0)
            return PairedRatio();
        wall.push_back(ours.wall / plain.wall);
        cpu.push_back(plain.cpu > 0 ? ours.cpu / plain.cpu : 0.0);
    }
    PairedRatio ratio;
    ratio.wall = median(wall);
    ratio.cpu = median(cpu);
    ratio.rounds = rounds;
    return ratio;
}

// The paired rounds of two pieces of work, each side called again until at least `seconds`
// have passed.
template <typename Ours, typename Plain>
PairedRatio pairedRatio(Ours &&ours, Plain &&plain, int rounds, double seconds)
{
    return pairedRounds([&] { return timeRepeated(ours, seconds); }, [&] { return timeRepeated(plain, seconds); },
                        rounds);
}

} // namespace vekbench

class RatioReporter : public benchmark::ConsoleReporter
{
public:
    // A table without colours: the summary lines that follow it start at the beginning of a
    // line, for the scripts that pick them out.
    RatioReporter() : ConsoleReporter(OO_Tabular), m_loadAtStart(vekbench::loadAverage()) {}

    bool ReportContext(const Context &context) override
    {
        return vekbench::tiny() ? true : ConsoleReporter::ReportContext(context);
    }
    void ReportRuns(const std::vector<Run> &runs) override
    {
        std::vector<Run> shown;
        for (const Run &r : runs) {
            if (r.error_occurred)
                continue;
            std::string name = r.run_name.function_name;
            if (!r.run_name.args.empty())
                name += "/" + r.run_name.args;
            // Every repetition's times are kept; the table shows the aggregates of
            // repetitions, or the run itself when there is only one.
            if (r.run_type == Run::RT_Iteration) {
                Samples &samples = m_samples[name];
                samples.wall.push_back(r.GetAdjustedRealTime());
                samples.cpu.push_back(r.GetAdjustedCPUTime());
                if (r.repetitions <= 1)
                    shown.push_back(r);
            } else {
                shown.push_back(r);
            }
        }
        if (!vekbench::tiny() && !shown.empty())
            ConsoleReporter::ReportRuns(shown);
    }

    // The median wall time of a benchmark (its name and arguments, "name/arg") over its
    // repetitions; 0 when it did not run.
    double time(const std::string &name) const { return vekbench::median(samples(name).wall); }
    // The median CPU time of the benchmark's thread.
    double cpuTime(const std::string &name) const { return vekbench::median(samples(name).cpu); }
    // The shortest wall time of a repetition: what the work costs with the least
    // disturbance from other work on the machine.
    double bestTime(const std::string &name) const
    {
        const std::vector<double> &wall = samples(name).wall;
        return wall.empty() ? 0.0 : *std::min_element(wall.begin(), wall.end());
    }
    int repetitions(const std::string &name) const { return int(samples(name).wall.size()); }

    // ours / plain of the median wall times; 0 when either did not run.
    double ratio(const std::string &ours, const std::string &plain) const
    {
        return quotient(time(ours), time(plain));
    }
    double cpuRatio(const std::string &ours, const std::string &plain) const
    {
        return quotient(cpuTime(ours), cpuTime(plain));
    }
    double bestRatio(const std::string &ours, const std::string &plain) const
    {
        return quotient(bestTime(ours), bestTime(plain));
    }

    // One goal judged by the median wall times of interleaved repetitions, with the CPU
    // ratio and the ratio of the best repetitions beside it.
    bool printGoal(const std::string &label, const std::string &ours, const std::string &plain,
                   double threshold) const
    {
        return vekbench::printGoal(label, ratio(ours, plain), threshold, std::min(repetitions(ours), repetitions(plain)),
                                   "interleaved", cpuRatio(ours, plain), bestRatio(ours, plain), "best", load());
    }

    // The higher of the load averages at the start of the run and now.
    double load() const { return std::max(m_loadAtStart, vekbench::loadAverage()); }

private:
    struct Samples
    {
        std::vector<double> wall;
        std::vector<double> cpu;
    };
    const Samples &samples(const std::string &name) const
    {
        static const Samples none;
        const auto it = m_samples.find(name);
        return it == m_samples.end() ? none : it->second;
    }
    static double quotient(double ours, double plain) { return ours > 0 && plain > 0 ? ours / plain : 0.0; }

    std::map<std::string, Samples> m_samples;
    double m_loadAtStart;
};
