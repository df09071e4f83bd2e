// The kit's own extended regular expressions. An expression is parsed into a tree, bounded in
// depth, and compiled into a small program of steps, bounded in size; a match runs every thread
// of the program at once over the text, one character at a time, so that its time grows with
// the text and the program, never exponentially, and it needs no stack beyond a fixed frame.
// Only whether the expression matches is asked, so no submatch is kept. Characters beyond ASCII
// take their case and classes from the system through the seam.
#include "pattern.h"

#include "platform.h"
#include "utf8.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <new>
#include <vector>

namespace {

// A character as the matcher sees it: a code point (or a byte); a byte of text that begins no
// UTF-8 character is StrayByte plus the byte; NoCharacter before the text's start or after its
// end.
constexpr char32_t StrayByte = 0x110000;
constexpr char32_t NoCharacter = 0xFFFFFFFF;
constexpr int Unbounded = -1;
constexpr int MostRepeat = 32767; // as grep takes a count between braces

std::size_t decodeAt(const unsigned char* text, std::size_t left, MatchUnit unit, char32_t* c) {
    unsigned char lead = text[0];
    if (lead < 0x80 || unit == MatchUnit::bytes) {
        *c = lead;
        return 1;
    }
    std::size_t n = utf8SequenceLength(text, left);
    if (n == 0) {
        *c = StrayByte + lead;
        return 1;
    }
    char32_t value = lead & (0xFFu >> (n + 1));
    for (std::size_t i = 1; i < n; ++i)
        value = (value << 6) | (text[i] & 0x3Fu);
    *c = value;
    return n;
}

// The character that ends just before at (at > 0), as decodeAt reads the text from its start.
char32_t characterBefore(const unsigned char* text, std::size_t at, MatchUnit unit) {
    if (unit == MatchUnit::bytes || text[at - 1] < 0x80) return text[at - 1];
    std::size_t start = at - 1;
    while (start > 0 && at - start < 4 && (text[start] & 0xC0) == 0x80)
        --start;
    char32_t c;
    if (decodeAt(text + start, at - start, unit, &c) == at - start) return c;
    return StrayByte + text[at - 1];
}

bool beyondAscii(char32_t c, MatchUnit unit) {
    return c >= 0x80 && unit == MatchUnit::characters && c < StrayByte;
}

char32_t lowerOf(char32_t c, MatchUnit unit) {
    if (c < 0x80) return c >= 'A' && c <= 'Z' ? c + 32 : c;
    return beyondAscii(c, unit) ? platform.lowerCharacter(c) : c;
}

char32_t upperOf(char32_t c, MatchUnit unit) {
    if (c < 0x80) return c >= 'a' && c <= 'z' ? c - 32 : c;
    return beyondAscii(c, unit) ? platform.upperCharacter(c) : c;
}

// The classes of ASCII as the C locale has them; a byte from 0x80 on is in none.
bool asciiIs(OsCharacterClass kind, char32_t c) {
    bool upper = c >= 'A' && c <= 'Z';
    bool lower = c >= 'a' && c <= 'z';
    bool digit = c >= '0' && c <= '9';
    bool cntrl = c < 0x20 || c == 0x7F;
    bool graph = c > 0x20 && c < 0x7F;
    switch (kind) {
    case OsCharacterClass::alnum:
        return upper || lower || digit;
    case OsCharacterClass::alpha:
        return upper || lower;
    case OsCharacterClass::blank:
        return c == ' ' || c == '\t';
    case OsCharacterClass::cntrl:
        return cntrl;
    case OsCharacterClass::digit:
        return digit;
    case OsCharacterClass::graph:
        return graph;
    case OsCharacterClass::lower:
        return lower;
    case OsCharacterClass::print:
        return graph || c == ' ';
    case OsCharacterClass::punct:
        return graph && !upper && !lower && !digit;
    case OsCharacterClass::space:
        return c == ' ' || (c >= '\t' && c <= '\r');
    case OsCharacterClass::upper:
        return upper;
    case OsCharacterClass::xdigit:
        return digit || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
    }
    return false;
}

bool characterIs(OsCharacterClass kind, char32_t c, MatchUnit unit) {
    if (c < 0x80) return asciiIs(kind, c);
    return beyondAscii(c, unit) && platform.characterIs(kind, c);
}

bool isWordCharacter(char32_t c, MatchUnit unit) {
    return c == '_' || (c != NoCharacter && characterIs(OsCharacterClass::alnum, c, unit));
}

constexpr struct {
    const char* name;
    OsCharacterClass kind;
} ClassNames[] = {
    {"alnum", OsCharacterClass::alnum}, {"alpha", OsCharacterClass::alpha},
    {"blank", OsCharacterClass::blank}, {"cntrl", OsCharacterClass::cntrl},
    {"digit", OsCharacterClass::digit}, {"graph", OsCharacterClass::graph},
    {"lower", OsCharacterClass::lower}, {"print", OsCharacterClass::print},
    {"punct", OsCharacterClass::punct}, {"space", OsCharacterClass::space},
    {"upper", OsCharacterClass::upper}, {"xdigit", OsCharacterClass::xdigit},
};

// A bracket expression. The codes below fastLimit (every byte; in characters, ASCII) are
// answered from a table made when the expression is compiled; the rest from the ranges and
// named classes, case and negation applied at each match.
struct CharacterSet {
    std::uint64_t written[4];     // the codes below 256 as written: no case, no negation
    std::vector<char32_t> ranges; // pairs of first and last, from U+0080 on
    unsigned named;               // a bit for each OsCharacterClass
    bool negated;
    std::uint64_t answer[4]; // the answer for each code below fastLimit
};

bool hasBit(const std::uint64_t* bits, char32_t c) {
    return ((bits[c >> 6] >> (c & 63)) & 1) != 0;
}

void setBit(std::uint64_t* bits, char32_t c) {
    bits[c >> 6] |= std::uint64_t{1} << (c & 63);
}

char32_t fastLimit(MatchUnit unit) {
    return unit == MatchUnit::bytes ? 256 : 0x80;
}

bool writtenIn(const CharacterSet& set, char32_t c, MatchUnit unit) {
    if (c < fastLimit(unit)) return hasBit(set.written, c);
    if (!beyondAscii(c, unit)) return false;
    for (std::size_t i = 0; i < set.ranges.size(); i += 2)
        if (c >= set.ranges[i] && c <= set.ranges[i + 1]) return true;
    for (const auto& entry : ClassNames)
        if ((set.named & (1u << static_cast<unsigned>(entry.kind))) != 0 &&
            platform.characterIs(entry.kind, c))
            return true;
    return false;
}

bool setTakes(const CharacterSet& set, char32_t c, MatchUnit unit, bool ignoreCase) {
    if (c < fastLimit(unit)) return hasBit(set.answer, c);
    if (unit == MatchUnit::characters && c >= StrayByte) return false;
    bool in = writtenIn(set, c, unit) || (ignoreCase && (writtenIn(set, lowerOf(c, unit), unit) ||
                                                         writtenIn(set, upperOf(c, unit), unit)));
    return in != set.negated;
}

enum class Op : std::uint8_t {
    character,
    any,
    set,
    split,
    jump,
    lineStart,
    lineEnd,
    wordBoundary,
    notWordBoundary,
    wordStart,
    wordEnd,
    match
};

struct Step {
    Op op;
    char32_t value;     // character: the character (its lower case with -i); set: its number
    std::uint16_t x, y; // split: both ways on; jump: where
};

enum class Kind : std::uint8_t {
    empty,
    character,
    any,
    set,
    assertion,
    concat,
    alternation,
    repeat
};

struct Node {
    Kind kind;
    Op assertion;
    char32_t value;
    int least, most; // repeat
    int height;      // of the tree under it, itself included
    bool hollow;     // compiles to no step at all (nothing, or repetitions of nothing)
    std::vector<int> children;
};

struct Parser {
    const unsigned char* at;
    const unsigned char* end;
    MatchUnit unit;
    bool ignoreCase;
    std::vector<Node> nodes;
    std::vector<CharacterSet> sets;
    const char* error = nullptr;

