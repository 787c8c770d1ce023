#!/usr/bin/env bash
# Runs cecalc-mpi under mpirun for the end-to-end cases:
#   mpi_run.sh MPIRUN NP CECALC_MPI ARGS...
# Standard output and the exit status pass through. Standard error passes
# through too, except mpirun's own notice that a process ended with a
# non-zero status (which cecalc's failures do on purpose).
mpirun=$1 np=$2 program=$3
shift 3
err=$(mktemp "${TMPDIR:-/tmp}/mpi_run.XXXXXX")
trap 'rm -f "$err"' EXIT
"$mpirun" --allow-run-as-root --oversubscribe -np "$np" "$program" "$@" 2> "$err"
status=$?
sed -i '/^\[warn\] Epoll /d' "$err"
if [ "$status" != 0 ] && grep -q 'exited with non-zero status\|returned a non-zero exit code' "$err"; then
  # drop the notice: everything between mpirun's dashed rules
  awk '/^-+$/ && length($0) >= 20 {inside = !inside; next} !inside' "$err" >&2
else
  cat "$err" >&2
fi
exit "$status"
