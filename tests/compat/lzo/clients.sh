#!/usr/bin/env bash
# liblzo2.so.2 under lzop: -1, -3, -7 and -9 compress, -d and -t, each checked against the system
# library (its output decoded by ours and ours by it), plus damaged and truncated files.
# Usage: tests/compat/lzo/clients.sh BUILD_DIR
set -euo pipefail
build=$(cd "$1" && pwd)
lib=$build/compat/lib
src=$(cd "$(dirname "$0")/../../.." && pwd)/src
py=/usr/bin/python3.11
[ -f "$lib/liblzo2.so.2" ] || { echo "no $lib/liblzo2.so.2"; exit 1; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail=0
bad() { echo "FAIL: $*"; fail=1; }
ours() { LD_LIBRARY_PATH=$lib "$@"; }
trace=$(ours env LD_DEBUG=libs lzop -c </dev/null 2>&1 >/dev/null || true)
grep -q "calling init: $lib/liblzo2.so.2" <<<"$trace" || bad "lzop did not load $lib/liblzo2.so.2"

{
  cat "$lib/liblzo2.so.2"
  find "$src" -name '*.cpp' | sort | head -80 | xargs cat
  "$py" -c 'import random,sys; r=random.Random(9); sys.stdout.buffer.write(bytes(r.getrandbits(8) for _ in range(300000)))'
  "$py" -c 'import sys; sys.stdout.buffer.write(b"z"*400000)'
} >"$work/in"
: >"$work/empty"
cd "$work"
for f in in empty; do
  for level in 1 3 7 9; do
    ours lzop -"$level" -c "$f" >"o.lzo"
    lzop -"$level" -c "$f" >"s.lzo"
    lzop -dc o.lzo | cmp -s - "$f" || bad "lzop -$level $f: the system cannot read ours"
    lzop -t o.lzo 2>/dev/null || bad "lzop -t -$level $f (system on ours)"
    ours lzop -dc s.lzo | cmp -s - "$f" || bad "lzop -d -$level $f: ours cannot read the system's"
    ours lzop -dc o.lzo | cmp -s - "$f" || bad "lzop -d -$level $f: ours cannot read ours"
    ours lzop -t s.lzo o.lzo 2>/dev/null || bad "lzop -t -$level $f (ours)"
    echo "lzop -$level $f: ours $(stat -c %s o.lzo) bytes, system $(stat -c %s s.lzo)"
  done
done

# Damaged and truncated files: the same verdict (exit status) as with the system library.
lzop -3 -c in >d.lzo
size=$(stat -c %s d.lzo)
cases=()
for pos in 60 100 1000 $((size / 2)) $((size - 20)) $((size - 5)); do
  cp d.lzo "x$pos.lzo"
  printf '\x7f' | dd of="x$pos.lzo" bs=1 seek="$pos" conv=notrunc 2>/dev/null
  cases+=("x$pos.lzo")
done
for cut in 30 100 $((size / 2)) $((size - 1)); do
  head -c "$cut" d.lzo >"t$cut.lzo"
  cases+=("t$cut.lzo")
done
for c in "${cases[@]}"; do
  for mode in -t -dc; do
    s_rc=0; lzop "$mode" "$c" >/dev/null 2>s.err || s_rc=$?
    o_rc=0; ours lzop "$mode" "$c" >/dev/null 2>o.err || o_rc=$?
    [ "$s_rc" = "$o_rc" ] || { bad "lzop $mode $c: system $s_rc, ours $o_rc"; cat s.err o.err; }
  done
done
# The same with the checksums switched off (-F): only the decoder can tell. lzop then calls the
# unchecked decoder, which in the system library may crash on damaged data; ours checks every
# instruction and must report an error instead.
for c in "${cases[@]}"; do
  s_rc=0; sh -c 'lzop -dc -F "$1" >/dev/null 2>&1' sh "$c" 2>/dev/null || s_rc=$?
  o_rc=0; ours lzop -dc -F "$c" >/dev/null 2>&1 || o_rc=$?
  if [ "$s_rc" -ge 128 ]; then
    [ "$o_rc" -ge 1 ] && [ "$o_rc" -lt 128 ] || bad "lzop -dc -F $c: system crashed, ours $o_rc"
  else
    [ "$s_rc" = "$o_rc" ] || bad "lzop -dc -F $c: system $s_rc, ours $o_rc"
  fi
done
echo "lzop damaged files: ${#cases[@]} cases compared"
[ "$fail" = 0 ] && echo "liblzo2 clients: all passed"
exit "$fail"