    int add(Kind kind, char32_t value = 0) {
        Node node{};
        node.kind = kind;
        node.value = value;
        node.height = 1;
        node.hollow = kind == Kind::empty;
        nodes.push_back(node);
        return static_cast<int>(nodes.size() - 1);
    }

    // A node over children, or the child itself when it is the only one.
    int over(Kind kind, std::vector<int>& children) {
        if (children.size() == 1) return children[0];
        if (children.empty()) return add(Kind::empty);
        int node = add(kind);
        int height = 0;
        bool hollow = kind == Kind::concat;
        for (int child : children) {
            height = std::max(height, nodes[static_cast<std::size_t>(child)].height);
            hollow = hollow && nodes[static_cast<std::size_t>(child)].hollow;
        }
        nodes[static_cast<std::size_t>(node)].height = height + 1;
        nodes[static_cast<std::size_t>(node)].hollow = hollow;
        nodes[static_cast<std::size_t>(node)].children.swap(children);
        return checkHeight(node);
    }

    int checkHeight(int node) {
        if (nodes[static_cast<std::size_t>(node)].height > MostExpressionNesting) {
            error = "groups and repetitions nest too deep (more than 500 levels)";
            return -1;
        }
        return node;
    }

    bool take(char c) {
        if (at < end && *at == static_cast<unsigned char>(c)) {
            ++at;
            return true;
        }
        return false;
    }

