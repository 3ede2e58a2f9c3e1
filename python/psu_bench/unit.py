"""A unit on one of its hosts, driven a line at a time in virtual time."""

import contextlib
import json
import os
import shutil
import subprocess
from pathlib import Path

from psu_bench.errors import BenchError, CheckFailed
from psu_bench.record import EEPROM_SIZE, record_line

HOSTS = ("sim", "emu")

# The unit's keys as the command language names them.
KEYS = ("up", "stepup", "enter", "stepdown", "down", "output")


def find_program(host="sim"):
    """psu-sim or psu-emu: $PSU_SIM / $PSU_EMU, then PATH, then this tree's build."""
    name = "psu-" + host
    given = os.environ.get("PSU_" + host.upper())
    if given:
        return given
    on_path = shutil.which(name)
    if on_path:
        return on_path
    tree = Path(__file__).resolve().parents[2] / "build"
    for build in ("sim", "host"):
        candidate = tree / build / name
        if candidate.is_file():
            return str(candidate)
    raise BenchError("%s: not found (set $PSU_%s or put it on PATH)" % (name, host.upper()))


def duration(value):
    """A duration as the language takes it: a number of seconds, or a text ("250ms")."""
    if isinstance(value, str):
        return value
    micro = value * 1e6
    if abs(micro - round(micro)) < 1e-6:
        micro = round(micro)
        for unit, size in (("s", 1000000), ("ms", 1000), ("us", 1)):
            if micro % size == 0:
                return "%d%s" % (micro // size, unit)
    return "%rs" % float(value)


class Reply:
    """One reply of the control mode."""

    def __init__(self, fields):
        self.status = fields["status"]
        self.line = fields["line"]
        self.error = fields.get("error")
        self.printed = fields["printed"]
        self.messages = fields["messages"]
        self.time = fields["time"]
        self.state = {name: item["value"] for name, item in fields["state"].items()}
        self.units = {name: item["unit"] for name, item in fields["state"].items()}

    def __repr__(self):
        return "Reply(%r, %s, t=%g)" % (self.line, self.status, self.time)


class Unit:
    """psu-sim or psu-emu in its control mode.

    Each method sends one line of the command language and returns once the
    unit has done it; virtual time stands still between lines. A refused line
    raises BenchError with the bench's message, a check that does not hold
    CheckFailed. `session` is the script of every line that ran.
    """

    def __init__(self, host="sim", program=None, eeprom=None, vcd=None, vcd_signals=None,
                 seed=None, every_pass=False, lazy=False, first=(), before_start=None):
        if host not in HOSTS:
            raise ValueError("host: expected %s, got %r" % (" or ".join(HOSTS), host))
        self.host = host
        self.program = program or find_program(host)
        self.eeprom = None if eeprom is None else str(eeprom)
        self.vcd = None if vcd is None else str(vcd)  # a trace of the whole run
        self.vcd_signals = vcd_signals
        self.seed = seed
        self.every_pass = every_pass
        self.last = None
        self.first = first  # lines sent as the unit starts (read as it starts)
        self.before_start = before_start  # called just before the program starts
        self._lines = []
        self._process = None
        self._status = None
        if not lazy:
            self.start()

    # ---- the process

    def command(self):
        """The program's command line."""
        args = [self.program, "--control"]
        if self.eeprom:
            args += ["--eeprom", self.eeprom]
        if self.vcd:
            args += ["--vcd", self.vcd]
            if self.vcd_signals:
                args += ["--vcd-signals", self.vcd_signals]
        if self.seed is not None:
            args += ["--seed", str(self.seed)]
        if self.every_pass:
            args.append("--every-pass")
        return args

    def start(self):
        if self._process is None:
            if self.before_start:
                self.before_start(self)
            self._process = subprocess.Popen(
                self.command(), stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                stderr=subprocess.PIPE, encoding="utf-8", errors="replace", bufsize=1)
            for line in self.first:
                self.send(line)
        return self

    @property
    def running(self):
        return self._process is not None and self._status is None

    def close(self):
        """Ends the input: the unit ends as a script does. Returns its exit status."""
        if self._process is None:
            return None
        if self._status is None:
            try:
                self._process.stdin.close()
            except BrokenPipeError:
                pass
            self._status = self._process.wait()
            self._process.stdout.close()
            self._stderr = self._process.stderr.read()
            self._process.stderr.close()
        return self._status

    def __enter__(self):
        return self.start()

    def __exit__(self, *exc):
        self.close()
        return False

    # ---- lines

    def send(self, line, check=True):
        """Sends one line; returns its Reply. With `check`, a failed check raises."""
        if "\n" in line:
            raise BenchError("one line at a time", line)
        self.start()
        if self._status is not None:
            raise BenchError("the unit has ended", line)
        try:
            self._process.stdin.write(line + "\n")
            self._process.stdin.flush()
            answer = self._process.stdout.readline()
        except BrokenPipeError:
            answer = ""
        if not answer:
            status = self.close()
            raise BenchError("%s ended (status %s): %s" % (
                Path(self.program).name, status, self._stderr.strip()), line)
        reply = Reply(json.loads(answer))
        self.last = reply
        if reply.status == "error" and not self._ran(reply):
            self._lines.append("# refused: " + line)
            raise BenchError(reply.error, line)
        self._lines.append(line)
        if reply.status == "error":
            raise BenchError(reply.error, line)
        if reply.status == "failed" and check:
            raise CheckFailed(reply.messages, line)
        return reply

    @staticmethod
    def _ran(reply):
        # a line that failed as it ran (a tap never read) is part of the session
        return reply.error is not None and reply.error.startswith("tap:")

    @property
    def session(self):
        """The script of every line that ran: psu-sim --script replays it."""
        head = "# the session of a %s unit%s\n" % (
            self.host, " with --eeprom " + self.eeprom if self.eeprom else "")
        return head + "".join(line + "\n" for line in self._lines)

    def save_session(self, path):
        Path(path).write_text(self.session)
        return path

    # ---- readouts

    @property
    def state(self):
        """Every state item as a number in SI units (Uset 5.0 V, time_us 1.5 s)."""
        return dict(self._reply().state)

    @property
    def units(self):
        return dict(self._reply().units)

    @property
    def time(self):
        """Virtual time since the unit started, s."""
        return self._reply().time

    def _reply(self):
        if self.last is None or not self.running:
            return self.send("print state") if self.running or self._process is None else self.last
        return self.last

    def item(self, name):
        return self.state[name]

    @property
    def screen(self):
        """The LCD's 72 rows of 96 dots, each True where lit."""
        rows = self.send("print screen").printed
        return [[c == "#" for c in row] for row in rows]

    @property
    def screen_text(self):
        """The LCD as print screen gives it: 72 lines of 96 '#' and '.'."""
        return "\n".join(self.send("print screen").printed) + "\n"

    @property
    def text(self):
        """The LCD's text as print text reads it, a line a page."""
        return self.send("print text").printed

    def png(self, path):
        path = os.path.abspath(str(path))
        self.send("png " + path)
        return path

    @contextlib.contextmanager
    def trace(self, path, signals=None):
        """A trace of the stretch of the run inside the `with`, into `path` (VCD)."""
        path = os.path.abspath(str(path))
        self.send("trace " + path + (" " + signals if signals else ""))
        try:
            yield path
        finally:
            if self.running:
                self.send("trace off")

    def eeprom_bytes(self, start=0, count=EEPROM_SIZE):
        data = bytearray()
        for row in self.send("print eeprom %d %d" % (start, count)).printed:
            data += bytes(int(b, 16) for b in row.split(":", 1)[1].split())
        return bytes(data)

    # ---- time

    def wait(self, seconds):
        return self.send("wait " + duration(seconds))

    def wait_until(self, condition, max=None, check=True):
        line = "wait until " + condition
        if max is not None:
            line += " max " + duration(max)
        return self.send(line, check=check)

    def expect(self, condition, for_=None, check=True):
        line = "expect " + condition
        if for_ is not None:
            line += " for " + duration(for_)
        return self.send(line, check=check)

    def print(self, *items):
        """The items' values as print gives them, as text."""
        lines = self.send("print " + " ".join(items)).printed
        return dict(line.split("=", 1) for line in lines)

    # ---- keys

    def tap(self, key, count=1, settled=False):
        line = "tap %s" % key
        if count != 1 or settled:
            line += " %d" % count
        if settled:
            line += " settled"
        return self.send(line)

    def press(self, key, seconds=None):
        return self.send("press %s" % key + ("" if seconds is None else " " + duration(seconds)))

    def hold(self, *keys):
        return self.send("hold " + ("+".join(keys) if keys else "none"))

    # ---- bench

    def load(self, ohms):
        return self.send("load %s" % ("open" if ohms is None else ohms))

    def heatsink(self, celsius):
        return self.send("temp %s" % ("model" if celsius is None else celsius))

    def power(self, on):
        return self.send("power " + ("on" if on else "off"))

    def power_cycle(self, off=0.5):
        self.power(False)
        self.wait(off)
        return self.power(True)

    def save_line(self, high):
        return self.send("saveline " + ("high" if high else "low"))

    def adc(self, channel, counts=None):
        return self.send("adc %d %s" % (channel, "model" if counts is None else counts))

    def eeprom_record(self, **settings):
        """Writes named settings into the EEPROM's record (uset=5.0, iset=0.1, ...)."""
        return self.send(record_line(**settings))

    def eeprom_missing(self):
        return self.send("eeprom missing")

    def eeprom_present(self):
        return self.send("eeprom present")
