#!/usr/bin/env python3
"""`wait until` sees a change at its first microsecond, on either host: under a
lasting overload in trip mode the output is on again for one pass of the loop
(tens of microseconds) after each trip; the waits for it and for its end
return where the trace of the same run puts the switch's edges.

usage: wait_at_changes.py PSU_SIM_OR_PSU_EMU REPOSITORY
"""
import os
import subprocess
import sys
import tempfile

HOST, REPO = sys.argv[1], sys.argv[2]


def main():
    with tempfile.TemporaryDirectory(prefix="psu-waits-") as work:
        vcd = os.path.join(work, "trip.vcd")
        script = os.path.join(REPO, "examples", "trip.psu")
        p = subprocess.run([HOST, "--script", script, "--vcd", vcd, "--vcd-signals",
                            "out_switch"], capture_output=True, text=True)
        if p.returncode != 0:
            print(f"FAIL {script}: status {p.returncode}\n{p.stderr}")
            return 1
        waited = [int(line.split("=")[1]) for line in p.stdout.splitlines()
                  if line.startswith("time_us=")]
        with open(vcd) as f:
            edges = [int(line[1:]) // 1000 for line in f if line.startswith("#")][1:]
    # the edges: on, the first trip, the restore, its end
    if len(edges) < 4 or waited != edges[1:4]:
        print(f"FAIL the waits ended at {waited} us, the switch's edges are at {edges} us")
        return 1
    print(f"ok   the restore pulse of {edges[3] - edges[2]} us seen from its first "
          f"microsecond ({os.path.basename(HOST)})")
    return 0


if __name__ == "__main__":
    sys.exit(main())
