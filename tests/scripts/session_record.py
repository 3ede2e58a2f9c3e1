#!/usr/bin/env python3
"""Sessions recorded from a script's run and from the control mode replay to
the same screen, and the ring of the last minutes replays from its start
image.

- A run of twenty-odd virtual minutes (taps, a save, a load changed every two
  minutes) with --record and a `record FILE` line near its end: the --record
  file and the ring's file each replay with psu-sim --script (a new EEPROM)
  to the screen the run printed; the ring starts after the first taps and
  opens with the EEPROM's image as it was then, without which the replay
  ends elsewhere (the saved setpoint).
- A run with a power cycle near its start and the menu opened after it:
  its ring starts at the power-on, and replays to the menu's screen.
- The same run without --record prints the same, byte for byte.
- A short script's recording: each wait the time since the line before
  ended (a tap ends at its key read, a press after its hold).
- The control mode with --record: its lines, replayed, end on its screen.
- --record refused with --junit and with --from-snapshot, and a path that
  cannot be written refused before the run, creating nothing.

usage: session_record.py PSU_SIM
"""
import json
import os
import subprocess
import sys
import tempfile

SIM = os.path.abspath(sys.argv[1])

LONG = ["wait 1s", "tap up 3", "tap stepup 2", "saveline low", "wait 300ms", "saveline high",
        "wait 1s"]
for k in range(11):
    LONG += ["wait 120s", f"load {10 + k}"]
LONG += ["wait 1s", "tap down 2", "press up 250ms", "wait 1s", "record ring.psu", "print screen",
         "wait 500ms"]

POWER = ["wait 30s", "power off", "wait 1s", "power on", "wait 2s", "tap enter"]
for k in range(7):
    POWER += ["wait 120s", f"load {10 + k}"]
POWER += ["wait 1s", "tap down", "wait 1s", "record ring2.psu", "print screen"]


def run(args, workdir, stdin=None):
    return subprocess.run([SIM, *args], capture_output=True, text=True, cwd=workdir, input=stdin,
                          timeout=120)


def screen(text):
    lines = [l for l in text.splitlines() if len(l) == 96 and set(l) <= set("#.")]
    return lines[-72:]


def replay(workdir, script, name):
    done = run(["--script", script, "--eeprom", name + ".bin"], workdir)
    if done.returncode != 0:
        raise AssertionError(f"{script} does not replay: {done.stderr}")
    return screen(done.stdout)


def main():
    failures = []

    def check(what, held):
        print(("ok   " if held else "FAIL ") + what)
        if not held:
            failures.append(what)

    with tempfile.TemporaryDirectory(prefix="psu-session-record-") as workdir:
        with open(os.path.join(workdir, "long.psu"), "w") as f:
            f.write("\n".join(LONG) + "\n")
        recorded = run(["--script", "long.psu", "--eeprom", "e1.bin", "--record", "all.psu"],
                       workdir)
        plain = run(["--script", "long.psu", "--eeprom", "e0.bin"], workdir)
        check("the run with --record goes through", recorded.returncode == 0)
        check("the same run without --record prints the same",
              (plain.stdout, plain.stderr) == (recorded.stdout, recorded.stderr))
        printed = screen(recorded.stdout)
        check("the --record file replays to the run's screen",
              replay(workdir, "all.psu", "all") == printed)
        with open(os.path.join(workdir, "ring.psu")) as f:
            ring = f.read().splitlines()
        check("the ring's file replays to the screen of its moment",
              replay(workdir, "ring.psu", "ring") == printed)
        check("the ring holds the last minutes, not the first taps",
              "tap down 2" in ring and "tap up 3" not in ring and "load 20" in ring and
              "# Its last minutes, from a moment at " in "\n".join(ring))
        opening = ring[:ring.index("power on")] if "power on" in ring else []
        check("the ring opens with its moment's EEPROM image and load, then the power",
              any(l.startswith("eeprom bytes 0x000 ") for l in opening) and
              any(l.startswith("load ") for l in opening))
        with open(os.path.join(workdir, "no-image.psu"), "w") as f:
            f.write("\n".join(l for l in ring if not l.startswith("eeprom bytes")) + "\n")
        check("without its image the ring ends on another screen (the saved setpoint)",
              replay(workdir, "no-image.psu", "no-image") != printed)

        # a power-on is where a ring starts exactly: here the menu, opened
        # after it, is on show at every later mark
        with open(os.path.join(workdir, "power.psu"), "w") as f:
            f.write("\n".join(POWER) + "\n")
        powered = run(["--script", "power.psu", "--eeprom", "p1.bin"], workdir)
        with open(os.path.join(workdir, "ring2.psu")) as f:
            ring2 = f.read()
        check("after a power cycle the ring starts at the power-on",
              "# Its last minutes, from the power-on at 31." in ring2 and "tap enter" in ring2)
        check("and replays to the screen of its moment",
              replay(workdir, "ring2.psu", "ring2") == screen(powered.stdout))

        # the time between two lines is counted from the end of the one before
        exact = ["wait 500ms", "tap up", "wait 1s", "load 10", "press down 200ms", "wait 300ms",
                 "temp 40", "print state", "wait 1s"]
        with open(os.path.join(workdir, "exact.psu"), "w") as f:
            f.write("\n".join(exact) + "\n")
        run(["--script", "exact.psu", "--record", "exact-recorded.psu"], workdir)
        with open(os.path.join(workdir, "exact-recorded.psu")) as f:
            lines = f.read().splitlines()
        body = lines[lines.index("power on") + 1:]
        wanted = ["wait 500000us", "tap up", "wait 1000000us", "load 10", "press down 200ms",
                  "wait 300000us", "temp 40"]
        check("each wait of the recording is the time from the end of the line before",
              body[:len(wanted)] == wanted and body[-1] == "print screen" and
              body[-2] in ("wait 999999us", "wait 1000000us"))

        control = run(["--control", "--record", "control.psu"], workdir,
                      stdin="wait 1s\ntap up 4\nload 20\nwait 500ms\ntap enter\nwait 1s\n"
                            "print screen\n")
        printed_lines = [l for reply in control.stdout.splitlines()
                         for l in json.loads(reply).get("printed", [])]
        check("the control mode's session replays to its screen",
              control.returncode == 0 and len(screen("\n".join(printed_lines))) == 72 and
              replay(workdir, "control.psu", "control") == screen("\n".join(printed_lines)))

        for args, wanted in [
                (["--script", "long.psu", "--junit", "r.xml", "--record", "x.psu"], "--junit"),
                (["--script", "long.psu", "--from-snapshot", "s.snap", "--record", "x.psu"],
                 "snapshot"),
                (["--script", "long.psu", "--record", "no/such/folder/x.psu"], "--record")]:
            refused = run(args, workdir)
            check(f"{' '.join(args[2:])}: refused with status 2",
                  refused.returncode == 2 and wanted in refused.stderr and
                  not os.path.exists(os.path.join(workdir, "x.psu")))
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
