#!/usr/bin/env python3
"""The trace (--vcd) read back by sigrok-cli and by its own reader, on each host.

usage: test_trace.py PSU_SIM [PSU_EMU] [TEST...]
"""
import os
import re
import shutil
import subprocess
import sys
import tempfile
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
from trace import differences, read_vcd, value_at  # noqa: E402

HOSTS = []
with open(os.path.join(HERE, "trip.psu")) as f:
    TRIP = f.read()
SAVE = "wait 200ms\ntap stepup 5\nsaveline low\nwait 50ms\nprint eeprom\n"
START_AND_TICK = "wait 1s\nprint frames\nwait 100ms\nprint frames\n"
# The generator screen, the generator on at its default 1 kHz and 50 %.
GENERATOR = "wait 200ms\ntap enter\ntap down 3\ntap enter\ntap output\nwait 1s\n"
# The output on, a power cut while it is on, Up held on the way back.
POWER_CYCLE = ("load 10\nwait 200ms\ntap stepup 5\ntap output\nwait 1050ms\npower off\n"
               "wait 500ms\npower on\nwait 1s\nhold up\nwait 350ms\nhold none\nwait 300ms\n")


class Run:
    def __init__(self, host, script, options, tmp, with_script=True):
        self.vcd = os.path.join(tmp, "trace.vcd")
        path = os.path.join(tmp, "run.psu")
        with open(path, "w") as f:
            f.write(script)
        args = [host, "--script", path] if with_script else [host]
        args += [a.replace("TRACE", self.vcd) for a in options]
        done = subprocess.run(args, capture_output=True, text=True, timeout=300)
        self.status, self.out, self.err = done.returncode, done.stdout, done.stderr


def sigrok(vcd, decoder, annotations):
    done = subprocess.run(["sigrok-cli", "-I", "vcd:compress=1000", "-i", vcd, "-P", decoder,
                           "-A", annotations], capture_output=True, text=True, timeout=120)
    if done.returncode != 0:
        raise AssertionError("sigrok-cli: " + done.stderr)
    return [line.split(": ", 1)[1] for line in done.stdout.splitlines()]


def stretches(changes, level):
    """(from, to) of each stretch at a level; `to` None while it lasts."""
    found, start = [], None
    for t, v in changes:
        if v == level and start is None:
            start = t
        elif v != level and start is not None:
            found.append((start, t))
            start = None
    if start is not None:
        found.append((start, None))
    return found


def edges(changes, level):
    """Times at which a driven wire changes to a level (not from z)."""
    return [t for (_, a), (t, b) in zip(changes, changes[1:]) if b == level and a not in ("z", b)]


class TraceTest(unittest.TestCase):
    def run_host(self, host, script, *options):
        self.tmp = tempfile.TemporaryDirectory()
        self.addCleanup(self.tmp.cleanup)
        return Run(host, script, ["--vcd", "TRACE", *options], self.tmp.name)

    def run_ok(self, host, script, *options):
        run = self.run_host(host, script, *options)
        self.assertEqual(run.status, 0, run.err)
        return run