    // The next character of the expression; false (error set) when it is no UTF-8 character.
    bool character(char32_t* c) {
        std::size_t n = decodeAt(at, static_cast<std::size_t>(end - at), unit, c);
        if (*c >= StrayByte) {
            error = "the expression is not UTF-8 text";
            return false;
        }
        at += n;
        return true;
    }

    int literal(char32_t c) { return add(Kind::character, ignoreCase ? lowerOf(c, unit) : c); }

    int parseAlternation(int depth) {
        std::vector<int> branches;
        for (;;) {
            int branch = parseBranch(depth);
            if (branch < 0) return -1;
            branches.push_back(branch);
            if (!take('|')) break;
        }
        return over(Kind::alternation, branches);
    }

    int parseBranch(int depth) {
        std::vector<int> pieces;
        while (at < end && *at != '|' && !(depth > 0 && *at == ')')) {
            // A repetition with nothing before it repeats nothing, and is passed over as grep
            // passes it over; a brace there is itself.
            if (*at == '*' || *at == '+' || *at == '?') {
                ++at;
                continue;
            }
            int atom = parseAtom(depth);
            if (atom < 0) return -1;
            for (;;) {
                int repeated = parseRepetition(atom);
                if (repeated == -1) return -1;
                if (repeated == -2) break;
                atom = repeated;
            }
            pieces.push_back(atom);
        }
        return over(Kind::concat, pieces);
    }

    // The repetition of node that follows, -2 when none follows, -1 on an error.
    int parseRepetition(int node) {
        if (at >= end) return -2;
        int least = 0, most = Unbounded;
        if (*at == '*') {
            ++at;
        } else if (*at == '+') {
            ++at;
            least = 1;
        } else if (*at == '?') {
            ++at;
            most = 1;
        } else if (*at == '{') {
            const unsigned char* start = at;
            int result = parseInterval(&least, &most);
            if (result < 0) return -1;
            if (result == 0) {
                at = start; // no interval: the brace is itself
                return -2;
            }
        } else {
            return -2;
        }
        int repeat = add(Kind::repeat);
        Node& made = nodes[static_cast<std::size_t>(repeat)];
        made.least = least;
        made.most = most;
        made.children.push_back(node);
        made.height = nodes[static_cast<std::size_t>(node)].height + 1;
        made.hollow = nodes[static_cast<std::size_t>(node)].hollow || most == 0;
        return checkHeight(repeat);
    }

