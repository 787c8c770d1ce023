#!/usr/bin/env bash
# cecalc-mpi whose processes were given different command lines: rank 0's
# is the run's. Its help, its settings and its refusals hold for every rank,
# the bytes are those of cecalc with rank 0's arguments, and no combination
# leaves the job waiting.
#   mpi_ranks_disagree.sh WORK TABLE CECALC MPIRUN CECALC_MPI
set -u
work=$1 table=$2 cecalc=$3 mpirun=$4 cecalc_mpi=$5
rm -rf "$work"
mkdir -p "$work" || exit 1
cd "$work" || exit 1
cp "$table" table.tsv || exit 1
failed=0

# runs `cecalc` (ref) and the MPI job (got) in folders of their own, so that
# the printed paths match; ARGS0 are rank 0's arguments, ARGS1 rank 1's
check() {
  local name=$1 want=$2 args0=$3 args1=$4
  mkdir -p "$name/ref" "$name/got"
  # shellcheck disable=SC2086
  (cd "$name/ref" && "$cecalc" $args0 > stdout)
  local refStatus=$?
  # shellcheck disable=SC2086
  (cd "$name/got" && timeout 60 "$mpirun" --allow-run-as-root --oversubscribe \
    -np 1 "$cecalc_mpi" $args0 : -np 1 "$cecalc_mpi" $args1 > stdout 2> stderr)
  local status=$?
  [ "$refStatus" = "$want" ] || { echo "FAIL: $name: cecalc status $refStatus"; failed=1; }
  [ "$status" = "$want" ] || { echo "FAIL: $name: cecalc-mpi status $status"; failed=1; }
  for f in $(cd "$name/ref" && ls); do
    cmp -s "$name/ref/$f" "$name/got/$f" || { echo "FAIL: $name: $f differs"; failed=1; }
  done
  for f in $(cd "$name/got" && ls); do
    [ "$f" = stderr ] || [ -e "$name/ref/$f" ] || { echo "FAIL: $name: extra $f"; failed=1; }
  done
}

check threshold_differs 0 "-i ../../table.tsv -s 0.8 -o x.ce -f x.flt" \
  "-i ../../table.tsv -s 0.1 -p 3 -t 5 -o y.ce -f y.flt"
check other_rank_bare 0 "-i ../../table.tsv -s 0.8 -o x.ce -f x.flt" ""
check other_rank_help 0 "-i ../../table.tsv -s 0.8 -o x.ce -f x.flt" "-h"
check rank0_help 0 "-h" "-i ../../table.tsv -s 0.8 -o x.ce -f x.flt"
check rank0_no_path 255 "--infile=" "-i ../../table.tsv -o x.ce -f x.flt"
check rank0_refuses 255 "-i ../../table.tsv -o same.out -f same.out" "-i ../../table.tsv -o a -f b"

[ "$failed" = 0 ] && cd / && rm -rf "$work" && echo "PASS"
exit "$failed"
