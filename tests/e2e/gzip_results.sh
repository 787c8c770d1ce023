#!/usr/bin/env bash
# Result names ending in .gz: the .mi, .ce and .flt files are gzip files
# that zcat turns into the plain files' bytes, at one thread and at several,
# and that the programs read back as tables; standard output is the plain
# run's. A .gz name that cannot be opened falls back to standard output as
# plain text.
#
#   gzip_results.sh MICALC CECALC

set -u
here=$(cd "$(dirname "$0")" && pwd)
export LC_ALL=C
if [ $# -ne 2 ]; then
  echo "usage: gzip_results.sh MICALC CECALC" >&2
  exit 2
fi
absolute() { case $1 in /*) echo "$1" ;; */*) echo "$PWD/$1" ;; *) echo "$1" ;; esac; }
micalc=$(absolute "$1")
cecalc=$(absolute "$2")
work=$(mktemp -d "${TMPDIR:-/tmp}/vantor_gzip_results.XXXXXX") || exit 1
trap 'rm -rf "$work"' EXIT
cd "$work" || exit 1

failed=0
fail() {
  echo "FAIL: $*"
  failed=1
}

# 1,500 genes: a matrix of several units (13.5 MB), a link list of several
# chunks at -s 0.3
bash "$here/random_table.sh" 1500 12 3 3 > table.tsv

# same_gzip GZ PLAIN: GZ is a gzip file whose bytes decompressed are PLAIN's
same_gzip() {
  if [ "$(head -c 2 "$1" | od -An -tx1 | tr -d ' ')" != 1f8b ]; then
    fail "$1 is no gzip file"
  elif ! gzip -t "$1" 2>/dev/null; then
    fail "$1 does not test whole with gzip"
  elif ! zcat "$1" | cmp -s - "$2"; then
    fail "zcat $1 differs from $2"
  fi
}

for t in 1 4; do
  "$micalc" -t $t -i table.tsv -o plain.mi > plain.out 2> plain.err || fail "micalc -t $t"
  "$micalc" -t $t -i table.tsv -o packed.mi.gz > packed.out 2> packed.err || fail "micalc -t $t to .gz"
  same_gzip packed.mi.gz plain.mi
  sed 's/packed.mi.gz/plain.mi/' packed.out | cmp -s - plain.out || fail "micalc -t $t: standard output"
  # the closing line names the file and the bytes written: the compressed ones
  grep -q -x -E "micalc: [0-9,]+ x [0-9,]+ matrix -> packed.mi.gz \(($(stat -c %s packed.mi.gz) bytes|[0-9.]+ [kMG]B), [0-9]+\.[0-9]{2} s\)" packed.err ||
    fail "micalc -t $t: closing line: $(cat packed.err)"

  "$cecalc" -t $t -s 0.3 -i table.tsv -o plain.ce -f plain.flt > plain.out 2> plain.err || fail "cecalc -t $t"
  "$cecalc" -t $t -s 0.3 -i table.tsv -o packed.ce.gz -f packed.flt.gz > packed.out 2> packed.err ||
    fail "cecalc -t $t to .gz"
  same_gzip packed.ce.gz plain.ce
  same_gzip packed.flt.gz plain.flt
  sed 's/packed.ce.gz/plain.ce/; s/packed.flt.gz/plain.flt/' packed.out | cmp -s - plain.out ||
    fail "cecalc -t $t: standard output"
  sed -E 's/packed\.(ce|flt)\.gz/plain.\1/g; s/[0-9]+\.[0-9]{2} s\)$/T s)/' packed.err |
    cmp -s - <(sed -E 's/[0-9]+\.[0-9]{2} s\)$/T s)/' plain.err) ||
    fail "cecalc -t $t: closing line: $(cat packed.err)"
  [ "$(wc -l < plain.ce)" -gt 70000 ] || fail "the link list is too short to span chunks"
done

# the filtered table is a table: read back from the gzip file, the results
# are those of the plain one
"$cecalc" -s 0.3 -i plain.flt -o again_plain.ce -f again_plain.flt > /dev/null 2>&1 || fail "cecalc on plain.flt"
"$cecalc" -s 0.3 -i packed.flt.gz -o again_packed.ce -f again_packed.flt > /dev/null 2>&1 ||
  fail "cecalc on packed.flt.gz"
cmp -s again_plain.ce again_packed.ce && cmp -s again_plain.flt again_packed.flt ||
  fail "the gzip filtered table reads back other results"
[ -s again_plain.ce ] || fail "no links read back"

# a .gz name that cannot be opened: plain text on standard output
"$cecalc" -s 0.3 -i table.tsv -o nodir/x.ce.gz -f plain2.flt > fallback.out 2> fallback.err ||
  fail "cecalc with nodir/x.ce.gz"
sed -n '/^"ID1"/,$p' fallback.out | cmp -s - plain.ce ||
  fail "standard output does not end in the plain link list"
[ "$(head -n 1 fallback.err)" = "cecalc: cannot open 'nodir/x.ce.gz' (No such file or directory); the link list follows on standard output" ] ||
  fail "standard error: $(cat fallback.err)"
tail -n +2 fallback.err | grep -q -x -E "cecalc: [0-9,]+ links among [0-9,]+ genes -> standard output, plain2.flt \([0-9]+\.[0-9]{2} s\)" ||
  fail "standard error, closing line: $(cat fallback.err)"

leftover=(*.incomplete-*)
[ -e "${leftover[0]}" ] && fail "left ${leftover[*]}"
[ "$failed" = 0 ] && echo "PASS"
exit "$failed"
