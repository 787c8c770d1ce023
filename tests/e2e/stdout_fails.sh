#!/usr/bin/env bash
# cecalc's results fall back to standard output when their files cannot be
# opened; when standard output cannot take them either (full, or closed),
# the run is a failure, not a success that wrote nothing.
#   stdout_fails.sh CECALC TABLE
set -u
cecalc=$1 table=$2
failed=0
args=(-i "$table" -s 0.8 -o /nonexistent-dir/x.ce -f /nonexistent-dir/x.flt)
"$cecalc" "${args[@]}" > /dev/null
[ $? = 0 ] || { echo "FAIL: a writable standard output: status not 0"; failed=1; }
"$cecalc" "${args[@]}" > /dev/full
status=$?
[ "$status" = 255 ] || { echo "FAIL: standard output full: status $status"; failed=1; }
"$cecalc" "${args[@]}" >&-
status=$?
[ "$status" = 255 ] || { echo "FAIL: standard output closed: status $status"; failed=1; }
[ "$failed" = 0 ] && echo "PASS"
exit "$failed"
