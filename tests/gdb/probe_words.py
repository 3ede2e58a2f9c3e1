#!/usr/bin/env python3
"""A probe's everyday words as `monitor` commands of gdb-multiarch, in
OpenOCD's spellings, on the core held at its reset vector; an unknown word
refused with the list of the known ones. Without the project's gdb script,
as an IDE's session is.

usage: probe_words.py PSU_EMU PSU_ELF
"""
import os
import re
import json
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
from emu_process import EmuWithGdb  # noqa: E402

SCRIPT = os.path.join(HERE, "debug.psu")
HEX8 = "[0-9a-f]{8}"

# (the monitor line, what it must print)
WORDS = [
    ("mdw 0x08000000 10",
     rf"0x08000000: 20001000 080[0-9a-f]{{5}}( {HEX8}){{6}}\n0x08000020: {HEX8} {HEX8}\n"),
    ("mdh 0x1ffff7cc", r"0x1ffff7cc: 0020\n"),
    ("mdb 0x1ffff7cc 2", r"0x1ffff7cc: 20 00\n"),
    ("mdw 0xe000ed00", r"0xe000ed00: 410cc200\n"),
    ("mww 0x20000100 0xdeadbeef 2", r"^$"),
    ("mdw 0x20000100 3", rf"0x20000100: deadbeef deadbeef {HEX8}\n"),
    ("mwh 0x20000100 0x1234", r"^$"),
    ("mwb 0x20000102 0x56", r"^$"),
    ("mdw 0x20000100", r"0x20000100: de561234\n"),
    ("mdw 0x30000000", r"mdw: no memory at 0x30000000\n"),
    ("mdw 0x20000001", r"mdw: the address is not aligned to its unit\n"),
    ("mwb 0x20000100 0x100", r"mwb: the value does not fit 1 bytes\n"),
    ("reg pc", r"pc \(/32\): 0x080[0-9a-f]{5}\n"),
    ("reg r3 0x42", r"r3 \(/32\): 0x00000042\n"),
    ("reg", r"\(0\) r0 \(/32\): 0x[0-9a-f]{8}\n(?s:.*)\(3\) r3 \(/32\): 0x00000042\n"
            r"(?s:.*)\(20\) control \(/32\): 0x00000000\n"),
    ("reg r99", r"reg: no register 'r99'; the registers are r0, r1, .*control\n"),
    ("flash banks", r"#0 : internal flash at 0x08000000, size 0x00008000 \(32 KB\), 32 sectors"),
    ("flash info", r"#0 : internal flash(?s:.*)# 31: 0x00007c00 \(0x400 1kB\) not protected\n"),
    ("version", r"psu-emu \S+, a gdb server on the emulated STM32F030K6"),
    ("step", r"the core is halted at 0x080[0-9a-f]{5} in \S+\n"),
    ("halt", r"the core is halted\n"),
    # a system reset keeps the SRAM, as the chip's does (only a power-on
    # leaves it undefined)
    ("mww 0x20000800 0x12345678", r"^$"),
    ("reset halt", r"the chip is reset; the core is held at its reset vector\n"),
    ("mdw 0x20000800", r"0x20000800: 12345678\n"),
]


# a probe's word that psu-emu does not have: refused with the ones it has
# (any other line is a script's, refused as a script refuses it)
UNKNOWN = ("mdd 0x08000000", r"'mdd' is a probe's word that psu-emu does not have; its words are "
           r"help, reset \[run\|halt\|init\], halt, resume, step, fault, mdw, mdh, mdb, mww, "
           r"mwh, mwb, reg, flash info, flash banks, version, and any line of a script\n"
           r"(?s:.*)Protocol error")

# gdb runs each line and prints what it said as one JSON line
RUNNER = """python
import json
for line in json.loads(%r):
    try:
        said = gdb.execute("monitor " + line, to_string=True)
    except gdb.error as error:
        said = "error: " + str(error)
    print("SAID " + json.dumps(said))
end
"""


def main():
    emu, elf = sys.argv[1], sys.argv[2]
    target = EmuWithGdb(emu, SCRIPT)
    with tempfile.NamedTemporaryFile("w", suffix=".gdb", delete=False) as runner:
        runner.write(RUNNER % json.dumps([line for line, _ in WORDS]))
    try:
        gdb = subprocess.run(
            ["gdb-multiarch", "-batch", "-nx", "-ex", f"file {elf}",
             "-ex", f"target remote 127.0.0.1:{target.port}", "-x", runner.name,
             "-ex", f"monitor {UNKNOWN[0]}"],
            capture_output=True, text=True, timeout=120)
    finally:
        target.kill()
        os.unlink(runner.name)
    said = [json.loads(line[5:]) for line in gdb.stdout.splitlines() if line.startswith("SAID ")]
    failed = len(said) != len(WORDS)
    for (line, pattern), text in zip(WORDS, said):
        ok = re.search(pattern, text, re.M) is not None
        print(("ok   " if ok else "FAIL ") + f"monitor {line}")
        if not ok:
            print(f"     said {text!r}")
        failed |= not ok
    ok = re.search(UNKNOWN[1], gdb.stdout + gdb.stderr) is not None
    print(("ok   " if ok else "FAIL ") + f"monitor {UNKNOWN[0]}: refused, with the known words")
    failed |= not ok
    if len(said) != len(WORDS):
        print(f"FAIL every word answered\n{gdb.stdout}\n{gdb.stderr}")
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
