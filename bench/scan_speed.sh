#!/usr/bin/env bash
# The scan against one cecalc run, measured (not part of any test run):
#   bench/scan_speed.sh BUILD_DIR
# - cescan-12625: cescan (the 15 default powers, 10 thresholds) against one
#   cecalc run, both at every core, on gen_table 12625 128 0 1: best of five
#   whole runs each, alternating (target: at most 1.5 x).
# - cescan-850k: the same on gen_table 850000 100 0 13 (SCAN_GENES=200000 for
#   a smaller table): time and peak resident memory of both (targets: at most
#   2 x cecalc's time; peak at most the values + 1 GB).
# - cescan-mpi: cescan-mpi -np 3 -t 5 against cescan -t 15 on 80,000 x 128
#   and on 200,000 x 100 (SCAN_MPI_GENES), where cescan-mpi is built (target:
#   at least 0.8 x the speed), the same bytes; with mpirun's defaults and
#   with --mca pml ob1 (shared memory at once, see docs/mpi.md). MPI's start
#   (mpirun, MPI_Init and MPI_Finalize: 0.34 s here by default, 0.14 s with
#   ob1) and sending the table to every rank are in it: on small tables they
#   are most of it.
set -euo pipefail
build=${1:-build-bench}
work=$(mktemp -d "${TMPDIR:-/tmp}/vantor_scan_speed.XXXXXX")
trap 'rm -rf "$work"' EXIT
gen=$build/bench/gen_table
cores=$(nproc)

peak() {  # peak KiB and wall seconds of a command: "KIB SECONDS"
  local start end
  start=$(date +%s.%N)
  /usr/bin/time -f '%M' -o "$work/time" "$@" > /dev/null 2>&1
  end=$(date +%s.%N)
  echo "$(cat "$work/time") $(awk -v a="$start" -v b="$end" 'BEGIN {printf "%.3f", b - a}')"
}
best() {  # the least of the seconds given
  printf '%s\n' "$@" | sort -g | head -1
}

"$gen" 12625 128 0 1 > "$work/t.tsv"
ce=() sc=()
for _ in 1 2 3 4 5; do
  read -r _ s < <(peak "$build/cecalc" -i "$work/t.tsv" -t "$cores" -o "$work/o.ce" -f "$work/o.flt")
  ce+=("$s")
  read -r _ s < <(peak "$build/cescan" -i "$work/t.tsv" -t "$cores" -o "$work/o.fit" -f "$work/o.cuts")
  sc+=("$s")
done
c=$(best "${ce[@]}") s=$(best "${sc[@]}")
echo "cescan-12625: cescan $s s, cecalc $c s at -t $cores:" \
  "$(awk -v s="$s" -v c="$c" 'BEGIN {r = s / c; printf "%.2f x (%s)", r, (r <= 1.5 ? "met" : "MISSED")}')"

# mpi_against_one LABEL GENES SAMPLES SEED: cescan-mpi -np 3 -t 5 against
# cescan -t 15 on a generated table (best of three each), by mpirun's
# defaults and with --mca pml ob1, and whether their files are the same
mpi_against_one() {
  "$gen" "$2" "$3" 0 "$4" > "$work/tmpi.tsv"
  local ones=() mpis=() ob1s=() one mpi ob1 same s
  for _ in 1 2 3; do
    read -r _ s < <(peak "$build/cescan" -i "$work/tmpi.tsv" -t 15 -o "$work/a.fit" -f "$work/a.cuts")
    ones+=("$s")
    read -r _ s < <(peak mpirun --allow-run-as-root --oversubscribe -np 3 "$build/cescan-mpi" \
      -i "$work/tmpi.tsv" -t 5 -o "$work/b.fit" -f "$work/b.cuts")
    mpis+=("$s")
    read -r _ s < <(peak mpirun --allow-run-as-root --oversubscribe --mca pml ob1 -np 3 \
      "$build/cescan-mpi" -i "$work/tmpi.tsv" -t 5 -o "$work/c.fit" -f "$work/c.cuts")
    ob1s+=("$s")
  done
  same=$(cmp -s "$work/a.fit" "$work/b.fit" && cmp -s "$work/a.cuts" "$work/b.cuts" &&
    cmp -s "$work/a.fit" "$work/c.fit" && cmp -s "$work/a.cuts" "$work/c.cuts" &&
    echo "the same bytes" || echo "OTHER BYTES")
  one=$(best "${ones[@]}") mpi=$(best "${mpis[@]}") ob1=$(best "${ob1s[@]}")
  echo "$1: -np 3 -t 5 $mpi s (--mca pml ob1: $ob1 s), cescan -t 15 $one s, $same:" \
    "$(awk -v m="$mpi" -v b="$ob1" -v o="$one" 'BEGIN {r = o / m; q = o / b
       printf "%.2f x the speed (%s), with ob1 %.2f x (%s)", r, (r >= 0.8 ? "met" : "MISSED"),
         q, (q >= 0.8 ? "met" : "MISSED")}')"
  rm -f "$work"/tmpi.tsv
}

if [ -x "$build/cescan-mpi" ] && command -v mpirun > /dev/null; then
  mpi_against_one "cescan-mpi" 80000 128 5
  # a table whose computing hides MPI's start (SCAN_MPI_GENES, 0 for none)
  mpiGenes=${SCAN_MPI_GENES:-200000}
  if [ "$mpiGenes" -gt 0 ]; then mpi_against_one "cescan-mpi ($mpiGenes x 100)" "$mpiGenes" 100 13; fi
fi

genes=${SCAN_GENES:-850000}
"$gen" "$genes" 100 0 13 > "$work/tbig.tsv"
read -r ckib csecs < <(peak "$build/cecalc" -i "$work/tbig.tsv" -t "$cores" -s 0.95 \
  -o "$work/o.ce" -f "$work/o.flt")
read -r skib ssecs < <(peak "$build/cescan" -i "$work/tbig.tsv" -t "$cores" \
  -o "$work/o.fit" -f "$work/o.cuts")
values_kib=$(( genes * 100 * 4 / 1024 ))
echo "cescan-850k: $genes x 100 -t $cores: cescan $ssecs s, peak $skib KiB; cecalc -s 0.95 $csecs s," \
  "peak $ckib KiB (values $values_kib KiB + 1 GB):" \
  "$(awk -v s="$ssecs" -v c="$csecs" -v k="$skib" -v v="$values_kib" 'BEGIN {
     r = s / c; printf "%.2f x cecalc (%s), memory %s", r, (r <= 2 ? "met" : "MISSED"),
       (k <= v + 1024 * 1024 ? "met" : "MISSED")}')"
