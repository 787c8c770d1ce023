#!/usr/bin/env bash
# cescan's results are the same bytes at 1, 7 and 64 threads (the fit, the
# links table, the picture and standard output), for each network type, on
# a generated table with missing values; the picture parses as XML and holds
# one point per power in each of its power panels.
#
#   cescan_threads.sh CESCAN

set -u
export LC_ALL=C
abs() { case $1 in ''|/*) echo "$1" ;; *) echo "$PWD/$1" ;; esac; }
cescan=$(abs "$1")
work=$(mktemp -d "${TMPDIR:-/tmp}/vantor_cescan_threads.XXXXXX") || exit 1
trap 'rm -rf "$work"' EXIT
cd "$work" || exit 1
failed=0
fail() { echo "FAIL: $*"; failed=1; }

awk 'BEGIN {
  srand(64)
  printf "ID\tName"; for (j = 1; j <= 30; j++) printf "\tS%d", j; printf "\n"
  for (j = 1; j <= 30; j++) base[j] = rand() * 4
  for (i = 1; i <= 400; i++) {
    printf "G%d\tg%d", i, i
    w = rand() < 0.3 ? rand() * 2 - 1 : 0
    for (j = 1; j <= 30; j++) {
      if (rand() < 0.05) printf "\tNA"
      else printf "\t%.3f", w * base[j] + rand()
    }
    printf "\n"
  }
}' >t.tsv

for network in unsigned signed hybrid; do
  for threads in 1 7 64; do
    "$cescan" -i t.tsv -t $threads -n $network -o $threads.fit -f $threads.cuts \
      --plot=$threads.svg >$threads.out 2>/dev/null || fail "$network -t $threads: status $?"
    sed -i '/ threads: /d; / file: /d' $threads.out  # the block names the threads and files
  done
  for threads in 7 64; do
    for ext in fit cuts svg out; do
      cmp -s 1.$ext $threads.$ext || fail "$network: $threads.$ext differs from 1.$ext"
    done
  done
  [ "$(wc -l <1.fit)" -eq 16 ] || fail "$network: fit lines"
  [ "$(wc -l <1.cuts)" -eq 151 ] || fail "$network: cuts lines"
  python3 - 1.svg <<'PY' || fail "$network: the picture"
import sys, xml.dom.minidom
doc = xml.dom.minidom.parse(sys.argv[1])
groups = {g.getAttribute("id"): g for g in doc.getElementsByTagName("g")}
for panel in ("fit", "connectivity"):
    points = len(groups[panel].getElementsByTagName("circle"))
    assert points == 15, (panel, points)
assert len(groups["links"].getElementsByTagName("circle")) == 10
PY
done
exit $failed
