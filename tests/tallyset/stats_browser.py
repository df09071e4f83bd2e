#!/usr/bin/env python3
"""tallyset stats' page in a real browser: headless Chromium opens it from a file, takes a
screenshot for a person to look at, and the page's DOM as Chromium built it is checked: every
bar's count is the JSON figure, the hostile messages of the log are text and nothing else, no
script element or image exists, and the page wrote nothing to the console. A second page, of
texts that try to turn it (quotes, a right-to-left override, a PDI that closes nothing, C1
controls), is checked the same way: every label and attribute is the log's text as it was, each
shown text isolated, no C1 control left.

Usage: stats_browser.py TALLYSET STATS_LOG_PY OUTPUT_FOLDER
Exits 77 (skipped) where Chromium is missing.
"""
import html.parser
import json
import os
import shutil
import subprocess
import sys
import tempfile

SKIP = 77
HOSTILE = ["</title><script>alert(1)</script>", "<img src=x onerror=alert(2)>"]


def chromium():
    for name in ("chromium", "chromium-browser"):
        found = shutil.which(name)
        if found:
            return found
    return None


def browse(browser, page, extra, profile):
    # A new empty profile, nothing fetched in the background; the sandbox needs a user not root.
    command = [browser, "--headless", "--disable-gpu", "--no-first-run",
               "--disable-background-networking", "--disable-component-update", "--disable-sync",
               "--user-data-dir=" + profile, "--enable-logging=stderr", "--v=0"]
    if os.geteuid() == 0:
        command.append("--no-sandbox")
    command += extra + ["file://" + os.path.abspath(page)]
    return subprocess.run(command, capture_output=True, text=True, timeout=60)


class Dom(html.parser.HTMLParser):
    """The bars, the tags and the texts of a page."""

    def __init__(self):
        super().__init__(convert_charrefs=True)
        self.bars = []
        self.tags = set()
        self.texts = []
        self.title = ""
        self.in_title = False

    def handle_starttag(self, tag, attrs):
        self.tags.add(tag)
        a = dict(attrs)
        if tag == "rect" and a.get("class") == "bar":
            self.bars.append((a["data-chart"], a["data-label"], int(a["data-count"])))
        self.in_title = tag == "title" and not self.title

    def handle_endtag(self, tag):
        self.in_title = False

    def handle_data(self, data):
        self.texts.append(data)
        if self.in_title:
            self.title += data


class Texts(html.parser.HTMLParser):
    """The users' bar labels (attribute and shown text) and the messages' cells of a page."""

    def __init__(self):
        super().__init__(convert_charrefs=True)
        self.labels = []
        self.shown = []
        self.cells = []
        self.everything = []
        self.where = None
        self.chart = None
        self.table = None

    def handle_starttag(self, tag, attrs):
        a = dict(attrs)
        self.everything += [v or "" for v in a.values()]
        if tag == "svg":
            self.chart = a.get("aria-label")
        if tag == "table":
            self.table = a.get("id")
        if tag == "rect" and a.get("data-chart") == "users":
            self.labels.append(a["data-label"])
        self.where = tag

    def handle_endtag(self, tag):
        self.where = None

    def handle_data(self, data):
        self.everything.append(data)
        if self.where == "text" and self.chart == "users" and not data.isdigit():
            self.shown.append(data)
        if self.where == "td" and self.table == "messages" and not data.isdigit():
            self.cells.append(data)


def check_texts(browser, tallyset, make_log, work, env):
    """The failures of the page of texts that try to turn it."""
    sys.path.insert(0, os.path.dirname(os.path.abspath(make_log)))
    import stats_log
    log = os.path.join(work, "texts.log")
    subprocess.run([sys.executable, make_log, log, "6", "texts"], check=True)
    page = os.path.join(work, "texts.html")
    subprocess.run([tallyset, "stats", "--format", "html", "--output", page, log], check=True,
                   env=env)
    profile = os.path.join(work, "texts-profile")
    os.mkdir(profile)
    dumped = browse(browser, page, ["--dump-dom"], profile)
    texts = Texts()
    texts.feed(dumped.stdout)
    failures = []
    logins = sorted(login for login, _ in stats_log.TEXTS)
    if sorted(texts.labels) != logins:
        failures.append("the users' bar labels are not the logins: %r" % texts.labels)
    isolated = sorted("\u2068%s\u2069" % login for login in logins)
    if sorted(texts.shown) != isolated:
        failures.append("the users' shown labels are not the isolated logins: %r" % texts.shown)
    messages = sorted(["\u2068%s\u2069" % stats_log.TEXTS[0][1],
                       "\u2068pay \ufffd\u202e0001 \ufffd\ufffd31m\u2069"])
    if sorted(texts.cells) != messages:
        failures.append("the messages' cells are not the isolated messages: %r" % texts.cells)
    c1 = [t for t in texts.everything if any("\x80" <= ch <= "\x9f" for ch in t)]
    if c1:
        failures.append("C1 control characters in the page: %r" % c1)
    return failures


