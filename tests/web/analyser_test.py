#!/usr/bin/env python3
"""The page's logic analyser in a real headless browser, on either backend:
psu-sim --web, or (with --site) the static site's page running the unit in
its Web Worker, served by python3 -m http.server.

- the generator at 1 kHz with the duty setting at 25 % (the guide's keys,
  typed into the console), a capture triggered on its rising edge: cursors
  clicked near two consecutive rising edges of its lane snap to them and
  read 1000 us apart, 1 kHz, and the pin high for 75 % between them (the
  duty setting is the share of each period the pin is low);
- a save by the save line, captured around the save line's fall: the bus
  lane shows the save's bytes as sigrok-cli's i2c decoder reads them from
  the same capture's dump ("the capture as VCD" downloads that dump); and a capture from the LCD link's first clock
  shows its frames as sigrok-cli's spi decoder reads them (exit 77 when
  sigrok-cli is missing);
- axe-core finds no violations with a capture drawn.

usage: analyser_test.py PSU_SIM [--site SITE_DIR]   (exit 77: skipped)
"""
import os
import shutil
import subprocess
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(os.path.dirname(HERE))
sys.path.insert(0, HERE)
import browser_test as page  # noqa: E402  (its helpers: the runner, the browser's checks)

SITE = page.option("--site")
Failure, ok, wait_for = page.Failure, page.ok, page.wait_for


def generator_script():
    """The example's lines without their comments (a control is at most 64
    bytes)."""
    with open(os.path.join(ROOT, "examples", "trace", "generator-1khz.psu")) as f:
        return "\n".join(line.split("#")[0].strip() for line in f) + "\n"


def select(driver, id, value):
    from selenium.webdriver.support.ui import Select
    Select(driver.find_element("id", id)).select_by_value(value)


def capture(driver, length, trigger, edge=None, then=None):
    """Asks for a capture (then does `then`, once it is armed) and waits
    until the page has drawn it."""
    before = driver.execute_script("return window.analyser.la.n")
    asked = page.state(driver)["capture"]["n"]
    select(driver, "la-length", length)
    wait_for("the trigger's choices", lambda: driver.execute_script(
        "return document.getElementById('la-trigger').options.length > 1"))
    select(driver, "la-trigger", trigger)
    if edge:
        select(driver, "la-edge", edge)
    driver.find_element("id", "la-capture").click()
    if then:
        wait_for("the capture armed", lambda: page.state(driver)["capture"]["n"] > asked)
        then()
    wait_for(f"a capture of {length} on {trigger}", lambda: driver.execute_script(
        "return window.analyser.la.n") != before and "captured" in
        driver.find_element("id", "la-status").text, timeout=30)
    ok(driver.find_element("id", "la-status").text)


def click_lane(driver, lane, t_ns, dx, shift=False):
    """A click on a lane, dx pixels beside the time t_ns."""
    from selenium.webdriver.common.action_chains import ActionChains
    from selenium.webdriver.common.keys import Keys
    canvas = driver.find_element("id", "la-canvas")
    # whole in the window: an offset is from the centre of what is in view
    driver.execute_script("arguments[0].scrollIntoView({block: 'start'})", canvas)
    x, y = driver.execute_script(
        "const l = window.analyser.laneOf(arguments[0]);"
        "return [window.analyser.xOf(arguments[1]), l.y + l.h / 2];", lane, t_ns)
    size = canvas.size
    chain = ActionChains(driver)
    if shift:
        chain.key_down(Keys.SHIFT)
    chain.move_to_element_with_offset(canvas, x + dx - size["width"] / 2, y - size["height"] / 2)
    chain.click()
    if shift:
        chain.key_up(Keys.SHIFT)
    chain.perform()


