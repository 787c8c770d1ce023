#!/usr/bin/env bash
# The Debian packages as a user gets them: make package, apt install of the
# .deb files, the installed programs on the bundled example against the
# build tree's (every output byte), a manual page through man, a program
# built on the installed library, then apt remove and no file of the
# packages left behind. Run as root on Debian 12; it leaves the machine's
# packages as it found them, apart from the build tools it installs.
set -euo pipefail
cd "$(dirname "$0")/.."
top=$(pwd)
out=build-deb
packages=(vantor libvantor-dev vantor-mpi)

fail() {
  echo "deb_check: $*" >&2
  exit 1
}
[ "$(id -u)" -eq 0 ] || fail "must run as root (it installs and removes packages)"

# the build's own needs and the package tools (file: dpkg-shlibdeps' ELF test)
needs=(cmake g++ make zlib1g-dev dpkg-dev file man-db)
missing=()
for p in "${needs[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'ok installed' || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  apt-get update -q && DEBIAN_FRONTEND=noninteractive apt-get install -y -q "${missing[@]}"
fi

# a run before this one that stopped half-way
for p in "${packages[@]}"; do
  if dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'ok installed'; then
    DEBIAN_FRONTEND=noninteractive apt-get remove -y -q "$p"
  fi
done

rm -f "$out"/*.deb
make package JOBS="${JOBS:-$(nproc)}"
version=$(sed -n 's/^project(vantor .*VERSION \([0-9.]*\)).*/\1/p' CMakeLists.txt)
arch=$(dpkg --print-architecture)
debs=()
for p in "${packages[@]}"; do
  deb="$out/${p}_${version}_${arch}.deb"
  if [ -f "$deb" ]; then
    debs+=("./$deb")
  elif [ "$p" != vantor-mpi ] || [ -x "$out/cecalc-mpi" ]; then
    fail "$deb was not made"
  fi
done
echo "deb_check: packages ${debs[*]}"

scratch=$(mktemp -d "${TMPDIR:-/tmp}/vantor_deb.XXXXXX")
# a failed check takes its packages off again
cleanup() {
  rm -rf "$scratch"
  for p in "${packages[@]}"; do
    if dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'ok installed'; then
      DEBIAN_FRONTEND=noninteractive apt-get remove -y -q "$p" > /dev/null
    fi
  done
}
trap cleanup EXIT

# what the packages hold: no Python or R files, which their own tools install
for deb in "${debs[@]}"; do
  dpkg-deb -c "$deb" | awk '{print $NF}' | sed 's|^\./|/|' >> "$scratch/contents"
done
if grep -E 'python|dist-packages|site-packages|/R/|\.py$|\.so$' "$scratch/contents"; then
  fail "the packages hold Python or R files"
fi
# the paths already there, which removal must leave (/usr, /usr/bin, ...)
while read -r path; do
  if [ -e "${path%/}" ]; then echo "${path%/}"; fi
done < "$scratch/contents" | sort > "$scratch/before"

[ -n "$(find /var/lib/apt/lists -name '*_Packages*' -print -quit)" ] || apt-get update -q
DEBIAN_FRONTEND=noninteractive apt-get install -y -q "${debs[@]}"
for p in vantor libvantor-dev; do
  dpkg-query -W -f='${Status}' "$p" | grep -q 'ok installed' || fail "$p is not installed"
done

# the programs, installed and from the tree, with the same relative paths so
# that their settings print the same; timings go to standard error alone
run_programs() {  # DIR BINDIR
  mkdir -p "$1"
  cp examples/expression.tsv "$1/expression.tsv"
  (cd "$1" && "$2/micalc" -i expression.tsv -o expression.mi > micalc.out &&
    "$2/cecalc" -i expression.tsv -s 0.8 -t 4 -o expression.ce -f expression.flt > cecalc.out &&
    "$2/cescan" -i expression.tsv -t 4 --plot=expression.svg > cescan.out)
}
run_programs "$scratch/tree" "$top/$out"
run_programs "$scratch/installed" /usr/bin
for f in micalc.out expression.mi cecalc.out expression.ce expression.flt cescan.out \
  expression.tsv.fit expression.tsv.cuts expression.svg; do
  [ -s "$scratch/tree/$f" ] || fail "the build tree's run wrote no $f"
  cmp "$scratch/tree/$f" "$scratch/installed/$f" || fail "installed programs: $f differs"