    bool number(int* value) {
        if (at >= end || *at < '0' || *at > '9') return false;
        long n = 0;
        while (at < end && *at >= '0' && *at <= '9') {
            n = n * 10 + (*at++ - '0');
            if (n > MostRepeat) n = MostRepeat + 1;
        }
        *value = static_cast<int>(n);
        return true;
    }

    // {n}, {n,}, {,m} or {n,m}: 1 when taken, 0 when the brace begins none, -1 on an error.
    int parseInterval(int* least, int* most) {
        ++at;
        bool haveLeast = number(least);
        if (!haveLeast) *least = 0;
        if (take(',')) {
            if (!number(most)) *most = Unbounded;
        } else {
            if (!haveLeast) return 0;
            *most = *least;
        }
        if (!take('}')) return 0;
        if (*least > MostRepeat || *most > MostRepeat) {
            error = "a repetition count above 32767";
            return -1;
        }
        if (*most != Unbounded && *least > *most) {
            error = "a repetition whose least count is above its most";
            return -1;
        }
        return 1;
    }

    int parseAtom(int depth) {
        unsigned char c = *at;
        switch (c) {
        case '(': {
            ++at;
            if (depth + 1 > MostExpressionNesting) {
                error = "groups and repetitions nest too deep (more than 500 levels)";
                return -1;
            }
            int inner = parseAlternation(depth + 1);
            if (inner < 0) return -1;
            if (!take(')')) {
                error = "an unmatched (";
                return -1;
            }
            return inner;
        }
        case '.':
            ++at;
            return add(Kind::any);
        case '[':
            ++at;
            return parseBracket();
        case '^':
            ++at;
            return assertion(Op::lineStart);
        case '$':
            ++at;
            return assertion(Op::lineEnd);
        case '\\':
            ++at;
            return parseEscape();
        default: {
            char32_t value;
            if (!character(&value)) return -1;
            return literal(value);
        }
        }
    }

    int assertion(Op op) {
        int node = add(Kind::assertion);
        nodes[static_cast<std::size_t>(node)].assertion = op;
        return node;
    }

    int namedSet(OsCharacterClass kind, bool negated, bool withUnderscore) {
        CharacterSet set{};
        set.negated = negated;
        addNamed(&set, kind);
        if (withUnderscore) setBit(set.written, '_');
        return addSet(set);
    }

    int parseEscape() {
        if (at >= end) {
            error = "a trailing backslash";
            return -1;
        }
        switch (*at) {
        case 'w':
        case 'W':
            return namedSet(OsCharacterClass::alnum, *at++ == 'W', true);
        case 's':
        case 'S':
            return namedSet(OsCharacterClass::space, *at++ == 'S', false);
        case 'b':
            ++at;
            return assertion(Op::wordBoundary);
        case 'B':
            ++at;
            return assertion(Op::notWordBoundary);
        case '<':
            ++at;
            return assertion(Op::wordStart);
        case '>':
            ++at;
            return assertion(Op::wordEnd);
        case '`':
            ++at;
            return assertion(Op::lineStart);
        case '\'':
            ++at;
            return assertion(Op::lineEnd);
        default:
            break;
        }
        if (*at >= '1' && *at <= '9') {
            error = "back-references (\\1 to \\9) are not supported";
            return -1;
        }
        char32_t value;
        if (!character(&value)) return -1;
        return literal(value);
    }

    void addNamed(CharacterSet* set, OsCharacterClass kind) {
        for (char32_t c = 0; c < fastLimit(unit); ++c)
            if (c < 0x80 && asciiIs(kind, c)) setBit(set->written, c);
        set->named |= 1u << static_cast<unsigned>(kind);
    }

