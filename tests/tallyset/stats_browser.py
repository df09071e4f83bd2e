#!/usr/bin/env python3
"""tallyset stats' page in a real browser. Headless Chromium, driven through its DevTools
protocol on a pipe (no network, no package beyond Python), opens each page from a file with
JavaScript turned off, at 375, 1280 and 1920 pixels wide, and the boxes it laid out are
measured there:

- nothing is wider than the window, however long a login, message or log name is: a text too
  long for its column is cut with an ellipsis by the style sheet, its whole text (escaped,
  isolated) still the cell's text and its tooltip;
- the chart of entries over time fills its width for any period (one entry, two days, a month,
  a year, ten years): its first column starts at the chart's left and its last ends at its right,
  and each column counts what the JSON's days say of the days it names;
- the date labels of both time axes never overlap one another and stay inside their axis, at
  least two of them shown wherever the axis has two bins or more;
- the heat map has its hour labels (not overlapping) and a legend;
- the title and heading name the log, the filters, the time zone and the period ("no dates" only
  for a log without them);
- the page loads nothing, the console stays empty, and no page's bytes or DOM hold a script,
  an image or any other element that a text of the log (markup, quotes, an ampersand, code page
  bytes) or the log's name could make; the year's page, whose messages are markup, gives back
  the JSON's figures, and a page of texts that try to turn it (quotes, a right-to-left override,
  a PDI that closes nothing, C1 controls) every label as it was, isolated.

Screenshots of the year's page (1280 and 375 wide) and of the terminal's view are written into
OUTPUT_FOLDER, or, to renew the ones in the repository, into the folder named by
STATS_PAGE_SHOTS:

    STATS_PAGE_SHOTS=$PWD/docs ctest --test-dir build/default -R tallyset_stats_browser

Usage: stats_browser.py TALLYSET STATS_LOG_PY OUTPUT_FOLDER
Exits 77 (skipped) where Chromium is missing.
"""
import base64
import html
import html.parser
import json
import os
import shutil
import subprocess
import sys
import tempfile

SKIP = 77
WIDTHS = (375, 1280, 1920)
HOSTILE = ["</title><script>alert(1)</script>", "<img src=x onerror=alert(2)>"]
FSI, PDI = "\u2068", "\u2069"


def chromium():
    for name in ("chromium", "chromium-browser"):
        found = shutil.which(name)
        if found:
            return found
    return None


