#!/usr/bin/env python3
"""A stale doc fails its check: in a scratch copy of the docs and the tools
that check them, one line of docs/debugging.md's gdb transcript and one
number of docs/trace.png's recipe are changed, and tools/docs/make-docs
--check must fail on each, where it passes on the copy as it is.

usage: docs_stale.py REPOSITORY BIN_DIR PSU_ELF
"""
import os
import shutil
import subprocess
import sys
import tempfile

REPO, BIN, ELF = (os.path.abspath(a) for a in sys.argv[1:4])
COPIED = ["docs", "tools/docs", "tests/gdb", "tests/vcd", "examples"]


def check(root, part):
    done = subprocess.run([sys.executable, os.path.join(root, "tools", "docs", "make-docs"),
                           "--check", "--bin", BIN, "--elf", ELF, "--host", BIN, part],
                          capture_output=True, text=True, timeout=300)
    return done.returncode == 0, done.stdout


def edit(path, old, new):
    with open(path) as f:
        text = f.read()
    if old not in text:
        raise SystemExit(f"FAIL {path} no longer holds {old!r}")
    with open(path, "w") as f:
        f.write(text.replace(old, new, 1))


def main():
    with tempfile.TemporaryDirectory(prefix="psu-docs-") as root:
        for folder in COPIED:
            shutil.copytree(os.path.join(REPO, folder), os.path.join(root, folder))
        failed = 0
        for part, doc, old, new in [
                ("debugging", "docs/debugging.md", "Old value = 0", "Old value = 5"),
                ("trace", "docs/trace.md", "5.4:10", "5.5:10")]:
            ok, out = check(root, part)
            if not ok:
                print(f"FAIL the copy's {part} check fails before any change:\n{out}")
                failed += 1
                continue
            edit(os.path.join(root, doc), old, new)
            ok, out = check(root, part)
            if ok:
                print(f"FAIL {doc} with {old!r} made {new!r} still passes its check")
                failed += 1
            else:
                print(f"ok   {doc} with {old!r} made {new!r} fails: {out.splitlines()[-1]}")
        return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
