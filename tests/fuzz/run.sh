#!/usr/bin/env bash
# Builds the libFuzzer targets with clang, replays every regression input,
# then fuzzes each target for FUZZ_SECONDS (default 60) from a copy of the
# seed corpus. Exits non-zero on any crash, leak, sanitizer report or hang.
#   tests/fuzz/run.sh [build-dir]      (default: build-fuzz in the tree)
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
root="$(cd "$here/../.." && pwd)"
build="${1:-$root/build-fuzz}"
seconds="${FUZZ_SECONDS:-60}"
max_len="${FUZZ_MAX_LEN:-4096}"
targets=(fuzz_reader fuzz_gzip fuzz_options fuzz_writers)

# clang with the libFuzzer runtime (Debian: clang and libclang-rt-14-dev)
have_fuzzer() {
  command -v clang++ >/dev/null || return 1
  local probe
  probe="$(mktemp -d)"
  printf '%s\n' '#include <cstddef>' '#include <cstdint>' \
    'extern "C" int LLVMFuzzerTestOneInput(const uint8_t*, size_t) { return 0; }' \
    >"$probe/probe.cpp"
  local ok=0
  clang++ -fsanitize=fuzzer,address,undefined "$probe/probe.cpp" -o "$probe/probe" \
    >/dev/null 2>&1 || ok=1
  rm -rf "$probe"
  return $ok
}
if ! have_fuzzer || ! command -v cmake >/dev/null || ! command -v make >/dev/null; then
  echo "fuzz: installing clang, libFuzzer and cmake"
  apt-get update -q
  apt-get install -y -q clang cmake make
  # the fuzzer runtime comes with the compiler-rt package of clang's major version
  major="$(clang++ --version | sed -n 's/.*clang version \([0-9][0-9]*\).*/\1/p' | head -n 1)"
  apt-get install -y -q "libclang-rt-${major:-14}-dev"
  have_fuzzer || { echo "fuzz: clang cannot link -fsanitize=fuzzer"; exit 1; }
fi

work="$(mktemp -d)"
# the targets' scratch files, in memory where the machine has it
if [ -d /dev/shm ] && [ -w /dev/shm ]; then scratch="$(mktemp -d -p /dev/shm)"; else scratch="$work"; fi
trap 'rm -rf "$work" "$scratch"' EXIT

if ! { cmake -S "$root" -B "$build" -DCMAKE_CXX_COMPILER="$(command -v clang++)" \
         -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVANTOR_FUZZ=ON -DVANTOR_TESTS=OFF ${CMAKE_FLAGS:-} &&
       cmake --build "$build" -j"$(nproc)" --target "${targets[@]}"; } >"$work/build.log" 2>&1; then
  tail -n 60 "$work/build.log"
  echo "fuzz: the fuzz targets did not build"
  exit 1
fi

export TMPDIR="$scratch"
export ASAN_OPTIONS="${ASAN_OPTIONS:-detect_leaks=1}"
export UBSAN_OPTIONS="${UBSAN_OPTIONS:-print_stacktrace=1}"

failed=0
passed=0
for t in "${targets[@]}"; do
  bin="$build/tests/fuzz/$t"
  log="$work/$t.log"

  # every earlier crash, replayed once (files only: a folder would be fuzzed)
  fixtures=()
  for f in "$here/regressions/$t"/*; do [ -f "$f" ] && fixtures+=("$f"); done
  if [ ${#fixtures[@]} -gt 0 ] && ! "$bin" "${fixtures[@]}" >"$log.replay" 2>&1; then
    echo "$t: FAILED replaying regressions/$t"
    tail -n 40 "$log.replay"
    failed=$((failed + 1))
    continue
  fi

  mkdir -p "$work/$t.corpus" "$work/$t.artifacts"
  cp "$here/corpus/$t"/* "$work/$t.corpus/"
  seeds=$(ls "$work/$t.corpus" | wc -l)
  case $t in fuzz_options) dict=options.dict ;; *) dict=table.dict ;; esac
  status=0
  "$bin" -max_total_time="$seconds" -max_len="$max_len" -timeout=30 -rss_limit_mb=2048 \
    -dict="$here/dict/$dict" -print_final_stats=1 -artifact_prefix="$work/$t.artifacts/" \
    "$work/$t.corpus" >"$log" 2>&1 || status=$?
  runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -n 1)
  rate=$(sed -n 's/^stat::average_exec_per_sec: *//p' "$log" | tail -n 1)
  grown=$(ls "$work/$t.corpus" | wc -l)
  if [ "$status" -ne 0 ]; then
    echo "$t: FAILED (status $status) after ${runs:-?} runs"
    grep -E 'ERROR|SUMMARY|fuzz check failed|runtime error|Test unit written' "$log" | head -n 20
    for a in "$work/$t.artifacts"/*; do
      [ -f "$a" ] || continue
      echo "crash input $(basename "$a") (base64):"
      base64 "$a" | head -c 8192
      echo
    done
    failed=$((failed + 1))
  else
    echo "$t: ok, ${runs:-?} runs in ${seconds} s (${rate:-?}/s), ${#fixtures[@]} regressions replayed, corpus $seeds -> $grown"
    passed=$((passed + 1))
  fi
done

echo "fuzz: $passed passed, $failed failed"
[ "$failed" -eq 0 ]
