"""The bench power supply's unit from Python.

A `Unit` runs psu-sim or psu-emu in its control mode: every method sends one
line of the bench's command language and waits for its reply, in virtual
time. The pytest plugin (psu_bench.plugin) gives tests a `unit` on each host.
"""

from psu_bench.errors import BenchError, CheckFailed
from psu_bench.record import RECORD_FIELDS, blank_image, record_image
from psu_bench.unit import HOSTS, Reply, Unit, find_program

__all__ = [
    "BenchError",
    "CheckFailed",
    "HOSTS",
    "RECORD_FIELDS",
    "Reply",
    "Unit",
    "blank_image",
    "find_program",
    "record_image",
]
