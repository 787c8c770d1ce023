#!/bin/sh
# check_options.sh PROGRAM PAGE [OPTION...]: the options PROGRAM -h prints
# are the ones PAGE's OPTIONS section describes, plus the OPTIONs given (the
# ones the help leaves out, such as -V), and every option the page names
# anywhere is one of those or of the other programs it shows (mpirun's in
# cecalc-mpi's examples, given as +OPTION). Long names are compared without
# their '='.
set -eu
program=$1 page=$2
shift 2
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT

# "-t, --threads=[val]" and "    --maxpoutliers=[val]" rows
"$program" -h | sed -n 's/^ *\(-[A-Za-z0-9]*\)\{0,1\},\{0,1\} *\(--[A-Za-z0-9]*\).*/\1 \2/p' |
  tr ' ' '\n' | sed '/^$/d' | sort -u >"$scratch/help"
[ -s "$scratch/help" ] || { echo "no option in the help of $program"; exit 1; }

documented=""
others=""
for option in "$@"; do
  case $option in
    +*) others="$others ${option#+}" ;;
    *) documented="$documented $option" ;;
  esac
done
{ cat "$scratch/help"; for option in $documented; do echo "$option"; done; } |
  sort -u >"$scratch/expected"

# the page's text without font changes, a roff minus as a plain one
plain() { sed 's/\\f[BIRP]//g; s/\\-/-/g' "$page"; }
# the tag lines of the OPTIONS section: the line after each .TP
plain | sed -n '/^\.SH OPTIONS/,/^\.SH /{/^\.TP/{n;p;};}' |
  grep -oE '(^|[ ,])--?[A-Za-z][A-Za-z0-9]*' | sed 's/^[ ,]//' | sort -u >"$scratch/tagged"
status=0
if ! diff "$scratch/expected" "$scratch/tagged" >"$scratch/diff"; then
  echo "$page: the OPTIONS section and '$program -h' differ (< the help, > the page):"
  cat "$scratch/diff"
  status=1
fi

# every option named anywhere, a hyphen inside a word (cecalc-mpi) aside
plain | grep -oE '(^|[^A-Za-z0-9-])--?[A-Za-z][A-Za-z-]*' | sed 's/^[^-]*//; s/=$//' |
  sort -u >"$scratch/named"
{ cat "$scratch/expected"; for option in $others; do echo "$option"; done; } |
  sort -u >"$scratch/known"
unknown=$(comm -23 "$scratch/named" "$scratch/known")
if [ -n "$unknown" ]; then
  echo "$page names options that are not $program's:" $unknown
  status=1
fi
exit $status
