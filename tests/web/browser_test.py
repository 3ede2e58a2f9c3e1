#!/usr/bin/env python3
"""The web page in a real headless browser (Debian's chromium and chromedriver
through python3-selenium), against psu-sim --web on a free loopback port.

- after start-up the canvas shows, pixel for pixel, what the runner's
  `print screen` shows;
- Step-up held with the mouse for about a second steps the setpoint as the
  runner does for the same press and release (the page's log of key changes
  replayed as `hold` lines), and the canvas shows the runner's screen;
- Enter from the keyboard opens the menu, again as the runner has it;
- Enter again, a 10 ohm load and the Output button: the voltage plot reaches
  5 V;
- a second tab shows the same screen, and the console shows no error;
- a page of another origin cannot press keys or change the bench, a request
  under another host name is refused, and a malformed, oversized or unknown
  message is answered with an error and changes nothing;
- streams of browsers that go away are given back, and one that reads
  nothing does not hold the unit back;
- a line typed into the console and a script pasted into it end on the
  runner's screen, with the runner's prints and messages in the console
  (a part of its own: its taps are not in the other parts' replays);
- a link's session replays on the running unit to the runner's screen.

With --emu, the page is served by psu-emu for the chip image under emulation
and only the start-up screen and the menu are checked, against psu-sim's
runner.

With --part keys, clients, image or console, only that part's checks run (after the
start-up screen), against a unit and a browser of their own.

usage: browser_test.py [--emu PSU_EMU] PSU_SIM [--part PART] [--screenshot FILE]
                       [--phone-screenshot FILE]
       (exit 77: skipped)
"""
import json
import os
import shutil
import socket
import subprocess
import sys
import tempfile
import time
import urllib.error
import urllib.request

def option(name):
    if name not in sys.argv:
        return None
    k = sys.argv.index(name)
    value = sys.argv[k + 1]
    del sys.argv[k:k + 2]
    return value


SHOT = option("--screenshot")
PHONE_SHOT = option("--phone-screenshot")
EMU = option("--emu")
PART = option("--part")
SIM = os.path.abspath(sys.argv[1])
KEYS = [(1, "up"), (2, "stepup"), (4, "enter"), (8, "stepdown"), (16, "down"), (32, "output")]
T0 = time.monotonic()


class Failure(Exception):
    pass


def ok(what):
    print(f"ok   {what} ({time.monotonic() - T0:.1f} s)")


def wait_for(what, test, timeout=15.0):
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        value = test()
        if value:
            return value
        time.sleep(0.05)
    raise Failure(f"timed out waiting for {what}")


def runner(script, workdir):
    eeprom = os.path.join(workdir, f"runner-{time.monotonic_ns()}.bin")
    p = subprocess.run([SIM, "--script", "-", "--eeprom", eeprom], input=script, text=True,
                       capture_output=True)
    if p.returncode != 0:
        raise Failure(f"the runner failed on\n{script}\n{p.stderr}")
    lines = p.stdout.splitlines()
    screen = [l for l in lines if len(l) == 96 and set(l) <= set("#.")][-72:]
    state = dict(l.split("=", 1) for l in lines if "=" in l)
    return screen, state


def replay(keylog, end_us):
    """The page's key changes as a script for the runner, up to end_us."""
    lines, t = [], 0
    for at_us, keys in keylog:
        if at_us > t:
            lines.append(f"wait {at_us - t}us")
            t = at_us
        names = [n for code, n in KEYS if keys & code]
        lines.append("hold " + ("+".join(names) if names else "none"))
    lines.append(f"wait {max(1, end_us - t)}us")
    return "\n".join(lines + ["print state", "print screen", ""])


# ---- the page

CANVAS_SCRIPT = """
const c = document.getElementById('lcd'), s = window.psu.scale, b = window.psu.border;
const d = c.getContext('2d').getImageData(0, 0, c.width, c.height).data;
const rows = [];
for (let y = 0; y < 72; ++y) {
  let r = '';
  for (let x = 0; x < 96; ++x) {
    const k = 4 * ((b + y * s + 1) * c.width + b + x * s + 1);
    r += d[k] + d[k + 1] + d[k + 2] < 300 ? '#' : '.';
  }
  rows.push(r);
}
return rows;
"""


def canvas(driver):
    return driver.execute_script(CANVAS_SCRIPT)


def state(driver):
    return driver.execute_script("return window.psu.state")


def item(s, name):
    return dict(s["items"])[name]


def screen_difference(what, expected, drawn, whose="the runner's"):
    diff = [f"{e} | {d}" + ("" if e == d else "   <") for e, d in zip(expected, drawn)]
    return Failure(f"{what}: the canvas differs from {whose} screen ({whose} | canvas):\n" +
                   "\n".join(diff))


def expect_screen(driver, expected, what):
    try:
        wait_for(what, lambda: canvas(driver) == expected, timeout=5)
    except Failure:
        raise screen_difference(what, expected, canvas(driver))
    ok(what)


