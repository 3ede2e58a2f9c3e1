#!/usr/bin/env python3
"""Runs pytest with the bench's plugin on the given arguments, or reports
the test skipped (status 77) where pytest (Debian's python3-pytest) or, with
-n, pytest-xdist (python3-pytest-xdist) is missing.

usage: run_pytest.py PYTEST-ARGUMENTS...
"""
import importlib.util
import os
import sys


def main():
    args = sys.argv[1:]
    needs = ["pytest"] + (["xdist"] if "-n" in args else [])
    for module in needs:
        if importlib.util.find_spec(module) is None:
            package = "python3-pytest" if module == "pytest" else "python3-pytest-xdist"
            print("skipped: %s is not installed (%s)" % (module, package))
            return 77
    import pytest

    if "--basetemp" in args:  # pytest makes the folder, not its parents
        os.makedirs(os.path.dirname(args[args.index("--basetemp") + 1]), exist_ok=True)

    return pytest.main(["-p", "psu_bench.plugin", "-p", "no:cacheprovider"] + args)


if __name__ == "__main__":
    sys.exit(main())
