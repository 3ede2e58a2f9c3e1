#!/usr/bin/env python3
"""Each fault of the core as gdb-multiarch is told of it, before the first
exception (at the reset vector) and after one (the SysTick taken and
returned from): the signal gdb shows and what `monitor fault` says. The
faulting instruction is written over the one at the pc (a raw memory write,
which the flash takes from a debugger as from a probe), then stepped.

usage: faults.py PSU_EMU PSU_ELF
"""
import os
import re
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(os.path.dirname(HERE))
sys.path.insert(0, HERE)
from emu_process import gdb_session  # noqa: E402

SCRIPT = os.path.join(HERE, "debug.psu")
GDB_SCRIPT = os.path.join(ROOT, "emu", "gdb", "psu-emu.gdb")
AFTER_AN_EXCEPTION = ["break SysTick_Handler", "continue", "delete", "break main_loop_pass",
                      "continue", "delete"]
PC = r"0x[0-9a-f]{8}"

# (the fault, the instruction's bytes as the memory holds them, commands
# before the step, the signal, what `monitor fault` says)
FAULTS = [
    ("an undefined instruction (udf)", "00de", [], "SIGILL",
     rf"hard fault at pc {PC}: an undefined instruction"),
    ("an unaligned ldr", "0868", ["set $r1 = 0x20000101"], "SIGBUS",
     rf"hard fault at pc {PC}: an unaligned read of 4 bytes at 0x20000101"),
    ("an unaligned str", "0860", ["set $r1 = 0x20000102"], "SIGBUS",
     rf"hard fault at pc {PC}: an unaligned write of 4 bytes at 0x20000102"),
    ("a read outside the memory map", "0868", ["set $r1 = 0x30000000"], "SIGSEGV",
     rf"hard fault at pc {PC}: a read of 0x30000000, outside the memory map"),
    ("a write to the flash", "0860", ["set $r1 = 0x08000100"], "SIGSEGV",
     rf"hard fault at pc {PC}: a write to 0x08000100, which that memory refuses"),
    ("a bx to an even address (the T bit cleared)", "0047", ["set $r0 = 0x08000100"], "SIGILL",
     r"hard fault at pc 0x08000100: a branch to an even address cleared the T bit \(INVSTATE\)"),
]


def session(emu, elf, commands):
    return gdb_session(emu, SCRIPT, elf, commands, gdb_script=GDB_SCRIPT)


def fault_case(emu, elf, when, up, code, setup, signal, said):
    output = session(emu, elf, up + setup + [
        f'eval "maint packet M%x,2:{code}", $pc', "stepi", "echo FAULT:\\n", "monitor fault",
        "info registers xpsr"])
    after = output[output.find("FAULT:"):]
    checks = [(f"gdb is told {signal}", f"Program received signal {signal}" in output),
              ("monitor fault says what and where", re.search(said, after) is not None),
              ("the core is in the HardFault handler (IPSR 3)",
               re.search(r"xpsr +0x[0-9a-f]*0?03\b", after) is not None)]
    return [(f"{when}: {what}", ok) for what, ok in checks], output


def busy_wait_case(emu, elf, when, up):
    """An undefined instruction over the busy wait, which runs from RAM."""
    output = session(emu, elf, up + [
        "set {unsigned short}(((unsigned)&delay_cycles) & ~1) = 0xde00", "continue",
        "echo FAULT:\\n", "monitor fault"])
    after = output[output.find("FAULT:"):]
    checks = [("gdb is told SIGILL", "Program received signal SIGILL" in output),
              ("monitor fault says what", re.search(
                  r"hard fault at pc 0x20000000: an undefined instruction", after) is not None)]
    return [(f"{when}: an undefined instruction over the busy wait: {what}", ok)
            for what, ok in checks], output


def svc_case(emu, elf, when, up):
    output = session(emu, elf, up + [
        'eval "maint packet M%x,2:00df", $pc', "stepi", "echo SVC:\\n", "monitor fault",
        "info registers xpsr", "p/x $pc == ((unsigned*)0)[11] - 1"])
    after = output[output.find("SVC:"):]
    checks = [("no signal: an svc is no fault", "Program received signal" not in output),
              ("monitor fault: none", "the core has met no fault" in after),
              ("the core at the SVCall handler, IPSR 11",
               re.search(r"xpsr +0x[0-9a-f]*0b\b", after) is not None
               and re.search(r"\$\d+ = 0x1\b", after) is not None)]
    return [(f"{when}: an svc 0: {what}", ok) for what, ok in checks], output


def main():
    emu, elf = sys.argv[1], sys.argv[2]
    failed = False
    for when, up in (("at the reset vector", []), ("after an exception", AFTER_AN_EXCEPTION)):
        cases = [fault_case(emu, elf, f"{when}: {name}", up, code, setup, signal, said)
                 for name, code, setup, signal, said in FAULTS]
        cases.append(svc_case(emu, elf, when, up))
        if up:
            cases.append(busy_wait_case(emu, elf, when, up))
        for results, output in cases:
            bad = False
            for what, ok in results:
                print(("ok   " if ok else "FAIL ") + what)
                bad |= not ok
            if bad:
                print(f"--- gdb's output:\n{output[-3000:]}")
            failed |= bad
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
