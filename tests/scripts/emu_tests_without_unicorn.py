#!/usr/bin/env python3
"""Without the emulator the emulator's tests stay: a scratch build of the
tree configured as where Unicorn is missing (-DPSU_WITHOUT_UNICORN=ON) still
lists every test emu/emu.cmake registers, and running them reports each
skipped, with the reason; the campaign's shares run on the other hosts.

usage: emu_tests_without_unicorn.py REPOSITORY CMAKE CTEST
"""
import glob
import os
import re
import subprocess
import sys
import tempfile

REPO, CMAKE, CTEST = os.path.abspath(sys.argv[1]), sys.argv[2], sys.argv[3]
REASON = "psu-emu is not built, it needs libunicorn-dev"


def emu_test_names():
    """The tests of the emulator: those the build registers with emu_test()."""
    names = []
    for file in sorted(glob.glob(os.path.join(REPO, "**", "*.cmake"), recursive=True)):
        if os.path.relpath(file, REPO).startswith("build"):
            continue
        with open(file) as f:
            names += re.findall(r"^\s*emu_test\((\w+)", f.read(), re.M)
    if len(names) < 10:
        sys.exit(f"FAIL the build names only {names} with emu_test")
    return names


def main():
    names = emu_test_names()
    failures = []
    with tempfile.TemporaryDirectory(prefix="no-unicorn-") as build:
        configured = subprocess.run(
            [CMAKE, "-S", REPO, "-B", build, "-G", "Ninja", "-DPSU_WITHOUT_UNICORN=ON"],
            capture_output=True, text=True, timeout=300)
        if configured.returncode != 0:
            print(configured.stdout + configured.stderr)
            sys.exit("FAIL the tree does not configure without Unicorn")
        listed = subprocess.run([CTEST, "-N"], cwd=build, capture_output=True, text=True).stdout
        missing = [n for n in names if not re.search(rf": {n}$", listed, re.M)]
        if missing:
            failures.append(f"ctest -N lists none of {missing}")
        ran = subprocess.run([CTEST, "--output-on-failure", "-V", "-R", f"^({'|'.join(names)})$"],
                             cwd=build, capture_output=True, text=True, timeout=300).stdout
        skipped = re.findall(r"Test +#\d+: (\w+) \.+\s*\*+Skipped", ran)
        if sorted(skipped) != sorted(names):
            failures.append(f"skipped {sorted(skipped)}, not every one of {sorted(names)}:\n{ran}")
        shares = subprocess.run([CTEST, "-N", "-V", "-R", "^campaign_(0|kept)$"], cwd=build,
                                capture_output=True, text=True).stdout
        if shares.count('"--hosts" "sim,asan"') != 2:
            failures.append(f"the campaign's shares do not leave out the emu host:\n{shares}")
        if REASON not in ran:
            failures.append(f"no test gave the reason '{REASON}':\n{ran}")
    for failure in failures:
        print(f"FAIL {failure}")
    if not failures:
        print(f"ok: {len(names)} tests of the emulator listed and skipped: {REASON}")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
