"""docs/python.md's Python blocks do what the doc says: the unit's block runs
to its end, the pytest block's tests pass on the hosts of this run."""

import os
import re
import subprocess
import sys
from pathlib import Path

import psu_bench

DOC = Path(__file__).resolve().parents[2] / "docs" / "python.md"
PACKAGE = str(Path(psu_bench.__file__).resolve().parents[1])
BLOCKS = re.findall(r"^```python\n(.*?)^```", DOC.read_text(), re.S | re.M)


def run(args, cwd):
    return subprocess.run([sys.executable, *args], cwd=cwd, capture_output=True, text=True,
                          env=dict(os.environ, PYTHONPATH=PACKAGE), timeout=120)


def test_the_unit_block(tmp_path, psu_host):
    block = BLOCKS[0].replace('Unit("sim")', 'Unit("%s")' % psu_host)
    (tmp_path / "session.py").write_text(block)
    done = run(["session.py"], tmp_path)
    assert done.returncode == 0, done.stderr
    assert done.stdout.splitlines()[0] == "4.996"  # as the doc says
    assert (tmp_path / "voltage.png").is_file()


def test_the_pytest_block(tmp_path, psu_host):
    (tmp_path / "test_doc.py").write_text(BLOCKS[1])
    done = run(["-m", "pytest", "-p", "psu_bench.plugin", "-p", "no:cacheprovider", "-q",
                "--psu-hosts", psu_host, "test_doc.py"], tmp_path)
    assert done.returncode == 0, done.stdout
