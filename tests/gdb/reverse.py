#!/usr/bin/env python3
"""Reverse execution in psu-emu's gdb server, in gdb-multiarch batch sessions
on the chip image:
- each reverse-stepi comes back to the registers and RAM of the forward
  stop at that instruction, through the SysTick's return, and the one from
  the SysTick handler's first instruction crosses the exception entry back
  into thread mode;
- reverse-continue from 30 virtual seconds on stops at the breakpoint's hit
  with the registers, RAM and virtual time of the forward hit, and goes back
  through a watchpoint's writes;
- reverse-finish leaves the function for its call, reverse-next and
  reverse-step come back to the line before;
- no history before the first mark: gdb says so and the core stays;
- `monitor snapshot FILE` and `monitor restore FILE` take the unit back.

usage: reverse.py PSU_EMU PSU_ELF
"""
import os
import re
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
from emu_process import gdb_session  # noqa: E402

# The output on into a load, then a long wait in which only the unit runs:
# its history is all its own.
SCRIPT = "load 10\nwait 250ms\ntap stepup 5\ntap output\nwait 300s\n"
RAM = "0x20000000 0x20001000"
# Cmem grows by the charge of a second at each pass of this line while the
# output is on: a condition on it names one second's pass.
CHARGE_LINE = "protection.cpp:61"
# the same function's first line, for a second breakpoint of its own address
CHARGE_START = "protection.cpp:56"
STEPS = 40


def session(emu, elf, folder, commands):
    script = os.path.join(folder, "unit.psu")
    with open(script, "w") as f:
        f.write(SCRIPT)
    return gdb_session(emu, script, elf, commands + ["kill"], timeout=300, cwd=folder,
                       interleaved=True)


def marked(output, name):
    """The text between `echo <name>` and the next mark."""
    found = re.search(r"^<<" + re.escape(name) + r">>\n(.*?)(?=^<<|\Z)", output, re.M | re.S)
    return found.group(1) if found else None


def registers(text):
    return dict(re.findall(r"^(r\d+|sp|lr|pc|xpsr|msp|psp|primask|control)\s+(0x[0-9a-f]+)",
                           text or "", re.M))


def look(name, dump):
    return [f"echo <<{name}>>\\n", "info registers", f"dump binary memory {dump} {RAM}"]


def read(folder, name):
    with open(os.path.join(folder, name), "rb") as f:
        return f.read()


def reverse_steps(emu, elf, folder, report):
    """Forward stepi from a SysTick entry, then reverse-stepi back: each stop
    the same as the forward one at that instruction; and the step back from
    the entry lands in thread mode, one stepi before it."""
    commands = ["break SysTick_Handler", "ignore 1 30", "continue", "delete"]
    for k in range(STEPS):
        commands += look(f"forward {k}", f"f{k}.bin") + ["stepi"]
    commands += look(f"forward {STEPS}", f"f{STEPS}.bin")
    for k in range(STEPS - 1, -1, -1):
        commands += ["reverse-stepi"] + look(f"back {k}", f"b{k}.bin")
    commands += ["reverse-stepi"] + look("before the entry", "x.bin")
    commands += ["stepi"] + look("the entry again", "e.bin")
    output = session(emu, elf, folder, commands)
    mismatched = []
    for k in range(STEPS):
        forward, back = registers(marked(output, f"forward {k}")), registers(
            marked(output, f"back {k}"))
        if not forward or forward != back or read(folder, f"f{k}.bin") != read(folder, f"b{k}.bin"):
            mismatched.append(k)
    returned = any(
        int(registers(marked(output, f"forward {k}")).get("xpsr", "0"), 16) & 0x3F == 0
        for k in range(STEPS))
    report(not mismatched and returned,
           f"{STEPS} reverse-stepi, each the forward stop's registers and RAM, through the "
           f"SysTick's return (mismatched at {mismatched})", output)
    entry = registers(marked(output, "forward 0"))
    before = registers(marked(output, "before the entry"))
    again = registers(marked(output, "the entry again"))
    thread = before and int(before["xpsr"], 16) & 0x3F == 0 and before["pc"] != entry["pc"]
    report(thread and again == entry and read(folder, "e.bin") == read(folder, "f0.bin"),
           f"reverse-stepi from the handler's first instruction: thread mode at {before.get('pc')}"
           f" (xpsr {before.get('xpsr')}), and stepi enters the handler again", output)


def reverse_continue(emu, elf, folder, report):
    """A breakpoint hit, 30 virtual seconds on, reverse-continue: the hit's
    registers, RAM and time again."""
    commands = [
        "set breakpoint condition-evaluation target",
        # the first second's charge is a part of one: the next ones are whole
        f"break {CHARGE_LINE}", "continue", "continue", "set $c1 = Cmem", "continue",
        "set $inc = Cmem - $c1", "delete",
        f'eval "break {CHARGE_LINE} if Cmem == %d", Cmem + $inc', "continue"
    ] + look("forward hit", "hit.bin") + [
        "monitor print state",
        f'eval "tbreak {CHARGE_START} if Cmem == %d", Cmem + 30 * $inc', "continue",
        "echo <<30 s on>>\\n", "monitor print state", "reverse-continue"
    ] + look("reverse hit", "back.bin") + ["monitor print state"]
    output = session(emu, elf, folder, commands)
    times = re.findall(r"^time_us=(\d+)", output, re.M)
    forward, back = registers(marked(output, "forward hit")), registers(
        marked(output, "reverse hit"))
    span = (int(times[1]) - int(times[0])) / 1e6 if len(times) == 3 else 0
    report(len(times) == 3 and times[0] == times[2] and span > 29.5 and forward and
           forward == back and read(folder, "hit.bin") == read(folder, "back.bin") and
           "Breakpoint 2," in (marked(output, "reverse hit") or "") + output.split(
               "<<30 s on>>")[-1],
           f"reverse-continue over {span:.1f} virtual s stops at the hit, with its registers, "
           f"RAM and time ({times})", output)