def settled(driver, t):
    """The page's state once the unit's virtual time has passed t seconds."""
    return wait_for(f"virtual time {t:.1f} s", lambda: (s := state(driver)) and s["t"] >= t and s)


def console_text(driver):
    return driver.execute_script("return document.getElementById('console-log').textContent")


def test_console(driver, workdir):
    """A line typed into the console and a script pasted into it run as the
    runner runs them, from just after start-up: the page ends on the
    runner's screen, and the console shows what the runner prints."""
    from selenium.webdriver.common.keys import Keys
    # Typed and pasted with the unit's time paused, the lines run one after
    # another from that instant, as the runner's do, however long the
    # browser takes (the repeats of a key held count from its press).
    driver.find_element("id", "time-pause").click()
    paused = lambda: (s := state(driver))["paused"] and int(item(s, "time_us"))
    wait_for("time paused", lambda: (t := paused()) and t == paused())
    start_us = paused()
    line = driver.find_element("id", "console-line")
    line.send_keys("tap stepup", Keys.ENTER)
    wait_for("the typed line begun", lambda: "> tap stepup" in console_text(driver))
    script = ("tap stepup\n# a comment\n\ntap down\npress stepup 700ms\nwait 500ms\nprint screen\n"
              "expect Uset=1\n")
    box = driver.find_element("id", "console-script")
    box.clear()
    box.send_keys(script)
    driver.find_element("id", "console-run").click()
    # a control after them is answered once they all are
    driver.execute_async_script("control('keys release').then(arguments[arguments.length - 1])")
    driver.find_element("id", "time-pause").click()
    wait_for("the pasted script's check", lambda: "a check did not hold" in console_text(driver))
    screen, st = runner(f"wait {start_us}us\ntap stepup\n" +
                        script.replace("expect Uset=1\n", "print state\n"), workdir)
    expect_screen(driver, screen, "the console's script ends on the runner's screen")
    shown = console_text(driver)
    if "\n".join(screen) not in shown:
        raise Failure("the console does not show the runner's print screen:\n" + shown[-8000:])
    if f"expected Uset=1, found Uset={st['Uset']}" not in shown:
        raise Failure("the console lacks the runner's message for the check:\n" + shown[-1500:])
    ok(f"a typed line and a pasted script ran as the runner runs them (Uset {st['Uset']}), "
       "with the runner's print and message")
    line.send_keys("png x.png", Keys.ENTER)
    wait_for("a file-writing line refused", lambda: "png writes a file: not from the page"
             in console_text(driver))
    line.clear()  # a refused line stays to be mended
    line.send_keys("tap sideways", Keys.ENTER)
    wait_for("a malformed line refused", lambda: "'sideways' is not a key" in console_text(driver))
    ok("the console refuses what the page may not send, and a malformed line, in the unit's words")


# A session as the page's link carries it (an image, a key held, a load and
# the output on and off: the charge delivered counts each line's instant).
LINK_SCRIPT = ("# a session\npower off\neeprom blank\neeprom bytes 0x000 FFFFFFFFFFFFFFFFFFFFBC022C01FFFF\n"
               "power on\nwait 1500ms\nhold stepup\nwait 600ms\nhold none\nload 10\nwait 200ms\n"
               "hold output\nwait 100ms\nhold none\nwait 1s\nhold output\nwait 100ms\nhold none\n"
               "wait 1s\nprint screen\n")


def test_link(driver, base, workdir):
    """A link pasted over the running unit's page (its fragment alone
    changes) replays its session from a power-on to the runner's screen for
    it, and pauses there."""
    import base64
    screen, _ = runner(LINK_SCRIPT, workdir)
    driver.get(base + "#session=t." + base64.urlsafe_b64encode(LINK_SCRIPT.encode()).decode()
               .rstrip("="))
    wait_for("the link's lines sent", lambda: driver.execute_script("return psu.link") == "sent")
    try:
        wait_for("the link's screen, paused where it ends", lambda: (
            state(driver)["paused"] and canvas(driver) == screen), timeout=20)
    except Failure:
        raise screen_difference("a link on the server's page", screen, canvas(driver))
    driver.find_element("id", "time-pause").click()  # and on again
    ok("a link pasted over the server's page replays its session to the runner's screen and "
       "pauses there")


# ---- the server without the browser

def request(base, path, body=None, headers=None):
    req = urllib.request.Request(base + path, data=body, headers=headers or {},
                                 method="POST" if body is not None else "GET")
    try:
        with urllib.request.urlopen(req, timeout=5) as res:
            return res.status, res.read()
    except urllib.error.HTTPError as e:
        return e.code, e.read()


def page_id(base):
    """An id for a stream, as the server gives one to its own page."""
    status, text = request(base, "page", b"", {"Origin": base.rstrip("/")})
    if status != 200:
        raise Failure(f"no page id given: status {status} ({text!r})")
    return text.decode()


