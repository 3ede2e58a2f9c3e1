#!/usr/bin/env python3
"""The page of the static site in a real headless browser (Debian's chromium
and chromedriver through python3-selenium), served by a plain static file
server (python3 -m http.server) with no psu-sim running: the unit runs in the
page's Web Worker (the WebAssembly module).

- the page says it runs in the browser, and after start-up its canvas shows,
  pixel for pixel, what the native runner's `print screen` shows;
- a notice floats over the page: the keys do not move;
- Step-up held with the mouse moves the setpoint, and the canvas then shows
  the runner's screen for the same key changes (the page's key log replayed
  as `hold` lines);
- a key held while the tab is hidden (another tab in front) goes up, and
  the setpoint stops;
- the LCD's picture is the canvas's, the session and the EEPROM come as
  files from the worker, and an uploaded image goes in;
- a line typed into the console and a script pasted into it end on the
  runner's screen, with the runner's prints and messages in the console;
- a session shared by "copy link" (an EEPROM image uploaded, keys, a load)
  replays in a new tab to the runner's screen for the link's script, and a
  damaged link is refused on screen and does nothing;
- axe-core finds no violations on the worker's page.

usage: worker_test.py PSU_SIM SITE_DIR   (PSU_SIM: the native runner; exit 77: skipped)
"""
import os
import socket
import subprocess
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
if len(sys.argv) != 3:
    sys.exit(__doc__)
SITE = os.path.abspath(sys.argv.pop())
sys.path.insert(0, HERE)
import browser_test as page  # noqa: E402  (its helpers: the runner, the canvas, axe-core)

Failure, ok, wait_for = page.Failure, page.ok, page.wait_for


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def static_server(port):
    return subprocess.Popen([sys.executable, "-m", "http.server", str(port), "--bind", "127.0.0.1",
                             "--directory", SITE], stdout=subprocess.DEVNULL,
                            stderr=subprocess.DEVNULL)


def browser(workdir):
    return page.headless_chromium(workdir, logs=True, downloads=True)


def uset(driver):
    return float(page.item(page.state(driver), "Uset"))


def test_start_up(driver, workdir):
    wait_for("the page's backend", lambda: driver.execute_script(
        "return document.documentElement.dataset.backend") == "worker")
    said = driver.find_element("id", "backend").text
    if "this browser" not in said:
        raise Failure(f"the page does not say it runs in the browser: {said!r}")
    ok(f"the page says where the unit runs: {said!r}")
    page.settled(driver, 3.0)
    screen, _ = page.runner("wait 3s\nprint screen\n", workdir)
    page.expect_screen(driver, screen, "the voltage screen after start-up, as the runner draws it")


def test_notice_floats(driver):
    """A notice, or a stack of them, floats over the page: the keys stay where
    they are, and where the page has a column beside the front panel the
    notices lie clear of it."""
    for size in [(1600, 1300), (900, 900)]:
        driver.set_window_size(*size)
        notices_clear_of_the_keys(driver, size)
    driver.set_window_size(1600, 1300)


def notices_clear_of_the_keys(driver, size):
    rect = "const r = document.getElementById(arguments[0]).getBoundingClientRect(); " \
           "return [r.left, r.top, r.right, r.bottom];"
    keys = driver.execute_script(rect, "keys")
    for count in (1, 3):
        driver.execute_script("for (let k = 0; k < arguments[0]; ++k) notice('A notice to measure "
                              "the keys by, long enough to take two lines of its box (' + k + ')')",
                              count)
        shown = driver.execute_script(rect, "notices")
        moved = driver.execute_script(rect, "keys")
        panel = driver.execute_script(rect, "panel")
        driver.execute_script("document.getElementById('notices').textContent = ''")
        if shown[3] - shown[1] < 20:
            raise Failure(f"{count} notices are not shown: {shown}")
        if moved != keys:
            raise Failure(f"{count} notices moved the keys from {keys} to {moved}")
        if shown[0] < panel[2] and panel[0] < shown[2] and shown[1] < panel[3] and panel[1] < shown[3]:
            raise Failure(f"{count} notices {shown} lie over the front panel {panel}")
    ok(f"one notice and three float over the page at {size[0]}x{size[1]}: the keys stay at "
       f"{keys[:2]}, clear of the notices")


def test_held_key(driver, workdir):
    from selenium.webdriver.common.action_chains import ActionChains
    before = uset(driver)
    key = driver.find_element("id", "key-stepup")
    ActionChains(driver).click_and_hold(key).pause(1.0).release().perform()
    s = wait_for("the key released", lambda: (s := page.state(driver)) and s["keys"] == 0 and s)
    after = uset(driver)
    if after <= before:
        raise Failure(f"Step-up held for a second left Uset at {after} (was {before})")
    end_us = int(s["t"] * 1e6)
    page.settled(driver, s["t"] + 0.5)
    s = page.state(driver)
    screen, _ = page.runner("wait 3s\n" + page.replay(
        [(us - 3_000_000, keys) for us, keys in s["keylog"] if us >= 3_000_000],
        int(s["t"] * 1e6) - 3_000_000).split("print state\n")[0].replace("print screen", "") +
        "print screen\n", workdir)
    page.expect_screen(driver, screen, f"Step-up held: Uset {before} -> {after}, the runner's "
                       f"screen for the same key changes (until {end_us} us)")


