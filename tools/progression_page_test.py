#!/usr/bin/env python3
"""talvane-check --html, opened in headless Chromium.

For the default file and for a tuned one (caps, curves, a Talvane_custom.ini, a warning), the page
is written, rendered with every network road closed (a proxy that records any connection, host
names that resolve nowhere), screenshotted wide and narrow, and its rendered DOM is checked: every
chart with its series and axis labels; the numbers equal the text report's and those the rules
give for the fixture; nothing from the files is left unescaped; no external URL in the file. On
these pages and on one of settings at the limits (huge values, a factor of -1e30), every label of a
value axis lies inside its chart and clear of the axis title, as measured at 1280 and 390 px.

    progression_page_test.py TOOL DATA_DIR OUT_DIR
"""
import html
import html.parser
import json
import os
import re
import shutil
import socket
import subprocess
import sys
import tempfile
import threading

TOOL, DATA, OUT = (os.path.abspath(a) for a in sys.argv[1:4])
SKILLS = ["OneHanded", "TwoHanded", "Marksman", "Block", "Smithing", "HeavyArmor", "LightArmor", "Pickpocket",
          "LockPicking", "Sneak", "Alchemy", "SpeechCraft", "Alteration", "Conjuration", "Destruction", "Illusion",
          "Restoration", "Enchanting"]
failures = []
PROXY = None


def fail(msg):
    failures.append(msg)
    print("FAIL: " + msg)


class Node:
    def __init__(self, tag, attrs, parent):
        self.tag, self.attrs, self.parent, self.children, self.text = tag, dict(attrs), parent, [], ""

    def all(self, tag=None, **attrs):
        for c in self.children:
            if (tag is None or c.tag == tag) and all(c.attrs.get(k.replace("_", "-")) == v for k, v in attrs.items()):
                yield c
            yield from c.all(tag, **attrs)

    def one(self, tag=None, **attrs):
        found = list(self.all(tag, **attrs))
        return found[0] if found else None

    def content(self):
        return self.text + "".join(c.content() for c in self.children)

    def classes(self):
        return self.attrs.get("class", "").split()


class Dom(html.parser.HTMLParser):
    VOID = {"meta", "link", "br", "img", "hr", "input"}

    def __init__(self, text):
        super().__init__(convert_charrefs=True)
        self.root = Node("#root", {}, None)
        self.cur = self.root
        self.feed(text)

    def handle_starttag(self, tag, attrs):
        node = Node(tag, attrs, self.cur)
        self.cur.children.append(node)
        if tag not in self.VOID:
            self.cur = node

    def handle_startendtag(self, tag, attrs):
        self.cur.children.append(Node(tag, attrs, self.cur))

    def handle_endtag(self, tag):
        n = self.cur
        while n is not None and n.tag != tag:
            n = n.parent
        if n is not None and n.parent is not None:
            self.cur = n.parent

    def handle_data(self, data):
        # Text goes to the element it is in, as a child text node would.
        t = Node("#text", {}, self.cur)
        t.text = data
        self.cur.children.append(t)


class RecordingProxy:
    """The browser's only road out: a proxy that answers every request with 502 and notes it."""

    # Chromium's own background calls (clock, accounts, component updates) go to these hosts
    # whatever the page holds; they are answered like every other request and not counted.
    BROWSER_HOSTS = re.compile(r"^[a-z0-9.-]*\.(google\.com|googleapis\.com|gvt1\.com|gstatic\.com)(:\d+)?$")

    def __init__(self):
        self.sock = socket.socket()
        self.sock.bind(("127.0.0.1", 0))
        self.sock.listen(16)
        self.requests = []
        threading.Thread(target=self._serve, daemon=True).start()

    def _serve(self):
        while True:
            try:
                conn, _ = self.sock.accept()
            except OSError:
                return
            conn.settimeout(2)
            try:
                self.requests.append(conn.recv(400).split(b"\r\n")[0].decode("latin-1"))
                conn.sendall(b"HTTP/1.1 502 Bad Gateway\r\nContent-Length: 0\r\nConnection: close\r\n\r\n")
            except OSError:
                pass
            conn.close()

    def page_requests(self):
        """Requests other than the browser's own, since the last call."""
        got, self.requests = self.requests, []
        out = []
        for line in got:
            if not line:  # a connection opened ahead and closed unused: nothing was asked
                continue
            parts = line.split()
            target = parts[1] if len(parts) > 1 else line
            host = re.sub(r"^[a-z]+://", "", target).split("/")[0]
            if not self.BROWSER_HOSTS.match(host):
                out.append(line)
        return out


