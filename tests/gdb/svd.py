#!/usr/bin/env python3
"""The generated psu-emu.svd against the chip's register map and the
emulator: well-formed XML in the CMSIS-SVD structure; every register at the
address board/stm32/regs.h gives it, each field at the bits regs.h names;
every register the register log names described; the reset values the
emulated chip reads at its reset vector; and the readAction promise: reading
every register without one at 100 halts leaves the script's output as it
is without a debugger.

usage: svd.py PSU_EMU PSU_ELF SVD
"""
import os
import re
import subprocess
import sys
import tempfile
import xml.etree.ElementTree as ET

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(os.path.dirname(HERE))
sys.path.insert(0, HERE)
from emu_process import EmuWithGdb, run_plain  # noqa: E402

SCRIPT = os.path.join(HERE, "debug.psu")
HALTS = 100
PASSES_BETWEEN = 50  # passes of the main loop from one halt to the next
DEVICE = ["name", "cpu/name", "addressUnitBits", "width", "peripherals"]
REGISTER = ["name", "addressOffset", "size", "access", "resetValue"]
ACCESS = {"read-write", "read-only", "write-only"}


def regs_h_constants():
    """The constants of board/stm32/regs.h by name, evaluated, and those of
    the register map's own blocks (the ones the firmware does not use)."""
    text = open(os.path.join(ROOT, "board", "stm32", "regs.h")).read() + \
        open(os.path.join(ROOT, "emu", "peripherals", "register_map.h")).read()
    values = {"bit": lambda n: 1 << n}
    for name, expression in re.findall(r"constexpr uint(?:32|16)_t (\w+) = ([^;]+);", text):
        expression = re.sub(r"\b(0x[0-9A-Fa-f]+|\d+)u\b", r"\1", expression)
        values[name] = eval(expression, {}, values)  # noqa: S307 (our own header)
    return values


def logged_names():
    """The registers the register log names (its map)."""
    text = open(os.path.join(ROOT, "emu", "peripherals", "register_map.h")).read()
    block = text[text.index("kRegisterMap[]"):text.index("#undef REG")]
    return re.findall(r"REG\((\w+)", block)


def number(element, path):
    return int(element.findtext(path), 0)


def structure_and_map(svd):
    """(what, ok) for the file's structure and its registers against regs.h."""
    results = []
    try:
        device = ET.parse(svd).getroot()
    except ET.ParseError as error:
        return [(f"well-formed XML ({error})", False)], {}
    results.append(("well-formed XML, a device", device.tag == "device"))
    results.append(("the device's elements of CMSIS-SVD",
                    all(device.find(path) is not None for path in DEVICE)))
    constants = regs_h_constants()
    registers, bad = {}, []
    for peripheral in device.iter("peripheral"):
        block, base = peripheral.findtext("name"), number(peripheral, "baseAddress")
        for register in peripheral.iter("register"):
            if any(register.find(path) is None for path in REGISTER):
                bad.append(f"{block}: a register without {REGISTER}")
                continue
            name = f"{block}_{register.findtext('name')}"
            address = base + number(register, "addressOffset")
            registers[name] = (address, register)
            if constants.get(name) != address:
                bad.append(f"{name} at {address:#x}, regs.h {constants.get(name)}")
            if register.findtext("access") not in ACCESS:
                bad.append(f"{name}: access {register.findtext('access')}")
            size = number(register, "size")
            for field in register.iter("field"):
                offset, width = number(field, "bitOffset"), number(field, "bitWidth")
                mask = ((1 << width) - 1) << offset
                field_name = f"{name}_{field.findtext('name')}"
                named = constants.get(field_name, constants.get(field_name + "_MASK"))
                if named != mask or offset + width > size:
                    bad.append(f"{field_name}: bits {mask:#x}, regs.h {named}")
    results.append((f"every register and field as regs.h has it ({len(registers)} registers)",
                    not bad and len(registers) > 0))
    missing = [n for n in logged_names() if n not in registers]
    results.append(("every register the register log names is described", not missing))
    for line in bad + [f"not described: {n}" for n in missing]:
        print("     " + line)
    return results, registers


READER = """python
import json
addresses = json.loads({addresses!r})
values = {{}}
for address in addresses:
    values[address] = int(gdb.parse_and_eval("*(unsigned *)%d" % address)) & 0xFFFFFFFF
print("RESETS " + json.dumps(values))
gdb.execute("break main_loop_pass", to_string=True)
halts = 0
for _ in range({halts}):
    try:
        gdb.execute("ignore 1 {every}", to_string=True)
        gdb.execute("continue", to_string=True)
        for address in addresses:
            gdb.execute("x/wx %d" % address, to_string=True)
    except gdb.error as error:
        print("STOPPED", error)
        break  # the run is over
    halts += 1
print("HALTS %d" % halts)
gdb.execute("delete")
end
"""


def same_at_reset(value, register):
    """The value read against the reset value, in the bits a reset defines."""
    mask = int(register.findtext("resetMask") or "0xFFFFFFFF", 0)
    return value is not None and value & mask == int(register.findtext("resetValue"), 0) & mask


def emulator_checks(emu, elf, registers):
    """(what, ok): the reset values read at the reset vector, and reads of
    every register without a readAction at many halts."""
    import json
    readable = {address: reg for address, reg in registers.values()
                if reg.find("readAction") is None and reg.findtext("access") != "write-only"}
    with tempfile.NamedTemporaryFile("w", suffix=".gdb", delete=False) as reader:
        reader.write(READER.format(addresses=json.dumps(sorted(readable)), halts=HALTS,
                                   every=PASSES_BETWEEN))
    _, plain, _ = run_plain(emu, SCRIPT)
    target = EmuWithGdb(emu, SCRIPT)
    try:
        gdb = subprocess.run(
            ["gdb-multiarch", "-batch", "-nx", "-ex", f"file {elf}",
             "-ex", f"target remote 127.0.0.1:{target.port}", "-x", reader.name,
             "-ex", "detach"], capture_output=True, text=True, timeout=600)
        status, debugged, _ = target.finish()
    finally:
        target.kill()
        os.unlink(reader.name)
    found = re.search(r"^RESETS (.*)$", gdb.stdout, re.M)
    resets = {int(k): v for k, v in json.loads(found.group(1)).items()} if found else {}
    wrong = [f"{readable[a].findtext('name')} at {a:#x}: reads {resets.get(a)}, "
             f"the file says {readable[a].findtext('resetValue')}"
             for a in readable if not same_at_reset(resets.get(a), readable[a])]
    for line in wrong:
        print("     " + line)
    if "STOPPED" in gdb.stdout or not re.search(r"^HALTS", gdb.stdout, re.M):
        print(gdb.stdout[-2000:] + gdb.stderr[-2000:])
    halts = re.search(r"^HALTS (\d+)", gdb.stdout, re.M)
    halts = int(halts.group(1)) if halts else 0
    return [("the reset values as the emulated chip reads them at its reset vector",
             bool(resets) and not wrong),
            (f"every register without a readAction read at {halts} halts: the output the same",
             halts == HALTS and status == 0 and debugged == plain)]


def main():
    emu, elf, svd = sys.argv[1], sys.argv[2], sys.argv[3]
    results, registers = structure_and_map(svd)
    if registers:
        results += emulator_checks(emu, elf, registers)
    for what, ok in results:
        print(("ok   " if ok else "FAIL ") + what)
    return 0 if all(ok for _, ok in results) else 1


if __name__ == "__main__":
    sys.exit(main())