    void addRange(CharacterSet* set, char32_t first, char32_t last) {
        char32_t limit = fastLimit(unit);
        for (char32_t c = first; c <= last && c < limit; ++c)
            setBit(set->written, c);
        if (last >= limit) {
            set->ranges.push_back(first < limit ? limit : first);
            set->ranges.push_back(last);
        }
    }

    int addSet(CharacterSet& set) {
        for (char32_t c = 0; c < fastLimit(unit); ++c) {
            bool in =
                writtenIn(set, c, unit) || (ignoreCase && (writtenIn(set, lowerOf(c, unit), unit) ||
                                                           writtenIn(set, upperOf(c, unit), unit)));
            if (in != set.negated) setBit(set.answer, c);
        }
        sets.push_back(set);
        return add(Kind::set, static_cast<char32_t>(sets.size() - 1));
    }

    // After [ within a bracket: a class [:name:], an equivalence class [=c=] or a collating
    // element [.c.]; the character of the last two in *c. 1 a class was added, 2 a character
    // was read, 0 none begins here, -1 an error.
    int bracketTerm(CharacterSet* set, char32_t* c) {
        if (end - at < 2 || at[0] != '[' || (at[1] != ':' && at[1] != '=' && at[1] != '.'))
            return 0;
        unsigned char kind = at[1];
        const unsigned char* start = at + 2;
        const unsigned char* close = start;
        while (close + 1 < end && !(close[0] == kind && close[1] == ']'))
            ++close;
        if (close + 1 >= end) {
            error = "an unmatched [";
            return -1;
        }
        if (kind == ':') {
            std::size_t length = static_cast<std::size_t>(close - start);
            for (const auto& entry : ClassNames)
                if (std::strlen(entry.name) == length &&
                    std::memcmp(entry.name, start, length) == 0) {
                    addNamed(set, entry.kind);
                    at = close + 2;
                    return 1;
                }
            error = "an unknown character class";
            return -1;
        }
        at = start;
        if (at == close || !character(c) || at != close) {
            if (error == nullptr) error = "an unknown collating element";
            return -1;
        }
        at = close + 2;
        return 2;
    }

    int parseBracket() {
        CharacterSet set{};
        set.negated = take('^');
        bool first = true;
        for (;;) {
            if (at >= end) {
                error = "an unmatched [";
                return -1;
            }
            if (*at == ']' && !first) {
                ++at;
                break;
            }
            first = false;
            char32_t low;
            int term = bracketTerm(&set, &low);
            if (term < 0) return -1;
            if (term == 1) continue;
            if (term == 0 && !character(&low)) return -1;
            if (end - at >= 2 && at[0] == '-' && at[1] != ']') {
                ++at;
                char32_t high;
                int last = bracketTerm(&set, &high);
                if (last < 0) return -1;
                if (last == 1) {
                    error = "a range that ends in a class";
                    return -1;
                }
                if (last == 0 && !character(&high)) return -1;
                if (high < low) {
                    error = "a range whose end is below its start";
                    return -1;
                }
                addRange(&set, low, high);
            } else {
                addRange(&set, low, low);
            }
        }
        return addSet(set);
    }
};

} // namespace

struct Expression {
    MatchUnit unit;
    bool ignoreCase;
    bool never; // fixed text longer than any text it could match
    std::vector<Step> steps;
    std::vector<CharacterSet> sets;
    // When no match can be empty: the bytes at which a match can begin, so that a walk with no
    // thread alive leaps to the next of them.
    bool leaps;
    bool starts[256];
};

namespace {

struct Emitter {
    const std::vector<Node>& nodes;
    std::vector<Step>& steps;

    bool push(Step step) {
        if (steps.size() >= MostExpressionSteps) return false;
        steps.push_back(step);
        return true;
    }

    std::uint16_t here() const { return static_cast<std::uint16_t>(steps.size()); }

