#!/usr/bin/env bash
# cecalc past one machine's memory, measured (not part of any test run):
#   bench/scale.sh BUILD_DIR
# - cecalc-200k-peak: cecalc on a generated 200,000 x 32 table at -s 0.95
#   (its matrix would need 40 GB): time, links, peak resident memory
#   (target: under 4 GB).
# - cecalc-mpi-speed: cecalc-mpi -np 3 -t 5 against cecalc -t 15 on
#   60,000 x 64, the same machine (target: at least 0.8 times the speed),
#   the same bytes.
# - cecalc-peak-records: cecalc peak memory on 20,000 x 500 at -s 0.95
#   against the table's records (target: at most 10% more).
set -euo pipefail
build=${1:-build-bench}
work=$(mktemp -d "${TMPDIR:-/tmp}/vantor_scale.XXXXXX")
trap 'rm -rf "$work"' EXIT
gen=$build/bench/gen_table
cores=$(nproc)

peak() {  # peak KiB and wall seconds of a command: "KIB SECONDS"
  /usr/bin/time -f '%M %e' -o "$work/time" "$@" > /dev/null
  cat "$work/time"
}

"$gen" 200000 32 0 11 > "$work/t200k.tsv"
read -r kib secs < <(peak "$build/cecalc" -i "$work/t200k.tsv" -t "$cores" -s 0.95 \
  -o "$work/o.ce" -f "$work/o.flt")
echo "cecalc-200k-peak: 200,000 x 32 -s 0.95 -t $cores: $secs s, $(( $(wc -l < "$work/o.ce") - 1 )) links, peak $kib KiB" \
  "($(awk -v k="$kib" 'BEGIN {print (k < 4 * 1024 * 1024) ? "met: under 4 GB" : "MISSED: 4 GB or more"}'))"
rm -f "$work"/t200k.tsv "$work"/o.*

if [ -x "$build/cecalc-mpi" ]; then
  "$gen" 60000 64 0 12 > "$work/t60k.tsv"
  read -r _ one < <(peak "$build/cecalc" -i "$work/t60k.tsv" -t 15 -o "$work/a.ce" -f "$work/a.flt")
  read -r _ mpi < <(peak mpirun --allow-run-as-root --oversubscribe -np 3 "$build/cecalc-mpi" \
    -i "$work/t60k.tsv" -t 5 -o "$work/b.ce" -f "$work/b.flt")
  same=$(cmp -s "$work/a.ce" "$work/b.ce" && cmp -s "$work/a.flt" "$work/b.flt" && echo "same bytes" || echo "BYTES DIFFER")
  echo "cecalc-mpi-speed: 60,000 x 64, cecalc -t 15 $one s, cecalc-mpi -np 3 -t 5 $mpi s:" \
    "$(awk -v a="$one" -v b="$mpi" 'BEGIN {r = a / b; printf "%.2f x the speed (%s)", r, (r >= 0.8 ? "met" : "MISSED")}'), $same"
  rm -f "$work"/t60k.tsv "$work"/a.* "$work"/b.*
else
  echo "cecalc-mpi-speed: cecalc-mpi is not built (no MPI): skipped"
fi

"$gen" 20000 500 0.05 7 > "$work/t20k.tsv"
read -r whole _ < <(peak "$build/cecalc" -i "$work/t20k.tsv" -t "$cores" -s 0.95 \
  -o "$work/o.ce" -f "$work/o.flt")
# the records: per gene its values (4 bytes each) and flags (1 byte each),
# the record itself (48 bytes) and its id and name (about 20 bytes)
records=$(( 20000 * (500 * 5 + 68) / 1024 ))
file=$(( $(stat -c %s "$work/t20k.tsv") / 1024 ))
echo "cecalc-peak-records: 20,000 x 500 -s 0.95: peak $whole KiB; records $records KiB, table file $file KiB:" \
  "$(awk -v w="$whole" -v l="$records" 'BEGIN {r = w / l; printf "%.3f x the records (%s)", r, (r <= 1.10 ? "met" : "MISSED")}')"
