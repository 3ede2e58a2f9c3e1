#!/usr/bin/env python3
"""Many tabs of one browser on one unit (psu-sim --web, Debian's chromium
through python3-selenium): the tabs share one event stream, so that a browser's
few connections to the server are never all held by streams.

- the page says it runs in psu-sim's server;
- ten tabs each show the unit live and each answer a control within 1 s;
- a control that cannot reach the unit within its bound (the page's fetch
  held back) is refused on screen and never acts later: the unit's key log
  shows no press;
- a request of another site for the stream (an iframe of it) is refused
  (Sec-Fetch-Site), while a person following a link from another site to the
  page gets it.

usage: tabs_test.py PSU_SIM   (exit 77: skipped)
"""
import os
import subprocess
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
import browser_test as page  # noqa: E402  (its helpers)

Failure, ok, wait_for = page.Failure, page.ok, page.wait_for
TABS = 10

CONTROL_TIME = """
const done = arguments[arguments.length - 1], start = performance.now();
control(arguments[0]).then(() => done([performance.now() - start,
                                       document.getElementById('message').textContent]));
"""


def browser(workdir):
    driver = page.headless_chromium(workdir, window="1200,900")
    driver.set_page_load_timeout(10)
    return driver


def test_ten_tabs(driver, base):
    from selenium.common.exceptions import TimeoutException
    tabs = [driver.current_window_handle]
    for k in range(1, TABS):
        driver.switch_to.new_window("tab")
        try:
            driver.get(base)
        except TimeoutException:
            raise Failure(f"tab {k + 1} of one browser did not load within 10 s")
        tabs.append(driver.current_window_handle)
    slowest = 0
    for k, tab in enumerate(tabs):
        driver.switch_to.window(tab)
        wait_for(f"tab {k + 1} live", lambda: driver.execute_script(
            "return window.psu.state && document.getElementById('link').textContent.startsWith('live')"))
        took, said = driver.execute_async_script(CONTROL_TIME, f"temp {40 + k}")
        if said:
            raise Failure(f"tab {k + 1}: the control was refused: {said}")
        wait_for(f"tab {k + 1}: its heatsink setting shown",
                 lambda: abs(page.state(driver)["out"]["heatsink"] - (40 + k)) < 0.05)
        slowest = max(slowest, took)
    if slowest > 1000:
        raise Failure(f"a tab's control took {slowest:.0f} ms")
    ok(f"{TABS} tabs of one browser live on one unit; the slowest control answered in "
       f"{slowest:.0f} ms")
    for tab in tabs[1:]:
        driver.switch_to.window(tab)
        driver.close()
    driver.switch_to.window(tabs[0])


def test_held_back_control(driver):
    """The page's requests held back past the bound: the press is refused on
    screen, and when the requests flow again it does not come."""
    before = page.state(driver)["keylog"]
    driver.execute_script("""
window.realFetch = window.fetch;
window.fetch = (url, opts) => new Promise((resolve, reject) => {
  const s = opts && opts.signal;
  if (s) s.addEventListener('abort', () => reject(s.reason));
});""")
    took, said = driver.execute_async_script(CONTROL_TIME, "key down output")
    if "not sent" not in said:
        raise Failure(f"a control held back was not refused on screen: {said!r}")
    driver.execute_script("window.fetch = window.realFetch;")
    time.sleep(2.0)
    after = page.state(driver)["keylog"]
    pressed = [c for c in after if c not in before and c[1]]
    if pressed:
        raise Failure(f"the held-back press acted later: {pressed}")
    ok(f"a control held back was refused on screen after {took:.0f} ms ({said!r}) and never acted")


def test_cross_site(base):
    cases = [("an iframe of another site on the stream",
              "events", {"Sec-Fetch-Site": "cross-site", "Sec-Fetch-Mode": "navigate",
                         "Sec-Fetch-Dest": "iframe"}, 403),
             ("a script of a sibling site on the stream",
              "events", {"Sec-Fetch-Site": "same-site", "Sec-Fetch-Mode": "cors",
                         "Sec-Fetch-Dest": "empty"}, 403),
             ("a person following a link from another site",
              "", {"Sec-Fetch-Site": "cross-site", "Sec-Fetch-Mode": "navigate",
                   "Sec-Fetch-Dest": "document"}, 200)]
    for what, path, headers, status in cases:
        # a stream for an id the server gave: refused for the site alone
        if path == "events":
            path += "?page=" + page.page_id(base)
        got, _ = page.request(base, path, headers=headers)
        if got != status:
            raise Failure(f"{what}: status {got}, expected {status}")
    ok("the stream refused to other sites (Sec-Fetch-Site), the page given to a link's visitor")


def test(workdir):
    server = subprocess.Popen([page.SIM, "--web", "0", "--eeprom", os.path.join(workdir, "e.bin")],
                              stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
    driver = None
    try:
        line = server.stdout.readline()
        if "http://" not in line:
            raise Failure("no address printed: " + line + server.stderr.read())
        base = "http://" + line.split("http://")[1].split()[0]
        test_cross_site(base)
        driver = browser(workdir)
        driver.get(base)
        said = wait_for("the page's backend", lambda: driver.find_element("id", "backend").text)
        if "psu-sim --web" not in said:
            raise Failure(f"the page served by psu-sim does not say so: {said!r}")
        ok(f"the page says where the unit runs: {said!r}")
        test_ten_tabs(driver, base)
        test_held_back_control(driver)
    finally:
        if driver:
            driver.quit()
        server.terminate()
        server.wait(timeout=10)


def main():
    missing = page.missing_browser()
    if missing:
        print(missing)
        return 77
    return page.run_in_scratch("psu-tabs-", test)


if __name__ == "__main__":
    sys.exit(main())
