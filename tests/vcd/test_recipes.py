#!/usr/bin/env python3
"""The trace's recipes in docs/trace.md and the README, run as shown.

Each recipe is a ```sh block followed by a ```text block: the commands run
in a scratch folder (with the repository's examples beside them) and must
print what the text block shows, on psu-sim. Then what they measured is
held against what the unit set: the generator's frequency and high share
and the reference's compare value from `print state`, the record's bytes
from `print eeprom`, the LCD's frames from `print frames`; on psu-emu too,
where it is built, and the voltage reference at three setpoints.

usage: test_recipes.py BIN_DIR [TEST...]
"""
import os
import re
import subprocess
import sys
import tempfile
import unittest

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
BIN = None
FENCE = re.compile(r"^( *)```sh\n(.*?)^\1```\n\n\1```text\n(.*?)^\1```", re.S | re.M)


def recipes(doc):
    """(command lines, output shown) of each recipe, a list item's indent taken off."""
    with open(os.path.join(ROOT, doc)) as f:
        found = FENCE.findall(f.read())

    def dedent(text, indent):
        return "".join(line[len(indent):] + "\n" for line in text.splitlines())

    return [(dedent(cmds, ind).strip().splitlines(), dedent(shown, ind))
            for ind, cmds, shown in found]


def run_lines(lines, folder, host="psu-sim"):
    env = dict(os.environ, PATH=BIN + os.pathsep + os.environ["PATH"], LC_ALL="C.UTF-8")
    out = ""
    for line in lines:
        line = re.sub(r"^psu-sim\b", host, line)
        done = subprocess.run(line, shell=True, cwd=folder, env=env, capture_output=True,
                              text=True, timeout=300)
        if done.returncode != 0:
            raise AssertionError(f"{line}: status {done.returncode}: {done.stderr}")
        out += done.stdout
    return out


def scratch():
    folder = tempfile.TemporaryDirectory()
    os.symlink(os.path.join(ROOT, "examples"), os.path.join(folder.name, "examples"))
    return folder


def script_of(lines):
    return re.search(r"--script (\S+)", lines[0]).group(1)


def state_after(host, script, folder, extra="print state\n"):
    """What the unit printed at the end of the recipe's script."""
    with open(os.path.join(ROOT, script)) as f:
        text = f.read() + extra
    path = os.path.join(folder, "with-print.psu")
    with open(path, "w") as f:
        f.write(text)
    out = subprocess.run([os.path.join(BIN, host), "--script", path], capture_output=True,
                         text=True, timeout=300, check=True).stdout
    return out


def items(out):
    return dict(line.split("=", 1) for line in out.splitlines() if "=" in line)


def counted(out):
    """(count, value, unit) of each line of `sort | uniq -c` over pwm lines."""
    found = []
    for line in out.splitlines():
        m = re.match(r"\s*(\d+) pwm-1: ([\d.]+) ?(μs|%)", line)
        if m:
            found.append((int(m.group(1)), float(m.group(2)), m.group(3)))
    return found


def most(found, unit):
    return max((c, v) for c, v, u in found if u == unit)[1]


def hosts():
    return ["psu-sim"] + (["psu-emu"] if os.path.exists(os.path.join(BIN, "psu-emu")) else [])


class Recipes(unittest.TestCase):
    def test_every_recipe_prints_what_it_shows(self):
        every = [(doc, r) for doc in ("docs/trace.md", "README.md") for r in recipes(doc)]
        self.assertGreaterEqual(len(every), 7)
        for doc, (lines, shown) in every:
            with self.subTest(doc=doc, recipe=lines[-1][:60]), scratch() as folder:
                self.assertEqual(run_lines(lines, folder), shown)

    def check_measures(self, lines, host, folder, script=None):
        """What one recipe measured against what the unit set."""
        script = script or script_of(lines)
        out = run_lines([lines[0].replace(script_of(lines), script)] + lines[1:], folder, host)
        found = counted(out)
        if "data=gen" in lines[1]:
            state = items(state_after(host, script, folder))
            period_us = 1e6 / float(state["gen_hz"])
            self.assertAlmostEqual(most(found, "μs"), period_us, delta=period_us / 1000 + 0.05)
            self.assertAlmostEqual(most(found, "%"), float(state["gen_high_pct"]), delta=0.5)
        elif "data=beeper" in lines[1]:
            self.assertEqual((most(found, "μs"), most(found, "%")), (1000.0, 50.0))
        elif "data=uref_pwm" in lines[1]:
            state = items(state_after(host, script, folder))
            self.assertEqual(most(found, "μs"), 57.7)
            for count, duty, unit in found:
                if unit == "%" and count > 10:
                    self.assertAlmostEqual(duty * 30, int(state["uref"]), delta=0.5)
        elif "i2c" in lines[1] and "record_save" in lines[0]:
            stored = " ".join(line.split(":", 1)[1] for line in
                              state_after(host, script, folder, "print eeprom\n").splitlines())
            written = re.findall(r"Data write: (\w\w)", out)
            stored = stored.split()
            if "Start" in out:  # the memory address first
                self.assertEqual(written[2:], stored)
            else:
                self.assertEqual(written, stored[len(stored) - len(written):])
        elif "spi" in lines[1]:
            frames = state_after(host, script, folder, "print frames\n").split()
            decoded = [int(f, 16) for f in re.findall(r"spi-1: (\w+)", out)]
            self.assertEqual(decoded, [int(f, 16) for f in frames[:8]])
        return out

    def test_recipes_measure_what_the_unit_set(self):
        every = recipes("docs/trace.md") + recipes("README.md")
        for host in hosts():
            for lines, _ in every:
                with self.subTest(host=host, recipe=lines[0][:70]), scratch() as folder:
                    self.check_measures(lines, host, folder)

    def test_voltage_reference_at_three_setpoints(self):
        (lines, _), = [r for r in recipes("docs/trace.md") if "data=uref_pwm" in r[0][1]]
        for host in hosts():
            for taps in ("tap up 50", "tap stepup 12\ntap up 34", "tap stepup 30"):
                with self.subTest(host=host, taps=taps), scratch() as folder:
                    script = os.path.join(folder, "setpoint.psu")
                    with open(script, "w") as f:
                        f.write(f"wait 200ms\n{taps}\nwait 300ms\n")
                    end = items(state_after(host, script, folder))["time_us"]
                    window = f"--vcd-window {int(end) - 100000}us"
                    command = re.sub(r"--vcd-window \S+", window, lines[0])
                    self.check_measures([command] + lines[1:], host, folder, script)


if __name__ == "__main__":
    BIN = os.path.abspath(sys.argv[1])
    unittest.main(argv=sys.argv[:1] + sys.argv[2:], verbosity=2)
