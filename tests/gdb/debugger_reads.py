#!/usr/bin/env python3
"""A debugger's reads of the peripherals have no effect on the bench that
the chip's own reads would not have: the script prints the same with gdb
reading registers at every stop as without a debugger.

Each case stops the core at an instruction that reads or writes a register
(a watchpoint), up to `STOPS` times, reads the given registers there and
lets the core go on; the script's output must not change. The worst moment
for the port registers is the one between the firmware's two halves of a
key read (port B, then port A), which a read watchpoint on port B's input
register gives.

usage: debugger_reads.py PSU_EMU PSU_ELF
"""
import os
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
from emu_process import EmuWithGdb, run_plain  # noqa: E402

SCRIPT = os.path.join(HERE, "debug.psu")
STOPS = 100

# (what, the watchpoint, the registers read at each stop)
CASES = [
    ("port A's input register, between the two halves of a key read",
     "rwatch *(unsigned*)0x48000410", ["0x48000010"]),
    ("both ports' input registers at each key read",
     "rwatch *(unsigned*)0x48000410", ["0x48000410", "0x48000010", "0x48000010"]),
]

LOOP = """python
stops = 0
for _ in range({stops}):
    try:
        gdb.execute("continue", to_string=True)
        for address in {addresses!r}:
            gdb.execute("x/wx " + address, to_string=True)
    except gdb.error:
        break  # the run is over
    stops += 1
print("stops:", stops)
end
"""


def run_case(emu, elf, watch, addresses, folder):
    commands = os.path.join(folder, "reads.gdb")
    with open(commands, "w") as f:
        f.write(watch + "\n" + LOOP.format(stops=STOPS, addresses=addresses))
    target = EmuWithGdb(emu, SCRIPT)
    try:
        gdb = subprocess.run(
            ["gdb-multiarch", "-batch", "-nx", "-ex", f"file {elf}",
             "-ex", f"target remote 127.0.0.1:{target.port}", "-x", commands,
             "-ex", "delete", "-ex", "detach"],
            capture_output=True, text=True, timeout=300)
        status, out, _ = target.finish()
    finally:
        target.kill()
    return status, out, gdb.stdout + gdb.stderr


def main():
    emu, elf = sys.argv[1], sys.argv[2]
    _, plain, _ = run_plain(emu, SCRIPT)
    failed = False
    with tempfile.TemporaryDirectory() as folder:
        for what, watch, addresses in CASES:
            status, out, said = run_case(emu, elf, watch, addresses, folder)
            stops = said.split("stops:", 1)[-1].split()[0] if "stops:" in said else "no"
            ok = status == 0 and out == plain and stops not in ("no", "0")
            print(("ok   " if ok else "FAIL ") + f"{what}: {stops} stops, the output the same")
            if not ok:
                for a, b in zip(plain.splitlines(), out.splitlines()):
                    if a != b:
                        print(f"     without '{a}', with '{b}'")
                print(said[-2000:])
            failed |= not ok
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