    bool emit(int index) {
        const Node& node = nodes[static_cast<std::size_t>(index)];
        switch (node.kind) {
        case Kind::empty:
            return true;
        case Kind::character:
            return push({Op::character, node.value, 0, 0});
        case Kind::any:
            return push({Op::any, 0, 0, 0});
        case Kind::set:
            return push({Op::set, node.value, 0, 0});
        case Kind::assertion:
            return push({node.assertion, 0, 0, 0});
        case Kind::concat:
            for (int child : node.children)
                if (!emit(child)) return false;
            return true;
        case Kind::alternation: {
            std::vector<std::uint16_t> jumps;
            for (std::size_t i = 0; i + 1 < node.children.size(); ++i) {
                std::uint16_t split = here();
                if (!push({Op::split, 0, static_cast<std::uint16_t>(split + 1), 0})) return false;
                if (!emit(node.children[i])) return false;
                jumps.push_back(here());
                if (!push({Op::jump, 0, 0, 0})) return false;
                steps[split].y = here();
            }
            if (!emit(node.children.back())) return false;
            for (std::uint16_t jump : jumps)
                steps[jump].x = here();
            return true;
        }
        case Kind::repeat:
            return emitRepeat(node);
        }
        return false;
    }

    bool emitRepeat(const Node& node) {
        // A repetition of what compiles to no step compiles to none: counting it out would take
        // the product of its nested counts in time ("((){32767}){32767}") with no step to stop it.
        if (node.hollow) return true;
        int child = node.children[0];
        for (int i = 0; i < node.least; ++i)
            if (!emit(child)) return false;
        if (node.most == Unbounded) {
            std::uint16_t loop = here();
            if (!push({Op::split, 0, static_cast<std::uint16_t>(loop + 1), 0})) return false;
            if (!emit(child) || !push({Op::jump, 0, loop, 0})) return false;
            steps[loop].y = here();
            return true;
        }
        for (int i = node.least; i < node.most; ++i) {
            std::uint16_t split = here();
            if (!push({Op::split, 0, static_cast<std::uint16_t>(split + 1), 0})) return false;
            if (!emit(child)) return false;
            steps[split].y = here();
        }
        return true;
    }
};

// The threads of a match at one place in the text: the steps they stand at, each once.
struct Threads {
    std::uint16_t* at;
    unsigned char* on;
    std::size_t count;

