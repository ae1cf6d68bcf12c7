// Compiling a pattern and matching one value with it (vktBoundedRegexCheck),
// over the worst shapes known, each at the largest size the estimate still
// accepts for its value (a full input line, 1023 bytes, unless the shape
// names another). Counters: est_ms, the estimate; k, the size chosen. Shapes
// the estimate refuses at every size are timed refusing.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "base/VktBoundedRegex.h"

namespace {

std::string rep(const std::string& s, int n) {
    std::string out;
    for (int i = 0; i < n; ++i) out += s;
    return out;
}
std::string num(int k) { return std::to_string(k); }

struct Shape {
    const char* name;
    std::function<std::string(int)> pattern;
    std::string value;
};

const std::string kLine(1023, 'a');

std::vector<Shape> shapes() {
    const std::string digits(1023, '5');
    return {
        // The shapes.
        {"HiddenNestedLookaheads", [](int) { return "\\c[?(?:(?=(?:(?=(?:(?=.*).)*).)*).)*]?"; },
         std::string(400, 'a')},
        {"HiddenEmptyGroupCount", [](int k) { return "\\c[?(?:(?:)){" + num(k) + "}]?"; }, "["},
        {"EmptyGroupCount", [](int k) { return "(?:(?:)){" + num(k) + "}"; }, "x"},
        {"LookaheadChain68", [](int k) { return ".*" + rep("(?=)", k); }, std::string(68, 'a')},
        {"LookaheadChain", [](int k) { return ".*" + rep("(?=)", k); }, kLine},
        {"HostName", [](int) { return "(?:[a-z0-9-]{1,63}\\.){1,30}[a-z]{2,6}"; },
         rep("a", 63) + "." + rep("b.", 80) + "com"},
        {"Digits2046", [](int) { return "[0-9]{1,2046}"; }, digits},
        {"Dot4096", [](int) { return ".{0,4096}"; }, kLine},
        // Counts and clones.
        {"GroupCount", [](int k) { return "(?:a){" + num(k) + "}"; }, "a"},
        {"NestedCounts", [](int k) { return "(?:(?:a{1000}){" + num(k) + "})"; }, "a"},
        {"StackedCounts", [](int k) { return "a" + rep("{1}", k); }, "a"},
        {"OptionalCount", [](int k) { return "(?:a?){" + num(k) + "}"; }, kLine},
        {"LazyOptionalCount", [](int k) { return "(?:a?\?){" + num(k) + "}"; }, kLine},
        {"BracketCount", [](int k) { return "(?:[" + rep("a-z", 40) + "]){" + num(k) + "}"; },
         kLine},
        // Deep nesting.
        {"DeepNesting",
         [](int k) { return "(?:" + rep("(?:", 15) + "a|b" + rep(")?", 15) + "){" + num(k) + "}"; },
         kLine},
        {"NestedStars", [](int) { return rep("(", 16) + "a*" + rep(")*", 16); }, kLine},
        {"CaptureCount", [](int k) { return "(?:(a)|b){" + num(k) + "}"; }, kLine},
        {"Captures", [](int k) { return rep("(a?)", k) + "a*"; }, kLine},
        // Long alternations.
        {"LongAlternation", [](int k) { return "(?:" + rep("a|", k) + "a)*"; }, kLine},
        {"EmptyAlternatives", [](int k) { return "(?:|a){" + num(k) + "}"; }, kLine},
        // Lookaheads.
        {"LookaheadInCount", [](int k) { return "(?:(?=a*)a){" + num(k) + "}"; }, kLine},
        {"LookaheadStar", [](int k) { return "(?:(?=" + rep("a", k) + ")a)*"; }, kLine},
        {"LookaheadRunsToEnd", [](int k) { return "(?:(?=.*)a){" + num(k) + "}"; }, kLine},
        // Word boundaries look their class up by name on every test.
        {"WordBoundaries", [](int k) { return "(?:" + rep("\\b|", k) + "a)*"; }, kLine},
        // Bracket expressions and the compiler's digit conversion.
        {"EquivalenceClasses", [](int k) { return rep("[[=a=]]", k); }, "a"},
        {"Brackets", [](int k) { return rep("[a-c]", k); }, std::string(1023, 'b')},
        {"QuotedClasses", [](int k) { return rep("\\w", k); }, kLine},
        {"BracketRanges", [](int k) { return "[" + rep("a-z", k) + "]"; }, "a"},
        {"HexEscapes", [](int k) { return rep("\\x61", k); }, kLine},
        // The slowest accepted shape the randomized cross-check found.
        {"RandomWorst",
         [](int k) { return "(?:(?:.{9,1422})?|a+^a*(?:[a-c]{7,24})){" + num(k) + ",}\\w+"; },
         std::string(52, 'a')},
    };
}

bool accepted(const std::string& pattern, size_t length) {
    const double cost = vktBoundedRegexCost(pattern, length);
    return pattern.size() <= kVktPatternBytes && cost >= 0 && cost <= kVktRegexBudgetMicros;
}

// The largest k accepted (0 when none is), by doubling then bisection; the
// estimate grows with k for every shape above.
int largestAccepted(const Shape& shape) {
    if (!accepted(shape.pattern(1), shape.value.size())) return 0;
    if (shape.pattern(1) == shape.pattern(2)) return 1;  // a fixed pattern
    int low = 1;
    int high = 2;
    while (high < (1 << 20) && accepted(shape.pattern(high), shape.value.size())) {
        low = high;
        high *= 2;
    }
    while (high - low > 1) {
        const int mid = low + (high - low) / 2;
        (accepted(shape.pattern(mid), shape.value.size()) ? low : high) = mid;
    }
    return low;
}

void run(benchmark::State& state, const std::string& pattern, const std::string& value, int k) {
    for (auto _ : state) benchmark::DoNotOptimize(vktBoundedRegexCheck(pattern, value));
    state.counters["k"] = k;
    state.counters["est_ms"] = vktBoundedRegexCost(pattern, value.size()) / 1e3;
    state.counters["bytes"] = static_cast<double>(pattern.size());
}

}  // namespace

int main(int argc, char** argv) {
    for (const Shape& shape : shapes()) {
        const int k = largestAccepted(shape);
        // Refused at every size: time the refusal of the smallest.
        const std::string pattern = shape.pattern(std::max(k, 1));
        const std::string name = std::string(shape.name) + (k > 0 ? "" : "/refused");
        benchmark::RegisterBenchmark(name.c_str(), run, pattern, shape.value, k)
            ->Unit(benchmark::kMillisecond)
            ->Iterations(3)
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
