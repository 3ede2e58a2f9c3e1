#!/usr/bin/env python3
"""gdb-multiarch against psu-emu as against a probe on a board: faults that
stop the core, stepping through an exception's return, `load` and
`compare-sections` through the memory map, OpenOCD's monitor spellings, the
system registers and the chip's fixed identities, every peripheral block at
its reset values, DHCSR, the timers' counters, a watchpoint on a port
register, a condition evaluated in the server, and `run` under
extended-remote. Each session is a gdb batch run with the project's gdb
script (emu/gdb/psu-emu.gdb) and the patterns its output must show.

usage: probe.py PSU_EMU PSU_ELF
"""
import os
import re
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(os.path.dirname(HERE))
sys.path.insert(0, HERE)
from emu_process import gdb_session  # noqa: E402

SCRIPT = os.path.join(HERE, "debug.psu")
GDB_SCRIPT = os.path.join(ROOT, "emu", "gdb", "psu-emu.gdb")
UP = ["break main_loop_pass", "continue", "delete"]  # the start-up done

# (name, gdb commands, [(what, pattern)], extended-remote); a pattern that
# starts with "!" must not match.
SESSIONS = [
    ("a bkpt in the busy wait", UP + [
        "set {unsigned short}(((unsigned)&delay_cycles) & ~1) = 0xbe00",
        "continue", "bt", "monitor fault"], [
        ("stops with SIGTRAP", r"Program received signal SIGTRAP"),
        ("bt names the busy wait and its caller", r"#0 +delay_cycles \(\).*\n#1 .* in delay_us"),
        ("monitor fault says what", r"breakpoint instruction at pc 0x20000000"),
    ], False),
    ("a HardFault", ["break trip_check", "continue", "delete", "set $pc = 0x30000000",
                     "continue", "bt", "monitor fault"], [
        ("stops with SIGSEGV in the handler", r"Program received signal SIGSEGV.*\n.*Default_Handler"),
        ("bt unwinds through the stacked frame", r"<signal handler called>\n#2 +0x30000000 in \?\?"),
        ("monitor fault: the rule and the address",
         r"instruction fetch from 0x30000000, outside the memory map"),
        ("gdb is not told the program exited normally", "!exited normally"),
    ], False),
    ("stepping", UP + [
        "break SysTick_Handler", "continue", "delete", "p/x ((unsigned*)$sp)[6]",
        "break *HANDLER_RETURN", "continue", "delete", "set debug remote 1", "stepi", "set debug remote 0", "p/x $pc",
        "set debug remote 1", "stepi", "stepi", "set debug remote 0"], [
        ("stepi out of the handler's return lands on the interrupted instruction",
         r"\$1 = (0x[0-9a-f]+)(?s:.*)\$2 = \1\b"),
        ("three steps, three vCont;s", r"(?s:vCont;s.*){3}"),
        ("and no more", r"!(?s:vCont;s.*){4}"),
    ], False),
    ("system registers and identities", UP + [
        "info registers primask msp psp control", "x/wx 0xE000ED00", "x/wx 0x40015800",
        "x/hx 0x1FFFF7CC", "info mem"], [
        ("primask, msp, psp, control", r"primask +0x0.*\nmsp +0x20000[0-9a-f]{3}.*\npsp +0x0.*\n"
                                       r"control +0x0"),
        ("CPUID of a Cortex-M0 r0p0", r"0xe000ed00:\s+0x410cc200"),
        ("DBGMCU IDCODE of the STM32F030x6", r"0x40015800:\s+0x10006444"),
        ("32 KB of flash", r"0x1ffff7cc:\s+0x0020"),
        ("a memory map with flash blocks", r"0x08000000 0x08008000 flash blocksize 0x400"),
        ("RAM", r"0x20000000 0x20001000 rw"),
    ], False),
    ("every block of the part, the debug state, the timers' counters", UP + [
        "x/wx 0x40007000", "x/wx 0x40007004", "x/wx 0x40003008", "x/wx 0x40003010",
        "x/wx 0x48001400", "x/wx 0xE0001000", "x/wx 0xE0002000", "x/wx 0x40023000",
        "x/wx 0x40002C00", "x/wx 0xE000EDF0", "monitor resume", "x/wx 0xE000EDF0",
        "monitor halt", "p/x *(unsigned*)0x40000424", "p/x *(unsigned*)0x40000424",
        "monitor wait 1001us", "p/x *(unsigned*)0x40000424"], [
        ("PWR at its reset values", r"0x40007000:\s+0x00000000\n0x40007004:\s+0x00000000"),
        ("IWDG's reload and window", r"0x40003008:\s+0x00000fff\n0x40003010:\s+0x00000fff"),
        ("GPIOF's mode register", r"0x48001400:\s+0x00000000"),
        ("DWT with two comparators", r"0xe0001000:\s+0x20000000"),
        ("the breakpoint unit with four", r"0xe0002000:\s+0x00000040"),
        ("CRC's data register", r"0x40023000:\s+0xffffffff"),
        ("WWDG's counter", r"0x40002c00:\s+0x0000007f"),
        ("DHCSR of a halted core, a debugger attached", r"0xe000edf0:\s+0x00030003\n"),
        ("DHCSR of a running core (read while it runs)",
         r"0xe000edf0:\s+0x00030003\n0xe000edf0:\s+0x00010001"),
        ("TIM3's counter stands still while the core is halted",
         r"\$1 = (0x[0-9a-f]+)\n\$2 = \1\n"),
        ("and counts in virtual time", r"\$2 = (0x[0-9a-f]+)\n(?s:.*)\$3 = (?!\1\n)0x"),
    ], False),
    ("OpenOCD's habits", ["break trip_check", "continue", "monitor reset halt", "p $pc",
                          "monitor wait 1s", "p $pc", "monitor help", "monitor no-such-thing",
                          "p 42"], [
        ("monitor reset halt: the pc at the reset handler, no cache flush",
         r"\$1 = .* <Reset_Handler\(\)>"),
        ("a monitor command that runs the core stops at a breakpoint",
         r"stopped at a breakpoint at 0x[0-9a-f]+"),
        ("and gdb sees where", r"\$2 = .*<main_loop_pass\(\)\+2>"),
        ("monitor help lists the commands", r"reset halt.*\n(?s:.*)wait until"),
        ("an unknown monitor command is an error", r"expected a command.*\n.*Protocol error"),
        ("gdb goes on", r"\$3 = 42"),
    ], False),
    ("a watchpoint on the output switch's port register", [
        "watch *(unsigned*)0x48000014 if (*(unsigned*)0x48000014 & 0x10)", "continue",
        "bt 1", "p oute"], [
        ("stops where the output is switched on", r"Hardware watchpoint 1(?s:.*)in switch_output_on"),
        ("the switch is on", r"\$1 = 1"),
    ], False),
    ("a condition evaluated in the server", [
        "set breakpoint condition-evaluation target", "set debug remote 1",
        "break trip_check if oute == 1", "continue", "set debug remote 0", "p oute"], [
        ("the condition goes with the breakpoint", r"Sending packet: \$Z[01],[0-9a-f]+,2;X"),
        ("a stop, where it holds", r"Packet received: T05"),
        ("one only", r"!(?s:Packet received: T05.*){2}"),
        ("oute is 1", r"\$1 = 1"),
    ], False),
    ("run under extended-remote", ["break trip_check", "continue", "run", "p $pc",
                                   "p g_sw"], [
        ("run restarts the image from reset to the breakpoint",
         r"Breakpoint 1(?s:.*)Breakpoint 1"),
        ("and the unit is fresh: the output off", r"\$2 = 0"),
    ], True),
]


