#!/usr/bin/env python3
"""psu-emu refuses an image built for another clock or chip than the bench's,
and ends the run of an image that faults with the status of a firmware fault.

Copies of the built image are changed where the build records what it was
built for: the core clock in the absolute symbol __core_clock_hz, the chip's
RAM in the initial stack pointer of the vector table. Each must be refused
with a message that says what was found and what the bench models. Copies
whose reset vector leads nowhere run into a HardFault or lock the core up.

usage: refused_images.py PSU_EMU PSU_ELF
"""
import os
import struct
import subprocess
import sys
import tempfile

SCRIPT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "01_startup.psu")
SYMBOL = b"__core_clock_hz"


def symbol_entry(elf):
    """File offset of the symbol's table entry, and of its name."""
    shoff, = struct.unpack_from("<I", elf, 0x20)
    shentsize, shnum = struct.unpack_from("<HH", elf, 0x2E)
    for k in range(shnum):
        sh_type, = struct.unpack_from("<I", elf, shoff + k * shentsize + 4)
        if sh_type != 2:  # SHT_SYMTAB
            continue
        offset, size, link = struct.unpack_from("<III", elf, shoff + k * shentsize + 16)
        strings, = struct.unpack_from("<I", elf, shoff + link * shentsize + 16)
        for entry in range(offset, offset + size, 16):
            name, = struct.unpack_from("<I", elf, entry)
            at = strings + name
            if elf[at:at + len(SYMBOL) + 1] == SYMBOL + b"\0":
                return entry, at
    raise RuntimeError("the image has no " + SYMBOL.decode())


def vector_table(elf):
    """File offset of the word at 0x08000000."""
    phoff, = struct.unpack_from("<I", elf, 0x1C)
    phentsize, phnum = struct.unpack_from("<HH", elf, 0x2A)
    for k in range(phnum):
        p_type, p_offset, _, p_paddr = struct.unpack_from("<IIII", elf, phoff + k * phentsize)
        if p_type == 1 and p_paddr == 0x08000000:
            return p_offset
    raise RuntimeError("no segment at the start of the flash")


def with_clock(hz):
    def change(elf):
        entry, _ = symbol_entry(elf)
        struct.pack_into("<I", elf, entry + 4, hz)
    return change


def without_clock(elf):
    _, name = symbol_entry(elf)
    elf[name] = ord("x")


def with_stack_at(address):
    def change(elf):
        struct.pack_into("<I", elf, vector_table(elf), address)
    return change


def with_reset_at(address):
    def change(elf):
        struct.pack_into("<I", elf, vector_table(elf) + 4, address)
    return change


BAD_INPUT, FIRMWARE_FAULT = 2, 4


def main():
    emu, image = sys.argv[1], sys.argv[2]
    original = bytearray(open(image, "rb").read())
    entry, _ = symbol_entry(original)
    bench_hz, = struct.unpack_from("<I", original, entry + 4)
    other_hz = 48000000 if bench_hz != 48000000 else 52000000
    # (what, change, exit status, words the message must hold)
    cases = [
        ("another core clock", with_clock(other_hz), BAD_INPUT,
         [f"built for a core clock of {other_hz} Hz", f"the bench models {bench_hz} Hz"]),
        ("no clock recorded", without_clock, BAD_INPUT,
         ["does not say its core clock", f"the bench models {bench_hz} Hz"]),
        ("a chip with 8 KB of RAM", with_stack_at(0x20002000), BAD_INPUT,
         ["its stack starts at 0x20002000", "RAM end at 0x20001000"]),
        ("a stack outside any RAM", with_stack_at(0x08001000), BAD_INPUT,
         ["its stack starts at 0x08001000"]),
        ("a reset vector into no memory", with_reset_at(0x1FFF0001), FIRMWARE_FAULT,
         ["psu-emu: hard fault at pc 0x1fff0000"]),
        ("a reset vector the core cannot start at", with_reset_at(0x08000100), FIRMWARE_FAULT,
         ["psu-emu: the core locked up"]),
    ]
    failed = False
    with tempfile.TemporaryDirectory() as tmp:
        for what, change, status, words in cases:
            elf = bytearray(original)
            change(elf)
            path = os.path.join(tmp, "changed.elf")
            open(path, "wb").write(elf)
            done = subprocess.run([emu, "--elf", path, "--script", SCRIPT],
                                  capture_output=True, text=True, timeout=60)
            refused_before_the_run = status == BAD_INPUT
            ok = done.returncode == status and all(w in done.stderr for w in words) and (
                done.stdout == "" or not refused_before_the_run)
            print(("ok   " if ok else "FAIL ") + what)
            if not ok:
                print(f"     status {done.returncode}: {done.stderr.strip()}")
            failed |= not ok
        done = subprocess.run([emu, "--elf", image, "--script", SCRIPT],
                              capture_output=True, text=True, timeout=60)
        ok = done.returncode == 0
        print(("ok   " if ok else "FAIL ") + "the image as built runs")
        failed |= not ok
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