def test_server_refusals(base, driver):
    origin = base.rstrip("/")
    before = state(driver)["out"]["load"]
    cases = [
        ("a foreign origin", b"load open", {"Origin": "http://evil.example"}, 403),
        ("no origin", b"load open", {}, 403),
        ("a foreign host name", b"load open", {"Origin": "http://rebound.example:1",
                                                "Host": "rebound.example:1"}, 403),
        ("an unknown command", b"explode now", {"Origin": origin}, 400),
        ("a malformed load", b"load -5", {"Origin": origin}, 400),
        ("a load of no ohms", b"load 0", {"Origin": origin}, 400),
        ("a heatsink out of range", b"temp 151", {"Origin": origin}, 400),
        ("a speed of nothing", b"speed nan", {"Origin": origin}, 400),
        ("a key that is not one", b"key down sideways", {"Origin": origin}, 400),
        ("binary", b"load \x00\xff", {"Origin": origin}, 400),
        ("a long message", b"load " + b"1" * 100, {"Origin": origin}, 400),
        ("an oversized body", b"load open " + b" " * 5000, {"Origin": origin}, 413),
    ]
    for what, body, headers, status in cases:
        got, text = request(base, "control", body, headers)
        if got != status:
            raise Failure(f"{what}: status {got} ({text!r}), expected {status}")
    # refused in the words a script line gets ("line 1: load: expected ...")
    _, text = request(base, "control", b"load 0", {"Origin": origin})
    if not text.decode().startswith("error: load: expected a resistance in ohms above 0 or "
                                    "'open'"):
        raise Failure(f"a load of no ohms: {text!r}, not the script's message")
    for what, headers in [
            ("a stream for a foreign origin", {"Origin": "http://evil.example"}),
            ("a WebSocket upgrade from a foreign origin",
             {"Origin": "http://evil.example", "Upgrade": "websocket", "Connection": "Upgrade",
              "Sec-WebSocket-Version": "13", "Sec-WebSocket-Key": "dGhlIHNhbXBsZSBub25jZQ=="}),
            ("a stream with no page id", {}),
            ("a stream for a page id the server did not give", {"page": "0123456789abcdef01234567"}),
            ("a page id asked for from another origin", {"ask": "http://evil.example"})]:
        if "ask" in headers:
            got, _ = request(base, "page", b"", {"Origin": headers["ask"]})
            if got != 403:
                raise Failure(f"{what}: status {got}")
            continue
        if "page" in headers:
            got, _ = request(base, "events?page=" + headers["page"])
            if got != 403:
                raise Failure(f"{what}: status {got}")
            continue
        got, _ = request(base, "events", headers=headers)
        if got != 403:
            raise Failure(f"{what}: status {got}")
    time.sleep(0.3)
    if state(driver)["out"]["load"] != before:
        raise Failure("a refused message changed the load")
    ok("foreign origins and hosts refused; bad messages answered with errors, nothing changed")


def test_foreign_page(driver, base):
    """A page of another origin in the same browser tries to work the unit."""
    before = state(driver)["out"]["load"]
    driver.switch_to.new_window("tab")
    driver.get("data:text/html,<title>elsewhere</title>")
    result = driver.execute_async_script("""
const done = arguments[arguments.length - 1], base = arguments[0];
const out = {};
fetch(base + 'control', {method: 'POST', mode: 'no-cors', body: 'load open'})
  .then(() => out.nocors = 'sent', e => out.nocors = 'failed');
fetch(base + 'control', {method: 'POST', body: 'key down output'})
  .then(r => out.cors = 'status ' + r.status, e => out.cors = 'refused');
const es = new EventSource(base + 'events');
es.onmessage = () => { out.stream = 'open'; };
es.onerror = () => { out.stream = out.stream || 'refused'; es.close(); };
setTimeout(() => done(out), 1500);
""", base)
    driver.close()
    driver.switch_to.window(driver.window_handles[0])
    if result.get("cors") != "refused" or result.get("stream") != "refused":
        raise Failure(f"a page of another origin got through: {result}")
    s = state(driver)
    if s["out"]["load"] != before or s["keys"] != 0:
        raise Failure(f"a page of another origin changed the unit: load {before} -> "
                      f"{s['out']['load']}, keys {s['keys']}, key log {s['keylog']}")
    ok("a page of another origin can neither press keys nor watch the unit")


def test_streams_given_back(base):
    host, port = base.split("//")[1].rstrip("/").split(":")
    for _ in range(3):
        socks = []
        for _ in range(8):
            s = socket.create_connection((host, int(port)), timeout=5)
            s.sendall(f"GET /events?page={page_id(base)} HTTP/1.1\r\nHost: {host}:{port}\r\n\r\n"
                      .encode())
            socks.append(s)
        for s in socks:
            s.recv(64)
            s.close()
    def stream_opens():
        try:
            with urllib.request.urlopen(base + "events?page=" + page_id(base), timeout=5) as res:
                return res.status == 200 and res.readline().startswith(b"data: ")
        except urllib.error.HTTPError:
            return False
    wait_for("a stream after 24 clients went away", stream_opens, timeout=5)
    ok("streams of clients that went away are given back")


