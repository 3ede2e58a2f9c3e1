#!/usr/bin/env python3
"""gdb-multiarch on the emulated image, as a person would use it.

Starts psu-emu --gdb with a script, drives gdb-multiarch in batch mode
(break at the trip check, read globals, watch the output flag change on the
script's Output tap, step, read the stack pointer, detach), and checks that
the script then prints what it prints without a debugger: a halt stops
virtual time, and stopping inside a block costs no cycle.

usage: session.py PSU_EMU PSU_ELF
"""
import os
import re
import subprocess
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from emu_process import EmuWithGdb, run_plain  # noqa: E402

SCRIPT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "debug.psu")

GDB_COMMANDS = """
set pagination off
set confirm off
info symbol $pc
break trip_check
continue
print g_sw
print Iset
delete
watch oute
continue
print oute
stepi
stepi
print $sp
print $pc
monitor print state
monitor expect oute=0
monitor load 0
detach
"""

# (what the session must show, a regular expression over gdb's output)
EXPECTED = [
    ("the core waits at its reset vector", r"Reset_Handler(\(\))? in section"),
    # (at one of its places, where the link has inlined it)
    ("the breakpoint at the trip check", r"Breakpoint 1(\.\d+)?, (0x[0-9a-f]+ in )?trip_check \(\)"),
    ("g_sw by name", r"\$1 = 0\b"),
    ("Iset by name", r"\$2 = \d+"),
    ("the watchpoint on oute", r"Hardware watchpoint 2: oute\s+Old value = 0\s+New value = 1"),
    ("oute after the tap", r"\$3 = 1\b"),
    ("the stack pointer in RAM", r"\$4 = \(void \*\) 0x20000[0-9a-f]{3}"),
    ("the pc in flash", r"\$5 = .*0x80[0-9a-f]{5}"),
    ("monitor print state", r"oute=1"),
    ("a failed monitor expect, told to gdb", r"expected oute=0, found oute=1"),
    ("a bad monitor value, refused in the script's words",
     r"load: expected a resistance in ohms above 0 or 'open'"),
    ("the detach", r"Inferior 1 \(Remote target\) detached"),
]


def main():
    emu, elf = sys.argv[1], sys.argv[2]
    status, plain, err = run_plain(emu, SCRIPT)
    if status != 0:
        print(f"psu-emu without a debugger: status {status}\n{err}")
        return 1
    target = EmuWithGdb(emu, SCRIPT)
    try:
        gdb = subprocess.run(
            ["gdb-multiarch", "-batch", "-nx", "-ex", f"file {elf}",
             "-ex", f"target remote 127.0.0.1:{target.port}"] +
            [a for line in GDB_COMMANDS.strip().splitlines() for a in ("-ex", line)],
            capture_output=True, text=True, timeout=120)
        status, debugged, err = target.finish()
    finally:
        target.kill()
    failed = False
    for what, pattern in EXPECTED:
        ok = re.search(pattern, gdb.stdout + gdb.stderr) is not None
        print(("ok   " if ok else "FAIL ") + what)
        failed |= not ok
    same = debugged == plain
    print(("ok   " if same else "FAIL ") + "the script prints the same as without the debugger")
    if not same:
        for a, b in zip(plain.splitlines(), debugged.splitlines()):
            if a != b:
                print(f"     without '{a}', with '{b}'")
    failed |= not same or status != 0
    if failed:
        print(f"--- gdb (status {gdb.returncode}):\n{gdb.stdout}\n{gdb.stderr}")
        print(f"--- psu-emu (status {status}):\n{err}")
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
