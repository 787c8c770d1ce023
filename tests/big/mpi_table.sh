#!/usr/bin/env bash
# cecalc-mpi against cecalc on a generated 5,000 x 64 table (noisy copies,
# constant genes, infinities, missing values) with many links (-s 0.3 gives
# about 237,000), at 2 and 4 processes of 3 threads: standard output, status
# and both files byte for byte.
#   mpi_table.sh WORK BIG_TABLE CECALC MPIRUN CECALC_MPI
set -u
work=$1 table_tool=$2 cecalc=$3 mpirun=$4 cecalc_mpi=$5
rm -rf "$work"
mkdir -p "$work/ref" || exit 1
cd "$work" || exit 1
"$table_tool" table.tsv 5000 64 64 || exit 1
(cd ref && "$cecalc" -i ../table.tsv -t 3 -s 0.3 -o links.ce -f kept.flt > stdout)
echo "cecalc: status $?, $(wc -l < ref/links.ce) lines in the link list"
failed=0
for np in 2 4; do
  mkdir -p "np$np"
  (cd "np$np" && "$mpirun" --allow-run-as-root --oversubscribe -np "$np" "$cecalc_mpi" \
    -i ../table.tsv -t 3 -s 0.3 -o links.ce -f kept.flt > stdout)
  status=$?
  [ "$status" = 0 ] || { echo "FAIL: -np $np: status $status"; failed=1; }
  for f in stdout links.ce kept.flt; do
    cmp "ref/$f" "np$np/$f" || { echo "FAIL: -np $np: $f differs"; failed=1; }
  done
done
[ "$failed" = 0 ] && rm -rf "$work" && echo "PASS"
exit "$failed"
