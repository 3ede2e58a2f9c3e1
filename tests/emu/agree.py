#!/usr/bin/env python3
"""The chip image under emulation agrees with the substitute board.

Runs every script of this folder, in name order, under psu-sim and psu-emu,
each host with an EEPROM file of its own kept from one script to the next,
and compares what a person or a peer observes: the screen, the frames on
the LCD link, the EEPROM's bytes, the outputs, the beeps, the firmware's
globals.

Why not every byte of every print: the substitute board charges the clock
for board operations only, the image for every instruction, so the same
work of the firmware takes a little longer on one host (its start-up a few
ms, a pass some us). The tick comes on time on both, and so falls at a
slightly different point of the firmware's work: a print right beside a
tick can find one host before the tick's work and the other after it, and a
print a whole number of ticks after a key falls right on a tick's work.

The rule. Each script runs twice on each host: as written, and with every
group of prints moved DELTA later (a `wait` before it). An item of a print
(a state item, a line of the screen or of the EEPROM's bytes, the frames)
that reads the same at both moments on a host is settled there; an item
settled on both hosts must be equal on both, a beep's length within a
tolerance (the image's own run time inside the beep). An item in motion on
either host is not compared at that print: time_us always, the tick's
flags and counts beside a tick, a screen being drawn, a save under way.
DELTA is larger than the two hosts' phase difference (checked: their
clocks at a print may differ by at most half of it), so a tick that falls
between one host's print and the other's is in motion on the first. A real
difference (a missing save, a wrong screen, a key not taken) stays put for
DELTA and fails. The prints must keep their shape (the same kinds of
output in the same order) at both moments, and at the end the EEPROM files
of the two hosts must hold the same bytes.

usage: agree.py PSU_SIM PSU_EMU
"""
import glob
import os
import re
import subprocess
import sys
import tempfile
from concurrent.futures import ThreadPoolExecutor

DELTA_US = 20000  # DELTA
# item: (relative, absolute) tolerance of a settled value
TOLERANCE = {"last_beep_us": (0.01, 5)}
# the hosts' own figures, not something the unit shows: the longest pass
# counts the image's instructions on one host and board operations on the
# other
NOT_OBSERVED = {"longest_pass_cycles"}

SHAPES = [
    ("state", re.compile(r"^[A-Za-z_]\w*=")),
    ("screen", re.compile(r"^[#.]{96}$")),
    ("frames", re.compile(r"^([0-9A-F]{3}( [0-9A-F]{3})*|# \d+ earlier frames dropped)$")),
    ("eeprom", re.compile(r"^[0-9A-F]{4}:")),
]


def shape_of(line):
    for name, pattern in SHAPES:
        if pattern.match(line):
            return name
    return "other"


def items(lines):
    """The output as (shape sequence, {key: value}): one item per state
    item, screen line, EEPROM line or other line, and one per frames run."""
    blocks, found = [], {}
    for line in lines:
        shape = shape_of(line)
        if not blocks or blocks[-1][0] != shape or (shape == "state" and
                                                     line.startswith("time_us=")):
            blocks.append((shape, []))
        blocks[-1][1].append(line)
    for n, (shape, block) in enumerate(blocks):
        if shape == "frames":
            found[(n, "frames")] = "\n".join(block)
            continue
        seen = {}
        for k, line in enumerate(block):
            name = line.partition("=")[0] if shape == "state" else str(k)
            seen[name] = seen.get(name, 0) + 1
            found[(n, shape, name, seen[name])] = line
    return [shape for shape, _ in blocks], found


def moved_later(script_path, out_path):
    """The script with a wait of DELTA before each group of prints."""
    with open(script_path) as f:
        lines = f.read().splitlines()
    out, in_group = [], False
    for line in lines:
        is_print = line.split("#")[0].split()[:1] in (["print"], ["png"])
        if is_print and not in_group:
            out.append(f"wait {DELTA_US}us")
        in_group = is_print
        out.append(line)
    with open(out_path, "w") as f:
        f.write("\n".join(out) + "\n")


def run(host, script, eeprom):
    done = subprocess.run([host, "--script", script, "--eeprom", eeprom],
                          capture_output=True, text=True, timeout=300)
    if done.returncode != 0:
        raise RuntimeError(f"{host} {os.path.basename(script)}: exit status "
                           f"{done.returncode}\n{done.stderr}")
    return done.stdout.splitlines()


