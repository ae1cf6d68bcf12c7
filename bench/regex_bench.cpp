// The pattern check's cost in wall time (see README.md):
// - Overhead/<case>: an ordinary pattern and a short value checked in a
//   child (fork, compile, match, reap), beside Plain/<case>, the same compile
//   and match in this process; median and p90.
// - Hostile/<case>: the shapes that run for minutes in the plain matcher, at
//   their value near a full line; each must end just above the bound
//   (kVktPatternCpuLimit of the child's processor time); median and max.
// Counters: child_ms, the child's processor time; refused, the share refused.
#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <algorithm>
#include <regex>
#include <string>
#include <vector>

#include "base/VktPatternCheck.h"
#include "tests/PatternCases.h"

namespace {

// Processor time of the children reaped so far, in milliseconds.
double childrenMillis() {
    rusage usage{};
    getrusage(RUSAGE_CHILDREN, &usage);
    return (usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) * 1e3 +
           (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e3;
}

double quantile(std::vector<double> v, double q) {
    std::sort(v.begin(), v.end());
    return v[static_cast<size_t>(q * static_cast<double>(v.size() - 1) + 0.5)];
}

void overhead(benchmark::State& state, const std::string& pattern, const std::string& value) {
    const double before = childrenMillis();
    for (auto _ : state) benchmark::DoNotOptimize(vktPatternCheck(pattern, value));
    state.counters["child_ms"] =
        benchmark::Counter(childrenMillis() - before, benchmark::Counter::kAvgIterations);
}

void plain(benchmark::State& state, const std::string& pattern, const std::string& value) {
    for (auto _ : state) benchmark::DoNotOptimize(std::regex_match(value, std::regex(pattern)));
}

void hostile(benchmark::State& state, const std::string& pattern, const std::string& value) {
    int refused = 0;
    const double before = childrenMillis();
    for (auto _ : state) {
        const VktPatternVerdict verdict = vktPatternCheck(pattern, value);
        refused +=
            verdict == VktPatternVerdict::TimedOut || verdict == VktPatternVerdict::NoVerdict;
    }
    state.counters["refused"] = benchmark::Counter(refused, benchmark::Counter::kAvgIterations);
    state.counters["child_ms"] =
        benchmark::Counter(childrenMillis() - before, benchmark::Counter::kAvgIterations);
}

}  // namespace

int main(int argc, char** argv) {
    for (const VktPatternCase& c : ordinaryPatternCases()) {
        // A value of a typical length; the full-line values are the tests'.
        const std::string value = c.value.substr(0, 40);
        for (auto* run : {&overhead, &plain}) {
            const std::string name =
                std::string(run == &overhead ? "Overhead/" : "Plain/") + c.name;
            benchmark::RegisterBenchmark(name.c_str(), *run, c.pattern, value)
                ->Unit(benchmark::kMillisecond)
                ->UseRealTime()
                ->Iterations(5)
                ->Repetitions(21)
                ->ReportAggregatesOnly(true)
                ->ComputeStatistics("p90",
                                    [](const std::vector<double>& v) { return quantile(v, 0.9); });
        }
    }
    for (const VktPatternCase& c : hostilePatternCases()) {
        benchmark::RegisterBenchmark((std::string("Hostile/") + c.name).c_str(), hostile, c.pattern,
                                     c.value)
            ->Unit(benchmark::kMillisecond)
            ->UseRealTime()
            ->Iterations(1)
            ->Repetitions(11)
            ->ReportAggregatesOnly(true)
            ->ComputeStatistics("max", [](const std::vector<double>& v) {
                return *std::max_element(v.begin(), v.end());
            });
    }
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
}
