#!/usr/bin/env bash
# Two runs on one result name: the first, waiting for its input on a FIFO,
# holds its result names; a second run naming either of them stops at once,
# before reading, with the first one's process id (status 255, nothing
# written); a run on other names goes on. Once the first completes its
# results are its own and no lock file is left. A run killed while it holds
# its names stops nobody.
#
#   locked_name.sh CECALC MICALC TABLE

set -u
export LC_ALL=C
case $1 in /*) cecalc=$1 ;; *) cecalc=$PWD/$1 ;; esac
case $2 in /*) micalc=$2 ;; *) micalc=$PWD/$2 ;; esac
case $3 in /*) table=$3 ;; *) table=$PWD/$3 ;; esac
work=$(mktemp -d "${TMPDIR:-/tmp}/vantor_locked.XXXXXX") || exit 1
holder=
cleanup() {
  [ -n "$holder" ] && kill -9 "$holder" 2> /dev/null
  rm -rf "$work"
}
trap cleanup EXIT
cd "$work" || exit 1

failed=0
fail() {
  echo "FAIL: $*"
  failed=1
}

# a run that holds x.ce and x.flt while it waits for its input
start_holder() {
  rm -f input && mkfifo input
  "$cecalc" -i input -o x.ce -f x.flt -s 0.8 > holder.out 2> holder.err &
  holder=$!
  # its names are taken before it reads (opening the FIFO blocks until a
  # writer comes): wait until it holds both lock files open. A lock file
  # left by a killed run proves nothing, so look at the holder's own files.
  for _ in $(seq 200); do
    fds=$(ls -l "/proc/$holder/fd" 2> /dev/null)
    case $fds in *'/.x.ce.lock'*'/.x.flt.lock'* | *'/.x.flt.lock'*'/.x.ce.lock'*) break ;; esac
    sleep 0.05
  done
}

start_holder
for args in "-o x.ce -f y.flt" "-o y.ce -f x.flt" "-o ./x.ce -f y.flt"; do
  # shellcheck disable=SC2086
  "$cecalc" -i "$table" $args > second.out 2> second.err
  status=$?
  [ "$status" = 255 ] || fail "$args: status $status beside a running run"
  grep -q "(process $holder)" second.err || fail "$args: no process id: $(cat second.err)"
  [ "$(wc -l < second.err)" -le 2 ] || fail "$args: more than two lines: $(cat second.err)"
  [ -e y.ce ] || [ -e y.flt ] && fail "$args: a result was written"
  grep -q -F '[please, wait...]' second.out && grep -q '^"ID1"' second.out &&
    fail "$args: results on standard output"
  rm -f y.ce y.flt
done
# other names are free
"$cecalc" -i "$table" -o y.ce -f y.flt -s 0.8 > /dev/null 2>&1 || fail "other names: refused"
[ -s y.ce ] && [ -s y.flt ] || fail "other names: no results"

# the holder completes with its own results, and leaves no lock behind
cat "$table" > input
wait "$holder"
status=$?
holder=
[ "$status" = 0 ] || fail "the first run ended with $status: $(cat holder.err)"
cmp -s x.ce y.ce || fail "the first run's links differ"
cmp -s x.flt y.flt || fail "the first run's filtered table differs"
left=$(ls -A | grep -v -x -E 'input|holder\.(out|err)|second\.(out|err)|[xy]\.(ce|flt)')
[ -z "$left" ] || fail "files left after the runs: $left"

# a holder killed with SIGKILL stops nobody
start_holder
kill -9 "$holder"
wait "$holder" 2> /dev/null
holder=
"$cecalc" -i "$table" -o x.ce -f x.flt -s 0.8 > /dev/null 2> after.err || fail "after a killed run: refused: $(cat after.err)"
cmp -s x.ce y.ce || fail "after a killed run: other links"
# micalc takes its name the same way
start_holder
"$micalc" -i "$table" -o x.ce > mi.out 2> mi.err
[ "$?" = 255 ] || fail "micalc beside a running run: not refused"
grep -q "(process $holder)" mi.err || fail "micalc: no process id: $(cat mi.err)"
kill -9 "$holder"; wait "$holder" 2> /dev/null; holder=

[ "$failed" = 0 ] && echo "PASS"
exit "$failed"