    void clear() {
        for (std::size_t i = 0; i < count; ++i)
            on[at[i]] = 0;
        count = 0;
    }
};

// Where a thread stands between two characters of the text.
struct Place {
    char32_t before; // NoCharacter at the text's start
    char32_t after;  // NoCharacter at its end
};

bool assertionHolds(Op op, Place place, MatchUnit unit) {
    switch (op) {
    case Op::lineStart:
        return place.before == NoCharacter;
    case Op::lineEnd:
        return place.after == NoCharacter;
    default:
        break;
    }
    bool before = isWordCharacter(place.before, unit);
    bool after = isWordCharacter(place.after, unit);
    switch (op) {
    case Op::wordBoundary:
        return before != after;
    case Op::notWordBoundary:
        return before == after;
    case Op::wordStart:
        return !before && after;
    case Op::wordEnd:
        return before && !after;
    default:
        return false;
    }
}

// Adds the thread at step from, and every step it reaches without taking a character, to the
// threads (stack: room for a step each). true when one of them is the match. With everyHolds,
// each assertion is taken to hold (the steps a match could begin with).
bool addThread(const Expression* expression, Threads* threads, std::uint16_t from, Place place,
               bool everyHolds, std::uint16_t* stack) {
    std::size_t depth = 0;
    auto reach = [&](std::uint16_t step) {
        if (threads->on[step] != 0) return;
        threads->on[step] = 1;
        threads->at[threads->count++] = step;
        stack[depth++] = step;
    };
    reach(from);
    while (depth > 0) {
        std::uint16_t step = stack[--depth];
        const Step& s = expression->steps[step];
        switch (s.op) {
        case Op::match:
            return true;
        case Op::split:
            reach(s.x);
            reach(s.y);
            break;
        case Op::jump:
            reach(s.x);
            break;
        case Op::character:
        case Op::any:
        case Op::set:
            break;
        default:
            if (everyHolds || assertionHolds(s.op, place, expression->unit))
                reach(static_cast<std::uint16_t>(step + 1));
            break;
        }
    }
    return false;
}

bool stepTakes(const Expression* expression, const Step& step, char32_t c, char32_t folded) {
    switch (step.op) {
    case Op::character:
        return folded == step.value;
    case Op::any:
        return expression->unit == MatchUnit::bytes || c < StrayByte;
    case Op::set:
        return setTakes(expression->sets[step.value], c, expression->unit, expression->ignoreCase);
    default:
        return false;
    }
}

void markStart(Expression* expression, char32_t c) {
    if (expression->unit == MatchUnit::bytes || c < 0x80) {
        expression->starts[c] = true;
        return;
    }
    if (c >= StrayByte) { // a byte of fixed text that begins no character is itself
        expression->starts[c - StrayByte] = true;
        return;
    }
    char bytes[4];
    // The lead byte of the character's UTF-8 form.
    if (c < 0x800)
        bytes[0] = static_cast<char>(0xC0 | (c >> 6));
    else if (c < 0x10000)
        bytes[0] = static_cast<char>(0xE0 | (c >> 12));
    else
        bytes[0] = static_cast<char>(0xF0 | (c >> 18));
    expression->starts[static_cast<unsigned char>(bytes[0])] = true;
}

void markEveryLead(Expression* expression) {
    for (int b = 0xC2; b <= 0xF4; ++b)
        expression->starts[b] = true;
}

// The bytes at which a match may begin, from the steps the start reaches; no leaps when a match
// may be empty or begin with any character.
void findStarts(Expression* expression) {
    std::size_t n = expression->steps.size();
    std::vector<std::uint16_t> at(n), stack(n);
    std::vector<unsigned char> on(n, 0);
    Threads threads{at.data(), on.data(), 0};
    expression->leaps = false;
    if (addThread(expression, &threads, 0, {}, true, stack.data())) return;
    bool characters = expression->unit == MatchUnit::characters;
    for (std::size_t i = 0; i < threads.count; ++i) {
        const Step& step = expression->steps[threads.at[i]];
        if (step.op == Op::any) return;
        if (step.op == Op::character) {
            markStart(expression, step.value);
            if (expression->ignoreCase) {
                markStart(expression, upperOf(step.value, expression->unit));
                // Beyond ASCII a letter may fold to one whose form begins otherwise (the
                // Kelvin sign to k).
                if (characters &&
                    lowerOf(step.value, expression->unit) != upperOf(step.value, expression->unit))
                    markEveryLead(expression);
            }
        } else if (step.op == Op::set) {
            const CharacterSet& set = expression->sets[step.value];
            for (char32_t c = 0; c < fastLimit(expression->unit); ++c)
                if (hasBit(set.answer, c)) expression->starts[c] = true;
            if (characters) markEveryLead(expression);
        }
    }
    expression->leaps = true;
}

} // namespace

MatchUnit userMatchUnit() {
    return platform.textIsUtf8() ? MatchUnit::characters : MatchUnit::bytes;
}

