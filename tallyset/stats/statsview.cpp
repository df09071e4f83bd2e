// The terminal's tables and the JSON object of tallyset stats, each written as it is formed.
#include "figures.h"

#include "jsonl.h"

#include <cstdio>
#include <string_view>
#include <utility>

namespace {

std::string number(std::int64_t value) {
    return std::to_string(value);
}

// A text for the terminal: every control character a blank, so that no text of the log moves
// the cursor or talks to the terminal; cut to at most columns characters, with an ellipsis; a
// log's text (isolate) in a UTF-8 terminal isolated, so that no direction of the text turns the
// columns after it.
std::string terminalText(std::string_view text, std::size_t columns, bool ascii, bool isolate) {
    // The text is walked a UTF-8 sequence at a time, and count follows the characters shown while
    // i follows the bytes read; the cut and the padding go by count.
    std::string shown;
    std::size_t count = 0;
    for (std::size_t i = 0; i < text.size();) {
        auto c = static_cast<unsigned char>(text[i]);
        std::size_t n = c < 0x80 ? 1 : c < 0xE0 ? 2 : c < 0xF0 ? 3 : 4;
        // A sequence broken off at the end of the text is clipped to the bytes that are left, so
        // that neither the append nor i passes the end.
        if (i + n > text.size()) n = text.size() - i;
        // The last column goes to the ellipsis only when more text follows it. With columns 5,
        // "abcdefg" becomes four letters and the ellipsis, while "abcde" ends exactly there and is
        // shown whole.
        if (count + 1 == columns && i + n < text.size()) {
            shown += ascii ? "~" : "\xE2\x80\xA6";
            ++count;
            break;
        }
        // Tested before the ASCII case, so that a control of two or three bytes, such as U+0085 or
        // U+2028, becomes one blank and not a question mark; i then steps over all n bytes of it.
        if (controlLength(text, i) > 0)
            shown += ' ';
        else if (ascii && c >= 0x80)
            shown += '?';
        else
            shown.append(text, i, n);
        ++count;
        i += n;
    }
    // Isolated only after the cut, so that the closing marks cannot be cut off. The marks are not
    // in count, and the blanks that pad the column come after them, outside the isolate.
    std::string out;
    if (isolate && !ascii)
        putIsolated(shown, &out);
    else
        out = std::move(shown);
    out.append(columns > count ? columns - count : 0, ' ');
    return out;
}

// Scales count to width cells in steps of an eighth of a cell, the largest count filling them all.
// With count 3, most 8 and width 10 that is 3 * 10 * 8 / 8 = 30 eighths: three full blocks and a
// part of six eighths, or four '#' in ASCII, where a begun cell is rounded up.
std::string bar(std::int64_t count, std::int64_t most, std::size_t width, bool ascii) {
    // Also keeps the division below from a most of zero, as in a table whose counts are all zero.
    if (most <= 0 || width == 0) return "";
    std::int64_t eighths = count * static_cast<std::int64_t>(width) * 8 / most;
    // A count too small for an eighth still shows a sliver, so that it can be told from zero.
    if (count > 0 && eighths == 0) eighths = 1;
    std::string out;
    if (ascii) {
        out.append(static_cast<std::size_t>((eighths + 7) / 8), '#');
        return out;
    }
    static const char* const parts[] = {"",
                                        "\xE2\x96\x8F",
                                        "\xE2\x96\x8E",
                                        "\xE2\x96\x8D",
                                        "\xE2\x96\x8C",
                                        "\xE2\x96\x8B",
                                        "\xE2\x96\x8A",
                                        "\xE2\x96\x89"};
    for (std::int64_t i = 0; i < eighths / 8; ++i)
        out += "\xE2\x96\x88";
    out += parts[eighths % 8];
    return out;
}

// One line of a table. The label is a view and owns nothing, so the text behind it must outlive
// the table's output.
struct Row {
    std::string_view label;
    std::int64_t count;
};

// A table with a bar a row; logText: its labels are texts of the log, isolated.
void putTable(ViewText* view, const char* title, const std::vector<Row>& rows,
              const StatsView* options, std::int64_t error, bool logText) {
    std::string* out = &view->text;
    *out += title;
    if (error > 0) *out += " (estimates: each count may be high by up to " + number(error) + ")";
    *out += '\n';
    // A first pass over the rows finds the widths and the largest count, since the first line
    // written already depends on all of them.
    std::size_t labelWidth = 4;
    std::size_t countWidth = 1;
    std::int64_t most = 0;
    for (const Row& row : rows) {
        std::size_t characters = 0;
        // Counts the bytes that do not continue a UTF-8 sequence, one for each character of
        // well-formed text, to agree with the characters terminalText counts.
        for (unsigned char c : row.label)
            characters += (c & 0xC0) != 0x80;
        if (characters > labelWidth) labelWidth = characters;
        if (number(row.count).size() > countWidth) countWidth = number(row.count).size();
        if (row.count > most) most = row.count;
    }
    // Labels get at most half the line, so that long ones leave room for the count and the bar;
    // terminalText cuts those that are longer.
    std::size_t limit = options->width / 2;
    if (labelWidth > limit) labelWidth = limit;
    // Two blanks of indent, the label, a blank, the count, a blank. The bar takes the rest but one
    // column: at width 80 with labels of 20 and counts of 5, used is 29 and the bar gets 50. It
    // never gets less than 1, even when the line then runs over.
    std::size_t used = 2 + labelWidth + 1 + countWidth + 1;
    std::size_t barWidth = options->width > used + 1 ? options->width - used - 1 : 1;
    if (rows.empty()) *out += "  (none)\n";
    for (const Row& row : rows) {
        std::string count = number(row.count);
        *out +=
            "  " +
            terminalText(row.label, labelWidth, options->asciiText, logText && options->isolates) +
            ' ' + std::string(countWidth - count.size(), ' ') + count + ' ' +
            bar(row.count, most, barWidth, options->ascii) + '\n';
        spillView(view);
    }
    *out += '\n';
}

// The top items by falling count, equal counts in order of their text. The whole tally is sorted
// first; a top of 0 gives no rows.
std::vector<Row> rankedRows(const Tally* tally, std::size_t top) {
    std::vector<Row> rows;
    for (std::size_t i : rankedItems(tally)) {
        if (rows.size() == top) break;
        rows.push_back({tallyText(tally, i), tally->items[i].count});
    }
    return rows;
}

std::string jsonString(std::string_view text) {
    std::string out(text.size() * 6 + 2, '\0');
    char* at = out.data();
    *at++ = '"';
    at = putJsonText(reinterpret_cast<const unsigned char*>(text.data()), text.size(), false, at);
    *at++ = '"';
    out.resize(static_cast<std::size_t>(at - out.data()));
    return out;
}

// The number of texts held, which stops growing at the tally's capacity. Once a text has been
// replaced it is only a lower bound, which the terminal's totals mark with "at least".
std::string distinct(const Tally* tally) {
    return number(static_cast<std::int64_t>(tally->size));
}

// Adds one ranked member to an object already begun: it opens with a comma, so another member must
// stand before it. The name and key are written unescaped and must need no escaping.
void putRanked(ViewText* view, const char* name, const char* key, const Tally* tally,
               std::size_t top) {
    std::string* out = &view->text;
    *out += ",\"";
    *out += name;
    *out += "\":{\"exact\":";
    *out += tallyExact(tally) ? "true" : "false";
    *out += ",\"max_error\":" + number(tallyErrorBound(tally)) + ",\"rows\":[";
    // The comma hangs on this flag and not on the buffer's content, because spillView may have
    // emptied the buffer between two rows.
    bool first = true;
    std::size_t shown = 0;
    for (std::size_t i : rankedItems(tally)) {
        if (shown++ == top) break;
        if (!first) *out += ',';
        first = false;
        *out += "{\"";
        *out += key;
        *out += "\":" + jsonString(tallyText(tally, i)) +
                ",\"count\":" + number(tally->items[i].count) +
                ",\"error\":" + number(tally->items[i].error) + '}';
        spillView(view);
    }
    *out += "]}";
}

} // namespace

