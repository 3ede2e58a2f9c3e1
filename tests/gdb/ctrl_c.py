#!/usr/bin/env python3
"""Ctrl-C in an interactive gdb-multiarch on psu-emu, in every state the
core can be in when it comes: running after `continue`, halted between the
packets of a `next` over the main loop's `for (;;)` (gdb sends the interrupt
between its own memory reads), and inside each monitor command that lets
time pass. Each case: gdb's prompt is back within 100 ms of the Ctrl-C, the
registers gdb shows are the core's (the same after a flush of gdb's
register cache), and a time-passing monitor command then runs and ends.

gdb runs on a pseudo-terminal, as a person runs it, with the project's gdb
script; the Ctrl-C is the terminal's interrupt character.

usage: ctrl_c.py PSU_EMU PSU_ELF
"""
import os
import pty
import re
import select
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(os.path.dirname(HERE))
sys.path.insert(0, HERE)
from emu_process import EmuWithGdb  # noqa: E402

GDB_SCRIPT = os.path.join(ROOT, "emu", "gdb", "psu-emu.gdb")
PROMPT = b"(gdb) "
PROMPT_WITHIN = 0.1  # seconds from the Ctrl-C to the prompt

# (the state, the commands that bring the core there, the command Ctrl-C cuts short)
CASES = [
    ("running after continue", [], "continue"),
    ("halted between the packets of a next over the main loop",
     ["break main_loop_pass", "continue", "delete", "finish"], "next"),
    ("inside monitor wait 100000s", [], "monitor wait 100000s"),
    ("inside monitor wait until that never holds", [], "monitor wait until reg=9 max 100000s"),
    ("inside monitor press", ["monitor wait 1s"], "monitor press up 3600s"),
    ("inside monitor wait after the first one was cut short",
     ["monitor wait 100000s\x03"], "monitor wait 100000s"),
]


class Gdb:
    """gdb-multiarch on a pseudo-terminal."""

    def __init__(self, elf, port):
        args = ["gdb-multiarch", "-q", "-nx", "-x", GDB_SCRIPT, "-ex", "set pagination off",
                "-ex", "set confirm off", "-ex", f"file {elf}",
                "-ex", f"target remote 127.0.0.1:{port}"]
        self.pid, self.fd = pty.fork()
        if self.pid == 0:
            os.execvp(args[0], args)
        self.seen = b""
        self.until_prompt(30)

    def until_prompt(self, timeout):
        """What gdb prints up to its next prompt; None when it does not come."""
        end = time.monotonic() + timeout
        start = len(self.seen)
        while PROMPT not in self.seen[start:]:
            left = end - time.monotonic()
            if left <= 0 or not select.select([self.fd], [], [], left)[0]:
                return None
            try:
                self.seen += os.read(self.fd, 65536)
            except OSError:
                return None
        cut = self.seen.index(PROMPT, start) + len(PROMPT)
        text, self.seen = self.seen[start:cut], self.seen[cut:]
        return text.decode(errors="replace")

    def command(self, line, timeout=60):
        os.write(self.fd, line.encode() + b"\n")
        return self.until_prompt(timeout)

    def interrupt(self):
        """Ctrl-C; the seconds until the prompt is back (None: it is not)."""
        os.write(self.fd, b"\x03")
        start = time.monotonic()
        text = self.until_prompt(10)
        return None if text is None else time.monotonic() - start

    def close(self):
        try:
            os.write(self.fd, b"detach\nquit\n")
            time.sleep(0.2)
            os.kill(self.pid, 9)
        except OSError:
            pass
        os.waitpid(self.pid, 0)
        os.close(self.fd)


def pc_shown(gdb):
    return re.search(r"\$\d+ = (0x[0-9a-f]+)", gdb.command("p/x $pc") or "")


def run_case(emu, elf, script, setup, cut):
    """(what, ok) for one state."""
    target = EmuWithGdb(emu, script)
    gdb = Gdb(elf, target.port)
    results = []
    try:
        for line in setup:
            if line.endswith("\x03"):
                os.write(gdb.fd, line[:-1].encode() + b"\n")
                time.sleep(0.3)
                gdb.interrupt()
            else:
                gdb.command(line)
        os.write(gdb.fd, cut.encode() + b"\n")
        time.sleep(0.5)
        took = gdb.interrupt()
        results.append((f"the prompt within {PROMPT_WITHIN * 1000:.0f} ms (took "
                        + ("never" if took is None else f"{took * 1000:.0f} ms") + ")",
                        took is not None and took < PROMPT_WITHIN))
        shown = pc_shown(gdb)
        gdb.command("maintenance flush register-cache")
        fresh = pc_shown(gdb)
        results.append(("the registers shown are the core's",
                        shown is not None and fresh is not None
                        and shown.group(1) == fresh.group(1)))
        after = gdb.command("monitor wait 10ms", timeout=20) or ""
        results.append(("a time-passing monitor command runs after it",
                        "still running" not in after and "Quit" not in after
                        and pc_shown(gdb) is not None))
    finally:
        gdb.close()
        target.kill()
    return results


def main():
    emu, elf = sys.argv[1], sys.argv[2]
    failed = False
    with tempfile.NamedTemporaryFile("w", suffix=".psu", delete=False) as long_run:
        long_run.write("wait 3600s\n")
    try:
        for state, setup, cut in CASES:
            for what, ok in run_case(emu, elf, long_run.name, setup, cut):
                print(("ok   " if ok else "FAIL ") + f"{state}: {what}")
                failed |= not ok
    finally:
        os.unlink(long_run.name)
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
