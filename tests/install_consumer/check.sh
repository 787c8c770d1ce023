#!/bin/sh
# Installs a build tree into a scratch prefix, then configures, builds and
# runs a small program that finds the library with find_package(vantor).
# usage: tests/install_consumer/check.sh <build-dir>
set -eu
if [ $# -ne 1 ]; then
  echo "usage: $0 <build-dir>" >&2
  exit 2
fi
build=$(cd "$1" && pwd)
here=$(cd "$(dirname "$0")" && pwd)
tmp=$(mktemp -d "${TMPDIR:-/tmp}/vantor_consumer.XXXXXX")
trap 'rm -rf "$tmp"' EXIT

cmake --build "$build"
cmake --install "$build" --prefix "$tmp/prefix"
cmake -S "$here" -B "$tmp/build" -DCMAKE_PREFIX_PATH="$tmp/prefix"
cmake --build "$tmp/build"
"$tmp/build/consumer"
echo "install consumer: OK"
