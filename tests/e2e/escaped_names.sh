#!/usr/bin/env bash
# File names that hold a newline, a terminal's escape sequence or a byte that
# is no UTF-8, in -i and -o: every diagnostic stays one line that starts with
# the program's name, shows the name escaped (\xHH) and puts no control
# character on standard error; the results still take the names as given.
#
#   escaped_names.sh CECALC MICALC TABLE

set -u
export LC_ALL=C
case $1 in /*) cecalc=$1 ;; *) cecalc=$PWD/$1 ;; esac
case $2 in /*) micalc=$2 ;; *) micalc=$PWD/$2 ;; esac
case $3 in /*) table=$3 ;; *) table=$PWD/$3 ;; esac
work=$(mktemp -d "${TMPDIR:-/tmp}/vantor_escaped.XXXXXX") || exit 1
trap 'rm -rf "$work"' EXIT
cd "$work" || exit 1

failed=0
fail() {
  echo "FAIL: $*"
  failed=1
}

# check WHAT PROGRAM STATUS EXPECTED_STATUS TEXT: standard error (err) is
# lines of PROGRAM's alone, with no control character, and holds TEXT
check() {
  local what=$1 program=$2 status=$3 expected=$4 text=$5
  [ "$status" = "$expected" ] || fail "$what: status $status, not $expected"
  grep -q -v "^$program: " err && fail "$what: a line not of $program: $(cat -v err)"
  LC_ALL=C grep -q '[[:cntrl:]]' err && fail "$what: a control character: $(cat -v err)"
  grep -q -F -- "$text" err || fail "$what: no \"$text\" in: $(cat -v err)"
}

"$micalc" -i "$table" -o $'out\n\e[2J.mi' > out 2> err
check "micalc -o with a newline and an escape" micalc $? 0 "-> out\\x0a\\x1b[2J.mi ("
[ -s $'out\n\e[2J.mi' ] || fail "micalc: no result under the name given"

"$micalc" -i "$table" -o $'caf\xe9.mi' > out 2> err
check "micalc -o in Latin-1" micalc $? 0 "-> caf\\xe9.mi ("
[ -s $'caf\xe9.mi' ] || fail "micalc: no result under the Latin-1 name"

"$cecalc" -i "$table" -o $'no\ndir/x.ce' -f x.flt > out 2> err
check "cecalc -o in a missing folder" cecalc $? 0 \
  "cannot open 'no\\x0adir/x.ce' (No such file or directory); the link list follows on standard output"

"$cecalc" -i $'missing\e]0;owned\a.tsv' > out 2> err
check "cecalc -i missing" cecalc $? 255 "cannot open 'missing\\x1b]0;owned\\x07.tsv': No such file or directory"

mkfifo $'in\npipe'
timeout 20 "$micalc" -i $'in\npipe' > out 2> err
check "micalc -i a FIFO" micalc $? 255 "the input 'in\\x0apipe' is not a regular file: name the result with -o"

[ "$failed" = 0 ] && echo "PASS"
exit "$failed"
