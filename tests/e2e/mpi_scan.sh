#!/usr/bin/env bash
# cescan-mpi at 1, 2, 3 and 4 processes gives cescan's bytes: its files,
# its standard output, its standard error (the closing line's time aside)
# and its status, on the bundled example and on a generated table with
# missing values, an undefined pair and a constant gene, for each network
# type, with a plot, and for refusals and failures.
#   mpi_scan.sh WORK TABLE CESCAN MPIRUN CESCAN_MPI MPI_RUN_SH
# MPI_RUN_SH is tests/e2e/mpi_run.sh (it runs as root and oversubscribes,
# and drops mpirun's own notice of a non-zero status).
set -u
work=$1 table=$2 cescan=$3 mpirun=$4 cescan_mpi=$5 mpi_run=$6
rm -rf "$work"
mkdir -p "$work" || exit 1
cd "$work" || exit 1
cp "$table" example.tsv || exit 1
failed=0

# 300 genes of 24 samples in three correlated groups, a tenth of the
# values missing (NA or empty), gene 5 constant, gene 7 with two values
awk 'BEGIN {
  srand(27)
  printf "ID\tName"
  for (j = 1; j <= 24; j++) { printf "\tS%d", j; p[j] = rand() * 10 }
  printf "\n"
  for (i = 1; i <= 300; i++) {
    printf "G%d\tg%d", i, i
    w = i % 3 == 0 ? 0.9 : i % 3 == 1 ? -0.7 : 0
    for (j = 1; j <= 24; j++) {
      v = w * p[j] + (1 - (w < 0 ? -w : w)) * rand() * 10
      if (i == 5) v = 3
      u = rand()
      if ((i == 7 && j > 2) || u < 0.05) printf "\tNA"
      else if (u < 0.1) printf "\t"
      else printf "\t%.3f", v
    }
    printf "\n"
  }
}' > missing.tsv || exit 1

# the closing line's time, which differs between any two runs
untimed() { sed -E 's/([( ])[0-9]+\.[0-9]{2} s\)$/\1@TIME@ s)/' "$1"; }

# NAME ARGS...: cescan in ref/, cescan-mpi at each process count in npK/,
# each folder with its own copies of the tables so that printed paths match
check() {
  local name=$1
  shift
  mkdir -p "$name/ref"
  cp example.tsv missing.tsv "$name/ref/"
  # standard output a pipe, as under mpirun (a result sent to /dev/stdout
  # would truncate a file there)
  (cd "$name/ref" && "$cescan" "$@" 2> stderr.raw | cat > stdout; exit "${PIPESTATUS[0]}")
  echo $? > "$name/ref/status"
  untimed "$name/ref/stderr.raw" > "$name/ref/stderr" && rm "$name/ref/stderr.raw"
  local np
  for np in 1 2 3 4; do
    local got="$name/np$np"
    mkdir -p "$got"
    cp example.tsv missing.tsv "$got/"
    (cd "$got" && timeout 120 bash "$mpi_run" "$mpirun" "$np" "$cescan_mpi" "$@" \
      > stdout 2> stderr.raw < /dev/null)
    echo $? > "$got/status"
    untimed "$got/stderr.raw" > "$got/stderr" && rm "$got/stderr.raw"
    local f
    for f in $(cd "$name/ref" && ls); do
      cmp -s "$name/ref/$f" "$got/$f" || { echo "FAIL: $name np$np: $f differs"; failed=1; }
    done
    for f in $(cd "$got" && ls); do
      [ -e "$name/ref/$f" ] || { echo "FAIL: $name np$np: extra $f"; failed=1; }
    done
  done
}

check example_default -i example.tsv
check example_plot -i example.tsv -t 3 --plot=fit.svg -o fit.txt -f cuts.txt
check missing_unsigned -i missing.tsv -t 2
check missing_signed -i missing.tsv -t 5 -n signed --powers=1-12 --thresholds=0.1-1:0.1
check missing_hybrid -i missing.tsv -n hybrid --breaks=4 --rsquared=0.5
check missing_spearman -i missing.tsv -m spearman -t 1 --powers=1,3,30
check stdout_results -i missing.tsv -o /dev/stdout -f /dev/null
check refused_powers -i missing.tsv --powers=0-3
check same_outputs -i missing.tsv -o same.txt -f same.txt
check absent_input -i absent.tsv
check help -h

# the job sized for a rank of many threads, answered to ranks of few
check many_threads -i missing.tsv -t 64

# rank 0's command line is the run's: rank 1's other grid, network and
# threads change nothing
name=ranks_disagree
mkdir -p "$name/ref" "$name/got"
cp missing.tsv "$name/ref/" && cp missing.tsv "$name/got/"
args0="-i missing.tsv -t 3 --powers=2-8:3 -n signed"
args1="-i missing.tsv -t 1 --powers=1-30 -n hybrid --thresholds=0.1 -o x -f y"
# shellcheck disable=SC2086
(cd "$name/ref" && "$cescan" $args0 > stdout 2> /dev/null)
# shellcheck disable=SC2086
(cd "$name/got" && timeout 120 "$mpirun" --allow-run-as-root --oversubscribe \
  -np 1 "$cescan_mpi" $args0 : -np 1 "$cescan_mpi" $args1 > stdout 2> /dev/null)
[ "$?" = 0 ] || { echo "FAIL: $name: status"; failed=1; }
for f in $(cd "$name/ref" && ls); do
  cmp -s "$name/ref/$f" "$name/got/$f" || { echo "FAIL: $name: $f differs"; failed=1; }
done
[ "$(cd "$name/got" && ls | tr '\n' ' ')" = "$(cd "$name/ref" && ls | tr '\n' ' ')" ] ||
  { echo "FAIL: $name: other files"; failed=1; }

if [ "$failed" = 0 ]; then
  cd / && rm -rf "$work" && echo "PASS"
fi
exit "$failed"
