#!/usr/bin/env bash
# A table of random values in 0 .. 20 on standard output, for the script
# tests that need one bigger than a fixture:
#   random_table.sh GENES SAMPLES SEED [DECIMALS]   (DECIMALS: 2 by default)
awk -v n="$1" -v k="$2" -v seed="$3" -v places="${4:-2}" 'BEGIN {
  srand(seed)
  format = "\t%." places "f"
  printf "ID\tName"
  for (j = 1; j <= k; j++) printf "\tS%d", j
  printf "\n"
  for (i = 1; i <= n; i++) {
    printf "G%d\tg%d", i, i
    for (j = 1; j <= k; j++) printf format, rand() * 20
    printf "\n"
  }
}'