class Decoding(TraceTest):
    def test_lcd_link_decodes_to_the_printed_frames(self):
        for host in HOSTS:
            with self.subTest(host=os.path.basename(host)):
                run = self.run_ok(host, START_AND_TICK)
                printed = [int(w, 16) for w in run.out.split()]
                decoded = [int(w, 16) for w in
                           sigrok(run.vcd, "spi:clk=sck:mosi=mosi:wordsize=9", "spi=mosi-data")]
                self.assertGreater(len(printed), 1000)
                self.assertEqual(decoded, printed)
                self.assertTrue(any(f & 0x100 for f in decoded), "data frames keep bit 8")

    def test_eeprom_bus_of_a_save_decodes_to_the_stored_record(self):
        for host in HOSTS:
            with self.subTest(host=os.path.basename(host)):
                run = self.run_ok(host, SAVE, "--vcd-signals", "eeprom")
                stored = [int(b, 16) for line in run.out.splitlines()
                          for b in line.split(":")[1].split()]
                words = [w for w in sigrok(run.vcd, "i2c:scl=scl:sda=sda",
                                           "i2c=start:stop:address-write:data-write")
                         if w not in ("Write", "Read")]  # the R/W bit, on its own
                last = len(words) - 1 - words[::-1].index("Start")
                save = words[last:]
                self.assertEqual(save[:4], ["Start", "Address write: 50", "Data write: 00",
                                            "Data write: 00"])
                self.assertEqual(save[-1], "Stop")
                self.assertEqual([int(w.split(": ")[1], 16) for w in save[4:-1]], stored)
                self.assertEqual(len(stored), 28)


    def test_a_data_line_held_low_gets_nine_clocks_and_two_stops(self):
        # before the load at power-on and before a save: the start finds the
        # line low, nine clocks try to free it, a stop; the start finds it
        # still low, and a stop leaves the bus as at rest, the clock high
        cases = [("the load", "eeprom stuck-low\nwait 1500ms\n"),
                 ("a save", "wait 300ms\neeprom stuck-low\nsaveline low\nwait 1500ms\n")]
        for host in HOSTS:
            for what, script in cases:
                with self.subTest(host=os.path.basename(host), case=what):
                    c = read_vcd(self.run_ok(host, script, "--vcd-signals", "eeprom").vcd)[0]
                    scl, sda = c["scl"], c["sda"]
                    held = sda[-1][0]
                    self.assertEqual(sda[-1][1], "0", "the line is held to the end")
                    rises = edges([(t, v) for t, v in scl if t >= held], "1")
                    self.assertEqual(len(rises), 9 + 2)
                    self.assertEqual(scl[-1][1], "1")

    def test_power_on_leaves_the_bus_at_rest_until_the_first_transfer(self):
        # the pin set-up moves neither line: the first edge is the start of
        # the settings' read
        for host in HOSTS:
            with self.subTest(host=os.path.basename(host)):
                run = self.run_ok(host, "wait 2ms\n", "--vcd-signals", "eeprom")
                c = read_vcd(run.vcd)[0]
                scl, sda = c["scl"], c["sda"]
                self.assertEqual((scl[0], sda[0]), ((0, "1"), (0, "1")), "released from power-on")
                first = sda[1][0]
                self.assertEqual(sda[1][1], "0")
                self.assertLess(first, scl[1][0], "the data line falls first, the clock high")
                words = [w for w in sigrok(run.vcd, "i2c:scl=scl:sda=sda", "i2c=start:address-write")
                         if w != "Write"]  # the R/W bit, on its own
                self.assertEqual(words[:2], ["Start", "Address write: 50"])
                print(f"{os.path.basename(host)}: first bus edge at {first / 1000:.1f} us",
                      file=sys.stderr)


