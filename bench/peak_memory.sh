#!/usr/bin/env bash
# peak-memory: peak resident memory of both programs on a generated
# 20,000 x 500 table, against the n-by-n matrix (target: at most the matrix
# plus 25%).
# usage: bench/peak_memory.sh BUILD_DIR [GENES SAMPLES]
set -euo pipefail
build=${1:-build-bench}
genes=${2:-20000}
samples=${3:-500}
work=$(mktemp -d "${TMPDIR:-/tmp}/vantor_peak.XXXXXX")
trap 'rm -rf "$work"' EXIT

"$build/bench/gen_table" "$genes" "$samples" 0.05 7 > "$work/table.tsv"
matrix_kib=$(( genes * genes / 1024 ))
for program in cecalc micalc; do
  /usr/bin/time -v "$build/$program" -i "$work/table.tsv" -t "$(nproc)" \
    -o "$work/out" -f "$work/out.flt" > /dev/null 2> "$work/time.txt"
  peak=$(awk -F': ' '/Maximum resident set size/ {print $2}' "$work/time.txt")
  wall=$(awk -F': ' '/Elapsed \(wall clock\)/ {print $2}' "$work/time.txt")
  ratio=$(awk -v p="$peak" -v m="$matrix_kib" 'BEGIN {printf "%.3f", p / m}')
  verdict=$(awk -v r="$ratio" 'BEGIN {print (r <= 1.25) ? "met" : "MISSED"}')
  printf 'peak-memory: %s, %s x %s: %s KiB = %s x the matrix (target 1.25) %s, wall %s\n' \
    "$program" "$genes" "$samples" "$peak" "$ratio" "$verdict" "$wall"
done