def test_slow_client(base):
    """A client that reads nothing of its stream does not hold the unit back."""
    host, port = base.split("//")[1].rstrip("/").split(":")
    slow = socket.socket()
    slow.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 4096)
    slow.connect((host, int(port)))
    slow.sendall(f"GET /events?page={page_id(base)} HTTP/1.1\r\nHost: {host}:{port}\r\n\r\n"
                 .encode())
    try:
        t0, w0 = json.loads(request(base, "state")[1])["t"], time.monotonic()
        time.sleep(3.0)
        t1, w1 = json.loads(request(base, "state")[1])["t"], time.monotonic()
    finally:
        slow.close()
    if abs((t1 - t0) - (w1 - w0)) > 0.5:
        raise Failure(f"with a client that reads nothing, {t1 - t0:.2f} virtual s passed in "
                      f"{w1 - w0:.2f} s")
    ok(f"a client that reads nothing: the unit kept time ({t1 - t0:.2f} s in {w1 - w0:.2f} s)")


def test_closed_tab_lets_go(driver, base):
    """A tab closed while it holds Step-up: the key goes up within its lease and
    the setpoint stops; a bare POST of a key press with no renewal likewise."""
    from selenium.webdriver.common.action_chains import ActionChains
    from selenium.webdriver.common.by import By
    first_tab = driver.current_window_handle
    driver.switch_to.new_window("tab")
    driver.get(base)
    wait_for("the second tab's stream", lambda: state(driver))
    ActionChains(driver).click_and_hold(driver.find_element(By.ID, "key-stepup")).perform()
    wait_for("Step-up held from the tab", lambda: state(driver)["keys"] == 2, timeout=3)
    time.sleep(0.5)
    driver.close()
    closed = time.monotonic()
    driver.switch_to.window(first_tab)
    wait_for("the key up after the tab closed", lambda: state(driver)["keys"] == 0, timeout=3)
    let_go = time.monotonic() - closed
    time.sleep(0.3)  # the step of the last key read shows
    uset = item(state(driver), "Uset")
    time.sleep(1.0)
    if item(state(driver), "Uset") != uset:
        raise Failure(f"the setpoint went on moving after the tab closed: {uset} -> "
                      f"{item(state(driver), 'Uset')}, key log {state(driver)['keylog'][-6:]}")
    ok(f"a tab closed while holding Step-up: the key went up in {let_go:.2f} s, the setpoint "
       "stopped")

    origin = base.rstrip("/")
    request(base, "control", b"key down stepup", {"Origin": origin})
    pressed = time.monotonic()
    wait_for("the key down", lambda: state(driver)["keys"] == 2, timeout=2)
    wait_for("the lease to run out", lambda: state(driver)["keys"] == 0, timeout=3)
    held = time.monotonic() - pressed
    if held > 1.5:
        raise Failure(f"a press nobody renewed stayed down {held:.2f} s")
    if state(driver)["keylog"][-1][1] != 0:
        raise Failure("the key log does not show the release")
    ok(f"a press nobody renews goes up by itself ({held:.2f} s), in the key log")


def test_second_server_refused(base, workdir):
    port = base.rstrip("/").rsplit(":", 1)[1]
    p = subprocess.run([SIM, "--web", port, "--eeprom", os.path.join(workdir, "other.bin")],
                       capture_output=True, text=True, timeout=10)
    if p.returncode == 0 or "in use" not in p.stderr:
        raise Failure(f"a second server on port {port}: status {p.returncode}, {p.stderr!r}")
    ok("a second server on the same port exits: " + p.stderr.strip())


def test_eeprom_file_taken(workdir):
    # by its name, and by a hard link: another name of the same file
    eeprom = os.path.join(workdir, "e.bin")
    link = os.path.join(workdir, "e-link.bin")
    if os.path.exists(link):
        os.unlink(link)
    os.link(eeprom, link)
    try:
        for name in (eeprom, link):
            p = subprocess.run([SIM, "--web", "0", "--eeprom", name], capture_output=True,
                               text=True, timeout=10)
            if p.returncode == 0 or name not in p.stderr or "in use" not in p.stderr:
                raise Failure(f"a second unit on the page's EEPROM file as {name}: status "
                              f"{p.returncode}, {p.stderr!r}")
            ok("a second unit on the same EEPROM file is refused: " + p.stderr.strip())
    finally:
        os.unlink(link)