def chromium(args, url, proxy):
    profile = tempfile.mkdtemp(prefix="talvane-chromium.")
    cmd = ["chromium", "--headless", "--disable-gpu", "--disable-quic", "--no-first-run",
           "--disable-background-networking", "--disable-component-update", "--disable-sync",
           "--disable-default-apps", "--disable-extensions", "--user-data-dir=" + profile,
           "--proxy-server=http://127.0.0.1:%d" % proxy.sock.getsockname()[1], "--proxy-bypass-list=<-loopback>",
           "--host-resolver-rules=MAP * ~NOTFOUND, EXCLUDE 127.0.0.1", "--hide-scrollbars"] + args + [url]
    if os.geteuid() == 0:
        cmd.insert(1, "--no-sandbox")
    try:
        r = subprocess.run(cmd, stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=120)
    finally:
        shutil.rmtree(profile, ignore_errors=True)
    return r.stdout.decode("utf-8")


def run_tool(folder, page):
    r = subprocess.run([TOOL, "--html", page, "Talvane.ini"], cwd=folder, stdout=subprocess.PIPE)
    return r.returncode, r.stdout.decode("utf-8")


def text_table(report, header_start):
    """Rows of the text report's table that follows the line starting with header_start."""
    lines = report.splitlines()
    for i, line in enumerate(lines):
        if line.startswith(header_start):
            rows = []
            for row in lines[i + 1:]:
                if not row.strip():
                    break
                rows.append(row.split())
            return rows
    fail("text report lacks the table " + header_start)
    return []


def table_rows(dom, chart):
    t = dom.root.one("table", data_chart=chart)
    if t is None:
        fail("no table for chart " + chart)
        return [], {}
    head = [th.content().strip() for th in t.one("thead").all("th")]
    rows = {}
    for tr in t.one("tbody").all("tr"):
        rows[tr.attrs["data-x"]] = [c.content().strip() for c in tr.children if c.tag in ("th", "td")]
    return head, rows


def value_at(dom, chart, series, level):
    """A step or curve table's value of series at level: the last row at or below it."""
    head, rows = table_rows(dom, chart)
    if series not in head:
        fail("%s: no column %r in %r" % (chart, series, head))
        return None
    col = head.index(series)
    best = None
    for x, cells in rows.items():
        if int(x) <= level and (best is None or int(x) > best[0]):
            best = (int(x), cells[col])
    return float(best[1]) if best else None


def expect_equal(what, got, want, tol=1e-6):
    if got is None or abs(got - want) > tol:
        fail("%s: page %s, expected %s" % (what, got, want))


def check_structure(dom, name):
    charts = {f.attrs["data-chart"]: f for f in dom.root.all("figure") if "data-chart" in f.attrs}
    want = {
        "perks": (["Talvane: perks earned", "Game: 1 perk per level-up"], "Character level", "Perks (total since level 1)"),
        "attributes": (["Health (all level-ups on health)", "Magicka (all level-ups on magicka)",
                        "Stamina (all level-ups on stamina)", "Game: +10 per level-up"], "Character level", "Points"),
        "carry-weight": (["All health", "All magicka", "All stamina", "Game: all stamina (+5 per level-up)",
                          "Game: all health or all magicka (+0)"], "Character level", "Carry weight (units)"),
        "caps": (["Skill cap", "Formula cap", "Game: 100"], "Skill level", "Skill"),
    }
    factor = "Factor (x the game's experience)"
    for s in SKILLS:
        want["skill-%s-by-skill-level" % s] = (
            ["Skill experience", "Character experience from its level-ups", "Game: 1"], "Skill level", factor)
        want["skill-%s-by-character-level" % s] = (
            ["Skill experience", "Character experience from its level-ups", "Game: 1"], "Character level", factor)
        want["skill-%s-combined" % s] = (
            ["At character level 1", "At character level 50", "At character level 100", "Game: 1"], "Skill level", factor)
    if set(charts) != set(want):
        fail("%s: charts %s, expected %s" % (name, sorted(charts), sorted(want)))
    for chart_id, (series, xlabel, ylabel) in want.items():
        fig = charts.get(chart_id)
        if fig is None:
            continue
        svg = fig.one("svg")
        got_series = [g.attrs["data-series"] for g in svg.all("g") if "series" in g.classes()]
        if got_series != series:
            fail("%s %s: series %s, expected %s" % (name, chart_id, got_series, series))
        for g in svg.all("g"):
            if "series" not in g.classes():
                continue
            dashed = "game" in g.classes()
            if dashed != g.attrs["data-series"].startswith("Game"):
                fail("%s %s: series %s is%s dashed" % (name, chart_id, g.attrs["data-series"], "" if dashed else " not"))
            marks = [m for m in g.all() if m.tag in ("path", "rect")]
            if not marks or not any(m.attrs.get("d") or m.attrs.get("width") for m in marks):
                fail("%s %s: series %s draws nothing" % (name, chart_id, g.attrs["data-series"]))
            if chart_id != "caps" and not any(c.one("title") for c in g.all("circle")):
                fail("%s %s: series %s has no hover values" % (name, chart_id, g.attrs["data-series"]))
        labels = {t.attrs.get("data-axis"): t.content() for t in svg.all("text") if "axis-label" in t.classes()}
        if labels != {"x": xlabel, "y": ylabel}:
            fail("%s %s: axis labels %s" % (name, chart_id, labels))
        head, rows = table_rows(dom, chart_id)
        if not rows:
            fail("%s %s: empty table" % (name, chart_id))
        if chart_id != "caps" and head[1:1 + len(series)] != series:
            fail("%s %s: table columns %s" % (name, chart_id, head))