def run_session(emu, elf, commands, extended):
    expanded = [c.replace("HANDLER_RETURN", handler_return(elf)) for c in commands]
    return gdb_session(emu, SCRIPT, elf, expanded, gdb_script=GDB_SCRIPT, extended=extended)


def handler_return(elf):
    """The address of SysTick_Handler's `bx lr`."""
    listing = subprocess.run(["arm-none-eabi-objdump", "-d", elf], capture_output=True,
                             text=True, check=True).stdout
    handler = listing[listing.index("<SysTick_Handler>:"):]
    return "0x" + re.search(r"^ *([0-9a-f]+):\s+4770\s+bx\s+lr", handler, re.M).group(1)


def changed_image(elf, folder):
    """The image with the last byte of its code flipped."""
    text = os.path.join(folder, "text.bin")
    changed = os.path.join(folder, "changed.elf")
    subprocess.run(["arm-none-eabi-objcopy", "-O", "binary", "--only-section=.text", elf, text],
                   check=True)
    with open(text, "r+b") as f:
        f.seek(-1, os.SEEK_END)
        last = f.read(1)[0]
        f.seek(-1, os.SEEK_END)
        f.write(bytes([last ^ 0xFF]))
    subprocess.run(["arm-none-eabi-objcopy", f"--update-section=.text={text}", elf, changed],
                   check=True)
    return changed


def main():
    emu, elf = sys.argv[1], sys.argv[2]
    failed = False
    with tempfile.TemporaryDirectory() as folder:
        changed = changed_image(elf, folder)
        sessions = SESSIONS + [("load through the memory map", [
            f"file {changed}", "compare-sections", "load", "compare-sections"], [
            ("before the load the code differs", r"\.text.*MIS-MATCHED"),
            ("load programs the flash", r"Loading section \.text"),
            ("after it every section matches",
             r"Loading section(?s:.*)\.isr_vector.*matched.*\n.*\.text.*: matched"),
        ], False)]
        for name, commands, expected, extended in sessions:
            output = run_session(emu, elf, commands, extended)
            bad = False
            for what, pattern in expected:
                absent = pattern.startswith("!")
                found = re.search(pattern.lstrip("!"), output, re.M) is not None
                ok = found != absent
                print(("ok   " if ok else "FAIL ") + f"{name}: {what}")
                bad |= not ok
            if bad:
                print(f"--- gdb's output of '{name}':\n{output[-6000:]}")
            failed |= bad
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