def test_hidden_tab_lets_go(driver):
    from selenium.webdriver.common.action_chains import ActionChains
    key = driver.find_element("id", "key-stepup")
    ActionChains(driver).click_and_hold(key).perform()
    wait_for("the key down", lambda: page.state(driver)["keys"] != 0)
    first = driver.current_window_handle
    driver.switch_to.new_window("tab")
    time.sleep(1.0)
    driver.close()
    driver.switch_to.window(first)
    s = wait_for("the keys up", lambda: (s := page.state(driver)) and s["keys"] == 0 and s)
    held_at = uset(driver)
    page.settled(driver, s["t"] + 1.0)
    if uset(driver) != held_at:
        raise Failure(f"the setpoint moved on after the tab was hidden ({held_at} -> {uset(driver)})")
    ActionChains(driver).release().perform()
    ok(f"a key held while the tab was hidden went up (Uset stays {held_at})")


def test_files(driver, workdir):
    downloads = os.path.join(workdir, "downloads")
    for link, name in [("screenshot", "psu-lcd.png"), ("session-download", "psu-session.psu"),
                       ("eeprom-download", "psu-eeprom.bin")]:
        driver.find_element("id", link).click()
        path = os.path.join(downloads, name)
        wait_for(name, lambda: os.path.exists(path) and os.path.getsize(path) > 0)
    with open(os.path.join(downloads, "psu-lcd.png"), "rb") as f:
        if f.read(8) != b"\x89PNG\r\n\x1a\n":
            raise Failure("the LCD's picture is not a PNG file")
    with open(os.path.join(downloads, "psu-session.psu")) as f:
        session = f.read()
    if "hold" not in session:
        raise Failure(f"the session has no key holds:\n{session}")
    image = os.path.join(downloads, "psu-eeprom.bin")
    if os.path.getsize(image) != 4096:
        raise Failure(f"the EEPROM's image is {os.path.getsize(image)} bytes")
    writes = page.state(driver)["eeprom"]["writes"]
    driver.find_element("id", "eeprom-upload").send_keys(image)
    wait_for("the image put in (a power cycle)", lambda: not page.state(driver)["powered"])
    wait_for("the power back on", lambda: page.state(driver)["powered"])
    ok(f"the LCD as PNG, the session ({len(session.splitlines())} lines) and the EEPROM "
       f"({writes} writes) from the worker; the image uploaded went in with a power cycle")


def link_script(link):
    """The script a link's fragment carries (the page's own forms)."""
    import base64
    import zlib
    body = link.split("#session=", 1)[1]
    data = base64.urlsafe_b64decode(body[2:] + "=" * (-len(body[2:]) % 4))
    return (zlib.decompress(data) if body.startswith("z.") else data).decode()


def plain_link(base, script):
    import base64
    return base + "#session=t." + base64.urlsafe_b64encode(script.encode()).decode().rstrip("=")


