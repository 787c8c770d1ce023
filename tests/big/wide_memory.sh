#!/usr/bin/env bash
# Wide tables in little memory: cecalc and micalc on 1 gene x 1,000,000
# samples, cecalc on 2 x 1,000,000 (its one pair linked, so that both genes'
# lines of a million values are written) and on 10 x 100,000 (its links
# checked against the literal computation), each under a peak resident size
# of 40 MiB plus 60 bytes a value (the table, its column names, the file's
# text while it is read). A layout padded to a whole micro tile of lanes, or
# one allocation per column name, is several times that.
#   wide_memory.sh DIR BIG_TABLE BIG_CHECK BIG_MEMORY MICALC CECALC
# A passing run removes DIR; a failing one keeps it.
set -u

if [ "$#" -ne 6 ]; then
  echo "usage: wide_memory.sh DIR BIG_TABLE BIG_CHECK BIG_MEMORY MICALC CECALC" >&2
  exit 2
fi
dir=$1
table_tool=$(readlink -f "$2") check_tool=$(readlink -f "$3") memory_tool=$(readlink -f "$4")
micalc=$(readlink -f "$5") cecalc=$(readlink -f "$6")
rm -rf "$dir"
mkdir -p "$dir" || exit 1

failed=0
fail() {
  echo "FAIL: $*"
  failed=1
}

# measure NAME GENES SAMPLES TABLE BINARY [OPTIONS...]: status 0, and the
# peak below the bound for GENES x SAMPLES values
measure() {
  local name=$1 genes=$2 samples=$3 table=$4 binary=$5
  shift 5
  local most=$((40 * 1024 + 60 * genes * samples / 1024))
  "$memory_tool" peak "$dir/$name.peak" "$binary" -i "$table" -o "$dir/$name.out" \
    -f "$dir/$name.flt" -t 4 "$@" >"$dir/$name.stdout" 2>"$dir/$name.err"
  local status=$?
  local peak=$(cat "$dir/$name.peak" 2>/dev/null)
  [ "$status" -eq 0 ] || fail "$name ended with status $status: $(head -c 300 "$dir/$name.stdout")"
  if [ -z "$peak" ]; then
    fail "$name: no peak resident size"
  elif [ "$peak" -ge "$most" ]; then
    fail "$name: peak resident size $peak KiB, expected below $most KiB"
  fi
  echo "$name: status $status, peak ${peak:-?} KiB (bound $most KiB)"
}

"$table_tool" "$dir/wide1.tsv" 1 1000000 11 || exit 1
"$table_tool" "$dir/wide2.tsv" 2 1000000 12 || exit 1
"$table_tool" "$dir/wide10.tsv" 10 100000 13 || exit 1
measure cecalc_1x1000000 1 1000000 "$dir/wide1.tsv" "$cecalc"
measure micalc_1x1000000 1 1000000 "$dir/wide1.tsv" "$micalc"
measure cecalc_2x1000000 2 1000000 "$dir/wide2.tsv" "$cecalc" -p 1 -s 0
[ "$(wc -l < "$dir/cecalc_2x1000000.flt")" -eq 3 ] ||
  fail "cecalc on 2 x 1,000,000: the filtered table does not hold both genes"
# a threshold that some of the 45 pairs pass and some do not (the check
# wants linked and unlinked genes)
measure cecalc_10x100000 10 100000 "$dir/wide10.tsv" "$cecalc" -p 1 -s 0.005
"$check_tool" ce "$dir/wide10.tsv" 10 "$dir/cecalc_10x100000.out" "$dir/cecalc_10x100000.flt" \
  1 0.005 10 43 >"$dir/check10.txt" ||
  fail "big_check ce on 10 x 100,000: $(tail -n 3 "$dir/check10.txt")"

[ "$failed" -eq 0 ] && rm -rf "$dir"
exit "$failed"
