#!/usr/bin/env bash
# Runs every fuzz target of a fuzz build for a given time, a few at once, starting from its
# seed corpus (copied, so the run's findings do not land in the repository). Fails on any
# crash, sanitizer report or round-trip mismatch.
# Usage: scripts/fuzz.sh BUILD_DIR SECONDS [TARGET_NAME_FILTER]
# KELDC_FUZZ_JOBS sets how many run at once (default: one per core); KELDC_FUZZ_WORKDIR keeps
# the grown corpora and logs in that folder instead of a temporary one.
set -uo pipefail
build=$(cd "$1" && pwd)
seconds=$2
filter=${3:-}
root=$(cd "$(dirname "$0")/.." && pwd)
if [ -n "${KELDC_FUZZ_WORKDIR:-}" ]; then
  work=$KELDC_FUZZ_WORKDIR
  mkdir -p "$work"
else
  work=$(mktemp -d)
  trap 'rm -rf "$work"' EXIT
fi
jobs=${KELDC_FUZZ_JOBS:-$(nproc)}
fail=0
names=()
for exe in "$build"/fuzz/fuzz_*; do
  [ -x "$exe" ] || continue
  name=$(basename "$exe")
  name=${name#fuzz_}
  [ -n "$filter" ] && [[ "$name" != *"$filter"* ]] && continue
  mkdir -p "$work/$name"
  [ -d "$root/fuzz/corpus/$name" ] && cp -r "$root/fuzz/corpus/$name/." "$work/$name/"
  dict=()
  [ -f "$root/fuzz/$name.dict" ] && dict=(-dict="$root/fuzz/$name.dict")
  ( cd "$work" && ASAN_OPTIONS=detect_leaks=0 "$exe" "${dict[@]}" -max_total_time="$seconds" \
      -rss_limit_mb=2048 -timeout=20 -print_final_stats=1 "$work/$name" >"$work/$name.log" 2>&1
    echo $? >"$work/$name.rc" )&
  names+=("$name")
  while [ "$(jobs -rp | wc -l)" -ge "$jobs" ]; do sleep 1; done
done
wait
# Each run left its exit status in NAME.rc (waiting for a pid is not reliable once the shell
# has reaped it while throttling).
for name in "${names[@]}"; do
  if [ "$(cat "$work/$name.rc" 2>/dev/null)" = 0 ]; then
    execs=$(grep -m1 'stat::number_of_executed_units' "$work/$name.log" | awk '{print $2}')
    speed=$(grep -m1 'stat::average_exec_per_sec' "$work/$name.log" | awk '{print $2}')
    cov=$(grep -o 'cov: [0-9]*' "$work/$name.log" | tail -1)
    echo "fuzz $name: ok (${execs:-?} runs, ${speed:-?}/s, ${cov:-cov: ?})"
  else
    echo "fuzz $name: FAILED"
    tail -60 "$work/$name.log"
    fail=1
  fi
done
[ ${#names[@]} -gt 0 ] || echo "no fuzz targets built"
exit $fail