def check_numbers(dom, report, name, expected):
    # Perks: the text report gives the perks of each level-up; the page their total since level 1.
    perks = {int(r[0]): int(r[1]) for r in text_table(report, "Level perks")}
    health = {int(r[0]): int(r[3]) for r in text_table(report, "Level perks")}
    for level in (10, 50, 100):
        total = sum(perks[l] for l in range(2, level + 1))
        expect_equal("%s perks at %d (text report)" % (name, level), value_at(dom, "perks", "Talvane: perks earned", level), total)
        expect_equal("%s perks at %d (rules)" % (name, level), value_at(dom, "perks", "Talvane: perks earned", level),
                     expected["perks"][level])
        expect_equal("%s game perks at %d" % (name, level), value_at(dom, "perks", "Game: 1 perk per level-up", level),
                     level - 1)
    hp = 100 + sum(health[l] for l in range(2, 101))
    expect_equal(name + " health at 100 (text report)",
                 value_at(dom, "attributes", "Health (all level-ups on health)", 100), hp)
    expect_equal(name + " health at 100 (rules)",
                 value_at(dom, "attributes", "Health (all level-ups on health)", 100), expected["health100"])

    # Smithing's cap, from the caps table and the text report.
    caps = {r[0]: (int(r[1]), int(r[2])) for r in text_table(report, "Skill           cap")}
    _, rows = table_rows(dom, "caps")
    page_cap = (int(rows["Smithing"][1]), int(rows["Smithing"][2]))
    if page_cap != caps["Smithing"] or page_cap != expected["smithing_caps"]:
        fail("%s Smithing caps: page %s, text %s, expected %s" % (name, page_cap, caps["Smithing"], expected["smithing_caps"]))

    # Smithing's factor at three skill levels: the text report's SL columns and flat factor.
    exp_rows = text_table(report, "Skill          flat")
    header = "Skill flat | CL1 CL10 CL25 CL50 CL100 | SL15 SL25 SL50 SL75 SL100".split()
    smith = dict(zip(header, next(r for r in exp_rows if r[0] == "Smithing")))
    for level in (25, 50, 100):
        by_skill = value_at(dom, "skill-Smithing-by-skill-level", "Skill experience", level)
        expect_equal("%s Smithing by skill level %d (text report)" % (name, level), by_skill, float(smith["SL%d" % level]), 0.005)
        combined = value_at(dom, "skill-Smithing-combined", "At character level 1", level)
        expect_equal("%s Smithing combined at %d (text report)" % (name, level), combined,
                     float(smith["flat"]) * float(smith["SL%d" % level]) * float(smith["CL1"]), 0.01)
        expect_equal("%s Smithing combined at %d (rules)" % (name, level), combined, expected["smithing_combined"][level])


