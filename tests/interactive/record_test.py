#!/usr/bin/env python3
"""A terminal session recorded with --record replays with psu-sim --script to
the screen the terminal showed; so does the ring its `r` key writes.

In a tmux pane of 80 x 24: psu-sim --interactive --record FILE, keys of the
unit and of the bench (Up, Step-up, a load, the heatsink, Enter, Down), the
LCD read off the pane, `r` (the panel gives the ring's path), q. The --record
file and the ring's file, run by psu-sim --script with a new EEPROM, must
draw the same LCD. Then a session at 200 times real time that lasts half an
hour of virtual time (the heatsink forced, a setpoint saved, a power cycle,
a load changed every four minutes): its ring starts at the power-on, opens
with the EEPROM's image of then, and replays to the screen on show.

With --emu, the first session runs on the emulated chip image (psu-emu) and
still replays with psu-sim.

usage: record_test.py [--emu PSU_EMU] PSU_SIM        (exit 77: skipped, no tmux)
"""
import os
import shutil
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import lcd_text  # noqa: E402
from tmux_test import ENV, Failure, Pane, wait_for  # noqa: E402

SIM = os.path.abspath(sys.argv[-1])
EMU = os.path.abspath(sys.argv[2]) if sys.argv[1:2] == ["--emu"] else None
GAP = 0.3  # between two key presses: each one a press of its own


def start(pane, workdir, *args):
    script = os.path.join(workdir, "pane.sh")
    with open(script, "w") as f:
        f.write(f"""cd "{workdir}"
'{EMU or SIM}' --interactive {' '.join(args)} 2> err; echo $? > status
exec sleep 600
""")
    pane.start(script)
    wait_for("the front end", lambda: pane.flag("alternate_on") == "1" and
             pane.lines()[0].startswith("\u250c"))


def press(pane, *keys):
    for key in keys:
        pane.keys(key)
        time.sleep(GAP)


def replayed_lcd(workdir, script, name):
    done = subprocess.run([SIM, "--script", script, "--eeprom", os.path.join(workdir, name)],
                          capture_output=True, text=True, env=ENV, timeout=120)
    if done.returncode != 0:
        raise Failure(f"{script} does not replay: {done.stderr}")
    return lcd_text.braille(lcd_text.picture(done.stdout))


def expect_same(drawn, replayed, what):
    if drawn != replayed:
        raise Failure(f"{what} replays to another LCD (drawn | replayed):\n" +
                      "\n".join(f"{a} | {b}" for a, b in zip(drawn, replayed)))
    print(f"ok   {what} replays to the LCD the terminal drew")


def still_lcd(pane):
    """The LCD once it has not changed for a second (a loaded machine may
    hold back the terminal's redraw for a while)."""
    last, since = pane.lcd(), time.monotonic()
    deadline = since + 20
    while time.monotonic() < deadline:
        time.sleep(0.1)
        now = pane.lcd()
        if now != last:
            last, since = now, time.monotonic()
        elif time.monotonic() - since >= 1.0:
            return now
    raise Failure("the LCD does not come to rest")


def eeprom_writes(pane):
    """The panel's count of the EEPROM's completed write cycles."""
    for line in pane.panel():
        words = line.split()
        if words[:1] == ["EEPROM"] and "writes" in words:
            return int(words[words.index("writes") - 1].strip(","))
    raise Failure("the panel shows no EEPROM line:\n" + "\n".join(pane.panel()))


def write_ring(pane, workdir):
    pane.keys("r")
    note = "last minutes written:"
    wait_for("the panel's note of the ring", lambda: note in pane.panel(), timeout=5)
    panel = pane.panel()
    path = "".join(panel[panel.index(note) + 1:]).strip()
    rings = [f for f in os.listdir(workdir) if f.startswith("psu-session-")]
    if len(rings) != 1 or not path.startswith(os.path.join(workdir, rings[0])):
        raise Failure(f"r: the panel does not give the ring's path: {panel}")
    return os.path.join(workdir, rings[0])


def quit_pane(pane, workdir):
    pane.keys("q")
    wait_for("the end of the run", lambda: os.path.exists(os.path.join(workdir, "status")))
    with open(os.path.join(workdir, "status")) as f:
        status = f.read().strip()
    if status != "0":
        with open(os.path.join(workdir, "err")) as f:
            raise Failure(f"q: exit status {status}\n{f.read()}")


def session_in_real_time(workdir):
    pane = Pane(workdir)
    try:
        start(pane, workdir, "--eeprom", "unit.bin", "--record", "recorded.psu")
        time.sleep(2.5)  # the start-up
        press(pane, "Up", "Up", "PgUp", "3", "t", "Enter", "Down", "Down")
        drawn = still_lcd(pane)
        ring = write_ring(pane, workdir)
        if still_lcd(pane) != drawn:
            raise Failure("the LCD changed after it had come to rest")
        quit_pane(pane, workdir)
    finally:
        pane.stop()
    with open(os.path.join(workdir, "started.psu"), "w") as f:
        f.write("wait 3s\nprint screen\n")
    started = replayed_lcd(workdir, os.path.join(workdir, "started.psu"), "blank.bin")
    if drawn == started:
        raise Failure("the keys did nothing to the LCD")
    expect_same(drawn, replayed_lcd(workdir, os.path.join(workdir, "recorded.psu"), "r1.bin"),
                "the --record file")
    expect_same(drawn, replayed_lcd(workdir, ring, "r2.bin"), "the ring's file")


def long_session(workdir):
    pane = Pane(workdir)
    try:
        start(pane, workdir, "--speed", "200", "--eeprom", "unit.bin")
        time.sleep(1)
        # the heatsink forced: a ring's start holds no course of its model
        press(pane, "t", "Up", "Up", "Up", "PgUp")
        # the setpoint saved once the screen shows it (the ring's start has
        # the EEPROM's, not the RAM's)
        still_lcd(pane)
        writes = eeprom_writes(pane)
        pane.keys("s")
        wait_for("the save", lambda: eeprom_writes(pane) > writes)
        time.sleep(1)
        # a power cycle: the ring starts there, where the firmware's key
        # scans fall as in a replay's power-on
        pane.keys("p")
        for preset in "12345":  # a load every four virtual minutes
            time.sleep(1.2)
            pane.keys(preset)
        press(pane, "Down")
        drawn = still_lcd(pane)
        ring = write_ring(pane, workdir)
        if still_lcd(pane) != drawn:
            raise Failure("the LCD changed after it had come to rest")
        quit_pane(pane, workdir)
    finally:
        pane.stop()
    with open(ring) as f:
        text = f.read()
    if ("# Its last minutes, from the power-on at" not in text or
            "eeprom bytes 0x000" not in text):
        raise Failure("the ring of a long session does not start from its moment's image:\n" +
                      text)
    print("ok   the ring of half an hour starts at its power-on, from the EEPROM of then")
    expect_same(drawn, replayed_lcd(workdir, ring, "r3.bin"), "the long session's ring")


def main():
    if shutil.which("tmux") is None:
        print("SKIP: tmux is not installed (scripts/setup installs it)")
        return 77
    try:
        for part in (session_in_real_time,) if EMU else (session_in_real_time, long_session):
            with tempfile.TemporaryDirectory(prefix="psu-sim-record-") as workdir:
                part(workdir)
    except Failure as e:
        print("FAIL " + str(e))
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
