#include "base/VktBoundedRegex.h"

#include <algorithm>
#include <cctype>
#include <regex>
#include <vector>

#if !defined(__GLIBCXX__)
#error "the bounds below rely on libstdc++'s non-back-tracking regex executor"
#endif

namespace {

// Each state of the automaton costs a step per input position and more for
// every capture group (their results are copied along); a lookahead runs
// again from every position it is reached at. The budgets keep a match well
// under a tenth of a second on a value of a full input line.
constexpr double kMaxStates = 2048;
constexpr double kMaxSteps = 1e7;
constexpr double kMaxRepeat = 1e6;  // saturates brace counts

// Upper estimate of the automaton states of a piece of pattern, and of those
// that lie inside a lookahead.
struct Cost {
    double states = 0;
    double lookahead = 0;
    Cost& operator+=(const Cost& o) {
        states += o.states;
        lookahead += o.lookahead;
        return *this;
    }
};

struct Frame {
    Cost done;                 // finished alternatives and the sequence before `last`
    Cost last;                 // the atom a quantifier would apply to
    bool isLookahead = false;  // this group is a lookahead
    bool inLookahead = false;  // this group is one or lies inside one
    void next(const Cost& atom) {
        done += last;
        last = atom;
    }
};

struct Estimate {
    Cost total;
    double groups = 0;
};

bool readCount(const std::string& p, size_t& i, double& count) {
    if (i >= p.size() || !std::isdigit(static_cast<unsigned char>(p[i]))) return false;
    count = 0;
    for (; i < p.size() && std::isdigit(static_cast<unsigned char>(p[i])); ++i)
        count = std::min(kMaxRepeat, count * 10 + (p[i] - '0'));
    return true;
}

// "{n}", "{n,}" or "{n,m}" at i: the largest number of copies it makes.
bool readBraces(const std::string& p, size_t& i, double& copies) {
    size_t j = i + 1;
    double low = 0;
    double high = 0;
    if (!readCount(p, j, low)) return false;
    high = low;
    if (j < p.size() && p[j] == ',') {
        ++j;
        if (!readCount(p, j, high)) high = low + 1;
    }
    if (j >= p.size() || p[j] != '}') return false;
    i = j + 1;
    copies = std::max(low, high);
    return true;
}

// End of the bracket expression opening at i (one past its "]"). In
// ECMAScript a "]" right after "[" or "[^" closes it.
size_t bracketEnd(const std::string& p, size_t i) {
    size_t j = i + 1;
    if (j < p.size() && p[j] == '^') ++j;
    while (j < p.size() && p[j] != ']') {
        if (p[j] == '\\') {
            j += 2;
        } else if (p[j] == '[' && j + 1 < p.size() &&
                   (p[j + 1] == ':' || p[j + 1] == '.' || p[j + 1] == '=')) {
            const char close[] = {p[j + 1], ']', '\0'};
            const size_t end = p.find(close, j + 2);
            j = end == std::string::npos ? p.size() : end + 2;
        } else {
            ++j;
        }
    }
    return std::min(j + 1, p.size());
}

// False for a pattern over the nesting bounds or one that does not balance
// (the compiler would refuse that too).
bool estimate(const std::string& p, Estimate& out) {
    std::vector<Frame> stack(1);
    const Cost one{1, 0};
    size_t i = 0;
    while (i < p.size()) {
        Frame& top = stack.back();
        const char c = p[i];
        if (c == '\\') {
            top.next(one);
            i += 2;
        } else if (c == '[') {
            top.next(one);
            i = bracketEnd(p, i);
        } else if (c == '(') {
            Frame inner;
            if (i + 2 < p.size() && p[i + 1] == '?') {
                inner.isLookahead = p[i + 2] == '=' || p[i + 2] == '!';
                i += 3;
            } else {
                out.groups += 1;
                i += 1;
            }
            // Each lookahead inside another multiplies the work by the input length.
            if (inner.isLookahead && top.inLookahead) return false;
            if (stack.size() > static_cast<size_t>(kVktPatternNesting)) return false;
            inner.inLookahead = top.inLookahead || inner.isLookahead;
            top.next(Cost());
            stack.push_back(inner);
        } else if (c == ')') {
            if (stack.size() == 1) return false;
            Cost group = top.done;
            group += top.last;
            group.states += 2;
            if (top.isLookahead) group.lookahead = group.states;
            stack.pop_back();
            stack.back().last = group;
            ++i;
        } else if (c == '|') {
            top.next(Cost{2, 0});
            top.next(Cost());
            ++i;
        } else if (c == '*' || c == '+' || c == '?' || c == '{') {
            double copies = 2;
            if (c == '{' && !readBraces(p, i, copies)) {
                top.next(one);  // a plain character (or an error the compiler reports)
                ++i;
                continue;
            }
            if (c != '{') ++i;
            if (i < p.size() && p[i] == '?') ++i;  // lazy
            top.last.states = top.last.states * (copies + 1) + 2;
            top.last.lookahead *= copies + 1;
        } else {
            top.next(one);
            ++i;
        }
    }
    if (stack.size() != 1) return false;
    out.total = stack.back().done;
    out.total += stack.back().last;
    return true;
}

std::regex_constants::syntax_option_type patternFlags() {
    return std::regex::ECMAScript | std::regex_constants::__polynomial;
}

}  // namespace

bool vktBoundedRegexMatch(const std::string& pattern, const std::string& value) {
    Estimate cost;
    if (!estimate(pattern, cost) || cost.total.states > kMaxStates) return false;
    const double positions = static_cast<double>(value.size()) + 1;
    const double perState = cost.groups + 1;
    const double steps = positions * cost.total.states * perState +
                         positions * positions * cost.total.lookahead * perState;
    if (steps > kMaxSteps) return false;
    try {
        return std::regex_match(value, std::regex(pattern, patternFlags()));
    } catch (const std::regex_error&) {
        return false;
    }
}
