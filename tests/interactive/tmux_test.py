#!/usr/bin/env python3
"""Drives the interactive mode through a real terminal: a tmux pane of 80 x 24.

It starts psu-sim, checks that the drawn LCD shows what the scenario runner
shows for the same inputs (the voltage screen after start-up), holds Up for a
second the way a terminal's auto-repeat sends it, checks the drawn LCD against
the runner's picture of a one-second hold (ten steps of the setpoint), opens
the menu with Enter, shows the screen's legend and text with Tab, takes a
picture into the folder it was started in and names its whole path, quits with q and checks that the terminal is restored;
then starts it again and checks the same after SIGTERM. With --emu, it checks
the same front end on the emulated chip image instead (start-up, the hold,
the menu, q), against psu-sim's runner.

usage: tmux_test.py [--emu PSU_EMU] PSU_SIM        (exit 77: skipped, no tmux)
"""
import os
import shutil
import signal
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import lcd_text  # noqa: E402

EMU = os.path.abspath(sys.argv[2]) if sys.argv[1:2] == ["--emu"] else None
SIM = os.path.abspath(sys.argv[-1])
LCD_TOP, LCD_LEFT = 1, 1  # inside the frame drawn at the top left
LCD_ROWS, LCD_COLS = 18, 48
PANEL_LEFT = LCD_LEFT + LCD_COLS + 2
# Auto-repeat every 30 ms for 0.81 s: with the release gap of 0.12 s the key is
# down for 0.93 s, which the front end rounds up to whole key scans: ten.
REPEAT, HOLD = 0.03, 0.81
ENV = dict(os.environ, LANG="C.UTF-8", LC_ALL="C.UTF-8")
ENV.pop("TMUX", None)
T0 = time.monotonic()


class Failure(Exception):
    pass


class Pane:
    def __init__(self, workdir):
        self.socket = f"psu-sim-test-{os.getpid()}"
        self.tmux = ["tmux", "-L", self.socket, "-f", "/dev/null"]
        self.workdir = workdir

    def run(self, *args):
        return subprocess.run(self.tmux + list(args), env=ENV, check=True,
                              capture_output=True, text=True).stdout

    def start(self, script):
        self.run("new-session", "-d", "-s", "t", "-x", "80", "-y", "24", "sh " + script)

    def lines(self):
        return self.run("capture-pane", "-p", "-t", "t").split("\n")

    def flag(self, name):
        return self.run("display-message", "-p", "-t", "t", "#{" + name + "}").strip()

    def keys(self, *keys):
        self.run("send-keys", "-t", "t", *keys)

    def panel(self):
        return [r[PANEL_LEFT:].rstrip() for r in self.lines()[:LCD_TOP + LCD_ROWS + 1]]

    def lcd(self):
        rows = self.lines()[LCD_TOP:LCD_TOP + LCD_ROWS]
        return [r[LCD_LEFT:LCD_LEFT + LCD_COLS] for r in rows]

    def stop(self):
        subprocess.run(self.tmux + ["kill-server"], env=ENV, capture_output=True)


def wait_for(what, test, timeout=15.0):
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        value = test()
        if value:
            return value
        time.sleep(0.05)
    raise Failure(f"timed out waiting for {what}")


class Runner:
    """The scenario runner's picture and state for a script."""

    def __init__(self, workdir):
        self.workdir = workdir
        self.count = 0
        self.has_screen = None

    def run(self, script):
        self.count += 1
        eeprom = os.path.join(self.workdir, f"runner-{self.count}.bin")
        body = script if self.has_screen is not False else script.replace("print screen\n", "")
        p = subprocess.run([SIM, "--script", "-", "--eeprom", eeprom], input=body, text=True,
                           capture_output=True)
        if p.returncode != 0 and self.has_screen is None and "'print'" in p.stderr:
            self.has_screen = False
            print("note: the runner has no 'print screen' yet: the drawn LCD is compared with "
                  "a blank screen")
            return self.run(script)
        if p.returncode != 0:
            raise Failure(f"the runner failed on\n{body}\n{p.stderr}")
        if self.has_screen is None:
            self.has_screen = True
        pixels = lcd_text.picture(p.stdout) if self.has_screen else lcd_text.blank()
        states = [int(l.split("=", 1)[1]) for l in p.stdout.splitlines() if l.startswith("Uset=")]
        return lcd_text.braille(pixels), states


