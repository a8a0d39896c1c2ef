#!/usr/bin/python3
"""The line's board in a real headless chromium, driven by WebDriver.

board_browser.py URL live SERIAL   waits for the cards, checks their figures and
                                   the line's header against /api/line,
                                   searches SERIAL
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


def live(driver, base, serial):
    driver.get(base)
    wait = WebDriverWait(driver, WAIT_S)
    wait.until(lambda d: len(d.find_elements(By.CSS_SELECTOR, "article.card")) > 0)
    ok = True
    # The page and the API agree once both show the same snapshot.
    def same_snapshot(d):
        line = api(base + "api/line")
        return line if d.find_element(By.TAG_NAME, "body").get_attribute("data-snapshot") == line["snapshot"] else None
    line = wait.until(same_snapshot)
    cards = driver.find_elements(By.CSS_SELECTOR, "article.card")
    ok &= check(len(cards) == len(line["stations"]),
                "%d cards for %d stations" % (len(cards), len(line["stations"])))
    for card, station in zip(cards, line["stations"]):
        name = card.get_attribute("data-station")
        shown = (card.find_element(By.CSS_SELECTOR, ".tests-hour").text,
                 card.find_element(By.CSS_SELECTOR, ".units-today").text,
                 bare(card.find_element(By.CSS_SELECTOR, ".first-pass-today").text),
                 bare(card.find_element(By.CSS_SELECTOR, ".final-today").text),
                 card.find_element(By.CSS_SELECTOR, ".state").text.strip().lower())
        today = station["today"]
        wanted = (str(station["tests_hour"]), str(today["units"]), percent(today["first_pass_yield"]),
                  percent(today["final_yield"]), station["state"])
        ok &= check(name == station["name"] and shown == wanted,
                    "card %s shows tests this hour/units/first-pass/final today/state %s, the API %s %s"
                    % (name, shown, station["name"], wanted))
    today = line["line"]["today"]
    header = tuple(bare(driver.find_element(By.ID, i).text)
                   for i in ("units-today", "tests-today", "first-pass-today", "final-today", "retests-today"))
    wanted = (str(today["units"]), str(today["tests"]), percent(today["first_pass_yield"]),
              percent(today["final_yield"]), str(today["retests"]))
    ok &= check(header == wanted, "the line's header shows units/tests/first-pass/final/retests %s, the API %s"
                % (header, wanted))
    ok &= check(driver.find_element(By.ID, "snapshot-time").text == line["snapshot_time"],
                "snapshot time %s" % line["snapshot_time"])
    ok &= check(not driver.find_element(By.ID, "banner").is_displayed(), "no stale banner")
    ok &= check(driver.execute_script("return typeof Chart === 'function'"), "Chart.js loaded")
    box = driver.find_element(By.ID, "serial")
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
