#!/usr/bin/env python3
"""Snapshots of the chip image: a restore goes back to the snapshot's instant
in the same run and in a new one; a snapshot psu-emu cannot go on from is
refused with the reason, whether it is psu-sim's, another build's, another
image's or cut short, from --from-snapshot and from a script's `restore`.

usage: snapshots.py PSU_EMU PSU_SIM PSU_ELF
"""
import os
import struct
import subprocess
import sys
import tempfile

SETUP = "load 10\nwait 300ms\ntap stepup 5\ntap output\nwait 2s\n"
AFTER = "tap stepup 3\nwait 1500ms\nprint state\n"


def run(host, folder, script, *extra):
    path = os.path.join(folder, "run.psu")
    with open(path, "w") as f:
        f.write(script)
    done = subprocess.run([host, "--script", path, *extra], cwd=folder, capture_output=True,
                          text=True, timeout=120)
    return done.returncode, done.stdout, done.stderr


def fnv(data):
    h = 1469598103934665603
    for b in data:
        h = ((h ^ b) * 1099511628211) & 0xFFFFFFFFFFFFFFFF
    return h


def with_build(data, build):
    """The snapshot as another build would have written it: its build id
    replaced, its check made again."""
    at = 13 + 4
    n, = struct.unpack_from("<Q", data, at)
    at += 8 + n
    n, = struct.unpack_from("<Q", data, at)
    body = data[:at] + struct.pack("<Q", len(build)) + build + data[at + 8 + n:-8]
    return body + struct.pack("<Q", fnv(body))


def other_image(elf_path, into):
    """A copy of the image with a reserved word of its vector table changed:
    it loads, but it is not the image a snapshot was taken of."""
    with open(elf_path, "rb") as f:
        elf = bytearray(f.read())
    phoff, = struct.unpack_from("<I", elf, 0x1C)
    phentsize, phnum = struct.unpack_from("<HH", elf, 0x2A)
    for k in range(phnum):
        p_type, p_offset, _, p_paddr = struct.unpack_from("<IIII", elf, phoff + k * phentsize)
        if p_type == 1 and p_paddr == 0x08000000:
            struct.pack_into("<I", elf, p_offset + 0x1C, 0x5A5A5A5A)
            break
    with open(into, "wb") as f:
        f.write(elf)


def main():
    emu, sim, elf = sys.argv[1:4]
    failures = []

    def check(what, ok, detail=""):
        if not ok:
            failures.append(f"{what}: {detail}")

    with tempfile.TemporaryDirectory() as tmp:
        # the run that goes on, against the same run cut at the snapshot
        status, whole, err = run(emu, tmp, SETUP + "snapshot a.snap\n" + AFTER)
        check("the uninterrupted run", status == 0, err)
        status, cut, err = run(emu, tmp, AFTER, "--from-snapshot", "a.snap")
        check("the run from the snapshot", status == 0 and cut == whole, err + cut + whole)
        # a restore in the same run goes back to the snapshot's instant
        status, back, err = run(emu, tmp, SETUP + "snapshot a.snap\n" + AFTER +
                                "restore a.snap\n" + AFTER)
        check("a restore in the run", status == 0 and back == whole + whole, err + back)

        with open(os.path.join(tmp, "a.snap"), "rb") as f:
            emu_snap = f.read()
        status, _, err = run(sim, tmp, SETUP + "snapshot sim.snap\n")
        check("psu-sim's snapshot", status == 0, err)
        files = {
            "build.snap": with_build(emu_snap, b"0123456789abcdef"),
            "short.snap": emu_snap[:len(emu_snap) // 2],
            "bent.snap": emu_snap[:-40] + bytes(b ^ 1 for b in emu_snap[-40:-39]) +
            emu_snap[-39:],
        }
        for name, data in files.items():
            with open(os.path.join(tmp, name), "wb") as f:
                f.write(data)
        other_elf = os.path.join(tmp, "other.elf")
        other_image(elf, other_elf)

        cases = [
            ("psu-sim's snapshot on psu-emu", emu, "sim.snap", [],
             "a snapshot of psu-sim, not of psu-emu"),
            ("psu-emu's snapshot on psu-sim", sim, "a.snap", [],
             "a snapshot of psu-emu, not of psu-sim"),
            ("another build's", emu, "build.snap", [], "a snapshot of another build"),
            ("one cut short", emu, "short.snap", [], "cut short or damaged"),
            ("one damaged", emu, "bent.snap", [], "cut short or damaged"),
            ("another image's", emu, "a.snap", ["--elf", other_elf],
             "a snapshot of another chip image"),
        ]
        for what, host, snap, extra, reason in cases:
            status, out, err = run(host, tmp, "print state\n", "--from-snapshot", snap, *extra)
            check(f"{what} (--from-snapshot)", status == 2 and reason in err and out == "",
                  f"status {status}: {err.strip()}")
            status, out, err = run(host, tmp, f"wait 1s\nrestore {snap}\nprint state\n", *extra)
            check(f"{what} (restore)", status == 2 and f"restore: {snap}: " in err and
                  reason in err and out == "", f"status {status}: {err.strip()}")
    for failure in failures:
        print(failure)
    print(f"snapshots: {len(failures)} failed")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
