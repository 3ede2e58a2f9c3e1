#!/usr/bin/env python3
"""A save whose data line the EEPROM starts to hold low at any moment of the
transfer: from the save line's fall on, in steps of 1 us, until well after
the save has been taken. Every save is either reported failed (save_failed=1,
the fault tone) or taken (a completed write cycle of the new record); none is
counted as taken while the device stored nothing. Those held before the stop
are all failed and those after it all taken, with at most a few microseconds
between where both hold (the line held after the stop but before the master
looked at it).

usage: save_stuck_sweep.py PSU_SIM_OR_PSU_EMU
"""
import subprocess
import sys

HOST = sys.argv[1]
CHUNK = 500  # steps a run
SETTLED = 200  # taken steps in a row that end the sweep
MAX_US = 20000


def one_save(k):
    """A save with the line held from k us after the save line fell. Each
    begins at the same point of the loop, 20 ms after a tick; a save is
    taken where the device counts a completed write cycle."""
    return [
        "wait until ticks changes",
        "wait 20ms",
        "saveline low",
        f"wait {k}us",
        "eeprom stuck-low",
        "wait 1100ms",
        "print state",
        "eeprom release",
        "saveline high",
        "wait 10ms",
    ]


def run(ks):
    lines = ["wait 300ms", "saveline high", "wait 10ms"]
    for k in ks:
        lines += one_save(k)
    p = subprocess.run([HOST, "--script", "-"], input="\n".join(lines) + "\n",
                       capture_output=True, text=True)
    if p.returncode != 0:
        raise SystemExit(f"FAIL status {p.returncode}: {p.stderr}")
    states, current = [], None
    for line in p.stdout.splitlines():
        name, _, value = line.partition("=")
        if name == "time_us":
            current = {}
            states.append(current)
        current[name] = float(value)
    if len(states) != len(ks):
        raise SystemExit(f"FAIL {len(states)} states for {len(ks)} saves")
    return states


def main():
    outcomes = []  # (k, failed, taken)
    k = 0
    while k < MAX_US:
        ks = list(range(k, k + CHUNK))
        states = run(ks)
        writes = 0  # each run starts on a blank device
        for at, s in zip(ks, states):
            taken = s["eeprom_writes"] > writes
            writes = s["eeprom_writes"]
            outcomes.append((at, s["save_failed"] == 1, taken))
        k += CHUNK
        tail = outcomes[-SETTLED:]
        if len(tail) == SETTLED and all(t and not f for _, f, t in tail):
            break
    silent = [at for at, f, t in outcomes if not f and not t]
    first_taken = next((at for at, f, t in outcomes if t), None)
    last_failed = max((at for at, f, t in outcomes if f), default=None)
    name = HOST.rsplit("/", 1)[-1]
    if silent:
        print(f"FAIL {name}: saves counted as taken that stored nothing, line held from "
              f"{silent[:10]} us ({len(silent)} in all)")
        return 1
    if first_taken is None or last_failed is None:
        print(f"FAIL {name}: no boundary between failed and taken saves up to {k} us")
        return 1
    if first_taken < 1000:
        print(f"FAIL {name}: a save taken with the line held from {first_taken} us on: "
              "the transfer must have been under way")
        return 1
    if last_failed - first_taken > 5:
        print(f"FAIL {name}: failed and taken saves mixed from {first_taken} to "
              f"{last_failed} us")
        return 1
    print(f"ok   {name}: held from 0 to {first_taken - 1} us failed, from {first_taken} us "
          f"taken ({len(outcomes)} saves, 1 us apart)")
    return 0


if __name__ == "__main__":
    sys.exit(main())
