// Extended regular expressions for show --grep, as grep -E reads them: one small interface over
// the system's own library, chosen when the kit is built (pattern_regcomp.cpp: the C library's
// regcomp; pattern_stdregex.cpp: the standard library's std::regex in its extended grammar).
#pragma once

#include <cstddef>

struct Expression;

// Compiles text as an extended regular expression, ignoring the case of ASCII letters with
// ignoreCase. The expression, or a null pointer with the library's reason in error (at most
// size - 1 bytes and a NUL) when it is refused or memory is short.
Expression* compileExpression(const char* text, bool ignoreCase, char* error, std::size_t size);

// Whether the expression matches somewhere in the length bytes at text, which are followed by a
// zero byte (so that $ anchors at the last of them). Safe to call from several threads at once.
bool expressionMatches(const Expression* expression, const char* text, std::size_t length);

void freeExpression(Expression* expression);
