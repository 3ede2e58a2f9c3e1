#!/usr/bin/env python3
"""The emulated chip as a debugger finds the real one, in plain gdb-multiarch
batch sessions (without the project's gdb script): code that runs from RAM
(to a `bkpt`, by steps, to a breakpoint, changed by the debugger, called by
gdb); the counters of TIM14 and TIM17; a written prescaler that waits for
the next update event (the counter's overflow, or UG); DHCSR written as a
probe writes it (the key, C_HALT, C_DEBUGEN); the DWT's comparators
programmed through memory (a data write, a PC match, off without TRCENA);
and EXTI, RTC and GPIOC/D at their reset values, described in the SVD.

usage: chip_fidelity.py PSU_EMU PSU_ELF SVD
"""
import os
import re
import sys
import tempfile
import xml.etree.ElementTree as ET

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
from emu_process import gdb_session  # noqa: E402

SHORT = os.path.join(HERE, "debug.psu")
LONG = "load 10\nwait 250ms\ntap stepup 5\ntap output\nwait 300s\nprint state\n"
UP = ["break main_loop_pass", "continue", "delete"]  # the start-up done

CODE = 0x20000400  # RAM between the globals and the stack


def halfwords(address, *values):
    return [f"set {{unsigned short}}0x{address + 2 * k:x} = 0x{v:04x}"
            for k, v in enumerate(values)]


MOVS_R0_42, ADDS_R0_1, BKPT, MOVS_R0_7, ADDS_R0_10, BX_LR = (
    0x202A, 0x3001, 0xBE00, 0x2007, 0x300A, 0x4770)

TIM14, TIM17 = 0x40002000, 0x40014800
CR1, EGR, CNT, PSC, ARR = 0x00, 0x14, 0x24, 0x28, 0x2C
DHCSR, DEMCR = 0xE000EDF0, 0xE000EDFC
DWT_COMP0, DWT_MASK0, DWT_FUNCTION0 = 0xE0001020, 0xE0001024, 0xE0001028
DWT_COMP1, DWT_FUNCTION1 = 0xE0001030, 0xE0001038


def put(address, value):
    return f"set *(unsigned*)0x{address:x} = {value}"


def word(address):
    return f"p/x *(unsigned*)0x{address:x}"


def values(output):
    """The values gdb printed ($N = V), by N."""
    return {int(n): v for n, v in re.findall(r"^\$(\d+) = (.*)$", output, re.M)}


def number(text):
    return int(text.split()[0], 0)