def run_chain(host, scripts, eeprom):
    """One host over all scripts in order, on one EEPROM file."""
    return [run(host, s, eeprom) for s in scripts]


def settled(name, host, now, later):
    """The items of one host that read the same at both moments."""
    shapes_now, at_now = items(now)
    shapes_later, at_later = items(later)
    if shapes_now != shapes_later:
        raise RuntimeError(f"{name}: the prints of {host} change their shape within "
                           f"{DELTA_US} us: {shapes_now} and {shapes_later}")
    return shapes_now, {k: v for k, v in at_now.items() if at_later.get(k) == v}


def close_enough(a, b):
    if a == b:
        return True
    name, _, va = a.partition("=")
    name_b, _, vb = b.partition("=")
    if name != name_b or name not in TOLERANCE or not (va.isdigit() and vb.isdigit()):
        return False
    rel, absolute = TOLERANCE[name]
    return abs(int(va) - int(vb)) <= max(absolute, rel * int(va))


def compare(name, sim_runs, emu_runs):
    problems = []
    shapes_sim, sim = settled(name, "psu-sim", *sim_runs)
    shapes_emu, emu = settled(name, "psu-emu", *emu_runs)
    if shapes_sim != shapes_emu:
        return [f"the hosts print different things: {shapes_sim} and {shapes_emu}"], 0, 0
    _, sim_now = items(sim_runs[0])
    _, emu_now = items(emu_runs[0])
    for key, line in sim_now.items():
        if key[2:3] == ("time_us",) and key in emu_now:
            apart = abs(int(line.partition("=")[2]) - int(emu_now[key].partition("=")[2]))
            if 2 * apart > DELTA_US:  # a tick between the prints might go unseen
                problems.append(f"the hosts' clocks at a print are {apart} us apart: "
                                f"DELTA ({DELTA_US} us) must be well above that")
    compared = 0
    in_motion = len(set(items(sim_runs[0])[1]) - (set(sim) & set(emu)))
    for key in sorted(set(sim) & set(emu), key=str):
        if key[2:3] and key[2] in NOT_OBSERVED:
            continue
        compared += 1
        if not close_enough(sim[key], emu[key]):
            problems.append(f"psu-sim '{sim[key][:120]}', psu-emu '{emu[key][:120]}'")
    return problems, compared, in_motion


def main():
    sim, emu = sys.argv[1], sys.argv[2]
    here = os.path.dirname(os.path.abspath(__file__))
    scripts = sorted(glob.glob(os.path.join(here, "*.psu")))
    failed = False
    with tempfile.TemporaryDirectory() as tmp:
        later = []
        for s in scripts:
            later.append(os.path.join(tmp, "later_" + os.path.basename(s)))
            moved_later(s, later[-1])
        eeprom = {k: os.path.join(tmp, k + ".bin") for k in ("sim", "emu", "sim_l", "emu_l")}
        with ThreadPoolExecutor(4) as pool:
            chains = {
                "sim": pool.submit(run_chain, sim, scripts, eeprom["sim"]),
                "emu": pool.submit(run_chain, emu, scripts, eeprom["emu"]),
                "sim_l": pool.submit(run_chain, sim, later, eeprom["sim_l"]),
                "emu_l": pool.submit(run_chain, emu, later, eeprom["emu_l"]),
            }
            out = {k: f.result() for k, f in chains.items()}
        for n, script in enumerate(scripts):
            name = os.path.basename(script)
            problems, compared, in_motion = compare(name, (out["sim"][n], out["sim_l"][n]),
                                         (out["emu"][n], out["emu_l"][n]))
            print(("ok   " if not problems else "FAIL ") +
                  f"{name} ({compared} settled items, {in_motion} in motion)")
            for p in problems[:20]:
                print("     " + p)
            failed |= bool(problems)
        for a, b in (("sim", "emu"), ("sim_l", "emu_l")):
            if open(eeprom[a], "rb").read() != open(eeprom[b], "rb").read():
                print(f"FAIL the EEPROM files of the two hosts differ ({a}, {b})")
                failed = True
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
