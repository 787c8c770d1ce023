#!/usr/bin/env bash
# cescan's links table equals the line counts of cecalc's files: at every
# (power, threshold) of a small grid, on the bundled example and on a
# generated table with missing values, for pearson and spearman, the links
# are the lines of cecalc -p P -s T's link list (less its header) and the
# linked genes the rows of its filtered table (less its header).
#
#   cescan_cuts.sh CESCAN CECALC EXAMPLE_TSV

set -u
export LC_ALL=C
abs() { case $1 in ''|/*) echo "$1" ;; *) echo "$PWD/$1" ;; esac; }
cescan=$(abs "$1") cecalc=$(abs "$2") example=$(abs "$3")
work=$(mktemp -d "${TMPDIR:-/tmp}/vantor_cescan_cuts.XXXXXX") || exit 1
trap 'rm -rf "$work"' EXIT
cd "$work" || exit 1
failed=0
fail() { echo "FAIL: $*"; failed=1; }

# 120 genes of 16 samples, a tenth of the values missing, groups that correlate
awk 'BEGIN {
  srand(27)
  printf "ID\tName"; for (j = 1; j <= 16; j++) printf "\tS%d", j; printf "\n"
  for (j = 1; j <= 16; j++) base[j] = rand() * 4
  for (i = 1; i <= 120; i++) {
    printf "G%d\tg%d", i, i
    w = (i % 3 == 0) ? 1 : 0.2
    for (j = 1; j <= 16; j++) {
      if (rand() < 0.1) printf "\tNA"
      else printf "\t%.2f", w * base[j] + rand()
    }
    printf "\n"
  }
}' >generated.tsv

cp "$example" example.tsv
for table in example.tsv generated.tsv; do
  for method in pearson spearman; do
    "$cescan" -i "$table" -m "$method" --powers=1,2,6,13 --thresholds=0.3,0.5-0.9:0.2,0.95 \
      -o scan.fit -f scan.cuts >/dev/null 2>scan.err || fail "$table $method: status $?"
    [ "$(wc -l <scan.cuts)" -eq 21 ] || fail "$table $method: $(wc -l <scan.cuts) lines"
    tail -n +2 scan.cuts | while IFS=$'\t' read -r power threshold cut links genes; do
      "$cecalc" -i "$table" -m "$method" -p "$power" -s "$threshold" -o links.ce \
        -f kept.flt >/dev/null 2>&1 || { echo "FAIL: cecalc -p $power -s $threshold"; exit 1; }
      want_links=$(($(wc -l <links.ce) - 1))
      want_genes=$(($(wc -l <kept.flt) - 1))
      [ "$links" = "$want_links" ] && [ "$genes" = "$want_genes" ] ||
        { echo "FAIL: $table $method p=$power s=$threshold: $links/$genes, cecalc $want_links/$want_genes"; exit 1; }
    done || failed=1
  done
done
exit $failed