class Browser:
    """Headless Chromium on --remote-debugging-pipe: commands on its descriptor 3, answers and
    events from its descriptor 4, each a JSON text ended by a NUL."""

    def __init__(self, path, profile):
        to_browser, self._send = os.pipe()
        self._receive, from_browser = os.pipe()
        command = [path, "--headless", "--disable-gpu", "--no-first-run", "--hide-scrollbars",
                   "--disable-background-networking", "--disable-component-update",
                   "--disable-sync", "--remote-debugging-pipe", "--user-data-dir=" + profile]
        # The sandbox needs a user that is not root.
        if os.geteuid() == 0:
            command.append("--no-sandbox")

        def descriptors():
            os.dup2(to_browser, 3)
            os.dup2(from_browser, 4)

        self.process = subprocess.Popen(command + ["about:blank"], preexec_fn=descriptors,
                                        pass_fds=(3, 4), stdout=subprocess.DEVNULL,
                                        stderr=subprocess.PIPE)
        os.close(to_browser)
        os.close(from_browser)
        self._buffer = b""
        self._next = 0
        self.events = []
        target = self.call("Target.createTarget", {"url": "about:blank"})["targetId"]
        self.session = self.call("Target.attachToTarget",
                                 {"targetId": target, "flatten": True})["sessionId"]
        for domain in ("Page", "Runtime", "Log"):
            self.call(domain + ".enable", session=True)
        self.call("Emulation.setScriptExecutionDisabled", {"value": True}, session=True)

    def _message(self):
        while b"\0" not in self._buffer:
            data = os.read(self._receive, 1 << 16)
            if not data:
                raise RuntimeError("chromium went away: " + self.process.stderr.read().decode())
            self._buffer += data
        text, self._buffer = self._buffer.split(b"\0", 1)
        return json.loads(text)

    def call(self, method, params=None, session=False):
        self._next += 1
        message = {"id": self._next, "method": method, "params": params or {}}
        if session:
            message["sessionId"] = self.session
        os.write(self._send, json.dumps(message).encode() + b"\0")
        while True:
            answer = self._message()
            if answer.get("id") == self._next:
                if "error" in answer:
                    raise RuntimeError("%s: %s" % (method, answer["error"]))
                return answer.get("result", {})
            self.events.append(answer)

    def wait_for(self, method):
        while True:
            for i, event in enumerate(self.events):
                if event.get("method") == method:
                    del self.events[i]
                    return event
            self.events.append(self._message())

    def open(self, page, width):
        self.call("Emulation.setDeviceMetricsOverride",
                  {"width": width, "height": 900, "deviceScaleFactor": 1, "mobile": False},
                  session=True)
        self.call("Page.navigate", {"url": "file://" + os.path.abspath(page)}, session=True)
        self.wait_for("Page.loadEventFired")

    def evaluate(self, expression):
        result = self.call("Runtime.evaluate", {"expression": expression, "returnByValue": True},
                           session=True)
        if "exceptionDetails" in result:
            raise RuntimeError("the measure failed: %s" % result["exceptionDetails"])
        return result["result"]["value"]

    def screenshot(self, path, width, most=100000):
        height = min(most, self.evaluate("document.documentElement.scrollHeight"))
        shot = self.call("Page.captureScreenshot",
                         {"format": "png", "captureBeyondViewport": True,
                          "clip": {"x": 0, "y": 0, "width": width, "height": height, "scale": 1}},
                         session=True)
        with open(path, "wb") as f:
            f.write(base64.b64decode(shot["data"]))

    def console(self):
        """What the pages wrote to the console or the log so far (a refused load included)."""
        said = [e for e in self.events
                if e.get("method") in ("Runtime.consoleAPICalled", "Log.entryAdded",
                                       "Runtime.exceptionThrown")]
        self.events = [e for e in self.events if e not in said]
        return said

    def close(self):
        try:
            self.call("Browser.close")
        except RuntimeError:
            pass
        try:
            self.process.wait(timeout=20)
        except subprocess.TimeoutExpired:
            self.process.kill()
            self.process.wait()
        os.close(self._send)
        os.close(self._receive)


# The boxes and texts of a page as laid out, read in the browser (DevTools' evaluation runs
# whatever the page's policy, which forbids every script of its own).
MEASURE = r"""(() => {
  const box = e => { const r = e.getBoundingClientRect();
                     return {left: r.left, right: r.right, top: r.top, bottom: r.bottom}; };
  const shown = e => getComputedStyle(e).display !== 'none' && e.getClientRects().length > 0;
  const axis = id => { const a = document.getElementById(id); if (!a) return null;
    return {box: box(a), labels: [...a.children].filter(shown)
                                 .map(s => ({text: s.textContent, box: box(s)}))}; };
  const text = id => (document.getElementById(id) || {}).textContent || '';
  const svg = document.querySelector('svg.cols');
  const cells = [...document.querySelectorAll('td.t')].map(td => {
    const row = td.parentElement;
    return {table: td.closest('table').id, text: td.textContent, title: td.title,
            cut: td.scrollWidth > td.clientWidth, overflow: getComputedStyle(td).textOverflow,
            box: box(td), rowRight: box(row.lastElementChild).right}; });
  return {
    width: innerWidth, scrollWidth: document.documentElement.scrollWidth,
    title: document.title, heading: document.querySelector('h1').textContent,
    period: text('period'), filters: text('filters'), zone: text('zone'),
    chart: svg && {box: box(svg), bins: svg.viewBox.baseVal.width},
    heatBins: (document.querySelector('.plot svg') || {viewBox: {baseVal: {width: 0}}})
              .viewBox.baseVal.width,
    bars: [...document.querySelectorAll('rect.bar')].map(r => ({
      box: box(r), from: r.dataset.from, to: r.dataset.to, hour: r.dataset.hour,
      count: +r.dataset.count})),
    axes: {days: axis('days-axis'), heat: axis('heat-axis'), hours: axis('hour-labels')},
    legend: text('legend'),
    swatches: document.querySelectorAll('#legend .sw').length,
    noDates: !!document.getElementById('no-dates'),
    cells: cells,
    loaded: performance.getEntriesByType('resource').map(r => r.name),
    elements: [...new Set([...document.querySelectorAll('*')].map(e => e.localName))],
    dom: document.documentElement.outerHTML};
})()"""