def test_eeprom_image(driver, base, workdir):
    """The EEPROM's image downloaded, its power-on count changed and uploaded:
    the unit comes up again counting from there; an image of the wrong size
    is refused; the session's script replays the upload."""
    status, image = request(base, "eeprom.bin")
    if status != 200 or len(image) != 4096:
        raise Failure(f"the EEPROM's image: status {status}, {len(image)} bytes")
    origin = {"Origin": base.rstrip("/"), "Content-Type": "application/octet-stream"}
    got, _ = request(base, "eeprom", image[:100], origin)
    if got != 400:
        raise Failure(f"an image of 100 bytes: status {got}")
    changed = image[:6] + bytes([0x34, 0x12]) + image[8:]
    got, text = request(base, "eeprom", changed, origin)
    if got != 200:
        raise Failure(f"the upload: status {got} {text!r}")
    wait_for("the unit up again with the new count",
             lambda: item(state(driver), "PowOn") in ("4660", "4661"), timeout=5)
    ok(f"the EEPROM's image downloaded and uploaded: the unit restarted with PowOn "
       f"{item(state(driver), 'PowOn')}; a short image is refused")
    request(base, "control", b"time pause", {"Origin": base.rstrip("/")})
    wait_for("the pause", lambda: state(driver)["paused"], timeout=3)
    time.sleep(0.3)
    _, script = request(base, "session.psu")
    screen, replayed = runner(script.decode().replace("print screen", "print screen\nprint state"),
                              workdir)
    if "eeprom bytes 0x000 " not in script.decode() or replayed["PowOn"] != item(state(driver), "PowOn"):
        raise Failure(f"the session's replay of the upload: PowOn {replayed.get('PowOn')}, "
                      f"the page's {item(state(driver), 'PowOn')}:\n{script.decode()}")
    expect_screen(driver, screen, "the session's script replays the upload, to the page's screen")
    request(base, "control", b"time run", {"Origin": base.rstrip("/")})


def test_trip_notice(driver, base):
    """Trip protection chosen with the keys, then an overload: the page tells
    of the output cut (and not of an Output press)."""
    origin = {"Origin": base.rstrip("/")}

    def tap(key):  # a click shorter than a scan: read exactly once
        request(base, "control", f"key down {key}".encode(), origin)
        time.sleep(0.02)
        request(base, "control", f"key up {key}".encode(), origin)
        time.sleep(0.5)

    def tap_until(key, name, value, tries=4):
        for _ in range(tries):
            if item(state(driver), name) == value:
                return
            tap(key)
        wait_for(f"{name}={value} after {key}", lambda: item(state(driver), name) == value,
                 timeout=2)

    wait_for("the voltage screen", lambda: item(state(driver), "reg") == "1", timeout=5)
    tap_until("enter", "reg", "0")
    tap_until("down", "m_ptr", "3")
    tap_until("enter", "reg", "3")  # the protection screen
    tap("down")
    tap_until("enter", "reg", "0")  # trip protection, back to the menu
    tap_until("up", "m_ptr", "1")
    tap_until("enter", "reg", "1")
    for _ in range(12):  # 5 V at least, so that 2 ohm draws more than the limit
        if int(item(state(driver), "Uset")) >= 500:
            break
        tap("stepup")
    request(base, "control", b"load 2", origin)
    if not state(driver)["out"]["switch"]:
        tap("output")
    notice = wait_for("the trip notice", lambda: driver.execute_script(
        "return [...document.querySelectorAll('#notices .notice.trip')].map(n => n.textContent)"
        ".join(' ')"), timeout=5)
    if "trip" not in notice:
        raise Failure("the notice of the output cut: " + notice)
    request(base, "control", b"load open", origin)
    ok("a trip shows as a notice: " + notice.split(":")[0])


def test_slow_loris(driver, base):
    """30 connections that send a byte every 3 s: the page loads and a control
    acts within a second all the same."""
    host, port = base.split("//")[1].rstrip("/").split(":")
    socks = []
    try:
        for _ in range(30):
            s = socket.create_connection((host, int(port)), timeout=5)
            s.sendall(b"GET / HTTP/1.1\r\n")
            socks.append(s)
        time.sleep(3.0)
        for s in socks:
            s.sendall(b"X")
        t0 = time.monotonic()
        status, page = request(base, "")
        loaded = time.monotonic() - t0
        if status != 200 or b"<canvas" not in page or loaded > 1.0:
            raise Failure(f"with 30 slow clients the page took {loaded:.2f} s (status {status})")
        before = state(driver)["out"]["load"]
        target = 20 if before != 20 else 100
        t0 = time.monotonic()
        request(base, "control", f"load {target}".encode(), {"Origin": base.rstrip("/")})
        wait_for("the load to change", lambda: state(driver)["out"]["load"] == target, timeout=1.0)
        acted = time.monotonic() - t0
    finally:
        for s in socks:
            s.close()
    ok(f"30 slow clients: the page loaded in {loaded:.3f} s, a control acted in {acted:.2f} s")


def axe_source():
    """axe-core from npm, installed beside the build when it is missing; None
    without npm."""
    tools = os.path.join(os.path.dirname(os.path.dirname(SIM)), "web-tools")
    axe = os.path.join(tools, "node_modules", "axe-core", "axe.min.js")
    if not os.path.exists(axe):
        if not shutil.which("npm"):
            return None
        os.makedirs(tools, exist_ok=True)
        subprocess.run(["npm", "install", "--no-audit", "--no-fund", "--prefix", tools,
                        "axe-core@" + AXE_VERSION], check=True, capture_output=True, timeout=120)
    with open(axe, encoding="utf-8") as f:
        return f.read()


AXE_VERSION = "4.14.1"


