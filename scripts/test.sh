#!/usr/bin/env bash
# Builds and tests everything: the native release build, the 32-bit Windows DLL under wine,
# the AddressSanitizer/UndefinedBehaviorSanitizer build, and a bounded run of every fuzz target.
# Usage: scripts/test.sh [stage...]   stages: native compat mingw asan tsan fuzz (default: all)
# KELDC_FUZZ_SECONDS sets the time per fuzz target (default 20, or 10 on machines with fewer
# than four cores, which run fewer targets at once).
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
jobs=$(nproc)
if [ -z "${KELDC_FUZZ_SECONDS:-}" ]; then
  KELDC_FUZZ_SECONDS=20
  [ "$jobs" -lt 4 ] && KELDC_FUZZ_SECONDS=10
fi
stages=("$@")
[ ${#stages[@]} -eq 0 ] && stages=(native compat mingw asan tsan fuzz)

bash scripts/bootstrap.sh

stage_start() { echo; echo "=== $1 ($(date +%T))"; }

run_native() {
  stage_start "native release build and tests"
  bash scripts/format.sh --check
  # The benchmarks are built too where there are cores to spare (they are not run here).
  local bench=ON
  [ "$jobs" -lt 4 ] && bench=OFF
  cmake --preset release -DKELDC_BUILD_BENCH=$bench >/dev/null
  ninja -C out/native
  ctest --test-dir out/native -j "$jobs" --output-on-failure --timeout 900
}

run_compat() {
  stage_start "drop-in libraries under programs nobody here wrote"
  if [ ! -f out/native/build.ninja ]; then
    cmake --preset release -DKELDC_BUILD_BENCH=OFF >/dev/null
  fi
  ninja -C out/native
  bash tests/compat/run_clients.sh out/native
}

run_mingw() {
  stage_start "32-bit Windows DLL, tests under wine"
  export WINEDEBUG=-all WINEPREFIX="$root/out/wineprefix" WINEDLLOVERRIDES="mscoree,mshtml="
  cmake --preset mingw32 >/dev/null
  ninja -C out/mingw
  wineboot -i >/dev/null 2>&1 || true
  ctest --test-dir out/mingw -j "$jobs" --output-on-failure --timeout 900
  wineserver -k >/dev/null 2>&1 || true
}

run_asan() {
  stage_start "AddressSanitizer + UndefinedBehaviorSanitizer build and tests"
  cmake --preset asan-ubsan >/dev/null
  ninja -C out/asan
  ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
    ctest --test-dir out/asan -j "$jobs" --output-on-failure --timeout 1800
}

run_tsan() {
  stage_start "ThreadSanitizer: every family from 16 threads at once"
  cmake --preset tsan >/dev/null
  ninja -C out/tsan keldc_test_threads
  TSAN_OPTIONS=halt_on_error=1 ctest --test-dir out/tsan -R keldc_test_threads --output-on-failure
}

run_fuzz() {
  stage_start "fuzz targets (${KELDC_FUZZ_SECONDS:-20} s each)"
  # The sanitizer build already holds the fuzz targets; build it if the asan stage did not run.
  if [ ! -f out/asan/build.ninja ]; then
    cmake --preset asan-ubsan >/dev/null
  fi
  ninja -C out/asan $(ninja -C out/asan -t targets all | grep -o '^fuzz_[a-z0-9_]*:' | tr -d ':' | sort -u)
  bash scripts/fuzz.sh out/asan "${KELDC_FUZZ_SECONDS:-20}"
}

for s in "${stages[@]}"; do
  "run_$s"
done
echo
echo "all stages passed: ${stages[*]}"
