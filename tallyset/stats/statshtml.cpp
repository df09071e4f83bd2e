// The HTML page of tallyset stats: one file that needs nothing else, its charts inline SVG, no
// script; a Content-Security-Policy forbids scripts and every load from elsewhere, and every
// text of the log is escaped, so that a message written to look like markup shows as text, and
// isolated, so that its direction never turns the page's own text after it. The page is written
// as it is formed, a few KiB at a time.
//
// The page reads at any width and for any period: the charts take the width there is, their time
// axis runs from the first entry's hour, day, week, month or year to the last's (a bin size
// chosen by the period's length, so that a log of two days fills its chart as a year does), and
// the date labels under them are chosen in levels, each level hidden by a container query
// below the width at which its labels would touch, worked out here from the labels' lengths.
// A text too long for its column is cut by the style sheet, never in the page's text, and is
// whole in its tooltip.
#include "figures.h"

#include "entrytime.h"
#include "fieldtext.h"
#include "filter.h"
#include "jsonl.h"

#include "platform.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <initializer_list>
#include <string_view>

namespace {

constexpr std::int64_t SecondsPerDay = 86400;

std::string number(std::int64_t value) {
    return std::to_string(value);
}

// A share as a number with three decimals, for lengths in percent or in a view box.
std::string decimal(double value) {
    char text[32];
    std::snprintf(text, sizeof text, "%.3f", value);
    return text;
}

// A text given to the command (a log's name, a --grep) as UTF-8: the text itself when it is
// UTF-8, else read as the code page.
std::string utf8Name(std::string_view name) {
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

// A text of the log as an element's text or a quoted attribute: escaped, then isolated.
std::string shownText(std::string_view text) {
    std::string out;
    putIsolated(escapeMarkup(text), &out);
    return out;
}

// The characters of a UTF-8 text.
std::size_t characters(std::string_view text) {
    std::size_t count = 0;
    for (char c : text)
        count += (static_cast<unsigned char>(c) & 0xC0) != 0x80;
    return count;
}

constexpr const char* PageStyle =
    "body{font-family:sans-serif;margin:2em;color:#222;background:#fff}"
    "@media (max-width:600px){body{margin:1em}}"
    "h1{font-size:1.4em;overflow-wrap:anywhere}h2{font-size:1.1em;margin-top:2em}"
    ".about{overflow-wrap:anywhere}.about span{display:block}"
    "table{border-collapse:collapse}td,th{padding:2px 8px;text-align:left;"
    "border-bottom:1px solid #ddd}td.n,th.n{text-align:right}"
    "table.bars,table.list{table-layout:fixed;width:100%}table.bars td{border:0;padding:1px 4px}"
    "td.t{overflow:hidden;text-overflow:ellipsis;white-space:nowrap}"
    "span.bar{display:block;height:11px;min-width:1px;background:#3a6ea5}"
    "figure{margin:0.5em 0}.scale{font-size:12px;margin:0}"
    "svg{display:block;width:100%}svg.cols{height:140px;background:#f4f6fa}.bar{fill:#3a6ea5}"
    ".axis{container-type:inline-size;position:relative;height:18px}"
    ".axis span{position:absolute;top:3px;white-space:nowrap;font:12px/1.2 monospace}"
    ".heat{display:flex}.hours{position:relative;flex:none;width:2.4em;height:240px}"
    ".hours span{position:absolute;right:4px;font:10px/10px monospace}"
    ".plot{flex:1;min-width:0}.plot svg{height:240px}"
    ".legend{font-size:12px}.sw{display:inline-block;width:12px;height:12px;"
    "margin:0 4px 0 8px;vertical-align:middle;border:1px solid #ccc}.key{white-space:nowrap}"
    ".l0{fill:#eef;background:#eef}.l1{fill:#c6dbef;background:#c6dbef}"
    ".l2{fill:#6baed6;background:#6baed6}.l3{fill:#2171b5;background:#2171b5}"
    ".l4{fill:#08306b;background:#08306b}.note{color:#a33}";

// The width of a character of the axes' labels (12px monospace) as the rules count it, a little
// more than any monospace font draws, and the room kept between two labels.
constexpr double LabelCharacter = 7.6;
constexpr double LabelGap = 12;
// The most labels an axis holds at any width.
constexpr std::size_t MostTicks = 48;

// --- Days and the bins of a time axis.

struct Date {
    int year, month, day;
};

Date dateOfDay(std::int64_t day) {
    Date date{1, 1, 1};
    dateOfSeconds(day * SecondsPerDay, &date.year, &date.month, &date.day);
    return date;
}

std::int64_t dayOfDate(int year, int month, int day) {
    std::int64_t seconds = 0;
    calendarSeconds(year, month, day, 0, 0, 0, &seconds);
    return seconds / SecondsPerDay;
}

int digitsAt(std::string_view text, std::size_t at, std::size_t count) {
    int value = 0;
    for (std::size_t i = 0; i < count && at + i < text.size(); ++i)
        value = value * 10 + (text[at + i] - '0');
    return value;
}

// The day of a text that begins YYYY-MM-DD (a day of the tally, a timestamp).
std::int64_t dayOfText(std::string_view text) {
    return dayOfDate(digitsAt(text, 0, 4), digitsAt(text, 5, 2), digitsAt(text, 8, 2));
}

// The last day a date can name, 9999-12-31.
std::int64_t lastCalendarDay() {
    return dayOfDate(9999, 12, 31);
}

std::string dateText(Date date) {
    char text[16];
    std::snprintf(text, sizeof text, "%04d-%02d-%02d", date.year, date.month, date.day);
    return text;
}

std::int64_t monthOf(Date date) {
    return std::int64_t{date.year - 1} * 12 + (date.month - 1);
}

enum class Unit { hour, day, week, month, year };

// A time axis: bins of one unit from the bin of the first entry to that of the last.
struct Axis {
    Unit unit;
    std::int64_t origin; // the first bin: an hour, a day (of a day or a week), a month or a year
                         // of the calendar
    std::int64_t bins;
};

// The bin size a period's length makes: bins small enough to say something, few enough to
// stay a few pixels wide on a narrow screen.
Axis axisOf(std::int64_t firstDay, int firstHour, std::int64_t lastDay, int lastHour) {
    std::int64_t days = lastDay - firstDay + 1;
    if (days <= 7) {
        std::int64_t first = firstDay * 24 + firstHour;
        return {Unit::hour, first, lastDay * 24 + lastHour - first + 1};
    }
    if (days <= 400) return {Unit::day, firstDay, days};
    if (days <= 2800) return {Unit::week, firstDay, (days + 6) / 7};
    Date first = dateOfDay(firstDay);
    Date last = dateOfDay(lastDay);
    if (monthOf(last) - monthOf(first) < 480)
        return {Unit::month, monthOf(first), monthOf(last) - monthOf(first) + 1};
    return {Unit::year, first.year, last.year - first.year + 1};
}

// The bin of an hour of a day.
std::int64_t binOf(const Axis* axis, std::int64_t day, int hour) {
    switch (axis->unit) {
    case Unit::hour:
        return day * 24 + hour - axis->origin;
    case Unit::day:
        return day - axis->origin;
    case Unit::week:
        return (day - axis->origin) / 7;
    case Unit::month:
        return monthOf(dateOfDay(day)) - axis->origin;
    case Unit::year:
        return dateOfDay(day).year - axis->origin;
    }
    return 0;
}

// The first day of a bin.
std::int64_t firstDayOf(const Axis* axis, std::int64_t bin) {
    std::int64_t at = axis->origin + bin;
    switch (axis->unit) {
    case Unit::hour:
        return at / 24;
    case Unit::day:
        return at;
    case Unit::week:
        return axis->origin + 7 * bin;
    case Unit::month:
        if (at / 12 + 1 > 9999) return lastCalendarDay() + 1;
        return dayOfDate(static_cast<int>(at / 12 + 1), static_cast<int>(at % 12 + 1), 1);
    case Unit::year:
        if (at > 9999) return lastCalendarDay() + 1;
        return dayOfDate(static_cast<int>(at), 1, 1);
    }
    return 0;
}

// The last day of a bin, the calendar's last at most.
std::int64_t lastDayOf(const Axis* axis, std::int64_t bin) {
    if (axis->unit == Unit::hour) return firstDayOf(axis, bin);
    return std::min(firstDayOf(axis, bin + 1) - 1, lastCalendarDay());
}

// A bin's name in full: its hour, day, week's first day, month or year.
std::string binName(const Axis* axis, std::int64_t bin) {
    std::int64_t at = axis->origin + bin;
    char text[32];
    switch (axis->unit) {
    case Unit::hour:
        std::snprintf(text, sizeof text, " %02d:00", static_cast<int>(at % 24));
        return dateText(dateOfDay(at / 24)) + text;
    case Unit::day:
    case Unit::week:
        return dateText(dateOfDay(firstDayOf(axis, bin)));
    case Unit::month:
        std::snprintf(text, sizeof text, "%04d-%02d", static_cast<int>(at / 12 + 1),
                      static_cast<int>(at % 12 + 1));
        return text;
    case Unit::year:
        std::snprintf(text, sizeof text, "%04d", static_cast<int>(at));
        return text;
    }
    return {};
}

const char* unitName(Unit unit) {
    static const char* const names[] = {"hour", "day", "week", "month", "year"};
    return names[static_cast<int>(unit)];
}

// --- The labels of an axis.

struct Tick {
    double where; // 0 at the axis' start, 1 at its end
    int level;    // 0 the ends; a higher level, labels that only a wider axis has room for
    std::string text;
};

// How coarse a bin within the axis is as a place for a label, by where it starts: 1 for the
// coarsest (a new year, a new day), up to 6; and its label.
int tickLevel(const Axis* axis, std::int64_t bin, std::string* text) {
    std::int64_t at = axis->origin + bin;
    switch (axis->unit) {
    case Unit::hour: {
        int hour = static_cast<int>(at % 24);
        if (hour == 0) {
            *text = dateText(dateOfDay(at / 24));
            return 1;
        }
        char hh[8];
        std::snprintf(hh, sizeof hh, "%02d:00", hour);
        *text = hh;
        return hour % 12 == 0 ? 2 : hour % 6 == 0 ? 3 : hour % 3 == 0 ? 4 : 5;
    }
    case Unit::day: {
        Date d = dateOfDay(at);
        *text = dateText(d);
        if (d.day == 1) return d.month == 1 ? 1 : d.month % 3 == 1 ? 2 : 3;
        return d.day == 15 ? 4 : d.day == 8 || d.day == 22 ? 5 : 6;
    }
    case Unit::week: {
        Date d = dateOfDay(firstDayOf(axis, bin));
        Date before = dateOfDay(firstDayOf(axis, bin - 1));
        *text = dateText(d);
        if (d.year != before.year) return 1;
        if ((d.month - 1) / 3 != (before.month - 1) / 3) return 2;
        if (d.month != before.month) return 3;
        return bin % 2 == 0 ? 4 : 5;
    }
    case Unit::month: {
        int month = static_cast<int>(at % 12);
        int year = static_cast<int>(at / 12 + 1);
        *text = binName(axis, bin);
        if (month == 0) return year % 10 == 0 ? 1 : 2;
        return month == 6 ? 3 : month % 3 == 0 ? 4 : 5;
    }
    case Unit::year:
        *text = binName(axis, bin);
        return at % 1000 == 0 ? 1 : at % 100 == 0 ? 2 : at % 50 == 0 ? 3 : at % 10 == 0 ? 4 : 5;
    }
    return 6;
}

// The width below which two labels in this order touch.
double widthToPart(const Tick& left, const Tick& right) {
    double leftWidth = LabelCharacter * static_cast<double>(characters(left.text));
    double rightWidth = LabelCharacter * static_cast<double>(characters(right.text));
    // A label at a share p of the axis starts p * (width - its own width) from the axis' left,
    // so that the labels of the ends stay inside the axis.
    return (right.where * rightWidth + (1 - left.where) * leftWidth + LabelGap) /
           (right.where - left.where);
}

struct AxisLabels {
    std::vector<Tick> ticks;   // in order of where
    std::vector<double> below; // for each level, the width below which its labels are hidden
};

// The labels of an axis: its ends (the first and the last bin, at its left and right), then level
// by level the bins between (at their middles), while there are at most MostTicks; each level
// with the width it needs to show without touching any label of its own or a coarser level.
AxisLabels labelsOf(const Axis* axis) {
    AxisLabels labels;
    labels.ticks.push_back({0, 0, binName(axis, 0)});
    if (axis->bins > 1) labels.ticks.push_back({1, 0, binName(axis, axis->bins - 1)});
    labels.below.push_back(axis->bins > 1 ? widthToPart(labels.ticks[0], labels.ticks[1]) : 0);
    std::vector<std::vector<std::int64_t>> levels(7);
    std::vector<std::string> texts(static_cast<std::size_t>(axis->bins));
    for (std::int64_t bin = 1; bin + 1 < axis->bins; ++bin) {
        auto b = static_cast<std::size_t>(bin);
        levels[static_cast<std::size_t>(tickLevel(axis, bin, &texts[b]))].push_back(bin);
    }
    std::vector<std::int64_t> inner; // the bins labelled so far, in order
    // The least room between labels so far, in bins; a bin closer than half of it to an end is
    // left out, so that an end does not keep its level from ever showing.
    std::int64_t room = axis->bins / 4;
    for (int level = 1; level <= 6; ++level) {
        const auto& starts = levels[static_cast<std::size_t>(level)];
        if (starts.empty()) {
            labels.below.push_back(labels.below.back());
            continue;
        }
        if (labels.ticks.size() + starts.size() > MostTicks) break;
        std::vector<std::int64_t> merged;
        std::merge(inner.begin(), inner.end(), starts.begin(), starts.end(),
                   std::back_inserter(merged));
        for (std::size_t i = 1; i < merged.size(); ++i)
            room = std::min(room, merged[i] - merged[i - 1]);
        std::vector<std::int64_t> kept;
        for (std::int64_t bin : merged)
            if (2 * bin >= room && 2 * (axis->bins - bin) >= room) kept.push_back(bin);
        inner = kept;
        for (std::int64_t bin : starts)
            if (std::binary_search(inner.begin(), inner.end(), bin))
                labels.ticks.push_back(
                    {(static_cast<double>(bin) + 0.5) / static_cast<double>(axis->bins), level,
                     texts[static_cast<std::size_t>(bin)]});
        std::sort(labels.ticks.begin(), labels.ticks.end(),
                  [](const Tick& a, const Tick& b) { return a.where < b.where; });
        double need = labels.below.back();
        for (std::size_t i = 1; i < labels.ticks.size(); ++i)
            need = std::max(need, widthToPart(labels.ticks[i - 1], labels.ticks[i]));
        labels.below.push_back(need);
    }
    return labels;
}

// The style rules that hide an axis' labels where it is too narrow for them.
std::string axisRules(const char* id, const AxisLabels* labels) {
    std::string rules;
    for (std::size_t level = 0; level < labels->below.size(); ++level)
        if (labels->below[level] > 0)
            rules += "@container (width < " + decimal(labels->below[level] + 1) + "px){#" + id +
                     " .t" + number(static_cast<std::int64_t>(level)) + "{display:none}}";
    return rules;
}

// The labels of an axis below a chart: the first bin's always shown, the rest by level.
void putAxis(std::string* out, const char* id, const AxisLabels* labels) {
    put(out, {"<div class=\"axis\" id=\"", id, "\">"});
    for (std::size_t i = 0; i < labels->ticks.size(); ++i) {
        const Tick& tick = labels->ticks[i];
        std::string at = decimal(100 * tick.where);
        std::string level = i == 0 ? "first" : "t" + number(tick.level);
        put(out, {"<span class=\"", level, "\" style=\"left:", at, "%;transform:translateX(-", at,
                  "%)\">", tick.text, "</span>"});
    }
    *out += "</div>";
}

// --- The charts.

// The first and last days and hours of the figures' dated entries.
struct Period {
    std::int64_t firstDay, lastDay;
    int firstHour, lastHour;
};

Period periodOf(const StatsFigures* figures) {
    return {dayOfText(figures->first), dayOfText(figures->last), digitsAt(figures->first, 11, 2),
            digitsAt(figures->last, 11, 2)};
}

// The entries of each bin of the axis, counted from the days' hours.
std::vector<std::int64_t> countsOf(const Tally* days, const std::vector<std::size_t>& items,
                                   const Axis* axis) {
    std::vector<std::int64_t> counts(static_cast<std::size_t>(axis->bins), 0);
    for (std::size_t d : items) {
        std::int64_t day = dayOfText(tallyText(days, d));
        std::int64_t whole = 0;
        for (int hour = 0; hour < 24; ++hour) {
            std::int64_t count = days->hours[d][hour];
            whole += count;
            std::int64_t bin = binOf(axis, day, hour);
            if (axis->unit == Unit::hour && bin >= 0 && bin < axis->bins)
                counts[static_cast<std::size_t>(bin)] += count;
        }
        // Every other unit holds whole days.
        std::int64_t bin = binOf(axis, day, 0);
        if (axis->unit != Unit::hour && bin >= 0 && bin < axis->bins)
            counts[static_cast<std::size_t>(bin)] += whole;
    }
    return counts;
}

// A chart of columns, one a bin of the axis, the most entries of a bin on top; each column
// names the days it counts (data-from, data-to, and for hours data-hour) and, in its tooltip,
// its bin and count.
void putColumns(ViewText* page, const std::vector<std::int64_t>& counts, const Axis* axis,
                const AxisLabels* labels) {
    std::int64_t most = 1;
    for (std::int64_t count : counts)
        most = std::max(most, count);
    std::string* out = &page->text;
    put(out, {"<figure><p class=\"scale\">most ", number(most), " in one ", unitName(axis->unit),
              "</p><svg class=\"cols\" viewBox=\"0 0 ", number(axis->bins),
              " 100\" preserveAspectRatio=\"none\" role=\"img\" aria-label=\"entries per ",
              unitName(axis->unit), "\">"});
    // Columns a few pixels wide or more keep a gap between them.
    bool gaps = axis->bins <= 200;
    for (std::int64_t bin = 0; bin < axis->bins; ++bin) {
        std::int64_t count = counts[static_cast<std::size_t>(bin)];
        if (count == 0) continue;
        double tall = std::max(1.0, static_cast<double>(count) * 100 / static_cast<double>(most));
        std::string name = binName(axis, bin);
        std::string from = dateText(dateOfDay(firstDayOf(axis, bin)));
        std::string to = dateText(dateOfDay(lastDayOf(axis, bin)));
        std::string hour = axis->unit == Unit::hour
                               ? " data-hour=\"" + number((axis->origin + bin) % 24) + "\""
                               : "";
        put(out, {"<rect class=\"bar\" data-chart=\"days\" data-label=\"",
                  name,
                  "\" data-from=\"",
                  from,
                  "\" data-to=\"",
                  to,
                  "\"",
                  hour,
                  " data-count=\"",
                  number(count),
                  "\" x=\"",
                  decimal(static_cast<double>(bin) + (gaps ? 0.1 : 0)),
                  "\" y=\"",
                  decimal(100 - tall),
                  "\" width=\"",
                  gaps ? "0.8" : "1",
                  "\" height=\"",
                  decimal(tall),
                  "\"><title>",
                  axis->unit == Unit::week ? from : name,
                  axis->unit == Unit::week ? " to " : "",
                  axis->unit == Unit::week ? to : "",
                  ": ",
                  number(count),
                  "</title></rect>"});
        spillView(page);
    }
    *out += "</svg>";
    putAxis(out, "days-axis", labels);
    *out += "</figure>";
}

// The shade of a cell of the heat map: 0 for none, 1 to 4 by the count's share of the most.
int shadeOf(std::int64_t count, std::int64_t most) {
    if (count == 0) return 0;
    int level = static_cast<int>(1 + (count * 4 - 1) / most);
    return level > 4 ? 4 : level;
}

// The least count of a shade (1 to 4) under shadeOf.
std::int64_t leastOfShade(int shade, std::int64_t most) {
    return ((shade - 1) * most + 1 + 3) / 4;
}

// The heat map: a column a bin of the axis (a day, or more for a long period), a row an hour of
// the day, labelled on both sides; four shades drawn as one path each over a ground of the
// fifth, and a legend of what each shade counts.
void putHeatMap(ViewText* page, const Tally* days, const std::vector<std::size_t>& items,
                const Axis* axis, const AxisLabels* labels) {
    std::vector<std::array<std::int64_t, 24>> cells(static_cast<std::size_t>(axis->bins),
                                                    std::array<std::int64_t, 24>{});
    for (std::size_t d : items) {
        std::int64_t bin = binOf(axis, dayOfText(tallyText(days, d)), 0);
        if (bin < 0 || bin >= axis->bins) continue;
        for (int hour = 0; hour < 24; ++hour)
            cells[static_cast<std::size_t>(bin)][static_cast<std::size_t>(hour)] +=
                days->hours[d][hour];
    }
    std::int64_t most = 1;
    for (const auto& column : cells)
        for (std::int64_t c : column)
            most = std::max(most, c);
    std::string* out = &page->text;
    *out += "<figure class=\"heat\"><div class=\"hours\" id=\"hour-labels\">";
    for (int hour = 0; hour < 24; hour += 3) {
        char label[8];
        std::snprintf(label, sizeof label, "%02d", hour);
        put(out,
            {"<span style=\"top:", number(std::int64_t{hour} * 10), "px\">", label, "</span>"});
    }
    put(out, {"</div><div class=\"plot\"><svg viewBox=\"0 0 ", number(axis->bins),
              " 24\" preserveAspectRatio=\"none\" role=\"img\" aria-label=\"entries by ",
              unitName(axis->unit), " and hour\"><rect class=\"l0\" width=\"", number(axis->bins),
              "\" height=\"24\"/>"});
    for (int level = 1; level < 5; ++level) {
        bool begun = false;
        for (std::size_t column = 0; column < cells.size(); ++column) {
            for (int hour = 0; hour < 24; ++hour) {
                if (shadeOf(cells[column][static_cast<std::size_t>(hour)], most) != level) continue;
                if (!begun) *out += "<path class=\"l" + number(level) + "\" d=\"";
                begun = true;
                put(out, {"M", number(static_cast<std::int64_t>(column)), " ", number(hour),
                          "h1v1h-1z"});
            }
            spillView(page);
        }
        if (begun) *out += "\"/>";
    }
    *out += "</svg>";
    putAxis(out, "heat-axis", labels);
    put(out, {"</div></figure><p class=\"legend\" id=\"legend\">Entries in an hour of ",
              axis->unit == Unit::day ? "a day" : "the day over a ",
              axis->unit == Unit::day ? "" : unitName(axis->unit),
              ": <span class=\"key\"><span class=\"sw l0\"></span>none</span>"});
    for (int shade = 1; shade < 5; ++shade) {
        std::int64_t least = leastOfShade(shade, most);
        std::int64_t highest = shade == 4 ? most : leastOfShade(shade + 1, most) - 1;
        if (least > highest) continue;
        put(out,
            {" <span class=\"key\"><span class=\"sw l", number(shade), "\"></span>", number(least),
             least == highest ? "" : " to ", least == highest ? "" : number(highest), "</span>"});
    }
    *out += "</p>";
}

// --- The tables.

struct Row {
    std::string_view label; // a text of the log, or one of the page's own
    std::int64_t count;
};

// The column of counts, as wide as the longest count or least.
std::string countColumn(const std::vector<Row>& rows, std::size_t least) {
    std::size_t digits = least;
    for (const Row& row : rows)
        digits = std::max(digits, number(row.count).size());
    return "<col style=\"width:" + number(static_cast<std::int64_t>(digits) + 2) + "ch\">";
}

// A chart of horizontal bars, one a row: the label (cut to its column by the style sheet, whole
// in its tooltip), the bar, the count.
void putBars(ViewText* page, const char* chart, const std::vector<Row>& rows) {
    std::int64_t most = 1;
    std::size_t longest = 2;
    for (const Row& row : rows) {
        most = std::max(most, row.count);
        longest = std::max(longest, characters(row.label));
    }
    std::string* out = &page->text;
    // Short labels take their own width, long ones a share of the table, cut to it.
    std::string labelWidth =
        longest <= 16 ? number(static_cast<std::int64_t>(longest) + 2) + "ch" : std::string("40%");
    put(out, {"<table class=\"bars\" id=\"", chart, "\"><colgroup><col style=\"width:", labelWidth,
              "\"><col>", countColumn(rows, 3), "</colgroup>"});
    for (const Row& row : rows) {
        std::string shown = shownText(row.label);
        put(out, {"<tr data-chart=\"", chart, "\" data-label=\"", escapeMarkup(row.label),
                  "\" data-count=\"", number(row.count), "\"><td class=\"t\" title=\"", shown,
                  "\">", shown, "</td><td>"});
        if (row.count > 0)
            put(out, {"<span class=\"bar\" style=\"width:",
                      decimal(static_cast<double>(row.count) * 100 / static_cast<double>(most)),
                      "%\"></span>"});
        put(out, {"</td><td class=\"n\">", number(row.count), "</td></tr>"});
        spillView(page);
    }
    *out += "</table>";
}

// A table of texts and their counts; logText: the texts are the log's, isolated.
void putTable(ViewText* page, const char* id, const char* what, const std::vector<Row>& rows,
              bool logText) {
    std::string* out = &page->text;
    put(out, {"<table class=\"list\" id=\"", id, "\"><colgroup><col>", countColumn(rows, 7),
              "</colgroup><tr><th>", what, "</th><th class=\"n\">entries</th></tr>"});
    for (const Row& row : rows) {
        std::string shown = logText ? shownText(row.label) : escapeMarkup(row.label);
        put(out, {"<tr><td class=\"t\" title=\"", shown, "\">", shown, "</td><td class=\"n\">",
                  number(row.count), "</td></tr>"});
        spillView(page);
    }
    *out += "</table>";
}

std::vector<Row> rowsOf(const Tally* tally, const std::vector<std::size_t>& items) {
    std::vector<Row> rows;
    rows.reserve(items.size());
    for (std::size_t i : items)
        rows.push_back({tallyText(tally, i), tally->items[i].count});
    return rows;
}

// The top rows of a tally, its texts and counts.
std::vector<Row> ranked(const Tally* tally, std::size_t top) {
    std::vector<std::size_t> order = rankedItems(tally);
    if (order.size() > top) order.resize(top);
    return rowsOf(tally, order);
}

void putEstimate(ViewText* page, const Tally* tally) {
    if (tallyExact(tally)) return;
    page->text +=
        "<p class=\"note\">More distinct values than are counted exactly: these counts are "
        "estimates, each high by up to " +
        number(tallyErrorBound(tally)) + ".</p>";
}

// --- The title.

// A time of calendarSeconds' calendar as YYYY-MM-DD HH:MM:SS.
std::string timeText(std::int64_t seconds) {
    Date date{1, 1, 1};
    if (!dateOfSeconds(seconds, &date.year, &date.month, &date.day)) return "?";
    std::int64_t inDay = seconds % SecondsPerDay;
    char text[16];
    std::snprintf(text, sizeof text, " %02d:%02d:%02d", static_cast<int>(inDay / 3600),
                  static_cast<int>(inDay / 60 % 60), static_cast<int>(inDay % 60));
    return dateText(date) + text;
}

// A timestamp of the figures (YYYY-MM-DDTHH:MM:SS) as the title shows it.
std::string stampText(std::string stamp) {
    if (stamp.size() > 10 && stamp[10] == 'T') stamp[10] = ' ';
    return stamp;
}

// The period of the entries counted: their first and last times, or why there are none.
std::string periodText(const StatsFigures* figures) {
    if (!figures->haveTimes) return figures->entries == 0 ? "no entries" : "no dates";
    std::string text = stampText(figures->first);
    if (figures->last != figures->first) text += " to " + stampText(figures->last);
    if (figures->undated > 0) text += ", and " + number(figures->undated) + " undated";
    return text;
}

// Texts given to the command, each escaped and isolated, joined by "or".
std::string eitherOf(const std::vector<std::string_view>& texts) {
    std::string out;
    for (std::size_t i = 0; i < texts.size(); ++i) {
        if (i > 0) out += " or ";
        out += shownText(utf8Name(texts[i]));
    }
    return out;
}

// The entries the filter takes, in words, as markup.
std::string filterText(const ShowFilter* filter) {
    if (filter == nullptr) return "all entries";
    std::vector<std::string> parts;
    if (filter->haveSince) parts.push_back("since " + timeText(filter->since));
    if (filter->haveUntil) parts.push_back("before " + timeText(filter->until));
    if (filter->userCount > 0)
        parts.push_back("of user " + eitherOf({filter->users, filter->users + filter->userCount}));
    if (filter->nodeCount > 0) {
        std::vector<std::string_view> nodes;
        for (std::size_t i = 0; i < filter->nodeCount; ++i)
            nodes.emplace_back(filter->nodes[i].digits);
        parts.push_back("at station " + eitherOf(nodes));
    }
    if (filter->grepCount > 0) {
        std::string greps;
        for (std::size_t i = 0; i < filter->grepCount; ++i) {
            if (i > 0) greps += " or ";
            greps += shownText(utf8Name({filter->greps[i].text, filter->greps[i].length}));
        }
        parts.push_back(std::string("whose message ") +
                        (filter->invert ? "matches none of " : "matches ") + greps +
                        (filter->ignoreCase ? " (case ignored)" : ""));
    }
    if (parts.empty()) return "all entries";
    std::string text = "entries";
    for (std::size_t i = 0; i < parts.size(); ++i)
        text += (i > 0 ? ", " : " ") + parts[i];
    return text;
}

// This machine's offset from UTC at an instant; false when the zone cannot turn it.
bool offsetAt(std::int64_t instant, std::int64_t epoch, std::int64_t* offset) {
    OsLocalTime local{};
    std::int64_t localSeconds = 0;
    if (!platform.localTimeAt(instant, &local) ||
        !calendarSeconds(local.year, local.month, local.day, local.hour, local.minute, local.second,
                         &localSeconds))
        return false;
    *offset = localSeconds - epoch - instant;
    return true;
}

std::string offsetText(std::int64_t offset) {
    std::int64_t minutes = (offset < 0 ? -offset : offset) / 60;
    char text[16];
    std::snprintf(text, sizeof text, "UTC%c%02d:%02d", offset < 0 ? '-' : '+',
                  static_cast<int>(minutes / 60), static_cast<int>(minutes % 60));
    return text;
}

// The zone of the times: entries carry none, their times are the stations' wall clocks; this
// machine's offsets from UTC over the period, which summer time changes (a report of June made
// in winter names June's offset), or its offset now when no entry has a date. Times given to
// the command were read in the offset of their own dates.
std::string zoneText(const StatsFigures* figures) {
    std::string text = "times as logged, local time";
    std::int64_t now = platform.currentInstant();
    std::int64_t epoch = 0;
    std::int64_t offsetNow = 0;
    if (!calendarSeconds(1970, 1, 1, 0, 0, 0, &epoch) || !offsetAt(now, epoch, &offsetNow))
        return text;
    std::vector<std::int64_t> offsets;
    if (figures->haveTimes) {
        // An instant a day, or fewer over a long period, from the first entry to the last:
        // each summer time of the period is met.
        std::int64_t first = figures->firstSeconds - epoch - offsetNow;
        std::int64_t last = figures->lastSeconds - epoch - offsetNow;
        std::int64_t step = std::max<std::int64_t>(86400, (last - first) / 8192);
        for (std::int64_t at = first;; at += step) {
            std::int64_t instant = std::min(at, last);
            std::int64_t offset = 0;
            if (offsetAt(instant, epoch, &offset) &&
                std::find(offsets.begin(), offsets.end(), offset) == offsets.end())
                offsets.push_back(offset);
            if (instant == last) break;
        }
        std::sort(offsets.begin(), offsets.end());
    }
    if (offsets.empty()) offsets.push_back(offsetNow);
    text += " (this machine: ";
    for (std::size_t i = 0; i < offsets.size(); ++i) {
        if (i > 0) text += i + 1 == offsets.size() ? " and " : ", ";
        text += offsetText(offsets[i]);
    }
    return text + (offsets.size() > 1 ? " in the period)" : ")");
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
    std::string period = escapeMarkup(periodText(figures));
    std::string filters = filterText(view->filter);
    std::string zone = zoneText(figures);
    std::vector<std::size_t> days = orderedItems(&figures->days);
    bool dated = figures->haveTimes && !days.empty();
    Axis chart{};
    Axis heat{};
    AxisLabels chartLabels;
    AxisLabels heatLabels;
    std::string rules;
    if (dated) {
        Period p = periodOf(figures);
        chart = axisOf(p.firstDay, p.firstHour, p.lastDay, p.lastHour);
        // The heat map's columns are days at least: its rows are the hours.
        heat = chart.unit == Unit::hour ? Axis{Unit::day, p.firstDay, p.lastDay - p.firstDay + 1}
                                        : chart;
        chartLabels = labelsOf(&chart);
        heatLabels = labelsOf(&heat);
        rules = axisRules("days-axis", &chartLabels) + axisRules("heat-axis", &heatLabels);
    }
    page.text = "<!DOCTYPE html>\n<html lang=\"en\"><head><meta charset=\"utf-8\">"
                "<meta http-equiv=\"Content-Security-Policy\" content=\"default-src 'none'; "
                "style-src 'unsafe-inline'; img-src data:; script-src 'none'; base-uri 'none'; "
                "form-action 'none'\">"
                "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\"><title>"
                "Activity of " +
                shownLogs + ": " + period + "; " + filters + "; " + zone + "</title><style>" +
                PageStyle + rules + "</style></head><body><h1>Activity of " + shownLogs +
                "</h1><p class=\"about\"><span id=\"period\">" + period +
                "</span><span id=\"filters\">" + filters + "</span><span id=\"zone\">" + zone +
                "</span></p>";
    std::string* text = &page.text;
    *text += "<table id=\"totals\">";
    auto total = [text](const char* name, const std::string& value) {
        put(text, {"<tr><th>", name, "</th><td class=\"n\" data-total=\"", name, "\">", value,
                   "</td></tr>"});
    };
    total("entries", number(figures->entries));
    total("damaged", number(figures->damaged));
    if (figures->undated > 0) total("undated", number(figures->undated));
    total("users", number(static_cast<std::int64_t>(figures->users.size)));
    total("stations", number(static_cast<std::int64_t>(figures->nodes.size)));
    total("first", figures->haveTimes ? stampText(figures->first) : "-");
    total("last", figures->haveTimes ? stampText(figures->last) : "-");
    *text += "</table>";
    if (dated) {
        put(text, {"<h2>Entries per ", unitName(chart.unit), "</h2>"});
        putEstimate(&page, &figures->days);
        putColumns(&page, countsOf(&figures->days, days, &chart), &chart, &chartLabels);
        put(text, {"<h2>Entries by ", unitName(heat.unit), " and hour</h2>"});
        putHeatMap(&page, &figures->days, days, &heat, &heatLabels);
    } else {
        *text += "<h2>Entries over time</h2><p id=\"no-dates\">No entry with a date.</p>";
    }
    std::vector<Row> hours;
    hours.reserve(24);
    static const char* const HourLabels[24] = {"00", "01", "02", "03", "04", "05", "06", "07",
                                               "08", "09", "10", "11", "12", "13", "14", "15",
                                               "16", "17", "18", "19", "20", "21", "22", "23"};
    for (int h = 0; h < 24; ++h)
        hours.push_back({HourLabels[h], figures->hours[h]});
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
    putTable(&page, "messages", "message", ranked(&figures->messages, view->top), true);
    *text += "<h2>Entries per day, as a table</h2>";
    putTable(&page, "days", "day", rowsOf(&figures->days, days), false);
    *text += "</body></html>\n";
    spillView(&page, true);
    return page.written;
}