def test_link(driver, workdir, base):
    """A session with an EEPROM image uploaded, a key held, a load and the
    output, shared by "copy link": in a new tab the link replays it to the
    same screen, which is the runner's for the link's script, and pauses
    there (the screen goes on changing as the heatsink cools); a damaged link
    is refused on screen and does nothing."""
    from selenium.webdriver.common.action_chains import ActionChains
    image = os.path.join(workdir, "link-image.bin")
    subprocess.run([page.SIM, "--script", "-", "--eeprom", image], check=True, text=True,
                   input="eeprom record Uset=7V Iset=300mA\n", capture_output=True)
    driver.get(base)
    page.settled(driver, 1.0)
    driver.find_element("id", "eeprom-upload").send_keys(image)
    wait_for("the image put in (a power cycle)", lambda: not page.state(driver)["powered"])
    wait_for("the power back on", lambda: page.state(driver)["powered"])
    page.settled(driver, page.state(driver)["t"] + 1.5)
    ActionChains(driver).click_and_hold(driver.find_element("id", "key-stepup")).pause(0.6) \
        .release().perform()
    # the charge delivered into the load, on the screen, counts the output's
    # time on at the load: a line out of its turn shows
    driver.find_element("id", "load-up").click()
    output = driver.find_element("id", "key-output")
    output.click()
    page.settled(driver, page.state(driver)["t"] + 1.0)
    output.click()
    s = wait_for("the output off", lambda: (s := page.state(driver)) and s["keys"] == 0 and
                 not s["out"]["switch"] and s)
    page.settled(driver, s["t"] + 1.5)
    # the heatsink's temperature, on the screen, goes on changing: the
    # link is made and compared where time stands
    driver.find_element("id", "time-pause").click()
    wait_for("the pause", lambda: page.state(driver)["paused"])
    driver.find_element("id", "link-copy").click()
    link = wait_for("the link", lambda: driver.find_element("id", "link-out").get_attribute("value"))
    script = link_script(link)
    if "eeprom bytes" not in script or "load 10" not in script:
        raise Failure("the link's session lacks the image or the load:\n" + script)
    screen, st = page.runner(script.replace("print screen", "print state\nprint screen"), workdir)
    if st["Uset"] == "1000" or st["Cmem"] == "0":
        raise Failure(f"the session did not do what it should (Uset {st['Uset']}, charge "
                      f"{st['Cmem']}):\n{script}")
    page.expect_screen(driver, screen, "the page's screen as its link's script ends natively")
    first = driver.current_window_handle
    for what, url in [("copy link's (deflated, %d characters)" % len(link), link),
                      ("the same session as plain text", plain_link(base, script))]:
        driver.switch_to.new_window("tab")
        driver.get(url)
        try:
            wait_for("the link's lines sent", lambda: driver.execute_script("return psu.link") == "sent")
        except Failure:
            raise Failure(f"the link's lines not sent ({driver.execute_script('return psu.link')!r}, "
                          f"{driver.find_element('id', 'message').text!r}):\n" +
                          page.console_text(driver)[-3000:])
        try:
            wait_for("the link's screen, paused where the session ends", lambda: (
                page.state(driver)["paused"] and page.canvas(driver) == screen), timeout=30)
        except Failure:
            raise page.screen_difference("a link opened in a new tab", screen, page.canvas(driver))
        end = wait_for("the speed put back", lambda: (s := page.state(driver))["speed"] == 1 and s)
        if page.item(end, "Uset") != st["Uset"]:
            raise Failure(f"the link's replay ends on Uset {page.item(end, 'Uset')}")
        ok(f"a link opened in a new tab replays to the runner's screen: {what}")
        driver.close()
        driver.switch_to.window(first)
    body = link.split("#session=", 1)[1]
    for what, fragment in [("cut short", body[:len(body) // 2]),
                           ("a letter changed", body[:40] + ("A" if body[40] != "A" else "B") + body[41:]),
                           ("no base64url", body[:20] + "%%" + body[22:]),
                           ("neither form", "q." + body[2:]),
                           ("a line no control", plain_link("", "wait 1s\n" + "x" * 80).split("#session=")[1])]:
        driver.switch_to.new_window("tab")
        driver.get(base + "#session=" + fragment)
        said = wait_for(f"the message for a link {what}", lambda: driver.execute_script(
            "return psu.link === 'refused' && document.getElementById('message').textContent"))
        if "cannot be read" not in said:
            raise Failure(f"a link {what}: {said!r}")
        page.settled(driver, 2.0)
        s = page.state(driver)
        if s["keylog"] or not s["powered"] or page.console_text(driver).strip():
            raise Failure(f"a damaged link ({what}) did something: keys {s['keylog']}, powered "
                          f"{s['powered']}, console {page.console_text(driver)!r}")
        ok(f"a link {what} is refused on screen and does nothing: {said!r}")
        driver.close()
        driver.switch_to.window(first)


def test(workdir):
    port = free_port()
    server = static_server(port)
    driver = None
    try:
        base = f"http://127.0.0.1:{port}/"
        wait_for("the static server", lambda: socket.socket().connect_ex(("127.0.0.1", port)) == 0)
        driver = browser(workdir)
        driver.get(base)
        ok("the site's page loaded in " + driver.capabilities.get("browserVersion", "chromium"))
        test_start_up(driver, workdir)
        test_notice_floats(driver)
        test_held_key(driver, workdir)
        test_hidden_tab_lets_go(driver)
        test_files(driver, workdir)
        driver.get(base)  # a unit of its own, from start-up, for the console
        test_start_up(driver, workdir)
        page.test_console(driver, workdir)
        test_link(driver, workdir, base)
        driver.get(base)
        page.test_accessibility(driver, "the worker's page")
        errors = [e["message"] for e in driver.get_log("browser")
                  if e["level"] == "SEVERE" and "/state" not in e["message"]]
        if errors:
            raise Failure("the console shows errors:\n" + "\n".join(errors))
        ok("no errors in the console (but the server's /state, which the static server has not)")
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
    for need in (page.SIM, os.path.join(SITE, "index.html")):
        if not os.path.exists(need):
            print(f"SKIP: {need} is not built (scripts/test builds it)")
            return 77
    return page.run_in_scratch("psu-site-", test)


if __name__ == "__main__":
    sys.exit(main())
