#!/usr/bin/python3
"""The line's board in a real headless chromium, driven by WebDriver.

board_browser.py URL live SERIAL   waits for the cards, checks their figures and
                                   the line's header against /api/line, opens
                                   the search with its key and searches SERIAL
board_browser.py URL layout WxH [FILE]  at that size: the cards' order, states
                                   and words and the header's count of each
                                   state as /api/line has them, nothing that
                                   is needed outside the screen or cut, type
                                   as large as a screen 3 m away needs, the
                                   yield axis over the yields shown; FILE:
                                   a screenshot of it
board_browser.py URL stale         waits for the stale banner, opens its details
board_browser.py URL frozen        waits for figures, prints "figures shown", then
                                   waits for the page's own banner (the board stopped)
board_browser.py URL shot FILE [WxH]  a screenshot of the page (1920x1080)

Prints what it saw; exits 0 when every check held, 1 otherwise.
"""
import json
import shutil
import sys
import tempfile
import urllib.request

from selenium import webdriver
from selenium.webdriver.chrome.service import Service
from selenium.webdriver.common.by import By
from selenium.webdriver.support.ui import WebDriverWait

WAIT_S = 60
# The words of each state on the page.
STATE_WORDS = {"not_started": "not started", "silent": "silent", "failing": "failing", "low_yield": "low yield",
               "running": "running", "idle": "idle"}


def browser(profile, width=1920, height=1080):
    options = webdriver.ChromeOptions()
    options.binary_location = "/usr/bin/chromium"
    for arg in ("--headless", "--no-sandbox", "--disable-gpu", "--disable-background-networking",
                "--disable-component-update", "--disable-sync", "--no-first-run",
                "--disable-dev-shm-usage", "--user-data-dir=" + profile,
                "--window-size=%d,%d" % (width, height)):
        options.add_argument(arg)
    return webdriver.Chrome(service=Service("/usr/bin/chromedriver"), options=options)


def api(url):
    with urllib.request.urlopen(url, timeout=20) as r:
        return json.loads(r.read().decode())


def percent(value):
    """A yield as the page shows it, without its spaces (see bare())."""
    return "\u2013" if value is None else "%.1f%%" % value


def bare(text):
    """Text without any space: WebDriver may give a no-break space as a plain one."""
    return "".join(text.split())


def check(condition, what):
    print(("ok      " if condition else "FAILED  ") + what)
    return condition


# What the page shows, read at once (the page draws again every few
# seconds): its snapshot, each card and the line's header.
READ = """
const text = (e, s) => e.querySelector(s).textContent;
return {snapshot: document.body.dataset.snapshot,
  cards: Array.from(document.querySelectorAll('article.card')).map(c => ({
    name: c.dataset.station, state: c.dataset.state, word: text(c, '.state').trim().toLowerCase(),
    units: text(c, '.units-today'), first: text(c, '.first-pass-today'), final: text(c, '.final-today'),
    since: text(c, '.since'), detail: text(c, '.detail'),
    low: c.querySelector('.first-pass-today').classList.contains('low')})),
  header: ['units-today', 'tests-today', 'first-pass-today', 'final-today', 'retests-today']
    .map(i => document.getElementById(i).textContent),
  time: document.getElementById('snapshot-time').textContent};
"""


def consistent(driver, base, script):
    """/api/line and what `script` reads from the page, once the page shows
    the snapshot the API gives (they agree only then)."""
    def attempt(d):
        line = api(base + "api/line")
        seen = d.execute_script(script)
        return (line, seen) if seen["snapshot"] == line["snapshot"] else None
    return WebDriverWait(driver, WAIT_S, poll_frequency=0.2).until(attempt)