def test_accessibility(driver, what):
    source = axe_source()
    if source is None:
        print("skip axe-core: npm is not installed (scripts/setup installs it)")
        return
    driver.execute_script(source)
    violations = driver.execute_async_script("""
const done = arguments[arguments.length - 1];
axe.run(document, {resultTypes: ['violations']}).then(r => done(r.violations.map(v =>
  v.id + ' (' + v.impact + '): ' + v.help + ' -- ' + v.nodes.slice(0, 3).map(n => n.target.join(' ')).join(', '))),
  e => done(['axe failed: ' + e]));
""")
    if violations:
        raise Failure(f"axe-core at {what}:\n" + "\n".join(violations))
    ok(f"axe-core {AXE_VERSION}: no violations at {what}")


def test_phone(driver):
    driver.set_window_size(390, 844)
    time.sleep(0.5)
    fit = driver.execute_script("""
const r = document.getElementById('lcd').getBoundingClientRect();
return {left: r.left, right: r.right, width: innerWidth,
        scroll: document.documentElement.scrollWidth};""")
    if fit["left"] < 0 or fit["right"] > fit["width"] or fit["scroll"] > fit["width"]:
        raise Failure(f"at 390x844 the LCD or the page does not fit: {fit}")
    # the screen may change between two looks (the heatsink's reading): the
    # canvas and the state are compared look by look
    what = "at 390x844 the whole LCD is drawn, dot for dot"
    try:
        wait_for(what, lambda: canvas(driver) == dump_of_page(driver), timeout=5)
    except Failure:
        raise screen_difference(what, dump_of_page(driver), canvas(driver), "the state's")
    ok(what)
    driver.execute_cdp_cmd("Emulation.setTouchEmulationEnabled", {"enabled": True, "maxTouchPoints": 5})
    try:
        said = wait_for("the keys' hint for touch", lambda: "Touch" in (
            t := driver.find_element("id", "keys-mode").text) and t, timeout=5)
    finally:
        driver.execute_cdp_cmd("Emulation.setTouchEmulationEnabled", {"enabled": False})
    if "arrow" in said.lower():
        raise Failure(f"on a touch screen the hint speaks of arrow keys: {said!r}")
    ok(f"on a touch screen the hint speaks of touch: {said!r}")
    test_accessibility(driver, "390x844")
    if PHONE_SHOT:
        driver.execute_script("document.querySelectorAll('#notices button').forEach(b => b.click())")
        driver.save_screenshot(PHONE_SHOT)
        ok("phone-size screenshot written to " + PHONE_SHOT)


