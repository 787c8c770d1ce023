#!/usr/bin/env bash
# Writes a generated fixture or expected file to standard output:
#
#   gen.sh NAME
#
# The big inputs of the bad-input cases (a line of 100 MB, a header of
# 200,000 columns, 100,000 blank lines, values of 10,000 digits) are made here
# at test time instead of being kept in the tree. Every generator is a short
# pipe of printf, head, tr and awk, so the bytes are fixed and easy to check.

set -eu
export LC_ALL=C

here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)

# N bytes of the character C
fill() { head -c "$1" /dev/zero | tr '\0' "$2"; }

# N bytes of the two-character pattern P repeated
pattern() { yes "$2" | tr -d '\n' | head -c "$1"; }

# N blank lines: empty, or only spaces, tabs and CRs, in a fixed cycle
blanks() {
  awk -v n="$1" 'BEGIN {
    split("|\t| |\r| \t \r|\t\t", form, "|")
    for (k = 0; k < n; ++k) printf "%s\n", form[k % 6 + 1]
  }'
}

# the lines of a fixture with 100,000 blank lines spread before, between and
# after them
spread() {
  local lines=$1
  awk -v total=100000 '
    { line[NR] = $0 }
    END {
      each = int(total / (NR + 1))
      for (k = 1; k <= NR; ++k) { blank(each); print line[k] }
      blank(total - each * NR)
    }
    function blank(n,  i) { for (i = 0; i < n; ++i) printf "%s\n", (i % 2 ? " \t\r" : "") }
  ' "$here/fixtures/$lines"
}

# 200,000 value columns S1 .. S200000
wide_header() {
  awk 'BEGIN { printf "ID\tName"; for (k = 1; k <= 200000; ++k) printf "\tS%d", k; printf "\n" }'
}

case ${1:-} in
  line_100mb)
    # one line of 100 MiB, no header, no final LF
    fill 104857600 x ;;

  mi_long_line | ce_long_line)
    # a header, then a gene line of about 100 MiB: 32 MiB of blanks and tabs
    # before its id, an extra field of 48 MiB of x after its values and
    # 20 MiB of blanks, tabs and CRs at its end; then a short gene line
    if [ "$1" = mi_long_line ]; then
      first='A\tgene A\t0.5\t1.5\t2.5\t3.5'; second='B\tgene B\t0.5\t0.5\t2.5\t2.5'
    else
      first='g1\talpha\t1\t2\t3\t4'; second='g2\tbeta\t2\t4\t6\t8'
    fi
    printf 'ID\tName\tS1\tS2\tS3\tS4\n'
    pattern 33554432 $' \t'
    printf "$first"'\t'
    fill 50331648 x
    pattern 20971520 $' \t\r'
    printf '\n'"$second"'\n' ;;

  wide | wide_one)
    # 200,000 value columns and two genes (or one) with values in the first
    # three only
    wide_header
    printf 'g1\tone\t1\t2\t3\n'
    [ "$1" = wide_one ] || printf 'g2\ttwo\t0.5\t4\t6.5\n' ;;

  wide_flt | wide_one_flt)
    # the filtered table of `wide`: quoted names, missing values as NA; that
    # of `wide_one` (no link) is its header alone
    awk -v rows="$([ "$1" = wide_flt ] && echo 1 || echo 0)" 'BEGIN {
      printf "\"ID\"\t\"Name\""; for (k = 1; k <= 200000; ++k) printf "\t\"S%d\"", k; printf "\n"
      if (!rows) exit
      printf "g1\tone\t1\t2\t3"; for (k = 4; k <= 200000; ++k) printf "\tNA"; printf "\n"
      printf "g2\ttwo\t0.5\t4\t6.5"; for (k = 4; k <= 200000; ++k) printf "\tNA"; printf "\n"
    }' ;;

  blank_lines)
    # nothing but 100,000 blank lines
    blanks 100000 ;;

  mi_blank_between) spread mi_ab.txt ;;
  ce_blank_between) spread ce_five.txt ;;

  mi_digits)
    # gene B: 0.333... and 0.999... with 10,000 digits after the point, and
    # 1 followed by 9,999 zeros twice (beyond the float range)
    printf 'ID\tName\tS1\tS2\tS3\tS4\n'
    printf 'A\tgene A\t0.5\t1.5\t2.5\t3.5\n'
    printf 'B\tgene B\t0.'; fill 10000 3
    printf '\t0.'; fill 10000 9
    printf '\t1'; fill 9999 0
    printf '\t1'; fill 9999 0
    printf '\n' ;;

  ce_digits)
    # 1 and -1 followed by 9,999 zeros, 0.999..., 0.333... and 4.000...1 with
    # 10,000 digits after the point; g4 links with g2
    printf 'ID\tName\tS1\tS2\tS3\tS4\tS5\n'
    printf 'g1\tone\t1\t2\t3\t4\t1'; fill 9999 0; printf '\n'
    printf 'g2\ttwo\t0.'; fill 10000 9; printf '\t2\t3\t4.'; fill 9999 0; printf '1\tNA\n'
    printf 'g3\tthree\t4\t3\t2\t0.'; fill 10000 3; printf '\t-1'; fill 9999 0; printf '\n'
    printf 'g4\tfour\t8\t6\t4\t0.'; fill 10000 3; printf '\t2\n' ;;

  *)
    echo "gen.sh: no generator '${1:-}'" >&2
    exit 2 ;;
esac
