#!/usr/bin/env python3
"""Watchpoints of each kind stop the core right after the access they watch.

Each case sets one watchpoint through the raw protocol (gdb itself would
step once more after the stop, as ARM's watchpoints are taken before the
access there) and lets the core run to it `STOPS` times. At every stop the
instruction just before the pc must be a load or a store of the kind
watched (a write watchpoint after a store, a read one after a load, an
access one after either): a stop that came later (at the end of the
emulator's block, say) would follow some other instruction. The script's
output must stay what it is without a debugger.

The cases cover the RAM reached through the bench (the start-up code
clearing the globals) and mapped directly (the main loop), and bytes inside
a word the firmware reads and writes whole, so that an access that starts
below the watched bytes is seen.

usage: watch_kinds.py PSU_EMU PSU_ELF
"""
import os
import re
import socket
import subprocess
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
from emu_process import EmuWithGdb, run_plain  # noqa: E402

SCRIPT = os.path.join(HERE, "debug.psu")
STOPS = 20

# (what, the watchpoint's packet type, the global, offset and length of the
# bytes watched, the kinds of access a stop may follow, the stops of the
# whole run up to STOPS)
CASES = [
    ("a write watchpoint on a global, from the start-up on", "2", "Uset", 0, 4, {"write"}, 6),
    ("a read watchpoint on a global the main loop reads", "3", "Iset", 0, 4, {"read"}, 20),
    ("an access watchpoint on a global", "4", "oute", 0, 4, {"read", "write"}, 18),
    ("an access watchpoint on the upper half of a word read and written whole",
     "4", "Uset", 2, 2, {"read", "write"}, 20),
]


def framed(payload):
    return b"$" + payload + b"#%02x" % (sum(payload) & 0xFF)


def packet(sock, payload, timeout=60):
    """The server's reply to a packet (acknowledged), its payload only;
    console output before it is dropped."""
    sock.sendall(framed(payload))
    sock.settimeout(timeout)
    data = b""
    while True:
        found = re.search(rb"\$([^#$]*)#[0-9a-f]{2}", data)
        console = found and found.group(1)[:1] == b"O" and found.group(1) != b"OK"
        if found and not console:
            sock.sendall(b"+")
            return found.group(1)
        if found:
            sock.sendall(b"+")
            data = data[found.end():]
            continue
        chunk = sock.recv(65536)
        if not chunk:
            return b""
        data += chunk


def symbol(elf, name):
    nm = subprocess.run(["arm-none-eabi-nm", elf], capture_output=True, text=True,
                        check=True).stdout
    return int(re.search(r"^([0-9a-f]+) \w " + re.escape(name) + "$", nm, re.M).group(1), 16)


def access_kind(code):
    """The kind of data access of a 16-bit Thumb instruction, or None."""
    if code >> 12 == 0x5:  # register offset: STR, STRH, STRB, then the loads
        return "write" if (code >> 9) & 7 < 3 else "read"
    if code >> 13 == 0x3 or code >> 12 in (0x8, 0x9, 0xC):  # immediate, SP-relative, STM/LDM
        return "read" if code & 0x0800 else "write"
    if code & 0xFE00 == 0xB400:
        return "write"  # PUSH
    if code & 0xFE00 == 0xBC00:
        return "read"  # POP
    return None


def run_case(emu, address, length, kind):
    """The script's exit status and output, and (pc, the halfword before
    it) at each stop."""
    target = EmuWithGdb(emu, SCRIPT)
    stops = []
    try:
        with socket.create_connection(("127.0.0.1", target.port)) as sock:
            assert packet(sock, b"Z%s,%x,%x" % (kind.encode(), address, length)) == b"OK"
            for _ in range(STOPS):
                if not packet(sock, b"c").startswith(b"T05"):
                    break  # the run is over: the server has gone
                pc = int.from_bytes(bytes.fromhex(packet(sock, b"pf").decode()), "little")
                before = int.from_bytes(bytes.fromhex(packet(sock, b"m%x,2" % (pc - 2)).decode()),
                                        "little")
                stops.append((pc, before))
            else:
                packet(sock, b"z%s,%x,%x" % (kind.encode(), address, length))
                packet(sock, b"D")
        status, out, _ = target.finish()
    finally:
        target.kill()
    return status, out, stops


def main():
    emu, elf = sys.argv[1], sys.argv[2]
    _, plain, _ = run_plain(emu, SCRIPT)
    failed = False
    for what, kind, name, offset, length, kinds, count in CASES:
        status, out, stops = run_case(emu, symbol(elf, name) + offset, length, kind)
        late = [(pc, code) for pc, code in stops if access_kind(code) not in kinds]
        ok = status == 0 and out == plain and len(stops) == count and not late
        print(("ok   " if ok else "FAIL ") + f"{what}: {len(stops)} stops of {count}, "
              f"{len(late)} not right after a {' or '.join(sorted(kinds))}")
        for pc, code in late[:5]:
            print(f"     stop at 0x{pc:08x} after the instruction 0x{code:04x}")
        if status != 0 or out != plain:
            print(f"     status {status}, the output {'the same' if out == plain else 'changed'}")
        failed |= not ok
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
