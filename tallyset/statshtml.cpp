// The HTML page of tallyset stats: one file that needs nothing else, its charts inline SVG, no
// script; a Content-Security-Policy forbids scripts and every load from elsewhere, and every
// text of the log is escaped, so that a message written to look like markup shows as text.
#include "stats.h"

#include "jsonl.h"

#include <cstdio>
#include <initializer_list>
#include <string_view>

namespace {

// Turns the gathered figures into one HTML page, appended to a single string from the head down to
// the closing tags. formStatsHtml sets the order: the totals, then the charts and tables, whose
// helpers append complete elements to that string. Day figures come through orderedItems and so
// run in text order; users, stations and messages come through ranked, run by count and stop at
// view->top. Labels and table texts pass through escapeMarkup on their way into the page.
std::string number(std::int64_t value) {
    return std::to_string(value);
}

// A log's name as given, as UTF-8: the name itself when it is UTF-8, else read as code page 437.
std::string utf8Name(const std::string& name) {
    // Three bytes of output are allowed for one of input, since a code page 437 byte such as a
    // box-drawing character takes three bytes in UTF-8. putFieldUtf8 returns the end of what it
    // wrote, and the resize cuts off the rest.
    std::string text(3 * name.size() + 3, '\0');
    char* end = putFieldUtf8(reinterpret_cast<const unsigned char*>(name.data()), name.size(),
                             false, text.data());
    text.resize(static_cast<std::size_t>(end - text.data()));
    return text;
}

// Appends the parts to out, one after the other.
void put(std::string* out, std::initializer_list<std::string_view> parts) {
    // The parts are copied at once because callers pass views of temporaries such as number(...),
    // which live until the calling statement ends; a view kept longer would dangle.
    for (std::string_view part : parts)
        out->append(part);
}

// The class names are shared with the code below: l0 to l4 are the levels of putHeatMap, bar the
// rectangles of putBars and putColumns, note the line of putEstimate. Rename them in both places.
constexpr const char* PageStyle =
    "body{font-family:sans-serif;margin:2em;color:#222;background:#fff}"
    "h1{font-size:1.4em}h2{font-size:1.1em;margin-top:2em}"
    "table{border-collapse:collapse}td,th{padding:2px 8px;text-align:left;"
    "border-bottom:1px solid #ddd}td.n{text-align:right}"
    "svg{display:block;margin:0.5em 0}.bar{fill:#3a6ea5}.l0{fill:#eef}.l1{fill:#c6dbef}"
    ".l2{fill:#6baed6}.l3{fill:#2171b5}.l4{fill:#08306b}text{font-size:11px;fill:#222}"
    ".note{color:#a33}";

// A chart of horizontal bars, one a row: the label, the bar, the count.
void putBars(std::string* out, const char* chart,
             const std::vector<std::pair<std::string, std::int64_t>>& rows) {
    // Starting at 1 keeps the division below from being by zero when rows is empty or holds zeros
    // alone.
    std::int64_t most = 1;
    for (const auto& row : rows)
        if (row.second > most) most = row.second;
    const int rowHeight = 16;
    const int labelWidth = 220;
    const int barWidth = 480;
    int height = rowHeight * static_cast<int>(rows.size()) + 4;
    *out += "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"780\" height=\"" + number(height) +
            "\" role=\"img\" aria-label=\"" + chart + "\">";
    int y = 2;
    for (const auto& row : rows) {
        std::string label = escapeMarkup(row.first);
        // The largest count fills the full 480 units. With most 1000, a count of 250 gives 120,
        // while a count of 2 gives 960 / 1000 = 0 and is raised to 1 so that it stays visible.
        std::int64_t width = row.second * barWidth / most;
        if (width < 1 && row.second > 0) width = 1;
        put(out, {"<text x=\"0\" y=\"",
                  number(y + 12),
                  "\">",
                  label,
                  "</text><rect class=\"bar\" data-chart=\"",
                  chart,
                  "\" data-label=\"",
                  label,
                  "\" data-count=\"",
                  number(row.second),
                  "\" x=\"",
                  number(labelWidth),
                  "\" y=\"",
                  number(y),
                  "\" width=\"",
                  number(width),
                  "\" height=\"",
                  number(rowHeight - 3),
                  "\"><title>",
                  label,
                  ": ",
                  number(row.second),
                  "</title></rect><text x=\"",
                  number(labelWidth + width + 4),
                  "\" y=\"",
                  number(y + 12),
                  "\">",
                  number(row.second),
                  "</text>"});
        y += rowHeight;
    }
    *out += "</svg>";
}

// A chart of columns, one a day, oldest first, the first and the last day named below.
void putColumns(std::string* out, const char* chart,
                const std::vector<std::pair<std::string, std::int64_t>>& rows) {
    std::int64_t most = 1;
    for (const auto& row : rows)
        if (row.second > most) most = row.second;
    // Up to 200 days take 3 units each, 201 to 400 take 2, more take 1. A column is drawn one unit
    // narrower than its step to leave a gap, except at step 1.
    const int step = rows.size() > 400 ? 1 : rows.size() > 200 ? 2 : 3;
    const int top = 14;
    const int height = 120;
    int width = step * static_cast<int>(rows.size()) + 60;
    if (width < 300) width = 300;
    *out += "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"" + number(width) + "\" height=\"" +
            number(top + height + 16) + "\" role=\"img\" aria-label=\"" + chart +
            "\"><text x=\"0\" y=\"10\">most " + number(most) + " a day</text>";
    int x = 0;
    for (const auto& row : rows) {
        std::string label = escapeMarkup(row.first);
        // SVG's y grows downwards, so a column starts at top + height - tall to stand on the
        // common base line. With most 50, a count of 10 is 24 tall and starts at 110.
        std::int64_t tall = row.second * height / most;
        if (tall < 1 && row.second > 0) tall = 1;
        put(out, {"<rect class=\"bar\" data-chart=\"", chart, "\" data-label=\"", label,
                  "\" data-count=\"", number(row.second), "\" x=\"", number(x), "\" y=\"",
                  number(top + height - tall), "\" width=\"", number(step > 1 ? step - 1 : 1),
                  "\" height=\"", number(tall), "\"><title>", label, ": ", number(row.second),
                  "</title></rect>"});
        x += step;
    }
    // After the loop x is the right end of the last step, where the last day's name ends. The
    // check is needed because front and back of an empty vector are undefined.
    if (!rows.empty())
        *out += "<text x=\"0\" y=\"" + number(top + height + 13) + "\">" +
                escapeMarkup(rows.front().first) + "</text><text x=\"" + number(x) + "\" y=\"" +
                number(top + height + 13) + "\" text-anchor=\"end\">" +
                escapeMarkup(rows.back().first) + "</text>";
    *out += "</svg>";
}

// The day-by-hour heat map: a column a day, a row an hour, five shades drawn as one path each.
void putHeatMap(std::string* out, const StatsFigures* figures) {
    // These are places in items, which also index days.hours, so the days tally must have been
    // started with keepHours.
    std::vector<std::size_t> days = orderedItems(&figures->days);
    std::int64_t most = 1;
    for (std::size_t d : days)
        for (std::int64_t c : figures->days.hours[d])
            if (c > most) most = c;
    const int cell = days.size() > 200 ? 2 : 3;
    const int left = 24;
    int width = left + cell * static_cast<int>(days.size()) + 4;
    std::string paths[5];
    for (std::size_t column = 0; column < days.size(); ++column)
        for (int hour = 0; hour < 24; ++hour) {
            std::int64_t c = figures->days.hours[days[column]][static_cast<std::size_t>(hour)];
            // Zero has a shade of its own; other counts fall into four equal bands up to most. The
            // - 1 keeps a band's upper limit inside it: with most 100, 25 gives 1 + 99 / 100 = 1,
            // 26 gives 1 + 103 / 100 = 2, and 100 gives 1 + 399 / 100 = 4.
            int level = c == 0 ? 0 : static_cast<int>(1 + (c * 4 - 1) / most);
            if (level > 4) level = 4;
            // Adds one closed rectangle to the path of its shade, so the map needs at most five
            // path elements however many days there are. With cell 3, column 2 and hour 5 give M30
            // 50h3v10h-3z.
            put(&paths[level],
                {"M", number(left + std::int64_t{cell} * static_cast<std::int64_t>(column)), " ",
                 number(std::int64_t{hour} * 10), "h", number(cell), "v10h-", number(cell), "z"});
        }
    *out += "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"" + number(width) +
            "\" height=\"250\" role=\"img\" aria-label=\"entries by day and hour\">";
    for (int hour = 0; hour < 24; hour += 6)
        *out += "<text x=\"0\" y=\"" + number(std::int64_t{hour} * 10 + 9) + "\">" + number(hour) +
                "h</text>";
    for (int level = 0; level < 5; ++level)
        if (!paths[level].empty())
            *out += "<path class=\"l" + number(level) + "\" d=\"" + paths[level] + "\"/>";
    if (!days.empty())
        *out += "<text x=\"" + number(left) + "\" y=\"252\">" +
                escapeMarkup(figures->days.items[days.front()].text) + " to " +
                escapeMarkup(figures->days.items[days.back()].text) + "</text>";
    *out += "</svg>";
}

void putTable(std::string* out, const char* id, const char* what,
              const std::vector<std::pair<std::string, std::int64_t>>& rows) {
    *out += "<table id=\"";
    *out += id;
    *out += "\"><tr><th>";
    *out += what;
    *out += "</th><th>entries</th></tr>";
    for (const auto& row : rows)
        *out += "<tr><td>" + escapeMarkup(row.first) + "</td><td class=\"n\">" +
                number(row.second) + "</td></tr>";
    *out += "</table>";
}

// Copies the first top entries of rankedItems, or fewer when the tally holds fewer. Equal counts
// come in the byte order of their texts, so the same tally gives the same rows.
std::vector<std::pair<std::string, std::int64_t>> ranked(const Tally* tally, std::size_t top) {
    std::vector<std::pair<std::string, std::int64_t>> rows;
    for (std::size_t i : rankedItems(tally)) {
        if (rows.size() == top) break;
        rows.emplace_back(tally->items[i].text, tally->items[i].count);
    }
    return rows;
}

// Called just before a chart or table so that the note stands above it; appends nothing while the
// tally is exact.
void putEstimate(std::string* out, const Tally* tally) {
    if (tallyExact(tally)) return;
    *out += "<p class=\"note\">More distinct values than are counted exactly: these counts are "
            "estimates, each high by up to " +
            number(tallyErrorBound(tally)) + ".</p>";
}

} // namespace

