#!/usr/bin/env bash
# micalc's plain file, written at offsets by every thread, against the same
# matrix written in order (through a named pipe, and to standard output
# redirected to a file): the same bytes at 1, 2, 7 and 64 threads. Then
# SIGTERM and SIGHUP while the threads write: the signal's status, one line
# on standard error, no temporary file, and the result name absent or
# holding the earlier result it held before.
#
#   mi_parallel_write.sh MICALC

set -u
here=$(cd "$(dirname "$0")" && pwd)
export LC_ALL=C
case $1 in /*) micalc=$1 ;; *) micalc=$PWD/$1 ;; esac
work=$(mktemp -d "${TMPDIR:-/tmp}/vantor_mi_parallel.XXXXXX") || exit 1
pid=
cleanup() {
  if [ -n "$pid" ]; then
    kill -CONT "$pid" 2>/dev/null
    kill -9 "$pid" 2>/dev/null
    wait "$pid" 2>/dev/null
  fi
  rm -rf "$work"
}
trap cleanup EXIT
cd "$work" || exit 1
shopt -s nullglob
deadline=$((SECONDS + 100))

failed=0
fail() {
  echo "FAIL: $*"
  failed=1
}

# 2,000 genes: a file of 24 MB, many units of the default window
bash "$here/random_table.sh" 2000 20 7 > table.tsv || exit 1
bytes=$((6 * 2000 * 2000))

# the ordered writer's bytes: a named pipe, and standard output
mkfifo pipe
cat pipe > piped.mi &
reader=$!
"$micalc" -i table.tsv -t 7 -o pipe > /dev/null 2>&1 || fail "micalc into the pipe failed"
wait "$reader"
[ "$(stat -c %s piped.mi)" = "$bytes" ] || fail "the pipe took $(stat -c %s piped.mi) bytes"
"$micalc" -i table.tsv -t 7 -o /dev/stdout 2> /dev/null | tail -c "$bytes" > stdout.mi
cmp -s stdout.mi piped.mi || fail "standard output differs from the pipe"

for threads in 1 2 7 64; do
  "$micalc" -i table.tsv -t "$threads" -o "out$threads.mi" > /dev/null 2>&1 ||
    fail "$threads threads: micalc failed"
  cmp -s "out$threads.mi" piped.mi || fail "$threads threads: the file differs from the pipe"
done
rm -f out*.mi

# 5,000 genes for the signals: a file of 150 MB, a run long enough to be caught
bash "$here/random_table.sh" 5000 20 8 > big.tsv || exit 1
echo "an earlier result" > earlier.mi

# interrupt SIGNAL EARLIER: micalc -t 7 stopped once its temporary file
# holds a few units (frozen, signalled, let go), tried until the signal
# comes before the end; EARLIER "yes" puts an earlier result under the name
interrupt() {
  local signal=$1 earlier=$2 tries t line
  for tries in 1 2 3 4 5; do
    rm -f out.mi out.mi.incomplete-*
    [ "$earlier" = yes ] && cp earlier.mi out.mi
    env --default-signal=INT,TERM,HUP "$micalc" -i big.tsv -t 7 -o out.mi > out.stdout 2> out.stderr &
    pid=$!
    while kill -0 "$pid" 2>/dev/null; do
      t=(out.mi.incomplete-*)
      if [ ${#t[@]} -gt 0 ] && [ "$(stat -c %s "${t[0]}" 2>/dev/null || echo 0)" -gt 20000000 ]; then
        kill -STOP "$pid" 2>/dev/null
        kill -"$signal" "$pid" 2>/dev/null
        kill -CONT "$pid" 2>/dev/null
        break
      fi
      [ $SECONDS -lt $deadline ] || { fail "out of time"; return; }
    done
    wait "$pid" 2>/dev/null
    status=$?
    pid=
    [ "$status" = 0 ] && continue  # the run ended first
    [ "$status" = $((128 + $(kill -l "$signal"))) ] || fail "SIG$signal: status $status"
    line=$(cat out.stderr)
    [ "$line" = "micalc: interrupted; no result written" ] ||
      fail "SIG$signal: standard error \"$line\""
    t=(*.incomplete-*)
    [ ${#t[@]} -eq 0 ] || fail "SIG$signal: left ${t[*]}"
    if [ "$earlier" = yes ]; then
      cmp -s out.mi earlier.mi || fail "SIG$signal: the earlier result changed"
    else
      [ ! -e out.mi ] || fail "SIG$signal: out.mi left ($(wc -c < out.mi) bytes)"
    fi
    echo "ok   SIG$signal during the writes: $line"
    return
  done
  fail "SIG$signal: the run always ended first"
}
interrupt TERM no
interrupt HUP yes

[ "$failed" = 0 ] && echo "PASS"
exit "$failed"