// Each table is formed in text and handed to output in pieces through spillView. A failed write
// does not stop the forming; it is kept in text.written, which is the answer.
bool formStatsText(const StatsFigures* figures, const StatsView* view, StatsOut* output) {
    ViewText text{output, {}, true};
    std::string* out = &text.text;
    if (view->only == StatsTable::all) {
        *out += "Totals\n";
        *out += "  entries   " + number(figures->entries) + '\n';
        *out += "  damaged   " + number(figures->damaged) +
                (figures->damaged > 0 ? " (named above)" : "") + '\n';
        if (figures->undated > 0) *out += "  undated   " + number(figures->undated) + '\n';
        *out += "  users     " + std::string(tallyExact(&figures->users) ? "" : "at least ") +
                distinct(&figures->users) + '\n';
        *out += "  stations  " + std::string(tallyExact(&figures->nodes) ? "" : "at least ") +
                distinct(&figures->nodes) + '\n';
        *out += "  first     " + (figures->haveTimes ? figures->first : std::string("-")) + '\n';
        *out += "  last      " + (figures->haveTimes ? figures->last : std::string("-")) + "\n\n";
    }
    if (view->only == StatsTable::all || view->only == StatsTable::day) {
        std::vector<Row> rows;
        // Days stand in the order of their labels, not by count, and the view's top does not limit
        // them.
        for (std::size_t i : orderedItems(&figures->days))
            rows.push_back({tallyText(&figures->days, i), figures->days.items[i].count});
        putTable(&text, "Entries per day", rows, view, tallyErrorBound(&figures->days), false);
    }
    if (view->only == StatsTable::all || view->only == StatsTable::hour) {
        static const char* const labels[24] = {"00", "01", "02", "03", "04", "05", "06", "07",
                                               "08", "09", "10", "11", "12", "13", "14", "15",
                                               "16", "17", "18", "19", "20", "21", "22", "23"};
        std::vector<Row> rows(24);
        for (std::size_t hour = 0; hour < 24; ++hour)
            rows[hour] = {labels[hour], figures->hours[hour]};
        // The hours come from a plain array of 24 counters, not from a tally, so their error is 0;
        // an hour without entries keeps its row.
        putTable(&text, "Entries per hour of the day", rows, view, 0, false);
    }
    if (view->only == StatsTable::all || view->only == StatsTable::user)
        putTable(&text, "Top users", rankedRows(&figures->users, view->top), view,
                 tallyErrorBound(&figures->users), true);
    if (view->only == StatsTable::all || view->only == StatsTable::node)
        putTable(&text, "Top stations", rankedRows(&figures->nodes, view->top), view,
                 tallyErrorBound(&figures->nodes), true);
    if (view->only == StatsTable::all || view->only == StatsTable::message)
        putTable(&text, "Top messages", rankedRows(&figures->messages, view->top), view,
                 tallyErrorBound(&figures->messages), true);
    // There is always a character to take: putTable adds its closing newline after its last
    // spillView, so the buffer is not empty here.
    out->pop_back(); // the blank line after the last table, never handed over yet
    spillView(&text, true);
    return text.written;
}

