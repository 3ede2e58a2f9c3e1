#!/usr/bin/env python3
"""The page's plots on the unit's own time, in a real headless browser (Debian's
chromium through python3-selenium), at x1000, on either backend: psu-sim
--web, or with SITE_DIR the static site's Web Worker behind a plain static
file server.

The page's console runs a trip under a lasting overload with a `print state`
at every edge of the output switch and of the beeper (the key's beep, three
trips: the cut, the trip's beep, the restore pulse of 86 us). Then:

- the unit's printed times keep the same distances as a native psu-sim run
  of the same script;
- the page's samples hold each of those edges at the printed microsecond,
  and no sample was lost between messages;
- drawn over 7 s (some 10 ms a pixel column), each restore pulse shows in
  the switch's lane and in the voltage, in its column and in no column
  beside it; each beep shows in the beeper's lane over its stretch;
- every plot draws the same instant in the same column: the time grid's
  columns, the plots' left edges and the column of each edge are the same
  in all four, and the pulse found in the switch's lane and in the voltage
  is in one column;
- "earlier" scrolls back over the kept samples to the oldest and no
  further, and "follow live" comes back to the latest;
- a gap in the samples' indices, or samples the unit lost, is told.

usage: plots_test.py PSU_SIM [SITE_DIR]   (exit 77: skipped)
"""
import os
import socket
import subprocess
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
SITE = os.path.abspath(sys.argv.pop()) if len(sys.argv) == 3 else None
if len(sys.argv) != 2:
    sys.exit(__doc__)
sys.path.insert(0, HERE)
import browser_test as page  # noqa: E402  (its helpers: the runner, waits, the browser's skip)

Failure, ok, wait_for = page.Failure, page.ok, page.wait_for

TRIPS = 3
TRIP = """load 2
tap stepup 9
tap enter
tap down 2
tap enter
tap down
tap enter
tap up 2
tap enter
expect g_sw=1
tap output
wait until out_switch=1 max 10ms
print state
wait until beeper=1 max 1s
print state
wait until beeper=0 max 1s
print state
""" + """wait until out_switch=0 max 3s
print state
wait until beeper=1 max 1ms
print state
wait until beeper=0 max 3s
print state
wait until out_switch=1 max 1s
print state
""" * TRIPS + """wait until out_switch=0 max 1ms
print state
"""
PRINTS = TRIP.count("print state")
SERIES = {"vout": "#1b7a3a", "switch": "#1f5f8d", "beep": "#b35c00", "grid": "#d8dcd3"}

SEND_PAUSED = """
const done = arguments[arguments.length - 1];
control("time pause").then(() => consoleRun(arguments[0])).then(() => control("speed 1000"))
  .then(() => control("time run")).then(() => done());
"""

# For each plot: its left edge on the page, and the columns of the canvas
# where a colour is drawn, each with the rows it is drawn in.
PIXELS = """
const [key, colours] = arguments;
const p = window.psu.plots[key], c = p.canvas, ctx = c.getContext('2d');
const d = ctx.getImageData(0, 0, c.width, c.height).data;
const rgb = (h) => [1, 3, 5].map((k) => parseInt(h.slice(k, k + 2), 16));
const found = {};
for (const [name, hex] of Object.entries(colours)) {
  const [r, g, b] = rgb(hex), cols = {};
  for (let y = 0; y < c.height; ++y)
    for (let x = 0; x < c.width; ++x) {
      const k = 4 * (y * c.width + x);
      if (d[k] === r && d[k + 1] === g && d[k + 2] === b && d[k + 3] === 255) (cols[x] = cols[x] || []).push(y);
    }
  found[name] = cols;
}
return { left: c.getBoundingClientRect().left * (window.devicePixelRatio || 1), found,
         height: c.height };
"""


def prints_of(text):
    """The `print state` records in a run's output, as dicts, in order."""
    records = []
    for line in text.splitlines():
        if line.startswith("time_us="):
            records.append({})
        if records and "=" in line:
            name, value = line.split("=", 1)
            records[-1][name] = value
    return records