# Measures the rendered page: every label of a chart's value axis lies inside its chart, clear of
# the axis title beside it (a label cut at the chart's edge reads as another number). The page
# allows no script, so the probe runs in a copy of it without the content security policy.
LAYOUT_PROBE = """<script>
addEventListener('load', () => {
  const out = [], meets = (a, b) => a.left < b.right && b.left < a.right && a.top < b.bottom && b.top < a.bottom;
  const charts = document.querySelectorAll('figure.chart > svg');
  if (!charts.length) out.push('of no chart: the page has none');
  for (const svg of charts) {
    const box = svg.getBoundingClientRect(), title = svg.querySelector('.axis-label[data-axis=y]').getBoundingClientRect();
    const ticks = svg.querySelectorAll('.tick.y');
    if (!ticks.length) out.push(svg.parentNode.id + ': none drawn');
    for (const t of ticks) {
      const r = t.getBoundingClientRect(), id = svg.parentNode.id + ' ' + t.textContent;
      if (r.left < box.left - 0.5 || r.right > box.right + 0.5) out.push(id + ': cut at the chart edge');
      if (meets(r, title)) out.push(id + ': over the axis title');
    }
  }
  const pre = document.createElement('pre'); pre.id = 'layout-probe'; pre.textContent = JSON.stringify(out);
  document.body.appendChild(pre);
});
</script>"""


def check_layout(name, page):
    raw = open(page, encoding="utf-8").read()
    probe = page + ".probe.html"
    with open(probe, "w", encoding="utf-8") as f:
        f.write(re.sub(r'<meta http-equiv="Content-Security-Policy"[^>]*>', "", raw).replace("</body>", LAYOUT_PROBE + "</body>"))
    for width in (1280, 390):
        dom = chromium(["--dump-dom", "--virtual-time-budget=5000", "--window-size=%d,2000" % width], "file://" + probe, PROXY)
        m = re.search(r'<pre id="layout-probe">(.*?)</pre>', dom, re.S)
        if not m:
            fail("%s at %d px: the layout probe gave no result" % (name, width))
            continue
        for problem in json.loads(html.unescape(m.group(1)))[:5]:
            fail("%s at %d px: value axis label %s" % (name, width, problem))
    os.remove(probe)


def check_page(name, folder, expected):
    page = os.path.join(folder, "progression.html")
    rc, report = run_tool(folder, page)
    if rc != expected["rc"]:
        fail("%s: exit %d, expected %d" % (name, rc, expected["rc"]))
    if "Page written to " + page not in report:
        fail(name + ": no 'Page written' line")
    raw = open(page, "rb").read().decode("utf-8")
    for m in re.finditer(r"(?i)(https?:|ftp:|wss?:|//[a-z0-9.-]+\.[a-z]|url\(|\bsrc=|\bhref=|@import|<script|<link)", raw):
        fail("%s: the file reaches outside itself: %r" % (name, raw[max(0, m.start() - 20):m.end() + 20]))
    if "default-src 'none'" not in raw:
        fail(name + ": no content security policy")

    url = "file://" + page
    PROXY.page_requests()
    dom_text = chromium(["--dump-dom", "--virtual-time-budget=2000"], url, PROXY)
    for width, height, label in ((1280, 2000, "wide"), (390, 1800, "narrow")):
        shot = os.path.join(OUT, "%s-%s.png" % (name, label))
        if os.path.exists(shot):
            os.remove(shot)
        chromium(["--window-size=%d,%d" % (width, height), "--screenshot=" + shot], url, PROXY)
        data = open(shot, "rb").read() if os.path.exists(shot) else b""
        if not data.startswith(b"\x89PNG") or len(data) < 20000:
            fail("%s: no %s screenshot (%d bytes)" % (name, label, len(data)))
    # The dark scheme: the same page with the system set to dark renders otherwise.
    dark = os.path.join(OUT, "%s-wide-dark.png" % name)
    chromium(["--force-dark-mode", "--window-size=1280,2000", "--screenshot=" + dark], url, PROXY)
    light = os.path.join(OUT, "%s-wide.png" % name)
    if not os.path.exists(dark) or open(dark, "rb").read() == open(light, "rb").read():
        fail("%s: no dark rendering that differs from the light one" % name)
    reached = PROXY.page_requests()
    if reached:
        fail("%s: the browser reached the network: %s" % (name, reached))

    check_layout(name, page)
    dom = Dom(dom_text)
    if dom.root.one("main") is None:
        fail(name + ": Chromium rendered no page")
        return
    check_structure(dom, name)
    assumed = [l for l in report.splitlines() if l.startswith("Game values assumed")]
    game_values = dom.root.one("h2", id="game-values")
    shown = game_values.parent.children[game_values.parent.children.index(game_values) + 2].content() if game_values else ""
    if len(assumed) != 1 or not shown.startswith(assumed[0]):
        fail("%s: the game values assumed differ: text %s, page %r" % (name, assumed, shown))
    check_numbers(dom, report, name, expected)

    # What the files say appears as text, never as markup.
    files = dom.root.one("dl", **{"class": "files"})
    author = files.content() if files else ""
    if expected["author"] not in author:
        fail("%s: author %r not shown as text in %r" % (name, expected["author"], author))
    if any(True for _ in dom.root.one("main").all("b")):
        fail(name + ": markup from the file became elements")
    warnings = [li.content() for li in dom.root.all("li") if li.parent.attrs.get("class") == "warnings"]
    report_warnings = [l for l in report.splitlines() if l.startswith("Warning:")]
    if warnings != report_warnings:
        fail("%s: warnings %s, text report %s" % (name, warnings, report_warnings))


