#!/usr/bin/python3
"""The campaign on a Dask cluster run as a person runs one: a dask-scheduler
and two dask-worker processes of two threads each on loopback. 200
scenarios sent through --scheduler get the same verdicts as the same seed
on a local cluster of four workers.

usage: dask_cluster.py CAMPAIGN-ARGS...   (the campaign and its host options)
"""
import json
import os
import subprocess
import sys
import tempfile
import time

SCENARIOS = "200"
SEED = "3"


def wait_for_scheduler(path, timeout=30):
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        try:
            with open(path) as f:
                return json.load(f)["address"]
        except (OSError, ValueError, KeyError):
            time.sleep(0.1)
    sys.exit("the scheduler did not start")


def campaign(command, out, verdicts, *more):
    p = subprocess.run(command + ["--seed", SEED, "--scenarios", SCENARIOS, "--out", out,
                                  "--verdicts", verdicts] + list(more),
                       capture_output=True, text=True, timeout=600)
    print(p.stdout.strip().splitlines()[-1] if p.stdout.strip() else p.stderr)
    if p.returncode not in (0, 1):
        sys.exit(f"the campaign failed ({p.returncode}):\n{p.stderr}")
    with open(verdicts) as f:
        return f.read()


def main():
    command = sys.argv[1:]
    with tempfile.TemporaryDirectory(prefix="dask-cluster-") as tmp:
        scheduler_file = os.path.join(tmp, "scheduler.json")
        quiet = {"stdout": subprocess.DEVNULL, "stderr": subprocess.DEVNULL, "cwd": tmp}
        processes = [subprocess.Popen(["dask-scheduler", "--host", "127.0.0.1", "--port", "0",
                                       "--no-dashboard", "--scheduler-file", scheduler_file],
                                      **quiet)]
        try:
            address = wait_for_scheduler(scheduler_file)
            for _ in range(2):
                processes.append(subprocess.Popen(
                    ["dask-worker", address, "--host", "127.0.0.1", "--nworkers", "1",
                     "--nthreads", "2", "--no-dashboard", "--local-directory", tmp], **quiet))
            from distributed import Client
            with Client(address, timeout=30) as client:
                client.wait_for_workers(2, timeout=60)
            remote = campaign(command, os.path.join(tmp, "remote"), os.path.join(tmp, "remote.txt"),
                              "--scheduler", address)
        finally:
            for p in reversed(processes):
                p.terminate()
            for p in processes:
                p.wait(timeout=30)
        local = campaign(command, os.path.join(tmp, "local"), os.path.join(tmp, "local.txt"),
                         "--jobs", "4")
    if remote.count("\n") != int(SCENARIOS):
        sys.exit(f"{remote.count(chr(10))} verdicts from the cluster, not {SCENARIOS}")
    if remote != local:
        sys.exit("the cluster's verdicts differ from the local run's")
    print(f"ok   {SCENARIOS} scenarios of seed {SEED}: the same verdicts on two dask-workers "
          "through --scheduler as on the local cluster")


if __name__ == "__main__":
    main()
