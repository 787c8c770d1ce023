#!/usr/bin/env bash
# micalc and cecalc stopped by SIGINT, SIGTERM and SIGHUP at several points
# of real runs: the status is the signal's (128 + its number), one line on
# standard error says what was not written, no temporary file is left, and
# no result name holds a cut file: it is absent, or holds the earlier
# result it held before the run, or the complete result of an
# uninterrupted run (the run finished before the signal took effect).
#
#   interrupted_run.sh MICALC CECALC [MPIRUN CECALC_MPI]
#
# A point is caught by polling the files of the run; the run is then frozen
# (SIGSTOP), sent the signal and let go (SIGCONT), so that the signal takes
# effect where the run was seen. A signal that comes too late to interrupt
# (the run ended first) is tried again, a few times. With MPIRUN, one
# cecalc-mpi run is interrupted through mpirun, which passes the signal on
# to the ranks (SIGTERM, a second later): no cut file, and a non-zero status.

set -u
here=$(cd "$(dirname "$0")" && pwd)
export LC_ALL=C
if [ $# -ne 2 ] && [ $# -ne 4 ]; then
  echo "usage: interrupted_run.sh MICALC CECALC [MPIRUN CECALC_MPI]" >&2
  exit 2
fi
absolute() { case $1 in /*) echo "$1" ;; */*) echo "$PWD/$1" ;; *) echo "$1" ;; esac; }
micalc=$(absolute "$1")
cecalc=$(absolute "$2")
mpirun=${3:-}
cecalc_mpi=$(absolute "${4:-}")

work=$(mktemp -d "${TMPDIR:-/tmp}/vantor_interrupted_run.XXXXXX") || exit 1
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

fail() {
  echo "interrupted_run: $*" >&2
  exit 1
}

# table GENES SAMPLES SEED: random values in 0 .. 20
table() { bash "$here/random_table.sh" "$@"; }

# 3,000 genes: many links (-s 0.1), a link list of 45 MB; their first 2,000:
# a matrix of 24 MB; and 200 genes of 10,000 samples, all linked (-s 0.01):
# a filtered table of 11 MB
table 3000 20 7 > links.tsv || fail "cannot write the tables"
head -n 2001 links.tsv > matrix.tsv
table 200 10000 5 > wide.tsv || fail "cannot write the tables"
head -n 101 links.tsv > small.tsv
mi_args=(-t 2 -i matrix.tsv)
ce_args=(-t 1 -s 0.1 -i links.tsv)
wide_args=(-t 1 -s 0.01 -i wide.tsv)
"$micalc" "${mi_args[@]}" -o ref.mi > /dev/null 2>&1 || fail "micalc failed"
"$cecalc" "${ce_args[@]}" -o ref.ce -f ref.flt > /dev/null 2>&1 || fail "cecalc failed"
"$cecalc" "${wide_args[@]}" -o wide_ref.ce -f wide_ref.flt > /dev/null 2>&1 || fail "cecalc failed"
# earlier results, under the result names of some runs
"$micalc" -i small.tsv -o earlier.mi > /dev/null 2>&1 || fail "micalc failed"
"$cecalc" -s 0.1 -i small.tsv -o earlier.ce -f earlier.flt > /dev/null 2>&1 || fail "cecalc failed"
for f in ref.mi ref.ce ref.flt wide_ref.flt earlier.mi earlier.ce earlier.flt; do
  [ -s "$f" ] || fail "the uninterrupted run wrote no $f"
done

now_ms() { local t=${EPOCHREALTIME/./}; echo $((t / 1000)); }

