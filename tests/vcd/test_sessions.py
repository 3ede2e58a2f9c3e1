#!/usr/bin/env python3
"""The trace's sessions (tools/trace/session): what they hold, and PulseView
and GTKWave opening them on a virtual display (tools/docs/session-pictures).

usage: test_sessions.py BIN_DIR [TEST...]
"""
import os
import shutil
import subprocess
import sys
import tempfile
import types
import unittest
import zipfile

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
TOOL = os.path.join(ROOT, "tools", "trace", "session")
BIN = None


def load_tool():
    """The tool as a module (it is a script without a .py name)."""
    module = types.ModuleType("session")
    module.__file__ = TOOL
    with open(TOOL) as f:
        exec(compile(f.read(), TOOL, "exec"), module.__dict__)
    return module


class Sessions(unittest.TestCase):
    def setUp(self):
        self.tmp = tempfile.TemporaryDirectory()
        self.addCleanup(self.tmp.cleanup)

    def trace(self, *options):
        path = os.path.join(self.tmp.name, "t.vcd")
        subprocess.run([os.path.join(BIN, "psu-sim"), "--script",
                        os.path.join(ROOT, "examples", "trace", "save.psu"), "--vcd", path,
                        *options], check=True)
        return path

    def test_a_window_of_a_save_at_full_rate_with_its_decoders(self):
        trace = self.trace("--vcd-signals", "lcd,eeprom,power,markers", "--vcd-window", "record_save")
        out = os.path.join(self.tmp.name, "s")
        subprocess.run([TOOL, trace, out], check=True, capture_output=True)
        with zipfile.ZipFile(out + ".sr") as sr:
            meta = sr.read("metadata").decode()
        self.assertIn("samplerate=1 GHz", meta)
        self.assertIn("probe1=sck", meta)
        self.assertNotIn("=uref", meta, "the reals are no wires")
        with open(out + ".pvs") as f:
            pvs = f.read()
        for line in ("decode_signals=3", "decoder0\\id=i2c", "decoder0\\id=spi",
                     "decoder0\\id=pwm", "channel2\\assigned_signal_name=mosi",
                     "channel0\\assigned_signal_name=beeper"):
            self.assertIn(line, pvs)
        with open(out + ".gtkw") as f:
            gtkw = f.read()
        self.assertIn("@8020\npower.uref\n@20000\n-\n", gtkw, "a real drawn as analogue")
        self.assertIn("-markers", gtkw)
        self.assertIn(os.path.abspath(trace), gtkw)

    def test_a_minute_stays_under_a_gigabyte(self):
        tool = load_tool()
        for wires in (1, 8, 9, 17, 24):
            n = tool.downsample_for(60e9, wires)
            self.assertLessEqual(60e9 / n * ((wires + 7) // 8), 1e9, wires)
            self.assertGreater(60e9 / tool.DOWNSAMPLES[tool.DOWNSAMPLES.index(n) - 1]
                               * ((wires + 7) // 8), 1e9, "the highest rate that fits")
        self.assertEqual(tool.downsample_for(10e6, 17), 1, "a short window at 1 GHz")

    def test_long_gaps_are_cut_to_a_second(self):
        trace = os.path.join(self.tmp.name, "gaps.vcd")
        with open(trace, "w") as f:
            f.write("$timescale 1ns $end\n$scope module a $end\n$var wire 1 ! w $end\n"
                    "$upscope $end\n$enddefinitions $end\n#5000000000\n$dumpvars\n0!\n$end\n"
                    "#5000000100\n1!\n#9000000100\n0!\n#9000000150\n1!\n")
        out = os.path.join(self.tmp.name, "gaps-from-start.vcd")
        first, whole, length = load_tool().squeezed(trace, out)
        self.assertEqual((first, whole, length), (5_000_000_000, 4_000_000_150, 1_000_000_150))
        with open(out) as f:
            stamps = [line.strip() for line in f if line.startswith("#")]
        self.assertEqual(stamps, ["#0", "#100", "#1000000100", "#1000000150"])

    @unittest.skipUnless(all(shutil.which(p) for p in ("pulseview", "gtkwave", "Xvfb", "xwd")),
                         "no PulseView, GTKWave, Xvfb or xwd")
    def test_pulseview_and_gtkwave_open_them(self):
        # the pictures' tool fails when a viewer does not stay up or
        # PulseView's decoders do not run
        subprocess.run([os.path.join(ROOT, "tools", "docs", "session-pictures"), "--bin", BIN,
                        self.tmp.name], check=True, timeout=120)
        for name in ("pulseview.png", "gtkwave.png"):
            with open(os.path.join(self.tmp.name, name), "rb") as f:
                self.assertEqual(f.read(8), b"\x89PNG\r\n\x1a\n")


if __name__ == "__main__":
    BIN = os.path.abspath(sys.argv[1])
    unittest.main(argv=sys.argv[:1] + sys.argv[2:], verbosity=2)
