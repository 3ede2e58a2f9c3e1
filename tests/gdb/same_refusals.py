#!/usr/bin/env python3
"""A bad value typed as a debugger's monitor line gets the message a
script's line gets (psu-emu's both): the bench's actions (heatsink, load), a key, a wait's
max, a word that is no command (the speed is the page's and the options').
The page and the unit's own calls are compared in-process
(tests/bench/test_bench_actions.cpp).

usage: same_refusals.py PSU_EMU
"""
import os
import socket
import subprocess
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from emu_process import EmuWithGdb  # noqa: E402
from raw_client import SCRIPT, monitor  # noqa: E402

LINES = ["temp 150.5", "temp -51", "temp hot", "load 0", "load -4.7k", "load 5x", "tap sideways",
         "hold up+dwn", "wait until Uset=5 max soon", "speed 0", "expect Uset=0x1F4"]


def script_says(emu, line):
    done = subprocess.run([emu, "--script", "-"], input=line + "\n", capture_output=True,
                          text=True, timeout=60)
    prefix = "psu-emu: line 1: "
    return done.returncode, done.stderr[len(prefix):] if done.stderr.startswith(prefix) else None


def main():
    emu = os.path.abspath(sys.argv[1])
    results = []
    target = EmuWithGdb(emu, SCRIPT)
    try:
        sock = socket.create_connection(("127.0.0.1", target.port))
        for line in LINES:
            status, message = script_says(emu, line)
            said = monitor(sock, line)
            ok = status == 2 and message is not None and said == message
            results.append((f"monitor {line}: {said.strip()}", ok))
            if not ok:
                print(f"     the script says: {message!r}\n     the monitor says: {said!r}")
        sock.close()
    finally:
        target.kill()
    for what, ok in results:
        print(("ok   " if ok else "FAIL ") + what)
    return 0 if all(ok for _, ok in results) else 1


if __name__ == "__main__":
    sys.exit(main())