# The points, each a test on the files of the run (out.*) and the time
# since its start ($elapsed, ms).
temporary_of() { local t=("$1".incomplete-*); [ ${#t[@]} -gt 0 ] && echo "${t[0]}"; }
mi_opened() { [ -n "$(temporary_of out.mi)" ]; }
mi_half_written() {
  local t
  t=$(temporary_of out.mi) && [ -n "$t" ] && [ "$(stat -c %s "$t" 2>/dev/null || echo 0)" -gt 12000000 ]
}
ce_computing() { [ "$elapsed" -ge 60 ]; }
ce_writing_links() { local t; t=$(temporary_of out.ce) && [ -s "$t" ]; }
ce_writing_filtered() { [ -n "$(temporary_of out.flt)" ]; }

# run SIGNAL POINT COMMAND...: runs COMMAND, and once POINT holds, freezes
# it, sends it SIGNAL and lets it go on; sets $status.
run() {
  local signal=$1 point=$2 start
  shift 2
  start=$(now_ms)
  # a background job of a script starts with SIGINT ignored: not this one
  env --default-signal=INT,TERM,HUP "$@" > out.stdout 2> out.stderr &
  pid=$!
  while kill -0 "$pid" 2>/dev/null; do
    elapsed=$(($(now_ms) - start))
    if "$point"; then
      kill -STOP "$pid" 2>/dev/null
      kill -"$signal" "$pid" 2>/dev/null
      kill -CONT "$pid" 2>/dev/null
      break
    fi
    [ $SECONDS -lt $deadline ] || fail "out of time"
  done
  wait "$pid" 2>/dev/null  # no job notice from the shell
  status=$?
  pid=
}

# what NAME REFERENCE [EARLIER]: "complete", "earlier" or "absent"; a cut
# file fails the test
what() {
  if [ -e "$1" ] && cmp -s "$1" "$2"; then
    echo complete
  elif [ -n "${3:-}" ] && [ -e "$1" ] && cmp -s "$1" "$3"; then
    echo earlier
  elif [ -e "$1" ]; then
    fail "$1 is cut ($(wc -c < "$1") bytes)"
  else
    echo absent
  fi
}

# joined ITEM...: the items separated by ", "
joined() {
  local out=$1
  shift
  for item in "$@"; do out+=", $item"; done
  echo "$out"
}

# check PROGRAM SIGNAL NAME:REFERENCE...: the outcome of the run just made;
# true when the signal interrupted it
check() {
  local program=$1 signal=$2 pair name state written=() others=() states=()
  shift 2
  local left=(*.incomplete-*)
  [ ${#left[@]} -eq 0 ] || fail "$program, SIG$signal: left ${left[*]}"
  for pair in "$@"; do
    name=${pair%%:*}
    state=$(what "$name" "${pair#*:}" "earlier.${name##*.}") || exit 1
    if [ "$state" = complete ]; then written+=("'$name'"); else others+=("'$name'"); fi
    states+=("$name $state")
  done
  if [ "$status" = 0 ]; then
    [ ${#others[@]} -eq 0 ] || fail "$program, SIG$signal: status 0 without ${others[*]}"
    [ ! -s out.stderr ] || fail "$program, SIG$signal: status 0 with $(cat out.stderr)"
    return 1
  fi
  [ "$status" = $((128 + $(kill -l "$signal"))) ] || fail "$program, SIG$signal: status $status"
  local line expected=()
  line=$(cat out.stderr)
  if [ ${#written[@]} -eq 0 ]; then
    expected=("$program: interrupted; no result written")
  else
    # the signal may also come between one result's end and the next one's start
    expected=("$program: interrupted; $(joined "${written[@]}") written, no other result")
    [ ${#others[@]} -eq 0 ] ||
      expected+=("$program: interrupted; $(joined "${written[@]}") written, $(joined "${others[@]}") not")
  fi
  local e
  for e in "${expected[@]}"; do
    if [ "$line" = "$e" ]; then
      echo "ok   SIG$signal at $point: $line ($(joined "${states[@]}"))"
      return 0
    fi
  done
  fail "$program, SIG$signal: standard error \"$line\", expected \"${expected[-1]}\""
}

# interrupt PROGRAM SIGNAL POINT EARLIER CHECKS -- COMMAND...: the run, tried
# until the signal interrupts it (EARLIER: "yes" to put earlier results under
# the names first)
caught=0
interrupt() {
  local program=$1 signal=$2 point=$3 earlier=$4 checks=() tries
  shift 4
  while [ "$1" != -- ]; do checks+=("$1"); shift; done
  shift
  for tries in 1 2 3 4 5; do
    rm -f out.*
    if [ "$earlier" = yes ]; then
      local pair
      for pair in "${checks[@]}"; do cp -p "earlier.${pair##*.}" "${pair%%:*}"; done
    fi
    run "$signal" "$point" "$@"
    if check "$program" "$signal" "${checks[@]}"; then
      caught=$((caught + 1))
      return 0
    fi
  done
  fail "$program, SIG$signal at $point: the run always ended first"
}

for signal in INT TERM HUP; do
  # HUP finds earlier results under the names
  earlier=no
  [ $signal = HUP ] && earlier=yes
  interrupt micalc $signal mi_opened $earlier out.mi:ref.mi -- "$micalc" "${mi_args[@]}" -o out.mi
  interrupt micalc $signal mi_half_written $earlier out.mi:ref.mi -- "$micalc" "${mi_args[@]}" -o out.mi
  interrupt cecalc $signal ce_computing $earlier out.ce:ref.ce out.flt:ref.flt -- \
    "$cecalc" "${ce_args[@]}" -o out.ce -f out.flt
  interrupt cecalc $signal ce_writing_links $earlier out.ce:ref.ce out.flt:ref.flt -- \
    "$cecalc" "${ce_args[@]}" -o out.ce -f out.flt
  interrupt cecalc $signal ce_writing_filtered $earlier out.ce:wide_ref.ce out.flt:wide_ref.flt -- \
    "$cecalc" "${wide_args[@]}" -o out.ce -f out.flt
done

if [ -n "$mpirun" ]; then
  # rank 0 computes for about a second; mpirun sends the ranks SIGTERM a
  # second after its own SIGINT
  table 10000 20 3 > many.tsv
  mpi_args=(-t 1 -s 0.8 -i many.tsv)
  "$cecalc" "${mpi_args[@]}" -o mpi_ref.ce -f mpi_ref.flt > /dev/null 2>&1 || fail "cecalc failed"
  rm -f out.*
  env --default-signal=INT,TERM,HUP "$mpirun" --allow-run-as-root --oversubscribe -np 2 \
    "$cecalc_mpi" "${mpi_args[@]}" -o out.ce -f out.flt > out.stdout 2> out.stderr &
  pid=$!
  while kill -0 "$pid" 2>/dev/null && ! grep -q threshold out.stdout; do
    [ $SECONDS -lt $deadline ] || fail "out of time"
    sleep 0.01
  done
  kill -INT "$pid" 2>/dev/null
  wait "$pid" 2>/dev/null
  status=$?
  pid=
  [ "$status" != 0 ] || fail "cecalc-mpi: status 0 after SIGINT"
  what out.ce mpi_ref.ce > /dev/null || exit 1
  what out.flt mpi_ref.flt > /dev/null || exit 1
  left=(*.incomplete-*)
  [ ${#left[@]} -eq 0 ] || fail "cecalc-mpi: left ${left[*]}"
  echo "ok   cecalc-mpi, SIGINT to mpirun: status $status, $(what out.ce mpi_ref.ce) link list: $(cat out.stderr | grep interrupted)"
fi

echo "interrupted_run: $caught interrupted runs checked"
exit 0
