#!/usr/bin/env python3
"""The interactive psu-emu with a debugger attached, in a tmux pane.

The unit waits at its reset vector and the panel says so; a breakpoint hit
freezes the display with "halted at FUNCTION" while the terminal still takes
keys; after detach the unit runs on, and q quits.

usage: interactive.py PSU_EMU PSU_ELF              (exit 77: skipped, no tmux)
"""
import os
import re
import shutil
import subprocess
import sys
import tempfile
import time

ENV = dict(os.environ, LANG="C.UTF-8", LC_ALL="C.UTF-8")
ENV.pop("TMUX", None)


def main():
    if not shutil.which("tmux"):
        print("skipped: no tmux")
        return 77
    emu, elf = os.path.abspath(sys.argv[1]), os.path.abspath(sys.argv[2])
    tmux = ["tmux", "-L", f"psu-emu-gdb-{os.getpid()}", "-f", "/dev/null"]
    results = []
    with tempfile.TemporaryDirectory() as tmp:
        err, status = os.path.join(tmp, "err"), os.path.join(tmp, "status")
        command = (f"{emu} --gdb 127.0.0.1:0 --eeprom {tmp}/eeprom.bin 2>{err}; "
                   f"echo $? >{status}")
        subprocess.run(tmux + ["new-session", "-d", "-s", "t", "-x", "100", "-y", "30", command],
                       env=ENV, check=True)

        def screen():
            return subprocess.run(tmux + ["capture-pane", "-p", "-t", "t"], env=ENV,
                                  capture_output=True, text=True).stdout

        def wait_for(pattern, seconds=10, present=True):
            end = time.monotonic() + seconds
            while time.monotonic() < end:
                if (re.search(pattern, screen()) is not None) == present:
                    return True
                time.sleep(0.1)
            return False

        try:
            results.append(("waits for the debugger, and says where",
                            wait_for(r"halted at Reset_Handler")))
            port = re.search(r"127\.0\.0\.1:(\d+)", open(err).read()).group(1)
            keys = " ".join(tmux + ["send-keys", "-t", "t", "o"])
            shot = os.path.join(tmp, "halted.txt")
            capture = " ".join(tmux + ["capture-pane", "-p", "-t", "t"]) + " >" + shot
            gdb = subprocess.run(
                ["gdb-multiarch", "-batch", "-nx", "-ex", f"file {elf}",
                 "-ex", f"target remote 127.0.0.1:{port}",
                 "-ex", "monitor wait 1s", "-ex", "break save_const",
                 "-ex", f"shell {keys}", "-ex", "continue",
                 "-ex", f"shell sleep 0.5; {capture}", "-ex", "print oute",
                 "-ex", "delete", "-ex", "detach"],
                capture_output=True, text=True, timeout=60, env=ENV)
            results.append(("the Output key from the terminal reaches the breakpoint",
                            "Breakpoint 1, save_const ()" in gdb.stdout))
            results.append(("the display held with the note",
                            "halted at save_const()" in open(shot).read()))
            results.append(("after detach the unit runs on, the note gone",
                            wait_for(r"halted at", 5, present=False)))
            subprocess.run(tmux + ["send-keys", "-t", "t", "q"], env=ENV)
            end = time.monotonic() + 10
            while not os.path.exists(status) and time.monotonic() < end:
                time.sleep(0.1)
            results.append(("q quits", os.path.exists(status) and
                            open(status).read().strip() == "0"))
        finally:
            subprocess.run(tmux + ["kill-server"], env=ENV, capture_output=True)
    for what, ok in results:
        print(("ok   " if ok else "FAIL ") + what)
    return 0 if all(ok for _, ok in results) else 1


if __name__ == "__main__":
    sys.exit(main())