def dump_of_page(driver):
    """The screen the page's state holds, as the runner prints it."""
    hex_ = state(driver)["lcd"]
    rows = []
    for y in range(72):
        rows.append("".join("#" if (int(hex_[2 * ((y // 8) * 96 + x):][:2], 16) >> (y % 8)) & 1
                            else "." for x in range(96)))
    return rows


def test_session_replays(driver, base, workdir):
    """The session, paused, downloaded as a script: psu-sim --script ends on the
    screen the page shows."""
    from selenium.webdriver.common.by import By
    driver.find_element(By.ID, "time-pause").click()
    wait_for("the pause", lambda: state(driver)["paused"], timeout=3)
    time.sleep(0.3)
    status, script = request(base, "session.psu")
    if status != 200:
        raise Failure(f"the session's script: status {status}")
    screen, _ = runner(script.decode(), workdir)
    expect_screen(driver, screen, "the session's script, run by psu-sim --script, ends on the "
                  "page's screen")
    lines = len(script.decode().splitlines())
    driver.find_element(By.ID, "time-pause").click()
    wait_for("time running again", lambda: not state(driver)["paused"], timeout=3)
    events = driver.execute_script("return window.psu.events.map(e => e[1])")
    for wanted in ["keys: Step-up", "output on", "beep"]:
        if not any(wanted in e for e in events):
            raise Failure(f"the event log lacks '{wanted}': {events[-20:]}")
    held = events[events.index("keys: Step-up"):events.index("keys: Enter")]
    if any("beep" in e for e in held):
        raise Failure(f"the clicks of Step-up held logged as beeps: {held}")
    ok(f"the session's script has {lines} lines; the event log shows keys, output and beeps")


# ---- the whole

def test_keys_menu_and_output(driver, base, workdir):
    from selenium.webdriver.common.action_chains import ActionChains
    from selenium.webdriver.common.by import By
    from selenium.webdriver.common.keys import Keys
    from selenium.webdriver.support.ui import Select

    s0 = settled(driver, 3.0)
    button = driver.find_element(By.ID, "key-stepup")
    ActionChains(driver).click_and_hold(button).pause(1.0).release().perform()
    s1 = settled(driver, state(driver)["t"] + 1.0)
    keylog = s1["keylog"]
    if len(keylog) != 2 or keylog[0][1] != 2 or keylog[1][1] != 0:
        raise Failure(f"the hold reached the unit as {keylog}")
    held_us = keylog[1][0] - keylog[0][0]
    screen, runner_state = runner(replay(keylog, int(s1["t"] * 1e6)), workdir)
    steps = (int(item(s1, "Uset")) - int(item(s0, "Uset"))) // 100
    if item(s1, "Uset") != runner_state["Uset"] or not 8 <= steps <= 13:
        raise Failure(f"Step-up held {held_us} us: Uset {item(s0, 'Uset')} -> "
                      f"{item(s1, 'Uset')}, the runner's {runner_state['Uset']}")
    expect_screen(driver, screen, f"Step-up held {held_us / 1e6:.3f} s: {steps} steps, "
                  "as the runner's hold")

    ActionChains(driver).key_down(Keys.ENTER).pause(0.05).key_up(Keys.ENTER).perform()
    s2 = wait_for("the menu", lambda: (s := state(driver)) and item(s, "reg") == "0" and s)
    s2 = settled(driver, s2["t"] + 1.0)
    screen, _ = runner(replay(s2["keylog"], int(s2["t"] * 1e6)), workdir)
    expect_screen(driver, screen, "Enter from the keyboard opens the menu")
    if "Menu" not in driver.find_element(By.ID, "screen-name").text:
        raise Failure("the legend does not say it is the menu")

    ActionChains(driver).key_down(Keys.ENTER).pause(0.05).key_up(Keys.ENTER).perform()
    wait_for("the voltage screen", lambda: item(state(driver), "reg") == "1")
    Select(driver.find_element(By.ID, "load-preset")).select_by_visible_text("10")
    wait_for("the 10 ohm load", lambda: state(driver)["out"]["load"] == 10)
    driver.find_element(By.ID, "key-output").click()
    top = wait_for("the voltage plot at 5 V", lambda: driver.execute_script(
        "const g = window.psu.plots.output; if (!g) return 0;"
        "let m = 0; for (let r = 0; r < g.numRows(); ++r) m = Math.max(m, g.getValue(r, 1));"
        "return m >= 5 ? m : 0;"))
    ok(f"output on into 10 ohm: the voltage plot reaches {top:.2f} V")

    first_tab = driver.current_window_handle
    driver.switch_to.new_window("tab")
    driver.get(base)
    second_tab = driver.current_window_handle

    def same_in_both():  # the heatsink warms: the screen changes once a second
        driver.switch_to.window(first_tab)
        first = canvas(driver)
        driver.switch_to.window(second_tab)
        return state(driver) and canvas(driver) == first
    wait_for("the same screen in the second tab", same_in_both)
    driver.close()
    driver.switch_to.window(first_tab)
    ok("a second tab shows the same screen")
    errors = [str(e) for e in driver.get_log("browser") if e["level"] == "SEVERE"]
    if errors:
        raise Failure("the page's console has errors:\n" + "\n".join(errors))
    ok("no errors in the page's console")


def test_canvas_is_the_picture(driver):
    """The page draws the LCD as the runner's PNG writer does, from the one
    look: the canvas and /screen.png at the canvas's scale agree pixel for
    pixel (looked at until both show the same screen, which changes at most
    once a second)."""
    compare = """
const done = arguments[arguments.length - 1];
const c = document.getElementById('lcd');
const drawn = c.getContext('2d').getImageData(0, 0, c.width, c.height).data;
fetch('/screen.png?scale=' + window.psu.scale).then(r => r.blob()).then(createImageBitmap)
  .then(picture => {
    const off = new OffscreenCanvas(picture.width, picture.height);
    const o = off.getContext('2d');
    o.drawImage(picture, 0, 0);
    const png = o.getImageData(0, 0, picture.width, picture.height).data;
    if (picture.width !== c.width || picture.height !== c.height)
      return done(`the picture is ${picture.width} x ${picture.height}, the canvas ` +
                  `${c.width} x ${c.height}`);
    let differ = 0;
    for (let k = 0; k < png.length; ++k) if (png[k] !== drawn[k]) ++differ;
    done(differ ? `${differ} of ${png.length} channel values differ` : '');
  }, e => done('no picture: ' + e));
"""
    last = None
    for _ in range(20):
        last = driver.execute_async_script(compare)
        if last == "":
            scale = driver.execute_script("return window.psu.scale")
            ok(f"the canvas is the PNG writer's picture at its scale ({scale}), pixel for pixel")
            return
        time.sleep(0.2)
    raise Failure("the canvas and the PNG writer's picture: " + last)


def test_session_and_screenshot(driver, base, workdir):
    test_session_replays(driver, base, workdir)
    if SHOT:
        driver.save_screenshot(SHOT)
        ok("screenshot written to " + SHOT)


# The checks in the order of one session, each with the part of the test it
# belongs to: a part runs its checks alone against a unit of its own, so the
# parts can run side by side; with no part given all run in one session.
CHECKS = [
    ("keys", lambda d, b, w: test_keys_menu_and_output(d, b, w)),
    ("keys", lambda d, b, w: test_canvas_is_the_picture(d)),
    ("keys", lambda d, b, w: test_server_refusals(b, d)),
    ("keys", lambda d, b, w: test_foreign_page(d, b)),
    ("keys", lambda d, b, w: test_streams_given_back(b)),
    ("clients", lambda d, b, w: test_slow_client(b)),
    ("clients", lambda d, b, w: test_closed_tab_lets_go(d, b)),
    ("clients", lambda d, b, w: test_second_server_refused(b, w)),
    ("clients", lambda d, b, w: test_eeprom_file_taken(w)),
    ("clients", lambda d, b, w: test_slow_loris(d, b)),
    ("keys", lambda d, b, w: test_session_and_screenshot(d, b, w)),  # the keys' events
    ("image", lambda d, b, w: test_eeprom_image(d, b, w)),
    ("image", lambda d, b, w: test_trip_notice(d, b)),
    ("image", lambda d, b, w: test_accessibility(d, "1600x1300")),
    ("image", lambda d, b, w: test_phone(d)),
    # its taps are the unit's from start-up on, which the other parts' replays are not
    ("console", lambda d, b, w: test_console(d, w)),
    ("console", lambda d, b, w: test_link(d, b, w)),
]
PARTS = sorted(set(part for part, _ in CHECKS))


def full_checks(driver, base, workdir):
    for part, check in CHECKS:
        if PART in (None, part):
            check(driver, base, workdir)


def test(workdir):
    from selenium.webdriver.common.action_chains import ActionChains
    from selenium.webdriver.common.keys import Keys

    program = os.path.abspath(EMU) if EMU else SIM
    server = subprocess.Popen([program, "--web", "0", "--eeprom", os.path.join(workdir, "e.bin")],
                              stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
    driver = None
    try:
        line = server.stdout.readline()
        if "http://" not in line:
            raise Failure("no address printed: " + line + server.stderr.read())
        base = line.split("http://")[1].split()[0]
        base = "http://" + base
        driver = headless_chromium(workdir, logs=True)
        driver.get(base)
        ok("the page loaded in " + driver.capabilities.get("browserVersion", "chromium"))

        settled(driver, 3.0)
        screen, _ = runner("wait 3s\nprint screen\n", workdir)
        expect_screen(driver, screen, "the voltage screen after start-up")
        if EMU:
            ActionChains(driver).key_down(Keys.ENTER).pause(0.05).key_up(Keys.ENTER).perform()
            screen, _ = runner("wait 3s\ntap enter\nwait 1s\nprint screen\n", workdir)
            expect_screen(driver, screen, "Enter from the keyboard opens the menu (psu-emu)")

        else:
            full_checks(driver, base, workdir)
        if server.poll() is not None:
            raise Failure("the server ended: " + server.stderr.read())
    finally:
        if driver:
            driver.quit()
        server.terminate()
        try:
            server.wait(timeout=10)
        except subprocess.TimeoutExpired:
            server.kill()
            raise Failure("the server did not end on SIGTERM")
    if server.returncode != 0:
        raise Failure(f"the server ended with status {server.returncode}: {server.stderr.read()}")
    ok("SIGTERM ends the server")


def missing_browser():
    """Why the browser tests cannot run here (a line that says SKIP), or None."""
    try:
        import selenium  # noqa: F401
    except ImportError:
        return "SKIP: python3-selenium is not installed (scripts/setup installs it)"
    if not shutil.which("chromedriver") or not (shutil.which("chromium") or
                                                shutil.which("chromium-browser")):
        return "SKIP: chromium or chromium-driver is not installed (scripts/setup installs them)"
    return None


def headless_chromium(workdir, window="1600,1300", extra=(), logs=False, downloads=False,
                      script_timeout=10):
    """A headless chromium with its profile in workdir; `logs` keeps the browser's console log,
    `downloads` saves into workdir/downloads without asking."""
    from selenium import webdriver
    from selenium.webdriver.chrome.service import Service
    options = webdriver.ChromeOptions()
    for arg in ["--headless", "--disable-gpu", "--no-first-run", "--disable-background-networking",
                "--disable-component-update", "--disable-sync", "--disable-dev-shm-usage",
                "--window-size=" + window, *extra,
                "--user-data-dir=" + os.path.join(workdir, "profile")]:
        options.add_argument(arg)
    if os.geteuid() == 0:
        options.add_argument("--no-sandbox")
    if logs:
        options.set_capability("goog:loggingPrefs", {"browser": "ALL"})
    if downloads:
        options.add_experimental_option("prefs", {
            "download.default_directory": os.path.join(workdir, "downloads"),
            "download.prompt_for_download": False})
    driver = webdriver.Chrome(options=options,
                              service=Service(executable_path=shutil.which("chromedriver")))
    driver.set_script_timeout(script_timeout)
    return driver


def run_in_scratch(prefix, test):
    """Runs test(workdir) in a scratch folder: 0 when it holds, 1 on its Failure."""
    with tempfile.TemporaryDirectory(prefix=prefix) as workdir:
        try:
            test(workdir)
        except Failure as e:
            print("FAIL " + str(e))
            return 1
    return 0


def main():
    if PART is not None and PART not in PARTS:
        print(f"no part {PART!r}: the parts are {', '.join(PARTS)}")
        return 2
    missing = missing_browser()
    if missing:
        print(missing)
        return 77
    return run_in_scratch("psu-web-", test)


if __name__ == "__main__":
    sys.exit(main())
