#!/usr/bin/env bash
# A micalc run killed with SIGKILL while it writes its matrix leaves no file
# under the result name (at most its temporary file beside it), and an
# earlier result under that name stays whole.
#
#   killed_run.sh MICALC
#
# The table is big enough (3,000 genes: a 54 MB matrix) that the run is
# caught while the temporary file fills. A run that ends before the kill has
# won the race: its result must then be the uninterrupted run's, byte for
# byte. The run is also killed as soon as the result name changes, so that a
# result written in place shows as cut.

set -u
here=$(cd "$(dirname "$0")" && pwd)
export LC_ALL=C
if [ $# -ne 1 ]; then
  echo "usage: killed_run.sh MICALC" >&2
  exit 2
fi
micalc=$1
case $micalc in /*) ;; */*) micalc=$PWD/$micalc ;; esac

work=$(mktemp -d "${TMPDIR:-/tmp}/vantor_killed_run.XXXXXX") || exit 1
pid=
cleanup() {
  if [ -n "$pid" ]; then kill -9 "$pid" 2>/dev/null; wait "$pid" 2>/dev/null; fi
  rm -rf "$work"
}
trap cleanup EXIT
cd "$work" || exit 1
shopt -s nullglob

fail() {
  echo "killed_run: $*" >&2
  exit 1
}

bash "$here/random_table.sh" 3000 20 7 > table.tsv || fail "cannot write the table"

"$micalc" -t 2 -i table.tsv -o reference.mi > /dev/null 2>&1 || fail "the uninterrupted run failed"
[ -s reference.mi ] || fail "the uninterrupted run wrote no matrix"
leftover=(*.incomplete-*)
[ ${#leftover[@]} -eq 0 ] || fail "the uninterrupted run left ${leftover[*]}"

# Runs micalc into $1 and kills it once its temporary file holds data, or
# once the result name changes under it.
run_and_kill() {
  local result=$1 deadline=$((SECONDS + 20)) before temporary=()
  before=$(stat -c '%i %s' "$result" 2>/dev/null)
  "$micalc" -t 2 -i table.tsv -o "$result" > /dev/null 2>&1 &
  pid=$!
  while kill -0 "$pid" 2>/dev/null; do
    temporary=("$result".incomplete-*)
    if [ ${#temporary[@]} -gt 0 ] && [ -s "${temporary[0]}" ]; then break; fi
    [ "$(stat -c '%i %s' "$result" 2>/dev/null)" = "$before" ] || break
    [ $SECONDS -lt $deadline ] || fail "no temporary file of $result appeared"
    sleep 0.005
  done
  kill -9 "$pid" 2>/dev/null
  wait "$pid" 2>/dev/null
  pid=
}

# Under the result name after the kill: the complete result of a run that
# won the race, or else what was there before: nothing, or the earlier
# result $2.
check() {
  local result=$1 earlier=${2:-}
  if [ -e "$result" ] && cmp -s "$result" reference.mi; then
    :
  elif [ -n "$earlier" ]; then
    cmp -s "$result" "$earlier" || fail "the earlier $result did not stay whole"
  elif [ -e "$result" ]; then
    fail "a killed run left $result ($(wc -c < "$result") bytes)"
  fi
  rm -f "$result".incomplete-*
}

run_and_kill fresh.mi
check fresh.mi

# an earlier complete result: the matrix of the table's first 100 genes
head -n 101 table.tsv > small.tsv
"$micalc" -i small.tsv -o earlier.mi > /dev/null 2>&1 || fail "the small run failed"
cp -p earlier.mi replaced.mi
run_and_kill replaced.mi
check replaced.mi earlier.mi

leftover=(*)
[ "${leftover[*]}" = "earlier.mi reference.mi replaced.mi small.tsv table.tsv" ] ||
  [ "${leftover[*]}" = "earlier.mi fresh.mi reference.mi replaced.mi small.tsv table.tsv" ] ||
  fail "unexpected files: ${leftover[*]}"
exit 0