// Writes all the tables whatever the view's only says; of the view just top is used, for the three
// ranked lists.
bool formStatsJson(const StatsFigures* figures, const StatsView* view, StatsOut* output) {
    ViewText text{output, {}, true};
    std::string* out = &text.text;
    *out = "{\"logs\":[";
    for (std::size_t i = 0; i < figures->logs.size(); ++i)
        *out += (i > 0 ? "," : "") + jsonString(figures->logs[i]);
    *out +=
        "],\"totals\":{\"entries\":" + number(figures->entries) +
        ",\"damaged\":" + number(figures->damaged) + ",\"undated\":" + number(figures->undated) +
        ",\"users\":" + distinct(&figures->users) + ",\"stations\":" + distinct(&figures->nodes) +
        ",\"messages\":" + distinct(&figures->messages) +
        ",\"first\":" + (figures->haveTimes ? jsonString(figures->first) : std::string("null")) +
        ",\"last\":" + (figures->haveTimes ? jsonString(figures->last) : std::string("null")) +
        "},\"days\":{\"exact\":" + (tallyExact(&figures->days) ? "true" : "false") + ",\"rows\":[";
    bool first = true;
    const Tally* days = &figures->days;
    for (std::size_t i : orderedItems(days)) {
        if (!first) *out += ',';
        first = false;
        *out += "{\"day\":" + jsonString(tallyText(days, i)) +
                ",\"count\":" + number(days->items[i].count) + ",\"hours\":[";
        // The hours of the day are read straight from the tally, so the days must have been
        // started with keepHours; the array is null otherwise.
        for (std::size_t h = 0; h < 24; ++h)
            *out += (h > 0 ? "," : "") + number(days->hours[i][h]);
        *out += "]}";
        spillView(&text);
    }
    *out += "]},\"hours\":[";
    for (int h = 0; h < 24; ++h)
        *out += (h > 0 ? "," : "") + number(figures->hours[h]);
    *out += ']';
    putRanked(&text, "users", "login", &figures->users, view->top);
    putRanked(&text, "stations", "node", &figures->nodes, view->top);
    putRanked(&text, "messages", "message", &figures->messages, view->top);
    *out += "}\n";
    // Hands over what is left, however short, since the calls before it hold back anything under a
    // full piece.
    spillView(&text, true);
    return text.written;
}