def overlap(a, b):
    return a["left"] < b["right"] - 0.01 and b["left"] < a["right"] - 0.01 and \
        a["top"] < b["bottom"] - 0.01 and b["top"] < a["bottom"] - 0.01


def check_axis(name, axis, bins, width, vertical=False):
    """The failures of one axis' labels at one width."""
    failures = []
    if axis is None:
        return ["%d wide: no %s labels" % (width, name)]
    labels = axis["labels"]
    if len(labels) < min(2, bins):
        failures.append("%d wide: %d %s labels shown for %d bins" % (width, len(labels), name,
                                                                    bins))
    for i, a in enumerate(labels):
        for b in labels[i + 1:]:
            if overlap(a["box"], b["box"]):
                failures.append("%d wide: the %s labels %r and %r overlap: %s %s" %
                                (width, name, a["text"], b["text"], a["box"], b["box"]))
        outer = axis["box"]
        if not vertical and (a["box"]["left"] < outer["left"] - 0.5 or
                             a["box"]["right"] > outer["right"] + 0.5):
            failures.append("%d wide: the %s label %r is outside its axis" % (width, name,
                                                                               a["text"]))
    return failures


def days_counted(figures, first, last, hour):
    """What the JSON's days count from day first to day last, or in one hour of the day."""
    total = 0
    for row in figures["days"]["rows"]:
        if first <= row["day"] <= last:
            total += row["count"] if hour is None else row["hours"][int(hour)]
    return total


def check_layout(kind, seen, figures, width):
    """The failures of one page at one width: its width, chart, axes, heat map, long texts."""
    failures = []
    if seen["scrollWidth"] > seen["width"]:
        failures.append("%d wide: the page is %d wide" % (width, seen["scrollWidth"]))
    if seen["noDates"]:
        return failures
    chart, bars = seen["chart"], seen["bars"]
    if chart is None or not bars:
        return failures + ["%d wide: no chart of entries over time" % width]
    bins = int(chart["bins"])
    room = (chart["box"]["right"] - chart["box"]["left"]) / bins * 0.1 + 1
    if min(b["box"]["left"] for b in bars) > chart["box"]["left"] + room or \
            max(b["box"]["right"] for b in bars) < chart["box"]["right"] - room:
        failures.append("%d wide: the columns do not fill the chart: %s in %s" %
                        (width, [b["box"] for b in bars[:3]], chart["box"]))
    if width == WIDTHS[0]:
        for bar in bars:
            want = days_counted(figures, bar["from"], bar["to"], bar.get("hour"))
            if bar["count"] != want:
                failures.append("the column of %s to %s (hour %s) counts %d, the days %d" %
                                (bar["from"], bar["to"], bar.get("hour"), bar["count"], want))
        dated = sum(r["count"] for r in figures["days"]["rows"])
        if sum(b["count"] for b in bars) != dated:
            failures.append("the columns count %d entries, the days %d" %
                            (sum(b["count"] for b in bars), dated))
    failures += check_axis("date", seen["axes"]["days"], bins, width)
    failures += check_axis("heat map's date", seen["axes"]["heat"], int(seen["heatBins"]), width)
    hours = seen["axes"]["hours"]
    failures += check_axis("hour", hours, 2, width, vertical=True)
    if hours and [l["text"] for l in hours["labels"]] != ["%02d" % h for h in range(0, 24, 3)]:
        failures.append("%d wide: the hour labels are %r" % (width, hours["labels"]))
    if not seen["legend"] or seen["swatches"] < 2 or "none" not in seen["legend"]:
        failures.append("%d wide: no legend of the heat map: %r" % (width, seen["legend"]))
    for cell in seen["cells"]:
        if cell["cut"] and cell["overflow"] != "ellipsis":
            failures.append("%d wide: %r is cut without an ellipsis" % (width, cell["text"]))
        if cell["title"] != cell["text"]:
            failures.append("%d wide: the tooltip %r is not the whole %r" %
                            (width, cell["title"], cell["text"]))
        if cell["rowRight"] > seen["width"] + 0.5:
            failures.append("%d wide: the row of %r ends at %d" % (width, cell["text"],
                                                                  cell["rowRight"]))
    return failures


