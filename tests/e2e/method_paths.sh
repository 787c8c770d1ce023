#!/usr/bin/env bash
# cecalc's correlation methods on every path: -m spearman and -m bicor (at
# the default share of outliers and at 0.1) on a generated table with
# missing values, ties, outlying samples and constant genes give the same
# .ce and .flt bytes at 1, 7 and 64 threads and, where given, from
# cecalc-mpi at 1 to 4 ranks; each method's files differ from Pearson's,
# whose -m pearson run is the run without -m. An unknown method is refused
# before the table is read: one line, status 255, no result file.
#
#   method_paths.sh CECALC [MPIRUN CECALC_MPI]

set -u
here=$(cd "$(dirname "$0")" && pwd)
export LC_ALL=C
abs() { case $1 in ''|/*) echo "$1" ;; *) echo "$PWD/$1" ;; esac; }
cecalc=$(abs "$1")
mpirun=${2:-}
cecalc_mpi=$(abs "${3:-}")
work=$(mktemp -d "${TMPDIR:-/tmp}/vantor_method_paths.XXXXXX") || exit 1
trap 'rm -rf "$work"' EXIT
cd "$work" || exit 1

failed=0
fail() {
  echo "FAIL: $*"
  failed=1
}

# 150 genes of 24 samples: a tenth of the values missing, values of one
# decimal in 0 .. 5 (many ties), every seventh gene with four far outliers,
# genes 30 and 31 constant
awk 'BEGIN {
  srand(28)
  printf "ID\tName"
  for (j = 1; j <= 24; j++) printf "\tS%d", j
  printf "\n"
  for (i = 1; i <= 150; i++) {
    printf "G%d\tg%d", i, i
    base = rand() * 5
    for (j = 1; j <= 24; j++) {
      if (rand() < 0.1) { printf "\tNA"; continue }
      v = (i == 30 || i == 31) ? 2 : base + j * (i % 3 - 1) * 0.2 + rand() * 2
      if (i % 7 == 0 && (j == 2 || j == 5 || j == 11 || j == 17)) v = 80 + j
      printf "\t%.1f", v
    }
    printf "\n"
  }
}' > table.tsv

# run NAME ARGS...: cecalc (or the command in $runner) on table.tsv into NAME.ce
# and NAME.flt; its standard output in NAME.out, standard error in NAME.err
runner=()
run() {
  local name=$1
  shift
  "${runner[@]}" "$cecalc" -i table.tsv -o "$name.ce" -f "$name.flt" "$@" \
    > "$name.out" 2> "$name.err"
  local status=$?
  [ "$status" = 0 ] || fail "$name: status $status: $(cat "$name.err")"
}

same() {  # same REFERENCE NAME: the result files of two runs, byte for byte
  cmp -s "$1.ce" "$2.ce" || fail "$2.ce differs from $1.ce"
  cmp -s "$1.flt" "$2.flt" || fail "$2.flt differs from $1.flt"
}

run pearson -s 0.3 -t 7
run pearson_named -s 0.3 -t 7 -m pearson
same pearson pearson_named
sed 's/pearson_named/pearson/' pearson_named.out | cmp -s pearson.out - ||
  fail "-m pearson changes the settings block"

methods=("spearman:-m spearman" "bicor:-m bicor" "bicor_p10:-m bicor --maxpoutliers=0.1")
for entry in "${methods[@]}"; do
  name=${entry%%:*}
  read -r -a options <<< "${entry#*:}"
  for threads in 1 7 64; do
    run "${name}_t$threads" -s 0.3 -t "$threads" "${options[@]}"
    [ "$threads" = 1 ] || same "${name}_t1" "${name}_t$threads"
  done
  method=${options[1]}
  grep -q "^ *correlation method: $method\$" "${name}_t1.out" ||
    fail "$name: the settings block does not name $method"
  [ "$(sed -n '2p' "${name}_t1.ce")" != "" ] || fail "$name: no link at all: a weak test"
  cmp -s pearson.ce "${name}_t1.ce" && fail "$name: the links are Pearson's"
  if [ -n "$mpirun" ]; then
    for np in 1 2 3 4; do
      runner=(bash "$here/mpi_run.sh" "$mpirun" "$np")
      cecalc_saved=$cecalc
      cecalc=$cecalc_mpi
      run "${name}_np$np" -s 0.3 -t 3 "${options[@]}"
      cecalc=$cecalc_saved
      runner=()
      same "${name}_t1" "${name}_np$np"
    done
  fi
done
grep -q '^ *maxpoutliers: 0.1$' bicor_p10_t1.out || fail "the settings block misses maxpoutliers"
cmp -s bicor_t1.ce bicor_p10_t1.ce && echo "note: --maxpoutliers=0.1 changed no cell here"

# refused before the table is read
check_refusal() {  # PROGRAM...: the unknown method's lines and status
  rm -f refused.ce refused.flt
  "$@" -i table.tsv -o refused.ce -f refused.flt -m kendall > refused.out 2> refused.err
  local status=$?
  [ "$status" = 255 ] || fail "$*: an unknown method gives status $status"
  local expected
  expected=$(printf '%s\n' "cecalc: method 'kendall' is not one of pearson, spearman, bicor" \
                           "cecalc: nothing was run (see cecalc -h)")
  [ "$(cat refused.err)" = "$expected" ] || fail "$*: unknown method: $(cat refused.err)"
  [ ! -e refused.ce ] && [ ! -e refused.flt ] || fail "$*: a refused run left a result file"
}
check_refusal "$cecalc"
[ -z "$mpirun" ] || check_refusal bash "$here/mpi_run.sh" "$mpirun" 2 "$cecalc_mpi"

[ "$failed" = 0 ] && echo "method paths: every path gives the same bytes"
exit "$failed"
