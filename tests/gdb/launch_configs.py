#!/usr/bin/env python3
"""The VS Code launch configurations of the repository (.vscode/launch.json)
run headless: each configuration's gdb commands, in the order the IDE's
extension sends them, through gdb-multiarch against psu-emu, without the
project's gdb script. Cortex-Debug's attach: `target extended-remote`, its
post-attach commands (the core up to the main loop), then its reset commands,
after which gdb shows the reset vector's registers; the C++ debugger's:
its setup commands, `target remote`, its post-connect commands. The SVD the
Cortex-Debug configuration names is the one the build makes.

usage: launch_configs.py PSU_EMU PSU_ELF SVD
"""
import json
import os
import re
import subprocess
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(os.path.dirname(HERE))
sys.path.insert(0, HERE)
from emu_process import EmuWithGdb  # noqa: E402

SCRIPT = os.path.join(HERE, "debug.psu")
LAUNCH = os.path.join(ROOT, ".vscode", "launch.json")
TASKS = os.path.join(ROOT, ".vscode", "tasks.json")


def cli(command):
    """A command as gdb's command line takes it (an MI one through the MI)."""
    return f'interpreter-exec mi "{command}"' if command.startswith("-") else command


def commands_of(config, port):
    if config["type"] == "cortex-debug":
        return ([f"target extended-remote 127.0.0.1:{port}"] + config["postAttachCommands"] +
                ["p $pc", "echo RESET\\n"] + config["overrideResetCommands"] + ["p $pc"])
    return ([cli(c["text"]) for c in config["setupCommands"]] +
            [f"target remote 127.0.0.1:{port}"] +
            [cli(c["text"]) for c in config["postRemoteConnectCommands"]] + ["p $pc"])


def run(config, elf):
    target = EmuWithGdb(os.environ["PSU_EMU"], SCRIPT)
    try:
        gdb = subprocess.run(
            ["gdb-multiarch", "-batch", "-nx", "-ex", "set confirm off", "-ex", f"file {elf}"] +
            [a for c in commands_of(config, target.port) for a in ("-ex", c)],
            capture_output=True, text=True, timeout=120)
    finally:
        target.kill()
    return gdb.stdout + gdb.stderr


def main():
    os.environ["PSU_EMU"], elf, svd = sys.argv[1], sys.argv[2], sys.argv[3]
    configs = json.load(open(LAUNCH))["configurations"]
    tasks = {t["label"]: t for t in json.load(open(TASKS))["tasks"]}
    results = []
    for config in configs:
        name = config["name"]
        task = tasks.get(config.get("preLaunchTask"))
        results.append((f"{name}: its task starts psu-emu --gdb on the port it attaches to",
                        task is not None and "psu-emu --gdb 3333" in task["command"] and
                        (config.get("gdbTarget") or config.get("miDebuggerServerAddress"))
                        == "127.0.0.1:3333"))
        path = config.get("executable") or config.get("program")
        results.append((f"{name}: the image the build makes",
                        path == "${workspaceFolder}/build/sim/chip/psu.elf"))
        output = run(config, elf)
        results.append((f"{name}: stops at the main loop",
                        re.search(r"Breakpoint 1, main_loop_pass", output) is not None))
        if config["type"] == "cortex-debug":
            results.append((f"{name}: the SVD the build makes",
                            config["svdFile"] == "${workspaceFolder}/build/sim/psu-emu.svd"
                            and os.path.basename(svd) == "psu-emu.svd"))
            after = output[output.find("RESET"):]
            results.append((f"{name}: after its reset gdb shows the reset vector",
                            re.search(r"\$\d+ = .*<Reset_Handler", after) is not None))
        bad = not all(ok for _, ok in results[-5:])
        if bad:
            print(f"--- gdb's output for {name}:\n{output[-3000:]}")
    for what, ok in results:
        print(("ok   " if ok else "FAIL ") + what)
    return 0 if all(ok for _, ok in results) else 1


if __name__ == "__main__":
    sys.exit(main())
