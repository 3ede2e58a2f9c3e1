#!/usr/bin/env python3
"""The idle skip changes nothing: every script of this folder (start-up,
keys on every screen, saves from the Output key and the save line, a power
cycle, the generator, a trip) runs under one host with the skip, in name
order on one EEPROM file, and again with --every-pass from the same EEPROM
contents (each script on its own, all at once: every pass is slow). What
the host prints, the EEPROM file after the script and the bus trace must be
the same byte for byte: a skipped pass is one that would have repeated the
one before it exactly.

usage: skip_exact.py HOST [SCRIPT...]   (psu-sim or psu-emu; SCRIPT: names of
this folder's scripts, the first few of the chain, all of them by default)

The runs with every pass go side by side on JOBS workers (from the
environment; all the cores by default).
"""
import filecmp
import glob
import os
import shutil
import subprocess
import sys
import tempfile
from concurrent.futures import ThreadPoolExecutor


def run(host, script, eeprom, vcd, extra):
    done = subprocess.run([host, "--script", script, "--eeprom", eeprom, "--vcd", vcd, *extra],
                          capture_output=True, timeout=300)
    if done.returncode != 0:
        raise RuntimeError(f"{host} {os.path.basename(script)} {' '.join(extra)}: exit status "
                           f"{done.returncode}\n{done.stderr.decode(errors='replace')}")
    return done.stdout


def run_one(host, script, eeprom, vcd, extra):
    out = run(host, script, eeprom, vcd, extra)
    with open(eeprom, "rb") as f:
        return out, f.read(), vcd


def main():
    host = sys.argv[1]
    here = os.path.dirname(os.path.abspath(__file__))
    scripts = sorted(glob.glob(os.path.join(here, "*.psu")))
    if len(sys.argv) > 2:
        scripts = [os.path.join(here, name) for name in sys.argv[2:]]
    workers = min(len(scripts), int(os.environ.get("JOBS") or os.cpu_count()))
    failed = False
    with tempfile.TemporaryDirectory() as tmp:
        chain = os.path.join(tmp, "chain.bin")
        skip, every = [], []
        with ThreadPoolExecutor(workers) as pool:
            for n, script in enumerate(scripts):
                start = os.path.join(tmp, f"every_{n}.bin")
                if os.path.exists(chain):
                    shutil.copyfile(chain, start)
                every.append(pool.submit(run_one, host, script, start,
                                         os.path.join(tmp, f"every_{n}.vcd"), ["--every-pass"]))
                skip.append(run_one(host, script, chain, os.path.join(tmp, f"skip_{n}.vcd"), []))
            every = [f.result() for f in every]
        for script, (out_s, rom_s, vcd_s), (out_e, rom_e, vcd_e) in zip(scripts, skip, every):
            problems = []
            if out_s != out_e:
                problems.append("what it prints differs")
            if rom_s != rom_e:
                problems.append("the EEPROM files differ")
            if not filecmp.cmp(vcd_s, vcd_e, shallow=False):
                problems.append("the bus traces differ")
            print(("ok   " if not problems else "FAIL ") + os.path.basename(script))
            for p in problems:
                print("     " + p)
            failed |= bool(problems)
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