Expression* compileExpression(const char* text, std::size_t length, bool literal, bool ignoreCase,
                              MatchUnit unit, char* error, std::size_t size) {
    auto refuse = [&](const char* reason) -> Expression* {
        if (size > 0) {
            std::strncpy(error, reason, size - 1);
            error[size - 1] = '\0';
        }
        return nullptr;
    };
    try {
        auto* expression = new Expression{};
        expression->unit = unit;
        expression->ignoreCase = ignoreCase;
        Parser parser{reinterpret_cast<const unsigned char*>(text),
                      reinterpret_cast<const unsigned char*>(text) + length,
                      unit,
                      ignoreCase,
                      {},
                      {}};
        int root;
        if (literal) {
            // Fixed text is taken as it stands: a byte of it that begins no character matches
            // that byte.
            std::vector<int> characters;
            while (parser.at < parser.end) {
                char32_t c;
                parser.at +=
                    decodeAt(parser.at, static_cast<std::size_t>(parser.end - parser.at), unit, &c);
                characters.push_back(parser.literal(c));
            }
            root = parser.over(Kind::concat, characters);
        } else {
            root = parser.parseAlternation(0);
            if (root >= 0 && parser.at < parser.end) {
                parser.error = "an unmatched )";
                root = -1;
            }
        }
        if (root < 0) {
            delete expression;
            return refuse(parser.error);
        }
        Emitter emitter{parser.nodes, expression->steps};
        if (!emitter.emit(root) || !emitter.push({Op::match, 0, 0, 0})) {
            // A fixed text of more characters than a field holds matches nothing; an
            // expression that large is refused.
            if (!literal) {
                delete expression;
                return refuse("the expression is too large (more than 4096 steps)");
            }
            expression->never = true;
            expression->steps.clear();
            return expression;
        }
        expression->sets.swap(parser.sets);
        findStarts(expression);
        return expression;
    } catch (const std::bad_alloc&) {
        return refuse("memory is short");
    }
}

bool expressionMatches(const Expression* expression, const char* text, std::size_t length) {
    if (expression->never) return false;
    const auto* bytes = reinterpret_cast<const unsigned char*>(text);
    MatchUnit unit = expression->unit;
    bool fold = expression->ignoreCase;
    std::size_t n = expression->steps.size();
    std::uint16_t atA[MostExpressionSteps], atB[MostExpressionSteps], stack[MostExpressionSteps];
    unsigned char onA[MostExpressionSteps], onB[MostExpressionSteps];
    std::memset(onA, 0, n);
    std::memset(onB, 0, n);
    Threads now{atA, onA, 0}, next{atB, onB, 0};

    std::size_t at = 0;
    char32_t before = NoCharacter;
    char32_t c = NoCharacter;
    std::size_t width = at < length ? decodeAt(bytes, length, unit, &c) : 0;
    for (;;) {
        if (now.count == 0 && expression->leaps) {
            std::size_t from = at;
            while (at < length && !expression->starts[bytes[at]])
                ++at;
            if (at == length) return false;
            if (at != from) {
                before = characterBefore(bytes, at, unit);
                width = decodeAt(bytes + at, length - at, unit, &c);
            }
        }
        if (addThread(expression, &now, 0, {before, c}, false, stack)) return true;
        if (at >= length) return false;
        char32_t after = NoCharacter;
        std::size_t afterWidth = 0;
        if (at + width < length)
            afterWidth = decodeAt(bytes + at + width, length - at - width, unit, &after);
        char32_t folded = fold ? lowerOf(c, unit) : c;
        for (std::size_t i = 0; i < now.count; ++i) {
            const Step& step = expression->steps[now.at[i]];
            if (stepTakes(expression, step, c, folded) &&
                addThread(expression, &next, static_cast<std::uint16_t>(now.at[i] + 1), {c, after},
                          false, stack))
                return true;
        }
        now.clear();
        std::swap(now, next);
        at += width;
        before = c;
        c = after;
        width = afterWidth;
    }
}

void freeExpression(Expression* expression) {
    delete expression;
}

bool sameIgnoringCase(const char* a, std::size_t aLength, const char* b, std::size_t bLength,
                      MatchUnit unit) {
    const auto* x = reinterpret_cast<const unsigned char*>(a);
    const auto* y = reinterpret_cast<const unsigned char*>(b);
    std::size_t i = 0, j = 0;
    while (i < aLength && j < bLength) {
        char32_t p, q;
        i += decodeAt(x + i, aLength - i, unit, &p);
        j += decodeAt(y + j, bLength - j, unit, &q);
        if (p != q && lowerOf(p, unit) != lowerOf(q, unit)) return false;
    }
    return i == aLength && j == bLength;
}
