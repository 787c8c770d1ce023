#!/bin/sh
# Installs the library's headers into a scratch prefix and compiles each one
# alone there: an installed header must stand on the installed headers.
# usage: tests/lib/check_installed_headers.sh <build-dir> <c++ compiler>
set -eu
if [ $# -ne 2 ]; then
  echo "usage: $0 <build-dir> <c++ compiler>" >&2
  exit 2
fi
tmp=$(mktemp -d "${TMPDIR:-/tmp}/vantor_headers.XXXXXX")
trap 'rm -rf "$tmp"' EXIT
cmake --install "$1" --component vantor_headers --prefix "$tmp/prefix" >/dev/null
dir="$tmp/prefix/include/vantor"
count=0
for h in "$dir"/*.h; do
  [ -f "$h" ] || { echo "no header installed in $dir" >&2; exit 1; }
  name=$(basename "$h")
  printf '#include <%s>\n' "$name" > "$tmp/one.cpp"
  "$2" -std=c++17 -Wall -Wextra -Werror -fsyntax-only -I"$dir" "$tmp/one.cpp" ||
    { echo "installed header $name does not compile alone" >&2; exit 1; }
  count=$((count + 1))
done
echo "installed headers: $count compile alone"
