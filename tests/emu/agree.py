#!/usr/bin/env python3
"""The chip image under emulation agrees with the substitute board.

Runs every script of this folder, in name order, under psu-sim and psu-emu,
each host with an EEPROM file of its own kept from one script to the next,
and compares what they print and what the EEPROM holds. Screens, frames,
EEPROM bytes and the firmware's globals must match exactly; the time of a
print may differ with the firmware's own run time (a tap ends when the
firmware has read the key), and so may a beep's measured length, within a
tolerance, and so may the pending tick flags at a print. One script also
runs with the idle skip off, which must change nothing at all.

usage: agree.py PSU_SIM PSU_EMU
"""
import glob
import os
import subprocess
import sys
import tempfile

# item: (relative, absolute) tolerance
TIMING = {"time_us": (0.01, 10000), "last_beep_us": (0.01, 5)}
# A tick raised just before a print may be served already on one host and
# not yet on the other: the pending flags depend on the tick's phase in the
# pass, which the firmware's own run time moves.
PHASE = {"Dsec_fl", "sec_fl"}
EVERY_PASS_SCRIPT = "02_keys.psu"


def run(host, script, eeprom, *extra):
    done = subprocess.run([host, "--script", script, "--eeprom", eeprom, *extra],
                          capture_output=True, text=True, timeout=300)
    if done.returncode != 0:
        raise RuntimeError(f"{host} {os.path.basename(script)}: exit status "
                           f"{done.returncode}\n{done.stderr}")
    return done.stdout.splitlines()


def differences(sim_lines, emu_lines):
    if len(sim_lines) != len(emu_lines):
        return [f"psu-sim printed {len(sim_lines)} lines, psu-emu {len(emu_lines)}"]
    found = []
    for n, (a, b) in enumerate(zip(sim_lines, emu_lines), 1):
        if a == b:
            continue
        name, _, va = a.partition("=")
        name_b, _, vb = b.partition("=")
        if name == name_b and name in PHASE:
            continue
        if name == name_b and name in TIMING and va.isdigit() and vb.isdigit():
            rel, absolute = TIMING[name]
            if abs(int(va) - int(vb)) <= max(absolute, rel * int(va)):
                continue
        found.append(f"line {n}: psu-sim '{a}', psu-emu '{b}'")
    return found


def main():
    sim, emu = sys.argv[1], sys.argv[2]
    here = os.path.dirname(os.path.abspath(__file__))
    failed = False
    with tempfile.TemporaryDirectory() as tmp:
        sim_eeprom = os.path.join(tmp, "sim.bin")
        emu_eeprom = os.path.join(tmp, "emu.bin")
        for script in sorted(glob.glob(os.path.join(here, "*.psu"))):
            name = os.path.basename(script)
            if name == EVERY_PASS_SCRIPT:
                # The idle skip leaves out only passes that change nothing.
                for copy in ("skip.bin", "every.bin"):
                    if os.path.exists(emu_eeprom):
                        with open(emu_eeprom, "rb") as f, open(os.path.join(tmp, copy), "wb") as g:
                            g.write(f.read())
                skipped = run(emu, script, os.path.join(tmp, "skip.bin"))
                every = run(emu, script, os.path.join(tmp, "every.bin"), "--every-pass")
            problems = differences(run(sim, script, sim_eeprom), run(emu, script, emu_eeprom))
            if open(sim_eeprom, "rb").read() != open(emu_eeprom, "rb").read():
                problems.append("the EEPROM files differ")
            if name == EVERY_PASS_SCRIPT and skipped != every:
                problems.append("the idle skip changed what psu-emu prints")
            print(("ok   " if not problems else "FAIL ") + name)
            for p in problems[:20]:
                print("     " + p)
            failed |= bool(problems)
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