def reverse_watch(emu, elf, folder, report):
    """reverse-continue to a write watchpoint's hits, one second's charge at
    a time, and on again."""
    commands = ["watch Cmem"] + ["continue"] * 4 + [
        "echo <<now>>\\n", "p Cmem", "reverse-continue", "echo <<back one>>\\n", "p Cmem",
        "reverse-continue", "echo <<back two>>\\n", "p Cmem", "continue", "echo <<on>>\\n",
        "p Cmem"
    ]
    output = session(emu, elf, folder, commands)
    value = re.compile(r"^\$\d+ = (-?\d+)", re.M)
    found = [value.search(marked(output, name) or "")
             for name in ("now", "back one", "back two", "on")]
    values = [int(m.group(1)) if m else None for m in found]
    ok = None not in values and values[0] > values[1] > values[2] and values[3] == values[1]
    report(ok and "Hardware watchpoint 1: Cmem" in (marked(output, "back one") or output),
           f"reverse-continue to a watchpoint's writes: Cmem {values}", output)


def reverse_lines(emu, elf, folder, report):
    """reverse-finish from inside a function for its call; reverse-next goes
    back over a line, and next comes forward again to the same instruction
    with the same registers; reverse-step goes back through lines (gdb's
    first steps may only leave an inlined function's frame, in place)."""
    commands = [
        "break read_adc", "ignore 1 20", "continue", "delete", "next", "next",
        "echo <<finish>>\\n", "reverse-finish", "bt 1", "break read_adc", "continue", "delete",
        "next", "next", "echo <<two lines on>>\\n", "info registers", "reverse-next",
        "echo <<back a line>>\\n", "info registers", "next", "echo <<on again>>\\n",
        "info registers", "reverse-step", "reverse-step", "reverse-step",
        "echo <<stepped back>>\\n", "info registers"
    ]
    output = session(emu, elf, folder, commands)
    finish = marked(output, "finish") or ""
    caller = re.search(r"^#0\s+(?:0x[0-9a-f]+ in )?(\w+)", finish, re.M)
    report(caller and caller.group(1) not in ("read_adc", "reg_set", "reg_write"),
           f"reverse-finish leaves read_adc for {caller.group(1) if caller else None}", output)
    on, back, again, stepped = (registers(marked(output, name)) for name in (
        "two lines on", "back a line", "on again", "stepped back"))
    report(on and back and back["pc"] != on["pc"] and again == on,
           f"reverse-next goes back from {on.get('pc')} to {back.get('pc')}, and next comes to "
           "the same registers again", output)
    report(stepped and stepped["pc"] != on["pc"] and
           "No more reverse-execution history" not in output.split("<<on again>>")[-1],
           f"reverse-step goes back to {stepped.get('pc')}", output)


def history_and_snapshots(emu, elf, folder, report):
    """At the first stop there is no history; a snapshot taken where the core
    is held is where `monitor restore` takes it back to."""
    held = os.path.join(folder, "held.snap")
    commands = [
        "echo <<begin>>\\n", "reverse-stepi", "break SysTick_Handler", "ignore 1 30",
        "continue", "delete", f"monitor snapshot {held}", "echo <<held>>\\n",
        "info registers", "monitor print state", "stepi", "stepi", "break SysTick_Handler",
        "continue", "continue", "delete",
        f"monitor restore {held}", "maintenance flush register-cache",
        "echo <<restored>>\\n", "info registers", "monitor print state"
    ]
    output = session(emu, elf, folder, commands)
    report("No more reverse-execution history" in (marked(output, "begin") or ""),
           "reverse-stepi before any history: gdb says there is none", output)
    taken, restored = marked(output, "held") or "", marked(output, "restored") or ""
    same_time = re.findall(r"^time_us=\d+", taken, re.M) == re.findall(r"^time_us=\d+", restored,
                                                                       re.M)
    report(registers(taken) and registers(taken) == registers(restored) and same_time,
           "monitor restore takes the core and the clock back to monitor snapshot's", output)


def main():
    emu, elf = sys.argv[1], sys.argv[2]
    failures = []

    def report(ok, what, output):
        print(("ok   " if ok else "FAIL ") + what)
        if not ok:
            failures.append(what)
            print(output[-3000:])

    for case in (reverse_steps, reverse_continue, reverse_watch, reverse_lines,
                 history_and_snapshots):
        with tempfile.TemporaryDirectory() as folder:
            case(emu, elf, folder, report)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