def test_generator_period(driver):
    driver.execute_script("window.consoleRun(arguments[0])", generator_script())
    wait_for("the generator at 1 kHz, 25 %", lambda: (s := page.state(driver)) and
             s["gen"]["on"] and abs(s["gen"]["hz"] - 1000) < 0.5 and s["gen"]["duty_set"] == 25,
             timeout=30)
    capture(driver, "5ms", "gen", "rise")
    select(driver, "la-per-div", "500000")
    zero = driver.execute_script("return window.analyser.la.zero")
    # the trigger's edge, and the next rising edge a period on, clicked a
    # few pixels beside each: the cursors snap to the edges
    click_lane(driver, "gen", zero, -3)
    click_lane(driver, "gen", zero + 1_000_000, 4, shift=True)
    readout = driver.find_element("id", "la-readout").text
    for expected in ("B − A 1000.000 us", "1/(B − A) 1.0000 kHz", "gen high 75.0 %"):
        if expected not in readout:
            raise Failure(f"the cursors on two rising edges of the generator at 1 kHz, 25 %: "
                          f"expected {expected!r} in {readout!r}")
    ok(f"cursors on consecutive rising edges: {readout}")


SIGROK_WORDS = {"Start": "S", "Start repeat": "Sr", "Stop": "P"}


def sigrok_bytes(vcd):
    done = subprocess.run(
        ["sigrok-cli", "-I", "vcd:compress=1000", "-i", vcd, "-P", "i2c:scl=scl:sda=sda", "-A",
         "i2c=start:repeat-start:stop:address-read:address-write:data-read:data-write:nack"],
        capture_output=True, text=True, timeout=120)
    if done.returncode != 0:
        raise Failure("sigrok-cli: " + done.stderr)
    words = []
    for line in done.stdout.splitlines():
        what = line.split(": ", 1)[1]
        if what in SIGROK_WORDS:
            words.append(SIGROK_WORDS[what])
        elif what.startswith("Address "):
            words.append(("R " if "read" in what else "W ") + what.split(": ")[1])
        elif what.startswith("Data "):
            words.append(what.split(": ")[1])
        elif what == "NACK":
            words[-1] += " nak"
    return words


def capture_file(driver, workdir):
    """The capture the page drew, as a file: the unit's dump of it."""
    text = driver.execute_async_script(
        "const done = arguments[arguments.length - 1];"
        "request('capture.vcd').then((r) => done(r.text), (e) => done('failed: ' + e));")
    vcd = os.path.join(workdir, f"capture-{time.monotonic_ns()}.vcd")
    with open(vcd, "w") as f:
        f.write(text)
    return vcd


def test_save_bytes(driver, workdir):
    capture(driver, "20ms", "saveline",
            then=lambda: driver.find_element("id", "save-pulse").click())
    select(driver, "la-per-div", "2000000")  # the whole capture in view
    shown = driver.find_element("id", "la-i2c").text.split(" ")
    words, k = [], 0
    while k < len(shown):  # "W 50" and "00 nak" are one item each
        if shown[k] in ("W", "R") or (k + 1 < len(shown) and shown[k + 1] == "nak"):
            words.append(shown[k] + " " + shown[k + 1])
            k += 2
        else:
            words.append(shown[k])
            k += 1
    if words.count("P") < 1 or "W 50" not in words:
        raise Failure(f"the bus lane shows no save: {shown}")
    if not shutil.which("sigrok-cli"):
        return "SKIP: sigrok-cli is not installed (scripts/test installs it): the bus lane " \
               f"shows {' '.join(words)}, not compared"
    vcd = capture_file(driver, workdir)
    decoded = sigrok_bytes(vcd)
    if decoded != words:
        raise Failure("the bus lane and sigrok-cli's i2c decoder differ on the same capture:\n"
                      f"page:   {' '.join(words)}\nsigrok: {' '.join(decoded)}")
    downloads = os.path.join(workdir, "downloads")
    driver.find_element("id", "la-download").click()
    saved = os.path.join(downloads, "psu-capture.vcd")
    wait_for("the capture downloaded", lambda: os.path.exists(saved) and os.path.getsize(saved))
    with open(saved) as f, open(vcd) as g:
        if f.read() != g.read():
            raise Failure("the capture downloaded is not the unit's dump of it")
    ok(f"the bus lane shows the save's bytes as sigrok-cli decodes them ({len(words)} items: "
       f"{' '.join(words[:6])} ...), and 'the capture as VCD' is that dump")
    return None


