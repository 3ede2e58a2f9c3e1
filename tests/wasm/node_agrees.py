#!/usr/bin/env python3
"""The WebAssembly module under node runs every script as the native psu-sim
does: the same output and messages, the same exit status, the same EEPROM
file and trace, byte for byte, power cycles included. The scripts: the
scenarios, psu-sim's share of the emulator's scenarios, the examples and
their traces, the guide's pictures and the campaign's kept cases (with their
seed and EEPROM image).

The module writes no PNG pictures (the page saves its canvas): a script's
`png` lines are left out of both runs, and a script with one is also run
whole through the module to see it refused with its reason.

usage: node_agrees.py NATIVE_PSU_SIM NODE PSU_SIM_JS SOURCE_DIR
"""
import glob
import os
import re
import shutil
import subprocess
import sys
import tempfile
from concurrent.futures import ThreadPoolExecutor

PNG_LINE = re.compile(r"^\s*png\b.*$", re.M)
SEED = re.compile(r"^# --seed (\d+) --eeprom \S+", re.M)


def scripts(root):
    groups = ["tests/scenarios/*.psu", "tests/emu/*.psu", "examples/*.psu", "examples/trace/*.psu",
              "docs/pictures/*.psu", "tests/campaign/*.psu"]
    for group in groups:
        yield from sorted(glob.glob(os.path.join(root, group)))


def run_in(folder, argv, script_text, image):
    """Runs argv in a folder of its own holding the script (and the EEPROM
    image); returns what a person can observe of the run."""
    os.makedirs(folder)
    with open(os.path.join(folder, "run.psu"), "w") as f:
        f.write(script_text)
    if image:
        shutil.copyfile(image, os.path.join(folder, "unit.bin"))
    done = subprocess.run(argv, cwd=folder, capture_output=True, timeout=300)
    files = {}
    for name in sorted(os.listdir(folder)):
        with open(os.path.join(folder, name), "rb") as f:
            files[name] = f.read()
    return done.returncode, done.stdout, done.stderr, files


def compare(name, native, wasm):
    faults = []
    for what, a, b in zip(("exit status", "output", "messages", "files"), native, wasm):
        if a != b:
            if what == "files":
                differ = sorted(k for k in set(a) | set(b) if a.get(k) != b.get(k))
                faults.append(f"{name}: files differ: {', '.join(differ)}")
            else:
                faults.append(f"{name}: {what} differs:\n  native: {a!r:.400}\n  wasm:   {b!r:.400}")
    return faults


def check(job):
    path, native_sim, node, module, tmp, index = job
    name = os.path.relpath(path, job_root)
    with open(path) as f:
        text = f.read()
    extra, image = [], None
    seed = SEED.search(text)
    if seed:
        extra = ["--seed", seed.group(1), "--eeprom", "unit.bin"]
        bin_path = path[:-4] + ".bin"
        image = bin_path if os.path.exists(bin_path) else None
    if "trace/" in name:
        extra += ["--vcd", "run.vcd"]
    plain = PNG_LINE.sub("", text)
    native = run_in(os.path.join(tmp, f"{index}-native"), [native_sim, "--script", "run.psu", *extra],
                    plain, image)
    wasm = run_in(os.path.join(tmp, f"{index}-wasm"),
                  [node, module, "--script", "run.psu", *extra], plain, image)
    faults = compare(name, native, wasm)
    if plain != text:
        status, _, err, _ = run_in(os.path.join(tmp, f"{index}-png"),
                                   [node, module, "--script", "run.psu", *extra], text, image)
        if status == 0 or b"PNG pictures are not written by the WebAssembly build" not in err:
            faults.append(f"{name}: png in the module: status {status}, {err!r:.300}")
    return name, faults


def main():
    global job_root
    if len(sys.argv) != 5:
        sys.exit(__doc__)
    native_sim, node, module, job_root = (os.path.abspath(a) if i != 1 else a
                                          for i, a in enumerate(sys.argv[1:]))
    for tool in (native_sim, module):
        if not os.path.exists(tool):
            print(f"skipped: {tool} is not built (scripts/test builds it)")
            sys.exit(77)
    paths = list(scripts(job_root))
    tmp = tempfile.mkdtemp(prefix="node-agrees-")
    try:
        jobs = [(p, native_sim, node, module, tmp, i) for i, p in enumerate(paths)]
        workers = int(os.environ.get("JOBS", "2"))
        with ThreadPoolExecutor(max_workers=max(1, workers)) as pool:
            results = list(pool.map(check, jobs))
    finally:
        shutil.rmtree(tmp, ignore_errors=True)
    failed = 0
    for name, faults in results:
        if faults:
            failed += 1
            for fault in faults:
                print("FAIL " + fault)
        else:
            print("ok   " + name)
    print(f"{len(results) - failed} of {len(results)} scripts agree")
    sys.exit(1 if failed or not results else 0)


if __name__ == "__main__":
    main()
