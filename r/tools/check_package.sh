#!/bin/sh
# The package's own tests against the programs of a build, as CTest runs
# them: stage, install into BUILD/r-library, run testthat with the programs
# named. Usage: tools/check_package.sh BUILD_DIR CECALC MICALC
set -e
HERE=$(cd "$(dirname "$0")/.." && pwd)
BUILD=$1
work="$BUILD/r-package"
sh "$HERE/tools/stage.sh" "$work/vantor"
mkdir -p "$BUILD/r-library"
MAKEFLAGS="${MAKEFLAGS:--j4}" R CMD INSTALL --no-test-load --library="$BUILD/r-library" \
  "$work/vantor" > "$work/install.log" 2>&1 || { cat "$work/install.log"; exit 1; }
cd "$work/vantor/tests"
VANTOR_CECALC=$2 VANTOR_MICALC=$3 R_LIBS="$BUILD/r-library" Rscript -e \
  'library(testthat); library(vantor); test_dir("testthat", reporter = "summary", stop_on_failure = TRUE)'
