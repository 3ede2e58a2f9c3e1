#!/bin/sh
# Runs every scenario script and compares what it prints with its golden file.
# usage: run_scenarios.sh PSU_SIM DIR
sim=$1
dir=$2
status=0
for script in "$dir"/*.psu; do
    [ -e "$script" ] || continue
    expected="${script%.psu}.out"
    actual=$(mktemp)
    "$sim" --script "$script" >"$actual"
    run=$?
    if [ $run != 0 ]; then
        echo "FAIL $script: exit status $run"
        status=1
    elif ! diff -u "$expected" "$actual"; then
        echo "FAIL $script: output differs from $expected"
        status=1
    else
        echo "ok   $script"
    fi
    rm -f "$actual"
done
exit $status