def live(driver, base, serial):
    driver.get(base)
    wait = WebDriverWait(driver, WAIT_S)
    wait.until(lambda d: len(d.find_elements(By.CSS_SELECTOR, "article.card")) > 0)
    ok = True
    line, page = consistent(driver, base, READ)
    ok &= check(len(page["cards"]) == len(line["stations"]),
                "%d cards for %d stations" % (len(page["cards"]), len(line["stations"])))
    for card, station in zip(page["cards"], line["stations"]):
        shown = (card["units"], bare(card["first"]), bare(card["final"]), card["word"], card["since"])
        today = station["today"]
        wanted = (str(today["units"]), percent(today["first_pass_yield"]), percent(today["final_yield"]),
                  STATE_WORDS[station["state"]], station["last_test_text"])
        ok &= check(card["name"] == station["name"] and shown == wanted,
                    "card %s shows units/first-pass/final today/state/last test %s, the API %s %s"
                    % (card["name"], shown, station["name"], wanted))
        if station["state_text"]:
            ok &= check(card["detail"] == station["state_text"], "card %s says %r" % (card["name"], card["detail"]))
        low = today["first_pass_yield"] is not None and today["first_pass_yield"] < line["rules"]["yield_warn"]
        ok &= check(card["low"] == low, "card %s marks its first-pass yield %s as %s"
                    % (card["name"], card["first"], "low" if low else "not low"))
    today = line["line"]["today"]
    header = tuple(bare(t) for t in page["header"])
    wanted = (str(today["units"]), str(today["tests"]), percent(today["first_pass_yield"]),
              percent(today["final_yield"]), str(today["retests"]))
    ok &= check(header == wanted, "the line's header shows units/tests/first-pass/final/retests %s, the API %s"
                % (header, wanted))
    ok &= check(page["time"] == line["snapshot_time"], "snapshot time %s" % line["snapshot_time"])
    ok &= check(not driver.find_element(By.ID, "banner").is_displayed(), "no stale banner")
    ok &= check(driver.execute_script("return typeof Chart === 'function'"), "Chart.js loaded")
    # The search is behind its key.
    ok &= check(not driver.find_element(By.ID, "serial").is_displayed(), "the search is folded away")
    driver.find_element(By.TAG_NAME, "body").send_keys("f")
    wait.until(lambda d: d.find_element(By.ID, "serial").is_displayed())
    box = driver.find_element(By.ID, "serial")
    ok &= check(driver.switch_to.active_element == box, "the key F opens the search, the serial's box focused")
    box.clear()
    box.send_keys(serial)
    driver.find_element(By.CSS_SELECTOR, "#search button").click()
    wait.until(lambda d: d.find_elements(By.CSS_SELECTOR, "#search-results pre.record"))
    records = driver.find_elements(By.CSS_SELECTOR, "#search-results pre.record")
    found = api(base + "api/unit/" + urllib.request.quote(serial, safe=""))
    ok &= check([r.text for r in records] == [r["text"].rstrip("\n") for r in found["records"]],
                "search for %s shows its %d records as the API gives them" % (serial, len(records)))
    errors = [e for e in driver.get_log("browser") if e.get("level") == "SEVERE"]
    ok &= check(not errors, "no errors in the console %s" % errors)
    return ok


# Where each needed thing is and how large its type is, from the page.
MEASURE = """
const r = e => { const b = e.getBoundingClientRect(); return [b.left, b.top, b.right, b.bottom]; };
const font = e => parseFloat(getComputedStyle(e).fontSize);
const doc = document.documentElement;
const parts = ['.name', '.state', '.units-today', '.first-pass-today', '.detail', '.final', '.since'];
const cards = Array.from(document.querySelectorAll('article.card')).map(c => ({
  name: c.dataset.station, state: c.dataset.state, word: c.querySelector('.state').textContent.trim().toLowerCase(),
  icon: getComputedStyle(c.querySelector('.state .icon'), '::before').content, rect: r(c), scroll: [c.scrollWidth, c.clientWidth, c.scrollHeight, c.clientHeight],
  parts: parts.map(p => { const e = c.querySelector(p);
    return {part: p, rect: r(e), cut: e.scrollWidth > e.clientWidth + 1, font: font(e), visible: e.offsetParent !== null}; }),
  labels: Array.from(c.querySelectorAll('.label, .foot')).map(font)}));
const needed = ['header', '#cards', '#line-chart', '#line-title', '#failures-title', '#find-open']
  .map(s => ({what: s, rect: r(document.querySelector(s))}));
return {snapshot: document.body.dataset.snapshot, viewport: [innerWidth, innerHeight], page: [doc.scrollWidth, doc.scrollHeight], cards: cards, needed: needed,
        header: Array.from(document.querySelectorAll('.line-total .total:not(.small) strong')).map(font),
        chips: Array.from(document.querySelectorAll('#states .chip')).map(c => [c.dataset.state, c.querySelector('.count').textContent, font(c)]),
        chart: r(document.getElementById('line-chart')),
        yieldAxis: [parseFloat(document.getElementById('line-chart').dataset.yieldMin),
                    parseFloat(document.getElementById('line-chart').dataset.yieldMax)]};
"""