def test_lcd_frames(driver, workdir):
    """The LCD link's lane, from the link's first clock on, as sigrok-cli's
    spi decoder reads nine-bit words from the same capture (a command's
    first bit is 0: "c B0"; sigrok writes the nine bits, "B0", "181")."""
    capture(driver, "1ms", "sck", "rise",  # the screen redrawn
            then=lambda: driver.execute_script("window.consoleRun('tap down')"))
    select(driver, "la-per-div", "100000")  # the whole capture in view
    shown = driver.find_element("id", "la-lcd").text
    listed = shown.split(" … ")[0].replace("c ", "c").split(" ")
    if len(listed) < 9:
        raise Failure(f"the LCD lane shows too little of the link: {shown!r}")
    if not shutil.which("sigrok-cli"):
        return "SKIP: sigrok-cli is not installed (scripts/test installs it)"
    done = subprocess.run(
        ["sigrok-cli", "-I", "vcd:compress=1000", "-i", capture_file(driver, workdir), "-P",
         "spi:clk=sck:mosi=mosi:wordsize=9", "-A", "spi=mosi-data"],
        capture_output=True, text=True, timeout=120)
    if done.returncode != 0:
        raise Failure("sigrok-cli: " + done.stderr)
    words = [int(line.split(": ", 1)[1], 16) for line in done.stdout.splitlines()]
    decoded = [("" if w & 0x100 else "c") + f"{w & 0xFF:02X}" for w in words]
    if decoded[:len(listed)] != listed or (" … " not in shown and len(decoded) != len(listed)):
        raise Failure("the LCD lane and sigrok-cli's spi decoder differ on the same capture:\n"
                      f"page:   {' '.join(listed)}\nsigrok: {' '.join(decoded)}")
    ok(f"the LCD lane shows the link's frames as sigrok-cli decodes them ({len(decoded)} frames: "
       f"{' '.join(listed[:6])} ...)")
    return None


SKIPPED = []


def test(workdir):
    driver, stop = start(workdir)
    try:
        page.settled(driver, 0.5)
        test_generator_period(driver)
        skipped = test_save_bytes(driver, workdir) or test_lcd_frames(driver, workdir)
        page.test_accessibility(driver, "the page with a capture drawn")
        errors = [e["message"] for e in driver.get_log("browser")
                  if e["level"] == "SEVERE" and "/state" not in e["message"]]
        if errors:
            raise Failure("the console shows errors:\n" + "\n".join(errors))
    finally:
        driver.quit()
        stop()
    if skipped:
        SKIPPED.append(skipped)


def start(workdir):
    """The page on its backend: a browser, and what stops the backend."""
    import socket
    if SITE:
        with socket.socket() as s:
            s.bind(("127.0.0.1", 0))
            port = s.getsockname()[1]
        server = subprocess.Popen([sys.executable, "-m", "http.server", str(port), "--bind",
                                   "127.0.0.1", "--directory", SITE], stdout=subprocess.DEVNULL,
                                  stderr=subprocess.DEVNULL)
        base = f"http://127.0.0.1:{port}/"
        wait_for("the static server",
                 lambda: socket.socket().connect_ex(("127.0.0.1", port)) == 0)
    else:
        server = subprocess.Popen([page.SIM, "--web", "0", "--eeprom",
                                   os.path.join(workdir, "e.bin")],
                                  stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
        line = server.stdout.readline()
        if "http://" not in line:
            raise Failure("no address printed: " + line + server.stderr.read())
        base = "http://" + line.split("http://")[1].split()[0]

    def stop():
        server.terminate()
        server.wait(timeout=10)
    try:
        driver = page.headless_chromium(workdir, logs=True, downloads=True)
    except Exception:
        stop()
        raise
    driver.get(base)
    ok(f"the page on {'the worker (static site)' if SITE else 'psu-sim --web'}")
    return driver, stop


def main():
    missing = page.missing_browser()
    if missing:
        print(missing)
        return 77
    if SITE and not os.path.exists(os.path.join(SITE, "index.html")):
        print(f"SKIP: {SITE} is not built (scripts/test builds it)")
        return 77
    status = page.run_in_scratch("psu-analyser-", test)
    if status == 0 and SKIPPED:
        print(SKIPPED[0])
        return 77
    return status


if __name__ == "__main__":
    sys.exit(main())
