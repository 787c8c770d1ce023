#!/usr/bin/env bash
# micalc's whole run at all cores against dd writing the same number of
# bytes into the same folder, in one run of this script (target mi-vs-dd):
# the 956 MB file of a generated 12,625 x 128 table, written fresh (the old
# file removed and a sync first), so that both land in the page cache; the
# best of five of each (RUNS), taken in turns, and the median beside it.
# With BASE_BUILD_DIR (a build of an earlier tree), its all-core run in the
# same turns, and the one-thread run of both builds, also in turns (target
# mi-one-thread: no slower than the earlier build).
# usage: bench/mi_disk_speed.sh BUILD_DIR [BASE_BUILD_DIR] [DIR]
set -euo pipefail
build=${1:-build-bench}
base=${2:-}
dir=${3:-${TMPDIR:-/tmp}}
cores=$(nproc)
runs=${RUNS:-5}
work=$(mktemp -d "$dir/vantor_mi_disk.XXXXXX")
trap 'rm -rf "$work"' EXIT

n=12625
bytes=$((6 * n * n))
"$build/bench/gen_table" "$n" 128 0 1 > "$work/table.tsv"

# seconds COMMAND...: the wall time of one run, its output file removed and
# the disk synced first
seconds() {
  rm -f "$work/out.mi" "$work/x"
  sync
  local t
  t=$( { TIMEFORMAT=%R; time "$@" > /dev/null 2>&1; } 2>&1 )
  echo "$t"
}
# stats TIMES...: "best median"
stats() { printf '%s\n' "$@" | sort -n | awk '{v[NR] = $1} END {print v[1], v[int((NR + 1) / 2)]}'; }

verdict() {  # what value target at-least|at-most
  awk -v w="$1" -v v="$2" -v t="$3" -v d="$4" 'BEGIN {
    met = (d == "at-least") ? v >= t : v <= t
    printf "%-58s %8.3f (target %s %.2f) %s\n", w, v, (d == "at-least") ? ">=" : "<=", t, met ? "met" : "MISSED" }'
}
ratio() { awk -v a="$1" -v b="$2" 'BEGIN {print a / b}'; }

dd_times=() mi_times=() old_times=()
for _ in $(seq "$runs"); do
  dd_times+=("$(seconds dd if=/dev/zero of="$work/x" bs=1M count="$bytes" iflag=count_bytes)")
  mi_times+=("$(seconds "$build/micalc" -i "$work/table.tsv" -t "$cores" -o "$work/out.mi")")
  [ -z "$base" ] ||
    old_times+=("$(seconds "$base/micalc" -i "$work/table.tsv" -t "$cores" -o "$work/out.mi")")
done
read -r dd_best dd_median <<< "$(stats "${dd_times[@]}")"
read -r mi_best mi_median <<< "$(stats "${mi_times[@]}")"
echo "dd of $bytes bytes: best $dd_best s, median $dd_median s; micalc -t $cores: best $mi_best s, median $mi_median s ($runs runs each)"
if [ -n "$base" ]; then
  read -r old_best old_median <<< "$(stats "${old_times[@]}")"
  echo "the earlier build, micalc -t $cores: best $old_best s, median $old_median s ($(ratio "$old_best" "$dd_best") x dd)"
fi
verdict "mi-vs-dd: micalc -t $cores / dd, same bytes, best of $runs" "$(ratio "$mi_best" "$dd_best")" 1.2 at-most

if [ -n "$base" ]; then
  new_times=() old_times=()
  for _ in $(seq "$runs"); do
    old_times+=("$(seconds "$base/micalc" -i "$work/table.tsv" -t 1 -o "$work/out.mi")")
    new_times+=("$(seconds "$build/micalc" -i "$work/table.tsv" -t 1 -o "$work/out.mi")")
  done
  read -r new_best new_median <<< "$(stats "${new_times[@]}")"
  read -r old_best old_median <<< "$(stats "${old_times[@]}")"
  echo "micalc -t 1: best $new_best s, median $new_median s; the earlier build: best $old_best s, median $old_median s"
  verdict "mi-one-thread: micalc -t 1 / the earlier build's, best of $runs" "$(ratio "$new_best" "$old_best")" 1.0 at-most
fi
