#!/usr/bin/env python3
"""The manual page names every option --help lists, and the bash completion
offers them, the trace's signals after --vcd-signals and `items` after
--help.

usage: man_and_completion.py PSU_SIM MAN_PAGE COMPLETION   (exit 77: no help2man's page)
"""
import os
import re
import subprocess
import sys

SIM, PAGE, COMPLETION = (os.path.abspath(a) for a in sys.argv[1:4])


def complete(*words):
    """What the completion offers for the last word of a command line."""
    line = " ".join(words)
    script = (f'. "{COMPLETION}"; COMP_WORDS=({line}); COMP_CWORD={len(words) - 1}; _psu_sim; '
              'printf "%s\\n" "${COMPREPLY[@]}"')
    env = dict(os.environ, PATH=os.path.dirname(SIM) + os.pathsep + os.environ["PATH"])
    done = subprocess.run(["bash", "-c", script], capture_output=True, text=True, env=env)
    return done.stdout.split()


def main():
    if not os.path.exists(PAGE):
        print("SKIP: no manual page (help2man is not installed)")
        return 77
    helped = subprocess.run([SIM, "--help"], capture_output=True, text=True).stdout
    options = sorted(set(re.findall(r"^  (--[a-z-]+)", helped, re.M)))
    with open(PAGE) as f:
        page = f.read().replace("\\-", "-")
    failed = [f"the manual page does not name {o}" for o in options if o not in page]
    if "psu-sim " not in page or ".SH" not in page:
        failed.append("the manual page has no sections")
    offered = complete("psu-sim", "--")
    failed += [f"the completion does not offer {o}" for o in options if o not in offered]
    if complete("psu-sim", "--vcd-signals", "out_sw") != ["out_switch"]:
        failed.append("--vcd-signals out_sw does not complete to out_switch")
    if sorted(complete("psu-sim", "--vcd-signals", "lcd,be")) != ["lcd,beep", "lcd,beeper",
                                                                   "lcd,bench"]:
        failed.append("--vcd-signals lcd,be: " + " ".join(complete("psu-sim", "--vcd-signals",
                                                                    "lcd,be")))
    if complete("psu-sim", "--help", "it") != ["items"]:
        failed.append("--help it does not complete to items")
    for message in failed:
        print("FAIL " + message)
    if not failed:
        print(f"ok   the manual page and the completion know all {len(options)} options")
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
