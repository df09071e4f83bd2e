// The HTML page of tallyset stats: one file that needs nothing else, its charts inline SVG, no
// script; a Content-Security-Policy forbids scripts and every load from elsewhere, and every
// text of the log is escaped, so that a message written to look like markup shows as text, and
// isolated, so that its direction never turns the page's own text after it. The page is written
// as it is formed, a few KiB at a time.
#include "figures.h"

#include "fieldtext.h"
#include "jsonl.h"

#include <cstdio>
#include <initializer_list>
#include <string_view>

namespace {

std::string number(std::int64_t value) {
    return std::to_string(value);
}

// A log's name as given, as UTF-8: the name itself when it is UTF-8, else read as code page 437.
std::string utf8Name(const std::string& name) {
    std::string text(3 * name.size() + 3, '\0');
    char* end = putFieldUtf8(reinterpret_cast<const unsigned char*>(name.data()), name.size(),
                             false, text.data());
    text.resize(static_cast<std::size_t>(end - text.data()));
    return text;
}

// Appends the parts to out, one after the other.
void put(std::string* out, std::initializer_list<std::string_view> parts) {
    for (std::string_view part : parts)
        out->append(part);
}

// A text of the log as an element's text: escaped, then isolated.
std::string shownText(std::string_view text) {
    std::string out;
    putIsolated(escapeMarkup(text), &out);
    return out;
}

using Rows = std::vector<std::pair<std::string, std::int64_t>>;

constexpr const char* PageStyle =
    "body{font-family:sans-serif;margin:2em;color:#222;background:#fff}"
    "h1{font-size:1.4em}h2{font-size:1.1em;margin-top:2em}"
    "table{border-collapse:collapse}td,th{padding:2px 8px;text-align:left;"
    "border-bottom:1px solid #ddd}td.n{text-align:right}"
    "svg{display:block;margin:0.5em 0}.bar{fill:#3a6ea5}.l0{fill:#eef}.l1{fill:#c6dbef}"
    ".l2{fill:#6baed6}.l3{fill:#2171b5}.l4{fill:#08306b}text{font-size:11px;fill:#222}"
    ".note{color:#a33}";

// A chart of horizontal bars, one a row: the label, the bar, the count.
void putBars(ViewText* page, const char* chart, const Rows& rows) {
    std::int64_t most = 1;
    for (const auto& row : rows)
        if (row.second > most) most = row.second;
    const int rowHeight = 16;
    const int labelWidth = 220;
    const int barWidth = 480;
    int height = rowHeight * static_cast<int>(rows.size()) + 4;
    std::string* out = &page->text;
    *out += "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"780\" height=\"" + number(height) +
            "\" role=\"img\" aria-label=\"" + chart + "\">";
    int y = 2;
    for (const auto& row : rows) {
        std::string label = escapeMarkup(row.first);
        std::string shown = shownText(row.first);
        std::int64_t width = row.second * barWidth / most;
        if (width < 1 && row.second > 0) width = 1;
        put(out, {"<text x=\"0\" y=\"",
                  number(y + 12),
                  "\">",
                  shown,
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
                  shown,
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
        spillView(page);
    }
    *out += "</svg>";
}

// A chart of columns, one a day (the items of days in order), oldest first, the first and the
// last day named below.
void putColumns(ViewText* page, const char* chart, const Tally* tally,
                const std::vector<std::size_t>& days) {
    std::int64_t most = 1;
    for (std::size_t d : days)
        if (tally->items[d].count > most) most = tally->items[d].count;
    const int step = days.size() > 400 ? 1 : days.size() > 200 ? 2 : 3;
    const int top = 14;
    const int height = 120;
    int width = step * static_cast<int>(days.size()) + 60;
    if (width < 300) width = 300;
    std::string* out = &page->text;
    *out += "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"" + number(width) + "\" height=\"" +
            number(top + height + 16) + "\" role=\"img\" aria-label=\"" + chart +
            "\"><text x=\"0\" y=\"10\">most " + number(most) + " a day</text>";
    int x = 0;
    for (std::size_t d : days) {
        std::string label = escapeMarkup(tallyText(tally, d));
        std::int64_t count = tally->items[d].count;
        std::int64_t tall = count * height / most;
        if (tall < 1 && count > 0) tall = 1;
        put(out, {"<rect class=\"bar\" data-chart=\"", chart, "\" data-label=\"", label,
                  "\" data-count=\"", number(count), "\" x=\"", number(x), "\" y=\"",
                  number(top + height - tall), "\" width=\"", number(step > 1 ? step - 1 : 1),
                  "\" height=\"", number(tall), "\"><title>", label, ": ", number(count),
                  "</title></rect>"});
        x += step;
        spillView(page);
    }
    if (!days.empty())
        *out += "<text x=\"0\" y=\"" + number(top + height + 13) + "\">" +
                escapeMarkup(tallyText(tally, days.front())) + "</text><text x=\"" + number(x) +
                "\" y=\"" + number(top + height + 13) + "\" text-anchor=\"end\">" +
                escapeMarkup(tallyText(tally, days.back())) + "</text>";
    *out += "</svg>";
}

// The shade of a cell of the heat map: 0 for none, 1 to 4 by the count's share of the most.
int shadeOf(std::int64_t count, std::int64_t most) {
    if (count == 0) return 0;
    int level = static_cast<int>(1 + (count * 4 - 1) / most);
    return level > 4 ? 4 : level;
}

// The day-by-hour heat map: a column a day (the items of days, in order), a row an hour, five
// shades drawn as one path each; each path is written as it is formed, one pass over the cells a
// shade.
void putHeatMap(ViewText* page, const Tally* tally, const std::vector<std::size_t>& days) {
    std::int64_t most = 1;
    for (std::size_t d : days)
        for (std::int64_t c : tally->hours[d])
            if (c > most) most = c;
    const int cell = days.size() > 200 ? 2 : 3;
    const int left = 24;
    int width = left + cell * static_cast<int>(days.size()) + 4;
    std::string* out = &page->text;
    *out += "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"" + number(width) +
            "\" height=\"250\" role=\"img\" aria-label=\"entries by day and hour\">";
    for (int hour = 0; hour < 24; hour += 6)
        *out += "<text x=\"0\" y=\"" + number(std::int64_t{hour} * 10 + 9) + "\">" + number(hour) +
                "h</text>";
    for (int level = 0; level < 5; ++level) {
        bool begun = false;
        for (std::size_t column = 0; column < days.size(); ++column) {
            for (int hour = 0; hour < 24; ++hour) {
                std::int64_t c = tally->hours[days[column]][hour];
                if (shadeOf(c, most) != level) continue;
                if (!begun) *out += "<path class=\"l" + number(level) + "\" d=\"";
                begun = true;
                put(out,
                    {"M", number(left + std::int64_t{cell} * static_cast<std::int64_t>(column)),
                     " ", number(std::int64_t{hour} * 10), "h", number(cell), "v10h-", number(cell),
                     "z"});
            }
            spillView(page);
        }
        if (begun) *out += "\"/>";
    }
    if (!days.empty())
        *out += "<text x=\"" + number(left) + "\" y=\"252\">" +
                escapeMarkup(tallyText(tally, days.front())) + " to " +
                escapeMarkup(tallyText(tally, days.back())) + "</text>";
    *out += "</svg>";
}

// A table of the texts of rows (a tally's items) and their counts.
void putTable(ViewText* page, const char* id, const char* what, const Tally* tally,
              const std::vector<std::size_t>& rows, bool logText) {
    std::string* out = &page->text;
    *out += "<table id=\"";
    *out += id;
    *out += "\"><tr><th>";
    *out += what;
    *out += "</th><th>entries</th></tr>";
    for (std::size_t i : rows) {
        std::string_view text = tallyText(tally, i);
        *out += "<tr><td>" + (logText ? shownText(text) : escapeMarkup(text)) +
                "</td><td class=\"n\">" + number(tally->items[i].count) + "</td></tr>";
        spillView(page);
    }
    *out += "</table>";
}

// The top rows of a tally, its texts and counts.
Rows ranked(const Tally* tally, std::size_t top) {
    Rows rows;
    for (std::size_t i : rankedItems(tally)) {
        if (rows.size() == top) break;
        rows.emplace_back(tallyText(tally, i), tally->items[i].count);
    }
    return rows;
}

std::vector<std::size_t> topItems(const Tally* tally, std::size_t top) {
    std::vector<std::size_t> order = rankedItems(tally);
    if (order.size() > top) order.resize(top);
    return order;
}

void putEstimate(ViewText* page, const Tally* tally) {
    if (tallyExact(tally)) return;
    page->text +=
        "<p class=\"note\">More distinct values than are counted exactly: these counts are "
        "estimates, each high by up to " +
        number(tallyErrorBound(tally)) + ".</p>";
}

} // namespace

std::string escapeMarkup(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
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
        case '\t':
            out += c;
            break;
        default:
            if (std::size_t control = controlLength(text, i); control > 0) {
                out += "\xEF\xBF\xBD";
                i += control - 1;
            } else {
                out += c;
            }
        }
    }
    return out;
}

