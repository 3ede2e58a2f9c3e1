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


def start_campaign(command, out, verdicts, *more):
    return subprocess.Popen(command + ["--seed", SEED, "--scenarios", SCENARIOS, "--out", out,
                                       "--verdicts", verdicts] + list(more),
                            stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)


def verdicts_of(run, verdicts):
    stdout, stderr = run.communicate(timeout=600)
    print(stdout.strip().splitlines()[-1] if stdout.strip() else stderr)
    if run.returncode not in (0, 1):
        sys.exit(f"the campaign failed ({run.returncode}):\n{stderr}")
    with open(verdicts) as f:
        return f.read()


def on_cluster(command, tmp):
    """The verdicts of the campaign sent to a dask-scheduler and two dask-workers."""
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
        verdicts = os.path.join(tmp, "remote.txt")
        return verdicts_of(start_campaign(command, os.path.join(tmp, "remote"), verdicts,
                                          "--scheduler", address), verdicts)
    finally:
        for p in reversed(processes):
            p.terminate()
        for p in processes:
            p.wait(timeout=30)


def main():
    command = sys.argv[1:]
    with tempfile.TemporaryDirectory(prefix="dask-cluster-") as tmp:
        # the local run goes on beside the cluster's
        local_verdicts = os.path.join(tmp, "local.txt")
        local_run = start_campaign(command, os.path.join(tmp, "local"), local_verdicts,
                                   "--jobs", "4")
        try:
            remote = on_cluster(command, tmp)
            local = verdicts_of(local_run, local_verdicts)
        finally:
            if local_run.poll() is None:
                local_run.kill()
                local_run.wait()
    if remote.count("\n") != int(SCENARIOS):
        sys.exit(f"{remote.count(chr(10))} verdicts from the cluster, not {SCENARIOS}")
    if remote != local:
        sys.exit("the cluster's verdicts differ from the local run's")
    print(f"ok   {SCENARIOS} scenarios of seed {SEED}: the same verdicts on two dask-workers "
          "through --scheduler as on the local cluster")


if __name__ == "__main__":
    main()