class Signals(TraceTest):
    def test_output_switch_and_voltage_around_a_trip(self):
        for host in HOSTS:
            with self.subTest(host=os.path.basename(host)):
                run = self.run_ok(host, TRIP, "--vcd-signals", "power,bench")
                c, _, end = read_vcd(run.vcd)
                on = stretches(c["out_switch"], "1")
                off = stretches(c["out_switch"], "0")
                beeps = stretches(c["beeper"], "z")
                tones = [(beeps[k][1], beeps[k + 1][0]) for k in range(len(beeps) - 1)]
                # the first trip: the switch opens while the output is on
                trip_from, trip_to = off[1]
                self.assertLess(on[0][0], trip_from)
                tone = [t for t in tones if trip_from <= t[0] < trip_to]
                self.assertEqual(len(tone), 1, "one beep while the switch is open")
                self.assertLessEqual(tone[0][1], trip_to)
                self.assertGreater(tone[0][1] - tone[0][0], 1e9, "the trip's long beep")
                vout = c["vout"]
                self.assertGreater(value_at(vout, trip_from - 1), 1.0)
                self.assertEqual(value_at(vout, trip_from), 0.0)
                self.assertEqual(value_at(vout, (trip_from + trip_to) // 2), 0.0)
                self.assertGreater(value_at(vout, trip_to), 1.0, "back with the switch")
                # the overload gone, the output stays on at 5 V into 10 ohm
                self.assertIsNone(on[-1][1])
                self.assertAlmostEqual(value_at(vout, end), 4.996, places=3)
                self.assertAlmostEqual(value_at(c["iout"], end), 0.5, places=3)
                heat = [v for _, v in c["heatsink"]]
                self.assertGreater(max(heat), 25.5, "the overload warms the heatsink")
                self.assertTrue(all(abs(b - a) < 0.11 for a, b in zip(heat, heat[1:])),
                                "the heatsink moves in steps of 0.1 C")

    def test_heatsink_follows_the_thermal_model(self):
        # warming at the current limit into 1 ohm, the fan on and off, a
        # power cut while warm, cooling
        script = ("load 1\nwait 200ms\ntap stepup 5\ntap output\nwait 30s\nprint state\n"
                  "power off\nwait 20s\nprint state\npower on\nwait 30s\nprint state\n")
        for host in HOSTS:
            with self.subTest(host=os.path.basename(host)):
                run = self.run_ok(host, script, "--vcd-signals", "bench,fan")
                c = read_vcd(run.vcd)[0]
                times = [int(t) * 1000 for t in re.findall(r"^time_us=(\d+)", run.out, re.M)]
                model = [float(v) for v in re.findall(r"^heatsink_c=(\S+)", run.out, re.M)]
                self.assertEqual(len(model), 3)
                self.assertGreater(model[0], 40, "warm")
                self.assertEqual(len(stretches(c["fan"], "1")), 1, "the fan ran")
                for t, celsius in zip(times, model):
                    self.assertAlmostEqual(value_at(c["heatsink"], t), celsius, delta=0.1 + 1e-9)

    def test_tracing_changes_nothing_in_the_run(self):
        script = "load 1\n" + SAVE + "tap output\nwait 5s\nprint state\nprint screen\n"
        for host in HOSTS:
            with self.subTest(host=os.path.basename(host)):
                traced = self.run_ok(host, script)
                with tempfile.TemporaryDirectory() as tmp:
                    plain = Run(host, script, [], tmp)
                self.assertEqual(plain.status, 0, plain.err)
                self.assertEqual(traced.out, plain.out)

    def test_beeper_tone_is_one_kilohertz(self):
        run = self.run_ok(HOSTS[0], TRIP, "--vcd-signals", "beeper")
        rises = edges(read_vcd(run.vcd)[0]["beeper"], "1")
        periods = {b - a for a, b in zip(rises, rises[1:]) if b - a < 1500000}
        self.assertTrue(periods <= {999999, 1000000, 1000001}, periods)

    def test_a_subset_holds_what_the_whole_trace_holds(self):
        script = "load 10\n" + SAVE + "tap output\nwait 1s\n"
        whole = read_vcd(self.run_ok(HOSTS[0], script).vcd)
        part = read_vcd(self.run_ok(HOSTS[0], script, "--vcd-signals", "bench,out_switch,up").vcd)
        self.assertEqual(set(part[0]), {"vout", "iout", "heatsink", "out_switch", "up"})
        self.assertEqual(part[1]["vout"], "bench")
        self.assertEqual(part[1]["out_switch"], "power")
        for name in part[0]:
            self.assertEqual(part[0][name], whole[0][name], name)
        self.assertEqual(part[2], whole[2], "both last to the end of the run")

    def test_idle_stretches_cost_nothing(self):
        idle = "--vcd-signals", "eeprom,power,generator,keys,bench"
        short = self.run_ok(HOSTS[0], "wait 1s\n", *idle)
        short_size = os.path.getsize(short.vcd)
        long = self.run_ok(HOSTS[0], "wait 1s\nwait 30s\n", *idle)
        self.assertLess(os.path.getsize(long.vcd) - short_size, 20)

    def test_generator_edges_follow_the_timer(self):
        run = self.run_ok(HOSTS[0], GENERATOR, "--vcd-signals", "gen")
        c = read_vcd(run.vcd)[0]["gen"]
        rises, falls = edges(c, "1"), edges(c, "0")
        self.assertGreater(len(rises), 500)
        self.assertTrue({b - a for a, b in zip(rises, rises[1:])} <= {999999, 1000000, 1000001})
        highs = {f - r for r, f in zip(rises, [f for f in falls if f > rises[0]])}
        self.assertTrue(highs <= {499999, 500000, 500001}, highs)


class PowerCut(TraceTest):
    def test_nothing_stays_high_without_a_supply(self):
        # Up held through the cut, the output on into a load, the generator
        # on: every output and every pulled-up input falls, on both hosts
        script = ("load 10\nwait 200ms\ntap stepup 5\ntap output\nwait 300ms\nhold up\n"
                  "wait 100ms\npower off\nwait 500ms\nhold none\npower on\nwait 400ms\n")
        signals = "--vcd-signals", "lcd,eeprom,power,generator,keys,uref_pwm,iref_pwm,markers"
        for host in HOSTS:
            with self.subTest(host=os.path.basename(host)):
                c = read_vcd(self.run_ok(host, script, *signals).vcd)[0]
                (cut,), (back,) = [[t for t, _ in c["power"]][k::2] for k in (0, 1)]
                for name in c:
                    if name in ("save",) or name in ("power", "key", "beep", "trip",
                                                     "saveline", "record_save", "record_load"):
                        continue
                    if name in ("uref", "iref"):  # the compare registers are reset
                        self.assertEqual(value_at(c[name], cut), 0.0)
                        continue
                    levels = {v for t, v in c[name] if cut <= t < back}
                    self.assertIn(value_at(c[name], cut), ("0", "z"), name)
                    self.assertLessEqual(levels, {"0", "z"}, name)
                    self.assertIn(value_at(c[name], cut - 1), ("0", "1", "z"), name)
                self.assertEqual(value_at(c["out_switch"], cut - 1), "1", "the output was on")
                self.assertEqual(value_at(c["up"], cut - 1), "0", "Up held")
                self.assertEqual(value_at(c["down"], cut - 1), "1", "pulled up")
                self.assertEqual(value_at(c["down"], back + 1), "1", "pulled up again")
                self.assertEqual(len(c["trip"]), 0, "a cut is no trip")


class Windows(TraceTest):
    SAVE_IN_A_RUN = ("load 10\nwait 200ms\ntap stepup 5\ntap output\nwait {half}\n"
                     "saveline low\nwait 1s\nsaveline high\nwait {half}\nprint eeprom\n")

    def test_a_save_in_an_hour(self):
        # an hour on the substitute board; the image, slower, for a minute
        for host, half in zip(HOSTS, ("1800s", "30s")):
            with self.subTest(host=os.path.basename(host)):
                script = self.SAVE_IN_A_RUN.format(half=half)
                run = self.run_ok(host, script, "--vcd-window", "saveline")
                self.assertLess(os.path.getsize(run.vcd), 1_000_000)
                c, scopes, end = read_vcd(run.vcd)
                (line_at, _), = c["saveline"]
                (save_at, _), = c["record_save"]
                self.assertEqual(scopes["record_save"], "markers")
                self.assertLess(line_at, save_at)
                self.assertLess(save_at - line_at, 10_000_000, "the save follows the line")
                self.assertGreater(line_at, int(half[:-1]) * 1e9)
                self.assertEqual(end, line_at + 100_000_000, "100 ms after the line")
                self.assertGreaterEqual(min(t for t, _ in c["scl"]), line_at - 10_000_000)
                stored = [int(b, 16) for line in run.out.splitlines()
                          for b in line.split(":")[1].split()]
                words = [w for w in sigrok(run.vcd, "i2c:scl=scl:sda=sda", "i2c=data-write")]
                self.assertEqual([int(w.split(": ")[1], 16) for w in words[2:]], stored)

    def test_a_window_holds_what_the_whole_trace_holds_there(self):
        script = "load 10\n" + SAVE + "tap output\nwait 1s\n"
        whole = read_vcd(self.run_ok(HOSTS[0], script).vcd)[0]
        for window, start, stop in (("600ms:900ms", 600_000_000, 900_000_000),
                                    ("beep-5ms:20ms", None, None)):
            with self.subTest(window=window):
                part = read_vcd(self.run_ok(HOSTS[0], script, "--vcd-window", window).vcd)
                c, end = part[0], part[2]
                first = min(t for ch in c.values() for t, _ in ch)
                if start is None:  # the first beep's window, and each after it
                    start, stop = whole["beep"][0][0] - 5_000_000, None
                self.assertEqual(first, start)
                if stop is not None:
                    self.assertEqual(end, stop)
                for name in c:
                    inside = [(t, v) for t, v in whole[name] if start < t < (stop or end)]
                    mine = [(t, v) for t, v in c[name] if start < t < (stop or end)]
                    if stop is None:  # windows with gaps: compare the first one
                        cut = start + 25_000_000
                        inside = [x for x in inside if x[0] < cut]
                        mine = [x for x in mine if x[0] < cut]
                    self.assertEqual(mine, inside, name)
                    if name not in ("saveline", "record_save", "record_load", "trip", "beep",
                                    "key", "power") and c[name]:
                        self.assertEqual(value_at(c[name], start), value_at(whole[name], start),
                                         name)

    def test_a_window_holds_the_whole_instant_it_ends_at(self):
        # Enter goes down at 1 s; each window ends there, the last two at the
        # key's marker with no margin after it
        script = "wait 1s\nhold enter\nwait 1s\nhold none\nwait 500ms\n"
        for host in HOSTS:
            for window in ("0s:1s", "500ms:1s", "key-500ms:0s", "key-1s:0s"):
                with self.subTest(host=os.path.basename(host), window=window):
                    run = self.run_ok(host, script, "--vcd-signals", "keys,markers",
                                      "--vcd-window", window)
                    c = read_vcd(run.vcd)[0]
                    self.assertEqual(value_at(c["enter"], 1_000_000_000), "0", c["enter"])
                    self.assertIn(1_000_000_000, [t for t, _ in c["key"]])

    def test_markers_name_their_moments(self):
        script = TRIP + "power off\nwait 100ms\npower on\nwait 300ms\n"
        for host in HOSTS:
            with self.subTest(host=os.path.basename(host)):
                c = read_vcd(self.run_ok(host, script, "--vcd-signals", "markers,power").vcd)[0]
                off = stretches(c["out_switch"], "0")
                trips = [t for t, _ in c["trip"]]
                # each trip opens the switch; the cut's fall is none
                self.assertGreaterEqual(len(trips), 2)
                self.assertTrue(all(any(a == t for a, _ in off) for t in trips), trips)
                self.assertEqual(len(c["power"]), 2)
                self.assertEqual(len(c["record_load"]), 2, "at each start")
                self.assertGreater(len(c["key"]), 10)
                self.assertTrue(c["beep"])

    def test_refused_windows(self):
        for window in ("soon", "2s:1s", "trip-x", "save:", "2s:"):
            with self.subTest(window=window):
                run = self.run_host(HOSTS[0], "wait 1s\n", "--vcd-window", window)
                self.assertEqual(run.status, 2)
                self.assertIn("--vcd-window: '%s'" % window, run.err)
                self.assertIn("saveline, record_save", run.err)


class References(TraceTest):
    def test_reference_pins_follow_their_compare_values(self):
        script = "wait 200ms\ntap stepup 5\nwait 300ms\nprint state\n"
        traces = []
        for host in HOSTS:
            with self.subTest(host=os.path.basename(host)):
                run = self.run_ok(host, script, "--vcd-signals", "uref,uref_pwm,iref,iref_pwm")
                c = read_vcd(run.vcd)[0]
                traces.append(c)
                for wire, real in (("uref_pwm", "uref"), ("iref_pwm", "iref")):
                    rises, falls = edges(c[wire], "1"), edges(c[wire], "0")
                    self.assertEqual({b - a for a, b in zip(rises[-50:], rises[-49:])},
                                     {57692, 57693}, "3000 counts at 52 MHz")
                    high = [f - r for r, f in zip(rises[-50:], [f for f in falls if f > rises[-50]])]
                    count = c[real][-1][1]
                    self.assertTrue(all(abs(h - count * 1e9 / 52e6) < 1 for h in high),
                                    (wire, high[:3], count))
                self.assertIn("uref=%d" % c["uref"][-1][1], run.out)
        if len(traces) == 2:
            self.assertEqual(differences(*traces), [])


class RegisterLog(TraceTest):
    def log(self, script, *options):
        emu = [h for h in HOSTS if os.path.basename(h) == "psu-emu"]
        if not emu:
            self.skipTest("no psu-emu")
        run = self.run_host(emu[0], script, "--log-registers", "LOG", *options)
        path = os.path.join(self.tmp.name, "registers.log")
        self.assertEqual(run.status, 0, run.err)
        with open(path) as f:
            return [line.split() for line in f if not line.startswith("#")]

    def run_host(self, host, script, *options):
        self.tmp = tempfile.TemporaryDirectory()
        self.addCleanup(self.tmp.cleanup)
        log = os.path.join(self.tmp.name, "registers.log")
        return Run(host, script, [o.replace("LOG", log) for o in options], self.tmp.name)

    def test_start_up_sets_the_blocks_up_in_order(self):
        lines = self.log("wait 50ms\n")
        first_write = {}
        for n, (seconds, kind, register, value, function) in enumerate(lines):
            block = register.split("_")[0]
            if kind == "W" and block not in first_write:
                first_write[block] = (n, function)
        order = sorted(first_write, key=lambda b: first_write[b][0])
        self.assertEqual([b for b in order if b in ("RCC", "GPIOA", "SPI1", "TIM1", "TIM3",
                                                    "TIM16", "ADC")],
                         ["RCC", "GPIOA", "SPI1", "TIM1", "TIM3", "TIM16", "ADC"])
        self.assertTrue(all(f != "?" for _, _, _, _, f in lines), "every access has a function")
        times = [float(s) for s, *_ in lines]
        self.assertEqual(times, sorted(times))
        self.assertIn(["W", "TIM3_CCR4"], [[k, r] for _, k, r, _, _ in lines])

    def test_a_save_moves_the_bus_lines_from_the_bus_functions(self):
        lines = self.log(SAVE + "log registers off\nwait 200ms\nsaveline high\nwait 10ms\n"
                         "saveline low\nwait 50ms\n", "--log-blocks", "gpioa")
        self.assertEqual({r.split("_")[0] for _, _, r, _, _ in lines}, {"GPIOA"})
        writers = {f for _, k, r, _, f in lines if k == "W" and r == "GPIOA_BSRR"}
        self.assertLessEqual({"scl_low", "scl_high", "sda_low"}, writers)
        last = float(lines[-1][0])
        self.assertLess(last, 1.1, "nothing logged after `log registers off`")

    @unittest.skipUnless(shutil.which("gdb-multiarch"), "no gdb-multiarch")
    def test_the_debugger_logs_one_function(self):
        # off until save_const is reached, on until it returns
        emu = [h for h in HOSTS if os.path.basename(h) == "psu-emu"]
        if not emu:
            self.skipTest("no psu-emu")
        sys.path.insert(0, os.path.join(os.path.dirname(HERE), "gdb"))
        from emu_process import EmuWithGdb
        with tempfile.TemporaryDirectory() as tmp:
            script, log = os.path.join(tmp, "run.psu"), os.path.join(tmp, "registers.log")
            with open(script, "w") as f:
                f.write(SAVE)
            elf = os.path.join(os.path.dirname(emu[0]), "chip", "psu.elf")
            target = EmuWithGdb(emu[0], script, "--log-registers", log, "--log-blocks", "gpioa")
            try:
                steps = ["monitor log registers off", "break save_const", "continue",
                         "monitor log registers on", "finish", "monitor log registers off",
                         "continue"]
                subprocess.run(["gdb-multiarch", "-batch", "-nx", "-ex", f"file {elf}", "-ex",
                                f"target remote 127.0.0.1:{target.port}"] +
                               [a for step in steps for a in ("-ex", step)],
                               capture_output=True, timeout=120, check=True)
            finally:
                target.kill()
            with open(log) as f:
                lines = [line.split() for line in f if not line.startswith("#")]
        functions = {line[4] for line in lines}
        self.assertLessEqual({"scl_low", "scl_high", "sda_low"}, functions)
        writes = [line for line in lines if line[1] == "W" and line[2] == "GPIOA_BSRR"]
        self.assertGreater(len(writes), 300, "the record's 31 bytes, bit by bit")
        self.assertNotIn("set_up_pin", functions, "nothing from the start-up")

    def test_refused(self):
        for options, status, words in ((["--log-blocks", "tim3"], 2, "needs --log-registers"),
                                       (["--log-registers", "LOG", "--log-blocks", "usb"], 2,
                                        "unknown block 'usb'"),
                                       (["--log-registers", "/no/such/dir/log"], 3,
                                        "cannot write the register log")):
            with self.subTest(options=options):
                emu = [h for h in HOSTS if os.path.basename(h) == "psu-emu"]
                if not emu:
                    self.skipTest("no psu-emu")
                run = self.run_host(emu[0], "wait 10ms\n", *options)
                self.assertEqual(run.status, status, run.err)
                self.assertIn(words, run.err)


class BothHosts(TraceTest):
    def test_both_hosts_write_the_same_trace(self):
        if len(HOSTS) < 2:
            self.skipTest("no psu-emu")
        for name, script in (("trip", TRIP), ("save", SAVE), ("generator", GENERATOR),
                             ("power cycle", POWER_CYCLE)):
            with self.subTest(script=name):
                sim = read_vcd(self.run_ok(HOSTS[0], script).vcd)
                emu = read_vcd(self.run_ok(HOSTS[1], script).vcd)
                self.assertEqual(differences(sim[0], emu[0]), [])
                self.assertEqual(sim[1], emu[1], "the same scopes")


class BadInput(TraceTest):
    def test_refused_before_the_run_or_stopped_where_it_fails(self):
        missing = os.path.join(tempfile.gettempdir(), "no-such-folder-%d" % os.getpid(), "t.vcd")
        cases = [
            # options, exit status, words of the message, file left behind
            (["--vcd", missing], 3, [missing, "No such file or directory"], missing),
            (["--vcd", tempfile.gettempdir()], 3, ["Is a directory"], None),
            (["--vcd", "TRACE", "--vcd-signals", "bench,volts"], 2,
             ["'volts'", "lcd (sck mosi)", "bench (vout iout heatsink)"], "TRACE"),
            (["--vcd-signals", "bench"], 2, ["--vcd-signals needs --vcd"], None),
            (["--vcd", "/dev/full"], 3, ["/dev/full", "No space left on device"], None),
            (["--interactive", "--vcd", "TRACE"], 2, ["--vcd: only with --script"], "TRACE"),
        ]
        script = "print lcd\nwait 5s\nprint passes\n"
        for host in HOSTS:
            name = os.path.basename(host)
            for options, status, words, left in cases:
                with self.subTest(host=name, options=options):
                    with tempfile.TemporaryDirectory() as tmp:
                        run = Run(host, script, options, tmp, with_script="--interactive" not in options)
                        self.assertEqual(run.status, status, run.err)
                        for w in [name + ": "] + words:
                            self.assertIn(w, run.err)
                        if left:
                            self.assertFalse(os.path.exists(left.replace("TRACE", run.vcd)))
                        if options != ["--vcd", "/dev/full"]:  # refused before the run
                            self.assertEqual(run.out, "", "nothing ran")
                        else:
                            self.assertIn("page=", run.out, "what ran before is kept")
                            self.assertNotIn("longest_pass", run.out, "the run stopped")
                            self.assertIsNotNone(re.search(r"at \d\.\d+ s", run.err))


if __name__ == "__main__":
    HOSTS.extend(a for a in sys.argv[1:] if os.path.isfile(a))
    unittest.main(argv=sys.argv[:1] + [a for a in sys.argv[1:] if a not in HOSTS], verbosity=2)
