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
# - cecalc-850k: cecalc at all cores on a generated 850,000 x 100 table at
#   -s 0.95 (half the genes follow one shared profile, so links exist): time
#   and peak resident memory (targets: at most 3 minutes, and at most the
#   table's values plus the links plus 1 GB). SCALE_GENES=200000 runs a
#   smaller table instead, for machines without the time or the memory; the
#   line then gives the time extrapolated to 850,000 genes (pairs grow as n^2).
# - micalc-60k-scale: micalc writing the 3.6 x 10^9-cell file of a generated
#   60,000 x 64 table at -s 0.95 (21.6 GB; its matrix alone would be 3.6 GB):
#   time, write rate (the file's bytes over the whole run) and peak resident
#   memory (target: at most 1 GB). Where the work folder's disk has no room
#   for the file, it goes through a named pipe and is counted.
# - micalc-60k-2gb: the same run with its address space limited to 2 GB
#   (ulimit -v 2000000; target: it completes, the whole file written).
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
rm -f "$work"/t20k.tsv "$work"/o.*

genes=${SCALE_GENES:-850000}
"$gen" "$genes" 100 0 13 > "$work/tbig.tsv"
read -r kib secs < <(peak "$build/cecalc" -i "$work/tbig.tsv" -t "$cores" -s 0.95 \
  -o "$work/o.ce" -f "$work/o.flt")
links=$(( $(wc -l < "$work/o.ce") - 1 ))
# the values as floats, each link as kept (a column and a score: 5 bytes)
values_kib=$(( genes * 100 * 4 / 1024 ))
links_kib=$(( links * 5 / 1024 ))
echo "cecalc-850k: $genes x 100 -s 0.95 -t $cores: $secs s, $links links, peak $kib KiB" \
  "(values $values_kib KiB + links $links_kib KiB + 1 GB):" \
  "$(awk -v g="$genes" -v s="$secs" -v k="$kib" -v v="$values_kib" -v l="$links_kib" 'BEGIN {
     t = s * (850000 / g) ^ 2; m = k <= v + l + 1024 * 1024
     printf "%s%.0f s at 850,000 genes (%s), memory %s", (g == 850000 ? "" : "extrapolated "), t,
       (t <= 180 ? "met: at most 3 minutes" : "MISSED: over 3 minutes"),
       (m ? "met" : "MISSED")}')"
rm -f "$work"/tbig.tsv "$work"/o.*

"$gen" 60000 64 0 12 > "$work/t60k.tsv"
mi_bytes=$(( 6 * 60000 * 60000 ))
mi_space=file
[ "$(df -P -k "$work" | awk 'NR == 2 {print $4}')" -gt $(( mi_bytes / 1024 + 1024 * 1024 )) ] ||
  mi_space=pipe
mi_run() {  # mi_run VLIMIT_KIB|unlimited: "KIB SECONDS STATUS BYTES"
  local out=$work/o.mi counter= status=0 size
  rm -f "$out" "$work/count"
  if [ "$mi_space" = pipe ]; then
    mkfifo "$out"
    wc -c < "$out" > "$work/count" &
    counter=$!
  fi
  (ulimit -v "$1"; exec /usr/bin/time -f '%M %e' -o "$work/time" "$build/micalc" \
    -i "$work/t60k.tsv" -t "$cores" -s 0.95 -o "$out") > /dev/null 2>&1 || status=$?
  if [ -n "$counter" ]; then
    [ "$status" = 0 ] || : > "$out"  # a run that never opened the pipe
    wait "$counter"
    size=$(cat "$work/count")
  else
    size=$(stat -c %s "$out" 2>/dev/null || echo 0)
  fi
  rm -f "$out"
  echo "$(tail -n 1 "$work/time" | awk '{print $1, $2}') $status $size"
}
read -r kib secs status size < <(mi_run unlimited)
echo "micalc-60k-scale: 60,000 x 64 -s 0.95 -t $cores, to a $mi_space: $secs s, $size bytes" \
  "($(awk -v b="$size" -v s="$secs" 'BEGIN {printf "%.2f GB/s", b / s / 1e9}')), status $status," \
  "peak $kib KiB ($(awk -v k="$kib" -v b="$size" -v w="$mi_bytes" -v st="$status" \
  'BEGIN {print (st == 0 && b == w && k <= 1024 * 1024) ? "met: at most 1 GB" : "MISSED"}'))"
read -r kib secs status size < <(mi_run 2000000)
echo "micalc-60k-2gb: the same under ulimit -v 2000000: $secs s, $size bytes, status $status," \
  "peak $kib KiB ($( [ "$status" = 0 ] && [ "$size" = "$mi_bytes" ] && echo "met: completed" || echo "MISSED"))"
rm -f "$work/t60k.tsv"
