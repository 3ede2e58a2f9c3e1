#!/usr/bin/env python3
"""Live watch: with --gdb-watch the gdb port takes, beside the debugger,
clients that watch. A watching gdb (connected as an IDE's live watch
connects its second gdb: extended-remote, no interrupt on connect) and a
raw client (a probe's background memory access) read a global ten times a
second while the core runs under the debugger's `continue`, and the raw
client the core's pc: the values move, and the run prints byte for byte
what it prints without either. Everything
a watching gdb would change or run is refused in words gdb shows, and the
run is still the same. The IDE's launch configuration asks for the watch.

usage: live_watch.py PSU_EMU PSU_ELF
"""
import json
import os
import socket
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(os.path.dirname(HERE))
sys.path.insert(0, HERE)
from emu_process import EmuWithGdb, run_plain  # noqa: E402

# long enough in wall time for twice the reads, even on the sanitizers'
# build; a sampler stops early when the run is over
SCRIPT = "load 10\nwait 250ms\ntap stepup 5\ntap output\nwait 500s\nprint state\n"
GLOBAL = "Cmem"  # a global the main loop moves on
SAMPLES, PERIOD = 10, 0.1
REFUSED = "this connection watches: it reads memory and registers"


def framed(payload):
    return b"$" + payload + b"#%02x" % (sum(payload) & 0xFF)


def symbol_address(elf, name):
    out = subprocess.run(["gdb-multiarch", "-batch", "-nx", "-ex", f"file {elf}",
                          "-ex", f"p/x &{name}"], capture_output=True, text=True).stdout
    return int(out.rsplit("0x", 1)[1].split()[0], 16)