def edges(records, name):
    """The microseconds at which the printed item changed."""
    out, before = [], None
    for r in records:
        if before is not None and r[name] != before:
            out.append(int(r["time_us"]))
        before = r[name]
    return out


def sample_edges(samples, column, since_us):
    out, before = [], None
    for s in samples:
        us = round(s[0] * 1e6)
        if before is not None and s[column] != before and us > since_us:
            out.append(us)
        before = s[column]
    return out


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def browser(workdir):
    return page.headless_chromium(workdir, extra=["--force-device-scale-factor=1"],
                                  script_timeout=20)


def served(base):
    try:
        return page.request(base, "")[0] == 200
    except OSError:
        return False


def start_backend(workdir):
    """The backend's process and the page's address."""
    if SITE:
        port = free_port()
        server = subprocess.Popen([sys.executable, "-m", "http.server", str(port), "--bind",
                                   "127.0.0.1", "--directory", SITE], stdout=subprocess.DEVNULL,
                                  stderr=subprocess.DEVNULL)
        base = f"http://127.0.0.1:{port}/"
        wait_for("the static server", lambda: served(base))
        return server, base + "?speed=1000"
    server = subprocess.Popen([page.SIM, "--web", "0", "--speed", "1000", "--eeprom",
                               os.path.join(workdir, "e.bin")], stdout=subprocess.PIPE,
                              stderr=subprocess.PIPE, text=True)
    line = server.stdout.readline()
    if "http://" not in line:
        raise Failure("no address printed: " + line + server.stderr.read())
    return server, "http://" + line.split("http://")[1].split()[0]


def check_times(driver, workdir):
    """The page's run of the script against the native run's; its records."""
    wait_for("the page's unit", lambda: page.state(driver), timeout=30)
    # The console's lines go one by one, each a request: they are all sent
    # with the unit's time paused, so however slow the requests, they run
    # one after another at x1000 from the instant the time runs again.
    fast_from = page.state(driver)["t"]
    driver.execute_async_script(SEND_PAUSED, TRIP)
    wait_for("the script's last print", lambda: page.console_text(driver).count("time_us=") >= PRINTS,
             timeout=60)
    shown = prints_of(page.console_text(driver))[-PRINTS:]
    p = subprocess.run([page.SIM, "--script", "-", "--eeprom", os.path.join(workdir, "n.bin")],
                       input=TRIP, text=True, capture_output=True)
    native = prints_of(p.stdout)
    if p.returncode != 0 or len(native) != PRINTS:
        raise Failure(f"the native run failed ({p.returncode}): {p.stderr}")
    for name in ["out_switch", "beeper"]:
        for r, n in zip(shown, native):
            if r[name] != n[name]:
                raise Failure(f"{name}: the page's prints {[r[name] for r in shown]} against "
                              f"the native {[n[name] for n in native]}")
    if int(shown[0]["time_us"]) / 1e6 < fast_from or page.state(driver)["speed"] != 1000:
        raise Failure(f"the output came on at {shown[0]['time_us']} us, before x1000 from "
                      f"{fast_from} s")
    # The key's beep from the output's edge, and the trips from the first
    # cut: the cut comes some tens of microseconds apart, as the loop's pass
    # under way when the output comes on is not the same in a unit that has
    # run a while; the rest follows alike, to the microseconds the printing
    # rounds two instants to (a cycle or two either side).
    def apart(records, first):
        return [int(r["time_us"]) - int(records[first]["time_us"]) for r in records]
    key, native_key = apart(shown[:3], 0), apart(native[:3], 0)
    trips, native_trips = apart(shown[3:], 0), apart(native[3:], 0)
    near = lambda ours, theirs: all(abs(a - b) <= 2 for a, b in zip(ours, theirs))
    if not near(key, native_key) or not near(trips, native_trips):
        raise Failure(f"the page's unit's edges, us after the output's: {key}, after the first "
                      f"cut: {trips}\nthe native run's: {native_key}, {native_trips}")
    ok(f"the page's unit at x1000 prints its {PRINTS} edges at the native run's distances "
       f"(the key's beep {key[2] - key[1]} us, a restore pulse {trips[4] - trips[3]} us, "
       f"a trip every {trips[4]} us)")
    return shown


