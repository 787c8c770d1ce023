#!/usr/bin/env bash
# The big-table tests: generates a table, runs the real binary on it and
# checks what it wrote.
#   run_big.sh --work DIR BIG_TABLE BIG_CHECK BIG_MEMORY MICALC CECALC CASE
# CASE is one of
#   cecalc  40,000 genes x 8 samples: status 0, then big_check ce
#   micalc   6,000 genes x 8 samples: status 0, then big_check mi
#   memory  under "ulimit -v 600000": micalc at -s -1 on 60,000 genes x 8
#           samples (every cell mirrored: half a 3.6 GB matrix waits for its
#           file rows, at least 900 MB at once) ends with status 255 and the
#           line "ERROR: not enough memory to process <table>", nothing on
#           standard error and no result file; cecalc, which keeps no matrix,
#           writes both files of 30,000 genes x 8 samples. Then both
#           programs, under the same limit, on inputs that cannot fit, with
#           the same ending: /dev/zero (a table that
#           never ends) and 1 GiB of zeros in a 1 MB gzip file, each read no
#           further than half of what the process could have (its peak
#           resident size below 330,000 KiB: half the limit and the program);
#           and a 90 KB gzip table of ten million short lines, 60 MB of text
#           for 1.8 GB of records, refused before any record is made (the
#           peak below 150,000 KiB). And cecalc at threshold 0, whose links
#           (nearly every pair) outgrow the limit on the pool's workers.
# A passing case removes its files; a failing one keeps them in DIR/CASE.
set -u

if [ "$#" -ne 8 ] || [ "$1" != "--work" ]; then
  echo "usage: run_big.sh --work DIR BIG_TABLE BIG_CHECK BIG_MEMORY MICALC CECALC CASE" >&2
  exit 2
fi
work=$2 case=$8
table_tool=$(readlink -f "$3") check_tool=$(readlink -f "$4") memory_tool=$(readlink -f "$5")
micalc=$(readlink -f "$6") cecalc=$(readlink -f "$7")
dir=$work/$case
rm -rf "$dir"
mkdir -p "$dir" || exit 1

failed=0
fail() {
  echo "FAIL: $*"
  failed=1
}

# The generated tables hold odd fields on purpose ("abc", "-nan", short
# lines): the reader's notes on them, a completed run's closing line and the
# warning of micalc's -s -1 are all a run may say on standard error.
unexpected_stderr() {
  grep -v -E -e '^(micalc|cecalc): [0-9]+ (values?|data lines?|ids?) (is|are|has|have|appears?) ' \
    -e '^(micalc|cecalc): .* -> .*[( ][0-9]+\.[0-9]{2} s\)$' \
    -e "^(micalc|cecalc): threshold '-1' is below 0: " "$1"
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
  unexpected_stderr "$dir/$name.err" > /dev/null &&
    fail "$name wrote to standard error: $(unexpected_stderr "$dir/$name.err" | head -c 300)"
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
    "$memory_tool" zeros "$dir/zeros.gz" 1024 || exit 1
    "$memory_tool" lines "$dir/lines.gz" 10 || exit 1
    # expect_oom NAME INPUT BINARY [PEAK_KB [OPTIONS]]: status 255, the one
    # error line, nothing on standard error, no result file, no core, and a
    # peak resident size below PEAK_KB
    expect_oom() {
      local name=$1 input=$2 binary=$3 most=${4:-} options=${5:-}
      rm -f "$dir"/core* "$dir/$name.peak"
      run "$name" bash -c 'cd "$1" && ulimit -c unlimited 2>/dev/null; ulimit -v 600000 &&
        exec "$2" peak "$3.peak" "$4" -i "$5" -o "$6.out" -f "$6.flt" -t 2 $7' _ \
        "$dir" "$memory_tool" "$dir/$name" "$binary" "$input" "$t" "$options"
      local peak=$(cat "$dir/$name.peak" 2>/dev/null)
      [ -n "$peak" ] || fail "$name: no peak resident size"
      [ -n "$most" ] && [ -n "$peak" ] && [ "$peak" -ge "$most" ] &&
        fail "$name under ulimit -v: peak resident size $peak KiB, expected below $most KiB"
      [ "$status" -eq 255 ] || fail "$name under ulimit -v: status $status, expected 255"
      last=$(tail -n 1 "$dir/$name.out")
      [ "$last" = "ERROR: not enough memory to process $input" ] ||
        fail "$name under ulimit -v: last line \"$last\""
      [ "$(grep -c ERROR "$dir/$name.out")" -eq 1 ] || fail "$name: not exactly one error line"
      unexpected_stderr "$dir/$name.err" > /dev/null &&
        fail "$name wrote to standard error: $(unexpected_stderr "$dir/$name.err" | head -c 300)"
      for f in "$t.out" "$t.flt"; do
        [ -e "$f" ] && fail "$name created $f"
      done
      ls "$dir" | grep -q core && fail "$name left a core file"
      echo "$name under ulimit -v 600000: status $status in ${seconds}s, peak ${peak:-?} KiB: $last"
    }
    "$table_tool" "$dir/genes60000.tsv" 60000 8 8 || exit 1
    expect_oom micalc "$dir/genes60000.tsv" "$micalc" "" "-s -1"
    for program in micalc cecalc; do
      binary=$micalc
      [ "$program" = cecalc ] && binary=$cecalc
      expect_oom ${program}_dev_zero /dev/zero "$binary" 330000
      expect_oom ${program}_zeros_gz "$dir/zeros.gz" "$binary" 330000
      expect_oom ${program}_lines_gz "$dir/lines.gz" "$binary" 150000
    done
    # links beyond the memory, found on the pool's workers: at threshold 0
    # nearly every pair of the 30,000 genes links, about 500 MB of links
    expect_oom cecalc_links "$t" "$cecalc" "" "-s 0 -t 4"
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
