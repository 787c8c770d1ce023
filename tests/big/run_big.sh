#!/usr/bin/env bash
# The big-table tests: generates a table, runs the real binary on it and
# checks what it wrote.
#   run_big.sh --work DIR BIG_TABLE BIG_CHECK MICALC CECALC CASE
# CASE is one of
#   cecalc  40,000 genes x 8 samples: status 0, then big_check ce
#   micalc   6,000 genes x 8 samples: status 0, then big_check mi
#   memory  30,000 genes x 8 samples under "ulimit -v 600000" (the matrix
#           alone is 900 MB): micalc ends with status 255 and the line
#           "ERROR: not enough memory to process <table>", nothing on standard
#           error and no result file; cecalc, which keeps no matrix, writes
#           both files. Then both programs on /dev/zero (a table that never
#           ends) under the same limit: status 255 and the same line.
# A passing case removes its files; a failing one keeps them in DIR/CASE.
set -u

if [ "$#" -ne 7 ] || [ "$1" != "--work" ]; then
  echo "usage: run_big.sh --work DIR BIG_TABLE BIG_CHECK MICALC CECALC CASE" >&2
  exit 2
fi
work=$2 case=$7
table_tool=$(readlink -f "$3") check_tool=$(readlink -f "$4")
micalc=$(readlink -f "$5") cecalc=$(readlink -f "$6")
dir=$work/$case
rm -rf "$dir"
mkdir -p "$dir" || exit 1

failed=0
fail() {
  echo "FAIL: $*"
  failed=1
}

# Runs a binary with its standard streams in DIR/NAME.out and DIR/NAME.err;
# sets `status` and `seconds`.
run() {
  local name=$1
  shift
  local start=$(date +%s%N)
  "$@" >"$dir/$name.out" 2>"$dir/$name.err"
  status=$?
  local ms=$((($(date +%s%N) - start) / 1000000))
  seconds=$((ms / 1000)).$(printf %03d $((ms % 1000)))
}

expect_clean_run() {
  local name=$1
  [ "$status" -eq 0 ] || fail "$name ended with status $status"
  [ -s "$dir/$name.err" ] && fail "$name wrote to standard error: $(head -c 300 "$dir/$name.err")"
  grep -q "ERROR" "$dir/$name.out" && fail "$name reported: $(grep ERROR "$dir/$name.out")"
  echo "$name: status $status in ${seconds}s"
}

threads=$(nproc 2>/dev/null || echo 2)
[ "$threads" -gt 8 ] && threads=8

case $case in
  cecalc)
    t=$dir/genes40000.tsv
    "$table_tool" "$t" 40000 8 6 || exit 1
    # power 2, threshold 0.9801: a link is |c| > 0.99
    run cecalc "$cecalc" -i "$t" -o "$t.ce" -f "$t.flt" -p 2 -s 0.9801 -t "$threads"
    expect_clean_run cecalc
    "$check_tool" ce "$t" 40000 "$t.ce" "$t.flt" 2 0.9801 50 40 || fail "big_check ce"
    ;;
  micalc)
    t=$dir/genes6000.tsv
    "$table_tool" "$t" 6000 8 7 || exit 1
    run micalc "$micalc" -i "$t" -o "$t.mi" -s 0.6
    expect_clean_run micalc
    "$check_tool" mi "$t" 6000 "$t.mi" 0.6 50 41 || fail "big_check mi"
    ;;
  memory)
    t=$dir/genes30000.tsv
    "$table_tool" "$t" 30000 8 8 || exit 1
    # expect_oom NAME INPUT BINARY: status 255, the one error line, nothing
    # on standard error, no result file, no core
    expect_oom() {
      local name=$1 input=$2 binary=$3
      rm -f "$dir"/core*
      run "$name" bash -c 'cd "$1" && ulimit -c unlimited 2>/dev/null; ulimit -v 600000 &&
        exec "$2" -i "$3" -o "$4.out" -f "$4.flt" -t 2' _ "$dir" "$binary" "$input" "$t"
      [ "$status" -eq 255 ] || fail "$name under ulimit -v: status $status, expected 255"
      last=$(tail -n 1 "$dir/$name.out")
      [ "$last" = "ERROR: not enough memory to process $input" ] ||
        fail "$name under ulimit -v: last line \"$last\""
      [ "$(grep -c ERROR "$dir/$name.out")" -eq 1 ] || fail "$name: not exactly one error line"
      [ -s "$dir/$name.err" ] && fail "$name wrote to standard error: $(head -c 300 "$dir/$name.err")"
      for f in "$t.out" "$t.flt"; do
        [ -e "$f" ] && fail "$name created $f"
      done
      ls "$dir" | grep -q core && fail "$name left a core file"
      echo "$name under ulimit -v 600000: status $status in ${seconds}s: $last"
    }
    expect_oom micalc "$t" "$micalc"
    expect_oom micalc_dev_zero /dev/zero "$micalc"
    expect_oom cecalc_dev_zero /dev/zero "$cecalc"
    run cecalc bash -c 'cd "$1" && ulimit -v 600000 &&
      exec "$2" -i "$3" -o "$3.out" -f "$3.flt" -t 2' _ "$dir" "$cecalc" "$t"
    [ "$status" -eq 0 ] || fail "cecalc under ulimit -v: status $status, expected 0"
    [ -s "$t.out" ] && [ -s "$t.flt" ] || fail "cecalc under ulimit -v: a result file is missing"
    echo "cecalc under ulimit -v 600000: status $status in ${seconds}s"
    ;;
  *)
    echo "unknown case $case" >&2
    exit 2
    ;;
esac

if [ "$failed" -ne 0 ]; then
  echo "files kept in $dir"
  exit 1
fi
rm -rf "$dir"
echo "PASS: $case"
