#!/usr/bin/env python3
"""The gdb server's connection as tools and people use it: a probe of the
port (a connect and a close, as a port scanner or an IDE's readiness check
makes) before gdb, in fresh starts; a second gdb, told why it is refused in
words gdb shows; a client that connects while the core runs and never
speaks, which must not hold the unit; IPv6's loopback; the pipe form
(`target remote | psu-emu --gdb - ...`), whose unit prints on standard error.

usage: connection.py PSU_EMU PSU_ELF
"""
import os
import socket
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
from emu_process import EmuWithGdb, run_plain  # noqa: E402

SCRIPT = os.path.join(HERE, "debug.psu")
FRESH_STARTS = 10


def framed(payload):
    return b"$" + payload + b"#%02x" % (sum(payload) & 0xFF)


def gdb_batch(elf, port, *commands, timeout=60):
    done = subprocess.run(
        ["gdb-multiarch", "-batch", "-nx", "-ex", f"file {elf}",
         "-ex", f"target remote 127.0.0.1:{port}"] + [a for c in commands for a in ("-ex", c)],
        capture_output=True, text=True, timeout=timeout)
    return done.stdout + done.stderr


def probe_then_gdb(emu, elf):
    """(what, ok): gdb attaches after a probe of the port, in every fresh start."""
    attached = 0
    for _ in range(FRESH_STARTS):
        target = EmuWithGdb(emu, SCRIPT)
        try:
            socket.create_connection(("127.0.0.1", target.port)).close()
            said = gdb_batch(elf, target.port, "p $pc")
            attached += "Reset_Handler" in said and "refused" not in said
        finally:
            target.kill()
    return [(f"a probe of the port, then gdb: attached in {attached} of {FRESH_STARTS} "
             "fresh starts", attached == FRESH_STARTS)]


def second_gdb(emu, elf):
    """(what, ok): a second gdb is told why it is refused."""
    target = EmuWithGdb(emu, SCRIPT)
    try:
        first = socket.create_connection(("127.0.0.1", target.port))
        first.sendall(framed(b"?"))
        first.recv(64)
        said = gdb_batch(elf, target.port)
        first.close()
    finally:
        target.kill()
    return [("a second gdb is told why it is refused",
             "another debugger is attached; this connection is refused" in said)]


def silent_client(emu):
    """(what, ok): a client that connects while the core runs and says
    nothing leaves the unit running at its speed: the run ends, and prints
    what it prints without a debugger."""
    with tempfile.NamedTemporaryFile("w", suffix=".psu", delete=False) as script:
        script.write("wait 20s\nprint state\n")
    try:
        start = time.monotonic()
        _, plain, _ = run_plain(emu, script.name)
        alone = time.monotonic() - start
        target = EmuWithGdb(emu, script.name)
        try:
            first = socket.create_connection(("127.0.0.1", target.port))
            first.sendall(framed(b"D"))  # the core runs on without it
            first.recv(64)
            first.close()
            time.sleep(0.05)
            start = time.monotonic()
            silent = socket.create_connection(("127.0.0.1", target.port))
            try:
                status, out, _ = target.finish(timeout=alone + 10)
            except subprocess.TimeoutExpired:
                status, out = None, ""
            took = time.monotonic() - start
            silent.close()
        finally:
            target.kill()
    finally:
        os.unlink(script.name)
    return [(f"a silent client does not hold the unit ({took:.2f} s, alone {alone:.2f} s)",
             status == 0 and out == plain and took < alone + 1.0)]


def ipv6_loopback(emu, elf):
    """(what, ok): --gdb [::1]:PORT listens on IPv6's loopback, and gdb attaches there."""
    proc = subprocess.Popen([emu, "--script", SCRIPT, "--gdb", "[::1]:0"],
                            stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
    try:
        first = proc.stderr.readline()
        port = first.rsplit(":", 1)[1].strip() if "waiting for gdb on [::1]:" in first else None
        said = "" if port is None else subprocess.run(
            ["gdb-multiarch", "-batch", "-nx", "-ex", f"file {elf}",
             "-ex", f"target remote [::1]:{port}", "-ex", "p $pc"],
            capture_output=True, text=True, timeout=60).stdout
    finally:
        proc.kill()
        proc.communicate()
    return [("--gdb [::1]:PORT: gdb attaches on IPv6's loopback", "Reset_Handler" in said)]


def pipe_form(emu, elf):
    """(what, ok) of each session over `target remote | psu-emu --gdb -`: the
    protocol has standard output to itself, the unit's printing goes to
    standard error (which gdb passes on)."""
    _, plain, _ = run_plain(emu, SCRIPT)
    pipe = f"target remote | {emu} --gdb - --elf {elf} --script {SCRIPT}"
    cases = [
        ("the pipe form: gdb attaches at the reset vector", ["p $pc"], ["Reset_Handler"]),
        ("the pipe form: a breakpoint hits", ["break main_loop_pass", "continue", "bt 1"],
         ["Breakpoint 1, main_loop_pass"]),
        ("the pipe form: the run ends, its printing on standard error", ["continue"],
         ["exited normally", plain.strip()]),
    ]
    results = []
    for what, commands, expected in cases:
        done = subprocess.run(
            ["gdb-multiarch", "-batch", "-nx", "-ex", f"file {elf}", "-ex", pipe] +
            [a for c in commands for a in ("-ex", c)],
            capture_output=True, text=True, timeout=60)
        said = done.stdout + done.stderr
        ok = all(e in said for e in expected) and "Remote communication error" not in said \
            and "Ignoring packet error" not in said
        results.append((what, ok))
        if not ok:
            print(said)
    return results


def main():
    emu, elf = sys.argv[1], sys.argv[2]
    results = (probe_then_gdb(emu, elf) + second_gdb(emu, elf) + silent_client(emu) +
               ipv6_loopback(emu, elf) + pipe_form(emu, elf))
    for what, ok in results:
        print(("ok   " if ok else "FAIL ") + what)
    return 0 if all(ok for _, ok in results) else 1


if __name__ == "__main__":
    sys.exit(main())
