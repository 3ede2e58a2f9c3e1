#!/usr/bin/env python3
"""cmake --install into a scratch prefix, then from outside the tree:
psu-sim --version, man -l on the installed page, the completion in place,
and a pytest example run with the installed programs and package (pytest
finds the plugin by its entry point). Skipped (77) without pytest or man.

usage: install_prefix.py CMAKE BUILD_DIR SOURCE_DIR
"""
import importlib.util
import os
import shutil
import subprocess
import sys
import tempfile

CMAKE, BUILD, SOURCE = sys.argv[1:4]

WHERE = """
import os

def test_the_installed_programs(unit):
    assert unit.program.startswith(os.environ["PREFIX"])
"""


def main():
    if importlib.util.find_spec("pytest") is None or not shutil.which("man"):
        print("skipped: needs pytest (python3-pytest) and man (man-db)")
        return 77
    failed = []
    with tempfile.TemporaryDirectory() as scratch:
        prefix = os.path.join(scratch, "prefix")
        subprocess.run([CMAKE, "--install", BUILD, "--prefix", prefix], check=True,
                       stdout=subprocess.DEVNULL)
        hosts = ["sim"] + (["emu"] if os.path.exists(os.path.join(prefix, "bin", "psu-emu"))
                           else [])
        env = {k: v for k, v in os.environ.items() if k not in ("PSU_SIM", "PSU_EMU")}
        env.update(PATH=os.path.join(prefix, "bin") + os.pathsep + env["PATH"],
                   PYTHONPATH=os.path.join(prefix, "lib", "python3", "dist-packages"),
                   PREFIX=prefix, MANPAGER="cat", MANWIDTH="80")
        version = subprocess.run(["psu-sim", "--version"], env=env, cwd=scratch,
                                 capture_output=True, text=True)
        if version.returncode != 0 or not version.stdout.startswith("psu-sim "):
            failed.append("psu-sim --version: " + version.stdout + version.stderr)
        for host in hosts:
            page = os.path.join(prefix, "share", "man", "man1", "psu-%s.1" % host)
            shown = subprocess.run(["man", "-l", page], env=env, capture_output=True, text=True)
            if shown.returncode != 0 or "--control" not in shown.stdout:
                failed.append("man -l %s: %s" % (page, shown.stderr.strip()))
            completion = os.path.join(prefix, "share", "bash-completion", "completions",
                                      "psu-" + host)
            if not os.path.isfile(completion):
                failed.append("no completion at " + completion)
        work = os.path.join(scratch, "work")
        os.mkdir(work)
        shutil.copy(os.path.join(SOURCE, "examples", "python", "test_trip.py"), work)
        with open(os.path.join(work, "test_where.py"), "w") as f:
            f.write(WHERE)
        run = subprocess.run([sys.executable, "-m", "pytest", "-q", "-p", "no:cacheprovider",
                              "--psu-hosts", ",".join(hosts)], env=env, cwd=work,
                             capture_output=True, text=True, timeout=300)
        if run.returncode != 0 or "%d passed" % (2 * len(hosts)) not in run.stdout:
            failed.append("the example from outside the tree:\n" + run.stdout + run.stderr)
    for message in failed:
        print("FAIL " + message)
    if not failed:
        print("ok   installed under a scratch prefix: psu-sim --version, man -l, the "
              "completion and a pytest example on " + " and ".join(hosts))
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