def expect_lcd(pane, expected, what):
    try:
        wait_for(what, lambda: pane.lcd() == expected, timeout=10)
    except Failure:
        drawn = pane.lcd()
        lines = [f"{what}: the drawn LCD differs from the runner's (expected | drawn):"]
        for e, d in zip(expected, drawn + [""] * LCD_ROWS):
            lines.append(f"{e} | {d}" + ("" if e == d else "   <"))
        raise Failure("\n".join(lines))
    print(f"ok   {what} ({time.monotonic() - T0:.1f} s)")


def expect_screen_panel(pane):
    """Tab: the voltage screen's name, its keys and its text in Russian and English."""
    pane.keys("Tab")
    wanted = ["Voltage source: set the", "\u2191   voltage +0.01 V", "Ent back to the menu",
              " [\u043d\u0430\u043f\u0440]", "   [voltage]"]
    shows = lambda: all(any(line.startswith(w) for line in pane.panel()) for w in wanted)
    try:
        wait_for("the screen's legend and text in the panel", shows, timeout=5)
    except Failure:
        raise Failure("Tab: the panel does not explain the voltage screen:\n" +
                      "\n".join(pane.panel()))
    pane.keys("Tab")
    wait_for("the bench's readouts back", lambda: any(l.startswith("switch") for l in
                                                      pane.panel()), timeout=5)
    print("ok   Tab shows the screen's keys and its text in Russian and English, and back")


def write_script(workdir, program):
    path = os.path.join(workdir, "pane.sh")
    with open(path, "w") as f:
        f.write(f"""D={workdir}
cd "$D"
stty -g > "$D/before.stty"
echo 'before the simulator'
'{program}' --interactive --eeprom "$D/eeprom.bin" 2> "$D/err1"; echo $? > "$D/status1"
stty -g > "$D/after1.stty"
echo 'after the simulator'
while [ ! -e "$D/go" ]; do sleep 0.05; done
sh -c 'echo $$ > "$1/pid2"; exec "$0" --interactive --eeprom "$1/eeprom2.bin"' '{SIM}' "$D" \\
    2> "$D/err2"; echo $? > "$D/status2"
stty -g > "$D/after2.stty"
echo 'after the second run'
exec sleep 600
""")
    return path


def read(workdir, name):
    with open(os.path.join(workdir, name)) as f:
        return f.read().strip()


def exists(workdir, name):
    return lambda: os.path.exists(os.path.join(workdir, name))


def expect_restored(pane, workdir, after, text):
    wait_for("the primary screen", lambda: pane.flag("alternate_on") == "0", timeout=5)
    if pane.flag("cursor_flag") != "1":
        raise Failure("the cursor is still hidden")
    if read(workdir, after) != read(workdir, "before.stty"):
        raise Failure("the terminal's modes differ from before the simulator (stty -g)")
    shown = "\n".join(pane.lines())
    if "before the simulator" not in shown or text not in shown:
        raise Failure("the shell's text is not back on the screen:\n" + shown)


def test_without_terminal():
    p = subprocess.run([SIM, "--interactive"], stdin=subprocess.DEVNULL, capture_output=True,
                       text=True)
    if p.returncode != 2 or "needs a terminal" not in p.stderr:
        raise Failure(f"without a terminal: status {p.returncode}, {p.stderr!r}")
    print("ok   without a terminal it says so")


