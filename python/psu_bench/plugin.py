"""The pytest plugin: a `unit` on each host, an `eeprom` of named settings,
and what a failing test leaves behind to replay it.

    --psu-hosts sim,emu     the hosts a `unit` test runs on (both by default)
    @pytest.mark.psu_host("sim")   a test for one host only

A failing test keeps, in --psu-artifacts (default psu-failures/), its
session script, the EEPROM's bytes and the last screen as a PNG, and names
them in its report. `psu-sim --script SESSION` replays the failure.
"""

import os
import re
from pathlib import Path

import pytest

from psu_bench.errors import BenchError
from psu_bench.record import blank_image, record_line
from psu_bench.unit import HOSTS, Unit, find_program


def pytest_addoption(parser):
    group = parser.getgroup("psu", "the bench power supply's unit")
    group.addoption("--psu-hosts", default="sim,emu",
                    help="the hosts a unit test runs on, joined by commas (default sim,emu)")
    group.addoption("--psu-artifacts", default="psu-failures",
                    help="where a failing test keeps its session, EEPROM and screen")


def pytest_configure(config):
    config.addinivalue_line("markers", "psu_host(name): run the test on that host only")


def _hosts(config):
    hosts = [h.strip() for h in config.getoption("--psu-hosts").split(",") if h.strip()]
    for host in hosts:
        if host not in HOSTS:
            raise pytest.UsageError("--psu-hosts: expected sim or emu, got %r" % host)
    return hosts


def pytest_generate_tests(metafunc):
    if "unit" not in metafunc.fixturenames and "psu_host" not in metafunc.fixturenames:
        return
    hosts = _hosts(metafunc.config)
    marker = metafunc.definition.get_closest_marker("psu_host")
    if marker:  # a host this run leaves out makes the test skipped, not dropped
        hosts = [h for h in hosts if h in marker.args]
    metafunc.parametrize("psu_host", hosts, ids=hosts, scope="function")


class Eeprom:
    """What the unit's EEPROM holds as it starts: a blank device by default."""

    def __init__(self):
        self.lines = []
        self.image = None

    def settings(self, **settings):
        """A record with named settings (uset=5.0, iset=1.0, fset=1000, duty=50, ...)."""
        self.lines.append(record_line(**settings))
        return self

    def blank(self):
        self.lines = []
        self.image = None
        return self

    def missing(self):
        """No device on the bus."""
        self.lines.append("eeprom missing")
        return self

    def from_bytes(self, data):
        """An image of the whole device (4096 bytes)."""
        self.image = bytes(data)
        return self


@pytest.fixture
def eeprom():
    return Eeprom()


@pytest.fixture
def psu_host():
    return "sim"


@pytest.fixture
def psu_hosts(request):
    """The hosts of this run, as --psu-hosts gives them."""
    return _hosts(request.config)


@pytest.fixture
def unit(request, psu_host, eeprom, tmp_path):
    """A unit on the host of this run, started as the test first uses it."""
    try:
        program = find_program(psu_host)
    except BenchError as missing:
        pytest.skip(str(missing))

    def put_image(bench):
        # the image as the test gave it, once it has (the unit starts at its first use)
        if eeprom.image is not None:
            image = tmp_path / "eeprom.bin"
            image.write_bytes(eeprom.image)
            bench.eeprom = str(image)
        bench.start_image = eeprom.image

    bench = Unit(psu_host, program=program, lazy=True, first=eeprom.lines,
                 before_start=put_image)
    bench.start_image = None
    yield bench
    bench.close()


@pytest.hookimpl(hookwrapper=True)
def pytest_runtest_makereport(item, call):
    outcome = yield
    report = outcome.get_result()
    bench = getattr(item, "funcargs", {}).get("unit")
    if report.when != "call" or not report.failed or not isinstance(bench, Unit):
        return
    if not bench.running:
        return
    kept = _keep(item, bench)
    report.sections.append(("psu", "\n".join("%s: %s" % entry for entry in kept)))


def _keep(item, bench):
    """The session, the EEPROM and the last screen of a failed test, beside each other."""
    folder = Path(item.config.getoption("--psu-artifacts"))
    if not folder.is_absolute():
        folder = Path(item.config.rootpath) / folder
    folder.mkdir(parents=True, exist_ok=True)
    stem = re.sub(r"[^A-Za-z0-9_.-]+", "_", "%s.%s" % (item.path.stem, item.name)).strip("_")
    session = folder / (stem + ".psu")
    text = bench.session
    if bench.start_image is not None:
        start = folder / (stem + ".start.eeprom.bin")
        start.write_bytes(bench.start_image)
        text = text.replace(bench.eeprom, str(start))
    session.write_text(text)
    kept = [("the session (psu-%s --script replays it)" % bench.host, str(session))]
    try:
        kept.append(("the last screen", bench.png(folder / (stem + ".png"))))
        image = folder / (stem + ".eeprom.bin")
        image.write_bytes(bench.eeprom_bytes())
        kept.append(("the EEPROM", str(image)))
    except BenchError:
        pass
    return kept
