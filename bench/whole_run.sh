#!/usr/bin/env bash
# The steps (step_times) on a generated 12,625 x 128 table and its gzip
# copy, then whole runs of both programs on generated tables with no missing
# value, all cores against one thread, each the best of three (the machine
# is noisy), with the targets (cecalc-speedup-12625, cecalc-run-vs-step,
# cecalc-vs-literal-12625 (the literal row loop timed by step_times),
# cecalc-speedup-22283, micalc-speedup); last, each program's peak memory
# on 12,625 x 128, for reference.
# usage: bench/whole_run.sh BUILD_DIR
set -euo pipefail
build=${1:-build-bench}
cores=$(nproc)
work=$(mktemp -d "${TMPDIR:-/tmp}/vantor_whole.XXXXXX")
trap 'rm -rf "$work"' EXIT

"$build/bench/gen_table" 12625 128 0 1 > "$work/t12625.tsv"
"$build/bench/gen_table" 22283 57 0 2 > "$work/t22283.tsv"
gzip -c "$work/t12625.tsv" > "$work/t12625.tsv.gz"

# best wall time of three runs of a command, in seconds
best() {
  local best= t
  for _ in 1 2 3; do
    rm -f "$work"/out*
    t=$( { TIMEFORMAT=%R; time "$@" > /dev/null 2>&1; } 2>&1 )
    if [ -z "$best" ] || awk -v a="$t" -v b="$best" 'BEGIN {exit !(a < b)}'; then best=$t; fi
  done
  echo "$best"
}

verdict() {  # what value target at-least|at-most
  awk -v w="$1" -v v="$2" -v t="$3" -v d="$4" 'BEGIN {
    met = (d == "at-least") ? v >= t : v <= t
    printf "%-58s %8.2f (target %s %.2f) %s\n", w, v, (d == "at-least") ? ">=" : "<=", t, met ? "met" : "MISSED" }'
}

ce() { "$build/cecalc" -i "$1" -t "$2" -o "$work/out.ce" -f "$work/out.flt"; }
mi() { "$build/micalc" -i "$1" -t "$2" -o "$work/out.mi"; }

steps=$("$build/bench/step_times" "$work/t12625.tsv" "$work/t12625.tsv.gz")
echo "$steps" | grep -v -e '^step-seconds' -e '^literal-seconds'
step=$(echo "$steps" | awk '/^step-seconds/ {print $2}')
literal=$(echo "$steps" | awk '/^literal-seconds/ {print $2}')

for genes in 12625 22283; do
  table=t$genes
  all=$(best ce "$work/$table.tsv" "$cores")
  one=$(best ce "$work/$table.tsv" 1)
  echo "cecalc $table: $cores threads $all s, 1 thread $one s"
  verdict "cecalc-speedup-$genes: 1 thread / $cores threads" "$(awk -v a="$one" -v b="$all" 'BEGIN {print a / b}')" 8 at-least
  if [ "$genes" = 12625 ]; then
    verdict "cecalc-run-vs-step: whole run / correlation step, $cores threads" "$(awk -v a="$all" -v b="$step" 'BEGIN {print a / b}')" 1.5 at-most
    verdict "cecalc-vs-literal-12625: literal row loop / cecalc -t 1 run" "$(awk -v a="$literal" -v b="$one" 'BEGIN {print a / b}')" 30 at-least
  fi
done

all=$(best mi "$work/t12625.tsv" "$cores")
one=$(best mi "$work/t12625.tsv" 1)
echo "micalc t12625 (writes $(( 6 * 12625 * 12625 )) bytes): $cores threads $all s, 1 thread $one s"
verdict "micalc-speedup: t12625, 1 thread / $cores threads" "$(awk -v a="$one" -v b="$all" 'BEGIN {print a / b}')" 10 at-least

for program in cecalc micalc; do
  /usr/bin/time -f '%M' -o "$work/peak" "$build/$program" -i "$work/t12625.tsv" -t "$cores" \
    -o "$work/out" -f "$work/out.flt" > /dev/null
  echo "$program t12625 peak memory: $(cat "$work/peak") KiB (matrix $(( 12625 * 12625 / 1024 )) KiB, table file $(( $(stat -c %s "$work/t12625.tsv") / 1024 )) KiB)"
done
