#!/usr/bin/env python3
"""The lengths docs/guide.md gives, measured on the unit: each is run,
measured and compared with the length the guide states, and the guide must
state it in the words given here (so that an edit of either side shows).

usage: guide_durations.py PSU_SIM_OR_PSU_EMU REPOSITORY
"""
import os
import subprocess
import sys

HOST, REPO = sys.argv[1], sys.argv[2]


def states(script):
    """Every `print state` of a script, as dicts of numbers."""
    p = subprocess.run([HOST, "--script", "-"], input=script, capture_output=True, text=True)
    if p.returncode != 0:
        raise SystemExit(f"FAIL status {p.returncode} for\n{script}\n{p.stderr}")
    out, current = [], None
    for line in p.stdout.splitlines():
        name, _, value = line.partition("=")
        if name == "time_us":
            current = {}
            out.append(current)
        try:
            current[name] = float(value)
        except ValueError:
            pass
    return out


def between_reads(first, then):
    """Seconds from the read of one key to the read of the next."""
    s = states(f"wait 1s\n{first}\nprint state\ntap {then}\nprint state\n")
    return (s[1]["time_us"] - s[0]["time_us"]) / 1e6


def last_beep(script):
    return states(script + "\nprint state\n")[-1]["last_beep_us"] / 1e6


def restore_pulse():
    """The output on again between two trips: examples/trip.psu prints the
    restore and the cut after it."""
    with open(os.path.join(REPO, "examples", "trip.psu")) as f:
        s = states(f.read())
    return (s[-1]["time_us"] - s[-2]["time_us"]) / 1e6


# The restore's pass, as each host times the firmware (the guide says why).
PROGRAM = os.path.basename(HOST)
RESTORE_US = {"psu-sim": 86, "psu-emu": 114}[PROGRAM]


# what, the guide's words, the measurement, the length, the tolerance (s)
CASES = [
    ("a click", "a click (1 ms; 1.6 ms as the unit makes it)",
     lambda: last_beep("wait 1s\ntap up\nwait 100ms"), 0.0016, 0.0001),
    ("the Output key's beep", "one beep of 0.1 s (0.16 s)",
     lambda: last_beep("wait 1s\ntap output\nwait 1s"), 0.16, 0.002),
    ("the EEPROM's three beeps", "three beeps of 0.1 s (0.16 s each)",
     lambda: last_beep("eeprom missing\nwait until beeps=3 max 2s\nwait 200ms"), 0.16, 0.002),
    ("the trip's beep", "a long beep of 1 s (1.6 s)",
     lambda: last_beep("load 2\ntap stepup 9\ntap enter\ntap down 2\ntap enter\ntap down\n"
                       "tap enter\ntap up 2\ntap enter\nwait 1s\ntap output\n"
                       "wait until out_switch=1 max 10ms\nwait until out_switch=0 max 2s\n"
                       "wait until beeper=1 max 10ms\nwait until beeper=0 max 3s"), 1.615, 0.002),
    ("the overheat beep", "a beep of 0.5 s (0.81 s), again and again",
     lambda: last_beep("wait 1s\ntemp 90\nwait until beeper=1 max 5s\n"
                       "wait until beeper=0 max 2s"), 0.808, 0.002),
    ("Output to the next key read", "The first check comes 0.82 s after the Output key",
     lambda: between_reads("tap output", "up"), 0.82, 0.01),
    ("a change of screen to the next key read", "the next key is read about 0.97 s",
     lambda: between_reads("tap enter", "up"), 0.97, 0.01),
    ("the restore between two trips",
     "so the pass of the restore is 86 µs under psu-sim and 114 µs under psu-emu",
     restore_pulse, RESTORE_US / 1e6, 2e-6),
]


def shown(seconds):
    return f"{seconds * 1e6:.0f} µs" if seconds < 0.01 else f"{seconds:.4f} s"


def main():
    with open(os.path.join(REPO, "docs", "guide.md")) as f:
        guide = " ".join(f.read().split())
    failed = 0
    for what, words, measure, length, tolerance in CASES:
        measured = measure()
        if words not in guide:
            print(f"FAIL the guide no longer says \"{words}\" ({what})")
            failed += 1
        elif abs(measured - length) > tolerance:
            print(f"FAIL {what}: the guide says {length} s, the unit takes {shown(measured)}")
            failed += 1
        else:
            print(f"ok   {what}: {shown(measured)} ({PROGRAM})")
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
