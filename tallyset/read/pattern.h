// Text matched as the user means it: --grep's extended regular expressions, read as grep -E
// reads them, and the comparison of texts ignoring case that --user makes. One engine of the
// kit's own on every platform, over characters or over bytes as userMatchUnit decides, so that
// a pattern finds the same entries wherever it runs.
//
// Errors at this boundary: compileExpression answers a null pointer with the reason in error;
// nothing here prints or throws.
#pragma once

#include <cstddef>

// What a character is when text is matched: a UTF-8 character (a code point, however many bytes
// it takes), or one byte.
enum class MatchUnit { bytes, characters };

// How text is matched: as characters where the user's settings read text as UTF-8 (a UTF-8
// locale; Windows, whose command line is taken wide), else as bytes, as grep does. The one place
// that decides it.
MatchUnit userMatchUnit();

// How deep groups and repetitions may nest in an expression, and how many steps its compiled
// form may take: an expression beyond either is refused, never left to run out of stack.
constexpr int MostExpressionNesting = 500;
constexpr std::size_t MostExpressionSteps = 4096;

struct Expression;

// Compiles the length bytes at text as an extended regular expression (literal: as fixed text,
// every character itself), in unit, ignoring case with ignoreCase: every letter that has a case
// in characters, A to Z in bytes. The expression, or a null pointer with the reason in error
// (at most size - 1 bytes and a NUL) when it is refused or memory is short.
Expression* compileExpression(const char* text, std::size_t length, bool literal, bool ignoreCase,
                              MatchUnit unit, char* error, std::size_t size);

// Whether the expression matches somewhere in the length bytes at text (in characters they are
// UTF-8; a byte that begins no character matches only itself). Safe to call from several
// threads at once.
bool expressionMatches(const Expression* expression, const char* text, std::size_t length);

void freeExpression(Expression* expression);

// Whether the texts are the same but for case, character by character in unit.
bool sameIgnoringCase(const char* a, std::size_t aLength, const char* b, std::size_t bLength,
                      MatchUnit unit);
