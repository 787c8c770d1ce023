#!/usr/bin/env bash
# cescan refuses a value it cannot use before the table is read: the line
# naming it, "nothing was run (see cescan -h)", status 255, no settings
# block and no result file; the help and the version end with status 0.
#
#   cescan_refusals.sh CESCAN EXAMPLE_TSV

set -u
export LC_ALL=C
abs() { case $1 in ''|/*) echo "$1" ;; *) echo "$PWD/$1" ;; esac; }
cescan=$(abs "$1") example=$(abs "$2")
work=$(mktemp -d "${TMPDIR:-/tmp}/vantor_cescan_refusals.XXXXXX") || exit 1
trap 'rm -rf "$work"' EXIT
cd "$work" || exit 1
cp "$example" t.tsv
failed=0
fail() { echo "FAIL: $*"; failed=1; }

# argument | the line after "cescan: "
while IFS='|' read -r arg line; do
  [ -n "$arg" ] || continue
  "$cescan" -i t.tsv "$arg" >out 2>err
  status=$?
  [ $status -eq 255 ] || fail "$arg: status $status"
  [ "$(head -1 err)" = "cescan: $line" ] || fail "$arg: $(head -1 err)"
  [ "$(sed -n 2p err)" = "cescan: nothing was run (see cescan -h)" ] || fail "$arg: no closing line"
  ! grep -q 'please, wait' out || fail "$arg: settings printed"
  ls t.tsv.fit t.tsv.cuts >/dev/null 2>&1 && fail "$arg: a result written"
done <<'CASES'
--powers=0-3|powers '0-3' holds 0: powers are 1 to 100
--powers=1,,2|powers '1,,2' has an empty item
--powers=2.5|powers '2.5' has '2.5', which is not N, A-B or A-B:S
--powers=101|powers '101' holds 101: powers are 1 to 100
--powers=|powers given without a value
--thresholds=0|thresholds '0' holds 0: thresholds are above 0 and at most 1
--thresholds=0.5-1.2:0.1|thresholds '0.5-1.2:0.1' holds 1.1: thresholds are above 0 and at most 1
--thresholds= |thresholds ' ' is empty
--network=x|network 'x' is not one of unsigned, signed, hybrid
--breaks=1|breaks '1' is below 2
--rsquared=0|rsquared '0' is not in (0, 1]
--method=kendall|method 'kendall' is not one of pearson, spearman, bicor
--maxpoutliers=2|maxpoutliers '2' is not in (0, 1]
--plot=|plot given without a value
--threads=-3|threads '-3' is below -1
--power=6|'--power=6': unknown option (did you mean '--powers=6'?)
CASES

"$cescan" -h >out 2>err; [ $? -eq 0 ] && grep -q -- '--powers=\[val\]' out || fail "-h"
[ "$("$cescan" -V)" = "cescan 1.0.0" ] || fail "-V"
# a result named for the input, or two results in one file: refused after the load's names
"$cescan" -i t.tsv -o t.tsv >/dev/null 2>&1; [ $? -eq 255 ] || fail "-o input"
"$cescan" -i t.tsv -o same --plot=same >/dev/null 2>&1; [ $? -eq 255 ] || fail "plot = fit"
[ ! -e same ] || fail "plot = fit left a file"
exit $failed