class Dom(html.parser.HTMLParser):
    """The bars, the tags and the texts of a page."""

    def __init__(self):
        super().__init__(convert_charrefs=True)
        self.bars = []
        self.tags = set()
        self.texts = []

    def handle_starttag(self, tag, attrs):
        self.tags.add(tag)
        a = dict(attrs)
        if tag == "tr" and "data-chart" in a:
            self.bars.append((a["data-chart"], a["data-label"], int(a["data-count"])))

    def handle_data(self, data):
        self.texts.append(data)


class Texts(html.parser.HTMLParser):
    """The users' bar labels (attribute and shown text) and the messages' cells of a page."""

    def __init__(self):
        super().__init__(convert_charrefs=True)
        self.labels = []
        self.shown = []
        self.cells = []
        self.everything = []
        self.where = None
        self.table = None

    def handle_starttag(self, tag, attrs):
        a = dict(attrs)
        self.everything += [v or "" for v in a.values()]
        if tag == "table":
            self.table = a.get("id")
        if tag == "tr" and a.get("data-chart") == "users":
            self.labels.append(a["data-label"])
        self.where = (tag, a.get("class"))

    def handle_endtag(self, tag):
        self.where = None

    def handle_data(self, data):
        self.everything.append(data)
        if self.where == ("td", "t") and self.table == "users":
            self.shown.append(data)
        if self.where == ("td", "t") and self.table == "messages":
            self.cells.append(data)


def check_texts(seen):
    """The failures of the page of texts that try to turn it."""
    import stats_log
    texts = Texts()
    texts.feed(seen["dom"])
    failures = []
    logins = sorted(login for login, _ in stats_log.TEXTS)
    if sorted(texts.labels) != logins:
        failures.append("the users' bar labels are not the logins: %r" % texts.labels)
    isolated = sorted(FSI + login + PDI for login in logins)
    if sorted(texts.shown) != isolated:
        failures.append("the users' shown labels are not the isolated logins: %r" % texts.shown)
    messages = sorted([FSI + stats_log.TEXTS[0][1] + PDI,
                       FSI + "pay \ufffd\u202e0001 \ufffd\ufffd31m" + PDI])
    if sorted(texts.cells) != messages:
        failures.append("the messages' cells are not the isolated messages: %r" % texts.cells)
    c1 = [t for t in texts.everything if any("\x80" <= ch <= "\x9f" for ch in t)]
    if c1:
        failures.append("C1 control characters in the page: %r" % c1)
    return failures