bool formStatsHtml(const StatsFigures* figures, const StatsView* view, StatsOut* out) {
    ViewText page{out, {}, true};
    std::string shownLogs;
    for (std::size_t i = 0; i < figures->logs.size(); ++i) {
        if (i > 0) shownLogs += ", ";
        shownLogs += shownText(utf8Name(figures->logs[i]));
    }
    std::string period = figures->haveTimes ? figures->first + " to " + figures->last : "no dates";
    std::string title = "Activity of " + shownLogs + ", " + escapeMarkup(period);
    page.text = "<!DOCTYPE html>\n<html lang=\"en\"><head><meta charset=\"utf-8\">"
                "<meta http-equiv=\"Content-Security-Policy\" content=\"default-src 'none'; "
                "style-src 'unsafe-inline'; img-src data:; script-src 'none'; base-uri 'none'; "
                "form-action 'none'\">"
                "<meta name=\"viewport\" content=\"width=device-width\"><title>" +
                title + "</title><style>" + PageStyle + "</style></head><body><h1>" + title +
                "</h1>";
    std::string* text = &page.text;
    *text += "<table id=\"totals\">";
    auto total = [text](const char* name, const std::string& value) {
        *text += "<tr><th>";
        *text += name;
        *text += "</th><td class=\"n\" data-total=\"";
        *text += name;
        *text += "\">" + value + "</td></tr>";
    };
    total("entries", number(figures->entries));
    total("damaged", number(figures->damaged));
    if (figures->undated > 0) total("undated", number(figures->undated));
    total("users", number(static_cast<std::int64_t>(figures->users.size)));
    total("stations", number(static_cast<std::int64_t>(figures->nodes.size)));
    total("first", figures->haveTimes ? figures->first : "-");
    total("last", figures->haveTimes ? figures->last : "-");
    *text += "</table>";
    std::vector<std::size_t> days = orderedItems(&figures->days);
    *text += "<h2>Entries per day</h2>";
    putEstimate(&page, &figures->days);
    putColumns(&page, "days", &figures->days, days);
    *text += "<h2>Entries by day and hour</h2>";
    putHeatMap(&page, &figures->days, days);
    Rows hours;
    for (int h = 0; h < 24; ++h) {
        char label[3];
        std::snprintf(label, sizeof label, "%02d", h);
        hours.emplace_back(label, figures->hours[h]);
    }
    *text += "<h2>Entries per hour of the day</h2>";
    putBars(&page, "hours", hours);
    *text += "<h2>Top users</h2>";
    putEstimate(&page, &figures->users);
    putBars(&page, "users", ranked(&figures->users, view->top));
    *text += "<h2>Top stations</h2>";
    putEstimate(&page, &figures->nodes);
    putBars(&page, "stations", ranked(&figures->nodes, view->top));
    *text += "<h2>Top messages</h2>";
    putEstimate(&page, &figures->messages);
    putTable(&page, "messages", "message", &figures->messages,
             topItems(&figures->messages, view->top), true);
    *text += "<h2>Entries per day, as a table</h2>";
    putTable(&page, "days", "day", &figures->days, days, false);
    *text += "</body></html>\n";
    spillView(&page, true);
    return page.written;
}
