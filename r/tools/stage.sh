#!/bin/sh
# Stages the package in DEST with the project's sources inside it (src/tree),
# so that R CMD build and R CMD check, which work on a copy of the package
# directory alone, find them: tools/stage.sh DEST, then R CMD build DEST.
set -e
HERE=$(cd "$(dirname "$0")/.." && pwd)
DEST=$1
[ -n "$DEST" ] || { echo "usage: $0 DEST" >&2; exit 2; }
rm -rf "$DEST"
mkdir -p "$DEST"
(cd "$HERE" && tar cf - --exclude='src/tree' --exclude='src/*.o' --exclude='src/*.so' \
  --exclude='src/Makevars' --exclude='*.Rcheck' --exclude='*.tar.gz' .) | (cd "$DEST" && tar xf -)
sh "$HERE/tools/copy_sources.sh" "$HERE/.." "$DEST/src/tree"