def test(workdir, program, name, second_run):
    pane = Pane(workdir)
    runner = Runner(workdir)
    try:
        pane.start(write_script(workdir, program))
        wait_for("the front end", lambda: pane.flag("alternate_on") == "1" and
                 pane.lines()[0].startswith("\u250c"))
        print(f"ok   {name} started in an 80 x 24 pane")

        start = "wait 3s\n"
        voltage, before = runner.run(start + "print state\nprint screen\n")
        expect_lcd(pane, voltage, "the voltage screen after start-up")
        expect_screen_panel(pane)

        t0 = time.monotonic()
        k = 0
        while k * REPEAT <= HOLD + 1e-9:
            delay = t0 + k * REPEAT - time.monotonic()
            if delay > 0:
                time.sleep(delay)
            pane.keys("Up")
            k += 1
        held = start + "hold up\nwait 1s\nhold none\nwait 2s\n"
        raised, after = runner.run(held + "print state\nprint screen\n")
        if after[-1] - before[-1] != 10:
            raise Failure(f"the runner's one-second hold gave {after[-1] - before[-1]} steps")
        expect_lcd(pane, raised, f"Up held for a second ({k} key events): the setpoint "
                   f"{before[-1]} -> {after[-1]}")
        if runner.has_screen and raised == voltage:
            raise Failure("the runner draws the same screen before and after the hold")

        pane.keys("Enter")
        menu, _ = runner.run(held + "tap enter\nwait 2s\nprint screen\n")
        expect_lcd(pane, menu, "Enter opens the menu")

        pane.keys("c")
        shots = lambda: [f for f in os.listdir(workdir) if f.startswith("psu-lcd-")]
        shot = os.path.join(workdir, wait_for("the picture of the LCD", shots, timeout=5)[0])
        wait_for("the panel's note of the picture", lambda: "picture written:" in pane.panel(),
                 timeout=5)
        panel = pane.panel()
        written = "".join(panel[panel.index("picture written:") + 1:])
        if not written.startswith(shot):
            raise Failure("c: the panel does not give the picture's whole path: " +
                          "\n".join(panel))
        expected = os.path.join(workdir, "runner-menu.png")
        runner.run(held + f"tap enter\nwait 2s\npng {expected}\nprint screen\n")
        with open(shot, "rb") as a, open(expected, "rb") as b:
            if a.read() != b.read():
                raise Failure("c: the picture differs from the runner's png of the menu")
        print("ok   c writes the LCD as the runner's png does, and says where")

        pane.keys("q")
        wait_for("the end of the first run", exists(workdir, "status1"), timeout=10)
        if read(workdir, "status1") != "0":
            raise Failure("q: exit status " + read(workdir, "status1") + "\n" +
                          read(workdir, "err1"))
        expect_restored(pane, workdir, "after1.stty", "after the simulator")
        print("ok   q quits and the terminal is restored")
        if not second_run:
            return

        open(os.path.join(workdir, "go"), "w").close()
        wait_for("the second run", lambda: exists(workdir, "pid2")() and
                 pane.flag("alternate_on") == "1" and pane.lines()[0].startswith("\u250c"))
        os.kill(int(read(workdir, "pid2")), signal.SIGTERM)
        wait_for("the end of the second run", exists(workdir, "status2"), timeout=10)
        if read(workdir, "status2") != str(128 + signal.SIGTERM):
            raise Failure("SIGTERM: exit status " + read(workdir, "status2") + "\n" +
                          read(workdir, "err2"))
        expect_restored(pane, workdir, "after2.stty", "after the second run")
        print("ok   SIGTERM ends it and the terminal is restored")
    finally:
        pane.stop()


def main():
    if shutil.which("tmux") is None:
        print("SKIP: tmux is not installed (scripts/setup installs it)")
        return 77
    try:
        if EMU:
            with tempfile.TemporaryDirectory(prefix="psu-emu-tmux-") as workdir:
                test(workdir, EMU, "psu-emu", False)
        else:
            test_without_terminal()
            with tempfile.TemporaryDirectory(prefix="psu-sim-tmux-") as workdir:
                test(workdir, SIM, "psu-sim", True)
    except Failure as e:
        print("FAIL " + str(e))
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
