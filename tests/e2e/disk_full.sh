#!/usr/bin/env bash
# micalc on a disk too small for its file: a file-size limit below the
# file's size, with SIGXFSZ ignored as a shell's trap does, so that a write
# fails with EFBIG as it would with ENOSPC. The run reports the write failure
# (status 255, the message on standard output, the reason on standard
# error: a plain file too large is refused before computing), leaves no file that looks
# complete (no result, no temporary file), and an earlier result under the
# name stays whole. At one thread and at several, plain and gzip.
#
#   disk_full.sh MICALC [CECALC]
#
# With CECALC, cecalc's link list too large for the limit: refused once the
# links are known, before either result is written, the earlier link list
# whole and no filtered table made.

set -u
here=$(cd "$(dirname "$0")" && pwd)
export LC_ALL=C
case $1 in /*) micalc=$1 ;; *) micalc=$PWD/$1 ;; esac
cecalc=${2:-}
case $cecalc in ''|/*) ;; *) cecalc=$PWD/$cecalc ;; esac
work=$(mktemp -d "${TMPDIR:-/tmp}/vantor_disk_full.XXXXXX") || exit 1
trap 'rm -rf "$work"' EXIT
cd "$work" || exit 1

failed=0
fail() {
  echo "FAIL: $*"
  failed=1
}

# 600 genes: a file of 2,160,000 bytes
bash "$here/random_table.sh" 600 10 5 > table.tsv

for name in out.mi out.mi.gz; do
  for threads in 1 7; do
    rm -rf run && mkdir run
    echo "an earlier result" > "run/$name"
    # 1 KiB blocks: 200 KiB, a tenth of the plain file and less than its gzip copy
    (trap '' XFSZ; ulimit -f 200; exec "$micalc" -i table.tsv -t "$threads" -o "run/$name") \
      > stdout 2> stderr
    status=$?
    what="$name at $threads threads"
    [ "$status" = 255 ] || fail "$what: status $status"
    grep -qx "ERROR: problems with writing results! Check run/$name" stdout ||
      fail "$what: no write-failure message"
    # the plain file's size is known: refused before computing; the gzip
    # file's is not: the write that meets the limit fails
    if [ "$name" = out.mi ]; then
      reason="micalc: 'run/out.mi' needs 2.2 MB but the file size limit is 205 kB"
    else
      reason="micalc: cannot write 'run/out.mi.gz': File too large"
    fi
    [ "$(cat stderr)" = "$reason" ] || fail "$what: standard error: $(head -c 200 stderr)"
    [ "$(ls run)" = "$name" ] || fail "$what: files left: $(ls run | tr '\n' ' ')"
    [ "$(cat "run/$name")" = "an earlier result" ] || fail "$what: the earlier result changed"
  done
done

if [ -n "$cecalc" ]; then
  rm -rf run && mkdir run
  echo "an earlier result" > run/out.ce
  # every pair links at -s 0: 179,700 links, a list of about 2.3 MB
  (trap '' XFSZ; ulimit -f 200; exec "$cecalc" -i table.tsv -s 0 -t 4 -o run/out.ce -f run/out.flt) \
    > stdout 2> stderr
  status=$?
  [ "$status" = 255 ] || fail "cecalc: status $status"
  [ "$(cat stderr)" = "cecalc: 'run/out.ce' needs 2.3 MB but the file size limit is 205 kB" ] ||
    fail "cecalc: standard error: $(head -c 200 stderr)"
  grep -qx "ERROR: problems with writing results! Check run/out.ce" stdout ||
    fail "cecalc: no write-failure message"
  [ "$(ls run)" = out.ce ] || fail "cecalc: files left: $(ls run | tr '\n' ' ')"
  [ "$(cat run/out.ce)" = "an earlier result" ] || fail "cecalc: the earlier result changed"
fi

# the same run without the limit writes the file
"$micalc" -i table.tsv -t 7 -o whole.mi > /dev/null
[ "$(stat -c %s whole.mi)" = 2160000 ] || fail "no limit: the file is not whole"

[ "$failed" = 0 ] && echo "PASS"
exit "$failed"
