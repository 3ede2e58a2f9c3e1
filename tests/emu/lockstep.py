#!/usr/bin/env python3
"""The project's own ARMv6-M core against the emulator, instruction by
instruction (PSU_EMU_LOCKSTEP=1): over the emulator scripts and the fault
campaign's first scenarios of seed 1, the own core must agree with the
emulator on every register, the flags, the bytes stored, the peripheral
accesses, each block's cycles and where each block ends, and leave nothing
it executes to the machine. The check must change nothing the run prints.

usage: lockstep.py PSU_EMU [SCENARIOS]
"""
import concurrent.futures
import glob
import os
import re
import subprocess
import sys
import tempfile
from importlib.machinery import SourceFileLoader

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
campaign = SourceFileLoader("campaign", os.path.join(ROOT, "tools/campaign/campaign")).load_module()

SUMMARY = re.compile(r"lockstep: (\d+) instructions and (\d+) blocks compared, (\d+) left to the "
                     r"machine, (\d+) disagreements")


def run(emu, script, image, seed, folder, lockstep):
    eeprom = os.path.join(folder, "lockstep.bin" if lockstep else "plain.bin")
    if image is None:
        if os.path.exists(eeprom):
            os.unlink(eeprom)
    else:
        with open(eeprom, "wb") as f:
            f.write(image)
    env = dict(os.environ)
    env.pop("PSU_EMU_LOCKSTEP", None)
    if lockstep:
        env["PSU_EMU_LOCKSTEP"] = "1"
    args = [emu, "--script", script, "--eeprom", eeprom] + (["--seed", str(seed)] if seed else [])
    done = subprocess.run(args, capture_output=True, text=True, timeout=900, env=env)
    return done.returncode, done.stdout, done.stderr


def check(emu, what, script_text, image=None, seed=None):
    """(ok, what the check says) for one script."""
    with tempfile.TemporaryDirectory() as folder:
        script = os.path.join(folder, "run.psu")
        with open(script, "w") as f:
            f.write(script_text)
        plain = run(emu, script, image, seed, folder, False)
        checked = run(emu, script, image, seed, folder, True)
    found = SUMMARY.search(checked[2])
    if not found:
        return False, f"{what}: no lockstep summary (status {checked[0]})\n{checked[2][-1500:]}"
    instructions, blocks, left, disagreements = (int(g) for g in found.groups())
    same = plain[:2] == checked[:2]
    ok = same and disagreements == 0 and left == 0 and instructions > 0
    said = (f"{what}: {instructions} instructions, {blocks} blocks, {left} left to the machine, "
            f"{disagreements} disagreements, the output {'the same' if same else 'changed'}")
    if not ok:
        said += "\n" + "\n".join(l for l in checked[2].splitlines() if "lockstep" in l)
    return ok, said


def main():
    emu = sys.argv[1]
    count = int(sys.argv[2]) if len(sys.argv) > 2 else 12
    work = []
    for path in sorted(glob.glob(os.path.join(ROOT, "tests/emu/*.psu"))):
        with open(path) as f:
            work.append((os.path.basename(path), f.read(), None, None))
    for number in range(count):
        sc = campaign.scenario(1, number)
        work.append((f"scenario {number} of seed 1", campaign.script_text(sc["units"]),
                     sc["image"], sc["eeprom_seed"]))
    jobs = int(os.environ.get("JOBS", os.cpu_count() or 1))
    failed = False
    with concurrent.futures.ThreadPoolExecutor(max_workers=max(1, jobs)) as pool:
        for ok, said in pool.map(lambda w: check(emu, *w), work):
            print(("ok   " if ok else "FAIL ") + said)
            failed |= not ok
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
