#!/usr/bin/env python3
"""Stops as exact under the emulator's shortcuts as without them: a
breakpoint whose condition reads a register that moves with time stops in
the same pass, at the same virtual time, with the idle skip on (the
default) as with `--every-pass`, evaluated in the server or by gdb; a
breakpoint inside the busy wait that the emulator counts in one step
(`delay_cycles`) hits.

usage: exact_stops.py PSU_EMU PSU_ELF
"""
import os
import re
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
from emu_process import gdb_session  # noqa: E402

SCRIPT = os.path.join(HERE, "debug.psu")
SYST_CVR = "*(unsigned*)0xE000E018"
# the SysTick counter near its end, at the head of an idle pass: rare, and
# in a pass the idle skip would leave out
CONDITION = f"break main_loop_pass if {SYST_CVR} < 400"
TIME = ["monitor print state"]

# (what, psu-emu's options, gdb commands, what must show)
CASES = [
    ("a condition on SysTick's counter, in the server, idle skip on", [],
     ["set breakpoint condition-evaluation target", CONDITION, "continue"] + TIME),
    ("the same with --every-pass", ["--every-pass"],
     ["set breakpoint condition-evaluation target", CONDITION, "continue"] + TIME),
    ("the same evaluated by gdb", [],
     ["set breakpoint condition-evaluation host", CONDITION, "continue"] + TIME),
]


def session(emu, elf, options, commands):
    return gdb_session(emu, SCRIPT, elf, commands, *options, timeout=300)


def stop_time(output):
    found = re.search(r"^time_us=(\d+)", output, re.M)
    return int(found.group(1)) if found else None


def main():
    emu, elf = sys.argv[1], sys.argv[2]
    failed = False
    times = []
    for what, options, commands in CASES:
        output = session(emu, elf, options, commands)
        times.append(stop_time(output))
        ok = times[-1] is not None and "Breakpoint 1" in output
        print(("ok   " if ok else "FAIL ") + f"{what}: stops at {times[-1]} us")
        if not ok:
            print(output[-2000:])
        failed |= not ok
    same = len(set(times)) == 1
    print(("ok   " if same else "FAIL ") + "each stops at the same virtual time")
    failed |= not same
    for what, commands in [
            ("a breakpoint at the busy wait's entry hits", ["break *delay_cycles"]),
            ("a breakpoint inside the busy wait's loop hits",
             ["break *(((unsigned)&delay_cycles & ~1) + 2)"])]:
        output = session(emu, elf, [], commands + ["continue", "p/x $pc", "continue",
                                                   "p/x $pc", "p $r0"])
        hits = re.findall(r"^Breakpoint 1, ", output, re.M)
        ok = len(hits) == 2
        print(("ok   " if ok else "FAIL ") + f"{what} ({len(hits)} of 2 stops)")
        if not ok:
            print(output[-2000:])
        failed |= not ok
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
