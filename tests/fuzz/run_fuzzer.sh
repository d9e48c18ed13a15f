#!/bin/sh
# Runs the request fuzzer for a fixed time and keeps the test's output short:
# the run's figures when it passes, the end of its log (the report and the
# input that caused it) when it does not.
#   run_fuzzer.sh LOG FUZZER ARGUMENTS...
log=$1
shift
"$@" >"$log" 2>&1
status=$?
grep -E '^(stat::|Done )' "$log"
if [ "$status" -ne 0 ]; then
    tail -n 80 "$log"
    echo "fuzzer failed with status $status; whole log in $log"
fi
exit "$status"
