#!/usr/bin/env bash
# libbz2.so.1.0 under programs nobody here wrote, each result checked against the system library:
# Python's bz2, tarfile and zipfile test suites (the same number of tests run, skipped and passed),
# bzip2 and pbzip2 at every block size (compress, decompress, -t), multi-stream, truncated,
# damaged and trailing-garbage files.
# Usage: tests/compat/bzip2/clients.sh BUILD_DIR
set -euo pipefail
build=$(cd "$1" && pwd)
lib=$build/compat/lib
src=$(cd "$(dirname "$0")/../../.." && pwd)/src
py=/usr/bin/python3.11
[ -f "$lib/libbz2.so.1.0" ] || { echo "no $lib/libbz2.so.1.0"; exit 1; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail=0
bad() { echo "FAIL: $*"; fail=1; }
ours() { LD_LIBRARY_PATH=$lib "$@"; }

# Ours is the library that gets loaded.
loaded=$(ours "$py" -c 'import _bz2; print(open("/proc/self/maps").read())' | grep -c "$lib/libbz2.so.1.0" || true)
[ "$loaded" -gt 0 ] || bad "python did not load $lib/libbz2.so.1.0"
for prog in bzip2 pbzip2; do
  trace=$(ours env LD_DEBUG=libs "$prog" -c </dev/null 2>&1 >/dev/null || true)
  grep -q "calling init: $lib/libbz2.so.1.0" <<<"$trace" || bad "$prog did not load $lib/libbz2.so.1.0"
done

# Python's test suites: the counts of the system library's run, and success.
summary() { # test name, then the command prefix; prints "ran skipped result"
  local t=$1; shift
  local out
  out=$("$@" "$py" -m test "$t" -v 2>&1 || true)
  local ran skipped result
  ran=$(grep -E '^Ran [0-9]+ tests' <<<"$out" | awk '{print $2}')
  skipped=$(grep -oE 'skipped=[0-9]+' <<<"$out" | tail -1 | cut -d= -f2)
  result=$(grep -E '^(OK|FAILED)' <<<"$out" | tail -1 | awk '{print $1}')
  echo "${ran:-0} ${skipped:-0} ${result:-none}"
}
for t in test_bz2 test_tarfile test_zipfile; do
  sys=$(summary "$t" env)
  our=$(summary "$t" env LD_LIBRARY_PATH="$lib")
  echo "python $t: system [$sys] ours [$our]"
  [ "$sys" = "$our" ] || bad "python $t: system [$sys], ours [$our]"
  case "$our" in *OK) ;; *) bad "python $t did not pass on ours" ;; esac
done

# Input: text, binary and random bytes, several blocks at -1.
{
  cat "$build"/compat/lib/libbz2.so.1.0
  find "$src" -name '*.cpp' | sort | head -60 | xargs cat
  "$py" -c 'import random,sys; r=random.Random(7); sys.stdout.buffer.write(bytes(r.getrandbits(8) for _ in range(150000)))'
  "$py" -c 'import sys; sys.stdout.buffer.write(b"a"*300000 + b"ab"*50000)'
} >"$work/in"
small=$work/small
head -c 70000 "$work/in" >"$small"

