"""Timing of the same work on the two hosts: the substitute board (psu-sim)
and the chip image under emulation (psu-emu), from scenario scripts.

Shared by tools/tick-cycles and tools/calibrate-costs. The figures:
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

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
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


def run(host, script, vcd=False):
    """What HOST prints for SCRIPT on a blank EEPROM, and the dump's text."""
    with tempfile.TemporaryDirectory() as tmp:
        path = os.path.join(tmp, "script.psu")
        with open(path, "w") as f:
            f.write(script)
        cmd = [host, "--script", path, "--eeprom", os.path.join(tmp, "eeprom.bin")]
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


def longest_pass(host, screen_keys):
    out, _ = run(host, ON_INTO_LOAD + screen_keys + MEASURE_PASSES)
    values = re.findall(r"^longest_pass_cycles=(\d+)$", out, re.M)
    return int(values[-1])


def transfers(dump):
    """(start, stop) in ns of each bus transfer in a value change dump of the
    two lines: a start is SDA falling while SCL is high, a stop SDA rising."""
    ids = dict(re.findall(r"\$var wire 1 (\S+) (scl|sda) \$end", dump))
    name = {k: v for k, v in ids.items()}
    level = {"scl": 1, "sda": 1}
    found, start, t = [], None, 0
    for line in dump.split("$enddefinitions $end", 1)[-1].split():
        if line.startswith("#"):
            t = int(line[1:])
            continue
        if line[0] in "01" and line[1:] in name:
            wire, value = name[line[1:]], int(line[0])
            if wire == "sda" and level["scl"] == 1:
                if value == 0 and start is None:
                    start = t
                elif value == 1 and start is not None:
                    found.append((start, t))
                    start = None
            level[wire] = value
    return found


def load_us(host):
    """The load at power-up: its 28 reads, from the first start to the last stop."""
    _, dump = run(host, "wait 200ms\n", vcd=True)
    spans = transfers(dump)
    return (spans[-1][1] - spans[0][0]) / 1000.0


def save_us(host):
    """A save from the save line: its one write transfer."""
    script = "wait 300ms\ntap stepup 3\nsaveline low\nwait 100ms\nsaveline high\nwait 10ms\n"
    _, dump = run(host, script, vcd=True)
    first_after = [s for s in transfers(dump) if s[0] > 300_000_000]
    return (first_after[-1][1] - first_after[0][0]) / 1000.0
