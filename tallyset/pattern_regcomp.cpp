// Extended regular expressions through the C library's regcomp and regexec. A compiled
// expression is not shared between threads: some C libraries lock it for each regexec, so the
// line formers that match at once would wait on one another. Each thread takes a copy of its
// own, by a number that it is given on its first match.
#include "pattern.h"

#include <atomic>
#include <cstdlib>
#include <new>
#include <regex.h>

namespace {

constexpr int Copies = 8;
std::atomic<int> threadsSeen{0};

int copyOfThisThread() {
    thread_local int copy = threadsSeen.fetch_add(1, std::memory_order_relaxed) % Copies;
    return copy;
}

} // namespace

struct Expression {
    regex_t compiled[Copies];
    int count;
};

Expression* compileExpression(const char* text, bool ignoreCase, char* error, std::size_t size) {
    auto* expression = new (std::nothrow) Expression{};
    if (expression == nullptr) {
        if (size > 0) error[0] = '\0';
        return nullptr;
    }
    int flags = REG_EXTENDED | REG_NOSUB | (ignoreCase ? REG_ICASE : 0);
    for (; expression->count < Copies; ++expression->count) {
        int refused = regcomp(&expression->compiled[expression->count], text, flags);
        if (refused != 0) {
            regerror(refused, &expression->compiled[expression->count], error, size);
            freeExpression(expression);
            return nullptr;
        }
    }
    return expression;
}

bool expressionMatches(const Expression* expression, const char* text, std::size_t /*length*/) {
    return regexec(&expression->compiled[copyOfThisThread()], text, 0, nullptr, 0) == 0;
}

void freeExpression(Expression* expression) {
    if (expression == nullptr) return;
    for (int i = 0; i < expression->count; ++i)
        regfree(&expression->compiled[i]);
    delete expression;
}
