"""The control mode of psu-sim and psu-emu: a reply to every line, an error
reply that leaves the session going, and a unit that ends with its client."""

import json
import os
import signal
import subprocess
import sys
import time

import pytest

import psu_bench
from psu_bench import BenchError, CheckFailed, Unit, find_program

PACKAGE = os.path.dirname(os.path.dirname(psu_bench.__file__))


def replies(host, lines, *args):
    done = subprocess.run([find_program(host), "--control", *args], input="".join(
        line + "\n" for line in lines), capture_output=True, text=True, timeout=60)
    return done.returncode, [json.loads(line) for line in done.stdout.splitlines()], done.stderr


# a refused line, and the runner's message it gets
REFUSED = [
    ("bogus", "expected a command, got 'bogus'"),
    ("load -1", "load: expected a resistance in ohms above 0"),
    ("wait", "wait: expected a duration"),
    ("tap stepp", "did you mean 'stepup'?"),
    ("key up", "expected a command, got 'key'"),  # the page's, not the language's
    ("expect Uset=5V for", "expect: expected ITEM=VALUE"),
    ("x" * 70000, "a line of at most 65536 bytes"),
]


@pytest.mark.parametrize("line,message", REFUSED, ids=[r[0][:12] for r in REFUSED])
def test_a_refused_line_gets_the_runners_message_and_the_next_line_runs(unit, line, message):
    unit.wait(0.5)
    with pytest.raises(BenchError) as refused:
        unit.send(line)
    assert message in refused.value.message
    reply = unit.wait(0.25)
    assert reply.status == "ok" and reply.time == pytest.approx(0.75)
    assert unit.running


def test_a_reply_to_every_line(unit):
    reply = unit.wait(1)
    assert reply.state["time_us"] == pytest.approx(1.0)  # in seconds
    assert unit.units["Uset"] == "V" and unit.units["Iset"] == "A"
    assert unit.send("# a comment").status == "ok"
    assert unit.send("").status == "ok"
    assert unit.print("Uset", "reg") == {"Uset": "0", "reg": "1"}
    with pytest.raises(CheckFailed) as failed:
        unit.expect("reg=2")
    assert failed.value.messages == ["expected reg=2, found reg=1"]
    assert unit.expect("reg=2", check=False).status == "failed"


def test_the_end_of_the_input_is_a_power_off(psu_host, tmp_path):
    # the save line falls and the firmware saves, as when the unit is switched off
    image = tmp_path / "eeprom.bin"
    status, got, err = replies(psu_host, ["wait 200ms", "tap stepup 3", "wait 1s"], "--eeprom",
                               str(image))
    assert status == 0, err
    assert len(got) == 3 and got[-1]["state"]["eeprom_writes"]["value"] == 0
    assert image.read_bytes()[10:12] == bytes([0x2C, 0x01])  # 3.00 V kept
    # switched off already, it saves nothing more
    image.unlink()
    status, got, err = replies(psu_host, ["tap stepup 3", "power off"], "--eeprom", str(image))
    assert status == 0, err
    assert image.read_bytes()[10:12] == b"\xff\xff"