# (name, script, gdb commands, [(what, check of the output)])
SESSIONS = [
    ("code in RAM", SHORT, UP + halfwords(CODE, MOVS_R0_42, ADDS_R0_1, BKPT) + [
        f"set $pc = 0x{CODE:x}", "continue", "p/x $pc", "p $r0",
        f"set $pc = 0x{CODE:x}", "stepi", "p/x $pc", "p $r0",
        f"break *0x{CODE + 2:x}", f"set $pc = 0x{CODE:x}", "continue", "p $r0", "delete"] +
        halfwords(CODE, MOVS_R0_7) + [f"set $pc = 0x{CODE:x}", "continue", "p $r0"] +
        halfwords(CODE + 8, ADDS_R0_10, BX_LR) + [f"p ((int (*)(int))0x{CODE + 9:x})(5)"], [
        ("runs to its bkpt, which stops it with SIGTRAP",
         lambda out, v: "Program received signal SIGTRAP" in out and
         v.get(1) == f"0x{CODE + 4:x}" and v.get(2) == "43"),
        ("a step runs one instruction of it", lambda out, v: v.get(3) == f"0x{CODE + 2:x}" and
         v.get(4) == "42"),
        ("a breakpoint in it hits", lambda out, v: f"Breakpoint 2, 0x{CODE + 2:08x}" in out and
         v.get(5) == "42"),
        ("code the debugger changed runs as changed", lambda out, v: v.get(6) == "8"),
        ("gdb calls a function in RAM", lambda out, v: v.get(7) == "15"),
    ]),
    ("TIM14 and TIM17 count; a prescaler waits for the update event", SHORT, UP + [
        put(TIM14 + ARR, 999), put(TIM14 + PSC, 47), put(TIM14 + CR1, 1),
        "monitor wait 10us", word(TIM14 + CNT), "monitor wait 30us", word(TIM14 + CNT),
        put(TIM14 + PSC, 0), put(TIM14 + EGR, 1), word(TIM14 + CNT), word(TIM14 + EGR),
        "monitor wait 10us", word(TIM14 + CNT),
        put(TIM17 + CR1, 1), "monitor wait 100us", word(TIM17 + CNT)], [
        # 48 MHz: 480 cycles in 10 us, and a few of the stop's own
        ("the first period divided by 1 as after reset, not by the written 48",
         lambda out, v: 480 <= number(v.get(1, "0")) < 999),
        ("after the overflow at 1000 cycles, at the written one",
         lambda out, v: number(v.get(2, "999")) < 60),
        ("UG starts the counter from 0 with the prescaler written, and reads 0",
         lambda out, v: v.get(3) == "0x0" and v.get(4) == "0x0" and
         480 <= number(v.get(5, "0")) < 999),
        ("TIM17 counts", lambda out, v: 4800 <= number(v.get(6, "0")) < 6000),
    ]),
    ("DHCSR written as a probe writes it", LONG, UP + [
        put(DHCSR, "0x00000001"), word(DHCSR),
        put(DHCSR, "0xA05F0001"), word(DHCSR), "p Cmem", "shell sleep 0.3", "p Cmem",
        "monitor halt", "shell sleep 0.2", word(DHCSR),
        put(DHCSR, "0xA05F0000"), word(DHCSR), "monitor halt", "shell sleep 0.2", word(DHCSR)] +
        # the core's own keyed write, from RAM, then its read of DHCSR:
        # ldr r0, =DHCSR; ldr r1, =0xA05F0000; str r1, [r0]; ldr r2, [r0]; bkpt
        halfwords(CODE + 0x20, 0x4802, 0x4903, 0x6001, 0x6802, BKPT, 0, 0xEDF0, 0xE000, 0,
                  0xA05F) +
        [f"set $pc = 0x{CODE + 0x20:x}", "continue", "p/x $r2"], [
        ("a write without the key changes nothing", lambda out, v: v.get(1) == "0x30003"),
        ("the key and C_HALT clear let the core run",
         lambda out, v: v.get(2) == "0x10001" and v.get(3) != v.get(4)),
        ("a halt holds it again", lambda out, v: v.get(5) == "0x30003"),
        ("the key and C_DEBUGEN clear: it runs, debug off; a halt turns it on again",
         lambda out, v: v.get(6) == "0x10000" and v.get(7) == "0x30003"),
        ("the core's own write is ignored: it reads C_DEBUGEN still set",
         lambda out, v: "SIGTRAP" in out and v.get(8) == "0x10001"),
    ]),
    ("the DWT's comparators", LONG, UP + [
        put(DEMCR, "0x01000000"), put(DWT_COMP0, "&Cmem"), put(DWT_MASK0, 0),
        put(DWT_FUNCTION0, 6), "continue", "bt 1",
        put(DWT_FUNCTION0, 0), put(DWT_COMP1, "lcd_send_data"), put(DWT_FUNCTION1, 4),
        "continue", "bt 1"], [
        ("a data write comparator stops at the write, with SIGTRAP",
         lambda out, v: re.search(r"SIGTRAP(?s:.*)#0 .* in charge_counter", out) is not None),
        ("a PC comparator stops at its address",
         lambda out, v: re.search(r"SIGTRAP(?s:.*)SIGTRAP(?s:.*)\n#0 +lcd_send_data", out)
         is not None),
    ]),
    ("the DWT's comparators without TRCENA", SHORT, UP + [
        put(DWT_COMP0, "&Cmem"), put(DWT_FUNCTION0, 6), "continue"], [
        ("stop nothing", lambda out, v: "exited normally" in out and "SIGTRAP" not in out),
    ]),
    ("EXTI, RTC, GPIOC and GPIOD", SHORT, UP + [
        word(0x40010400), word(0x40010414), word(0x40002804), word(0x4000280C),
        word(0x40002810), word(0x48000800), word(0x48000C00), word(0x48000C14)], [
        ("EXTI's mask and pending registers", lambda out, v: v.get(1) == "0x0" and
         v.get(2) == "0x0"),
        ("RTC's date, status and prescalers after reset",
         lambda out, v: (v.get(3), v.get(4), v.get(5)) == ("0x2101", "0x7", "0x7f00ff")),
        ("GPIOC and GPIOD", lambda out, v: v.get(6) == v.get(7) == v.get(8) == "0x0"),
    ]),
]


def run_session(emu, elf, script, commands):
    return gdb_session(emu, script, elf, commands)


def svd_has_blocks(svd):
    """(what, ok): the SVD describes the blocks."""
    names = {p.findtext("name") for p in ET.parse(svd).getroot().iter("peripheral")}
    wanted = {"EXTI", "RTC", "GPIOC", "GPIOD"}
    return [(f"the SVD describes {', '.join(sorted(wanted))}", wanted <= names)]


def main():
    emu, elf, svd = sys.argv[1], sys.argv[2], sys.argv[3]
    with tempfile.NamedTemporaryFile("w", suffix=".psu", delete=False) as long_script:
        long_script.write(LONG)
    results = svd_has_blocks(svd)
    try:
        for name, script, commands, checks in SESSIONS:
            output = run_session(emu, elf, long_script.name if script is LONG else script,
                                 commands)
            printed = values(output)
            session = [(f"{name}: {what}", check(output, printed)) for what, check in checks]
            results += session
            if not all(ok for _, ok in session):
                print(output)
    finally:
        os.unlink(long_script.name)
    for what, ok in results:
        print(("ok   " if ok else "FAIL ") + what)
    return 0 if all(ok for _, ok in results) else 1


if __name__ == "__main__":
    sys.exit(main())