# The smallest type on a 1080-line screen, in pixels (a smaller screen in
# proportion): what is read from 3 m.
LEAST_PX = {".units-today": 40, ".first-pass-today": 40, ".state": 20, ".detail": 22, ".name": 24,
            "label": 18, "header": 36, "chip": 20}


def within(inner, outer, slack=1.0):
    return (inner[0] >= outer[0] - slack and inner[1] >= outer[1] - slack and inner[2] <= outer[2] + slack
            and inner[3] <= outer[3] + slack)


def layout(driver, base, size, shot):
    width, height = size
    driver.execute_cdp_cmd("Emulation.setDeviceMetricsOverride",
                           {"width": width, "height": height, "deviceScaleFactor": 1, "mobile": False})
    driver.get(base)
    WebDriverWait(driver, WAIT_S).until(lambda d: d.find_elements(By.CSS_SELECTOR, "article.card"))
    line, m = consistent(driver, base, MEASURE)
    ok = check(m["viewport"] == [width, height], "viewport %s" % m["viewport"])
    screen = [0, 0, width, height]
    ok &= check(m["page"][0] <= width and m["page"][1] <= height,
                "the page (%dx%d) fits %dx%d without scrolling" % (m["page"][0], m["page"][1], width, height))
    # The cards: in the API's order (trouble first, then by name), with its states.
    names = [c["name"] for c in m["cards"]]
    ok &= check(names == [s["name"] for s in line["stations"]], "%d cards in the API's order: %s"
                % (len(names), " ".join(names)))
    icons = {}
    for card, station in zip(m["cards"], line["stations"]):
        icons.setdefault(card["state"], set()).add(card["icon"])
        ok &= check(card["state"] == station["state"] and card["word"] == STATE_WORDS[station["state"]]
                    and card["icon"] not in ("", "none"),
                    "card %s: %s, in words %r with its icon %s" % (station["name"], card["state"], card["word"],
                                                                  card["icon"]))
    # One icon to each state, none shared: never the colour alone.
    ok &= check(all(len(v) == 1 for v in icons.values())
                and len(set().union(*icons.values())) == len(icons), "the states' icons %s" % icons)
    chips = [(c[0], c[1]) for c in m["chips"]]
    ok &= check(chips == [(s["state"], str(s["count"])) for s in line["states"]],
                "the header counts the stations of each state: %s" % chips)
    # Nothing needed outside the screen, nor cut.
    scale = height / 1080.0
    for n in m["needed"]:
        ok &= check(within(n["rect"], screen), "%s on the screen (%s)" % (n["what"], [round(x) for x in n["rect"]]))
    ok &= check(m["chart"][3] - m["chart"][1] >= 120 * scale, "the chart %d px high" % (m["chart"][3] - m["chart"][1]))
    bad = []
    least = {}
    for c in m["cards"]:
        if not within(c["rect"], screen):
            bad.append("%s off the screen" % c["name"])
        if c["scroll"][0] > c["scroll"][1] + 1 or c["scroll"][2] > c["scroll"][3] + 1:
            bad.append("%s needs more room than its card (%s)" % (c["name"], c["scroll"]))
        for p in c["parts"]:
            if not p["visible"]:
                bad.append("%s %s not shown" % (c["name"], p["part"]))
                continue
            if not within(p["rect"], c["rect"]):
                bad.append("%s %s outside its card" % (c["name"], p["part"]))
            if p["cut"]:
                bad.append("%s %s cut short" % (c["name"], p["part"]))
            least[p["part"]] = min(least.get(p["part"], 1e9), p["font"])
        least["label"] = min([least.get("label", 1e9)] + c["labels"])
    ok &= check(not bad, "every card whole on the screen %s" % bad)
    least["header"] = min(m["header"])
    least["chip"] = min(c[2] for c in m["chips"])
    small = {k: v for k, v in least.items() if k in LEAST_PX and v < LEAST_PX[k] * scale - 0.5}
    ok &= check(not small, "type sizes %s (at least %s x %.2f)"
                % ({k: round(v, 1) for k, v in sorted(least.items())}, LEAST_PX, scale))
    # The yield axis over the yields shown: they take a good part of it, so
    # that 96 to 98 % is no flat line.
    yields = [y for y in line["line"]["first_pass_yield"] + line["line"]["final_yield"] if y is not None]
    if yields:
        low, high = m["yieldAxis"]
        spread = max(yields) - min(yields)
        ok &= check(0 <= low <= min(yields) and max(yields) <= high <= 100 and high - low <= max(10, 2 * spread + 4),
                    "the yield axis %s..%s over yields of %.1f to %.1f" % (low, high, min(yields), max(yields)))
    errors = [e for e in driver.get_log("browser") if e.get("level") == "SEVERE"]
    ok &= check(not errors, "no errors in the console %s" % errors)
    if shot:
        driver.save_screenshot(shot)
    return ok