def check_samples(driver, shown):
    samples = driver.execute_script("return window.psu.samples")
    since = int(shown[0]["time_us"])
    for name, column in [("out_switch", 5), ("beeper", 8)]:
        printed, sampled = edges(shown, name), sample_edges(samples, column, since)
        sampled = [us for us in sampled if us <= int(shown[-1]["time_us"])]
        if printed != sampled:
            raise Failure(f"{name}: printed edges at {printed} us, the page's samples at {sampled}")
    kept = driver.find_element("id", "plots-kept").text
    if "lost" in kept:
        raise Failure("samples were lost between messages: " + kept)
    ok(f"the page's samples hold every printed edge at its microsecond ({len(samples)} samples, "
       "none lost)")


def rows_in(found, x):
    return found.get(str(x), [])


def check_drawing(driver, shown):
    t0 = int(shown[0]["time_us"]) / 1e6 - 0.5
    driver.execute_script("window.psu.plotsShow(arguments[0], 7)", t0)
    plots = {k: driver.execute_script(PIXELS, k, SERIES) for k in
             ["output", "heatsink", "switches", "generator"]}
    column = {k: (lambda t, k=k: driver.execute_script(
        "return window.psu.plots[arguments[0]].columnOf(arguments[1])", k, t)) for k in plots}
    sw, out = plots["switches"]["found"], plots["output"]["found"]
    on_row = min(min(rows) for rows in sw["switch"].values())  # the lane's head: on
    beep_head = min(min(rows) for rows in sw["beep"].values())
    zero_row = max(max(rows) for rows in out["vout"].values())  # 0 V
    restores = [int(r["time_us"]) for r, before in zip(shown[1:], shown) if
                r["out_switch"] == "1" and before["out_switch"] == "0"]
    for us in restores:
        x = column["switches"](us / 1e6)
        near = range(x - 6, x + 7)
        lit = [c for c in near if on_row in rows_in(sw["switch"], c)]
        high = [c for c in near if any(y < zero_row for y in rows_in(out["vout"], c))]
        if lit != [x] or high != [x]:
            raise Failure(f"the restore pulse at {us} us (column {x}): the switch's lane is on in "
                          f"columns {lit}, the voltage up in {high}; expected [{x}] in both")
    ok(f"each of the {len(restores)} restore pulses shows in its column, in the switch's lane "
       "and the voltage alike, and in no column beside it")
    beeps = [(int(a["time_us"]), int(b["time_us"])) for a, b in zip(shown, shown[1:])
             if a["beeper"] == "0" and b["beeper"] == "1"]
    ends = [int(b["time_us"]) for a, b in zip(shown, shown[1:]) if a["beeper"] == "1" and
            b["beeper"] == "0"]
    for (before, on), off in zip(beeps, ends):
        first, last = column["switches"](on / 1e6), column["switches"](off / 1e6)
        inside = [c for c in range(first + 1, last) if beep_head not in rows_in(sw["beep"], c)]
        if inside:
            raise Failure(f"the beep from {on} to {off} us is not drawn in columns {inside[:10]}")
        if beep_head not in rows_in(sw["beep"], first) or beep_head not in rows_in(sw["beep"], last):
            raise Failure(f"the beep from {on} to {off} us does not show in its first and last "
                          f"columns {first} and {last}")
    key_on, key_off = column["switches"](beeps[0][1] / 1e6), column["switches"](ends[0] / 1e6)
    quiet = [c for c in [key_on - 2, key_off + 2] if beep_head in rows_in(sw["beep"], c)]
    if quiet:
        raise Failure(f"the beeper's lane is on in columns {quiet}, beside the key's beep")
    ok(f"each of the {len(beeps)} beeps shows in the beeper's lane from its first column to its "
       "last, the key's beep with silence either side")
    lefts = {k: round(p["left"]) for k, p in plots.items()}
    grids = {k: sorted(int(x) for x, rows in p["found"]["grid"].items() if len(rows) > 20)
             for k, p in plots.items()}
    instants = [us / 1e6 for us in restores + [b for _, b in beeps]]
    columns = {k: [column[k](t) for t in instants] for k in plots}
    if len(set(lefts.values())) != 1 or len({tuple(g) for g in grids.values()}) != 1 or \
            len({tuple(c) for c in columns.values()}) != 1 or not grids["output"]:
        raise Failure(f"the plots' time axes differ: left edges {lefts}, grid columns {grids}, "
                      f"columns of the edges {columns}")
    ok(f"the four plots' time axes are one to the pixel: the same left edge, the same "
       f"{len(grids['output'])} grid columns, the same column for each of {len(instants)} edges")