class DebuggedRun:
    """psu-emu --gdb --gdb-watch with a gdb that attached and let the core run."""

    def __init__(self, emu, elf, script):
        self.target = EmuWithGdb(emu, script, "--gdb-watch")
        self.main = subprocess.Popen(
            ["gdb-multiarch", "-batch", "-nx", "-ex", f"file {elf}",
             "-ex", f"target remote 127.0.0.1:{self.target.port}", "-ex", "continue"],
            stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
        said = self.target.proc.stderr.readline()  # the debugger is the first client
        if "gdb connected" not in said:
            raise RuntimeError(f"the debugger did not connect: {said!r}")
        time.sleep(0.3)  # its continue

    def finish(self):
        status, out, _ = self.target.finish(timeout=300)
        main, _ = self.main.communicate(timeout=60)
        return status, out, main

    def kill(self):
        self.target.kill()
        if self.main.poll() is None:
            self.main.kill()
            self.main.communicate()


def gdb_watcher(elf, port, commands, timeout=60):
    """A watching gdb as an IDE's live watch starts it; its output."""
    done = subprocess.run(
        ["gdb-multiarch", "-batch", "-nx", "-ex", f"file {elf}",
         "-ex", "set remote interrupt-on-connect off",
         "-ex", f"target extended-remote 127.0.0.1:{port}"] +
        [a for c in commands for a in ("-ex", c)],
        capture_output=True, text=True, timeout=timeout)
    return done.stdout + done.stderr


def sample_with_gdb(elf, port):
    """The global, read by a watching gdb ten times a second."""
    with tempfile.NamedTemporaryFile("w", suffix=".py", delete=False) as sampler:
        sampler.write(
            "import gdb, time\n"
            f"for k in range({SAMPLES}):\n"
            "    try:\n"
            f"        print('SAMPLE', int(gdb.parse_and_eval('{GLOBAL}')))\n"
            "    except gdb.error:\n"
            "        break\n"
            f"    time.sleep({PERIOD})\n")
    try:
        said = gdb_watcher(elf, port, [f"source {sampler.name}"])
    finally:
        os.unlink(sampler.name)
    return [int(line.split()[1]) for line in said.splitlines() if line.startswith("SAMPLE ")]


def sample_raw(elf, port, packet=None):
    """The global (or what `packet` reads), read by a raw client ten times a
    second."""
    packet = packet or b"m%x,4" % symbol_address(elf, GLOBAL)
    values = []
    with socket.create_connection(("127.0.0.1", port), timeout=5) as client:
        for _ in range(SAMPLES):
            client.sendall(framed(packet))
            got = b""
            while got.count(b"#") == 0 or len(got) < got.index(b"#") + 3:
                more = client.recv(256)
                if not more:
                    return values  # the run is over
                got += more
            payload = got[got.index(b"$") + 1:got.index(b"#")]
            values.append(int.from_bytes(bytes.fromhex(payload.decode()), "little"))
            time.sleep(PERIOD)
        client.sendall(framed(b"D"))
    return values


def sample_raw_pc(elf, port):
    """The core's pc, read by a raw client's register packets ten times a second."""
    return sample_raw(elf, port, b"pf")


def watched_run(emu, elf, script, plain, what, watch, least_distinct=SAMPLES // 2):
    """(what, ok): the run with a watcher prints what it prints alone."""
    run = DebuggedRun(emu, elf, script)
    try:
        values = watch(elf, run.target.port)
        status, out, main = run.finish()
    finally:
        run.kill()
    moved = len(values) == SAMPLES and len(set(values)) >= least_distinct
    same = status == plain[0] and out == plain[1] and "exited normally" in main
    if not (moved and same):
        print(f"{what}: values {values}, status {status}\n{main}")
    return [(f"{what}: {len(values)} reads ten times a second while the core runs, "
             f"{len(set(values))} values", moved),
            (f"{what}: the run's output byte-identical to the run without it", same)]


# What a watching gdb may not do: the command, what gdb shows of the refusal.
REFUSALS = [
    ("continue", "continue", f"Remote failure reply: E.psu-emu: {REFUSED}"),
    ("a step", "stepi", f"Remote failure reply: E.psu-emu: {REFUSED}"),
    ("a register written", "set $r0 = 1", f"E.psu-emu: {REFUSED}"),
    ("a global written", f"set var {GLOBAL} = 0", "Cannot access memory"),
    ("a monitor command", "monitor reset halt", REFUSED),
    ("a breakpoint", "hbreak main_loop_pass\ncontinue", "Cannot insert hardware breakpoint"),
    ("run under extended-remote", "run",
     "Running the default executable on the remote target failed"),
]


def refusals(emu, elf, script, plain):
    """(what, ok) of each refusal, all in one run that must come out the same."""
    run = DebuggedRun(emu, elf, script)
    results = []
    try:
        for what, command, shown in REFUSALS:
            said = gdb_watcher(elf, run.target.port, command.split("\n"))
            results.append((f"a watching gdb is refused {what}: {shown!r}", shown in said))
            if shown not in said:
                print(said)
        # a kill from a watching gdb ends only its own connection
        said = gdb_watcher(elf, run.target.port, ["kill"])
        results.append(("a watching gdb's kill ends only its connection",
                        "killed" in said and run.target.proc.poll() is None))
        status, out, main = run.finish()
    finally:
        run.kill()
    results.append(("after the refusals the run's output is byte-identical",
                    status == plain[0] and out == plain[1] and "exited normally" in main))
    return results


def without_the_switch(emu, elf, script):
    """(what, ok): without --gdb-watch a second gdb is refused as before."""
    target = EmuWithGdb(emu, script)
    try:
        first = socket.create_connection(("127.0.0.1", target.port))
        first.sendall(framed(b"?"))
        first.recv(64)
        said = gdb_watcher(elf, target.port, ["p $pc"])
        first.close()
    finally:
        target.kill()
    return [("without --gdb-watch a second gdb is refused",
             "another debugger is attached" in said)]


def switch_alone(emu, script):
    """(what, ok): --gdb-watch without a gdb port is refused."""
    done = subprocess.run([emu, "--script", script, "--gdb-watch"], capture_output=True,
                          text=True, timeout=60)
    return [("--gdb-watch without --gdb is refused",
             done.returncode == 2 and "--gdb-watch needs --gdb on a port" in done.stderr)]


def launch_configuration():
    """(what, ok): the IDE's configuration turns its live watch on and its
    task starts psu-emu with --gdb-watch."""
    config = next(c for c in json.load(open(os.path.join(ROOT, ".vscode", "launch.json")))
                  ["configurations"] if c["type"] == "cortex-debug")
    tasks = {t["label"]: t for t in json.load(open(os.path.join(ROOT, ".vscode", "tasks.json")))
             ["tasks"]}
    task = tasks[config["preLaunchTask"]]
    return [("the Cortex-Debug configuration's live watch, on a port that takes it",
             config.get("liveWatch", {}).get("enabled") is True and
             "--gdb-watch" in task["command"])]


def main():
    emu, elf = sys.argv[1], sys.argv[2]
    with tempfile.NamedTemporaryFile("w", suffix=".psu", delete=False) as script:
        script.write(SCRIPT)
    try:
        plain = run_plain(emu, script.name)
        results = (watched_run(emu, elf, script.name, plain, "a watching gdb", sample_with_gdb) +
                   watched_run(emu, elf, script.name, plain, "a raw client", sample_raw) +
                   watched_run(emu, elf, script.name, plain, "a raw client's pc", sample_raw_pc,
                               least_distinct=2) +
                   refusals(emu, elf, script.name, plain) +
                   without_the_switch(emu, elf, script.name) + switch_alone(emu, script.name) +
                   launch_configuration())
    finally:
        os.unlink(script.name)
    for what, ok in results:
        print(("ok   " if ok else "FAIL ") + what)
    return 0 if all(ok for _, ok in results) else 1


if __name__ == "__main__":
    sys.exit(main())
