"""Timing of the same work on the two hosts: the substitute board (psu-sim)
and the chip image under emulation (psu-emu), from scenario scripts.

Shared by tools/figures/tick-cycles and tools/calibrate-costs. The figures:
- the longest pass of the main loop on each screen (its tick work, with the
  per-second work when both fall in one pass), output on into 10 ohm;
- the load of the settings record at power-up and a save from the save
  line, each from its first bus start condition to its last stop, read from
  the bus lines' value change dump.
"""
import os
import re
import subprocess
import tempfile

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
TICK_CYCLES = 5_200_000
CYCLES_PER_US = 52

# From power-up: the output on into 10 ohm at 5.00 V, then the screen.
ON_INTO_LOAD = "load 10\nwait 200ms\ntap stepup 5\ntap output\nwait 300ms\n"
SCREENS = [
    ("voltage (measurement)", ""),
    ("current (measurement)", "tap enter\ntap down\ntap enter\n"),
    ("menu", "tap enter\n"),
    ("protection", "tap enter\ntap down 2\ntap enter\n"),
    ("frequency, generator on", "tap enter\ntap down 3\ntap enter\ntap output\n"),
    ("duty, generator on",
     "tap enter\ntap down 3\ntap enter\ntap output\ntap enter\ntap down\ntap enter\n"),
]
# Passes over 3 s, after a second on the screen.
MEASURE_PASSES = "wait 1s\nprint passes\nwait 3s\nprint passes\n"


def build(targets=("psu-sim", "psu-emu")):
    """The optimised host build of the two runners; their paths."""
    subprocess.run(["cmake", "--preset", "sim"], cwd=ROOT, check=True, stdout=subprocess.DEVNULL)
    subprocess.run(["cmake", "--build", "--preset", "sim", "--target", *targets], cwd=ROOT,
                   check=True, stdout=subprocess.DEVNULL)
    return [os.path.join(ROOT, "build", "sim", t) for t in targets]


def run(host, script, vcd=False, extra=()):
    """What HOST prints for SCRIPT on a blank EEPROM, and the dump's text;
    EXTRA: more options of the host."""
    with tempfile.TemporaryDirectory() as tmp:
        path = os.path.join(tmp, "script.psu")
        with open(path, "w") as f:
            f.write(script)
        cmd = [host, "--script", path, "--eeprom", os.path.join(tmp, "eeprom.bin"), *extra]
        if vcd:
            cmd += ["--vcd", os.path.join(tmp, "bus.vcd")]
        done = subprocess.run(cmd, capture_output=True, text=True, timeout=600, check=False)
        if done.returncode != 0:
            raise RuntimeError(f"{os.path.basename(host)}: exit {done.returncode}\n{done.stderr}")
        dump = ""
        if vcd:
            with open(os.path.join(tmp, "bus.vcd")) as f:
                dump = f.read()
        return done.stdout, dump


def longest_pass(host, screen_keys, extra=()):
    out, _ = run(host, ON_INTO_LOAD + screen_keys + MEASURE_PASSES, extra=extra)
    values = re.findall(r"^longest_pass_cycles=(\d+)$", out, re.M)
    return int(values[-1])


def longest_pass_held(host, extra=()):
    """The voltage screen with Step-up held (a click, a step, the reference)."""
    script = ON_INTO_LOAD + "tap stepdown 4\nprint passes\npress stepup 1s\nprint passes\n"
    out, _ = run(host, script, extra=extra)
    return int(re.findall(r"^longest_pass_cycles=(\d+)$", out, re.M)[-1])


def transfers(dump):
    """(start, stop) in ns of each bus transfer in a value change dump of the
    two lines: a start is SDA falling while SCL is high, a stop SDA rising.
    A transfer of less than a byte's nine clocks (the lines set up at
    power-on) is none."""
    name = {k: v for k, v in re.findall(r"\$var wire 1 (\S+) (scl|sda) \$end", dump)}
    level = {"scl": 1, "sda": 1}
    found, start, clocks, t = [], None, 0, 0
    for word in dump.split("$enddefinitions $end", 1)[-1].split():
        if word.startswith("#"):
            t = int(word[1:])
            continue
        if word[0] not in "01" or word[1:] not in name:
            continue
        wire, value = name[word[1:]], int(word[0])
        if wire == "scl" and value == 1 and level["scl"] == 0:
            clocks += 1
        if wire == "sda" and level["scl"] == 1:
            if value == 0 and start is None:
                start, clocks = t, 0
            elif value == 1 and start is not None:
                if clocks >= 9:
                    found.append((start, t))
                start = None
        level[wire] = value
    return found


def start_up_and_load_us(host, extra=()):
    """From power-on to the load's first start condition, and the load at
    power-up, its 28 reads from the first start to the last stop."""
    _, dump = run(host, "wait 200ms\n", vcd=True, extra=extra)
    spans = transfers(dump)
    return spans[0][0] / 1000.0, (spans[-1][1] - spans[0][0]) / 1000.0


def load_us(host, extra=()):
    return start_up_and_load_us(host, extra)[1]


def save_us(host, extra=()):
    """A save from the save line: its one write transfer."""
    script = "wait 300ms\ntap stepup 3\nsaveline low\nwait 100ms\nsaveline high\nwait 10ms\n"
    _, dump = run(host, script, vcd=True, extra=extra)
    first_after = [s for s in transfers(dump) if s[0] > 300_000_000]
    return (first_after[-1][1] - first_after[0][0]) / 1000.0


def idle_pass_cycles(emu):
    """An idle pass of the main loop on the chip image: the passes psu-emu
    left out over 4 s more of an idle unit (--figures counts them)."""
    counts = []
    for seconds in (1, 5):
        with tempfile.TemporaryDirectory() as tmp:
            path = os.path.join(tmp, "idle.psu")
            with open(path, "w") as f:
                f.write(f"wait 300ms\nwait {seconds}s\n")
            done = subprocess.run([emu, "--figures", "--script", path], capture_output=True,
                                  text=True, timeout=600, check=True)
            counts.append(int(re.search(r"\((\d+) idle passes skipped", done.stderr).group(1)))
    return 4 * 52_000_000 / (counts[1] - counts[0])


def figures(host, extra=(), jobs=None):
    """Every figure of the comparison, by name, in cycles: the start-up up to
    the load, the load, a save, the longest pass of each screen; the runs
    side by side on `jobs` workers (JOBS from the environment, else 6)."""
    from concurrent.futures import ThreadPoolExecutor
    with ThreadPoolExecutor(max_workers=jobs or int(os.environ.get("JOBS") or 6)) as pool:
        boot = pool.submit(start_up_and_load_us, host, extra)
        save = pool.submit(save_us, host, extra)
        passes = [(name, pool.submit(longest_pass, host, keys, extra)) for name, keys in SCREENS]
        held = pool.submit(longest_pass_held, host, extra)
        start_up, load = boot.result()
        out = {"start-up to the load": start_up * CYCLES_PER_US,
               "load at power-up": load * CYCLES_PER_US,
               "save": save.result() * CYCLES_PER_US}
        for name, job in passes:
            out[f"longest pass, {name}"] = float(job.result())
        out["longest pass, voltage, Step-up held"] = float(held.result())
    return out
