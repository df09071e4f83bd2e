// Extended regular expressions through the standard library's std::regex, for systems whose C
// library has no regcomp. Its extended grammar is the one of grep -E (ECMAScript is not). The
// library reports a refused expression by an exception, which is caught here and never leaves.
#include "pattern.h"

#include <cstring>
#include <new>
#include <regex>

struct Expression {
    std::regex compiled;
};

Expression* compileExpression(const char* text, bool ignoreCase, char* error, std::size_t size) {
    auto flags = std::regex::extended | std::regex::nosubs;
    if (ignoreCase) flags |= std::regex::icase;
    try {
        return new Expression{std::regex(text, flags)};
    } catch (const std::exception& refused) {
        if (size > 0) {
            std::strncpy(error, refused.what(), size - 1);
            error[size - 1] = '\0';
        }
        return nullptr;
    }
}

bool expressionMatches(const Expression* expression, const char* text, std::size_t length) {
    try {
        return std::regex_search(text, text + length, expression->compiled);
    } catch (const std::exception&) {
        return false; // an expression too complex for the library matches nothing
    }
}

void freeExpression(Expression* expression) {
    delete expression;
}
