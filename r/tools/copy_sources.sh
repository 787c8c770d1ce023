#!/bin/sh
# Copies what the package compiles from the project's tree ROOT into DEST
# (the package's src/tree): the top-level CMakeLists.txt, which lists the
# sources and their per-file flags, and lib/ and app/ (sources and
# headers; the programs' main files are not compiled). Used by configure in
# a checkout and by stage.sh for a package that builds on its own.
set -e
ROOT=$1
DEST=$2
if [ ! -f "$ROOT/CMakeLists.txt" ] || [ ! -f "$ROOT/lib/vantor_libdata.h" ]; then
  echo "vantor: the project's sources are not in '$ROOT'" >&2
  exit 1
fi
rm -rf "$DEST"
mkdir -p "$DEST"
cp "$ROOT/CMakeLists.txt" "$DEST/"
for dir in lib app; do
  mkdir -p "$DEST/$dir"
  for f in "$ROOT/$dir"/*.h "$ROOT/$dir"/*.inc "$ROOT/$dir"/*.cpp; do
    [ -f "$f" ] && cp "$f" "$DEST/$dir/"
  done
done
exit 0
