#!/usr/bin/env python3
"""Writes the table of the firmware's globals: every variable the firmware's
archive defines in a writable data or zeroed section, by its symbol, with its
size. The bench restores them at power-on and compares them for the idle skip,
on any linker (ELF's ld and the WebAssembly linker alike), without moving or
renaming anything of the firmware.

usage: firmware_memory.py --objdump OBJDUMP ARCHIVE OUT   (ELF objects)
       firmware_memory.py --readobj READOBJ ARCHIVE OUT   (WebAssembly objects)
"""
import re
import subprocess
import sys

# ELF sections the firmware writes; .data.rel.ro* is constant after the link.
WRITABLE_ELF = re.compile(r"^\.(data|bss)(\..*)?$")
CONSTANT_ELF = re.compile(r"^\.data\.rel\.ro")
WRITABLE_WASM = re.compile(r"^\.(data|bss)\.")


def run(argv):
    done = subprocess.run(argv, capture_output=True, text=True)
    if done.returncode != 0:
        sys.exit(f"{argv[0]}: {done.stderr.strip()}")
    return done.stdout


def elf_globals(objdump, archive):
    """(name, size, local) of each writable object: objdump -t's lines are
    `VALUE FLAGS SECTION SIZE NAME`, the flags in seven columns."""
    found = []
    for line in run([objdump, "-t", archive]).splitlines():
        m = re.match(r"^[0-9a-f]+ (.{7}) (\S+)\s+([0-9a-f]+) (\S+)$", line)
        if not m:
            continue
        flags, section, size, name = m.groups()
        if "O" not in flags or not WRITABLE_ELF.match(section) or CONSTANT_ELF.match(section):
            continue
        found.append((name, int(size, 16), flags[0] == "l"))
    return found


def wasm_globals(readobj, archive):
    """(name, size, local) of each data symbol in a .data or .bss segment:
    llvm-readobj prints each object's segments, then its symbols."""
    found = []
    segments = []
    symbol = None
    for line in run([readobj, "--sections", "--symbols", archive]).splitlines():
        line = line.strip()
        if line.startswith("File:"):
            segments = []
        elif line.startswith("Segment {"):
            segments.append(None)
        elif line.startswith("Name:") and segments and segments[-1] is None and symbol is None:
            segments[-1] = line.split(":", 1)[1].strip()
        elif line.startswith("Symbol {"):
            symbol = {"flags": ""}
        elif symbol is not None:
            key, _, value = line.partition(":")
            if key in ("Name", "Type", "Segment", "Size"):
                symbol[key] = value.strip()
            elif "BINDING_LOCAL" in line or "UNDEFINED" in line:
                symbol["flags"] += line
            elif line == "}":
                if symbol.get("Type", "").startswith("DATA") and "UNDEFINED" not in symbol["flags"]:
                    segment = segments[int(symbol["Segment"], 16)]
                    if WRITABLE_WASM.match(segment):
                        found.append((symbol["Name"], int(symbol["Size"], 16),
                                      "BINDING_LOCAL" in symbol["flags"]))
                symbol = None
    return found


def table(found):
    lines = ["// Written by cmake/firmware_memory.py from the firmware's archive.",
             '#include "sim/host/firmware_memory.h"', "", 'extern "C" {']
    for i, (name, _, _) in enumerate(found):
        lines.append(f'extern unsigned char firmware_variable_{i}[] __asm__("{name}");')
    lines += ["}", "", "namespace sim {", "", "const FirmwareVariable kFirmwareVariables[] = {"]
    for i, (name, size, _) in enumerate(found):
        lines.append(f"    {{firmware_variable_{i}, {size}}}, // {name}")
    lines += ["};", "const size_t kFirmwareVariableCount = sizeof kFirmwareVariables / "
              "sizeof kFirmwareVariables[0];", "", "} // namespace sim", ""]
    return "\n".join(lines)


def main():
    if len(sys.argv) != 5 or sys.argv[1] not in ("--objdump", "--readobj"):
        sys.exit(__doc__)
    kind, tool, archive, out = sys.argv[1:]
    found = (elf_globals if kind == "--objdump" else wasm_globals)(tool, archive)
    # The sanitizer's own markers beside each global are not the firmware's.
    found = [g for g in found if not g[0].startswith("__odr_asan") and not g[0].startswith("__asan")]
    hidden = sorted(name for name, _, local in found if local)
    if hidden:
        sys.exit("firmware_memory.py: the bench cannot restore a firmware global it cannot name "
                 "(give it external linkage): " + ", ".join(hidden))
    if not found:
        sys.exit(f"firmware_memory.py: no globals found in {archive}")
    text = table(sorted(set(found)))
    try:
        with open(out) as f:
            if f.read() == text:
                return
    except OSError:
        pass
    with open(out, "w") as f:
        f.write(text)


if __name__ == "__main__":
    main()
