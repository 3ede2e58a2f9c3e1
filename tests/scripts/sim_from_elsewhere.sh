#!/bin/sh
# scripts/sim runs psu-sim in the caller's folder: a script named from there
# is found, and what it writes lands there.
# usage: sim_from_elsewhere.sh REPOSITORY PSU_SIM
set -e
repo=$(cd "$1" && pwd)
PSU_SIM=$(cd "$(dirname "$2")" && pwd)/$(basename "$2")
export PSU_SIM
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"
printf 'wait 1s\npng shot.png\nexpect reg=1\n' > my.psu
if ! "$repo/scripts/sim" --script ./my.psu; then
    echo "FAIL scripts/sim --script ./my.psu from $work"
    exit 1
fi
if [ ! -s shot.png ]; then
    echo "FAIL the script's picture is not in the caller's folder $work"
    exit 1
fi
echo "ok   scripts/sim runs the caller's script in the caller's folder"
