#!/usr/bin/env python3
"""A gdb session recorded with --record replays with psu-sim --script.

psu-emu runs a script of waits under gdb-multiarch (batch): the session taps
Up at the reset vector (pressed once the start-up has read the keys, as a
script's tap), stops at a breakpoint of the firmware's second tick, taps keys and sets the bench
with monitor lines between continues, asks for its last minutes with
`monitor record`, looks at the screen with `monitor print screen` and
detaches, and the script runs to its end. The --record file, run by psu-sim
with a new EEPROM, must end on the screen psu-emu's script printed at its
end; the ring's file, on the screen the monitor printed right after it was
written. A monitor that names a file for `record` is refused.

usage: record.py PSU_EMU PSU_ELF PSU_SIM
"""
import os
import re
import shutil
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from emu_process import EmuWithGdb  # noqa: E402

SCRIPT = "wait 8s\nprint screen\n"

MONITOR = [
    "monitor tap up 2",  # at the reset vector: pressed once the start-up has read the keys
    "break second_work",
    "continue",
    "monitor tap stepup 5",
    "continue",
    "monitor tap output",
    "continue",
    "continue",
    "monitor load 10",
    "monitor temp 70",
    "continue",
    "delete",
    "monitor tap down 3",
    "monitor hold up",
    "monitor wait 450ms",
    "monitor hold none",
    "monitor wait 300ms",
    "monitor record",
    "monitor print screen",
    "monitor record elsewhere.psu",
    "detach",
]

SCREEN = re.compile(r"^[#.]{96}$")


def screen_of(text):
    """The last `print screen` of an output: its 72 lines."""
    lines = [l.strip() for l in text.splitlines() if SCREEN.match(l.strip())]
    return lines[-72:] if len(lines) >= 72 else None


def replay(sim, script, workdir, name):
    eeprom = os.path.join(workdir, name + ".bin")
    done = subprocess.run([sim, "--script", script, "--eeprom", eeprom], capture_output=True,
                          text=True, timeout=120)
    if done.returncode != 0:
        raise RuntimeError(f"psu-sim --script {script}: status {done.returncode}\n{done.stderr}")
    return screen_of(done.stdout)


def main():
    emu, elf, sim = sys.argv[1:4]
    if shutil.which("gdb-multiarch") is None:
        print("SKIP: gdb-multiarch is not installed (scripts/test installs it)")
        return 77
    failures = []
    with tempfile.TemporaryDirectory(prefix="psu-gdb-record-") as workdir:
        script = os.path.join(workdir, "session.psu")
        recorded = os.path.join(workdir, "recorded.psu")
        with open(script, "w") as f:
            f.write(SCRIPT)
        target = EmuWithGdb(emu, script, "--record", recorded, cwd=workdir)
        try:
            gdb = subprocess.run(
                ["gdb-multiarch", "-batch", "-nx", "-ex", f"file {elf}",
                 "-ex", f"target remote 127.0.0.1:{target.port}"] +
                [a for line in MONITOR for a in ("-ex", line)],
                stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True, timeout=120,
                cwd=workdir)
            status, out, err = target.finish()
        finally:
            target.kill()
        if status != 0:
            print(f"FAIL psu-emu ended with status {status}\n{err}\n{gdb.stdout}")
            return 1
        ring = re.search(r"record: the session's last minutes in (\S+)", gdb.stdout)
        monitor_screen = screen_of(gdb.stdout[:gdb.stdout.find("elsewhere")])
        end_screen = screen_of(out)
        checks = [("psu-emu printed its screen at the end", end_screen is not None),
                  ("the monitor printed the screen", monitor_screen is not None),
                  ("monitor record named its file", ring is not None),
                  ("monitor record FILE is refused: the debugger writes no file of its naming",
                   "record FILE writes a file: not from the debugger" in gdb.stdout),
                  ("--record wrote its file", os.path.exists(recorded))]
        for what, held in checks:
            print(("ok   " if held else "FAIL ") + what)
            if not held:
                failures.append(what)
        if failures:
            print(gdb.stdout + err)
            return 1
        with open(recorded) as f:
            text = f.read()
        for line in ("tap up 2", "tap stepup 5", "tap output", "load 10", "temp 70", "tap down 3",
                     "hold up", "hold none"):
            if line not in text.splitlines():
                failures.append(f"the recording lacks '{line}'")
        if any(l.startswith("print ") for l in text.splitlines()[:-1]):
            failures.append("the recording keeps a print line")
        for what, script_file, wanted in [
                ("the --record file", recorded, end_screen),
                ("the ring's file", ring.group(1), monitor_screen)]:
            got = replay(sim, script_file, workdir, os.path.basename(script_file))
            if got != wanted:
                failures.append(f"{what} replays to another screen")
                print("\n".join(f"{a} | {b}" for a, b in zip(wanted, got or [""] * 72)))
            else:
                print(f"ok   {what} replays with psu-sim to the same screen")
        if failures:
            print(text)
    for failure in failures:
        print("FAIL " + failure)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