done
if [ -x /usr/bin/cecalc-mpi ]; then
  # mpirun refuses root without these; the check runs as root
  export OMPI_ALLOW_RUN_AS_ROOT=1 OMPI_ALLOW_RUN_AS_ROOT_CONFIRM=1
  for dir in tree installed; do
    bin="$top/$out"
    [ $dir = installed ] && bin=/usr/bin
    (cd "$scratch/$dir" && mpirun --oversubscribe -np 2 "$bin/cecalc-mpi" -i expression.tsv \
      -s 0.8 -t 2 -o mpi.ce -f mpi.flt > mpi.out &&
      mpirun --oversubscribe -np 2 "$bin/cescan-mpi" -i expression.tsv -t 2 -o mpi.fit \
        -f mpi.cuts > mpi_scan.out)
  done
  for f in mpi.out mpi.ce mpi.flt mpi_scan.out mpi.fit mpi.cuts; do
    cmp "$scratch/tree/$f" "$scratch/installed/$f" || fail "installed cecalc-mpi: $f differs"
  done
  for f in ce flt; do
    cmp "$scratch/installed/mpi.$f" "$scratch/installed/expression.$f" ||
      fail "cecalc-mpi's .$f file differs from cecalc's"
  done
  cmp "$scratch/installed/mpi.fit" "$scratch/installed/expression.tsv.fit" ||
    fail "cescan-mpi's fit table differs from cescan's"
  cmp "$scratch/installed/mpi.cuts" "$scratch/installed/expression.tsv.cuts" ||
    fail "cescan-mpi's links table differs from cescan's"
fi
echo "deb_check: the installed programs write the build tree's bytes"

# the manual pages, where the build made them
if grep -q '^/usr/share/man/man1/micalc\.1' "$scratch/contents"; then
  [ -f /usr/share/man/man1/micalc.1 ] ||
    fail "micalc.1 is in the package but not installed (a dpkg path-exclude in /etc/dpkg/dpkg.cfg.d?)"
  man -P cat micalc > "$scratch/micalc.man"
  head "$scratch/micalc.man"
  grep -q micalc "$scratch/micalc.man" || fail "man micalc shows no micalc"
fi

# a program on the installed library through its CMake package, against the
# same source on the build tree's library
mkdir -p "$scratch/consumer"
cat > "$scratch/consumer/main.cpp" << 'EOF'
#include <cstdio>

#include <vantor/vantor_libdata.h>

int main(int argc, char** argv) {
  if (argc != 2) return 2;
  vantor::Gene* genes = nullptr;
  int32_t n = vantor::LoadGenes(argv[1], genes);
  if (n < 2) return 1;
  std::printf("%d genes, r = %.9g\n", n, static_cast<double>(vantor::PearsonCorr(&genes[0], &genes[1])));
  vantor::FreeGenes(genes);
  return 0;
}
EOF
cat > "$scratch/consumer/CMakeLists.txt" << 'EOF'
cmake_minimum_required(VERSION 3.18)
project(consumer LANGUAGES CXX)
find_package(vantor 1.0 REQUIRED)
add_executable(consumer main.cpp)
target_compile_features(consumer PRIVATE cxx_std_17)
target_link_libraries(consumer PRIVATE vantor::vantor)
EOF
cmake -S "$scratch/consumer" -B "$scratch/consumer/build" > /dev/null
cmake --build "$scratch/consumer/build" > /dev/null
mkdir -p "$scratch/include" && ln -s "$top/lib" "$scratch/include/vantor"
g++ -std=c++17 -ffp-contract=off -I"$scratch/include" "$scratch/consumer/main.cpp" \
  "$out/libvantor.a" -lz -pthread -o "$scratch/consumer/tree"
"$scratch/consumer/build/consumer" examples/expression.tsv > "$scratch/consumer/installed.out"
"$scratch/consumer/tree" examples/expression.tsv > "$scratch/consumer/tree.out"
cat "$scratch/consumer/installed.out"
cmp "$scratch/consumer/tree.out" "$scratch/consumer/installed.out" ||
  fail "the installed library computes otherwise than the build tree's"

# removal: every path the packages put down goes, but for the directories
# that were there before them
installed=()
for p in "${packages[@]}"; do
  if dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'ok installed'; then
    installed+=("$p")
    dpkg -L "$p" >> "$scratch/listed"
  fi
done
echo "deb_check: $(wc -l < "$scratch/listed") paths listed by dpkg -L ${installed[*]}"
DEBIAN_FRONTEND=noninteractive apt-get remove -y -q "${installed[@]}"
left=0
while read -r path; do
  [ "$path" = "/." ] && continue
  if [ -e "$path" ] || [ -L "$path" ]; then
    if [ -d "$path" ] && [ ! -L "$path" ] && grep -qxF "$path" "$scratch/before"; then
      continue
    fi
    echo "deb_check: left behind: $path" >&2
    left=1
  fi
done < "$scratch/listed"
[ $left -eq 0 ] || fail "apt remove left files of the packages"
echo "deb_check: all steps passed"
