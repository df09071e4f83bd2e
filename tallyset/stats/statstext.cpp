// How a text of the log is shown by stats' terminal tables and page: the characters that would
// move or break the line or talk to a terminal, and the isolation of the text's direction.
#include "figures.h"

namespace {

// The isolate characters in UTF-8: LRI, RLI and FSI open an isolate, PDI closes one.
constexpr unsigned char IsolateLead = 0xE2;
constexpr unsigned char IsolateSecond = 0x81;
constexpr unsigned char LriLast = 0xA6;
constexpr unsigned char FsiLast = 0xA8;
constexpr unsigned char PdiLast = 0xA9;
constexpr const char* Fsi = "\xE2\x81\xA8";
constexpr const char* Pdi = "\xE2\x81\xA9";
constexpr const char* Replacement = "\xEF\xBF\xBD";

} // namespace

std::size_t controlLength(std::string_view text, std::size_t at) {
    auto c = static_cast<unsigned char>(text[at]);
    if (c < 0x20 || c == 0x7F) return 1;
    std::size_t left = text.size() - at;
    // C1: U+0080 to U+009F.
    if (c == 0xC2 && left >= 2 && static_cast<unsigned char>(text[at + 1]) < 0xA0) return 2;
    // U+2028 LINE SEPARATOR and U+2029 PARAGRAPH SEPARATOR, which end a line or a paragraph
    // and with it every isolate.
    if (c == 0xE2 && left >= 3 && static_cast<unsigned char>(text[at + 1]) == 0x80 &&
        (static_cast<unsigned char>(text[at + 2]) == 0xA8 ||
         static_cast<unsigned char>(text[at + 2]) == 0xA9))
        return 3;
    return 0;
}

void putIsolated(std::string_view text, std::string* out) {
    out->append(Fsi);
    std::size_t open = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        bool isolate = static_cast<unsigned char>(text[i]) == IsolateLead && i + 2 < text.size() &&
                       static_cast<unsigned char>(text[i + 1]) == IsolateSecond &&
                       static_cast<unsigned char>(text[i + 2]) >= LriLast &&
                       static_cast<unsigned char>(text[i + 2]) <= PdiLast;
        if (!isolate) {
            out->push_back(text[i]);
            continue;
        }
        if (static_cast<unsigned char>(text[i + 2]) <= FsiLast) {
            ++open;
            out->append(text, i, 3);
        } else if (open > 0) {
            --open;
            out->append(Pdi);
        } else {
            // A PDI that closes nothing of the text's own would close the isolate around it.
            out->append(Replacement);
        }
        i += 2;
    }
    for (; open > 0; --open)
        out->append(Pdi);
    out->append(Pdi);
}

void spillView(ViewText* view, bool all) {
    constexpr std::size_t Piece = 16384;
    if (view->text.size() < Piece && !all) return;
    view->written = putStatsOut(view->out, view->text) && view->written;
    view->text.clear();
}
