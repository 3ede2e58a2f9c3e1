#!/usr/bin/env python3
"""An include against the bench's layers stops the build: in a scratch copy
of the tree (its files as git sees them, tracked or new), configured afresh, the include
check builds as the tree is; then a model that includes a window's header,
and the ground that includes a host's, each fail it with the rule they
break; and the README draws the layers of the check's table.

usage: layers_enforced.py REPOSITORY CMAKE
"""
import os
import shutil
import subprocess
import sys
import tempfile

REPO, CMAKE = os.path.abspath(sys.argv[1]), sys.argv[2]

# What is added, to which file, and the message the build must give.
UPWARD = [
    ("sim/models/eeprom.cpp", "sim/windows/terminal.h",
     "sim/models/eeprom.cpp includes sim/windows/terminal.h: "
     "models may include ground, host, models"),
    ("sim/ground/values.cpp", "sim/host/clock.h",
     "sim/ground/values.cpp includes sim/host/clock.h: ground may include ground"),
]


def copy_tree(to):
    listed = subprocess.run(["git", "-C", REPO, "ls-files", "-z", "--cached", "--others",
                             "--exclude-standard"], capture_output=True)
    if listed.returncode != 0:
        print(f"skipped: {REPO} is no git checkout to copy")
        sys.exit(77)
    for name in listed.stdout.decode().split("\0"):
        source = os.path.join(REPO, name)
        if not name or not os.path.isfile(source):
            continue
        os.makedirs(os.path.join(to, os.path.dirname(name)), exist_ok=True)
        shutil.copy2(source, os.path.join(to, name))


def build_check(build):
    done = subprocess.run([CMAKE, "--build", build, "--target", "check_layers"],
                          capture_output=True, text=True, timeout=300)
    return done.returncode, done.stdout + done.stderr


def drawing_in_readme():
    """The README's drawing of the layers is the check's own table."""
    drawn = subprocess.run([os.path.join(REPO, "tools", "checks", "check-layers"), "--drawing"],
                           capture_output=True, text=True, check=True).stdout
    with open(os.path.join(REPO, "README.md")) as f:
        readme = f.read()
    if "```text\n" + drawn + "```" not in readme:
        return [f"README.md does not draw the layers as the check holds them:\n{drawn}"]
    return []


def main():
    failures = drawing_in_readme()
    with tempfile.TemporaryDirectory(prefix="layers-") as scratch:
        tree, build = os.path.join(scratch, "tree"), os.path.join(scratch, "build")
        copy_tree(tree)
        configured = subprocess.run(
            [CMAKE, "-S", tree, "-B", build, "-G", "Ninja", "-DPSU_WITHOUT_UNICORN=ON"],
            capture_output=True, text=True, timeout=300)
        if configured.returncode != 0:
            print(configured.stdout + configured.stderr)
            sys.exit("FAIL the scratch copy does not configure")
        status, out = build_check(build)
        if status != 0:
            failures.append(f"the tree as it is fails the include check:\n{out}")
        for path, included, message in UPWARD:
            file = os.path.join(tree, path)
            with open(file) as f:
                text = f.read()
            with open(file, "w") as f:
                f.write(text + f'#include "{included}"\n')
            status, out = build_check(build)
            if status == 0:
                failures.append(f"{path} including {included} builds")
            elif message not in out:
                failures.append(f"{path} including {included} fails without '{message}':\n{out}")
            else:
                print(f"ok: {message}")
            with open(file, "w") as f:
                f.write(text)
    for failure in failures:
        print(f"FAIL {failure}")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