def stale(driver, base):
    driver.get(base)
    wait = WebDriverWait(driver, WAIT_S)
    wait.until(lambda d: d.find_element(By.ID, "banner").is_displayed())
    text = driver.find_element(By.ID, "banner-text").text
    ok = check(text.startswith("records server not answering for "), "banner: " + text)
    ok &= check("stale" in driver.find_element(By.TAG_NAME, "body").get_attribute("class"), "figures marked stale")
    # The driver's words only behind "details".
    more = driver.find_element(By.ID, "banner-more")
    ok &= check(not more.is_displayed(), "the details folded")
    driver.find_element(By.CSS_SELECTOR, "#banner-details summary").click()
    ok &= check(more.is_displayed() and more.text.strip() != "", "details: " + more.text)
    return ok


def frozen(driver, base):
    """The page shows figures; then the board stops answering (the test
    stops it once this prints "figures shown"), and the page says so."""
    driver.get(base)
    wait = WebDriverWait(driver, WAIT_S)
    wait.until(lambda d: d.execute_script("return document.body.dataset.snapshot"))
    ok = check(not driver.find_element(By.ID, "banner").is_displayed(), "figures shown, no banner")
    sys.stdout.flush()
    wait.until(lambda d: d.find_element(By.ID, "banner").is_displayed())
    text = driver.find_element(By.ID, "banner-text").text
    ok &= check(text.startswith("no new figures for "), "banner: " + text)
    ok &= check("stale" in driver.find_element(By.TAG_NAME, "body").get_attribute("class"), "figures marked stale")
    return ok


def main():
    base, phase = sys.argv[1], sys.argv[2]
    if not base.endswith("/"):
        base += "/"
    profile = tempfile.mkdtemp(prefix="board-chromium-")
    driver = browser(profile)
    try:
        if phase == "live":
            ok = live(driver, base, sys.argv[3])
        elif phase == "layout":
            ok = layout(driver, base, [int(x) for x in sys.argv[3].split("x")],
                        sys.argv[4] if len(sys.argv) > 4 else None)
        elif phase == "stale":
            ok = stale(driver, base)
        elif phase == "frozen":
            ok = frozen(driver, base)
        elif phase == "shot":
            width, height = (int(x) for x in (sys.argv[4] if len(sys.argv) > 4 else "1920x1080").split("x"))
            driver.execute_cdp_cmd("Emulation.setDeviceMetricsOverride",
                                   {"width": width, "height": height, "deviceScaleFactor": 1, "mobile": False})
            driver.get(base)
            WebDriverWait(driver, WAIT_S).until(
                lambda d: d.find_elements(By.CSS_SELECTOR, "article.card")
                and d.execute_script("return document.body.dataset.snapshot"))
            driver.save_screenshot(sys.argv[3])
            ok = True
        else:
            print("unknown phase " + phase)
            ok = False
    finally:
        driver.quit()
        shutil.rmtree(profile, ignore_errors=True)
    sys.exit(0 if ok else 1)


if __name__ == "__main__":
    main()