def check_scrolling(driver):
    """Back over the kept history a half window a press, to its oldest
    sample and no further; following live again, the latest."""
    view = lambda: driver.execute_script("const f = window.psu.plots.switches.frame(); "
                                         "return [f.t0, f.t1, window.psu.samples[0][0], "
                                         "window.psu.samples[window.psu.samples.length - 1][0]]")
    driver.execute_async_script("control('time pause').then(arguments[arguments.length - 1])")
    wait_for("virtual time paused", lambda: page.state(driver)["paused"])
    driver.find_element("id", "window").send_keys("15 min")  # a window of its own, following
    t0, t1, oldest, _ = view()
    for _ in range(int((t0 - oldest) / 450) + 3):
        driver.find_element("id", "plots-earlier").click()
        a, b, _, _ = view()
        if not (abs((b - a) - 900) < 1e-6 and (abs(a - (t0 - 450)) < 1e-6 or abs(a - oldest) < 1e-6)):
            raise Failure(f"a press of 'earlier' from {t0} s showed {a} to {b} s "
                          f"(the oldest sample at {oldest} s)")
        t0 = a
    if abs(t0 - oldest) > 1e-6:
        raise Failure(f"'earlier' stops at {t0} s, not at the oldest sample, {oldest} s")
    driver.find_element("id", "plots-follow").click()
    _, t1, _, latest = view()
    if abs(t1 - max(latest, 900)) > 1e-6:
        raise Failure(f"following live ends the view at {t1} s, the latest sample at {latest} s")
    ok(f"'earlier' scrolls back a half window a press to the oldest kept sample ({oldest:.3f} s), "
       "and 'follow live' comes back to the latest")


def check_loss_told(driver):
    """A gap in the samples' indices, and samples the unit says it lost,
    are told beside the plots (the stream's messages made up here: the
    unit's own keep up)."""
    told = lambda: driver.find_element("id", "plots-kept").text
    driver.execute_script("plots.add({first: window.psu.samples.length + 1e6, lost: 0, samples: []});"
                          "window.psu.plotsShow(0, 1)")
    gap = wait_for("the gap told", lambda: "lost" in told() and told())
    driver.execute_script("plots.add({lost: 7, samples: []}); window.psu.plotsShow(0, 1)")
    more = wait_for("the unit's loss told", lambda: told() != gap and told())
    if "samples were lost" not in more:
        raise Failure(f"the loss is not told: {gap!r}, then {more!r}")
    ok(f"samples lost on the way are told beside the plots ({more.split('; ')[1]!r})")


def test(workdir):
    server, address = start_backend(workdir)
    driver = None
    try:
        driver = browser(workdir)
        driver.get(address)
        backend = wait_for("the backend", lambda: driver.execute_script(
            "return document.documentElement.dataset.backend"), timeout=30)
        if backend != ("worker" if SITE else "server"):
            raise Failure(f"the page runs on {backend!r}")
        ok(f"the page runs on the {backend} backend at x1000")
        shown = check_times(driver, workdir)
        check_samples(driver, shown)
        check_drawing(driver, shown)
        check_scrolling(driver)
        check_loss_told(driver)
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
    return page.run_in_scratch("psu-plots-", test)


if __name__ == "__main__":
    sys.exit(main())