def check_year(seen, figures):
    """The failures of the year's page: its figures and its hostile messages."""
    failures = []
    dom = Dom()
    dom.feed(seen["dom"])
    expected = [("hours", "%02d" % h, c) for h, c in enumerate(figures["hours"])]
    expected += [("users", r["login"], r["count"]) for r in figures["users"]["rows"]]
    expected += [("stations", r["node"], r["count"]) for r in figures["stations"]["rows"]]
    if dom.bars != expected:
        failures.append("the bars are not the JSON figures:\n%s\n%s" % (dom.bars[:20],
                                                                         expected[:20]))
    for message in HOSTILE:
        # Each text of the log is isolated (FSI ... PDI).
        if FSI + message + PDI not in dom.texts:
            failures.append("%r is not a text of the DOM" % message)
    return failures


def check_wide(seen):
    """The failures of the page of one user whose login and message fill their fields: both
    whole in the DOM, cut on the narrow page, the log's name and the filter as text."""
    import stats_log
    failures = []
    login = FSI + stats_log.WIDE_LOGIN.decode("cp437") + PDI
    message = FSI + stats_log.WIDE_MESSAGE.decode("cp437") + PDI
    for table, text in (("users", login), ("messages", message)):
        cells = [c for c in seen["cells"] if c["table"] == table]
        if [c["text"] for c in cells] != [text]:
            failures.append("the %s cell is not %r: %r" % (table, text, cells))
        elif seen["width"] == WIDTHS[0] and not cells[0]["cut"]:
            failures.append("the %s cell is not cut at %d wide" % (table, seen["width"]))
    return failures


# The pages: the log's kind and entries, its file's name, the options of stats, and what the
# title says of the period and the filters.
PAGES = [
    ("one", 1, "one.log", [], "2025-06-01 14:23:05", "all entries"),
    ("twodays", 300, "two days.log", ["--node", "00:00:1B:8A:2C:4F"],
     "2025-06-01 08:00:00 to 2025-06-02 18:00:00", "entries at station \u206800001B8A2C4F\u2069"),
    ("month", 2000, "month.log", ["--user", "alice", "--user", "bob"], "2025-06-01",
     "entries of user \u2068alice\u2069 or \u2068bob\u2069"),
    ("year", 20000, "year.log", [], "2025-01-01", "all entries"),
    ("decade", 20000, "decade.log", ["--since", "2016-01-01"], "2016-01-01 00:51:20 to 2024-12-30",
     "entries since 2016-01-01 00:00:00"),
    ("undated", 5, "undated.log", [], "no dates", "all entries"),
    ("wide", 30, "w&<script>'\".log", ["--grep", "<script>", "-i"], "2025-03-01",
     "entries whose message matches \u2068<script>\u2069 (case ignored)"),
    ("texts", 6, "texts.log", [], "2025-06-01", "all entries"),
]


# The zone a page is made in (POSIX forms, which need no zone files) and the offset its title
# names; UTC for the others.
ZONES = {"month": ("IST-5:30", "UTC+05:30"), "decade": ("<-03>3", "UTC-03:00")}