// Works in a single pass, so the ampersands it writes are not escaped again; a text must not be
// passed through twice. Both kinds of quotes are replaced because the result also goes into
// attribute values.
std::string escapeMarkup(const std::string& text) {
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        switch (c) {
        case '<':
            out += "&lt;";
            break;
        case '>':
            out += "&gt;";
            break;
        case '&':
            out += "&amp;";
            break;
        case '"':
            out += "&quot;";
            break;
        case '\'':
            out += "&#39;";
            break;
        default:
            // The cast matters where char is signed: without it, the bytes of UTF-8 characters
            // beyond ASCII would be negative, compare below 0x20 and be replaced. Control
            // characters, line breaks included, become U+FFFD; a tab stays.
            if ((static_cast<unsigned char>(c) < 0x20 && c != '\t') || c == 0x7F)
                out += "\xEF\xBF\xBD";
            else
                out += c;
        }
    }
    return out;
}

std::string formStatsHtml(const StatsFigures* figures, const StatsView* view) {
    std::string logs;
    for (std::size_t i = 0; i < figures->logs.size(); ++i)
        logs += (i > 0 ? ", " : "") + utf8Name(figures->logs[i]);
    std::string period = figures->haveTimes ? figures->first + " to " + figures->last : "no dates";
    std::string title = escapeMarkup("Activity of " + logs + ", " + period);
    // The policy stands before the style element because a policy in a meta element does not cover
    // what precedes it. It needs 'unsafe-inline' for styles, or the browser would ignore the
    // page's own style sheet.
    std::string out =
        "<!DOCTYPE html>\n<html lang=\"en\"><head><meta charset=\"utf-8\">"
        "<meta http-equiv=\"Content-Security-Policy\" content=\"default-src 'none'; "
        "style-src 'unsafe-inline'; img-src data:; script-src 'none'; base-uri 'none'; "
        "form-action 'none'\">"
        "<meta name=\"viewport\" content=\"width=device-width\"><title>" +
        title + "</title><style>" + PageStyle + "</style></head><body><h1>" + title + "</h1>";
    out += "<table id=\"totals\">";
    auto total = [&out](const char* name, const std::string& value) {
        out += "<tr><th>";
        out += name;
        out += "</th><td class=\"n\" data-total=\"";
        out += name;
        out += "\">" + value + "</td></tr>";
    };
    total("entries", number(figures->entries));
    total("damaged", number(figures->damaged));
    if (figures->undated > 0) total("undated", number(figures->undated));
    total("users", number(static_cast<std::int64_t>(figures->users.items.size())));
    total("stations", number(static_cast<std::int64_t>(figures->nodes.items.size())));
    total("first", figures->haveTimes ? figures->first : "-");
    total("last", figures->haveTimes ? figures->last : "-");
    out += "</table>";
    // Built once in day order and used twice, for the columns here and for the table at the end.
    std::vector<std::pair<std::string, std::int64_t>> days;
    for (std::size_t i : orderedItems(&figures->days))
        days.emplace_back(figures->days.items[i].text, figures->days.items[i].count);
    out += "<h2>Entries per day</h2>";
    putEstimate(&out, &figures->days);
    putColumns(&out, "days", days);
    out += "<h2>Entries by day and hour</h2>";
    putHeatMap(&out, figures);
    std::vector<std::pair<std::string, std::int64_t>> hours;
    for (int h = 0; h < 24; ++h) {
        char label[3];
        std::snprintf(label, sizeof label, "%02d", h);
        hours.emplace_back(label, figures->hours[h]);
    }
    out += "<h2>Entries per hour of the day</h2>";
    putBars(&out, "hours", hours);
    out += "<h2>Top users</h2>";
    putEstimate(&out, &figures->users);
    putBars(&out, "users", ranked(&figures->users, view->top));
    out += "<h2>Top stations</h2>";
    putEstimate(&out, &figures->nodes);
    putBars(&out, "stations", ranked(&figures->nodes, view->top));
    out += "<h2>Top messages</h2>";
    putEstimate(&out, &figures->messages);
    putTable(&out, "messages", "message", ranked(&figures->messages, view->top));
    out += "<h2>Entries per day, as a table</h2>";
    putTable(&out, "days", "day", days);
    out += "</body></html>\n";
    return out;
}
