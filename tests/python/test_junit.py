"""psu-sim --script over several scripts or a folder, with --junit: a test
case a script, failures with their expect messages, counts a JUnit reader
takes."""

import subprocess
import xml.etree.ElementTree as ET
from pathlib import Path

import pytest

from psu_bench import find_program

EXAMPLES = Path(__file__).resolve().parents[2] / "examples"

SCRIPTS = {
    "holds.psu": "wait 100ms\nexpect Uset=0\n",
    "fails.psu": "wait 100ms\nexpect Uset=5V\nexpect reg=1\nexpect reg=2\n",
    "refused.psu": "wait 100ms\nbogus\n",
}


def cases(report):
    root = ET.parse(report).getroot()
    suite = root.find("testsuite")
    found = {}
    for case in suite.findall("testcase"):
        failure, error = case.find("failure"), case.find("error")
        found[Path(case.get("name")).name] = (
            "failure" if failure is not None else "error" if error is not None else "passed",
            (failure if failure is not None else error).text if failure is not None or
            error is not None else "")
    counts = tuple(int(suite.get(k)) for k in ("tests", "failures", "errors"))
    return counts, found


def test_a_folder_of_scripts(psu_host, tmp_path):
    folder = tmp_path / "scripts"
    folder.mkdir()
    for name, text in SCRIPTS.items():
        (folder / name).write_text(text)
    (folder / "notes.txt").write_text("not a script\n")
    report = tmp_path / "report.xml"
    done = subprocess.run([find_program(psu_host), "--script", str(folder), "--junit",
                           str(report)], capture_output=True, text=True)
    assert done.returncode == 2  # the worst of the scripts' statuses
    counts, found = cases(report)
    assert counts == (3, 1, 1)
    assert found["holds.psu"] == ("passed", "")
    kind, text = found["fails.psu"]
    assert kind == "failure"
    assert "line 2: expected Uset=5V, found Uset=0" in text
    assert "line 4: expected reg=2, found reg=1" in text
    assert found["refused.psu"][0] == "error"
    assert "line 2: expected a command, got 'bogus'" in found["refused.psu"][1]


def test_each_script_on_a_unit_of_its_own(psu_host, tmp_path):
    # the second script starts at time 0 with a blank EEPROM, whatever the first did
    first, second = tmp_path / "1.psu", tmp_path / "2.psu"
    first.write_text("wait 200ms\ntap stepup 3\ntap output\nwait 1s\n")
    second.write_text("expect time_us=0\nwait 200ms\nexpect Uset=0\nexpect PowOn=1\n")
    report = tmp_path / "report.xml"
    done = subprocess.run([find_program(psu_host), "--script", str(first), "--script",
                           str(second), "--junit", str(report)], capture_output=True, text=True)
    assert done.returncode == 0, done.stderr
    assert cases(report)[0] == (2, 0, 0)


def test_the_examples_pass(psu_host, tmp_path):
    report = tmp_path / "report.xml"
    done = subprocess.run([find_program(psu_host), "--script", str(EXAMPLES), "--junit",
                           str(report)], capture_output=True, text=True, cwd=tmp_path)
    assert done.returncode == 0, done.stderr
    counts, found = cases(report)
    assert counts == (len(list(EXAMPLES.glob("*.psu"))), 0, 0)


@pytest.mark.parametrize("args,message", [
    (["--script", "a.psu", "--script", "b.psu"], "one script, or several with --junit FILE"),
    (["--junit", "r.xml"], "--junit: only with --script"),
    (["--script", "a.psu", "--junit", "r.xml", "--eeprom", "e.bin"], "--eeprom: one file"),
])
def test_refused_command_lines(args, message, tmp_path):
    done = subprocess.run([find_program("sim"), *args], capture_output=True, text=True,
                          cwd=tmp_path)
    assert done.returncode == 2 and message in done.stderr
