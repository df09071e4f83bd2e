// The terminal's tables and the JSON object of tallyset stats.
#include "stats.h"

#include "jsonl.h"

#include <cstdio>

namespace {

// Renders the gathered figures in two forms, each returned as one string: tables for a terminal
// and a JSON object. formStatsText writes the totals and the tables that view->only selects; its
// putTable first measures all rows, then prints them with the help of terminalText and bar.
// formStatsJson writes its sections in a fixed order whatever view->only says and passes texts
// through jsonString. Both take the days from orderedItems and the ranked tables from rankedItems.
std::string number(std::int64_t value) {
    return std::to_string(value);
}

// A text for the terminal: every control character a blank, so that no text of the log moves
// the cursor or talks to the terminal; cut to at most columns characters, with an ellipsis.
std::string terminalText(const std::string& text, std::size_t columns, bool ascii) {
    std::string out;
    std::size_t shown = 0;
    for (std::size_t i = 0; i < text.size();) {
        auto c = static_cast<unsigned char>(text[i]);
        // The lead byte tells the length of a UTF-8 character. A sequence cut off at the end of
        // the text is shortened to the bytes left, so that nothing past the end is read or
        // skipped.
        std::size_t n = c < 0x80 ? 1 : c < 0xE0 ? 2 : c < 0xF0 ? 3 : 4;
        if (i + n > text.size()) n = text.size() - i;
        // The last column goes to the ellipsis if more than the current character remains: in 5
        // columns abcdef becomes abcd and the ellipsis, while abcde is shown whole.
        if (shown + 1 == columns && i + n < text.size()) {
            out += ascii ? "~" : "\xE2\x80\xA6";
            ++shown;
            break;
        }
        // The second test catches U+0080 to U+009F, control characters that UTF-8 writes as two
        // bytes beginning with 0xC2; the pair becomes one blank.
        if (c < 0x20 || c == 0x7F ||
            (c == 0xC2 && i + 1 < text.size() && static_cast<unsigned char>(text[i + 1]) < 0xA0))
            out += ' ';
        else if (ascii && c >= 0x80)
            out += '?';
        else
            out.append(text, i, n);
        ++shown;
        i += n;
    }
    out.append(columns > shown ? columns - shown : 0, ' ');
    return out;
}

std::string bar(std::int64_t count, std::int64_t most, std::size_t width, bool ascii) {
    if (most <= 0 || width == 0) return "";
    // Lengths are reckoned in eighths of a character. A count of 3 with most 8 and width 10 gives
    // 30 eighths: three full blocks and a part of six eighths, or four # in ASCII, where a part is
    // rounded up. A non-zero count gets at least one eighth so that it stays visible.
    std::int64_t eighths = count * static_cast<std::int64_t>(width) * 8 / most;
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

struct Row {
    std::string label;
    std::int64_t count;
};

void putTable(std::string* out, const char* title, const std::vector<Row>& rows,
              const StatsView* view, std::int64_t error) {
    *out += title;
    if (error > 0) *out += " (estimates: each count may be high by up to " + number(error) + ")";
    *out += '\n';
    std::size_t labelWidth = 4;
    std::size_t countWidth = 1;
    std::int64_t most = 0;
    // The widths must be known before the first row is printed. Bytes of the form 10xxxxxx
    // continue a UTF-8 character and are not counted, so the width is in characters, as
    // terminalText expects.
    for (const Row& row : rows) {
        std::size_t characters = 0;
        for (unsigned char c : row.label)
            characters += (c & 0xC0) != 0x80;
        if (characters > labelWidth) labelWidth = characters;
        if (number(row.count).size() > countWidth) countWidth = number(row.count).size();
        if (row.count > most) most = row.count;
    }
    std::size_t limit = view->width / 2;
    if (labelWidth > limit) labelWidth = limit;
    std::size_t used = 2 + labelWidth + 1 + countWidth + 1;
    // One column is left free at the end of the line. With width 80, a label of 10 and a count of
    // 5, used is 19 and the bar gets 60. The comparison also keeps the unsigned subtraction from
    // wrapping when the view is narrow; the bar then gets 1.
    std::size_t barWidth = view->width > used + 1 ? view->width - used - 1 : 1;
    if (rows.empty()) *out += "  (none)\n";
    for (const Row& row : rows) {
        std::string count = number(row.count);
        *out += "  " + terminalText(row.label, labelWidth, view->ascii) + ' ' +
                std::string(countWidth - count.size(), ' ') + count + ' ' +
                bar(row.count, most, barWidth, view->ascii) + '\n';
    }
    *out += '\n';
}

std::vector<Row> rankedRows(const Tally* tally, std::size_t top) {
    std::vector<Row> rows;
    for (std::size_t i : rankedItems(tally)) {
        if (rows.size() == top) break;
        rows.push_back({tally->items[i].text, tally->items[i].count});
    }
    return rows;
}

std::string jsonString(const std::string& text) {
    // A byte can grow to six characters, as a control character does when written as an escape
    // with four hex digits; the two quotes come on top. putJsonText is not told the buffer's size,
    // so this bound must hold. The resize drops what was not used.
    std::string out(text.size() * 6 + 2, '\0');
    char* at = out.data();
    *at++ = '"';
    at = putJsonText(reinterpret_cast<const unsigned char*>(text.data()), text.size(), false, at);
    *at++ = '"';
    out.resize(static_cast<std::size_t>(at - out.data()));
    return out;
}

// Counts the texts kept, not all those seen: after a replacement it stays at the capacity, which
// is why formStatsText then puts "at least" before it.
std::string distinct(const Tally* tally) {
    return number(static_cast<std::int64_t>(tally->items.size()));
}

// Starts with a comma, so an earlier member must already stand in the object. name and key are
// written unescaped and must be plain literals.
void putRanked(std::string* out, const char* name, const char* key, const Tally* tally,
               std::size_t top) {
    *out += ",\"";
    *out += name;
    *out += "\":{\"exact\":";
    *out += tallyExact(tally) ? "true" : "false";
    *out += ",\"max_error\":" + number(tallyErrorBound(tally)) + ",\"rows\":[";
    bool first = true;
    std::size_t shown = 0;
    for (std::size_t i : rankedItems(tally)) {
        if (shown++ == top) break;
        if (!first) *out += ',';
        first = false;
        *out += "{\"";
        *out += key;
        *out += "\":" + jsonString(tally->items[i].text) +
                ",\"count\":" + number(tally->items[i].count) +
                ",\"error\":" + number(tally->items[i].error) + '}';
    }
    *out += "]}";
}

} // namespace

std::string formStatsText(const StatsFigures* figures, const StatsView* view) {
    std::string out;
    if (view->only == StatsTable::all) {
        out += "Totals\n";
        out += "  entries   " + number(figures->entries) + '\n';
        out += "  damaged   " + number(figures->damaged) +
               (figures->damaged > 0 ? " (named above)" : "") + '\n';
        if (figures->undated > 0) out += "  undated   " + number(figures->undated) + '\n';
        out += "  users     " + std::string(tallyExact(&figures->users) ? "" : "at least ") +
               distinct(&figures->users) + '\n';
        out += "  stations  " + std::string(tallyExact(&figures->nodes) ? "" : "at least ") +
               distinct(&figures->nodes) + '\n';
        out += "  first     " + (figures->haveTimes ? figures->first : std::string("-")) + '\n';
        out += "  last      " + (figures->haveTimes ? figures->last : std::string("-")) + "\n\n";
    }
    if (view->only == StatsTable::all || view->only == StatsTable::day) {
        std::vector<Row> rows;
        for (std::size_t i : orderedItems(&figures->days))
            rows.push_back({figures->days.items[i].text, figures->days.items[i].count});
        putTable(&out, "Entries per day", rows, view, tallyErrorBound(&figures->days));
    }
    if (view->only == StatsTable::all || view->only == StatsTable::hour) {
        std::vector<Row> rows;
        for (int hour = 0; hour < 24; ++hour) {
            char label[3];
            std::snprintf(label, sizeof label, "%02d", hour);
            rows.push_back({label, figures->hours[hour]});
        }
        // figures->hours holds plain counters, not a Tally, so there is no replacement error to
        // report.
        putTable(&out, "Entries per hour of the day", rows, view, 0);
    }
    if (view->only == StatsTable::all || view->only == StatsTable::user)
        putTable(&out, "Top users", rankedRows(&figures->users, view->top), view,
                 tallyErrorBound(&figures->users));
    if (view->only == StatsTable::all || view->only == StatsTable::node)
        putTable(&out, "Top stations", rankedRows(&figures->nodes, view->top), view,
                 tallyErrorBound(&figures->nodes));
    if (view->only == StatsTable::all || view->only == StatsTable::message)
        putTable(&out, "Top messages", rankedRows(&figures->messages, view->top), view,
                 tallyErrorBound(&figures->messages));
    // Needs a non-empty out: with a value of view->only that no branch above handles, pop_back
    // would be undefined, so a new StatsTable value needs its branch here too.
    out.pop_back(); // the blank line after the last table
    return out;
}

std::string formStatsJson(const StatsFigures* figures, const StatsView* view) {
    std::string out = "{\"logs\":[";
    for (std::size_t i = 0; i < figures->logs.size(); ++i)
        out += (i > 0 ? "," : "") + jsonString(figures->logs[i]);
    out +=
        "],\"totals\":{\"entries\":" + number(figures->entries) +
        ",\"damaged\":" + number(figures->damaged) + ",\"undated\":" + number(figures->undated) +
        ",\"users\":" + distinct(&figures->users) + ",\"stations\":" + distinct(&figures->nodes) +
        ",\"messages\":" + distinct(&figures->messages) +
        ",\"first\":" + (figures->haveTimes ? jsonString(figures->first) : std::string("null")) +
        ",\"last\":" + (figures->haveTimes ? jsonString(figures->last) : std::string("null")) +
        "},\"days\":{\"exact\":" + (tallyExact(&figures->days) ? "true" : "false") + ",\"rows\":[";
    bool first = true;
    for (std::size_t i : orderedItems(&figures->days)) {
        if (!first) out += ',';
        first = false;
        out += "{\"day\":" + jsonString(figures->days.items[i].text) +
               ",\"count\":" + number(figures->days.items[i].count) + ",\"hours\":[";
        // i is a place in items, and hours runs beside items, so the same i fits both although the
        // days are visited in sorted order.
        for (std::size_t h = 0; h < 24; ++h)
            out += (h > 0 ? "," : "") + number(figures->days.hours[i][h]);
        out += "]}";
    }
    out += "]},\"hours\":[";
    for (int h = 0; h < 24; ++h)
        out += (h > 0 ? "," : "") + number(figures->hours[h]);
    out += ']';
    putRanked(&out, "users", "login", &figures->users, view->top);
    putRanked(&out, "stations", "node", &figures->nodes, view->top);
    putRanked(&out, "messages", "message", &figures->messages, view->top);
    out += "}\n";
    return out;
}