# Compress with one library, decompress and test with the other (and with the same one).
for level in 1 2 3 4 5 6 7 8 9; do
  ours bzip2 -"$level" -c "$work/in" >"$work/o.bz2"
  bzip2 -"$level" -c "$work/in" >"$work/s.bz2"
  bzip2 -dc "$work/o.bz2" | cmp -s - "$work/in" || bad "bzip2 -$level: system cannot read ours"
  ours bzip2 -dc "$work/s.bz2" | cmp -s - "$work/in" || bad "bzip2 -$level: ours cannot read the system's"
  ours bzip2 -dc "$work/o.bz2" | cmp -s - "$work/in" || bad "bzip2 -$level: ours cannot read ours"
  ours bzip2 -t "$work/s.bz2" || bad "bzip2 -t -$level on ours"
  os=$(stat -c %s "$work/o.bz2"); ss=$(stat -c %s "$work/s.bz2")
  # Same block boundaries and stages: sizes within 0.5% of each other.
  [ $((os * 1000)) -le $((ss * 1005)) ] || bad "bzip2 -$level: ours $os bytes, system $ss"
  ours pbzip2 -p2 -"$level" -c <"$work/in" >"$work/po.bz2"
  bzip2 -dc "$work/po.bz2" | cmp -s - "$work/in" || bad "pbzip2 -$level: system cannot read ours"
  ours pbzip2 -p2 -dc <"$work/s.bz2" | cmp -s - "$work/in" || bad "pbzip2 -d -$level: ours"
  ours pbzip2 -p2 -dc "$work/po.bz2" | cmp -s - "$work/in" || bad "pbzip2 -d -$level: ours on ours"
  ours pbzip2 -p2 -t "$work/po.bz2" 2>/dev/null || bad "pbzip2 -t -$level"
  echo "bzip2/pbzip2 -$level: ours $os bytes, system $ss bytes"
done

# Multi-stream files (bzip2 and pbzip2 both write and read them).
bzip2 -3 -c "$small" >"$work/m.bz2"
ours bzip2 -9 -c "$work/in" >>"$work/m.bz2"
cat "$small" "$work/in" >"$work/m.want"
ours bzip2 -dc "$work/m.bz2" | cmp -s - "$work/m.want" || bad "bzip2 multi-stream"
ours pbzip2 -p2 -dc "$work/m.bz2" | cmp -s - "$work/m.want" || bad "pbzip2 multi-stream"
ours bzip2 -t "$work/m.bz2" || bad "bzip2 -t multi-stream"

# Damaged, truncated, trailing garbage and empty files: the same exit status and messages.
bzip2 -1 -c "$small" >"$work/d.bz2"
size=$(stat -c %s "$work/d.bz2")
cases=()
for pos in 0 2 3 5 12 40 200 $((size / 2)) $((size - 12)) $((size - 5)) $((size - 1)); do
  cp "$work/d.bz2" "$work/x$pos.bz2"
  printf '\x5a' | dd of="$work/x$pos.bz2" bs=1 seek="$pos" conv=notrunc 2>/dev/null
  cases+=("x$pos.bz2")
done
for cut in 1 4 10 11 100 $((size / 2)) $((size - 1)); do
  head -c "$cut" "$work/d.bz2" >"$work/t$cut.bz2"
  cases+=("t$cut.bz2")
done
cp "$work/d.bz2" "$work/g.bz2"; printf 'garbage after the stream' >>"$work/g.bz2"; cases+=(g.bz2)
cp "$work/d.bz2" "$work/g2.bz2"; printf 'BZh9' >>"$work/g2.bz2"; cases+=(g2.bz2)
: >"$work/e.bz2"; cases+=(e.bz2)
cd "$work"
for c in "${cases[@]}"; do
  for mode in -t -dc; do
    s_rc=0; bzip2 "$mode" "$c" >/dev/null 2>"$work/s.err" || s_rc=$?
    o_rc=0; ours bzip2 "$mode" "$c" >/dev/null 2>"$work/o.err" || o_rc=$?
    if [ "$s_rc" != "$o_rc" ] || ! cmp -s "$work/s.err" "$work/o.err"; then
      bad "bzip2 $mode $c: system $s_rc, ours $o_rc"; diff "$work/s.err" "$work/o.err" | head -6 || true
    fi
  done
  s_rc=0; pbzip2 -p2 -t "$c" >/dev/null 2>&1 || s_rc=$?
  o_rc=0; ours pbzip2 -p2 -t "$c" >/dev/null 2>&1 || o_rc=$?
  [ "$s_rc" = "$o_rc" ] || bad "pbzip2 -t $c: system $s_rc, ours $o_rc"
done
echo "bzip2/pbzip2 damaged files: ${#cases[@]} cases compared"
[ "$fail" = 0 ] && echo "libbz2 clients: all passed"
exit "$fail"
