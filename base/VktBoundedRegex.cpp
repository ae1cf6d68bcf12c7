#include "base/VktBoundedRegex.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <deque>
#include <exception>
#include <limits>
#include <locale>
#include <regex>
#include <vector>

#if !defined(__GLIBCXX__) || _GLIBCXX_RELEASE != 12
#error "the cost model below mirrors the regex compiler and executor of libstdc++ 12"
#endif

namespace {

// The model below is a transcription of libstdc++'s ECMAScript scanner and
// compiler (bits/regex_scanner.tcc, regex_compiler.tcc) that builds the same
// automaton, state for state, without matchers; the costs are then read off
// that automaton the way the non-back-tracking executor (regex_executor.tcc)
// walks it. Whatever the transcription cannot follow is refused.

struct Refused {};

[[noreturn]] void refuse() { throw Refused{}; }

bool isDigit(char c) { return c >= '0' && c <= '9'; }
bool isXDigit(char c) { return isDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

enum class Tok {
    Eof,
    AnyChar,
    OrdChar,
    HexNum,
    Backref,
    SubexprBegin,
    NoGroupBegin,
    LookaheadBegin,
    SubexprEnd,
    BracketBegin,
    BracketNegBegin,
    BracketEnd,
    IntervalBegin,
    IntervalEnd,
    QuotedClass,
    CharClassName,
    CollSymbol,
    EquivClassName,
    Opt,
    Or,
    Closure0,
    Closure1,
    LineBegin,
    LineEnd,
    WordBound,
    Comma,
    DupCount,
    BracketDash,
};

// _Scanner for the ECMAScript grammar in the classic locale. Every case where
// the original throws refuses.
class Scanner {
  public:
    explicit Scanner(const std::string& p) : p_(p) { advance(); }

    Tok token = Tok::Eof;
    char quoted = 0;         // the letter of a quoted class (\d, \D ...)
    std::string digits;      // the digits of a count
    size_t radixDigits = 0;  // digits the compiler converts one by one (counts, \x, \u)

    void advance() {
        if (cur_ == p_.size()) {
            token = Tok::Eof;
            return;
        }
        if (state_ == State::Normal)
            scanNormal();
        else if (state_ == State::Bracket)
            scanBracket();
        else
            scanBrace();
    }

  private:
    enum class State { Normal, Brace, Bracket };

    bool atEnd() const { return cur_ == p_.size(); }

    void scanNormal() {
        const char c = p_[cur_++];
        static const char special[] = "^$\\.*+?()[]{}|";
        // strchr also finds the terminating NUL: a NUL byte is special too and
        // ends up as an ordinary character below.
        if (c != '\0' && std::char_traits<char>::find(special, sizeof special - 1, c) == nullptr) {
            token = Tok::OrdChar;
            return;
        }
        if (c == '\\') {
            if (atEnd()) refuse();
            eatEscape();
            return;
        }
        if (c == '(') {
            if (!atEnd() && p_[cur_] == '?') {
                if (++cur_ == p_.size()) refuse();
                const char k = p_[cur_];
                if (k == ':') {
                    ++cur_;
                    token = Tok::NoGroupBegin;
                } else if (k == '=' || k == '!') {
                    ++cur_;
                    token = Tok::LookaheadBegin;
                } else {
                    refuse();
                }
            } else {
                token = Tok::SubexprBegin;
            }
        } else if (c == ')') {
            token = Tok::SubexprEnd;
        } else if (c == '[') {
            state_ = State::Bracket;
            if (!atEnd() && p_[cur_] == '^') {
                token = Tok::BracketNegBegin;
                ++cur_;
            } else {
                token = Tok::BracketBegin;
            }
        } else if (c == '{') {
            state_ = State::Brace;
            token = Tok::IntervalBegin;
        } else if (c == '\0' || c == ']' || c == '}') {
            token = Tok::OrdChar;
        } else if (c == '^') {
            token = Tok::LineBegin;
        } else if (c == '$') {
            token = Tok::LineEnd;
        } else if (c == '.') {
            token = Tok::AnyChar;
        } else if (c == '*') {
            token = Tok::Closure0;
        } else if (c == '+') {
            token = Tok::Closure1;
        } else if (c == '?') {
            token = Tok::Opt;
        } else {  // '|'
            token = Tok::Or;
        }
    }

    void scanBracket() {
        const char c = p_[cur_++];
        if (c == '-') {
            token = Tok::BracketDash;
        } else if (c == '[') {
            if (atEnd()) refuse();
            const char k = p_[cur_];
            if (k == '.' || k == ':' || k == '=') {
                token = k == '.'   ? Tok::CollSymbol
                        : k == ':' ? Tok::CharClassName
                                   : Tok::EquivClassName;
                ++cur_;
                eatClass(k);
            } else {
                token = Tok::OrdChar;
            }
        } else if (c == ']') {
            token = Tok::BracketEnd;
            state_ = State::Normal;
        } else if (c == '\\') {
            eatEscape();
        } else {
            token = Tok::OrdChar;
        }
    }

    void scanBrace() {
        const char c = p_[cur_++];
        if (isDigit(c)) {
            token = Tok::DupCount;
            digits.assign(1, c);
            while (!atEnd() && isDigit(p_[cur_])) digits += p_[cur_++];
        } else if (c == ',') {
            token = Tok::Comma;
        } else if (c == '}') {
            state_ = State::Normal;
            token = Tok::IntervalEnd;
        } else {
            refuse();
        }
    }

    // _M_eat_escape_ecma: the backslash is behind cur_.
    void eatEscape() {
        if (atEnd()) refuse();
        const char c = p_[cur_++];
        static const char table[] = "0bfnrtv";
        const bool inTable = std::char_traits<char>::find(table, sizeof table - 1, c) != nullptr;
        if (inTable && (c != 'b' || state_ == State::Bracket)) {
            token = Tok::OrdChar;
        } else if (c == 'b' || c == 'B') {
            token = Tok::WordBound;
        } else if (c == 'd' || c == 'D' || c == 's' || c == 'S' || c == 'w' || c == 'W') {
            token = Tok::QuotedClass;
            quoted = c;
        } else if (c == 'c') {
            // Any one character follows, a bracket or a backslash too.
            if (atEnd()) refuse();
            ++cur_;
            token = Tok::OrdChar;
        } else if (c == 'x' || c == 'u') {
            const int n = c == 'x' ? 2 : 4;
            for (int i = 0; i < n; ++i) {
                if (atEnd() || !isXDigit(p_[cur_])) refuse();
                ++cur_;
            }
            radixDigits += n;
            token = Tok::HexNum;
        } else if (isDigit(c)) {
            token = Tok::Backref;
        } else {
            token = Tok::OrdChar;
        }
    }

    // _M_eat_class: up to the closing "x]" of "[x...x]".
    void eatClass(char k) {
        while (!atEnd() && p_[cur_] != k) ++cur_;
        if (atEnd()) refuse();
        ++cur_;
        if (atEnd() || p_[cur_++] != ']') refuse();
    }

    const std::string& p_;
    size_t cur_ = 0;
    State state_ = State::Normal;
};

enum class Op : uint8_t {
    Dummy,
    Alternative,
    Repeat,
    Match,
    SubBegin,
    SubEnd,
    Assertion,
    WordBoundary,
    Lookahead,
    Accept
};

struct State {
    Op op;
    int next = -1;
    int alt = -1;
    float copyCost = 0;    // extra work of copying its matcher (bracket expressions)
    float bodyLength = 0;  // a lookahead: the longest text its body can consume
    bool hasAlt() const { return op == Op::Alternative || op == Op::Repeat || op == Op::Lookahead; }
};

// A piece of the automaton, as _StateSeq, with the longest text it can consume.
struct Seq {
    int start;
    int end;
    double length = 0;
};

constexpr double kInfinite = 1e18;
// libstdc++ throws error_space above this many states.
constexpr size_t kStateLimit = 100000;

// Costs in nanoseconds, set two to four times above what the shapes of
// bench/regex_bench.cpp measure on a quiet machine of this kind, so that a
// busy one stays within the bound too.
constexpr double kNsCompile = 200000;  // a compiler set up, the first time too
constexpr double kNsState = 100;       // creating, keeping and freeing a state
constexpr double kNsCloneState = 600;  // one state copied by _M_clone (map insert, copy)
constexpr double kNsCopyByte = 1;      // a bracket matcher's vectors copied with it
constexpr double kNsDummyStep = 12;    // one step of _M_eliminate_dummy
constexpr double kNsDigit = 1500;      // regex_traits::value: one istringstream
// One of the 256 cache entries of a bracket expression: among others the
// primary collation key of the byte, which is made whether the expression
// has equivalence classes or not.
constexpr double kNsCacheEntry = 300;
constexpr double kNsCacheItem = 3;         // a range or negated class tried for one entry
constexpr double kNsCacheEquiv = 600;      // transform_primary of one entry
constexpr double kNsVisit = 40;            // a state entered by the executor's search
constexpr double kNsWordBoundary = 400;    // \b looks the class "w" up by name, twice
constexpr double kNsFillPerState = 1;      // the visited flags cleared per step
constexpr double kNsResultCopy = 15;       // one sub-match copied with a queued state
constexpr double kNsExecutor = 2000;       // an executor (lookahead call) set up and torn down
constexpr double kNsExecutorPerState = 5;  // its per-state arrays allocated and cleared
// The executor's search recurses once per state it passes without reading a
// character (about 120 bytes of stack each, 630 under AddressSanitizer); a
// lookahead call adds its own executor and frames.
constexpr size_t kLookaheadFrames = 8;
constexpr size_t kMaxRecursion = 6000;

class Model {
  public:
    explicit Model(const std::string& p) : scan_(p) {
        // _Compiler::_Compiler
        Seq r = single(insert(Op::SubBegin));
        Seq body = disjunction();
        if (scan_.token != Tok::Eof) refuse();
        append(r, body);
        append(r, insert(Op::SubEnd));
        append(r, insert(Op::Accept));
        mainLength_ = body.length;
        compileNs_ += static_cast<double>(scan_.radixDigits) * kNsDigit;
    }

    size_t subexpressions() const { return groups_ + 1; }

    // Upper estimate of compiling, in ns (independent of the value).
    double compileNs() const {
        return kNsCompile + compileNs_ + static_cast<double>(nfa_.size()) * kNsState +
               dummySteps() * kNsDummyStep;
    }

    // Upper estimate of regex_match on a value of the given length, in ns,
    // and the deepest recursion of its searches, in states.
    struct Run {
        double ns;
        size_t depth;
    };
    Run run(double length) const {
        const Walk walk(*this, length);
        return Run{walk.total(), walk.depth()};
    }

  private:
    // _M_match_token
    bool match(Tok t) {
        if (scan_.token != t) return false;
        scan_.advance();
        return true;
    }

    int insert(Op op) {
        if (nfa_.size() >= kStateLimit) refuse();
        nfa_.push_back(State{op});
        return static_cast<int>(nfa_.size()) - 1;
    }
    Seq single(int id, double length = 0) const { return Seq{id, id, length}; }
    void append(Seq& s, int id) {
        nfa_[s.end].next = id;
        s.end = id;
    }
    void append(Seq& s, const Seq& t) {
        nfa_[s.end].next = t.start;
        s.end = t.end;
        s.length = std::min(kInfinite, s.length + t.length);
    }

    // _StateSeq::_M_clone, including its way of copying a state twice when two
    // states lead to it before it is taken from the stack.
    Seq clone(const Seq& s) {
        const size_t before = nfa_.size();
        if (map_.size() < before) map_.resize(before, -1);
        std::vector<int> taken;
        std::vector<int> stack{s.start};
        while (!stack.empty()) {
            const int u = stack.back();
            stack.pop_back();
            const State dup = nfa_[u];
            const int id = static_cast<int>(nfa_.size());
            if (nfa_.size() >= kStateLimit) {
                for (int t : taken) map_[t] = -1;
                refuse();
            }
            nfa_.push_back(dup);
            compileNs_ += kNsCloneState + dup.copyCost * kNsCopyByte;
            if (map_[u] < 0) taken.push_back(u);
            map_[u] = id;
            if (dup.hasAlt() && dup.alt >= 0 && map_[dup.alt] < 0) stack.push_back(dup.alt);
            if (u == s.end) continue;
            if (dup.next >= 0 && map_[dup.next] < 0) stack.push_back(dup.next);
        }
        for (int u : taken) {
            State& copy = nfa_[map_[u]];
            if (copy.next >= 0) copy.next = map_[copy.next];
            if (copy.hasAlt() && copy.alt >= 0) copy.alt = map_[copy.alt];
        }
        Seq out{map_[s.start], map_[s.end], s.length};
        for (int u : taken) map_[u] = -1;
        return out;
    }

    // Nesting of groups and lookaheads bounds the compiler's recursion.
    struct Nest {
        explicit Nest(int& depth) : depth_(depth) {
            if (++depth_ > kVktPatternNesting) refuse();
        }
        ~Nest() { --depth_; }
        int& depth_;
    };

    Seq disjunction() {
        Seq alt1 = alternative();
        while (match(Tok::Or)) {
            Seq alt2 = alternative();
            const int end = insert(Op::Dummy);
            append(alt1, end);
            append(alt2, end);
            const int a = insert(Op::Alternative);
            nfa_[a].next = alt2.start;
            nfa_[a].alt = alt1.start;
            alt1 = Seq{a, end, std::max(alt1.length, alt2.length)};
        }
        return alt1;
    }

    // Iterative form of the compiler's recursion: terms in order, then the
    // dummy that ends every alternative.
    Seq alternative() {
        std::vector<Seq> terms;
        Seq t{};
        while (term(t)) terms.push_back(t);
        Seq tail = single(insert(Op::Dummy));
        for (size_t i = terms.size(); i-- > 0;) {
            append(terms[i], tail);
            tail = terms[i];
        }
        return tail;
    }

    bool term(Seq& out) {
        if (assertion(out)) return true;
        if (!atom(out)) return false;
        while (quantifier(out)) {
        }
        return true;
    }

    bool assertion(Seq& out) {
        if (match(Tok::LineBegin) || match(Tok::LineEnd)) {
            out = single(insert(Op::Assertion));
        } else if (match(Tok::WordBound)) {
            out = single(insert(Op::WordBoundary));
        } else if (match(Tok::LookaheadBegin)) {
            Nest nest(depth_);
            Seq body = disjunction();
            if (!match(Tok::SubexprEnd)) refuse();
            append(body, insert(Op::Accept));
            const int la = insert(Op::Lookahead);
            nfa_[la].alt = body.start;
            nfa_[la].bodyLength = static_cast<float>(body.length);
            out = single(la);
        } else {
            return false;
        }
        return true;
    }

    bool quantifier(Seq& e) {
        const auto lazy = [this] { match(Tok::Opt); };
        const double loop = e.length > 0 ? kInfinite : 0;
        if (match(Tok::Closure0)) {
            lazy();
            const int r = insert(Op::Repeat);
            nfa_[r].alt = e.start;
            append(e, r);
            e = Seq{r, r, loop};
        } else if (match(Tok::Closure1)) {
            lazy();
            const int r = insert(Op::Repeat);
            nfa_[r].alt = e.start;
            append(e, r);
            e.length = loop;
        } else if (match(Tok::Opt)) {
            lazy();
            const int end = insert(Op::Dummy);
            const int r = insert(Op::Repeat);
            nfa_[r].alt = e.start;
            append(e, end);
            nfa_[r].next = end;
            e = Seq{r, end, e.length};
        } else if (match(Tok::IntervalBegin)) {
            if (scan_.token != Tok::DupCount) refuse();
            const long low = count();
            scan_.advance();
            bool infinite = false;
            long extra = 0;
            if (match(Tok::Comma)) {
                if (scan_.token == Tok::DupCount) {
                    extra = count() - low;
                    scan_.advance();
                } else {
                    infinite = true;
                }
            }
            if (!match(Tok::IntervalEnd)) refuse();
            lazy();
            const Seq r = e;
            Seq out = single(insert(Op::Dummy));
            for (long i = 0; i < low; ++i) append(out, clone(r));
            if (infinite) {
                Seq tmp = clone(r);
                const int s = insert(Op::Repeat);
                nfa_[s].alt = tmp.start;
                append(tmp, s);
                append(out, single(s));
                out.length = r.length > 0 ? kInfinite : out.length;
            } else {
                if (extra < 0) refuse();
                const int end = insert(Op::Dummy);
                for (long i = 0; i < extra; ++i) {
                    Seq tmp = clone(r);
                    const int a = insert(Op::Repeat);
                    // After the compiler's swap: alt takes one more copy.
                    nfa_[a].next = end;
                    nfa_[a].alt = tmp.start;
                    append(out, Seq{a, tmp.end, r.length});
                }
                append(out, end);
            }
            e = out;
        } else {
            return false;
        }
        return true;
    }

    // _M_cur_int_value(10) of the count; a count the automaton could not hold
    // (the compiler would overflow or run out of states) refuses.
    long count() {
        long v = 0;
        for (char c : scan_.digits) {
            v = v * 10 + (c - '0');
            if (v > static_cast<long>(kStateLimit)) refuse();
        }
        scan_.radixDigits += scan_.digits.size();
        return v;
    }

    bool atom(Seq& out) {
        if (match(Tok::AnyChar) || match(Tok::OrdChar) || match(Tok::HexNum)) {
            out = single(insert(Op::Match), 1);
        } else if (scan_.token == Tok::Backref) {
            refuse();  // polynomial mode refuses them
        } else if (match(Tok::QuotedClass)) {
            out = single(insert(Op::Match), 1);
            addBracketCost(nfa_[out.start], 0, 0, 0);
        } else if (match(Tok::NoGroupBegin)) {
            Nest nest(depth_);
            out = single(insert(Op::Dummy));
            Seq d = disjunction();
            if (!match(Tok::SubexprEnd)) refuse();
            append(out, d);
        } else if (match(Tok::SubexprBegin)) {
            Nest nest(depth_);
            ++groups_;
            out = single(insert(Op::SubBegin));
            Seq d = disjunction();
            if (!match(Tok::SubexprEnd)) refuse();
            append(out, d);
            append(out, insert(Op::SubEnd));
        } else if (match(Tok::BracketNegBegin) || match(Tok::BracketBegin)) {
            out = single(insert(Op::Match), 1);
            bracket(nfa_[out.start]);
        } else {
            return false;
        }
        return true;
    }

    // _M_insert_bracket_matcher and _M_expression_term.
    void bracket(State& st) {
        enum class Last { None, Char, Class } last = Last::None;
        double chars = 0, ranges = 0, negated = 0, equivalences = 0;
        if (match(Tok::OrdChar) || match(Tok::HexNum) || match(Tok::BracketDash)) last = Last::Char;
        while (true) {
            if (match(Tok::BracketEnd)) break;
            if (match(Tok::CollSymbol) || match(Tok::OrdChar) || match(Tok::HexNum)) {
                chars += last == Last::Char;
                last = Last::Char;
            } else if (match(Tok::EquivClassName) || match(Tok::CharClassName)) {
                chars += last == Last::Char;
                last = Last::Class;
                ++equivalences;  // charged as the dearer of the two
            } else if (match(Tok::BracketDash)) {
                if (match(Tok::BracketEnd)) {
                    chars += last == Last::Char;
                    last = Last::Char;
                    break;
                }
                if (last == Last::Class) refuse();
                if (last == Last::Char) {
                    if (!(match(Tok::OrdChar) || match(Tok::HexNum) || match(Tok::BracketDash)))
                        refuse();
                    ++ranges;
                    last = Last::None;
                } else {
                    last = Last::Char;
                }
            } else if (scan_.token == Tok::QuotedClass) {
                const char q = scan_.quoted;
                scan_.advance();
                chars += last == Last::Char;
                last = Last::Class;
                negated += q == 'D' || q == 'S' || q == 'W';
            } else {
                refuse();
            }
        }
        chars += last == Last::Char;
        addBracketCost(st, chars, ranges + negated, equivalences);
    }

    void addBracketCost(State& st, double chars, double items, double equivalences) {
        // _M_ready: sort the characters, then try every one of 256 bytes.
        compileNs_ += chars * 20 +
                      256 * (kNsCacheEntry + items * kNsCacheItem +
                             (equivalences > 0 ? kNsCacheEquiv + equivalences * kNsCacheItem : 0));
        // What a copy of the matcher copies besides the state.
        st.copyCost = static_cast<float>(200 + chars + 2 * items + 64 * equivalences);
    }

    // Steps of _M_eliminate_dummy, at most: from every link, the run of dummies
    // behind it, as long as none was shortened before.
    double dummySteps() const {
        std::vector<double> run(nfa_.size(), -1);
        std::vector<int> path;
        const auto runFrom = [&](int id) -> double {
            // Iterative: runs can be as long as the automaton.
            path.clear();
            double base = 0;
            while (id >= 0 && nfa_[id].op == Op::Dummy) {
                if (run[id] >= 0) {
                    base = run[id];
                    break;
                }
                run[id] = -2;  // on the path: a loop of dummies would never end
                path.push_back(id);
                id = nfa_[id].next;
                if (id >= 0 && run[id] == -2) refuse();
            }
            for (size_t i = path.size(); i-- > 0;) run[path[i]] = ++base;
            return base;
        };
        double steps = 0;
        for (const State& s : nfa_) {
            steps += runFrom(s.next);
            if (s.hasAlt()) steps += runFrom(s.alt);
        }
        return steps;
    }

    // The executor's view: links past dummies, and regions (the main automaton
    // and each lookahead's body), each searched by an executor of its own. A
    // state is entered at most once per step of its executor's search, and
    // only in steps whose position lies between the fewest and the most
    // characters a path from the region's start to it reads.
    class Walk {
      public:
        Walk(const Model& m, double length)
            : m_(m), length_(length), local_(m.nfa_.size(), -1), past_(m.nfa_.size(), -2) {
            // Where each link lands past the dummies (no loop of dummies:
            // the compile estimate has refused those).
            std::vector<int> path;
            for (size_t id = 0; id < m.nfa_.size(); ++id) {
                int at = static_cast<int>(id);
                path.clear();
                while (at >= 0 && past_[static_cast<size_t>(at)] == -2 &&
                       m.nfa_[static_cast<size_t>(at)].op == Op::Dummy) {
                    path.push_back(at);
                    past_[static_cast<size_t>(at)] = -3;
                    at = m.nfa_[static_cast<size_t>(at)].next;
                }
                if (at >= 0 && past_[static_cast<size_t>(at)] == -3) refuse();
                int target = at;
                if (at >= 0 && m.nfa_[static_cast<size_t>(at)].op == Op::Dummy)
                    target = past_[static_cast<size_t>(at)];
                for (int p : path) past_[static_cast<size_t>(p)] = target;
                if (m.nfa_[id].op != Op::Dummy) past_[id] = static_cast<int>(id);
            }
            const double n = static_cast<double>(m.nfa_.size());
            const double steps = std::min(length + 1, m.mainLength_ + 1);
            size_t depth = 0;
            const double work = region(0, depth);
            total_ = kNsExecutor + n * kNsExecutorPerState + steps * n * kNsFillPerState + work;
            depth_ = depth;
        }
        double total() const { return total_; }
        size_t depth() const { return depth_; }

      private:
        int skip(int id) const { return id < 0 ? id : past_[static_cast<size_t>(id)]; }

        // Links the search follows (a lookahead's body is searched apart).
        int successors(int id, int out[2]) const {
            const State& s = m_.nfa_[id];
            int k = 0;
            if (s.op == Op::Alternative || s.op == Op::Repeat) {
                const int a = skip(s.alt);
                if (a >= 0) out[k++] = a;
            }
            const int n = skip(s.next);
            if (n >= 0) out[k++] = n;
            return k;
        }

        // A region's states, numbered locally, with their links.
        struct Graph {
            std::vector<int> nodes;
            std::vector<std::array<int, 2>> links;
            std::vector<uint8_t> degree;
            std::vector<uint8_t> reads;  // 1 for a state that reads a character
            size_t size() const { return nodes.size(); }
        };

        // Work of the whole search of the region from start; the deepest
        // recursion it may take, in states, goes to depth.
        double region(int start, size_t& depth) {
            start = skip(start);
            depth = 0;
            if (start < 0) return 0;
            Graph g;
            g.nodes.push_back(start);
            local_[start] = 0;
            for (size_t i = 0; i < g.nodes.size(); ++i) {
                int succ[2];
                const int k = successors(g.nodes[i], succ);
                std::array<int, 2> out{-1, -1};
                for (int j = 0; j < k; ++j) {
                    if (local_[succ[j]] < 0) {
                        local_[succ[j]] = static_cast<int>(g.nodes.size());
                        g.nodes.push_back(succ[j]);
                    }
                    out[static_cast<size_t>(j)] = local_[succ[j]];
                }
                g.links.push_back(out);
                g.degree.push_back(static_cast<uint8_t>(k));
                g.reads.push_back(m_.nfa_[g.nodes[i]].op == Op::Match ? 1 : 0);
            }
            for (int id : g.nodes) local_[id] = -1;
            const size_t count = g.size();

            // Fewest characters read to reach each state (0-1 breadth first).
            std::vector<double> least(count, kInfinite);
            std::deque<size_t> queue{0};
            least[0] = 0;
            while (!queue.empty()) {
                const size_t u = queue.front();
                queue.pop_front();
                const double w = g.reads[u];
                for (size_t j = 0; j < g.degree[u]; ++j) {
                    const size_t v = static_cast<size_t>(g.links[u][j]);
                    if (least[u] + w >= least[v]) continue;
                    least[v] = least[u] + w;
                    if (w == 0)
                        queue.push_front(v);
                    else
                        queue.push_back(v);
                }
            }

            // Most characters: a component that reads a character inside
            // itself can read any number.
            std::vector<size_t> order, first;
            const std::vector<int> component = components(g, false, order, first);
            const size_t comps = first.size() - 1;
            std::vector<double> most(comps, -1);
            most[static_cast<size_t>(component[0])] = 0;
            for (size_t c = comps; c-- > 0;) {  // topological order
                if (most[c] < 0) continue;
                for (size_t i = first[c]; i < first[c + 1]; ++i) {
                    const size_t u = order[i];
                    for (size_t j = 0; j < g.degree[u] && g.reads[u]; ++j)
                        if (static_cast<size_t>(component[static_cast<size_t>(g.links[u][j])]) == c)
                            most[c] = kInfinite;
                }
                for (size_t i = first[c]; i < first[c + 1]; ++i) {
                    const size_t u = order[i];
                    for (size_t j = 0; j < g.degree[u]; ++j) {
                        const size_t d =
                            static_cast<size_t>(component[static_cast<size_t>(g.links[u][j])]);
                        if (d != c)
                            most[d] = std::max(most[d], std::min(kInfinite, most[c] + g.reads[u]));
                    }
                }
            }

            const double n = static_cast<double>(m_.nfa_.size());
            const double subs = static_cast<double>(m_.subexpressions()) + 3;
            double work = 0;
            std::vector<double> extra(count, 0);  // a lookahead's own search, on top
            for (size_t u = 0; u < count; ++u) {
                const State& s = m_.nfa_[g.nodes[u]];
                const double high = std::min(length_, most[static_cast<size_t>(component[u])]);
                const double visits = least[u] > high ? 0 : high - least[u] + 1;
                double each = kNsVisit;
                if (s.op == Op::Match || s.op == Op::Accept) each += subs * kNsResultCopy;
                if (s.op == Op::WordBoundary) each += kNsWordBoundary;
                if (s.op == Op::Lookahead) {
                    size_t inner = 0;
                    const double body = region(s.alt, inner);
                    const double steps =
                        std::min(length_ + 1, static_cast<double>(s.bodyLength) + 1);
                    each += kNsExecutor + n * kNsExecutorPerState + subs * kNsResultCopy +
                            steps * n * kNsFillPerState + body;
                    extra[u] = static_cast<double>(inner + kLookaheadFrames);
                }
                work += visits * each;
            }

            // Deepest recursion: the search recurses along links that read
            // nothing, entering each state once per step, so along a path
            // of such links; within a loop of them it may pass every state.
            std::vector<size_t> silentOrder, silentFirst;
            const std::vector<int> loop = components(g, true, silentOrder, silentFirst);
            const size_t loops = silentFirst.size() - 1;
            std::vector<double> deepest(loops, 0);
            double depthMax = 0;
            for (size_t c = 0; c < loops; ++c) {  // successors first
                double next = 0;
                double above = 0;
                for (size_t i = silentFirst[c]; i < silentFirst[c + 1]; ++i) {
                    const size_t u = silentOrder[i];
                    above = std::max(above, extra[u]);
                    for (size_t j = 0; j < g.degree[u] && !g.reads[u]; ++j) {
                        const size_t d =
                            static_cast<size_t>(loop[static_cast<size_t>(g.links[u][j])]);
                        if (d != c) next = std::max(next, deepest[d]);
                    }
                }
                deepest[c] = static_cast<double>(silentFirst[c + 1] - silentFirst[c]) +
                             std::max(next, above);
                depthMax = std::max(depthMax, deepest[c]);
            }
            depth = static_cast<size_t>(depthMax);
            return work;
        }

        // Strongly connected components (Tarjan, without recursion) of the
        // region, over the links that read nothing only when silent; numbered
        // so that a link between two leads to a smaller number. order lists
        // the states by component, component c from first[c] to first[c+1].
        static std::vector<int> components(const Graph& g, bool silent, std::vector<size_t>& order,
                                           std::vector<size_t>& first) {
            const size_t count = g.size();
            const auto degree = [&](size_t u) -> size_t {
                return silent && g.reads[u] ? 0 : g.degree[u];
            };
            std::vector<int> index(count, -1), low(count, 0), component(count, -1);
            std::vector<size_t> stack;
            std::vector<std::pair<size_t, size_t>> call;  // state, next link to try
            int counter = 0;
            int found = 0;
            for (size_t root = 0; root < count; ++root) {
                if (index[root] >= 0) continue;
                index[root] = low[root] = counter++;
                stack.push_back(root);
                call.emplace_back(root, 0);
                while (!call.empty()) {
                    const size_t u = call.back().first;
                    size_t& edge = call.back().second;
                    if (edge < degree(u)) {
                        const size_t v = static_cast<size_t>(g.links[u][edge++]);
                        if (index[v] < 0) {
                            index[v] = low[v] = counter++;
                            stack.push_back(v);
                            call.emplace_back(v, 0);
                        } else if (component[v] < 0) {
                            low[u] = std::min(low[u], index[v]);
                        }
                        continue;
                    }
                    if (low[u] == index[u]) {
                        size_t w;
                        do {
                            w = stack.back();
                            stack.pop_back();
                            component[w] = found;
                        } while (w != u);
                        ++found;
                    }
                    call.pop_back();
                    if (!call.empty())
                        low[call.back().first] = std::min(low[call.back().first], low[u]);
                }
            }
            first.assign(static_cast<size_t>(found) + 1, 0);
            for (size_t u = 0; u < count; ++u) ++first[static_cast<size_t>(component[u]) + 1];
            for (size_t c = 0; c < static_cast<size_t>(found); ++c) first[c + 1] += first[c];
            order.assign(count, 0);
            std::vector<size_t> fill(first.begin(), first.end() - 1);
            for (size_t u = 0; u < count; ++u) order[fill[static_cast<size_t>(component[u])]++] = u;
            return component;
        }

        const Model& m_;
        double length_;
        std::vector<int> local_;
        std::vector<int> past_;
        double total_ = 0;
        size_t depth_ = 0;
    };

    Scanner scan_;
    std::vector<State> nfa_;
    std::vector<int> map_;
    size_t groups_ = 0;
    int depth_ = 0;
    double mainLength_ = 0;
    double compileNs_ = 0;
};

}  // namespace

double vktBoundedRegexCost(const std::string& pattern, size_t valueLength) {
    if (pattern.size() > kVktPatternBytes) return -1;
    try {
        const Model model(pattern);
        const double compile = model.compileNs();
        // Past the budget already: the walk below would change nothing.
        if (compile > kVktRegexBudgetMicros * 1e3) return compile / 1e3;
        const Model::Run run = model.run(static_cast<double>(valueLength));
        if (run.depth > kMaxRecursion) return std::numeric_limits<double>::infinity();
        return (compile + run.ns) / 1e3;
    } catch (const Refused&) {
        return -1;
    } catch (const std::exception&) {  // out of memory, or a bound of the library
        return -1;
    }
}

VktRegexVerdict vktBoundedRegexCheck(const std::string& pattern, const std::string& value) {
    const double micros = vktBoundedRegexCost(pattern, value.size());
    if (micros < 0 || micros > kVktRegexBudgetMicros) return VktRegexVerdict::Refused;
    try {
        // The classic locale: the model reads digits and letters as it does.
        std::regex re;
        re.imbue(std::locale::classic());
        re.assign(pattern, std::regex::ECMAScript | std::regex_constants::__polynomial);
        return std::regex_match(value, re) ? VktRegexVerdict::Match : VktRegexVerdict::NoMatch;
    } catch (const std::exception&) {  // not valid, over a bound of its own, out of memory
        return VktRegexVerdict::Refused;
    }
}

bool vktBoundedRegexMatch(const std::string& pattern, const std::string& value) {
    return vktBoundedRegexCheck(pattern, value) == VktRegexVerdict::Match;
}