def test_a_killed_client_leaves_no_unit_running(psu_host):
    # the client's ends of the pipes go with it: the unit sees the end of
    # its input, or a reply it cannot write
    for gone in ("stdin", "stdout"):
        unit = subprocess.Popen([find_program(psu_host), "--control"], stdin=subprocess.PIPE,
                                stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
        unit.stdin.write(b"wait 10ms\n")
        unit.stdin.flush()
        unit.stdout.readline()
        if gone == "stdin":
            unit.stdin.close()
        else:
            unit.stdout.close()
            try:
                unit.stdin.write(b"wait 10ms\nwait 10ms\n")
                unit.stdin.flush()
            except BrokenPipeError:
                pass
        try:
            unit.wait(timeout=20)
        except subprocess.TimeoutExpired:
            unit.kill()
            pytest.fail("the unit went on running without its client (%s closed)" % gone)


CLIENT = """
import sys, time
from psu_bench import Unit
unit = Unit(sys.argv[1])
unit.wait(0.01)
print(unit._process.pid, flush=True)
time.sleep(100)
"""


def test_a_killed_client_process(psu_host):
    # a Python client killed outright while its unit waits for the next line
    client = subprocess.Popen([sys.executable, "-c", CLIENT, psu_host], stdout=subprocess.PIPE,
                              text=True, env=dict(os.environ, PYTHONPATH=PACKAGE))
    pid = int(client.stdout.readline())
    client.kill()
    client.wait()
    for _ in range(400):
        try:
            os.kill(pid, 0)
        except ProcessLookupError:
            return
        # a unit that ended is a zombie until its parent, gone, is reaped
        try:
            if open("/proc/%d/stat" % pid).read().split()[2] == "Z":
                return
        except FileNotFoundError:
            return
        time.sleep(0.05)
    os.kill(pid, signal.SIGKILL)
    pytest.fail("the unit outlived its killed client")


def test_the_control_mode_goes_with_no_other_mode(psu_host):
    for other in (["--script", "x.psu"], ["--interactive"], ["--web"], ["--speed", "2"]):
        done = subprocess.run([find_program(psu_host), "--control", *other], capture_output=True,
                              text=True, input="")
        assert done.returncode == 2
        assert "not with --control" in done.stderr


def drive_to_trip(unit):
    """Raises the voltage into 5 ohm, 10 mV at a time, until the unit trips."""
    unit.eeprom_record(uset=0.3, iset=0.1)
    unit.power_cycle()
    unit.wait(0.2)
    unit.load(5)
    for key, count in (("enter", 1), ("down", 2), ("enter", 1), ("down", 1), ("enter", 1),
                       ("up", 2)):
        unit.tap(key, count)
    unit.tap("enter", settled=True)
    unit.tap("output")
    unit.wait(0.3)
    steps = 0
    while unit.state["out_switch"] == 1 and steps < 50:
        unit.tap("up")
        unit.wait(0.3)
        steps += 1
    return steps, unit.state["Uset"], unit.text, unit.session


def test_a_unit_driven_step_by_step_comes_to_the_same_on_both_hosts(psu_hosts):
    if "emu" not in psu_hosts:
        pytest.skip("a run with psu-emu compares the hosts")
    with Unit("sim") as sim, Unit("emu") as emu:
        on_sim, on_emu = drive_to_trip(sim), drive_to_trip(emu)
    assert on_sim[:2] == (11, 0.41)
    assert on_sim[:3] == on_emu[:3]
    assert on_sim[3].splitlines()[1:] == on_emu[3].splitlines()[1:]  # the same lines sent


def test_a_trace_of_a_stretch(unit, tmp_path):
    unit.wait(0.5)
    unit.load(10)
    with unit.trace(tmp_path / "save.vcd", signals="eeprom,save") as path:
        unit.save_line(False)
        unit.wait(0.05)
    unit.save_line(True)
    unit.wait(0.5)
    text = open(path).read()
    assert "$enddefinitions" in text and " scl " in text and " sda " in text
    assert " sck " not in text  # the LCD's link was not asked for
    times = [int(line[1:]) for line in text.splitlines() if line.startswith("#")]
    # nanoseconds: from the trace's start at 0.5 s to its end 50 ms later
    assert times[0] == 500_000_000 and times[-1] == 550_000_000


def test_a_trace_line_refused(unit):
    for line, message in (("trace x.vcd lcd,nope", "got 'nope'"), ("trace", "or off")):
        with pytest.raises(BenchError) as refused:
            unit.send(line)
        assert message in refused.value.message


def test_bytes_that_are_no_text_get_an_error_reply_in_json(psu_host):
    done = subprocess.run([find_program(psu_host), "--control"],
                          input=b"wa\0it 1s\n\xff\xfe\nwait 500ms\nprint text\n",
                          capture_output=True,
                          timeout=60)
    got = [json.loads(line) for line in done.stdout.decode("utf-8").splitlines()]
    assert [r["status"] for r in got] == ["error", "error", "ok", "ok"]
    assert "\ufffd\ufffd" in got[1]["error"]
    assert any("напр" in line for line in got[3]["printed"])  # UTF-8 as it is


# A unit that has been through what leaves traces on a bench: keys, a save
# cut by the power, a heatsink forced hot, a trace, checks that failed.
USED_UNIT = ["wait 300ms", "tap stepup 4", "load 5", "temp 90", "tap output", "wait 2s",
             "saveline low", "wait 2ms", "power off", "wait 10ms", "power on", "wait 1s",
             "expect reg=4"]
# What the new unit is asked: a save, one cut in its write cycle (the seed's
# bytes), the state, the record and the screen.
NEW_UNIT = ["wait 300ms", "tap up 3", "saveline low", "wait 100ms", "saveline high",
            "wait 200ms", "tap stepup", "saveline low", "wait 1500us", "power off",
            "wait 10ms", "power on", "wait 400ms", "print state", "print eeprom", "print screen"]


def test_a_new_unit_is_the_unit_a_new_run_starts(psu_host, tmp_path):
    image = bytes([16, 12, 16, 1, 0, 2, 7, 0, 0xFF, 0xFF, 0xF4, 0x01, 0x64, 0x00]) + \
        b"\xff" * (4096 - 14)
    for name in ("used.bin", "fresh.bin", "renewed.bin"):
        (tmp_path / name).write_bytes(image)
    options = ["--seed", "77", "--vcd"]
    # in a process of its own
    status, fresh, err = replies(psu_host, NEW_UNIT, "--eeprom", str(tmp_path / "fresh.bin"),
                                 *options, str(tmp_path / "fresh.vcd"))
    assert status == 0, err
    # after a used one in the same process
    renew = f"unit new --eeprom {tmp_path / 'renewed.bin'} --seed 77 --vcd {tmp_path / 'renewed.vcd'}"
    status, got, err = replies(psu_host, USED_UNIT + [renew] + NEW_UNIT, "--eeprom",
                               str(tmp_path / "used.bin"), "--seed", "3", "--vcd",
                               str(tmp_path / "used.vcd"))
    assert status == 0, err
    used, start, renewed = got[:len(USED_UNIT)], got[len(USED_UNIT)], got[len(USED_UNIT) + 1:]
    assert used[-1]["status"] == "failed" and used[-1]["time"] > 3
    # the reply of the new unit's line, at its time 0, tells how the old one ended
    assert start["status"] == "ok" and start["ended"] == 1 and start["time"] == 0
    assert start["state"]["time_us"]["value"] == 0
    assert [r["printed"] for r in renewed] == [r["printed"] for r in fresh]
    assert [r["state"] for r in renewed] == [r["state"] for r in fresh]
    assert (tmp_path / "renewed.bin").read_bytes() == (tmp_path / "fresh.bin").read_bytes()
    assert (tmp_path / "renewed.vcd").read_bytes() == (tmp_path / "fresh.vcd").read_bytes()
    # the old unit's trace was finished where it ended
    last = (tmp_path / "used.vcd").read_text().split()[-1]
    # (the core stops at its next block: within a microsecond)
    assert -10 < int(last[1:]) - used[-1]["time"] * 1e9 < 1000


# `unit new` refused: the session goes on with the unit it had
UNIT_REFUSED = [
    ("unit", "expected unit new [--eeprom FILE] [--seed N] [--vcd FILE]"),
    ("unit old", "expected unit new"),
    ("unit new --eeprom", "expected unit new"),
    ("unit new --bogus 1", "expected unit new"),
    ("unit new --seed 1 --seed 2", "expected unit new"),
    ("unit new --seed x", "--seed: expected a whole number"),
    ("unit new --eeprom same --vcd same", "the trace would be written over the EEPROM file"),
]


def test_a_new_unit_refused_leaves_the_unit_going(psu_host, tmp_path):
    lines = ["wait 1s"] + [line for line, _ in UNIT_REFUSED] + ["wait 1s"]
    status, got, err = replies(psu_host, lines)
    assert status == 0, err
    for (line, message), reply in zip(UNIT_REFUSED, got[1:]):
        assert reply["status"] == "error" and message in reply["error"], line
        assert reply["time"] == 1 and "ended" not in reply
    assert got[-1]["time"] == 2


def test_a_new_unit_whose_file_is_refused_starts_without_it(psu_host, tmp_path):
    # the old unit has ended by then: the new one is there, without the file
    missing = tmp_path / "no-such-folder" / "eeprom.bin"
    status, got, err = replies(psu_host, ["wait 1s", f"unit new --eeprom {missing}", "wait 1s"])
    assert got[1]["status"] == "error" and "--eeprom" in got[1]["error"]
    assert got[1]["ended"] == 0 and got[1]["time"] == 0 and got[2]["time"] == 1
    assert status == 0, err


def test_a_new_unit_is_the_control_modes_alone(psu_host, tmp_path):
    script = tmp_path / "new.psu"
    script.write_text("wait 1s\nunit new\n")
    done = subprocess.run([find_program(psu_host), "--script", str(script)],
                          capture_output=True, text=True, timeout=60)
    assert done.returncode == 2 and "expected a command, got 'unit'" in done.stderr