def main():
    tallyset, make_log, out_dir = sys.argv[1:4]
    browser = chromium()
    if browser is None:
        print("skipped: no chromium on this machine")
        return SKIP
    failures = []
    with tempfile.TemporaryDirectory() as work:
        log = os.path.join(work, "year.log")
        subprocess.run([sys.executable, make_log, log, "20000", "year"], check=True)
        page = os.path.join(out_dir, "stats-page.html")
        env = dict(os.environ, LANG="C.UTF-8", COLUMNS="100")
        env.pop("LC_ALL", None)
        run = subprocess.run([tallyset, "stats", "--format", "html", "--output", page,
                              "year.log"], env=env, cwd=work)
        figures = json.loads(subprocess.run([tallyset, "stats", "--format", "json", log],
                                            capture_output=True, check=True, env=env).stdout)
        if run.returncode != 0:
            failures.append("stats --format html ended with %d" % run.returncode)
        size = os.path.getsize(page)
        if size >= 500 * 1024:
            failures.append("a year of entries makes a page of %d bytes" % size)
        shot = os.path.join(out_dir, "stats-page.png")
        if os.path.exists(shot):
            os.remove(shot)
        profile = os.path.join(work, "profile")
        os.mkdir(profile)
        shown = browse(browser, page, ["--hide-scrollbars", "--window-size=1000,1800",
                                       "--screenshot=" + shot], profile)
        if not os.path.exists(shot):
            failures.append("no screenshot: " + shown.stderr[-2000:])
        shutil.rmtree(profile)
        os.mkdir(profile)
        dumped = browse(browser, page, ["--dump-dom"], profile)
        if dumped.returncode != 0:
            failures.append("chromium ended with %d: %s" % (dumped.returncode, dumped.stderr))
        console = [line for line in dumped.stderr.splitlines() if ":CONSOLE" in line]
        if console:
            failures.append("the page wrote to the console: %s" % console)
        # The terminal's view beside it, for the README.
        text = subprocess.run([tallyset, "stats", "--since", "2025-12-25", "--top", "4", "year.log"],
                              capture_output=True, text=True, cwd=work,
                              env=dict(env, COLUMNS="72")).stdout
        # The terminal's view as a picture: its text in a page of a terminal's colours.
        terminal = os.path.join(work, "terminal.html")
        with open(terminal, "w", encoding="utf-8") as f:
            f.write("<!DOCTYPE html><meta charset=utf-8><body style='margin:0;background:#1e1e1e'>"
                    "<pre style='margin:0;padding:12px;color:#ddd;font:14px/1.15 monospace'>%s</pre>"
                    % html.escape(text))
        shutil.rmtree(profile)
        os.mkdir(profile)
        terminal_shot = os.path.join(out_dir, "stats-terminal.png")
        browse(browser, terminal, ["--hide-scrollbars", "--window-size=660,1000",
                                   "--screenshot=" + terminal_shot], profile)
        if not os.path.exists(terminal_shot):
            failures.append("no screenshot of the terminal's view")
        failures += check_texts(browser, tallyset, make_log, work, env)

    dom = Dom()
    dom.feed(dumped.stdout)
    expected = [("days", r["day"], r["count"]) for r in figures["days"]["rows"]]
    expected += [("hours", "%02d" % h, c) for h, c in enumerate(figures["hours"])]
    expected += [("users", r["login"], r["count"]) for r in figures["users"]["rows"]]
    expected += [("stations", r["node"], r["count"]) for r in figures["stations"]["rows"]]
    if dom.bars != expected:
        failures.append("the bars are not the JSON figures:\n%s\n%s" % (dom.bars[:20],
                                                                         expected[:20]))
    if "script" in dom.tags or "img" in dom.tags:
        failures.append("the DOM holds elements of the log's texts: %s" % sorted(dom.tags))
    for message in HOSTILE:
        # Each text of the log is isolated (FSI ... PDI).
        if "\u2068%s\u2069" % message not in dom.texts:
            failures.append("%r is not a text of the DOM" % message)
    if "year.log" not in dom.title or "2025-01-01" not in dom.title:
        failures.append("the title names neither the log nor the period: %r" % dom.title)
    for failure in failures:
        print("FAILED:", failure)
    print("page %d bytes, %d bars, screenshot %s" % (size, len(dom.bars), shot))
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
