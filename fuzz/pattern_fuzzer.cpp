// --grep's expressions from hostile bytes: the first byte chooses the unit and the case, the rest
// up to a NUL is the expression and after it the text. Whatever the bytes, compiling answers an
// expression or a reason and never fails otherwise; a match ends; and fixed text, compiled as
// such, is found in a text that holds it.
#include "pattern.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    MatchUnit unit = (data[0] & 1) != 0 ? MatchUnit::characters : MatchUnit::bytes;
    bool ignoreCase = (data[0] & 2) != 0;
    const char* rest = reinterpret_cast<const char*>(data + 1);
    std::size_t restSize = size - 1;
    const void* split = std::memchr(rest, 0, restSize);
    std::size_t patternSize =
        split == nullptr ? restSize
                         : static_cast<std::size_t>(static_cast<const char*>(split) - rest);
    std::string pattern(rest, patternSize);
    std::string text = split == nullptr
                           ? std::string()
                           : std::string(rest + patternSize + 1, restSize - patternSize - 1);
    char reason[256];
    if (Expression* expression = compileExpression(pattern.data(), pattern.size(), false,
                                                   ignoreCase, unit, reason, sizeof reason)) {
        expressionMatches(expression, text.data(), text.size());
        freeExpression(expression);
    } else if (std::strlen(reason) == 0) {
        std::abort(); // a refusal always says why
    }
    Expression* fixed = compileExpression(pattern.data(), pattern.size(), true, ignoreCase, unit,
                                          reason, sizeof reason);
    if (fixed == nullptr) std::abort();
    std::string holding = "x" + pattern + "x";
    if (!expressionMatches(fixed, holding.data(), holding.size()) && pattern.size() < 4000)
        std::abort();
    freeExpression(fixed);
    return 0;
}
