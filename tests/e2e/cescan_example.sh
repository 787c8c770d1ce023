#!/usr/bin/env bash
# cescan on the bundled example: standard output, standard error (its
# closing line's time as @TIME@), the fit and links tables and the picture,
# byte for byte against expected/cescan_example/, and the links table's
# power-1 rows against the line counts of cecalc's files there.
#
#   cescan_example.sh CESCAN CECALC EXAMPLE EXPECTED_DIR [README_PICTURE]
#
# README_PICTURE, the picture the README shows, must be the same bytes.

set -u
export LC_ALL=C
abs() { case $1 in ''|/*) echo "$1" ;; *) echo "$PWD/$1" ;; esac; }
cescan=$(abs "$1") cecalc=$(abs "$2") example=$(abs "$3") expected=$(abs "$4")
picture=$(abs "${5:-}")
work=$(mktemp -d "${TMPDIR:-/tmp}/vantor_cescan_example.XXXXXX") || exit 1
trap 'rm -rf "$work"' EXIT
cd "$work" || exit 1
failed=0
fail() { echo "FAIL: $*"; failed=1; }

cp "$example" expression.tsv
"$cescan" -i expression.tsv --plot=expression.svg > stdout 2> stderr
status=$?
[ "$status" = 0 ] || fail "status $status"
sed -i -E 's/\([0-9]+\.[0-9]+ s\)$/(@TIME@)/' stderr
for f in stdout stderr expression.tsv.fit expression.tsv.cuts expression.svg; do
  cmp -s "$f" "$expected/$f" || { fail "$f differs"; diff "$expected/$f" "$f" | head -5; }
done

[ -z "$picture" ] || cmp -s expression.svg "$picture" || fail "the README's picture is not this run's"

# the power-1 rows: as many links and linked genes as cecalc writes there
while IFS=$'\t' read -r power threshold cut links genes; do
  [ "$power" = 1 ] || continue
  "$cecalc" -i expression.tsv -s "$threshold" -o x.ce -f x.flt > /dev/null 2>&1 || fail "cecalc -s $threshold"
  [ "$(($(wc -l < x.ce) - 1))" = "$links" ] || fail "-s $threshold: links $links"
  [ "$(($(wc -l < x.flt) - 1))" = "$genes" ] || fail "-s $threshold: genes $genes"
done < <(tail -n +2 expression.tsv.cuts)

[ "$failed" = 0 ] && echo PASS
exit "$failed"
