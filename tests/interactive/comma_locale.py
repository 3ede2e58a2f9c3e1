#!/usr/bin/env python3
"""Numbers read and shown the same under a comma-decimal locale as under C.

Under LANG=de_DE.UTF-8 (generated into a scratch folder with localedef when
the system has not got it): a script's `load 4.7` prints what it prints
under C; on psu-emu's terminal with a debugger attached, `monitor load 4.7`
is taken and the panel shows the load as 4.7 ohm, and the panel's readouts
write their numbers with a point ("0.16 V"), never a comma.

usage: comma_locale.py PSU_SIM PSU_EMU PSU_ELF   (exit 77: skipped, with the reason)
"""
import os
import re
import shutil
import subprocess
import sys
import tempfile
import time

LOCALE = "de_DE.UTF-8"
SCRIPT = "load 4.7\nwait 1s\ntap output\nwait 500ms\nprint state\ntemp 42.5\nwait 1s\nprint state\n"


def comma_locale(scratch):
    """The environment of the comma locale, or None with why it cannot be made."""
    env = {k: v for k, v in os.environ.items() if not k.startswith("LC_")}
    env.pop("TMUX", None)
    env.update(LANG=LOCALE, LC_ALL=LOCALE)
    have = subprocess.run(["locale", "-a"], capture_output=True, text=True).stdout.split()
    if "de_DE.utf8" not in have and LOCALE not in have:
        if not shutil.which("localedef"):
            return None, "no de_DE.UTF-8 locale and no localedef (Debian's locales) to make it"
        made = subprocess.run(["localedef", "-i", "de_DE", "-f", "UTF-8",
                               os.path.join(scratch, LOCALE)], capture_output=True, text=True)
        if made.returncode not in (0, 1) or not os.path.isdir(os.path.join(scratch, LOCALE)):
            return None, "localedef could not make de_DE.UTF-8: " + made.stderr.strip()
        env["LOCPATH"] = scratch
    # the locale really is in force, with its comma
    probe = subprocess.run([sys.executable, "-c", "import locale; locale.setlocale(locale.LC_ALL, "
                            "''); print(locale.format_string('%.2f', 0.16), end='')"],
                           env=env, capture_output=True, text=True).stdout
    if probe != "0,16":
        return None, f"de_DE.UTF-8 does not take effect (0.16 is written {probe!r})"
    return env, None


def script_alike(sim, env):
    c = dict(env, LANG="C", LC_ALL="C")
    runs = [subprocess.run([sim, "--script", "-"], input=SCRIPT, capture_output=True, text=True,
                           env=e, timeout=60) for e in (c, env)]
    return [("a script's load 4.7 prints what it prints under C",
             runs[0].returncode == 0 and (runs[1].returncode, runs[1].stdout, runs[1].stderr) ==
             (runs[0].returncode, runs[0].stdout, runs[0].stderr))]


def monitor_and_panel(emu, elf, env, tmp):
    tmux = ["tmux", "-L", f"psu-locale-{os.getpid()}", "-f", "/dev/null"]
    err, status = os.path.join(tmp, "err"), os.path.join(tmp, "status")
    command = f"{emu} --gdb 127.0.0.1:0 --eeprom {tmp}/eeprom.bin 2>{err}; echo $? >{status}"
    subprocess.run(tmux + ["new-session", "-d", "-s", "t", "-x", "100", "-y", "30", command],
                   env=env, check=True)

    def screen():
        return subprocess.run(tmux + ["capture-pane", "-p", "-t", "t"], env=env,
                              capture_output=True, text=True).stdout

    def wait_for(pattern, seconds=10):
        end = time.monotonic() + seconds
        while time.monotonic() < end:
            if re.search(pattern, screen()):
                return True
            time.sleep(0.1)
        return False

    results = []
    try:
        results.append(("the terminal waits for the debugger", wait_for(r"halted at")))
        port = re.search(r"127\.0\.0\.1:(\d+)", open(err).read()).group(1)
        gdb = subprocess.run(
            ["gdb-multiarch", "-batch", "-nx", "-ex", f"file {elf}",
             "-ex", f"target remote 127.0.0.1:{port}", "-ex", "monitor load 4.7",
             "-ex", "monitor temp 42.5", "-ex", "detach"],
            capture_output=True, text=True, timeout=60, env=env)
        results.append(("monitor load 4.7 and temp 42.5 are taken",
                        gdb.returncode == 0 and "expected" not in gdb.stdout + gdb.stderr))
        results.append(("the panel shows the load of 4.7 ohm", wait_for(r"load\s+4\.7 \u03a9")))
        results.append(("the panel writes 0.16 V with a point",
                        wait_for(r"output\s+\d+\.\d\d V\s+\d+\.\d{3} A")))
        results.append(("the heatsink forced to 42.5 C", wait_for(r"heatsink\s+42\.5 \u00b0C")))
        shown = screen()
        results.append(("no number on the screen has a comma",
                        re.search(r"\d,\d", shown) is None))
        subprocess.run(tmux + ["send-keys", "-t", "t", "q"], env=env)
        end = time.monotonic() + 10
        while not os.path.exists(status) and time.monotonic() < end:
            time.sleep(0.1)
        results.append(("q quits", os.path.exists(status) and open(status).read().strip() == "0"))
        if not all(ok for _, ok in results):
            print(shown)
            print(gdb.stdout, gdb.stderr)
    finally:
        subprocess.run(tmux + ["kill-server"], env=env, capture_output=True)
    return results


def main():
    sim, emu, elf = (os.path.abspath(a) for a in sys.argv[1:4])
    with tempfile.TemporaryDirectory() as tmp:
        env, why = comma_locale(tmp)
        if env is None:
            print("skipped: " + why)
            return 77
        results = script_alike(sim, env)
        missing = [tool for tool in ("tmux", "gdb-multiarch") if not shutil.which(tool)]
        if not missing:
            results += monitor_and_panel(emu, elf, env, tmp)
    for what, ok in results:
        print(("ok   " if ok else "FAIL ") + what)
    if not all(ok for _, ok in results):
        return 1
    if missing:
        print("skipped the monitor and the panel: no " + " or ".join(missing))
        return 77
    return 0


if __name__ == "__main__":
    sys.exit(main())
