"""The pytest plugin from outside: a failing test keeps what replays it,
JUnit reports with the right counts, pytest-xdist, and the fixtures."""

import os
import subprocess
import sys
import xml.etree.ElementTree as ET
from pathlib import Path

import pytest

import psu_bench
from psu_bench import find_program, record_image

HERE = Path(__file__).resolve().parent
FAILING = HERE / "data" / "failing_example.py"
PACKAGE = str(Path(psu_bench.__file__).resolve().parents[1])


def run_pytest(tmp_path, *args):
    env = dict(os.environ, PYTHONPATH=PACKAGE)
    done = subprocess.run([sys.executable, "-m", "pytest", "-p", "psu_bench.plugin", "-p",
                           "no:cacheprovider", "--rootdir", str(tmp_path), str(FAILING),
                           "--psu-artifacts", str(tmp_path / "kept"), *args],
                          cwd=tmp_path, env=env, capture_output=True, text=True, timeout=300)
    return done.returncode, done.stdout + done.stderr


def junit_counts(path):
    root = ET.parse(path).getroot()
    suite = root if root.tag == "testsuite" else root.find("testsuite")
    cases = suite.findall("testcase")
    failed = [c for c in cases if c.find("failure") is not None]
    return int(suite.get("tests")), int(suite.get("failures")), len(cases), len(failed)


@pytest.mark.parametrize("workers", [[], ["-n", "2"]], ids=["serial", "xdist"])
def test_a_failing_test_keeps_what_replays_it(tmp_path, workers, psu_hosts):
    report = tmp_path / "junit.xml"
    hosts = ",".join(psu_hosts)
    status, out = run_pytest(tmp_path, "--junitxml", str(report), "--psu-hosts", hosts, *workers)
    assert status == 1, out
    # three tests on each host, two of them failing
    n = len(psu_hosts)
    assert junit_counts(report) == (3 * n, 2 * n, 3 * n, 2 * n)
    kept = tmp_path / "kept"
    for host in psu_hosts:
        stem = "failing_example.test_fails_on_the_bench_%s" % host
        session = kept / (stem + ".psu")
        assert str(session) in out  # named in the failure report
        assert (kept / (stem + ".png")).read_bytes()[:8] == b"\x89PNG\r\n\x1a\n"
        assert len((kept / (stem + ".eeprom.bin")).read_bytes()) == 4096
        # the session replays to the same failure, on the host it came from
        replay = subprocess.run([find_program(host), "--script", str(session)],
                                capture_output=True, text=True, cwd=tmp_path)
        assert replay.returncode == 1, replay.stderr
        assert "expected Uset=5V, found Uset=400" in replay.stderr
        assert "CheckFailed: expected Uset=5V, found Uset=400" in out
    # a test that fails in Python keeps its session too; one that passes keeps nothing
    assert len(list(kept.glob("*test_fails_in_python*.psu"))) == n
    assert not list(kept.glob("*test_holds*"))


def test_one_host_by_option_or_by_marker(tmp_path, psu_hosts):
    status, out = run_pytest(tmp_path, "--psu-hosts", psu_hosts[-1], "-v")
    assert status == 1
    other = "emu" if psu_hosts[-1] == "sim" else "sim"
    assert "[%s]" % psu_hosts[-1] in out and "[%s]" % other not in out
    marked = tmp_path / "test_marked.py"
    marked.write_text("import pytest\n\n@pytest.mark.psu_host('sim')\n"
                      "def test_sim_only(unit):\n    assert unit.host == 'sim'\n")
    done = subprocess.run([sys.executable, "-m", "pytest", "-p", "psu_bench.plugin", "-p",
                           "no:cacheprovider", "-v", str(marked), "--psu-hosts", "sim,emu"],
                          cwd=tmp_path, text=True,
                          capture_output=True, env=dict(os.environ, PYTHONPATH=PACKAGE))
    assert done.returncode == 0, done.stdout
    assert "test_sim_only[sim] PASSED" in done.stdout and "[emu]" not in done.stdout


def test_a_blank_eeprom_by_default(unit):
    unit.wait(0.3)
    assert unit.state["PowOn"] == 1  # a fresh device counts this start-up as the first
    assert unit.eeprom_bytes(0, 28) == b"\xff" * 28


def test_named_settings(unit, eeprom):
    eeprom.settings(uset=12.5, iset=0.25, fset=2000, duty=25, power_ons=41)
    unit.wait(0.3)
    state = unit.state
    assert (state["Uset"], state["Iset"], state["Fset"], state["duty"]) == (12.5, 0.25, 2000, 25)
    assert state["PowOn"] == 42


def test_a_missing_device(unit, eeprom):
    eeprom.missing()
    unit.wait(0.3)
    unit.tap("stepup", settled=True)
    unit.save_line(False)
    unit.wait(1.5)
    assert unit.state["save_failed"] == 1  # three beeps: nothing took the save


def test_an_image_of_bytes(unit, eeprom):
    eeprom.from_bytes(record_image(program=find_program("sim"), uset=7.0, iset=0.5))
    unit.wait(0.3)
    assert (unit.state["Uset"], unit.state["Iset"]) == (7.0, 0.5)


def test_an_unknown_setting_is_named():
    with pytest.raises(TypeError, match="unknown setting 'volts'"):
        psu_bench.record.record_line(volts=5)