def main():
    tallyset, make_log, out_dir = sys.argv[1:4]
    sys.path.insert(0, os.path.dirname(os.path.abspath(make_log)))
    browser_path = chromium()
    if browser_path is None:
        print("skipped: no chromium on this machine")
        return SKIP
    shots = os.environ.get("STATS_PAGE_SHOTS") or out_dir
    failures = []
    env = dict(os.environ, LANG="C.UTF-8", COLUMNS="100", TZ="UTC")
    env.pop("LC_ALL", None)
    with tempfile.TemporaryDirectory() as work:
        profile = os.path.join(work, "profile")
        os.mkdir(profile)
        browser = Browser(browser_path, profile)
        try:
            for kind, count, name, options, period, filters in PAGES:
                log = os.path.join(work, name)
                subprocess.run([sys.executable, make_log, log, str(count), kind], check=True)
                page = os.path.join(work, kind + ".html")
                zone, offset = ZONES.get(kind, ("UTC", "UTC+00:00"))
                run = subprocess.run([tallyset, "stats", "--format", "html", "--output", page]
                                     + options + [name], env=dict(env, TZ=zone), cwd=work)
                if run.returncode != 0:
                    failures.append("%s: stats --format html ended with %d" %
                                    (kind, run.returncode))
                    continue
                figures = json.loads(subprocess.run(
                    [tallyset, "stats", "--format", "json"] + options + [name],
                    capture_output=True, check=True, env=env, cwd=work).stdout)
                with open(page, "rb") as f:
                    if b"<script" in f.read().lower():
                        failures.append("%s: the page's bytes hold '<script'" % kind)
                if kind == "year" and os.path.getsize(page) >= 500 * 1024:
                    failures.append("a year of entries makes a page of %d bytes" %
                                    os.path.getsize(page))
                for width in WIDTHS:
                    browser.open(page, width)
                    seen = browser.evaluate(MEASURE)
                    found = check_layout(kind, seen, figures, width)
                    shown_name = FSI + name + PDI
                    for where in ("title", "heading"):
                        if shown_name not in seen[where]:
                            found.append("the %s does not name %r: %r" % (where, name,
                                                                          seen[where]))
                    if period not in seen["period"] or period not in seen["title"]:
                        found.append("the period is not %r: %r" % (period, seen["title"]))
                    if ("no dates" in seen["title"]) != (kind == "undated"):
                        found.append("'no dates' where there are dates: %r" % seen["title"])
                    if seen["filters"] != filters or filters not in seen["title"]:
                        found.append("the filters are not %r: %r" % (filters, seen["filters"]))
                    if offset not in seen["zone"] or seen["zone"] not in seen["title"]:
                        found.append("the zone is not named: %r" % seen["zone"])
                    # One file, nothing loaded, no element that a text of the log could make.
                    if seen["loaded"]:
                        found.append("%d wide: loaded %s" % (width, seen["loaded"]))
                    made = {"script", "img", "iframe", "object", "b"} & set(seen["elements"])
                    if made:
                        found.append("the DOM holds elements of the log's texts: %s" % made)
                    if kind == "year" and width == 1280:
                        found += check_year(seen, figures)
                    if kind == "texts" and width == 1280:
                        found += check_texts(seen)
                    if kind == "wide":
                        found += check_wide(seen)
                    if kind == "year" and width in (375, 1280):
                        shot = os.path.join(shots, "stats-page.png" if width == 1280 else
                                            "stats-page-narrow.png")
                        browser.screenshot(shot, width, 1700 if width == 1280 else 2400)
                    said = browser.console()
                    if said:
                        found.append("%d wide: the console: %s" % (width, said))
                    failures += ["%s: %s" % (kind, f) for f in found]
            # The terminal's view beside it, for the README, as a picture: its text in a page
            # of a terminal's colours.
            text = subprocess.run([tallyset, "stats", "--since", "2025-12-25", "--top", "4",
                                   "year.log"], capture_output=True, text=True, cwd=work,
                                  env=dict(env, COLUMNS="72")).stdout
            terminal = os.path.join(work, "terminal.html")
            with open(terminal, "w", encoding="utf-8") as f:
                f.write("<!DOCTYPE html><meta charset=utf-8><body style='margin:0;"
                        "background:#1e1e1e'><pre style='margin:0;padding:12px;color:#ddd;"
                        "font:14px/1.15 monospace'>%s</pre>" % html.escape(text))
            browser.open(terminal, 660)
            browser.screenshot(os.path.join(shots, "stats-terminal.png"), 660)
        finally:
            browser.close()
    for failure in failures:
        print("FAILED:", failure)
    print("%d pages at %s pixels wide; screenshots in %s" % (len(PAGES), WIDTHS, shots))
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