def main():
    os.makedirs(OUT, exist_ok=True)
    work = tempfile.mkdtemp(prefix="talvane-page.")
    try:
        # The watch on the network sees a page that does reach out.
        probe = os.path.join(work, "probe.html")
        with open(probe, "w") as f:
            f.write('<!DOCTYPE html><img src="http://talvane-probe.invalid/x.png">')
        PROXY.page_requests()
        chromium(["--dump-dom", "--virtual-time-budget=2000"], "file://" + probe, PROXY)
        if not any("talvane-probe.invalid" in r for r in PROXY.page_requests()):
            fail("the network watch did not see the probe page's request")
        default = os.path.join(work, "default")
        os.makedirs(default)
        shutil.copy(os.path.join(DATA, "default_Talvane.ini"), os.path.join(default, "Talvane.ini"))
        check_page("default", default, {
            "rc": 0, "perks": {10: 9, 50: 49, 100: 99}, "health100": 100 + 99 * 10, "smithing_caps": (100, 100),
            "smithing_combined": {25: 1.0, 50: 1.0, 100: 1.0}, "author": "Orvik"})
        # A page that can't be written, and --html without a page (none, or an empty name, as an unset
        # variable in a script gives): exit 2, said, nothing left behind.
        for args, said in ((["--html", os.path.join(work, "no-such-folder", "p.html"), "Talvane.ini"], "Can't "),
                           (["--html", work, "Talvane.ini"], ": a folder has that name"),
                           (["--html"], "usage: "), (["--html", "", "Talvane.ini"], "usage: ")):
            r = subprocess.run([TOOL] + args, cwd=default, stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
            out = r.stdout.decode("utf-8")
            if r.returncode != 2 or said not in out:
                fail("talvane-check %s: exit %d, output %r" % (" ".join(args), r.returncode, out[-300:]))
        if os.path.exists(os.path.join(work, "no-such-folder")):
            fail("a folder was made for the page")
        tuned = os.path.join(work, "tuned")
        shutil.copytree(os.path.join(DATA, "tuned"), tuned)
        # [PerksAtLevelUp] 1 = 0.5, 20 = 1.25, 60 = 0.75: the totals are the whole part of the sum over
        # levels 2 to L (9 x 0.5 = 4.5; 18 x 0.5 + 31 x 1.25 = 47.75; 9 + 40 x 1.25 + 41 x 0.75 = 89.75).
        # [HealthAtLevelUp] 1 = 10, 20 = 15, 50 = 25: 100 + 18 x 10 + 30 x 15 + 51 x 25.
        # Smithing: cap 160 from the custom file, flat 1.5, by skill level 1 = 1, 50 = 0.75, 100 = 0.5.
        check_page("tuned", tuned, {
            "rc": 1, "perks": {10: 4, 50: 47, 100: 89}, "health100": 100 + 180 + 450 + 1275,
            "smithing_caps": (160, 120), "smithing_combined": {25: 1.5, 50: 1.125, 100: 0.75},
            "author": '<b>Tuner</b> & "Co"'})
        # Settings at the limits of what a file can say, whose axes need long labels: a carry weight
        # below 0 (read as 4294967291 per level-up), 127 perks per level-up, a factor of -1e30.
        limits = os.path.join(work, "limits")
        os.makedirs(limits)
        with open(os.path.join(limits, "Talvane.ini"), "w") as f:
            f.write("[General]\nVersion = 4\n[CarryWeightAtHealthLevelUp]\n1 = -5\n[PerksAtLevelUp]\n1 = 127\n"
                    "[SkillExpGainMults]\nfOneHanded = -1e30\n")
        page = os.path.join(limits, "progression.html")
        rc, _ = run_tool(limits, page)
        if rc != 1:
            fail("limits: exit %d, expected 1" % rc)
        check_layout("limits", page)
    finally:
        shutil.rmtree(work, ignore_errors=True)
    if failures:
        print("%d failures" % len(failures))
        return 1
    print("ok: progression pages (screenshots in %s)" % OUT)
    return 0


PROXY = RecordingProxy()
sys.exit(main())
