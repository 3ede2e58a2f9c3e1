#!/bin/sh
# Runs every example script; each must end with status 0 (its checks held).
# usage: run_examples.sh PSU_SIM DIR
sim=$1
status=0
for script in "$2"/*.psu; do
    if "$sim" --script "$script" >/dev/null; then
        echo "ok   $script"
    else
        echo "FAIL $script: exit status $?"
        status=1
    fi
done
exit $status
